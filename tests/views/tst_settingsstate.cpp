// The settings' state: every change written through the settings store, the
// language also sent to the signed-in user's statistics document (not from
// the settings window), launch at login through the real autostart entry,
// the shortcut recorder, and the update checks.
#include "autostart.h"
#include "fakes.h"
#include "hotkeyservice.h"
#include "keycodetable.h"
#include "launchatlogin.h"
#include "servicestack.h"
#include "settingsstate.h"
#include "updatechecker.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

using namespace quorvi;
using namespace quorvi::test;

namespace {

// Checks SettingsState from both sides: a setter must reach the store, the hotkey service, the
// autostart entry or the update checker, and a change made there must show after appeared(). Each
// test builds its own store and services and passes the state only those it needs, with nullptr
// for the others. Shortcut tests send key presses to a KeyWindow, whose list tells which ones the
// recorder let through. Only the language test signs in to the server and looks at the requests it
// received.
const QString kPassword = QStringLiteral("settings password");

// A window that notes the key presses that reach it.
class KeyWindow : public QWindow
{
public:
    // In order of arrival. A press the recorder has taken never gets here, so an unchanged size
    // shows that it was swallowed.
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // QTest presses the modifier keys first; only the keys count.
        const int key = event->key();
        if (key != Qt::Key_Control && key != Qt::Key_Shift && key != Qt::Key_Alt && key != Qt::Key_Meta)
            keys << key;
    }
};

} // namespace

class SettingsStateTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstRunShowsTheDefaults();
    void togglesWriteTheSettings();
    void appearingReadsTheSettingsAgain();
    void languageChange_data();
    void languageChange();
    void launchAtLoginWritesTheAutostartEntry();
    void refusedLaunchAtLoginGoesBack();
    void recorderTakesAShortcut();
    void recorderEndsWhenTheViewGoes();
    void updateChecksFollowTheChecker();
    void noUpdaterNoUpdateSection();

private:
    std::unique_ptr<LocalServer> m_server;
    std::unique_ptr<QTemporaryDir> m_config;
    int m_accounts = 0;
};

void SettingsStateTest::initTestCase()
{
    m_server = std::make_unique<LocalServer>();
}

// Runs before every test and also before each row of the language test, so no autostart entry is
// carried over.
void SettingsStateTest::init()
{
    // The autostart entry goes into a configuration directory of our own.
    m_config = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", m_config->path().toLocal8Bit());
    // The system-wide directory is named but not made, so entries installed on the machine cannot
    // affect the result.
    qputenv("XDG_CONFIG_DIRS", (m_config->path() + QStringLiteral("/system")).toLocal8Bit());
}

void SettingsStateTest::cleanup()
{
    // Destroying the QTemporaryDir deletes the directory with all that the test put in it.
    m_config.reset();
}

void SettingsStateTest::firstRunShowsTheDefaults()
{
    SettingsStore settings{QString()};
    HotkeyService hotkeys(&settings, nullptr);
    Autostart autostart;
    LaunchAtLoginOf<Autostart> login(autostart);
    SettingsState state(&settings, &hotkeys, &login);
    // Reads every setting while the store has no entry for them, so the values below are the
    // defaults.
    state.appeared();
    QCOMPARE(state.nativeLanguage(), QStringLiteral("Mongolian"));
    QVERIFY(state.autoSave());
    QVERIFY(state.autoPopup());
    QVERIFY(!state.launchAtLogin());
    QVERIFY(!state.isRecordingHotkey());
    QCOMPARE(state.hotkeyDisplay(), QStringLiteral("Alt+D"));
    QCOMPARE(state.languages().size(), 109);
    QCOMPARE(state.languages().first(), QStringLiteral("Afrikaans"));
    QVERIFY(state.languages().contains(state.nativeLanguage()));
    // Nothing was written by looking.
    QVERIFY(!settings.contains(QStringLiteral("autoSave")));
    // The defaults are supplied on reading and must not be stored by it; otherwise contains()
    // could no longer tell a user's choice from a default.
    QVERIFY(!settings.contains(QStringLiteral("nativeLanguage")));
}

