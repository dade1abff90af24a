/*
 * Holds the published sign-in state and feeds it from two sides: the sign-in, restore and sign-out
 * actions, and a listener registered with the identity client. Both sides end in setUser, which
 * compares before it emits, so the same user reported twice is announced once. An AuthError caught
 * during sign-in or sign-out is logged, turned into a sentence for the user and published as the
 * error message. The sign-in and restore coroutines hold a QPointer to the service and test it
 * after waiting, since the service may be destroyed meanwhile.
 */
#include "authservice.h"

#include "autherror.h"
#include "googlesignin.h"
#include "identityclient.h"
#include "stdoutlog.h"

#include <QGuiApplication>
#include <QWindow>

namespace quorvi {

namespace {

struct FriendlyRow {
    int code;
    const char *text;
};

// Looked up by code alone, without regard to the domain. A code that has no row keeps the error's
// own description, subject to the keychain filter in friendlyText.
constexpr FriendlyRow kFriendly[] = {
    {AuthError::InvalidCredential, "Invalid email or password."},
    {AuthError::UserDisabled, "This account has been disabled."},
    {AuthError::InvalidEmail, "Invalid email address."},
    {AuthError::WrongPassword, "Incorrect password. Please try again."},
    {AuthError::TooManyRequests, "Too many attempts. Please try again later."},
    {AuthError::UserNotFound, "No account found with this email."},
    {AuthError::NetworkError, "Network error. Check your connection."},
};

bool guiHasWindow()
{
    // The cast fails for a console application and when no application object exists; window
    // queries make sense only with a QGuiApplication.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return !QGuiApplication::topLevelWindows().isEmpty();
}

} // namespace

AuthService::AuthService(IdentityClient *identity, GoogleSignIn *google, QObject *parent)
    : QObject(parent)
    , m_identity(identity)
    , m_google(google)
    , m_hasWindow(guiHasWindow)
{
    if (m_identity)
        connect(m_identity, &IdentityClient::sessionStorageChanged, this, &AuthService::signInStorageChanged);
}

AuthService::~AuthService()
{
    // The QPointer is null if the identity client was destroyed first, and the handle is empty if
    // startListening never registered, so removal happens only when there is something to remove.
    if (m_identity && m_authStateHandle)
        m_identity->removeStateListener(*m_authStateHandle);
}

QString AuthService::friendlyText(int code, const QString &description)
{
    for (const FriendlyRow &row : kFriendly) {
        if (row.code == code)
            return QString::fromUtf8(row.text);
    }
    // Storage wording would mean little to the user. KeychainError has no row above, so its "An
    // error occurred when accessing the keychain." is replaced here, while a WeakPassword
    // description passes through unchanged. The search is case-sensitive, hence both spellings.
    if (description.contains(QLatin1String("keychain")) || description.contains(QLatin1String("Keychain")) ||
        description.contains(QLatin1String("SecItem")))
        return QStringLiteral("Sign-in failed. Please try again.");
    return description;
}

QString AuthService::friendlyText(const AuthError &error)
{
    writeStdoutLine(QStringLiteral("[AuthService] sign-in error: domain=") + error.domain() + QStringLiteral(" code=") +
                    QString::number(error.code()) + QStringLiteral(" userInfo=") + error.userInfoText() +
                    QStringLiteral(" description=") + error.description());
    return friendlyText(error.code(), error.description());
}

bool AuthService::isSavingSignIn() const
{
    return m_identity && m_identity->isSavingSession();
}

bool AuthService::isSignInForgottenAtQuit() const
{
    return m_isSignedIn && m_identity && m_identity->isSessionForgottenAtExit();
}

// Going from one user to another emits only userChanged; signing in or out also flips the flag.
// The flag is updated after userChanged, so a directly connected slot still reads the old
// isSignedIn there. signInStorageChanged belongs to the flip because isSignInForgottenAtQuit
// depends on the flag.
void AuthService::setUser(const std::optional<AuthUser> &user)
{
    const bool signedIn = user.has_value();
    if (m_user != user) {
        m_user = user;
        emit userChanged();
    }
    if (m_isSignedIn != signedIn) {
        m_isSignedIn = signedIn;
        emit isSignedInChanged();
        emit signInStorageChanged();
    }
}

void AuthService::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

void AuthService::startListening()
{
    // The stored handle doubles as the "already listening" mark, which makes repeated calls
    // harmless.
    if (!m_identity || m_authStateHandle)
        return;
    QPointer<AuthService> self(this);
    m_authStateHandle = m_identity->addStateListener([self](const std::optional<AuthUser> &user) {
        // The identity client may report from any thread; state changes only
        // on ours, and not at all once the service is gone.
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, user] {
                // Tested again because the service can be destroyed between queuing this call and
                // running it.
                if (self)
                    self->setUser(user);
            },
            Qt::QueuedConnection);
    });
}

