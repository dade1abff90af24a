// The tray application in the headless desktop session: the real services
// against the real quorvi-server, real windows, the real session bus, and
// other applications (the Qt text fixture, a GTK dialog) driven through
// XTest.
#include "appcontroller.h"
#include "autostart.h"
#include "awaittask.h"
#include "coordinates.h"
#include "dbusservice.h"
#include "definitioncard.h"
#include "definitionpanelcontroller.h"
#include "desktopsession.h"
#include "hotkeyservice.h"
#include "localserver.h"
#include "lookupbuttoncontroller.h"
#include "platform.h"
#include "popovercontroller.h"
#include "popoverstate.h"
#include "settingsstore.h"
#include "singleinstance.h"
#include "x11connection.h"
#include "x11selectionreader.h"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <memory>

#include <csignal>

// The macro refers to the plugin class by name, so a statically linked QML module is kept by the
// linker and registered at start-up. Without the reference the linker may drop it, and the views
// would not be found at run time.
Q_IMPORT_QML_PLUGIN(Quorvi_ViewsPlugin)

using namespace quorvi;
using namespace quorvi::test;

namespace {

// This account is created once in initTestCase() and used by signIn(). The practice test signs up
// an address of its own with the same password, because it counts words and must begin with an
// empty vault.
const QString kEmail = QStringLiteral("tray@example.com");
const QString kPassword = QStringLiteral("tray password");

// Gives a text of exactly 150 characters that begins with "Ephemeral". The sentence has 29
// characters and each addition 14, so nine additions reach 155 and the cut takes off the last
// five.
QString ephemeralText()
{
    QString text = QStringLiteral("Ephemeral things pass quickly");
    while (text.size() < 150)
        text += QStringLiteral(" and then more");
    return text.left(150);
}

} // namespace

// The server, the D-Bus service and the configuration directory last for the whole run, while each
// test builds its own application through makeApp(). init() clears the stored state before a test
// or data row, and cleanup() destroys the application after it, also when a check has failed. Most
// tests then follow one path: put a selection into some other program, press the shortcut or
// double-click, wait for hotkeyHandled or the button, and look at the card. Because the server is
// shared, request counts are compared with a number taken at the start of the test.
class TrayAppTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startUpWritesItsOnceOnlyStateOnce();
    void firstRunTakesTheDesktopLanguage_data();
    void firstRunTakesTheDesktopLanguage();
    void servicesEntryOpensThePanelSignedOut();
    void trayIconTogglesThePopover();
    void trayShowsTheWordsDueAndOpensPractice();
    void popoverStaysOnTheScreen();
    void shortcutCases_data();
    void shortcutCases();
    void shortcutDismissesTheLookupButtonFirst();
    void mouseSelectionWhileSignedOutShowsNoButton();
    void doubleClickInAGtkApplicationToTheCard();
    void terminalSelectionToTheCard();
    void gtkEditorWithALongDocument();
    void pageInABrowser();
    void aNewerPressSupersedesAnOlderRead();

private:
    std::unique_ptr<AppController> makeApp(bool trusted = true);
    void signIn(AppController &app);
    void giveTheAccessibilityReadTime();
    QString settingsPath() const { return m_config.filePath(QStringLiteral("quorvi/settings.json")); }

    QTemporaryDir m_config;
    std::unique_ptr<LocalServer> m_server;
    std::unique_ptr<QuorviDBusService> m_dbus;
    std::unique_ptr<AppController> m_app;
    // Owns the platforms that the applications were built on. An entry stays until cleanup(), so a
    // test that makes two applications keeps both platforms, and back() is the one of the newest
    // application.
    std::vector<std::unique_ptr<Platform>> m_platforms;
    X11Connection m_x11;
};

void TrayAppTest::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Set before the application or any helper program is started: child processes inherit the
    // variable, and settingsPath() points into the same temporary directory.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    m_server = std::make_unique<LocalServer>();
    m_server->signUp(kEmail.toStdString(), kPassword.toStdString());
    m_dbus = std::make_unique<QuorviDBusService>();
    // The name on the session bus can have one owner, so the claim is made once for the run and
    // every application is handed this same service object. A role other than Primary means that
    // another instance is already on the bus, and the tests would be talking to that one.
    const SingleInstance::Result claim = SingleInstance::claim(m_dbus.get());
    QCOMPARE(claim.role, SingleInstance::Role::Primary);
}

// Makes each test, and each row of a data-driven test, a first run. A missing file is no error
// here: remove() then returns false and the result is ignored.
void TrayAppTest::init()
{
    QFile::remove(settingsPath());
    QFile::remove(Autostart::entryPath());
}

void TrayAppTest::cleanup()
{
    // The application goes before the platforms, since it was built on one of them. The members'
    // own destruction would run the other way round, as m_platforms is declared after m_app.
    m_app.reset();
    m_platforms.clear();
    // A test that ended in the middle of alt+d could leave the key down in the X server, where it
    // would turn the next test's clicks and letters into Alt combinations. Releasing a key that is
    // already up does nothing.
    xdotool({QStringLiteral("keyup"), QStringLiteral("alt")});
}

// Builds an application on the shared server and D-Bus service, starts it and hands it over once
// it has reported its start. The parameter is the answer its trust check will give; false is how a
// test gets the accessibility prompt. The caller stores the result in m_app, where cleanup() finds
// it.
std::unique_ptr<AppController> TrayAppTest::makeApp(bool trusted)
{
    AppController::Options options;
    options.config = m_server->config();
    options.settingsPath = settingsPath();
    options.useSecretStore = false;
    options.startLocalServer = false;
    options.version = QStringLiteral("0.1.0");
    options.build = QStringLiteral("test");
    // Each application gets the session's platform of its own, as a process
    // would.
    m_platforms.push_back(createSessionPlatform());
    auto app = std::make_unique<AppController>(options, *m_platforms.back(), m_dbus.get());
    // Put in place before start(), so that the start-up sequence already sees the chosen answer.
    app->setTrustCheck([trusted] { return trusted; });
    // The spy has to exist before start(), which may emit the signal before it returns. For the
    // same reason the count is looked at first: wait() only notices a further emission and would
    // sit out its 20 seconds. QVERIFY cannot be used here, as it returns without a value, so a
    // failed start gives a warning.
    QSignalSpy started(app.get(), &AppController::started);
    app->start();
    if (started.isEmpty() && !started.wait(20000))
        qWarning("the application did not start");
    return app;
}

