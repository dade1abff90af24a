#pragma once

#include <QString>

#include <stdexcept>

namespace quorvi {

// The one failure type of the hosted-service clients (lookup function,
// identity service, document database) and of the desktop's secret store.
// Views catch this type alone and show `description()`; the kind tells
// callers what went wrong without parsing the text. The specialised errors
// derive from it and add what their own callers need (codes for the account
// service's friendly texts, the database's status name).
class ServiceError : public std::runtime_error
{
public:
    enum class Kind {
        Network,     // no HTTP answer arrived: no connection, time-out, too large
        Server,      // the service answered with a failure status
        Decode,      // the answer could not be read
        NotSignedIn, // nobody is signed in, or no ID token can be had
        Account,     // the identity service or Google sign-in refused
        Database,    // the document database refused
        SecretStore, // the desktop's secret store failed
    };

    ServiceError(Kind kind, const QString &description)
        : std::runtime_error(description.toStdString())
        , m_kind(kind)
        , m_description(description)
    {}

    Kind kind() const { return m_kind; }
    // The text shown to the user.
    QString description() const { return m_description; }

private:
    Kind m_kind;
    QString m_description;
};

} // namespace quorvi
