// The account service against the real quorvi-server and a real Secret
// Service (gnome-keyring-daemon) on a private session bus.
#include "authservice.h"
#include "awaittask.h"
#include "firestoreclient.h"
#include "firestoreerror.h"
#include "httptransport.h"
#include "identityclient.h"
#include "localserver.h"
#include "secretservicesession.h"
#include "secretstore.h"
#include "stdoutcapture.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QDirIterator>
#include <QtTest>

using namespace quorvi;
using namespace quorvi::test;

namespace {

// Shared by the accounts the tests sign up; the wrong passwords used below have to differ from it.
const std::string kPassword = "correct horse";

// An account service with its identity client, as the application wires them.
struct Account {
    // With a store, the sign-in is kept under the project id, so two Accounts with the same
    // configuration share it; that is how a relaunch is imitated. Without one the identity client
    // gets a null pointer.
    explicit Account(const HostingConfig &config, bool withStore)
        : identity(config, withStore ? std::make_unique<SecretStore>(config.projectId) : nullptr, transport)
        , service(&identity, nullptr)
    {}
    // The order of these three matters: the identity client is built with the transport and the
    // service with the identity client. Members are destroyed in reverse, so each is gone before
    // what it was built with.
    HttpTransport transport;
    IdentityClient identity;
    AuthService service;
};

// A keyring whose prompt the user cancels: every save fails, after `hold`
// lets it go (the prompt is up meanwhile).
class CancellingStore : public SecretStore
{
public:
    // Both pointers belong to the test and must outlive the store. The count is written here; hold
    // is just watched.
    CancellingStore(int *saves, const bool *hold)
        : SecretStore(QStringLiteral("test"))
        , m_saves(saves)
        , m_hold(hold)
    {}
    // Nothing is found, so startListening() has no saved user to bring back.
    QCoro::Task<std::optional<QByteArray>> load() override { co_return std::nullopt; }
    QCoro::Task<> save(QByteArray) override
    {
        // Counted before the wait, so a save whose prompt is still up is included.
        ++*m_saves;
        // Looks every 10 ms and lets the event loop run in between. A blocking wait would also
        // stop the test, which is the one to set hold to false.
        while (*m_hold)
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        throw SecretStoreError(QStringLiteral("Prompt dismissed"));
    }
    void remove() override {}

private:
    int *m_saves;
    const bool *m_hold;
};

// Looks through the files below dir, hidden ones included, and stops at the first whose raw bytes
// hold the needle. A file that cannot be opened is passed over.
bool plainFilesContain(const QString &dir, const QByteArray &needle)
{
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            return true;
    }
    return false;
}

} // namespace

// The slots run in the order declared, and some depend on it. signInIsKeptInTheSecretServiceOnly()
// saves judy, whom the relaunch and sign-out tests then restore. failedSignOutKeepsTheUser() stops
// the keyring for good, so the tests after it run without one.
class AuthServiceTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void friendlyTextsFromTheServer_data();
    void friendlyTextsFromTheServer();
    void tooManyAttempts();
    void successAfterFailureClearsTheMessage();
    void signedOutGivesNoTokenAtOnce();
    void signInIsKeptInTheSecretServiceOnly();
    void relaunchRestoresTheUser();
    void expiredTokenIsRefreshedOnce();
    void concurrentRequestsCarryTheSignInToken_data();
    void concurrentRequestsCarryTheSignInToken();
    void disabledAccountIsSignedOutAtRefresh();
    void signOutForgetsTheSavedUser();
    void failedSignOutKeepsTheUser();
    void withoutSecretServiceTheSignInLastsForTheProcess();
    void aKeyringThatWillNotKeepTheSignInIsAskedOnce();

private:
    // Declared ahead of the servers and therefore destroyed after them.
    std::unique_ptr<SecretServiceSession> m_session;
    std::unique_ptr<LocalServer> m_open;    // unknown email and wrong password told apart
    std::unique_ptr<LocalServer> m_private; // both answered alike
};