void TrayAppTest::giveTheAccessibilityReadTime()
{
    // Where a test checks where the card goes when the accessibility bus
    // places the word: on a loaded machine (a sanitizer build beside other
    // tests) its answer can come after the product's deadline, and the card
    // then goes by the pointer instead, by design. mousepad was seen to hold
    // a single accessibility call for almost four seconds there.
    auto *reader = dynamic_cast<X11SelectionReader *>(&m_platforms.back()->selectionReader());
    // The cast gives null when the session's reader is of another class, and the check then fails
    // before the pointer is used. Call this after makeApp(), because it changes the reader of the
    // newest platform.
    QVERIFY(reader);
    reader->setReadDeadline(8000);
}

// Signs in with the run's shared account and waits for the task to end, so the caller can go on as
// a signed-in user. A failing check returns from this helper, not from the test that called it.
void TrayAppTest::signIn(AppController &app)
{
    wait(app.auth().signIn(kEmail, kPassword));
    QVERIFY(app.auth().isSignedIn());
}

void TrayAppTest::startUpWritesItsOnceOnlyStateOnce()
{
    // First start, without the accessibility bus: the autostart entry and
    // the prompt, each once.
    {
        // With false the application believes it has no access to the accessibility bus, which is
        // what brings up the prompt checked below.
        m_app = makeApp(false);
        QVERIFY(m_app->isStarted());
        QVERIFY(QFile::exists(Autostart::entryPath()));
        QVERIFY(m_app->settings().launchAtLoginConfigured());
        QVERIFY(m_app->settings().accessibilityPromptShown());
        // The box may appear some time after start(), so the condition is tried again and again.
        // The pointer is tested first because there may be no box yet.
        QTRY_VERIFY(m_app->accessibilityAlert() && m_app->accessibilityAlert()->isVisible());
        QCOMPARE(m_app->accessibilityAlert()->text(), QStringLiteral("Accessibility Permission Required"));
        // Collects the captions in a lambda so that the list can be const. The comparison below
        // then fixes the order of the buttons as well as their wording.
        const QStringList buttons = [&] {
            QStringList texts;
            for (QAbstractButton *button : m_app->accessibilityAlert()->buttons())
                texts << button->text();
            return texts;
        }();
        QCOMPARE(buttons, QStringList({QStringLiteral("Open Settings"), QStringLiteral("Later")}));
        m_app->accessibilityAlert()->close();
        // The first application is gone before the second is made, as after a real quit. What the
        // second one knows of the first comes from the settings file, which init() does not touch
        // between the two.
        m_app.reset();
    }
    // Second start: nothing of that again, even though the entry is gone.
    QFile::remove(Autostart::entryPath());
    m_app = makeApp(false);
    // The spy sees alerts from this point on; one raised during the start itself would show up in
    // the accessibilityAlert() check below. The short wait gives a late alert time to appear,
    // since an absence cannot be waited for.
    QSignalSpy alerts(m_app.get(), &AppController::accessibilityAlertShown);
    QTest::qWait(200);
    QCOMPARE(alerts.count(), 0);
    QVERIFY(!m_app->accessibilityAlert());
    QVERIFY(!QFile::exists(Autostart::entryPath()));
}

void TrayAppTest::firstRunTakesTheDesktopLanguage_data()
{
    // Each row is one start: the desktop's locale, the language stored beforehand and the one
    // stored afterwards. An empty string stands for "no entry", which is a different thing from an
    // entry holding the default: the English and C rows demand that nothing is written at all.
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("stored");   // empty: no "nativeLanguage" before the start
    QTest::addColumn<QString>("expected"); // empty: still none after it
    QTest::addRow("a German desktop") << QByteArray("de_DE.UTF-8") << QString() << QStringLiteral("German");
    QTest::addRow("an English desktop keeps the default") << QByteArray("en_GB.UTF-8") << QString() << QString();
    QTest::addRow("the C locale keeps the default") << QByteArray("C") << QString() << QString();
    QTest::addRow("a language already chosen stays")
        << QByteArray("de_DE.UTF-8") << QStringLiteral("French") << QStringLiteral("French");
}

void TrayAppTest::firstRunTakesTheDesktopLanguage()
{
    QFETCH(QByteArray, lang);
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    // Kept so that the later tests run under the session's own language again.
    const QByteArray before = qgetenv("LANG");
    // These three take precedence over LANG when the language for messages is chosen, so with one
    // of them set the row's value would have no effect. They stay unset for the rest of the run.
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        qunsetenv(name);
    qputenv("LANG", lang);
    if (!stored.isEmpty()) {
        // The store lives in this block only, so it is gone before the application opens the same
        // file.
        SettingsStore settings(settingsPath());
        settings.setNativeLanguage(stored);
    }
    m_app = makeApp();
    qputenv("LANG", before);
    // The result is optional: without a value the key is missing from the file. That lets the rows
    // with no expected language check that nothing was stored, instead of comparing with a
    // default.
    const auto language = m_app->settings().stringValue(QStringLiteral("nativeLanguage"));
    if (expected.isEmpty())
        QVERIFY(!language);
    else
        QCOMPARE(language.value_or(QString()), expected);
}

