/*
 * Turns the ways a sign-in can fail into AuthError values that carry a domain, a numeric code, a
 * readable description and a map of diagnostic details. An HTTP answer enters through fromReply,
 * which finds the server's message and hands it to fromServerMessage; that splits off the short
 * code, looks it up in a table and falls back to InternalError. The factories for network,
 * keychain, internal and Google failures skip the parsing and fill in fixed codes. Details
 * gathered on the way, such as the HTTP status or the raw message, travel in the user-info map and
 * come out as one log-friendly line.
 */
#include "autherror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorvi {

namespace {

struct CodeRow {
    const char *serverCode;
    int code;
};

// Several server codes fold into one client code (EMAIL_NOT_FOUND, USER_NOT_FOUND and
// INVALID_LOCAL_ID all give UserNotFound), so the mapping cannot be reversed. No row may map to 0,
// which codeForServerCode returns for "no match", nor to InternalError, which fromReply reads as
// "short code not recognised".
constexpr CodeRow kServerCodes[] = {
    {"INVALID_LOGIN_CREDENTIALS", AuthError::InvalidCredential},
    {"INVALID_IDP_RESPONSE", AuthError::InvalidCredential},
    {"INVALID_PENDING_TOKEN", AuthError::InvalidCredential},
    {"USER_DISABLED", AuthError::UserDisabled},
    {"OPERATION_NOT_ALLOWED", AuthError::OperationNotAllowed},
    {"PASSWORD_LOGIN_DISABLED", AuthError::OperationNotAllowed},
    {"EMAIL_EXISTS", AuthError::EmailAlreadyInUse},
    {"INVALID_EMAIL", AuthError::InvalidEmail},
    {"INVALID_IDENTIFIER", AuthError::InvalidEmail},
    {"INVALID_PASSWORD", AuthError::WrongPassword},
    {"TOO_MANY_ATTEMPTS_TRY_LATER", AuthError::TooManyRequests},
    {"EMAIL_NOT_FOUND", AuthError::UserNotFound},
    {"USER_NOT_FOUND", AuthError::UserNotFound},
    {"INVALID_LOCAL_ID", AuthError::UserNotFound},
    {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", AuthError::RequiresRecentLogin},
    {"INVALID_ID_TOKEN", AuthError::InvalidUserToken},
    {"TOKEN_EXPIRED", AuthError::UserTokenExpired},
    {"FEDERATED_USER_ID_ALREADY_LINKED", AuthError::CredentialAlreadyInUse},
    {"WEAK_PASSWORD", AuthError::WeakPassword},
    {"INVALID_CUSTOM_TOKEN", AuthError::InvalidCustomToken},
    {"CREDENTIAL_MISMATCH", AuthError::CredentialMismatch},
};

// Server bodies are small JSON objects; keep the log line bounded when a
// proxy answers with a whole HTML page instead.
QString clipped(const QByteArray &body)
{
    // The limit counts bytes, not characters: a body of 512 bytes is kept whole, one of 600 keeps
    // its first 512 and gains "...". If the cut lands inside a multi-byte character, fromUtf8 puts
    // a replacement character there instead of failing.
    constexpr qsizetype kMax = 512;
    QString text = QString::fromUtf8(body.left(kMax));
    if (body.size() > kMax)
        text += QStringLiteral("...");
    return text;
}

} // namespace

// The base class kind follows from the code alone, whatever the domain: 17995 is a secret-store
// failure, 17020 a network failure, and the rest, the negative Google codes included, count as
// account failures.
AuthError::AuthError(const QString &domain, int code, const QString &description, const QVariantMap &userInfo)
    : ServiceError(code == KeychainError  ? Kind::SecretStore
                   : code == NetworkError ? Kind::Network
                                          : Kind::Account,
                   description)
    , m_domain(domain)
    , m_code(code)
    , m_userInfo(userInfo)
{}

int AuthError::codeForServerCode(const QString &shortCode)
{
    // The match is exact and case-sensitive, so the caller has to strip any detail and surrounding
    // spaces first: "WEAK_PASSWORD" gives 17026, while "WEAK_PASSWORD " would give 0.
    for (const CodeRow &row : kServerCodes) {
        if (shortCode == QLatin1String(row.serverCode))
            return row.code;
    }
    return 0;
}

QString AuthError::defaultDescription(int code)
{
    switch (code) {
    case InvalidCustomToken:
        return QStringLiteral("The custom token format is incorrect.");
    case CredentialMismatch:
        return QStringLiteral("The custom token corresponds to a different audience.");
    case InvalidCredential:
        return QStringLiteral("The supplied auth credential is malformed or has expired.");
    case UserDisabled:
        return QStringLiteral("The user account has been disabled by an administrator.");
    case OperationNotAllowed:
        return QStringLiteral("This sign-in method is not enabled.");
    case EmailAlreadyInUse:
        return QStringLiteral("The email address is already in use by another account.");
    case InvalidEmail:
        return QStringLiteral("The email address is badly formatted.");
    case WrongPassword:
        return QStringLiteral("The password is invalid or the user does not have a password.");
    case TooManyRequests:
        return QStringLiteral("Requests from this device are blocked for a while after unusual activity.");
    case UserNotFound:
        return QStringLiteral("There is no user record corresponding to this identifier.");
    case RequiresRecentLogin:
        return QStringLiteral("This operation requires a recent sign-in.");
    case InvalidUserToken:
        return QStringLiteral("The user's credential is no longer valid. The user must sign in again.");
    case NetworkError:
        return QStringLiteral("A network error (such as a time-out, an interrupted connection or an "
                              "unreachable host) has occurred.");
    case UserTokenExpired:
        return QStringLiteral("The user's credential has expired. The user must sign in again.");
    case InvalidApiKey:
        return QStringLiteral("The API key is not valid.");
    case CredentialAlreadyInUse:
        return QStringLiteral("This credential is already associated with a different user account.");
    case WeakPassword:
        return QStringLiteral("The password must be 6 characters long or more.");
    case AppNotAuthorized:
        return QStringLiteral("This application is not authorized to use the identity service with this API key.");
    case KeychainError:
        return QStringLiteral("An error occurred when accessing the keychain.");
    // Covers InternalError itself, the Google codes and numbers outside the enum, so the result is
    // never an empty string.
    default:
        return QStringLiteral("An internal error has occurred.");
    }
}

AuthError AuthError::fromServerMessage(const QString &message, const QVariantMap &userInfo)
{
    // Only the first colon splits the message; later ones stay in the detail. "WEAK_PASSWORD : Use
    // 6: or more" gives the short code "WEAK_PASSWORD" and the detail "Use 6: or more". Without a
    // colon the whole message is the short code and the detail stays empty.
    const qsizetype colon = message.indexOf(QLatin1Char(':'));
    const QString shortCode = (colon < 0 ? message : message.left(colon)).trimmed();
    const QString detail = colon < 0 ? QString() : message.mid(colon + 1).trimmed();
    QVariantMap info = userInfo;
    // The untouched message is kept even when its code is known. For an unknown code it is the one
    // place where the short code survives, since the error itself then only says 17999.
    info.insert(QStringLiteral("serverMessage"), message);
    const int code = codeForServerCode(shortCode);
    // A detail sent by the server takes precedence over the built-in text, for known and unknown
    // codes alike: "FOO : bar" becomes InternalError with the description "bar", and plain "FOO"
    // gets the default sentence.
    if (code == 0)
        return {QString::fromLatin1(kIdentityDomain), InternalError,
                detail.isEmpty() ? defaultDescription(InternalError) : detail, info};
    return {QString::fromLatin1(kIdentityDomain), code, detail.isEmpty() ? defaultDescription(code) : detail, info};
}

AuthError AuthError::fromReply(bool gotResponse, int httpStatus, const QByteArray &body, const QString &transportError)
{
    // A zero status with an empty body counts as no answer even when the caller says there was a
    // response. A zero status with some body is still parsed below.
    if (!gotResponse || (httpStatus == 0 && body.isEmpty()))
        return network(transportError);

    QVariantMap info;
    info.insert(QStringLiteral("httpStatus"), httpStatus);
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // Empty bodies, HTML pages and JSON arrays all end here. An excerpt of the body goes into the
    // user info, because the generic description tells nothing about what arrived.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        info.insert(QStringLiteral("body"), clipped(body));
        return internal(defaultDescription(InternalError)).withInfo(info);
    }
    const QJsonObject root = doc.object();
    // signInWithIdp may answer 200 with the failure in "errorMessage".
    if (root.value(QLatin1String("errorMessage")).isString())
        return fromServerMessage(root.value(QLatin1String("errorMessage")).toString(), info);