void AuthServiceTest::initTestCase()
{
    // The private bus and its keyring have to be up before a SecretStore is used, so that the
    // tests stay out of the user's own keyring.
    m_session = std::make_unique<SecretServiceSession>();
    // Three failures lock an account, so tests on a shared server have to mind how often they fail
    // as the same user. Bob is kept for tooManyAttempts(), which locks him out.
    m_open =
        std::make_unique<LocalServer>(std::vector<std::string>{"--email-privacy", "off", "--lockout-failures", "3"});
    m_private =
        std::make_unique<LocalServer>(std::vector<std::string>{"--email-privacy", "on", "--lockout-failures", "3"});
    for (LocalServer *server : {m_open.get(), m_private.get()}) {
        server->signUp("ada@example.com", kPassword);
        server->signUp("bob@example.com", kPassword);
        server->signUp("eve@example.com", kPassword);
        server->signUp("judy@example.com", kPassword);
    }
    // Eve is disabled on the open server alone, so a row expecting 17005 has to use that one.
    QCOMPARE(m_open->adminCommand({"disable-user", "eve@example.com"}), 0);
}

void AuthServiceTest::friendlyTextsFromTheServer_data()
{
    // Picks the server. The same two mistakes, a wrong password and an unknown email, give 17009
    // and 17011 on the open one but 17004 for both on the private one.
    QTest::addColumn<bool>("privacy");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addRow("wrong password") << false << "ada@example.com"
                                    << "wrong password" << 17009 << "Incorrect password. Please try again.";
    QTest::addRow("unknown email") << false << "nobody@example.com"
                                   << "whatever1" << 17011 << "No account found with this email.";
    QTest::addRow("wrong password, private") << true << "ada@example.com"
                                             << "wrong password" << 17004 << "Invalid email or password.";
    QTest::addRow("unknown email, private") << true << "nobody@example.com"
                                            << "whatever1" << 17004 << "Invalid email or password.";
    QTest::addRow("invalid email") << false << "not an email"
                                   << "whatever1" << 17008 << "Invalid email address.";
    QTest::addRow("disabled") << false << "eve@example.com" << QString::fromStdString(kPassword) << 17005
                              << "This account has been disabled.";
    // An unlisted code shows the error's own description.
    QTest::addRow("missing password") << false << "ada@example.com"
                                      << "" << 17999 << "An internal error has occurred.";
}

void AuthServiceTest::friendlyTextsFromTheServer()
{
    QFETCH(bool, privacy);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QString, text);
    Account account((privacy ? m_private : m_open)->config(), false);
    QSignalSpy changed(&account.service, &AuthService::errorMessageChanged);
    StdoutCapture capture;
    wait(account.service.signIn(email, password));
    // value_or() turns a missing message into a readable mismatch instead of reading an empty
    // optional.
    QCOMPARE(account.service.errorMessage().value_or("(none)"), text);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!account.service.isSignedIn());
    QVERIFY(!account.service.user());
    const QString log = capture.text();
    // Compared up to the opening brace, since what follows comes from the server's reply.
    QVERIFY2(log.startsWith(
                 QStringLiteral("[AuthService] sign-in error: domain=FIRAuthErrorDomain code=%1 userInfo={").arg(code)),
             qPrintable(log));
    // One newline means one log line for the failure, so a reply that contains line breaks must
    // not split it.
    QCOMPARE(log.count(QLatin1Char('\n')), 1);
    // Every string contains the empty one, so the row without a password looks for a control
    // character that the log is not expected to hold.
    QVERIFY(!log.contains(password.isEmpty() ? QStringLiteral("\x01") : password));
}