void SettingsStateTest::togglesWriteTheSettings()
{
    SettingsStore settings{QString()};
    HotkeyService hotkeys(&settings, nullptr);
    SettingsState state(&settings, &hotkeys, nullptr);
    QSignalSpy selectionMonitorReads(&settings, &SettingsStore::autoPopupChanged);
    state.setAutoSave(false);
    state.setAutoPopup(false);
    QCOMPARE(settings.boolValue(QStringLiteral("autoSave")), std::optional<bool>(false));
    QCOMPARE(settings.boolValue(QStringLiteral("autoPopup")), std::optional<bool>(false));
    // One signal for the two setters: autoPopup announces its change, and autoSave must not set
    // off the same signal.
    QCOMPARE(selectionMonitorReads.count(), 1);
    state.setAutoSave(true);
    // Going back to the default still stores true; the entry is not removed.
    QCOMPARE(settings.boolValue(QStringLiteral("autoSave")), std::optional<bool>(true));
}

void SettingsStateTest::appearingReadsTheSettingsAgain()
{
    SettingsStore settings{QString()};
    HotkeyService hotkeys(&settings, nullptr);
    SettingsState state(&settings, &hotkeys, nullptr);
    // Changed elsewhere (the other settings view, the statistics document).
    settings.setAutoSave(false);
    settings.setNativeLanguage(QStringLiteral("Welsh"));
    // Still the old value: the state keeps its own copy and takes up changes made directly in the
    // store when appeared() is called.
    QVERIFY(state.autoSave());
    state.appeared();
    QVERIFY(!state.autoSave());
    QCOMPARE(state.nativeLanguage(), QStringLiteral("Welsh"));
}

// The cloud is written to only when the state has the account services and a user is signed in.
// Each of the last two rows takes away one of these conditions and expects no write.
void SettingsStateTest::languageChange_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("settingsWindow");
    QTest::addColumn<int>("cloudWrites");
    QTest::addRow("popover, signed in") << true << false << 1;
    QTest::addRow("popover, signed out") << false << false << 0;
    QTest::addRow("settings window, signed in") << true << true << 0;
}

void SettingsStateTest::languageChange()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, settingsWindow);
    QFETCH(int, cloudWrites);
    // A new account for each row, so the request count for its uid starts from nothing.
    const QString email = QStringLiteral("settings%1@example.com").arg(++m_accounts);
    m_server->signUp(email.toStdString(), kPassword.toStdString());
    ServiceStack stack(m_server->config());
    stack.signIn(email, kPassword);
    // Taken before a possible sign-out, because the request pattern needs it afterwards too.
    const QString uid = stack.uid();
    if (!signedIn)
        stack.auth.signOut();
    HotkeyService hotkeys(&stack.settings, nullptr);
    // The settings window's state is built without the vault and the account, so it has nothing to
    // send the language with.
    std::unique_ptr<SettingsState> state =
        settingsWindow
            ? std::make_unique<SettingsState>(&stack.settings, &hotkeys, nullptr)
            : std::make_unique<SettingsState>(&stack.settings, &hotkeys, nullptr, nullptr, &stack.vault, &stack.auth);
    const QString patch = QStringLiteral("PATCH [^ ]*/documents/user_stats/") + uid;
    // Neither signing up nor signing in may have written the document, or the count after the
    // change would prove nothing.
    QCOMPARE(requestsMatching(*m_server, patch), 0);

    state->setNativeLanguage(QStringLiteral("French"));
    // Stored locally first, whatever the cloud does.
    QCOMPARE(stack.settings.stringValue(QStringLiteral("nativeLanguage")),
             std::optional<QString>(QStringLiteral("French")));
    if (cloudWrites == 0) {
        // A request of the same client made after the change has been
        // answered: one started by the change would have gone out first.
        wait(stack.vault.loadUserStats(uid));
        // Finding the GET shows that requests to this document are seen by the count, which gives
        // the zero for PATCH below its meaning.
        QTRY_VERIFY(requestsMatching(*m_server, QStringLiteral("GET [^ ]*/documents/user_stats/") + uid) > 0);
        QCOMPARE(requestsMatching(*m_server, patch), 0);
        return;
    }
    // The write runs in the background, so the count is polled. Reading the document back then
    // shows that the language itself arrived, not just a request.
    QTRY_COMPARE(requestsMatching(*m_server, patch), cloudWrites);
    const UserStats stats = wait(stack.vault.loadUserStats(uid));
    QCOMPARE(stats.nativeLanguage, std::optional<QString>(QStringLiteral("French")));
}

