#pragma once

#include "serviceerror.h"

#include <QString>

namespace quorvi {

// Errors of the lookup client. `define` throws them; callers show
// `description()` to the user.

// The lookup function's answer could not be read as a lookup result.
class DecodeError : public ServiceError
{
public:
    explicit DecodeError(const QString &message)
        : ServiceError(Kind::Decode, message)
    {}
};

// The HTTP client gave up before any HTTP response arrived (no connection,
// time-out, cancelled request). The text is the client's own.
class TransportError : public ServiceError
{
public:
    explicit TransportError(const QString &message)
        : ServiceError(Kind::Network, message)
    {}
};

// The answer was longer than the request allowed.
class AnswerTooLargeError : public TransportError
{
public:
    explicit AnswerTooLargeError(qint64 limit)
        : TransportError(QStringLiteral("The answer is too large."))
        , m_limit(limit)
    {}
    qint64 limit() const { return m_limit; }

private:
    qint64 m_limit;
};

class DefinitionError : public ServiceError
{
public:
    enum class Kind { NetworkError, ServerError, NotSignedIn };

    static DefinitionError networkError(const QString &message) { return {Kind::NetworkError, message}; }
    static DefinitionError serverError(const QString &message) { return {Kind::ServerError, message}; }
    static DefinitionError notSignedIn() { return {Kind::NotSignedIn, {}}; }

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }

private:
    DefinitionError(Kind kind, const QString &message)
        : ServiceError(serviceKind(kind),
                       kind == Kind::NotSignedIn ? QStringLiteral("Please sign in to look up words.") : message)
        , m_kind(kind)
        , m_message(message)
    {}
    static ServiceError::Kind serviceKind(Kind kind)
    {
        switch (kind) {
        case Kind::NetworkError:
            return ServiceError::Kind::Network;
        case Kind::ServerError:
            return ServiceError::Kind::Server;
        case Kind::NotSignedIn:
            break;
        }
        return ServiceError::Kind::NotSignedIn;
    }

    Kind m_kind;
    QString m_message;
};

} // namespace quorvi