void AuthServiceTest::tooManyAttempts()
{
    // Only a server that tells failures apart says an account is locked; with email privacy on
    // a locked account answers as an unknown one does.
    Account account(m_open->config(), false);
    // Three wrong tries reach the limit of --lockout-failures 3. The fourth has the right password
    // and must still fail, which shows that the lock refused it and not the password.
    for (int i = 0; i < 3; ++i)
        wait(account.service.signIn(QStringLiteral("bob@example.com"), QStringLiteral("nope-nope")));
    wait(account.service.signIn(QStringLiteral("bob@example.com"), QString::fromStdString(kPassword)));
    QCOMPARE(account.service.errorMessage().value_or("(none)"),
             QStringLiteral("Too many attempts. Please try again later."));
    QVERIFY(!account.service.isSignedIn());
}

void AuthServiceTest::successAfterFailureClearsTheMessage()
{
    Account account(m_open->config(), false);
    wait(account.service.signIn(QStringLiteral("ada@example.com"), QStringLiteral("wrong password")));
    QVERIFY(account.service.errorMessage());
    // Created after the failed try, so the count of 1 belongs to the successful sign-in.
    QSignalSpy signedIn(&account.service, &AuthService::isSignedInChanged);
    wait(account.service.signIn(QStringLiteral("ada@example.com"), QString::fromStdString(kPassword)));
    QVERIFY(!account.service.errorMessage());
    QVERIFY(account.service.isSignedIn());
    QCOMPARE(signedIn.count(), 1);
    QCOMPARE(account.service.email(), QStringLiteral("ada@example.com"));
    QVERIFY(!account.service.userId().isEmpty());
    const auto token = wait(account.service.getIDToken());
    // A JWT is three parts joined by two dots.
    QVERIFY(token && token->count(QLatin1Char('.')) == 2);
}

void AuthServiceTest::signedOutGivesNoTokenAtOnce()
{
    // Pointing at a port nobody serves: any request would fail, none is made.
    HostingConfig config = HostingConfig::localDefaults(1);
    Account account(config, false);
    auto task = account.service.getIDToken();
    // The task has to be finished on return, before the event loop has run. Even a failing request
    // would leave it pending here.
    QVERIFY(task.isReady());
    QVERIFY(!wait(std::move(task)));
}

void AuthServiceTest::signInIsKeptInTheSecretServiceOnly()
{
    // There is no sign-out at the end: the record that judy leaves in the keyring is what
    // relaunchRestoresTheUser() starts from.
    Account account(m_open->config(), true);
    wait(account.service.signIn(QStringLiteral("judy@example.com"), QString::fromStdString(kPassword)));
    QVERIFY(account.service.isSignedIn());
    QVERIFY(!account.service.isSignInForgottenAtQuit());
    // A second store with the same project id reads the record as another process would, without
    // help from the Account's memory.
    SecretStore store(m_open->config().projectId);
    const auto saved = wait(store.load());
    QVERIFY(saved);
    const QJsonObject record = QJsonDocument::fromJson(*saved).object();
    QCOMPARE(record.value("uid").toString(), account.service.userId());
    QCOMPARE(record.value("email").toString(), QStringLiteral("judy@example.com"));
    const QByteArray refreshToken = record.value("refreshToken").toString().toUtf8();
    // Guards the search below: an empty needle would be found in any readable file, and a very
    // short one could turn up by chance.
    QVERIFY(refreshToken.size() > 20);
    // Neither the configuration nor the keyring's own files hold it readable.
    QVERIFY(!plainFilesContain(m_session->home(), refreshToken));
}

void AuthServiceTest::relaunchRestoresTheUser()
{
    // The account saved by the test before; a new process would start so.
    Account relaunched(m_open->config(), true);
    QSignalSpy signedIn(&relaunched.service, &AuthService::isSignedInChanged);
    const int refreshes = m_open->requestCount("POST", "/securetoken.googleapis.com/v1/token");
    relaunched.service.startListening();
    // Reading the keyring takes a turn of the event loop, so nobody is signed in yet when
    // startListening() returns.
    QVERIFY(!relaunched.service.isSignedIn()); // only once the listener has fired
    QTRY_VERIFY(relaunched.service.isSignedIn());
    QCOMPARE(signedIn.count(), 1);
    QCOMPARE(relaunched.service.email(), QStringLiteral("judy@example.com"));
    // The saved sign-in was checked with the server by one refresh.
    QTRY_COMPARE(m_open->requestCount("POST", "/securetoken.googleapis.com/v1/token"), refreshes + 1);
    // The refresh just counted brought a new token, so this request is served from the cache and
    // the count stays at refreshes + 1.
    const auto token = wait(relaunched.service.getIDToken());
    QVERIFY(token);
    QTRY_COMPARE(m_open->requestCount("POST", "/securetoken.googleapis.com/v1/token"), refreshes + 1);
}