void TrayAppTest::servicesEntryOpensThePanelSignedOut()
{
    m_app = makeApp();
    QVERIFY(!m_app->auth().isSignedIn());
    // The service answers from this same process. The calls below are therefore asynchronous, and
    // the waits after them turn the event loop that delivers them; a blocking call would hold up
    // the thread that is to do the work.
    QDBusInterface entry(QString::fromLatin1(QuorviDBusService::kServiceName),
                         QString::fromLatin1(QuorviDBusService::kObjectPath),
                         QString::fromLatin1(QuorviDBusService::kInterface));
    // Earlier tests may already have asked for definitions on the shared server, so the last check
    // compares with this number and not with zero.
    const int requests = m_server->requestCount("POST", "/defineWord");

    // White space only: nothing at all.
    entry.asyncCall(QStringLiteral("DefineInQuorvi"), QStringLiteral(" \n\t "));
    QTest::qWait(300);
    QVERIFY(!m_app->panelController()->isShown());

    // No sign-in check on this path: the card shows its own prompt, by the
    // pointer, without a request.
    entry.asyncCall(QStringLiteral("DefineInQuorvi"), QStringLiteral("  serendipity\n"));
    QTRY_VERIFY(m_app->panelController()->isShown());
    DefinitionCard *card = m_app->panelController()->card();
    QVERIFY(card);
    // The call passed the word with two spaces before it and a line break after it; the card shows
    // it trimmed.
    QCOMPARE(card->word(), QStringLiteral("serendipity"));
    QTRY_COMPARE(card->content(), DefinitionCard::Content::SignedOutPrompt);
    // Text handed over on the bus has no place on the screen, so there are no bounds to put the
    // card beside.
    QVERIFY(!m_app->panelController()->selectionBounds());
    QCOMPARE(m_server->requestCount("POST", "/defineWord"), requests);
}

void TrayAppTest::trayShowsTheWordsDueAndOpensPractice()
{
    m_app = makeApp();
    // Finds the action by the start of its caption, because the rest changes with the count:
    // "Practice" becomes "Practice (2 due)". It is looked up anew at each use and gives null when
    // there is no such action, hence the check before its text is read.
    const auto practiceAction = [this]() -> QAction * {
        for (QAction *action : m_app->trayMenu()->actions()) {
            if (action->text().startsWith(QStringLiteral("Practice")))
                return action;
        }
        return nullptr;
    };
    QVERIFY(practiceAction());
    QCOMPARE(practiceAction()->text(), QStringLiteral("Practice"));
    QCOMPARE(m_app->trayIcon()->toolTip(), QStringLiteral("Quorvi"));

    // A user of their own, with two new words.
    const QString email = QStringLiteral("practice-tray@example.com");
    m_server->signUp(email.toStdString(), kPassword.toStdString());
    wait(m_app->auth().signIn(email, kPassword));
    for (const QString &word : {QStringLiteral("anchor"), QStringLiteral("bridge")}) {
        WordEntry entry;
        entry.word = word;
        entry.userId = m_app->auth().userId();
        // A word added now is due at once, so the two entries made here give a count of two
        // without any waiting for a later day.
        entry.createdAt = QDateTime::currentMSecsSinceEpoch();
        wait(m_app->services().vault().addWord(entry));
    }
    // The count reaches the menu some time after the words are stored. Once the caption has
    // changed, the tooltip and the D-Bus count are compared without a wait, so all three must be
    // up to date together.
    QTRY_COMPARE_WITH_TIMEOUT(practiceAction()->text(), QStringLiteral("Practice (2 due)"), 10000);
    QCOMPARE(m_app->trayIcon()->toolTip(), QStringLiteral("Quorvi — 2 words due"));
    QCOMPARE(m_dbus->PracticeDueCount(), 2);

    practiceAction()->trigger();
    QTRY_VERIFY(m_app->popover()->isShown());
    QCOMPARE(m_app->popoverState()->activeTab(), PopoverState::Tab::Practice);
    m_app->popover()->close();
    // The popover has to be seen closed first; otherwise the next check could pass on the window
    // that the menu action opened.
    QTRY_VERIFY(!m_app->popover()->isShown());

    // The D-Bus entry and the reminder's action open it too.
    m_app->popoverState()->setActiveTab(PopoverState::Tab::Dictionary);
    // The Dictionary tab was chosen just before, so finding Practice active afterwards proves that
    // this call switches the tab and does not merely show the popover.
    m_dbus->OpenPractice();
    QTRY_VERIFY(m_app->popover()->isShown());
    QCOMPARE(m_app->popoverState()->activeTab(), PopoverState::Tab::Practice);
    m_app->popover()->close();

    // Signed out, nothing is due for anyone.
    m_app->auth().signOut();
    QTRY_COMPARE(practiceAction()->text(), QStringLiteral("Practice"));
    QCOMPARE(m_app->trayIcon()->toolTip(), QStringLiteral("Quorvi"));
    QCOMPARE(m_dbus->PracticeDueCount(), 0);
}

