#pragma once

#include <QString>

#include <stdexcept>

namespace quorvi {

// Errors of the lookup client. `define` throws them; callers show
// `description()` to the user.

// The lookup function's answer could not be read as a lookup result.
class DecodeError : public std::runtime_error
{
public:
    explicit DecodeError(const QString &message)
        : std::runtime_error(message.toStdString())
    {}
    QString description() const { return QString::fromStdString(what()); }
};

// The HTTP client gave up before any HTTP response arrived (no connection,
// time-out, cancelled request). The text is the client's own.
class TransportError : public std::runtime_error
{
public:
    explicit TransportError(const QString &message)
        : std::runtime_error(message.toStdString())
    {}
    QString description() const { return QString::fromStdString(what()); }
};

class DefinitionError : public std::runtime_error
{
public:
    enum class Kind { NetworkError, ServerError, NotSignedIn };

    static DefinitionError networkError(const QString &message) { return {Kind::NetworkError, message}; }
    static DefinitionError serverError(const QString &message) { return {Kind::ServerError, message}; }
    static DefinitionError notSignedIn() { return {Kind::NotSignedIn, {}}; }

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }
    QString description() const
    {
        return m_kind == Kind::NotSignedIn ? QStringLiteral("Please sign in to look up words.") : m_message;
    }

private:
    DefinitionError(Kind kind, const QString &message)
        : std::runtime_error(message.toStdString())
        , m_kind(kind)
        , m_message(message)
    {}

    Kind m_kind;
    QString m_message;
};

} // namespace quorvi