void AuthServiceTest::expiredTokenIsRefreshedOnce()
{
    Account account(m_open->config(), false);
    QDateTime now = QDateTime::currentDateTimeUtc();
    // The lambda reads now by reference, so changing the variable moves the client's clock without
    // waiting.
    account.identity.setClock([&now] { return now; });
    wait(account.service.signIn(QStringLiteral("ada@example.com"), QString::fromStdString(kPassword)));
    const int before = m_open->requestCount("POST", "/securetoken.googleapis.com/v1/token");
    // The token from the sign-in is still fresh, so handing it out costs no refresh and the count
    // stays at before.
    QVERIFY(wait(account.service.getIDToken()));
    QTRY_COMPARE(m_open->requestCount("POST", "/securetoken.googleapis.com/v1/token"), before);

    // 56 minutes on, the hour-long token has less than five minutes left.
    now = now.addSecs(56 * 60);
    // A QCoro task runs as soon as it is called, so the refresh is under way before the loop below
    // asks three more times. Waiting here first would leave nothing to share.
    auto first = account.service.getIDToken();
    // The others share the refresh in flight, each getting what it brought.
    std::vector<QCoro::Task<std::optional<QString>>> others;
    for (int i = 0; i < 3; ++i)
        others.push_back(account.service.getIDToken());
    const auto a = wait(std::move(first));
    QVERIFY(a);
    for (auto &other : others)
        QCOMPARE(wait(std::move(other)), a);
    QTRY_COMPARE(m_open->requestCount("POST", "/securetoken.googleapis.com/v1/token"), before + 1);
    // The refreshed token is handed out from the cache again, as often as asked.
    QCOMPARE(wait(account.service.getIDToken()), a);
    QCOMPARE(wait(account.service.getIDToken()), a);
    QCOMPARE(m_open->requestCount("POST", "/securetoken.googleapis.com/v1/token"), before + 1);
}

void AuthServiceTest::concurrentRequestsCarryTheSignInToken_data()
{
    QTest::addColumn<int>("requests");
    QTest::addRow("one at a time") << 1;
    QTest::addRow("eight at once") << 8;
}

void AuthServiceTest::concurrentRequestsCarryTheSignInToken()
{
    // A new account goes straight to the document database after signing in, the way the popover
    // does (its stream, its stats, its words): every request carries the sign-in's token, which is
    // good for an hour, so none is refused and nothing is refreshed.
    QFETCH(int, requests);
    // The account has to be new in each row, so the email is built from the row's number: reader1
    // and reader8.
    const QString email = QStringLiteral("reader%1@example.com").arg(requests);
    m_open->signUp(email.toStdString(), kPassword);
    Account account(m_open->config(), false);
    // The client gets its tokens through this callback, which refers to account; db is declared
    // later and so destroyed earlier.
    FirestoreClient db(
        m_open->config(), [&account](bool refresh) { return account.service.getIDToken(refresh); }, account.transport);
    wait(account.service.signIn(email, QString::fromStdString(kPassword)));
    QVERIFY(account.service.isSignedIn());
    const QString uid = account.service.userId();
    const int refreshes = m_open->requestCount("POST", "/securetoken.googleapis.com/v1/token");

    QStringList refused;
    // With eight requests, three rounds make 24 reads, and the refresh count must not move for any
    // of them.
    for (int round = 0; round < 3; ++round) {
        std::vector<QCoro::Task<std::optional<FirestoreDocument>>> pending;
        // The whole batch is started before the first one is waited for, so the requests overlap.
        for (int i = 0; i < requests; ++i)
            pending.push_back(db.getDocument(QStringLiteral("user_stats"), uid));
        for (auto &request : pending) {
            try {
                // A new account has no stats document, so success is an empty optional. A refusal
                // arrives as an exception instead.
                QVERIFY(!wait(std::move(request)));
            } catch (const FirestoreError &error) {
                // Collected and not failed on at once, so the final check can print the refusals
                // of the three rounds together.
                refused.append(error.status() + QStringLiteral(": ") + error.message());
            }
        }
    }
    QVERIFY2(refused.isEmpty(), qPrintable(refused.join(QLatin1Char('\n'))));
    QCOMPARE(m_open->requestCount("POST", "/securetoken.googleapis.com/v1/token"), refreshes);
}

