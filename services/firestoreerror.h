#pragma once

#include <QString>

#include <stdexcept>

namespace quorvi {

// A failed document database call: the HTTP status (0 when no response
// arrived), the canonical status name and the server's message.
class FirestoreError : public std::runtime_error
{
public:
    FirestoreError(int httpStatus, const QString &status, const QString &message)
        : std::runtime_error((status + QStringLiteral(": ") + message).toStdString())
        , m_httpStatus(httpStatus)
        , m_status(status)
        , m_message(message)
    {}

    int httpStatus() const { return m_httpStatus; }
    QString status() const { return m_status; }
    QString message() const { return m_message; }
    // The error's text form, as logged and shown: "STATUS: message".
    QString description() const { return QString::fromStdString(what()); }

private:
    int m_httpStatus;
    QString m_status;
    QString m_message;
};

} // namespace quorvi
