// The sign-in form's state against the real quorvi-server and the real
// account service: its three working states, Return in the password field,
// a wrong password's text, Google sign-in running and cancelled, and the
// dismissal whenever a user is signed in.
#include "googlesignin.h"
#include "servicestack.h"
#include "signinform.h"

#include <QDesktopServices>
#include <QSignalSpy>
#include <QtTest>

using namespace quorvi;
using namespace quorvi::test;

namespace {

// Checks SignInForm against a LocalServer that lives through all the tests and holds one
// registered account, while each test gets a new ServiceStack, so that no signed-in user carries
// over. The tests press the form's buttons through its methods, then compare its state, its
// signals and the sign-in requests the server counted. Running states are checked right after the
// call, before the event loop turns; results are awaited with the QTRY macros or wait().
const QString kEmail = QStringLiteral("form@example.com");
const QString kPassword = QStringLiteral("form password");

// QDesktopServices calls a handler by the name of its method through the meta-object system, so
// this has to be a QObject with a slot called open.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

} // namespace

class SignInFormTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void idleButtons_data();
    void idleButtons();
    void emailSignInRunsThenDismisses();
    void wrongPasswordShowsTheServiceText();
    void returnWithEmptyEmailStillSignsIn();
    void googleSignInRunsUntilCancelled();
    void anotherPathSigningInDismisses();
    void signUpOpensTheHomePage();
    void formGoneWhileSigningIn();

private:
    // The server is shared by all the tests, so the number alone says little: callers take it
    // before acting and compare afterwards.
    int passwordRequests()
    {
        return requestsMatching(*m_server, QStringLiteral("POST [^ ]*accounts:signInWithPassword"));
    }

    // Declared before the stack, so it is destroyed after it: the stack's services never outlive
    // the server they talk to.
    std::unique_ptr<LocalServer> m_server;
    std::unique_ptr<ServiceStack> m_stack;
};

void SignInFormTest::initTestCase()
{
    m_server = std::make_unique<LocalServer>();
    m_server->signUp(kEmail.toStdString(), kPassword.toStdString());
}

void SignInFormTest::init()
{
    // Runs before every test and every data row. The new stack is built first, then the assignment
    // destroys the old one.
    m_stack = std::make_unique<ServiceStack>(m_server->config());
}

void SignInFormTest::idleButtons_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("canSignIn");
    QTest::addRow("both empty") << QString() << QString() << false;
    QTest::addRow("email only") << kEmail << QString() << false;
    QTest::addRow("password only") << QString() << kPassword << false;
    QTest::addRow("both") << kEmail << kPassword << true;
    // One space in each field is enough to enable the button: the form does not trim before it
    // judges a field empty.
    QTest::addRow("spaces count as text") << QStringLiteral(" ") << QStringLiteral(" ") << true;
}

void SignInFormTest::idleButtons()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(bool, canSignIn);
    // Only the sign-up test needs a home page, so the others pass an empty address.
    SignInForm form(&m_stack->auth, QUrl());
    form.setEmail(email);
    form.setPassword(password);
    QCOMPARE(form.state(), SignInForm::State::Idle);
    QCOMPARE(form.canSignIn(), canSignIn);
    QCOMPARE(form.fieldsFilled(), canSignIn);
    QVERIFY(form.canUseGoogle());
    // The button does nothing while it is disabled.
    const int before = passwordRequests();
    // Attached after the setters, so that only submit() could make it count. Rows that may sign in
    // are not submitted; they check the enabled state alone.
    QSignalSpy loading(&form, &SignInForm::isLoadingChanged);
    if (!canSignIn) {
        form.submit();
        QCOMPARE(loading.count(), 0);
        QCOMPARE(passwordRequests(), before);
    }
}

void SignInFormTest::emailSignInRunsThenDismisses()
{
    SignInForm form(&m_stack->auth, QUrl());
    QSignalSpy dismissed(&form, &SignInForm::dismissRequested);
    form.setEmail(kEmail);
    form.setPassword(kPassword);
    form.submit();
    // The state has changed by the time submit() returns; the answer can only arrive once
    // QTRY_COMPARE below runs the event loop.
    QCOMPARE(form.state(), SignInForm::State::EmailSignInRunning);
    QVERIFY(!form.canSignIn());
    QVERIFY(!form.canUseGoogle());
    // Full opacity while it runs: both fields hold text.
    QVERIFY(form.fieldsFilled());
    QTRY_COMPARE(form.state(), SignInForm::State::Idle);
    QVERIFY(m_stack->auth.isSignedIn());
    QCOMPARE(dismissed.count(), 1);
    QVERIFY(!form.hasErrorMessage());
    // Signing out does not dismiss.
    m_stack->auth.signOut();
    QCOMPARE(dismissed.count(), 1);
}