void TrayAppTest::trayIconTogglesThePopover()
{
    m_app = makeApp();
    QSystemTrayIcon *tray = m_app->trayIcon();
    // Docked into the session's tray host, at the top right.
    QTRY_VERIFY(tray->geometry().x() > 1000);
    // Taken after the wait for docking, since the geometry is of no use until the tray host has
    // placed the icon. All the clicks below aim at this point.
    const QPoint icon = tray->geometry().center();
    // Move and click go in one xdotool command, so the pointer is already on the target when the
    // button goes down. These are real X events and take the same way as a user's click.
    auto click = [](QPoint at) {
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                 QStringLiteral("1")});
    };
    click(icon);
    QTRY_VERIFY(m_app->popover()->isShown());
    // Opened under the icon, inside the screen's work area.
    const QRect frame = serverGeometry(m_app->popover()->window()->winId());
    QCOMPARE(frame.size(), QSize(340, 480));
    QVERIFY(frame.top() >= 24);
    // Either the popover is centred on the icon, give or take a pixel of rounding, or it was
    // pushed back to the right edge. On a screen 1280 wide the last column is 1279: a window of
    // 340 at x 940 ends there, so an icon beyond about x 1110 gives the second case.
    QVERIFY(std::abs(frame.center().x() - icon.x()) <= 1 || frame.right() == 1279);
    QTRY_VERIFY(m_app->popover()->window()->isActive());

    click(icon);
    QTRY_VERIFY(!m_app->popover()->isShown());
    click(icon);
    QTRY_VERIFY(m_app->popover()->isShown());
    click(icon);
    QTRY_VERIFY(!m_app->popover()->isShown());
    click(icon);
    QTRY_VERIFY(m_app->popover()->isShown());
    // While the keyring prompts for a sign-in the popover started, a click
    // elsewhere leaves it open; afterwards a click elsewhere closes it.
    auto keyringPrompting = std::make_shared<bool>(true);
    m_app->popover()->setHoldOpen([keyringPrompting] { return *keyringPrompting; });
    click(QPoint(100, 600));
    // Gives a wrong close the time to happen before the popover is checked to be still open.
    QTest::qWait(300);
    QVERIFY(m_app->popover()->isShown());
    *keyringPrompting = false;
    // A click elsewhere closes it.
    click(QPoint(100, 600));
    QTRY_VERIFY(!m_app->popover()->isShown());
    // and no leftover grab: the click reached the desktop.
    QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("600")}));

    // The icon is drawn: more than one colour where it sits.
    const QRect iconArea = tray->geometry();
    auto iconDrawn = [&iconArea] {
        // Window 0 is the whole screen, so the picture shows what the tray host really displays,
        // not what the application meant to draw. A blank icon would give one colour throughout.
        const QImage shot = QGuiApplication::primaryScreen()
                                ->grabWindow(0, iconArea.x(), iconArea.y(), iconArea.width(), iconArea.height())
                                .toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x)
                colours.insert(shot.pixel(x, y));
        }
        return colours.size() > 1;
    };
    auto rightClick = [icon] {
        xdotool({QStringLiteral("mousemove"), QString::number(icon.x()), QString::number(icon.y()),
                 QStringLiteral("click"), QStringLiteral("3")});
    };
    QVERIFY(iconDrawn());
    // Escape closes the popover; the tray's menu then opens at the first
    // right click, every time.
    for (int round = 0; round < 3; ++round) {
        click(icon);
        QTRY_VERIFY(m_app->popover()->isShown());
        // Escape goes to the window that has the keyboard, so being shown is not enough: the
        // popover must be active before the key is sent.
        QTRY_VERIFY(m_app->popover()->window()->isActive());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY(!m_app->popover()->isShown());
        rightClick();
        QTRY_VERIFY(m_app->trayMenu()->isVisible());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY(!m_app->trayMenu()->isVisible());
        QTRY_VERIFY(iconDrawn());
    }
    // A right click with the popover open: the popover goes, the menu stays.
    click(icon);
    QTRY_VERIFY(m_app->popover()->isShown());
    rightClick();
    QTRY_VERIFY(m_app->trayMenu()->isVisible());
    QTRY_VERIFY(!m_app->popover()->isShown());
    // The popover closing must not take the menu with it. The menu is therefore checked again
    // after a pause, when both reactions to the click have had time to run.
    QTest::qWait(300);
    QVERIFY(m_app->trayMenu()->isVisible());
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QTRY_VERIFY(!m_app->trayMenu()->isVisible());
}

void TrayAppTest::popoverStaysOnTheScreen()
{
    m_app = makeApp();
    QSystemTrayIcon *tray = m_app->trayIcon();
    QTRY_VERIFY(tray->geometry().isValid());
    m_app->showPopover();
    QTRY_VERIFY(m_app->popover()->isShown());
    QQuickView *window = m_app->popover()->window();
    // Before the window is exposed its geometry on the server need not be final.
    QTRY_VERIFY(window->isExposed());
    // Wholly inside the screen's work area (the panel excluded), in the X
    // server's own pixels.
    QScreen *screen = window->screen();
    const qreal scale = window->devicePixelRatio();
    // Written out in server pixels, since Qt's own screen geometry is divided by the scale. The
    // test can then run at different scales and still compare with the same rectangle.
    const QRect area(QPoint(0, 24), QSize(1280, 800 - 24));
    const QRect frame = serverGeometry(window->winId());
    QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4 at scale %5")
                                                  .arg(frame.x())
                                                  .arg(frame.y())
                                                  .arg(frame.width())
                                                  .arg(frame.height())
                                                  .arg(scale)));
    QCOMPARE(frame.width(), qRound(340 * scale));
    QQuickItem *root = window->rootObject();
    auto *scroller = root->findChild<QQuickItem *>(QStringLiteral("popoverScroller"));
    QVERIFY(scroller);
    // Decides which layout to expect. At scale 1 the 776 pixels under the panel hold all 480 and
    // nothing scrolls; at scale 2 they are 388 of Qt's units, so the popover is cut.
    if (screen->availableGeometry().height() >= 480) {
        QCOMPARE(frame.height(), qRound(480 * scale));
        QVERIFY(!scroller->property("interactive").toBool());
        return;
    }
    // Cut to the screen: the tabs show at the top, and the rest scrolls
    // into view down to the footer's Quit.
    QCOMPARE(root->height(), qreal(screen->availableGeometry().height()));
    QVERIFY(scroller->property("interactive").toBool());
    QCOMPARE(scroller->property("contentHeight").toReal(), 480.0);
    auto *quit = root->findChild<QQuickItem *>(QStringLiteral("quitButton"));
    QVERIFY(quit);
    // Worked out anew at each call, because the button's place in the root item moves with the
    // scroll position. Before scrolling it must lie below the visible part, or the test would
    // prove nothing.
    auto bottomOf = [&] { return quit->mapToItem(root, QPointF(0, quit->height())).y(); };
    QVERIFY(bottomOf() > root->height());
    // The furthest scroll position: with 388 units visible this is 480 - 388 = 92, which brings
    // the end of the content to the lower edge.
    scroller->setProperty("contentY", 480 - root->height());
    QTRY_VERIFY(bottomOf() <= root->height());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QDir().mkpath(QStringLiteral(QUORVI_SCREENSHOT_DIR));
    window->grabWindow().save(QStringLiteral(QUORVI_SCREENSHOT_DIR "/popover-scale2-scrolled.png"));
}