    // toObject() gives an empty object when "error" is missing or of another type, so no separate
    // check is needed: the lookup of "message" then fails and control drops to the generic error
    // at the end.
    const QJsonObject error = root.value(QLatin1String("error")).toObject();
    if (error.value(QLatin1String("message")).isString()) {
        const QString message = error.value(QLatin1String("message")).toString();
        AuthError mapped = fromServerMessage(message, info);
        // A short code found in the table settles the matter. The "errors" array is read only for
        // unrecognised ones, where its "reason" entries can still tell a bad API key or a blocked
        // application apart from a general failure.
        if (mapped.code() != InternalError)
            return mapped;
        const QJsonArray errors = error.value(QLatin1String("errors")).toArray();
        for (const QJsonValue &item : errors) {
            const QString reason = item.toObject().value(QLatin1String("reason")).toString();
            // This reason is matched by prefix, so "keyInvalid" with any suffix counts, while the
            // next one must match in full. The first matching entry ends the loop. Both results
            // reuse the user info of `mapped`, which already holds the HTTP status and the server
            // message.
            if (reason.startsWith(QLatin1String("keyInvalid")))
                return {QString::fromLatin1(kIdentityDomain), InvalidApiKey, defaultDescription(InvalidApiKey),
                        mapped.userInfo()};
            if (reason == QLatin1String("ipRefererBlocked"))
                return {QString::fromLatin1(kIdentityDomain), AppNotAuthorized, defaultDescription(AppNotAuthorized),
                        mapped.userInfo()};
        }
        return mapped;
    }
    // The body was a JSON object but had no message text in either expected place, so the excerpt
    // is kept for the log here too.
    info.insert(QStringLiteral("body"), clipped(body));
    return internal(defaultDescription(InternalError)).withInfo(info);
}

