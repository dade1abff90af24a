#pragma once

#include "serviceerror.h"

#include <QString>

namespace quorvi {

// A failed document database call: the HTTP status (0 when no response
// arrived), the canonical status name and the server's message.
class FirestoreError : public ServiceError
{
public:
    FirestoreError(int httpStatus, const QString &status, const QString &message)
        : ServiceError(httpStatus == 0 ? Kind::Network : Kind::Database, status + QStringLiteral(": ") + message)
        , m_httpStatus(httpStatus)
        , m_status(status)
        , m_message(message)
    {}

    int httpStatus() const { return m_httpStatus; }
    QString status() const { return m_status; }
    QString message() const { return m_message; }
    // description(), as logged and shown, is "STATUS: message".

private:
    int m_httpStatus;
    QString m_status;
    QString m_message;
};

} // namespace quorvi