void TrayAppTest::shortcutCases_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("text");
    // The outcome is the string that hotkeyHandled carries, and shortcutCases() picks its checks
    // by it. The word is compared only for "panel", so the other rows leave it empty.
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("word");
    // Twelve characters and 88 more make exactly 100, the longest selection in these rows that is
    // looked up whole. The text of 150 is cut down to its first word instead.
    const QString hundred = QStringLiteral("serendipity ") + QString(88, QLatin1Char('y'));
    QTest::addRow("nothing selected: the toast") << true << QString() << "toast" << QString();
    QTest::addRow("150 characters from Ephemeral") << true << ephemeralText() << "panel" << QStringLiteral("Ephemeral");
    QTest::addRow("exactly 100 characters") << true << hundred << "panel" << hundred;
    QTest::addRow("signed out: the popover") << false << QStringLiteral("apple") << "popover" << QString();
    QTest::addRow("a word with its comma")
        << true << QStringLiteral("quickly,") << "panel" << QStringLiteral("quickly");
    // The selection has 13 + 150 = 163 characters, so it is cut to its first word, and that word
    // then loses its comma.
    QTest::addRow("a paragraph opening with a comma")
        << true << QStringLiteral("Serendipity, ") + ephemeralText() << "panel" << QStringLiteral("Serendipity");
    QTest::addRow("only punctuation: the toast") << true << QStringLiteral("\u2014 !") << "toast" << QString();
}

void TrayAppTest::shortcutCases()
{
    QFETCH(bool, signedIn);
    QFETCH(QString, text);
    QFETCH(QString, outcome);
    QFETCH(QString, word);
    m_app = makeApp();
    if (signedIn)
        signIn(*m_app);

    TextFixture fixture;
    const quint64 window = fixture.waitReady();
    // Without a text to select, the field still gets some words, so the row tests a field with no
    // selection and not an empty field.
    fixture.command(QStringLiteral("text ") + (text.isEmpty() ? QStringLiteral("nothing here") : text));
    if (!text.isEmpty())
        fixture.command(QStringLiteral("select 0 %1").arg(text.size()));
    // The key press goes to the active window, and the fixture must be the application the user is
    // working in when the selection is read.
    QVERIFY(activate(m_x11, window));

    QSignalSpy handled(m_app.get(), &AppController::hotkeyHandled);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("alt+d")}));
    // xdotool runs with the event loop turning: the press may be handled
    // before it returns.
    QTRY_VERIFY_WITH_TIMEOUT(!handled.isEmpty(), 10000);
    // The first emission's first argument is the outcome. It is compared before the windows are
    // looked at, so a wrong decision shows up as a wrong name and not as a timeout.
    QCOMPARE(handled.first().first().toString(), outcome);
    if (outcome == QLatin1String("toast")) {
        // The toast's window may not exist until a toast is first needed, so the pointer is tested
        // before it is used.
        QTRY_VERIFY(m_app->panelController()->toastWindow() && m_app->panelController()->toastWindow()->isVisible());
        QVERIFY(!m_app->panelController()->isShown());
    } else if (outcome == QLatin1String("panel")) {
        QTRY_VERIFY(m_app->panelController()->isShown());
        QCOMPARE(m_app->panelController()->card()->word(), word);
        // The panel never took the keyboard from the fixture.
        QCOMPARE(m_x11.activeWindow(), std::optional<quint64>(window));
    } else {
        QTRY_VERIFY(m_app->popover()->isShown());
        QVERIFY(!m_app->panelController()->isShown());
    }
}

void TrayAppTest::shortcutDismissesTheLookupButtonFirst()
{
    m_app = makeApp();
    signIn(*m_app);
    // The button is put up directly, without a mouse selection, at a place chosen here. The test
    // is about what the shortcut does to a button that is already there.
    m_app->lookupButton()->show(QStringLiteral("apple"), QRectF(200, 500, 80, 18));
    QTRY_VERIFY(m_app->lookupButton()->isShown());
    TextFixture fixture;
    const quint64 window = fixture.waitReady();
    fixture.command(QStringLiteral("text apple"));
    fixture.command(QStringLiteral("select 0 5"));
    QVERIFY(activate(m_x11, window));
    // Attached after the button has appeared, so a change counted here comes from its going away.
    QSignalSpy buttonChanged(m_app->lookupButton(), &LookupButtonController::shownChanged);
    QSignalSpy panelChanged(m_app->panelController(), &DefinitionPanelController::shownChanged);
    QSignalSpy handled(m_app.get(), &AppController::hotkeyHandled);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("alt+d")}));
    QTRY_VERIFY_WITH_TIMEOUT(!handled.isEmpty(), 10000);
    // Checked at once, without a retry: by the time the shortcut reports its outcome the button
    // must already be hidden. The panel may take longer and is waited for.
    QVERIFY(!m_app->lookupButton()->isShown());
    QTRY_VERIFY(m_app->panelController()->isShown());
    QVERIFY(buttonChanged.count() >= 1);
}