QCoro::Task<> AuthService::restoreSession()
{
    if (!m_identity)
        co_return;
    // Registered before the restore so that later changes of the user are reported as well.
    startListening();
    QPointer<AuthService> self(this);
    co_await m_identity->restore();
    // The listener's own report is queued behind this; it carries the same user.
    if (self && m_identity)
        setUser(m_identity->currentUser());
}

// The strings are taken by value because the coroutine can outlive the caller's arguments. Success
// clears an earlier error message; failure leaves the current user as it was.
QCoro::Task<> AuthService::signIn(QString email, QString password)
{
    if (!m_identity)
        co_return;
    QPointer<AuthService> self(this);
    try {
        const AuthUser user = co_await m_identity->signInWithPassword(email, password);
        if (!self)
            co_return;
        setUser(user);
        setErrorMessage(std::nullopt);
    } catch (const AuthError &error) {
        if (self)
            setErrorMessage(friendlyText(error));
    }
}

QCoro::Task<> AuthService::signInWithGoogle()
{
    // The order matters: isConfigured() may be called only once m_google is known to be non-null.
    if (!m_identity || !m_google || !m_google->isConfigured()) {
        setErrorMessage(QStringLiteral("Firebase configuration error."));
        co_return;
    }
    // An empty std::function would throw when called, so it is tested first and treated as "no
    // window".
    if (!m_hasWindow || !m_hasWindow()) {
        setErrorMessage(QStringLiteral("No window available for sign-in."));
        co_return;
    }
    QPointer<AuthService> self(this);
    GoogleSignIn::Result google;
    try {
        google = co_await m_google->signIn();
    } catch (const AuthError &error) {
        // A cancelled sign-in leaves the error message untouched, including one from an earlier
        // attempt.
        if (self && !error.isCancellation())
            setErrorMessage(friendlyText(error));
        co_return;
    }
    if (!self)
        co_return;
    // The identity service needs the ID token for the exchange below, so the flow ends here
    // without one.
    if (google.idToken.isEmpty()) {
        setErrorMessage(QStringLiteral("Failed to get Google ID token."));
        co_return;
    }
    try {
        const AuthUser user = co_await m_identity->signInWithGoogle(google.idToken, google.accessToken);
        if (!self)
            co_return;
        setUser(user);
        setErrorMessage(std::nullopt);
    } catch (const AuthError &error) {
        if (self)
            setErrorMessage(friendlyText(error));
    }
}

void AuthService::signOut()
{
    if (!m_identity)
        return;
    // The identity client goes first. If it throws, the Google session and the published user are
    // left alone, so the application still shows the user as signed in, together with the error.
    try {
        m_identity->signOut();
    } catch (const AuthError &error) {
        setErrorMessage(friendlyText(error));
        return;
    }
    if (m_google)
        m_google->signOut();
    setUser(std::nullopt);
}

QCoro::Task<std::optional<QString>> AuthService::getIDToken(bool forceRefresh)
{
    // While signed out this gives no token without asking the identity client.
    if (!m_user || !m_identity)
        co_return std::nullopt;
    co_return co_await m_identity->idToken(forceRefresh);
}

void AuthService::startSignIn(const QString &email, const QString &password)
{
    // The returned task is dropped; the coroutine carries on by itself and reports an AuthError
    // through the error message.
    signIn(email, password);
}

void AuthService::startSignInWithGoogle()
{
    signInWithGoogle();
}

} // namespace quorvi
