#pragma once

#include "authuser.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace quorvi {

class AuthError;
class GoogleSignIn;
class IdentityClient;

// The signed-in state of the application and the sign-in actions. Every
// change of the published state happens on the main thread; failures end
// in `errorMessage`, never in an exception to the caller.
class AuthService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY userChanged)
    Q_PROPERTY(QString email READ email NOTIFY userChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY errorMessageChanged)
    // The desktop's keyring is being asked to keep the sign-in (it may be
    // prompting the user).
    Q_PROPERTY(bool savingSignIn READ isSavingSignIn NOTIFY signInStorageChanged)
    // The keyring did not keep the sign-in: it ends when Quorvi quits.
    Q_PROPERTY(bool signInForgottenAtQuit READ isSignInForgottenAtQuit NOTIFY signInStorageChanged)
public:
    // Neither client is owned. `google` may be null when no OAuth client is
    // configured.
    AuthService(IdentityClient *identity, GoogleSignIn *google, QObject *parent = nullptr);
    ~AuthService() override;

    std::optional<AuthUser> user() const { return m_user; }
    bool isSignedIn() const { return m_isSignedIn; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString userId() const { return m_user ? m_user->uid : QString(); }
    QString email() const { return m_user && m_user->email ? *m_user->email : QString(); }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    bool hasErrorMessage() const { return m_errorMessage.has_value(); }
    bool isSavingSignIn() const;
    bool isSignInForgottenAtQuit() const;

    // Registers the state listener once; the identity client then reports the
    // user restored from the Secret Service (or none).
    void startListening();
    // Listens, waits until the saved sign-in has been read back and checked,
    // and publishes the outcome before returning, for callers that act on it
    // at once (the terminal commands).
    QCoro::Task<> restoreSession();

    QCoro::Task<> signIn(QString email, QString password);
    QCoro::Task<> signInWithGoogle();
    void signOut();
    // Nothing while signed out or when no token can be had.
    QCoro::Task<std::optional<QString>> getIDToken(bool forceRefresh = false);

    // For QML: start the actions without awaiting them.
    Q_INVOKABLE void startSignIn(const QString &email, const QString &password);
    Q_INVOKABLE void startSignInWithGoogle();
    Q_INVOKABLE void requestSignOut() { signOut(); }

    // Whether the application has a window to present the sign-in from; the
    // default asks the GUI application for its top-level windows.
    void setWindowCheck(std::function<bool()> hasWindow) { m_hasWindow = std::move(hasWindow); }

    // Writes the sign-in error line to standard output and gives the text the
    // user sees for `error`.
    static QString friendlyText(const AuthError &error);
    // The text for a code and a description, without the log line.
    static QString friendlyText(int code, const QString &description);

signals:
    void userChanged();
    void isSignedInChanged();
    void errorMessageChanged();
    void signInStorageChanged();

private:
    void setUser(const std::optional<AuthUser> &user);
    void setErrorMessage(const std::optional<QString> &message);

    QPointer<IdentityClient> m_identity;
    QPointer<GoogleSignIn> m_google;
    std::optional<AuthUser> m_user;
    bool m_isSignedIn = false;
    std::optional<QString> m_errorMessage;
    std::optional<int> m_authStateHandle;
    std::function<bool()> m_hasWindow;
};

} // namespace quorvi
