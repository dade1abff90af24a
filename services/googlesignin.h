#pragma once

#include "hostingconfig.h"

#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

class QTcpServer;
class QTcpSocket;

namespace quorvi {

class HttpTransport;

// Google account sign-in for a desktop application: the OAuth 2.0
// authorization code flow with PKCE, finished through a one-shot HTTP
// listener on the loopback interface that the browser is sent back to.
class GoogleSignIn : public QObject
{
    Q_OBJECT
public:
    struct Result {
        QString idToken; // empty when the provider sent none
        QString accessToken;
    };

    // `transport` is the application's one HTTP client; it outlives this.
    GoogleSignIn(const HostingConfig &config, HttpTransport &transport, QObject *parent = nullptr);
    ~GoogleSignIn() override;

    // Opens the authorization page. The default hands the URL to the user's
    // default browser.
    void setUrlOpener(std::function<bool(const QUrl &)> opener) { m_opener = std::move(opener); }
    // How long to wait for the browser to come back before the attempt counts
    // as cancelled (the user closed the tab).
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // Throws AuthError: the Google domain's cancellation code for a refused
    // or abandoned attempt, another Google error for a failed exchange.
    QCoro::Task<Result> signIn();
    // Ends an attempt still waiting for the browser, as a cancellation.
    void cancel();
    // Nothing of the Google session is kept, so there is nothing to forget.
    void signOut() {}

    // Whether an OAuth client id is configured; without one there is nothing
    // to sign in with.
    bool isConfigured() const { return !m_config.oauthClientId.isEmpty(); }

    // RFC 7636: the S256 challenge of a verifier.
    static QString codeChallenge(const QString &verifier);
    static QString randomUrlSafe(int length);

signals:
    void redirected(const QString &code, const QString &error);

private:
    void readRedirect(QTcpSocket *socket);

    HostingConfig m_config;
    HttpTransport *m_transport;
    std::function<bool(const QUrl &)> m_opener;
    std::chrono::milliseconds m_timeout{std::chrono::minutes(5)};
    QTcpServer *m_listener = nullptr;
    QString m_state;
};

} // namespace quorvi
