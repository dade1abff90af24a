/*
 * Holds the sign-in form's fields and running flags and leaves the work to the account service,
 * through one coroutine per sign-in method. Each coroutine raises its flag, awaits the service and
 * lowers the flag again, and the flag signals drive the state and button signals. Success is not
 * read from the awaited call: it arrives through the service's signed-in signal, which leads to
 * the dismiss request.
 */
#include "signinform.h"

#include "authservice.h"

#include <QDesktopServices>

namespace quorvi {

SignInForm::SignInForm(QObject *parent)
    : QObject(parent)
{
    // Computed properties have no setter of their own, so their signals are chained: a flag change
    // emits stateChanged, which emits canSignInChanged. Without a link, QML bindings on that
    // property would go stale.
    connect(this, &SignInForm::isLoadingChanged, this, &SignInForm::stateChanged);
    connect(this, &SignInForm::isGoogleLoadingChanged, this, &SignInForm::stateChanged);
    connect(this, &SignInForm::stateChanged, this, &SignInForm::canSignInChanged);
    connect(this, &SignInForm::emailChanged, this, &SignInForm::canSignInChanged);
    connect(this, &SignInForm::passwordChanged, this, &SignInForm::canSignInChanged);
}

SignInForm::SignInForm(AuthService *auth, const QUrl &homePage, QObject *parent)
    : SignInForm(parent)
{
    setAuthService(auth);
    setHomePage(homePage);
}

void SignInForm::setAuthService(AuthService *auth)
{
    if (auth == m_auth)
        return;
    // Drop the old service's connections first, or the form would go on reacting to it. On the
    // first call both handles are empty and disconnecting them does nothing.
    disconnect(m_signedInConnection);
    disconnect(m_errorConnection);
    m_auth = auth;
    if (m_auth) {
        m_signedInConnection = connect(m_auth, &AuthService::isSignedInChanged, this, &SignInForm::signedInChanged);
        m_errorConnection = connect(m_auth, &AuthService::errorMessageChanged, this, &SignInForm::errorMessageChanged);
    }
    emit authServiceChanged();
    // The error text is read from the service, so a swap can change it without either service
    // emitting anything.
    emit errorMessageChanged();
}

void SignInForm::setHomePage(const QUrl &page)
{
    if (page == m_homePage)
        return;
    m_homePage = page;
    emit homePageChanged();
}

void SignInForm::setEmail(const QString &email)
{
    if (email == m_email)
        return;
    m_email = email;
    emit emailChanged();
}

void SignInForm::setPassword(const QString &password)
{
    if (password == m_password)
        return;
    m_password = password;
    emit passwordChanged();
}

SignInForm::State SignInForm::state() const
{
    if (m_isLoading)
        return State::EmailSignInRunning;
    if (m_isGoogleLoading)
        return State::GoogleSignInRunning;
    return State::Idle;
}

bool SignInForm::canSignIn() const
{
    return fieldsFilled() && !m_isLoading && !m_isGoogleLoading;
}

bool SignInForm::hasErrorMessage() const
{
    return m_auth && m_auth->hasErrorMessage();
}

QString SignInForm::errorMessage() const
{
    return m_auth ? m_auth->errorMessageText() : QString();
}

void SignInForm::setLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void SignInForm::setGoogleLoading(bool loading)
{
    if (loading == m_isGoogleLoading)
        return;
    m_isGoogleLoading = loading;
    emit isGoogleLoadingChanged();
}

void SignInForm::submit()
{
    if (canSignIn())
        signIn();
}

void SignInForm::returnPressed()
{
    signIn();
}

QCoro::Task<> SignInForm::signIn()
{
    setLoading(true);
    // The form may be destroyed during the await, so members are touched afterwards only if this
    // guard still holds. With no service, nothing is awaited and the flag drops again at once.
    QPointer<SignInForm> self(this);
    QPointer<AuthService> auth = m_auth;
    if (auth)
        co_await auth->signIn(m_email, m_password);
    if (self)
        setLoading(false);
}

void SignInForm::signInWithGoogle()
{
    if (canUseGoogle())
        signInWithGoogleTask();
}

QCoro::Task<> SignInForm::signInWithGoogleTask()
{
    setGoogleLoading(true);
    QPointer<SignInForm> self(this);
    QPointer<AuthService> auth = m_auth;
    if (auth)
        co_await auth->signInWithGoogle();
    if (self)
        setGoogleLoading(false);
}

void SignInForm::openSignUp()
{
    if (m_homePage.isValid())
        QDesktopServices::openUrl(m_homePage);
}

void SignInForm::signedInChanged()
{
    // The signal also fires on signing out, which must not dismiss the form.
    if (m_auth && m_auth->isSignedIn())
        emit dismissRequested();
}

} // namespace quorvi
