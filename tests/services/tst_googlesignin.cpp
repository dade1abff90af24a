// Google sign-in end to end: a browser stand-in takes the authorization URL
// to an OAuth provider of the test's own, follows its redirect back to the
// loopback listener, and the real quorvi-server, trusting exactly that
// provider's keys, turns its id_token into a session kept in a real Secret
// Service.
#include "authservice.h"
#include "awaittask.h"
#include "googlesignin.h"
#include "httptransport.h"
#include "identityclient.h"
#include "localserver.h"
#include "secretservicesession.h"
#include "secretstore.h"
#include "stdoutcapture.h"
#include "testoauthprovider.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <chrono>

using namespace quorvi;
using namespace quorvi::test;
using namespace std::chrono_literals;
using Answer = TestOAuthProvider::Answer;

namespace {

const std::string kClientId = "1234-desktop.apps.example";

// What the user's browser does with the authorization URL: a GET that
// follows the provider's redirect to the loopback listener, optionally after
// visiting other pages first, or nothing at all (the tab was closed).
class Browser : public QObject
{
public:
    enum class Behaviour { Follow, NeverReturn };

    struct Page {
        QUrl url;
        int status = 0; // 0: no HTTP answer at all
        QByteArray body;
    };

    // A request for the loopback port made by something other than the
    // provider's redirect.
    struct Detour {
        QByteArray method;
        QString pathAndQuery;
        qsizetype headerPadding = 0;
    };

    explicit Browser(Behaviour behaviour = Behaviour::Follow)
        : m_behaviour(behaviour)
    {}

    // Requests to make to the loopback listener before the authorization URL
    // is opened.
    void visitFirst(const QList<Detour> &detours) { m_detours = detours; }

    bool open(const QUrl &url)
    {
        m_opened = url;
        if (m_behaviour == Behaviour::NeverReturn)
            return true;
        const QString redirectUri = QUrlQuery(url).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
        QList<Detour> queue = m_detours;
        for (Detour &detour : queue)
            detour.pathAndQuery = redirectUri + detour.pathAndQuery.mid(1);
        queue.append({"GET", url.toString(QUrl::FullyEncoded)});
        visit(queue);
        return true;
    }

    QUrl opened() const { return m_opened; }
    const QList<Page> &pages() const { return m_pages; }

private:
    void visit(QList<Detour> queue)
    {
        if (queue.isEmpty())
            return;
        const Detour next = queue.takeFirst();
        QNetworkRequest request(QUrl(next.pathAndQuery, QUrl::StrictMode));
        // Redirects are followed here, one request each, as a browser does.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (next.headerPadding > 0)
            request.setRawHeader("X-Padding", QByteArray(next.headerPadding, 'a'));
        QNetworkReply *reply = m_network.sendCustomRequest(request, next.method);
        connect(reply, &QNetworkReply::finished, this, [this, reply, queue] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
            reply->deleteLater();
            if (status == 302 && location.isValid()) {
                QList<Detour> rest = queue;
                rest.prepend({"GET", reply->url().resolved(location).toString(QUrl::FullyEncoded)});
                visit(rest);
                return;
            }
            m_pages.append({reply->url(), status, reply->readAll()});
            visit(queue);
        });
    }

    Behaviour m_behaviour;
    QList<Detour> m_detours;
    QNetworkAccessManager m_network;
    QUrl m_opened;
    QList<Page> m_pages;
};

// The account service wired as the application wires it, with the browser
// stand-in in place of the desktop's default browser.
struct GoogleAccount {
    GoogleAccount(const HostingConfig &config, bool withStore, Browser *browser,
                  std::chrono::milliseconds timeout = 60s)
        : identity(config, withStore ? std::make_unique<SecretStore>(config.projectId) : nullptr, transport)
        , google(config, transport)
        , service(&identity, &google)
    {
        google.setUrlOpener([browser](const QUrl &url) { return browser->open(url); });
        google.setTimeout(timeout);
        service.setWindowCheck([] { return true; });
    }
    HttpTransport transport;
    IdentityClient identity;
    GoogleSignIn google;
    AuthService service;
};

QJsonObject tokenPayload(const QString &jwt)
{
    return QJsonDocument::fromJson(
               QByteArray::fromBase64(jwt.section(QLatin1Char('.'), 1, 1).toLatin1(), QByteArray::Base64UrlEncoding))
        .object();
}

quint16 loopbackPort(const QUrl &authorizationUrl)
{
    return static_cast<quint16>(
        QUrl(QUrlQuery(authorizationUrl).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).port());
}

bool refusesConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return !socket.waitForConnected(5000) && socket.error() == QAbstractSocket::ConnectionRefusedError;
}

} // namespace

class GoogleSignInTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void signsInAndKeepsTheSession();
    void endsWithoutSignIn_data();
    void endsWithoutSignIn();
    void foreignRequestsAreRefusedAndTheAttemptGoesOn();
    void withoutClientIdNothingStarts();

private:
    HostingConfig config() const;

    std::unique_ptr<SecretServiceSession> m_session;
    std::unique_ptr<TestIssuer> m_issuer;
    std::unique_ptr<TestOAuthProvider> m_provider;
    QTemporaryDir m_dir;
    std::unique_ptr<LocalServer> m_server;
};

