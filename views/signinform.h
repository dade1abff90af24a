#pragma once

#include "authservice.h"
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace quorvi {

// The sign-in form's state: the two fields and which sign-in is running.
// The account service does the signing in and words the errors; the form
// only starts it, waits, and asks to be dismissed when a user is signed in,
// whichever way that happened. A view makes a new, empty one each time it
// is shown.
class SignInForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvi::AuthService *authService READ authService WRITE setAuthService NOTIFY authServiceChanged)
    Q_PROPERTY(QUrl homePage READ homePage WRITE setHomePage NOTIFY homePageChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isGoogleLoading READ isGoogleLoading NOTIFY isGoogleLoadingChanged)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool canSignIn READ canSignIn NOTIFY canSignInChanged)
    Q_PROPERTY(bool canUseGoogle READ canUseGoogle NOTIFY stateChanged)
    Q_PROPERTY(bool fieldsFilled READ fieldsFilled NOTIFY canSignInChanged)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
public:
    enum class State {
        Idle,
        EmailSignInRunning,
        GoogleSignInRunning,
    };
    Q_ENUM(State)

    explicit SignInForm(QObject *parent = nullptr);
    SignInForm(AuthService *auth, const QUrl &homePage, QObject *parent = nullptr);

    AuthService *authService() const { return m_auth; }
    void setAuthService(AuthService *auth);
    QUrl homePage() const { return m_homePage; }
    void setHomePage(const QUrl &page);
    QString email() const { return m_email; }
    void setEmail(const QString &email);
    QString password() const { return m_password; }
    void setPassword(const QString &password);
    bool isLoading() const { return m_isLoading; }
    bool isGoogleLoading() const { return m_isGoogleLoading; }
    State state() const;
    // The Sign In button: both fields hold text and nothing runs.
    bool canSignIn() const;
    // The Google button: nothing runs.
    bool canUseGoogle() const { return !m_isLoading && !m_isGoogleLoading; }
    bool fieldsFilled() const { return !m_email.isEmpty() && !m_password.isEmpty(); }
    bool hasErrorMessage() const;
    QString errorMessage() const;

    // The Sign In button; nothing unless canSignIn.
    Q_INVOKABLE void submit();
    // Return in the password field: signs in with whatever the fields hold,
    // the account service answering for empty ones.
    Q_INVOKABLE void returnPressed();
    // The Google button; nothing unless canUseGoogle.
    Q_INVOKABLE void signInWithGoogle();
    // "Sign up": the home page, where accounts are made.
    Q_INVOKABLE void openSignUp();

    QCoro::Task<> signIn();
    QCoro::Task<> signInWithGoogleTask();

signals:
    void authServiceChanged();
    void homePageChanged();
    void emailChanged();
    void passwordChanged();
    void isLoadingChanged();
    void isGoogleLoadingChanged();
    void stateChanged();
    void canSignInChanged();
    void errorMessageChanged();
    // The account service reports a signed-in user.
    void dismissRequested();

private:
    void setLoading(bool loading);
    void setGoogleLoading(bool loading);
    void signedInChanged();

    QPointer<AuthService> m_auth;
    QMetaObject::Connection m_signedInConnection;
    QMetaObject::Connection m_errorConnection;
    QUrl m_homePage;
    QString m_email;
    QString m_password;
    bool m_isLoading = false;
    bool m_isGoogleLoading = false;
};

} // namespace quorvi