AuthError AuthError::withInfo(const QVariantMap &info) const
{
    // On equal keys the new entry replaces the old one. Domain, code and description carry over,
    // and the original error stays unchanged.
    QVariantMap merged = m_userInfo;
    for (auto it = info.begin(); it != info.end(); ++it)
        merged.insert(it.key(), it.value());
    return {m_domain, m_code, description(), merged};
}

AuthError AuthError::network(const QString &detail)
{
    // The transport's text goes into the user info and not into the description, so the user reads
    // the same sentence for every network failure while the log keeps the cause. An empty detail
    // adds no entry.
    QVariantMap info;
    if (!detail.isEmpty())
        info.insert(QStringLiteral("transportError"), detail);
    return {QString::fromLatin1(kIdentityDomain), NetworkError, defaultDescription(NetworkError), info};
}

AuthError AuthError::keychain(const QString &detail)
{
    // Same split as in network(): the store's own reason is for the log, the description stays
    // fixed.
    QVariantMap info;
    if (!detail.isEmpty())
        info.insert(QStringLiteral("failureReason"), detail);
    return {QString::fromLatin1(kIdentityDomain), KeychainError, defaultDescription(KeychainError), info};
}

// Unlike network() and keychain(), the detail becomes the description itself; the default text
// steps in only when it is empty.
AuthError AuthError::internal(const QString &detail)
{
    return {QString::fromLatin1(kIdentityDomain), InternalError,
            detail.isEmpty() ? defaultDescription(InternalError) : detail};
}

// isCancellation() tests both this domain and this code, so the two must stay paired for
// AuthService to treat the result as a choice of the user and show no error.
AuthError AuthError::googleCanceled()
{
    return {QString::fromLatin1(kGoogleDomain), GoogleCanceled, QStringLiteral("The user canceled the sign-in flow.")};
}

// The description is passed on as it is, with no default text for an empty one.
AuthError AuthError::google(const QString &description)
{
    return {QString::fromLatin1(kGoogleDomain), GoogleUnknown, description};
}

QString AuthError::userInfoText() const
{
    // QVariantMap iterates in key order, so equal details give equal lines, such as
    // "{httpStatus=400, serverMessage=EMAIL_EXISTS}"; an empty map gives "{}". Values go through
    // toString(), which yields nothing for nested maps.
    QStringList parts;
    for (auto it = m_userInfo.begin(); it != m_userInfo.end(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value().toString();
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

} // namespace quorvi