HostingConfig GoogleSignInTest::config() const
{
    HostingConfig c = m_server->config();
    c.oauthClientId = QString::fromStdString(kClientId);
    c.oauthClientSecret = QStringLiteral("not-so-secret");
    c.oauthAuthUrl = QString::fromStdString(m_provider->authUrl());
    c.oauthTokenUrl = QString::fromStdString(m_provider->tokenUrl());
    return c;
}

void GoogleSignInTest::initTestCase()
{
    m_session = std::make_unique<SecretServiceSession>();
    m_issuer = std::make_unique<TestIssuer>("google-test-key");
    m_provider = std::make_unique<TestOAuthProvider>(*m_issuer, kClientId);
    QVERIFY(m_dir.isValid());
    const QString jwks = m_dir.filePath(QStringLiteral("jwks.json"));
    QFile file(jwks);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(m_issuer->jwks().dump()));
    file.close();
    m_server = std::make_unique<LocalServer>(std::vector<std::string>{"--google-jwks", jwks.toStdString(),
                                                                      "--google-client-id", kClientId,
                                                                      "--google-issuer", m_provider->issuerName()});
}

void GoogleSignInTest::signsInAndKeepsTheSession()
{
    m_provider->setAnswer(Answer::Approve);
    m_provider->forget();
    Browser browser;
    GoogleAccount account(config(), true, &browser);
    QSignalSpy signedIn(&account.service, &AuthService::isSignedInChanged);
    wait(account.service.signInWithGoogle());

    QVERIFY2(!account.service.errorMessage(), qPrintable(account.service.errorMessageText()));
    QVERIFY(account.service.isSignedIn());
    QCOMPARE(signedIn.count(), 1);
    QCOMPARE(account.service.email(), QString::fromStdString(m_provider->email));

    // The authorization request the browser was sent with.
    const QUrlQuery asked(browser.opened());
    QCOMPARE(browser.opened().toString(QUrl::RemoveQuery), QString::fromStdString(m_provider->authUrl()));
    QCOMPARE(asked.queryItemValue("scope", QUrl::FullyDecoded), QStringLiteral("openid email profile"));
    QCOMPARE(asked.queryItemValue("prompt"), QStringLiteral("select_account"));

    const auto seen = m_provider->seen();
    QVERIFY2(seen.refusals.empty(), seen.refusals.empty() ? "" : seen.refusals.front().c_str());
    QCOMPARE(seen.authorizations, 1);
    QCOMPARE(seen.verifiedExchanges, 1);

    // The browser came back to the loopback listener and was told so.
    QTRY_COMPARE(browser.pages().size(), 1);
    QCOMPARE(browser.pages().front().url.port(), loopbackPort(browser.opened()));
    QCOMPARE(browser.pages().front().status, 200);
    QVERIFY(browser.pages().front().body.contains("Signed in."));
    // The listener is gone once the attempt is over.
    QTRY_VERIFY(refusesConnections(loopbackPort(browser.opened())));

    // The user is the server's: its ID token names the same uid and the
    // Google provider.
    const auto token = wait(account.service.getIDToken());
    QVERIFY(token);
    const QJsonObject claims = tokenPayload(*token);
    QCOMPARE(claims.value("user_id").toString(), account.service.userId());
    QCOMPARE(claims.value("email").toString(), QString::fromStdString(m_provider->email));
    QCOMPARE(claims.value("firebase").toObject().value("sign_in_provider").toString(), QStringLiteral("google.com"));

    // The session is kept in the Secret Service, as a password sign-in is.
    SecretStore store(config().projectId);
    const auto saved = wait(store.load());
    QVERIFY(saved);
    const QJsonObject record = QJsonDocument::fromJson(*saved).object();
    QCOMPARE(record.value("uid").toString(), account.service.userId());
    QCOMPARE(record.value("email").toString(), QString::fromStdString(m_provider->email));
    QVERIFY(record.value("refreshToken").toString().size() > 20);

    // Signing in again with the same Google account finds the same user.
    Browser again;
    GoogleAccount second(config(), false, &again);
    wait(second.service.signInWithGoogle());
    QVERIFY(second.service.isSignedIn());
    QCOMPARE(second.service.userId(), account.service.userId());
}

void GoogleSignInTest::endsWithoutSignIn_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<Browser::Behaviour>("behaviour");
    QTest::addColumn<QString>("message"); // empty: silent; "*": any text
    QTest::addColumn<QString>("logLine"); // how the log line starts; empty: none

    // The user refusing, or walking away, is a cancellation: nothing shows.
    QTest::addRow("access denied") << Answer::Deny << Browser::Behaviour::Follow << QString() << QString();
    QTest::addRow("tab closed") << Answer::Approve << Browser::Behaviour::NeverReturn << QString() << QString();
    QTest::addRow("no id_token") << Answer::NoIdToken << Browser::Behaviour::Follow
                                 << QStringLiteral("Failed to get Google ID token.") << QString();
    QTest::addRow("token endpoint refuses")
        << Answer::TokenError << Browser::Behaviour::Follow << QStringLiteral("*")
        << QStringLiteral("[AuthService] sign-in error: domain=com.google.GIDSignIn code=-1 ");
    // The identity service checks the id_token's audience itself.
    QTest::addRow("server refuses the id_token")
        << Answer::WrongAudience << Browser::Behaviour::Follow << QStringLiteral("Invalid email or password.")
        << QStringLiteral("[AuthService] sign-in error: domain=FIRAuthErrorDomain code=17004 ");
}