void SignInFormTest::wrongPasswordShowsTheServiceText()
{
    SignInForm form(&m_stack->auth, QUrl());
    QSignalSpy dismissed(&form, &SignInForm::dismissRequested);
    form.setEmail(kEmail);
    form.setPassword(QStringLiteral("not the password"));
    // Waits for the whole attempt to end, so the checks that follow need no QTRY.
    wait(form.signIn());
    QCOMPARE(form.state(), SignInForm::State::Idle);
    QVERIFY(form.hasErrorMessage());
    QCOMPARE(form.errorMessage(), m_stack->auth.errorMessageText());
    QVERIFY(!form.errorMessage().isEmpty());
    // The fields keep what was typed.
    QCOMPARE(form.email(), kEmail);
    QCOMPARE(form.password(), QStringLiteral("not the password"));
    QCOMPARE(dismissed.count(), 0);
    QVERIFY(form.canSignIn());
}

void SignInFormTest::returnWithEmptyEmailStillSignsIn()
{
    SignInForm form(&m_stack->auth, QUrl());
    form.setPassword(kPassword);
    QVERIFY(!form.canSignIn());
    QSignalSpy states(&form, &SignInForm::stateChanged);
    const int before = passwordRequests();
    // Return goes past the canSignIn() check that stops submit(): with only the password filled
    // the attempt still starts and one request reaches the server.
    form.returnPressed();
    QCOMPARE(form.state(), SignInForm::State::EmailSignInRunning);
    QTRY_COMPARE(form.state(), SignInForm::State::Idle);
    // Two changes: from Idle to EmailSignInRunning, and back.
    QCOMPARE(states.count(), 2);
    QCOMPARE(passwordRequests(), before + 1);
    // The account service words the answer.
    QVERIFY(form.hasErrorMessage());
    QVERIFY(!m_stack->auth.isSignedIn());
}

void SignInFormTest::googleSignInRunsUntilCancelled()
{
    // A copy, so the Google client and the local authorization address apply to this test alone.
    // The services are built by hand for the same reason, each declared before the one that points
    // to it and so destroyed after it.
    HostingConfig config = m_server->config();
    config.oauthClientId = QStringLiteral("quorvi-test-client");
    config.oauthAuthUrl = QStringLiteral("http://127.0.0.1:%1/o/oauth2/auth").arg(m_server->port());
    GoogleSignIn google(config, m_stack->transport);
    QList<QUrl> browser;
    // Records the address in place of starting a browser, and returns true to report it as opened.
    google.setUrlOpener([&](const QUrl &url) {
        browser << url;
        return true;
    });
    IdentityClient identity(config, nullptr, m_stack->transport);
    AuthService auth(&identity, &google);
    auth.setWindowCheck([] { return true; });

    SignInForm form(&auth, QUrl());
    form.setEmail(kEmail);
    form.setPassword(kPassword);
    form.signInWithGoogle();
    QCOMPARE(form.state(), SignInForm::State::GoogleSignInRunning);
    QVERIFY(form.isGoogleLoading());
    QVERIFY(!form.canSignIn());
    QVERIFY(!form.canUseGoogle());
    // The page is opened from the event loop, not necessarily within the call, so this wait makes
    // sure the cancellation below meets a sign-in in progress.
    QTRY_COMPARE(browser.size(), 1);
    // A second press while it runs starts nothing.
    form.signInWithGoogle();
    form.submit();
    // isLoading() stands for the email sign-in alone; it stays false while isGoogleLoading() is
    // true.
    QVERIFY(!form.isLoading());

    google.cancel();
    QTRY_COMPARE(form.state(), SignInForm::State::Idle);
    QVERIFY(!auth.isSignedIn());
    // A cancellation is no error.
    QVERIFY(!form.hasErrorMessage());
    QCOMPARE(browser.size(), 1);
}

void SignInFormTest::anotherPathSigningInDismisses()
{
    SignInForm form(&m_stack->auth, QUrl());
    QSignalSpy dismissed(&form, &SignInForm::dismissRequested);
    // Signs in through the stack without touching the form, which must notice through the shared
    // AuthService and stay Idle.
    m_stack->signIn(kEmail, kPassword);
    QCOMPARE(dismissed.count(), 1);
    QCOMPARE(form.state(), SignInForm::State::Idle);
}

void SignInFormTest::signUpOpensTheHomePage()
{
    const QUrl home(QStringLiteral("http://127.0.0.1:%1/").arg(m_server->port()));
    SignInForm form(&m_stack->auth, home);
    UrlSink sink;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &sink, "open");
    form.openSignUp();
    // Removed before the checks: a failing QCOMPARE returns from the test at once, and the handler
    // would be left pointing at a destroyed sink.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(sink.opened, QList<QUrl>{home});
    QCOMPARE(form.state(), SignInForm::State::Idle);
}

void SignInFormTest::formGoneWhileSigningIn()
{
    auto form = std::make_unique<SignInForm>(&m_stack->auth, QUrl());
    form->setEmail(kEmail);
    form->setPassword(kPassword);
    form->submit();
    // Destroys the form before the event loop has delivered an answer. The sign-in has to finish
    // in the AuthService, which outlives the form, without reaching back into it.
    form.reset();
    QTRY_VERIFY(m_stack->auth.isSignedIn());
}

QTEST_MAIN(SignInFormTest)
#include "tst_signinform.moc"