void AuthServiceTest::disabledAccountIsSignedOutAtRefresh()
{
    // A server of its own, because disabling the account would otherwise change one that other
    // tests share.
    LocalServer server;
    server.signUp("mallory@example.com", kPassword);
    Account account(server.config(), false);
    QDateTime now = QDateTime::currentDateTimeUtc();
    account.identity.setClock([&now] { return now; });
    account.service.startListening();
    wait(account.service.signIn(QStringLiteral("mallory@example.com"), QString::fromStdString(kPassword)));
    QVERIFY(account.service.isSignedIn());
    QCOMPARE(server.adminCommand({"disable-user", "mallory@example.com"}), 0);
    // The client learns of the disabling when it next refreshes. Moving the clock by the token's
    // whole hour forces that refresh.
    now = now.addSecs(3600);
    QVERIFY(!wait(account.service.getIDToken()));
    // Signing out reaches the service through its state listener, which may fire after the token
    // request has ended, so this is polled.
    QTRY_VERIFY(!account.service.isSignedIn());
    // The user did not try to sign in, so losing the session this way must not leave a sign-in
    // error on show.
    QVERIFY(!account.service.errorMessage());
}

void AuthServiceTest::signOutForgetsTheSavedUser()
{
    Account account(m_open->config(), true);
    account.service.startListening();
    QTRY_VERIFY(account.service.isSignedIn()); // judy, saved earlier
    account.service.signOut();
    QVERIFY(!account.service.isSignedIn());
    QVERIFY(!account.service.user());
    QVERIFY(!wait(account.service.getIDToken()));
    SecretStore store(m_open->config().projectId);
    // Looks into the keyring itself: clearing the user in memory alone would bring judy back at
    // the next start.
    QVERIFY(!wait(store.load()));

    Account relaunched(m_open->config(), true);
    // The outer optional tells whether the listener has fired, the inner one whether there is a
    // user. With a single optional, "not called yet" and "nobody signed in" would look alike.
    std::optional<std::optional<AuthUser>> reported;
    relaunched.identity.addStateListener([&reported](const std::optional<AuthUser> &user) { reported = user; });
    QTRY_VERIFY(reported.has_value());
    QVERIFY(!reported->has_value());
}

void AuthServiceTest::failedSignOutKeepsTheUser()
{
    Account account(m_open->config(), true);
    wait(account.service.signIn(QStringLiteral("judy@example.com"), QString::fromStdString(kPassword)));
    QVERIFY(account.service.isSignedIn());
    // Stopped after the sign-in has been saved, so that signOut() has a record to remove and fails
    // at it. The keyring is not started again.
    m_session->stopKeyring();

    StdoutCapture capture;
    account.service.signOut();
    // The failed removal is a keychain error, code 17995, which friendlyText() turns into the
    // general sentence, although this was a sign-out.
    QCOMPARE(account.service.errorMessage().value_or("(none)"), QStringLiteral("Sign-in failed. Please try again."));
    // The user has to stay: signing out in memory while the record remained in the keyring would
    // sign them in again at the next start.
    QVERIFY(account.service.isSignedIn());
    QVERIFY(account.identity.currentUser());
    QVERIFY(wait(account.service.getIDToken()));
    // The log line keeps the real description.
    const QString log = capture.text();
    QVERIFY2(log.startsWith(QStringLiteral("[AuthService] sign-in error: domain=FIRAuthErrorDomain code=17995 ")),
             qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("description=An error occurred when accessing the keychain.")));
    // Just the key is checked, since the reason behind it depends on how the keyring went away.
    QVERIFY(log.contains(QStringLiteral("failureReason=")));
}