void SettingsStateTest::launchAtLoginWritesTheAutostartEntry()
{
    SettingsStore settings{QString()};
    HotkeyService hotkeys(&settings, nullptr);
    Autostart autostart;
    LaunchAtLoginOf<Autostart> login(autostart);
    SettingsState state(&settings, &hotkeys, &login);
    state.setLaunchAtLogin(true);
    QVERIFY(state.launchAtLogin());
    QVERIFY(QFileInfo::exists(Autostart::entryPath()));
    QVERIFY(autostart.isEnabled());

    // A new view of the settings finds it on.
    SettingsState again(&settings, &hotkeys, &login);
    // No appeared() is needed here: the new state takes the value from the login object when it is
    // built.
    QVERIFY(again.launchAtLogin());

    state.setLaunchAtLogin(false);
    QVERIFY(!state.launchAtLogin());
    QVERIFY(!autostart.isEnabled());
}

void SettingsStateTest::refusedLaunchAtLoginGoesBack()
{
    SettingsStore settings{QString()};
    HotkeyService hotkeys(&settings, nullptr);
    Autostart autostart;
    LaunchAtLoginOf<Autostart> login(autostart);
    SettingsState state(&settings, &hotkeys, &login);

    // The autostart directory cannot be made: a file sits in its place.
    QFile blocker(m_config->path() + QStringLiteral("/autostart"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSignalSpy changed(&state, &SettingsState::launchAtLoginChanged);
    // Making the entry fails, so the value ends as it began. The signal must come all the same, so
    // that a switch that has already moved reads the value again and goes back.
    state.setLaunchAtLogin(true);
    QVERIFY(!state.launchAtLogin());
    QCOMPARE(changed.count(), 1);
    QVERIFY(!autostart.isEnabled());

    // Turned on, then the entry cannot be removed: it stays on.
    QVERIFY(blocker.remove());
    // With the blocking file gone the directory can be made, and the same call now succeeds.
    state.setLaunchAtLogin(true);
    QVERIFY(state.launchAtLogin());
    QVERIFY(QFile::remove(Autostart::entryPath()));
    // Replaces the entry file with a directory of the same name, which cannot be deleted as a
    // file, so turning the setting off must fail.
    QVERIFY(QDir().mkpath(Autostart::entryPath()));
    // Drops the signals of the two attempts to turn it on, leaving only the failed removal to
    // count.
    changed.clear();
    state.setLaunchAtLogin(false);
    QVERIFY(state.launchAtLogin());
    QCOMPARE(changed.count(), 1);
}

void SettingsStateTest::recorderTakesAShortcut()
{
    SettingsStore settings{QString()};
    FakeHotkeyBackend backend;
    HotkeyService hotkeys(&settings, &backend);
    // Grabs the default shortcut first, so that recording a new one has an old grab to replace.
    hotkeys.registerHotkey();
    SettingsState state(&settings, &hotkeys, nullptr);
    state.appeared();
    KeyWindow window;
    window.resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Not recording: keys go where they go.
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    QCOMPARE(window.keys, QList<int>{Qt::Key_K});

    QSignalSpy display(&state, &SettingsState::hotkeyDisplayChanged);
    // From here key presses pass through the recorder before they reach the window.
    state.startRecordingHotkey();
    QVERIFY(state.isRecordingHotkey());
    // A key alone is passed on, and recording goes on.
    QTest::keyClick(&window, Qt::Key_L);
    QVERIFY(state.isRecordingHotkey());
    QCOMPARE(window.keys.last(), int(Qt::Key_L));
    // Shift-Control-L is taken, registered, stored, and not passed on.
    QTest::keyClick(&window, Qt::Key_L, Qt::ShiftModifier | Qt::ControlModifier);
    QVERIFY(!state.isRecordingHotkey());
    // K and the lone L make two; the recorded combination must not become a third.
    QCOMPARE(window.keys.size(), 2);
    QCOMPARE(state.hotkeyDisplay(), QStringLiteral("Ctrl+Shift+L"));
    QVERIFY(display.count() > 0);
    // The modifiers are bits of one mask, joined with OR. The same value is expected in the grab
    // and in the store.
    const quint64 flags = HotkeyFlags::kShift | HotkeyFlags::kControl;
    // The list holds just the new grab, so the one made for Alt+D has been released.
    QCOMPARE(backend.grabs, (QList<QPair<quint16, quint64>>{{hotkeys.keyCode(), flags}}));
    QCOMPARE(settings.intValue(QStringLiteral("hotkeyModifiers")), std::optional<qint64>(qint64(flags)));
    QCOMPARE(settings.intValue(QStringLiteral("hotkeyKeyCode")), std::optional<qint64>(hotkeys.keyCode()));

    // Escape ends a recording without a change, and is not passed on.
    state.startRecordingHotkey();
    // Escape has no modifier, like the lone L before, but it cancels instead of being passed on.
    // The count stays at 2 and the shortcut as it was.
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(!state.isRecordingHotkey());
    QCOMPARE(window.keys.size(), 2);
    QCOMPARE(state.hotkeyDisplay(), QStringLiteral("Ctrl+Shift+L"));
}

void SettingsStateTest::recorderEndsWhenTheViewGoes()
{
    SettingsStore settings{QString()};
    FakeHotkeyBackend backend;
    HotkeyService hotkeys(&settings, &backend);
    KeyWindow window;
    window.resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    {
        // The inner block destroys the state while the window and the hotkey service live on, as
        // when a view closes during a recording.
        SettingsState state(&settings, &hotkeys, nullptr);
        state.startRecordingHotkey();
        state.disappeared();
        QVERIFY(!state.isRecordingHotkey());
        // Alt+M would be a valid shortcut. It reaches the window because disappeared() has ended
        // the recording.
        QTest::keyClick(&window, Qt::Key_M, Qt::AltModifier);
        state.startRecordingHotkey();
    }
    // Gone while recording: nothing records any more.
    QTest::keyClick(&window, Qt::Key_N, Qt::AltModifier);
    // Both combinations arrived and the shortcut is unchanged. A recorder still listening after
    // its state was destroyed would have taken Alt+N.
    QCOMPARE(window.keys, (QList<int>{Qt::Key_M, Qt::Key_N}));
    QCOMPARE(hotkeys.displayString(), QStringLiteral("Alt+D"));
}

void SettingsStateTest::updateChecksFollowTheChecker()
{
    SettingsStore settings{QString()};
    // Set before the state exists, to differ from the value it shows until appeared() reads it.
    settings.setAutomaticallyChecksForUpdates(false);
    HotkeyService hotkeys(&settings, nullptr);
    // A feed address that answers 404: the check runs and fails.
    const QUrl feed(QStringLiteral("http://127.0.0.1:%1/no-feed.xml").arg(m_server->port()));
    HttpTransport transport;
    UpdateChecker updater(feed, QStringLiteral("0.1.0"), &settings, transport);
    SettingsState state(&settings, &hotkeys, nullptr, &updater);
    QVERIFY(state.hasUpdater());
    QVERIFY(state.automaticallyChecksForUpdates());
    state.appeared();
    QVERIFY(!state.automaticallyChecksForUpdates());
    state.setAutomaticallyChecksForUpdates(true);
    QVERIFY(updater.automaticallyChecksForUpdates());
    QCOMPARE(settings.boolValue(QStringLiteral("automaticallyChecksForUpdates")), std::optional<bool>(true));

    QVERIFY(state.canCheckForUpdates());
    QSignalSpy canCheck(&state, &SettingsState::canCheckForUpdatesChanged);
    state.checkForUpdates();
    // The check is under way as soon as the call returns, and a second one cannot be started until
    // it ends.
    QVERIFY(!state.canCheckForUpdates());
    QTRY_VERIFY(state.canCheckForUpdates());
    // One change to false at the start and one back to true at the end; a failed check must allow
    // another try just as a successful one does.
    QCOMPARE(canCheck.count(), 2);
    QCOMPARE(updater.status(), UpdateChecker::Status::Failed);
}

void SettingsStateTest::noUpdaterNoUpdateSection()
{
    SettingsStore settings{QString()};
    HotkeyService hotkeys(&settings, nullptr);
    SettingsState state(&settings, &hotkeys, nullptr);
    QVERIFY(!state.hasUpdater());
    QVERIFY(!state.canCheckForUpdates());
    // With no updater the call must simply return.
    state.checkForUpdates();
    // Without a feed the checker cannot check either.
    HttpTransport transport;
    UpdateChecker noFeed(QUrl(), QStringLiteral("0.1.0"), &settings, transport);
    // Here there is a checker, but it was given no address to ask, so checking stays unavailable.
    SettingsState withoutFeed(&settings, &hotkeys, nullptr, &noFeed);
    QVERIFY(!withoutFeed.canCheckForUpdates());
}

QTEST_MAIN(SettingsStateTest)
#include "tst_settingsstate.moc"