void TrayAppTest::mouseSelectionWhileSignedOutShowsNoButton()
{
    m_app = makeApp();
    TextFixture fixture;
    const quint64 window = fixture.waitReady();
    fixture.command(QStringLiteral("text ephemeral"));
    QVERIFY(activate(m_x11, window));
    // The click goes 20 pixels in from the field's left edge and halfway down, which is on the
    // text. The second double-click below leaves out the move, because the pointer is still there.
    const QRect field = fixture.fieldGeometry();
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(field.x() + 20), QString::number(field.center().y()),
                     QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                     QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
    // Past the monitor's debounce and read: still no button.
    QTest::qWait(1500);
    QVERIFY(!m_app->lookupButton()->isShown());

    // Signed in, a double-click brings the button (on another word: the
    // monitor reports a selection once).
    signIn(*m_app);
    fixture.command(QStringLiteral("text serendipity"));
    QTest::qWait(500); // a double-click interval apart from the last one
    QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                     QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(m_app->lookupButton()->isShown(), 10000);
}

void TrayAppTest::doubleClickInAGtkApplicationToTheCard()
{
    m_app = makeApp();
    signIn(*m_app);
    QProcess zenity;
    zenity.start(QStringLiteral("zenity"), {"--entry", "--title=quorvi-tray-gtk", "--entry-text=ephemeral"});
    QVERIFY(zenity.waitForStarted());
    // With --sync, xdotool waits until a window with that title is visible. It may print several
    // ids, one to a line; the first is taken, and empty output turns into 0, which the check below
    // refuses.
    const QString found = QString::fromUtf8(
        run(QStringLiteral("xdotool"), {"search", "--sync", "--onlyvisible", "--name", "quorvi-tray-gtk"}));
    const quint64 window = found.section(QLatin1Char('\n'), 0, 0).toULongLong();
    QVERIFY(window != 0);
    QVERIFY(activate(m_x11, window));

    // Where the word is: the entry's text, as the accessibility bus places it.
    X11SelectionReader reader;
    std::optional<SelectionResult> all;
    // GTK may need a moment before it answers on the accessibility bus, so each attempt selects
    // everything again and reads again. The order matters: the bounds are looked at only once
    // there is a result.
    QTRY_VERIFY_WITH_TIMEOUT(xdotool({"key", "ctrl+a"}) && (all = reader.readSelection()) && all->bounds, 10000);
    const QPointF at = toTopLeft(*all->bounds).center();
    // Drops the selection made for measuring, so that the double-click makes a new one.
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("End")}));
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(int(at.x())), QString::number(int(at.y())),
                     QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                     QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));

    // The Look up button over the word, then the card with its definition.
    QTRY_VERIFY_WITH_TIMEOUT(m_app->lookupButton()->isShown(), 10000);
    const QRect button = serverGeometry(m_app->lookupButton()->buttonWindow()->winId());
    // Vertical positions grow downwards, so a bottom edge smaller than the word's middle means
    // that the button sits above it and leaves the word visible.
    QVERIFY(button.bottom() < at.y());
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(button.center().x()),
                     QString::number(button.center().y()), QStringLiteral("click"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(m_app->panelController()->isShown(), 10000);
    DefinitionCard *card = m_app->panelController()->card();
    QCOMPARE(card->word(), QStringLiteral("ephemeral"));
    QTRY_COMPARE_WITH_TIMEOUT(card->content(), DefinitionCard::Content::Result, 10000);
    QVERIFY(card->definition().contains(QStringLiteral("short"), Qt::CaseInsensitive) ||
            card->definition().contains(QStringLiteral("day"), Qt::CaseInsensitive));
    // The button has been clicked and the card opened, yet zenity must still be the active window:
    // neither may take the keyboard from the application being read.
    QCOMPARE(m_x11.activeWindow(), std::optional<quint64>(window));
    zenity.kill();
    zenity.waitForFinished();
}

void TrayAppTest::terminalSelectionToTheCard()
{
    m_app = makeApp();
    signIn(*m_app);
    // The terminal echoes what is typed on its first line.
    QProcess xterm;
    // The shell only sleeps and prints no prompt, so the letters typed below are echoed by the
    // terminal itself, beginning in the first column of the first line.
    xterm.start(QStringLiteral("xterm"), {"-title", "quorvi-tray-terminal", "-e", "sh", "-c", "sleep 600"});
    QVERIFY(xterm.waitForStarted());
    // A failed check returns from the function at once. The guard closes the terminal on that way
    // out too, so it cannot cover the windows of later tests.
    const auto closeTerminal = qScopeGuard([&] {
        xterm.kill();
        xterm.waitForFinished();
    });
    const QString found = QString::fromUtf8(
        run(QStringLiteral("xdotool"), {"search", "--sync", "--onlyvisible", "--name", "quorvi-tray-terminal"}));
    const quint64 window = found.section(QLatin1Char('\n'), 0, 0).toULongLong();
    QVERIFY(window != 0);
    QVERIFY(activate(m_x11, window));
    QTest::qWait(300);
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("serendipity")}));
    QTest::qWait(300);

    // A double-click selects the word; terminals keep it in PRIMARY only.
    const QRect terminal = serverGeometry(window);
    // Just inside the window's top left corner, which is within the first few letters of the first
    // line. The whole word gets selected wherever in it the click falls.
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(terminal.x() + 20), QString::number(terminal.y() + 8),
                     QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                     QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(m_app->lookupButton()->isShown(), 10000);

    // The shortcut finds the same selection the button was offered for.
    QSignalSpy handled(m_app.get(), &AppController::hotkeyHandled);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("alt+d")}));
    QTRY_VERIFY_WITH_TIMEOUT(!handled.isEmpty(), 10000);
    QCOMPARE(handled.first().first().toString(), QStringLiteral("panel"));
    QTRY_VERIFY(m_app->panelController()->isShown());
    QCOMPARE(m_app->panelController()->card()->word(), QStringLiteral("serendipity"));
    QCOMPARE(m_x11.activeWindow(), std::optional<quint64>(window));
    // And the tray menu's "Look Up Selection" too.
    m_app->panelController()->dismiss();
    m_app->handleHotkey();
    // The same spy goes on counting, so the second entry is the one from the direct call. The card
    // was dismissed before it, as for a new lookup.
    QTRY_COMPARE(handled.size(), 2);
    QCOMPARE(handled.last().first().toString(), QStringLiteral("panel"));
}