void AuthServiceTest::withoutSecretServiceTheSignInLastsForTheProcess()
{
    // The keyring is gone since the test before.
    {
        // The block destroys this Account, so the one made after it has no memory to draw on and
        // must report nobody.
        Account account(m_open->config(), true);
        wait(account.service.signIn(QStringLiteral("ada@example.com"), QString::fromStdString(kPassword)));
        QVERIFY(account.service.isSignedIn());
        QVERIFY(wait(account.service.getIDToken()));
        account.service.signOut(); // nothing saved, so nothing can fail
        QVERIFY(!account.service.errorMessage());
        QVERIFY(!account.service.isSignedIn());
    }
    Account relaunched(m_open->config(), true);
    std::optional<std::optional<AuthUser>> reported;
    relaunched.identity.addStateListener([&reported](const std::optional<AuthUser> &user) { reported = user; });
    QTRY_VERIFY(reported.has_value());
    QVERIFY(!reported->has_value());
}

void AuthServiceTest::aKeyringThatWillNotKeepTheSignInIsAskedOnce()
{
    // Declared ahead of identity, which owns the store pointing at these two, so they outlive it.
    int saves = 0;
    bool hold = true;
    HttpTransport transport;
    IdentityClient identity(m_open->config(), std::make_unique<CancellingStore>(&saves, &hold), transport);
    AuthService service(&identity, nullptr);
    service.startListening();
    QSignalSpy storage(&service, &AuthService::signInStorageChanged);

    // While the keyring's prompt is up, the service says so (the popover
    // stays open for it).
    service.startSignIn(QStringLiteral("ada@example.com"), QString::fromStdString(kPassword));
    // At this point save() is looping on hold, so the state lasts until the test lets it go and
    // cannot be missed by polling.
    QTRY_VERIFY(service.isSavingSignIn());
    QVERIFY(!storage.isEmpty());
    hold = false;
    // Cancelled: signed in all the same, and told that it will not last.
    QTRY_VERIFY(service.isSignedIn());
    // Polled separately, as the signed-in state and the end of the save need not become visible at
    // the same moment.
    QTRY_VERIFY(!service.isSavingSignIn());
    QVERIFY(service.isSignInForgottenAtQuit());
    QVERIFY(!service.errorMessage());
    // The failed save is not tried again by itself.
    QCOMPARE(saves, 1);
    QVERIFY(!identity.isSessionSaved());

    service.signOut();
    QVERIFY(!service.isSignedIn());
    // The warning belongs to the session that could not be saved, so it goes when that session
    // ends.
    QVERIFY(!service.isSignInForgottenAtQuit());

    // The next sign-in of this run does not bring the prompt back.
    hold = true;
    // hold is true again, so a save attempted now would not finish and neither would this wait.
    // Getting past it with the count still at 1 shows that the store was not asked.
    wait(service.signIn(QStringLiteral("ada@example.com"), QString::fromStdString(kPassword)));
    QVERIFY(service.isSignedIn());
    QVERIFY(!service.isSavingSignIn());
    QVERIFY(service.isSignInForgottenAtQuit());
    QCOMPARE(saves, 1);
}

// The tests need no window, but they do need the event loop of a QCoreApplication for HTTP, D-Bus
// and the coroutines.
QTEST_GUILESS_MAIN(AuthServiceTest)
#include "tst_authservice.moc"
