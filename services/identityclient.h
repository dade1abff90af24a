#pragma once

#include "authuser.h"
#include "hostingconfig.h"
#include "httptransport.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quorvi {

class SecretStore;

// The identity service's REST calls (password and Google sign-in, token
// refresh) and the one signed-in session: its tokens, the copy kept in the
// Secret Service, and the listeners told about every change of the user.
// Failures are thrown as AuthError.
class IdentityClient : public QObject
{
    Q_OBJECT
public:
    using StateListener = std::function<void(const std::optional<AuthUser> &)>;

    // A cached ID token is handed out while it stays valid this much longer.
    static constexpr qint64 kTokenMarginSeconds = qint64{5} * 60;

    // Without a store the sign-in lasts for the process only. `transport` is
    // the application's one HTTP client; it outlives this.
    IdentityClient(const HostingConfig &config, std::unique_ptr<SecretStore> store, HttpTransport &transport,
                   QObject *parent = nullptr);
    ~IdentityClient() override;

    // The listener hears the current user once the saved sign-in has been
    // read back and checked (or right away when that already happened), and
    // then after every change. Gives the handle for removeStateListener.
    int addStateListener(StateListener listener);
    void removeStateListener(int handle);

    // Reads the saved sign-in once per process and checks it with a token
    // refresh; later calls wait for that first read.
    QCoro::Task<> restore();

    std::optional<AuthUser> currentUser() const;
    // Whether the current sign-in is kept in the Secret Service, so that a
    // later process finds it.
    bool isSessionSaved() const { return m_session && m_session->persisted; }
    // The Secret Service is being asked to keep the sign-in; it may be
    // showing the user a prompt (a new keyring's password) meanwhile.
    bool isSavingSession() const { return m_saving; }
    // The Secret Service would not keep the current sign-in (no keyring,
    // or its prompt was cancelled): it lasts until this process ends. The
    // service is asked once per process, not at every sign-in.
    bool isSessionForgottenAtExit() const { return m_session && !m_session->persisted && m_storeRefused; }

    QCoro::Task<AuthUser> signInWithPassword(QString email, QString password);
    // Signs in with a Google ID token and access token.
    QCoro::Task<AuthUser> signInWithGoogle(QString googleIdToken, QString googleAccessToken);
    // Forgets the session, including the Secret Service item; when that item
    // cannot be removed nothing changes and an AuthError is thrown.
    void signOut();

    // The cached ID token while it stays valid for kTokenMarginSeconds more,
    // else one refresh shared by all callers. Nothing when signed out or when
    // the refresh fails; a revoked or disabled account is signed out.
    QCoro::Task<std::optional<QString>> idToken(bool forceRefresh = false);

    // For tests: the clock that decides whether the cached token is fresh.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

signals:
    void restoreFinished();
    void refreshFinished();
    // isSavingSession or isSessionForgottenAtExit may have changed.
    void sessionStorageChanged();

private:
    struct Session {
        AuthUser user;
        QString refreshToken;
        QString idToken;
        QDateTime idTokenExpiry;
        bool persisted = false;
    };

    QCoro::Task<QJsonObject> post(QUrl url, QByteArray body, QByteArray contentType);
    QCoro::Task<AuthUser> finishSignIn(QJsonObject response);
    QCoro::Task<> refreshSession();
    QCoro::Task<> persist();
    void dropSession();
    void notifyListeners();
    QUrl identityUrl(const QString &method) const;
    QDateTime now() const;

    HostingConfig m_config;
    std::unique_ptr<SecretStore> m_store;
    HttpTransport *m_transport;
    std::optional<Session> m_session;
    std::map<int, StateListener> m_listeners;
    int m_nextHandle = 1;
    bool m_restoreStarted = false;
    bool m_restored = false;
    bool m_refreshing = false;
    bool m_saving = false;
    bool m_storeRefused = false;
    std::function<QDateTime()> m_clock;
};

} // namespace quorvi