void TrayAppTest::gtkEditorWithALongDocument()
{
    m_app = makeApp();
    signIn(*m_app);
    giveTheAccessibilityReadTime();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("paragraphs.txt"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QString text = QStringLiteral("Serendipity, they say, favours the prepared reader.\n\n");
        for (int i = 1; i < 12; ++i)
            text += QStringLiteral("Paragraph %1 tells of ephemeral things that pass quickly, like dew.\n\n").arg(i);
        file.write(text.toUtf8());
    }
    QProcess editor;
    // Keeps this editor a process of its own. Otherwise it could pass the file to an instance that
    // is already running, and the process killed at the end would not be the one with the window.
    editor.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), path});
    QVERIFY(editor.waitForStarted());
    const auto closeEditor = qScopeGuard([&] {
        editor.kill();
        editor.waitForFinished();
    });
    const QString found = QString::fromUtf8(
        run(QStringLiteral("xdotool"), {"search", "--sync", "--onlyvisible", "--name", "paragraphs.txt"}));
    const quint64 window = found.section(QLatin1Char('\n'), 0, 0).toULongLong();
    QVERIFY(window != 0);
    QVERIFY(activate(m_x11, window));

    // Where the first word is, as the accessibility bus places it.
    X11SelectionReader reader;
    std::optional<SelectionResult> word;
    // Each attempt begins with ctrl+Home, so a repeated one selects the first word again and does
    // not extend the selection to the next.
    QTRY_VERIFY_WITH_TIMEOUT(
        xdotool({"key", "ctrl+Home", "shift+ctrl+Right"}) && (word = reader.readSelection()) && word->bounds, 10000);
    QCOMPARE(word->text, QStringLiteral("Serendipity"));
    const QPointF at = toTopLeft(*word->bounds).center();
    // Collapses the selection that was made for measuring, so that the double-click is seen as a
    // new one.
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Right")}));

    // A double-click: the Look up button, then the shortcut's card beside
    // the word, with the editor keeping the keyboard.
    const auto doubleClick = [&](QPointF point) {
        return xdotool({QStringLiteral("mousemove"), QString::number(int(point.x())), QString::number(int(point.y())),
                        QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                        QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    };
    QVERIFY(doubleClick(at));
    QTRY_VERIFY_WITH_TIMEOUT(m_app->lookupButton()->isShown(), 10000);
    QSignalSpy handled(m_app.get(), &AppController::hotkeyHandled);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("alt+d")}));
    QTRY_VERIFY_WITH_TIMEOUT(!handled.isEmpty(), 10000);
    QCOMPARE(handled.last().first().toString(), QStringLiteral("panel"));
    QTRY_VERIFY(m_app->panelController()->isShown());
    QCOMPARE(m_app->panelController()->card()->word(), QStringLiteral("Serendipity"));
    QVERIFY(m_app->panelController()->selectionBounds());
    const QPointF placedAt = toTopLeft(*m_app->panelController()->selectionBounds()).center();
    // The application's own reading must place the word within four pixels of where the test's
    // reader found it. Bounds taken from the pointer or from another line would fail here.
    QVERIFY2(QLineF(placedAt, at).length() < 4,
             qPrintable(QStringLiteral("%1,%2").arg(placedAt.x()).arg(placedAt.y())));
    QCOMPARE(m_x11.activeWindow(), std::optional<quint64>(window));
    QTRY_COMPARE_WITH_TIMEOUT(m_app->panelController()->card()->content(), DefinitionCard::Content::Result, 10000);

    // A click into the text takes the selection away: the shortcut then
    // says so, whatever PRIMARY still holds.
    // (Well below the word: the card lies just under it.)
    const QPointF below(at.x() + 200, at.y() + 360);
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(int(below.x())), QString::number(int(below.y())),
                     QStringLiteral("click"), QStringLiteral("1")}));
    // The card has to be gone before the next press; otherwise the last check could not tell an
    // old card from a new one.
    QTRY_VERIFY(!m_app->panelController()->isShown());
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("alt+d")}));
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 2, 10000);
    QCOMPARE(handled.last().first().toString(), QStringLiteral("toast"));
    QVERIFY(!m_app->panelController()->isShown());

    // The same word selected again is not offered again.
    QTest::qWait(500);
    QVERIFY(doubleClick(at));
    QTest::qWait(1500);
    QVERIFY(!m_app->lookupButton()->isShown());
}

