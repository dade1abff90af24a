#pragma once

#include "serviceerror.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace quorvi {

// A failure of the identity service, of the Google sign-in or of the secret
// store, with a numeric code in the identity client's numbering. Thrown by
// IdentityClient and GoogleSignIn; AuthService turns it into a sentence.
class AuthError : public ServiceError
{
public:
    static constexpr const char *kIdentityDomain = "FIRAuthErrorDomain";
    static constexpr const char *kGoogleDomain = "com.google.GIDSignIn";

    enum Code {
        InvalidCustomToken = 17000,
        CredentialMismatch = 17002,
        InvalidCredential = 17004,
        UserDisabled = 17005,
        OperationNotAllowed = 17006,
        EmailAlreadyInUse = 17007,
        InvalidEmail = 17008,
        WrongPassword = 17009,
        TooManyRequests = 17010,
        UserNotFound = 17011,
        RequiresRecentLogin = 17014,
        InvalidUserToken = 17017,
        NetworkError = 17020,
        UserTokenExpired = 17021,
        InvalidApiKey = 17023,
        CredentialAlreadyInUse = 17025,
        WeakPassword = 17026,
        AppNotAuthorized = 17028,
        KeychainError = 17995,
        InternalError = 17999,
        // Google sign-in client codes.
        GoogleUnknown = -1,
        GoogleCanceled = -5,
    };

    AuthError(const QString &domain, int code, const QString &description, const QVariantMap &userInfo = {});

    // The identity service's answer to one REST call. `gotResponse` is false
    // when the transport gave up before any HTTP response arrived.
    static AuthError fromReply(bool gotResponse, int httpStatus, const QByteArray &body, const QString &transportError);
    // A server message "CODE" or "CODE : detail".
    static AuthError fromServerMessage(const QString &message, const QVariantMap &userInfo = {});
    static AuthError network(const QString &detail);
    static AuthError keychain(const QString &detail);
    static AuthError internal(const QString &detail);
    static AuthError googleCanceled();
    static AuthError google(const QString &description);

    // The client code for a server short code, or 0 when the table has none.
    static int codeForServerCode(const QString &shortCode);
    static QString defaultDescription(int code);

    QString domain() const { return m_domain; }
    int code() const { return m_code; }
    QVariantMap userInfo() const { return m_userInfo; }
    bool isCancellation() const { return m_domain == QLatin1String(kGoogleDomain) && m_code == GoogleCanceled; }
    // The user-info dictionary in one line, "{key=value, ...}".
    QString userInfoText() const;
    // A copy with `info` merged into the user-info dictionary.
    AuthError withInfo(const QVariantMap &info) const;

private:
    QString m_domain;
    int m_code;
    QVariantMap m_userInfo;
};

} // namespace quorvi
