// The composition root against a platform of the test's making: no display
// server, no accessibility bus; every trigger comes from a fake.
#include "appcontroller.h"
#include "fakes.h"
#include "lookupbuttoncontroller.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Quorvi_ViewsPlugin)

using namespace quorvi;
using namespace quorvi::test;

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class AppPlatformTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void triggersComeThroughThePlatform();
    void shortcutOutcomes_data();
    void shortcutOutcomes();
    void aNewerPressSupersedesAHeldRead();

private:
    void makeApp();
    QString lastOutcome(QSignalSpy &spy) { return spy.isEmpty() ? QString() : spy.last().first().toString(); }

    QTemporaryDir m_home;
    std::unique_ptr<FakePlatform> m_platform;
    std::unique_ptr<AppController> m_app;
};

void AppPlatformTest::init()
{
    qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
    m_platform = std::make_unique<FakePlatform>();
}

void AppPlatformTest::cleanup()
{
    m_app.reset();
    m_platform.reset();
}

void AppPlatformTest::makeApp()
{
    AppController::Options options;
    // Nothing answers there: the user stays signed out.
    options.config = HostingConfig::localDefaults(freePort());
    options.settingsPath = m_home.filePath(QStringLiteral("settings.json"));
    options.useSecretStore = false;
    options.startLocalServer = false;
    options.version = QStringLiteral("test");
    m_app = std::make_unique<AppController>(options, *m_platform, nullptr);
    QSignalSpy started(m_app.get(), &AppController::started);
    m_app->start();
    QVERIFY(!started.isEmpty() || started.wait(10000));
}

void AppPlatformTest::triggersComeThroughThePlatform()
{
    makeApp();
    // The popover, the panel and the Look up button each got their own
    // monitor of presses; the shortcut was taken through the backend.
    QCOMPARE(m_platform->inputMonitors, 3);
    QCOMPARE(m_platform->hotkeys.grabs.size(), 1);
    QVERIFY(m_platform->mouse.started);
    QVERIFY(!m_app->accessibility()->trusted());

    // A press of the shortcut reads the selection through the platform.
    m_platform->reader.selection = SelectionResult{QStringLiteral("apple"), std::nullopt};
    QSignalSpy handled(m_app.get(), &AppController::hotkeyHandled);
    m_platform->hotkeys.press();
    QTRY_COMPARE(handled.size(), 1);
    QCOMPARE(m_platform->reader.reads, 1);
    // Signed out: the popover's sign-in form.
    QCOMPARE(lastOutcome(handled), QStringLiteral("popover"));

    // Untrusted, a double-click in another application is not read; once
    // trusted, it is (after the monitor's pause), and offers nothing while
    // signed out.
    m_platform->mouse.release(QPointF(100, 100), 2);
    QTest::qWait(600);
    QCOMPARE(m_platform->reader.reads, 1);
    m_app->setTrustCheck([] { return true; });
    m_platform->mouse.release(QPointF(100, 100), 2);
    QTRY_COMPARE(m_platform->reader.reads, 2);
    QVERIFY(!m_app->lookupButton()->isShown());
}

void AppPlatformTest::shortcutOutcomes_data()
{
    QTest::addColumn<QString>("selected"); // empty: nothing read
    QTest::addColumn<QString>("copied");   // empty: the copy gives nothing
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("readsWithoutAccessibility");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("copies");
    QTest::addRow("a word") << "apple"
                            << "" << true << true << "popover" << 0;
    QTest::addRow("only punctuation: nothing to look up") << "\u201c, \u201d"
                                                          << "" << true << true << "toast" << 0;
    QTest::addRow("nothing read: the copy is asked") << ""
                                                     << "copied" << true << true << "popover" << 1;
    QTest::addRow("nothing anywhere: the toast") << ""
                                                 << "" << true << true << "toast" << 1;
    QTest::addRow("no accessibility, but the display reads selections") << "apple"
                                                                        << "" << false << true << "popover" << 0;
    QTest::addRow("no accessibility and no other way: the alert") << "apple"
                                                                  << "" << false << false << "alert" << 0;
}

void AppPlatformTest::shortcutOutcomes()
{
    QFETCH(QString, selected);
    QFETCH(QString, copied);
    QFETCH(bool, trusted);
    QFETCH(bool, readsWithoutAccessibility);
    QFETCH(QString, outcome);
    QFETCH(int, copies);
    m_platform->readsWithoutAccessibility = readsWithoutAccessibility;
    if (!selected.isEmpty())
        m_platform->reader.selection = SelectionResult{selected, std::nullopt};
    if (!copied.isEmpty())
        m_platform->reader.copied = copied;
    makeApp();
    m_app->setTrustCheck([trusted] { return trusted; });
    QSignalSpy handled(m_app.get(), &AppController::hotkeyHandled);
    m_app->handleHotkey();
    QTRY_COMPARE(handled.size(), 1);
    QCOMPARE(lastOutcome(handled), outcome);
    QCOMPARE(m_platform->reader.copies, copies);
    if (outcome == QLatin1String("alert"))
        QCOMPARE(m_platform->reader.reads, 0);
}

void AppPlatformTest::aNewerPressSupersedesAHeldRead()
{
    makeApp();
    Gate gate;
    m_platform->reader.gate = &gate;
    m_platform->reader.selection = SelectionResult{QStringLiteral("geese"), std::nullopt};
    QSignalSpy handled(m_app.get(), &AppController::hotkeyHandled);
    m_app->handleHotkey();
    QTRY_COMPARE(m_platform->reader.heldReads, 1);

    // The next press reads at once.
    m_platform->reader.gate = nullptr;
    m_platform->reader.selection = SelectionResult{QStringLiteral("haus"), std::nullopt};
    m_app->handleHotkey();
    QTRY_COMPARE(handled.size(), 1);
    QCOMPARE(lastOutcome(handled), QStringLiteral("popover"));

    // The held read ends and opens nothing.
    emit gate.opened();
    QTRY_COMPARE(handled.size(), 2);
    QCOMPARE(lastOutcome(handled), QStringLiteral("superseded"));
}

int main(int argc, char *argv[])
{
    // No display server: the views draw offscreen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    AppPlatformTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appplatform.moc"