void TrayAppTest::pageInABrowser()
{
    m_app = makeApp();
    signIn(*m_app);
    giveTheAccessibilityReadTime();
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("page.html"));
    {
        QFile file(page);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One tall line of large text, so that a point well inside it is
        // found whatever height the browser's own bars take.
        file.write("<!doctype html><title>quorvi-browser-page</title><body style='margin: 0'>"
                   "<p style='margin: 0; padding: 150px 0 0 40px; font: 48px sans-serif; line-height: 120px'>"
                   "Ephemeral joys are still joys.</p><p>The second paragraph says little.</p></body>");
    }
    QProcess browser;
    // The profile lies in the temporary directory, so the browser starts fresh and shares nothing
    // with one that is already running. Renderer accessibility is forced because the word's place
    // is read from the page's own objects.
    browser.start(QStringLiteral("chromium"),
                  {"--no-sandbox", "--test-type", "--password-store=basic", "--force-renderer-accessibility",
                   "--no-first-run", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--disable-features=Translate",
                   "--user-data-dir=" + dir.filePath(QStringLiteral("profile")), "--window-position=0,40",
                   "--window-size=900,600", QUrl::fromLocalFile(page).toString()});
    QVERIFY(browser.waitForStarted());
    const auto closeBrowser = qScopeGuard([&] {
        browser.kill();
        browser.waitForFinished();
    });
    QString found;
    // Asks again until the title turns up, for at most 30 seconds, as a browser can take long to
    // open its window. The search runs without --sync, so each attempt returns by itself and the
    // time limit holds.
    QTRY_VERIFY_WITH_TIMEOUT(
        !(found = QString::fromUtf8(
              run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "quorvi-browser-page"})))
             .trimmed()
             .isEmpty(),
        30000);
    const quint64 window = found.section(QLatin1Char('\n'), 0, 0).toULongLong();
    QVERIFY(activate(m_x11, window));
    QTest::qWait(1500); // the page is drawn

    // The first word of the page: 40 pixels in from the left, its line from
    // 150 to 270 pixels below the browser's bars (which take less than 150).
    const QRect frame = serverGeometry(window);
    // The point lies 60 pixels into the first word. Its height works for bars between 30 and 150
    // pixels: with bars of 90, 300 below the frame's top is 210 down the page, inside the line
    // that runs from 150 to 270.
    const QPointF at(frame.x() + 40 + 60, frame.y() + 300);
    QSignalSpy handled(m_app.get(), &AppController::hotkeyHandled);
    // The page may still be drawing its text: double-click again until the
    // Look up button comes.
    for (int attempt = 0; attempt < 5 && !m_app->lookupButton()->isShown(); ++attempt) {
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(int(at.x())), QString::number(int(at.y())),
                         QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                         QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
        QTest::qWait(2000);
    }
    QVERIFY(m_app->lookupButton()->isShown());
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("alt+d")}));
    QTRY_VERIFY_WITH_TIMEOUT(!handled.isEmpty(), 10000);
    QCOMPARE(handled.last().first().toString(), QStringLiteral("panel"));
    QTRY_VERIFY(m_app->panelController()->isShown());
    QCOMPARE(m_app->panelController()->card()->word(), QStringLiteral("Ephemeral"));
    // Read through the page's paragraph object: the card is beside the word.
    QVERIFY(m_app->panelController()->selectionBounds());
    const QRectF word = toTopLeft(*m_app->panelController()->selectionBounds());
    // The clicked point must lie inside the reported word, widened by two pixels on each side to
    // allow for rounding. The message gives the rectangle, since the layout depends on the fonts
    // installed.
    QVERIFY2(
        word.adjusted(-2, -2, 2, 2).contains(at),
        qPrintable(QStringLiteral("%1,%2 %3x%4").arg(word.x()).arg(word.y()).arg(word.width()).arg(word.height())));
    QCOMPARE(m_x11.activeWindow(), std::optional<quint64>(window));
}

void TrayAppTest::aNewerPressSupersedesAnOlderRead()
{
    m_app = makeApp();
    signIn(*m_app);
    // The test ends by comparing with this number: two presses, but one request, because the press
    // that was overtaken must not ask for a definition.
    const int defines = m_server->requestCount("POST", "/defineWord");
    TextFixture newer;
    const quint64 newerWindow = newer.waitReady();
    newer.command(QStringLiteral("text haus"));
    newer.command(QStringLiteral("select 0 4"));
    // The first selection's application stops answering, on the
    // accessibility bus and for PRIMARY alike.
    TextFixture older;
    const quint64 olderWindow = older.waitReady();
    older.command(QStringLiteral("text geese"));
    older.command(QStringLiteral("select 0 5"));
    older.command(QStringLiteral("primary"));
    // Brought to the front before it is stopped, since a stopped process can no longer react to
    // being activated.
    QVERIFY(activate(m_x11, olderWindow));
    // SIGSTOP cannot be caught or ignored. The process keeps its windows and what it owns in the X
    // server but answers nobody, which is what holds up the first read.
    QCOMPARE(::kill(pid_t(older.pid()), SIGSTOP), 0);
    // Declared after both fixtures, so it runs before they are destroyed, also after a failed
    // check: a process that is still stopped could not react to being closed. A second SIGCONT to
    // a running process has no effect.
    const auto resume = qScopeGuard([&] { ::kill(pid_t(older.pid()), SIGCONT); });
    QSignalSpy handled(m_app.get(), &AppController::hotkeyHandled);
    // Called directly and not through the keyboard, so the press does not depend on the stopped
    // window taking part in key handling.
    m_app->handleHotkey();
    QTest::qWait(300); // its read now waits on the stopped application

    // The user selects another word elsewhere and presses again.
    newer.command(QStringLiteral("primary"));
    QVERIFY(activate(m_x11, newerWindow));
    m_app->handleHotkey();
    QTRY_VERIFY_WITH_TIMEOUT(!handled.isEmpty(), 10000);
    // The second press reports first, although the older read began before it: it is not queued
    // behind the one that hangs.
    QCOMPARE(handled.first().first().toString(), QStringLiteral("panel"));
    QTRY_VERIFY(m_app->panelController()->isShown());
    QCOMPARE(m_app->panelController()->card()->word(), QStringLiteral("haus"));

    // The older read ends at last, and opens nothing.
    ::kill(pid_t(older.pid()), SIGCONT);
    // The overtaken read still reports an outcome of its own, so there is one emission for each
    // press. Its "superseded" is what shows that the read came to an end and was set aside.
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 2, 20000);
    QCOMPARE(handled.last().first().toString(), QStringLiteral("superseded"));
    QTest::qWait(300);
    QCOMPARE(m_app->panelController()->card()->word(), QStringLiteral("haus"));
    // Exactly one more request than at the start, the one for "haus". It is waited for, as the
    // request may reach the server after the card has opened.
    QTRY_COMPARE(m_server->requestCount("POST", "/defineWord"), defines + 1);
}

// Supplies main(), which creates the application object and runs the private slots in the order of
// their declaration, each between init() and cleanup().
QTEST_MAIN(TrayAppTest)
#include "tst_trayapp.moc"