void GoogleSignInTest::endsWithoutSignIn()
{
    QFETCH(Answer, answer);
    QFETCH(Browser::Behaviour, behaviour);
    QFETCH(QString, message);
    QFETCH(QString, logLine);
    m_provider->setAnswer(answer);
    m_provider->forget();
    Browser browser(behaviour);
    // A closed tab is only noticed by the time-out.
    GoogleAccount account(config(), false, &browser, behaviour == Browser::Behaviour::NeverReturn ? 300ms : 60s);
    QSignalSpy errors(&account.service, &AuthService::errorMessageChanged);

    StdoutCapture capture;
    wait(account.service.signInWithGoogle());
    const QString log = capture.text();

    QVERIFY(browser.opened().isValid());
    QVERIFY(!account.service.isSignedIn());
    QVERIFY(!account.service.user());
    QVERIFY(!wait(account.service.getIDToken()));
    if (message.isEmpty()) {
        QVERIFY2(!account.service.errorMessage(), qPrintable(account.service.errorMessageText()));
        QCOMPARE(errors.count(), 0);
    } else if (message == QLatin1String("*")) {
        QVERIFY(!account.service.errorMessageText().isEmpty());
    } else {
        QCOMPARE(account.service.errorMessageText(), message);
    }
    if (logLine.isEmpty()) {
        QVERIFY2(!log.contains(QLatin1String("[AuthService]")), qPrintable(log));
    } else {
        QVERIFY2(log.startsWith(logLine), qPrintable(log));
        QCOMPARE(log.count(QLatin1Char('\n')), 1);
    }
    const auto seen = m_provider->seen();
    QVERIFY2(seen.refusals.empty(), seen.refusals.empty() ? "" : seen.refusals.front().c_str());
    if (behaviour == Browser::Behaviour::NeverReturn)
        QCOMPARE(seen.authorizations, 0);
    QTRY_VERIFY(refusesConnections(loopbackPort(browser.opened())));
}

void GoogleSignInTest::foreignRequestsAreRefusedAndTheAttemptGoesOn()
{
    m_provider->setAnswer(Answer::Approve);
    m_provider->forget();
    // Other pages or programs on this machine aim at the loopback port before
    // the real answer arrives. None knows the attempt's state.
    const QList<std::pair<Browser::Detour, int>> probes = {
        {{"GET", "/?state=guessed&code=planted-code"}, 400},
        {{"GET", "/?code=planted-code"}, 400},
        {{"GET", "/?state=guessed&error=access_denied"}, 400},
        {{"GET", "/?error=access_denied"}, 400},
        {{"POST", "/?state=guessed&code=planted-code"}, 400},
        {{"GET", "/favicon.ico"}, 404},
        {{"GET", "/", 64 * 1024}, 0}, // more than any browser sends: dropped
    };
    Browser browser;
    QList<Browser::Detour> detours;
    for (const auto &probe : probes)
        detours.append(probe.first);
    browser.visitFirst(detours);
    GoogleAccount account(config(), false, &browser);
    wait(account.service.signInWithGoogle());

    QVERIFY2(!account.service.errorMessage(), qPrintable(account.service.errorMessageText()));
    QVERIFY(account.service.isSignedIn());
    QTRY_COMPARE(browser.pages().size(), probes.size() + 1);
    for (qsizetype i = 0; i < probes.size(); ++i)
        QCOMPARE(browser.pages().at(i).status, probes.at(i).second);
    QCOMPARE(browser.pages().last().status, 200);
    const auto seen = m_provider->seen();
    QCOMPARE(seen.codesPresented.size(), std::size_t(1));
    QVERIFY(seen.codesPresented.front() != "planted-code");
    QCOMPARE(seen.verifiedExchanges, 1);
}

void GoogleSignInTest::withoutClientIdNothingStarts()
{
    HostingConfig c = config();
    c.oauthClientId.clear();
    Browser browser;
    GoogleAccount account(c, false, &browser);
    wait(account.service.signInWithGoogle());
    QCOMPARE(account.service.errorMessageText(), QStringLiteral("Firebase configuration error."));
    QVERIFY(!account.service.isSignedIn());
    QVERIFY(!browser.opened().isValid());

    // Nor without a Google client at all.
    HttpTransport transport;
    IdentityClient identity(config(), nullptr, transport);
    AuthService service(&identity, nullptr);
    service.setWindowCheck([] { return true; });
    wait(service.signInWithGoogle());
    QCOMPARE(service.errorMessageText(), QStringLiteral("Firebase configuration error."));
}

QTEST_GUILESS_MAIN(GoogleSignInTest)
#include "tst_googlesignin.moc"
