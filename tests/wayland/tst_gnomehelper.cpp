// GNOME's helper against a stand-in for the Shell on a private session bus:
// a second connection that owns the Shell's name and the extension's, and
// answers as the test says. What comes from there is outside input: junk
// is refused, and only the Shell's connection is believed.
// GLib's headers use "signals" as a plain name: they come before Qt's.
#include <gio/gio.h>

#include "gnomehelper.h"
#include "gnomeintegration.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

using namespace quorvi;

namespace {

// Answers every call to the extension's object with the arguments set for
// its method (or an error when none are), on a thread of its own: the
// helper waits for some answers without an event loop.
class FakeExtension : public QDBusVirtualObject
{
public:
    // Introspection stays empty. Calls don't depend on it, because handleMessage() takes them by
    // member name.
    QString introspect(const QString &) const override { return {}; }
    // Runs on m_shellThread once init() has moved the object there, while the tests change the
    // answers from their own thread, hence the lock. Returning true tells Qt the call is dealt
    // with, even when the reply is an error.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QMutexLocker lock(&m_mutex);
        // Logged before the answer is looked up, so a call that gets an error is recorded too. The
        // form is member, space, signature: SetShortcut with a string list becomes "SetShortcut
        // as", and Hello without arguments becomes "Hello " with its trailing space.
        m_calls << message.member() + QLatin1Char(' ') + message.signature();
        const auto answer = m_answers.constFind(message.member());
        // A method with no entry gets an error, while one set to an empty list gets a successful
        // reply without arguments. Tests rely on that difference when they set SetShortcut to {}.
        if (answer == m_answers.cend())
            connection.send(message.createErrorReply(QStringLiteral("org.example.Error"), QStringLiteral("no")));
        else
            connection.send(message.createReply(*answer));
        return true;
    }
    // Replaces any earlier answer for the method and holds until the next reset(). Set it before
    // the helper makes the call, since the reply is built when the call arrives.
    void answer(const QString &method, const QVariantList &arguments)
    {
        QMutexLocker lock(&m_mutex);
        m_answers[method] = arguments;
    }
    // Back to an extension that greets properly, with Hello answering the unsigned 1, and knows no
    // other method. The whole table is replaced, so answers from the previous test don't leak into
    // the next.
    void reset()
    {
        QMutexLocker lock(&m_mutex);
        m_answers = {{QStringLiteral("Hello"), {1u}}};
        m_calls.clear();
    }
    // Hands out a copy taken under the lock, so a test can compare it while further calls are
    // being logged.
    QStringList calls()
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    // Forgets the calls but keeps the answers, for tests that look at what is sent from some point
    // on.
    void clearCalls()
    {
        QMutexLocker lock(&m_mutex);
        m_calls.clear();
    }

private:
    // Guards both m_answers and m_calls, which the bus handler and the tests touch from different
    // threads.
    QMutex m_mutex;
    QHash<QString, QVariantList> m_answers;
    QStringList m_calls;
};

// A named connection has a unique bus name of its own, apart from that of sessionBus(), which is
// how a receiver can tell senders apart. Whoever opens one closes it with disconnectFromBus()
// under the same name.
QDBusConnection privateConnection(const QString &name)
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

} // namespace

// Each test, and each data row, begins with the complete Shell that init() builds, then takes away
// or changes the part it is about. The tests run in the order of the slots below, in one process,
// so environment variables set by one are still set in the next.
class GnomeHelperTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void cleanupTestCase();
    void acceleratorsAsGnomeWritesThem_data();
    void acceleratorsAsGnomeWritesThem();
    void speaksOnlyToTheExtensionInsideTheShell_data();
    void speaksOnlyToTheExtensionInsideTheShell();
    void junkAnswersAreRefused_data();
    void junkAnswersAreRefused();
    void signalsCountOnlyFromTheShell();
    void anInstalledExtensionNotRunningIsExplainedOnce();
    void theShortcutIsBoundAgainWhenTheExtensionComesBack();
    void anExtensionTurnedOnLaterIsTakenUp();
    void integrationTurnsTheExtensionOn_data();
    void integrationTurnsTheExtensionOn();
    void integrationBindsAGnomeShortcutWithoutTheExtension();

private:
    // A placeholder until init() assigns the real connection, as QDBusConnection has no default
    // constructor.
    QDBusConnection m_shell{QString()};
    // Started by the first init() and kept for all tests, then stopped in cleanupTestCase().
    QThread m_shellThread;
    FakeExtension m_extension;
};

// Puts the whole Shell on the bus before a test creates its helper. The object is registered
// before the names, so whoever sees a name appear can already call it.
void GnomeHelperTest::init()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    m_shell = privateConnection(QStringLiteral("shell"));
    m_extension.reset();
    // Done once. An object can be moved only from the thread it lives in, so after the first move
    // this thread may not move it again.
    if (!m_shellThread.isRunning()) {
        m_extension.moveToThread(&m_shellThread);
        m_shellThread.start();
    }
    QVERIFY(m_shell.registerVirtualObject(QLatin1String(GnomeHelper::objectPath), &m_extension));
    // Both names go to the same connection, as with an extension running inside the Shell. The
    // impostor row breaks exactly this.
    QVERIFY(m_shell.registerService(QStringLiteral("org.gnome.Shell")));
    QVERIFY(m_shell.registerService(QLatin1String(GnomeHelper::serviceName)));
}

// The names are given up explicitly because disconnectFromBus() merely drops Qt's own reference.
// m_shell still holds the connection open until the next init() overwrites it.
void GnomeHelperTest::cleanup()
{
    m_shell.unregisterService(QStringLiteral("org.gnome.Shell"));
    m_shell.unregisterService(QLatin1String(GnomeHelper::serviceName));
    m_shell.unregisterObject(QLatin1String(GnomeHelper::objectPath));
    QDBusConnection::disconnectFromBus(QStringLiteral("shell"));
}

void GnomeHelperTest::cleanupTestCase()
{
    // Back to this thread, from its own, before its thread ends.
    QThread *here = thread();
    // The move has to run in the thread that owns m_extension, so it is queued there. Blocking
    // makes sure it has happened before quit(), and it must come first: with the event loop gone,
    // the call would wait forever.
    QMetaObject::invokeMethod(
        &m_extension, [this, here] { m_extension.moveToThread(here); }, Qt::BlockingQueuedConnection);
    // A QThread must not be destroyed while it runs, so the end is waited for.
    m_shellThread.quit();
    m_shellThread.wait();
}

void GnomeHelperTest::acceleratorsAsGnomeWritesThem_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<QString>("accelerator"); // empty: refused
    QTest::newRow("alt letter") << "Alt+D"
                                << "<Alt>d";
    QTest::newRow("every modifier") << "Ctrl+Alt+Shift+Meta+K"
                                    << "<Control><Alt><Shift><Super>k";
    QTest::newRow("named key") << "Ctrl+Space"
                               << "<Control>space";
    QTest::newRow("function key") << "Alt+F2"
                                  << "<Alt>F2";
    QTest::newRow("two combinations") << "Alt+D, Alt+E"
                                      << "";
    QTest::newRow("unknown modifier") << "Hyper+D"
                                      << "";
    // Angle brackets enclose the modifiers in an accelerator, so a key containing them could be
    // read as one.
    QTest::newRow("markup in the key") << "Alt+<d>"
                                       << "";
    QTest::newRow("not ASCII") << "Alt+é"
                               << "";
    QTest::newRow("empty") << ""
                           << "";
}

void GnomeHelperTest::acceleratorsAsGnomeWritesThem()
{
    QFETCH(QString, sequence);
    QFETCH(QString, accelerator);
    // A refusal comes back as an empty optional, which value_or() turns into the table's empty
    // string.
    QCOMPARE(GnomeHelper::acceleratorFor(sequence).value_or(QString()), accelerator);
}

// The first column picks how the test changes the Shell, the second says whether the helper should
// then accept the extension.
void GnomeHelperTest::speaksOnlyToTheExtensionInsideTheShell_data()
{
    QTest::addColumn<QString>("case_");
    QTest::addColumn<bool>("connected");
    QTest::newRow("the Shell's extension") << "ok" << true;
    QTest::newRow("the name held by another process") << "impostor" << false;
    QTest::newRow("no extension") << "absent" << false;
    QTest::newRow("another protocol version") << "version" << false;
    QTest::newRow("a hello of the wrong type") << "type" << false;
    QTest::newRow("no Shell at all") << "noshell" << false;
}

void GnomeHelperTest::speaksOnlyToTheExtensionInsideTheShell()
{
    QFETCH(QString, case_);
    QFETCH(bool, connected);
    QDBusConnection impostor = privateConnection(QStringLiteral("impostor"));
    // Runs on every way out, including the early return of a failed QVERIFY, so the impostor
    // doesn't hold the name into the next row.
    const auto closeImpostor = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("impostor")); });
    if (case_ == QLatin1String("impostor") || case_ == QLatin1String("absent")) {
        // The bus gives a name to one owner at a time, so the Shell has to release it before the
        // impostor can take it.
        QVERIFY(m_shell.unregisterService(QLatin1String(GnomeHelper::serviceName)));
        if (case_ == QLatin1String("impostor")) {
            QVERIFY(impostor.registerService(QLatin1String(GnomeHelper::serviceName)));
        }
    }
    // The extension's name stays registered here. Without an owner of org.gnome.Shell there is
    // nothing to match it against, and start() itself fails.
    if (case_ == QLatin1String("noshell"))
        QVERIFY(m_shell.unregisterService(QStringLiteral("org.gnome.Shell")));
    // Set before the helper exists, because the handshake is over by the time start() returns.
    if (case_ == QLatin1String("version"))
        m_extension.answer(QStringLiteral("Hello"), {2u});
    // The right digit, but as a string where an unsigned integer is expected.
    if (case_ == QLatin1String("type"))
        m_extension.answer(QStringLiteral("Hello"), {QStringLiteral("1")});
    GnomeHelper helper(QDBusConnection::sessionBus());
    // Inside the Shell the helper starts, and follows the extension.
    QCOMPARE(helper.start(), case_ != QLatin1String("noshell"));
    QCOMPARE(helper.isConnected(), connected);
    QCOMPARE(helper.offersPrimarySelection(), connected);
    // SetShortcut would succeed if it were sent, so the failure below can't come from an error
    // reply. The log then proves that the call never left the helper.
    if (!connected) {
        m_extension.clearCalls();
        m_extension.answer(QStringLiteral("SetShortcut"), {});
        QVERIFY(!helper.bindShortcut(QStringLiteral("Alt+D")));
        QVERIFY(!helper.pointer());
        QVERIFY(!QCoro::waitFor(helper.focusedWindow()));
        QVERIFY(!m_extension.calls().contains(QStringLiteral("SetShortcut as")));
    }
}

// The refused rows are of two kinds: a wrong D-Bus type or argument count, and well-typed values
// that are out of range or say there is nothing.
void GnomeHelperTest::junkAnswersAreRefused_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("answer");
    QTest::addColumn<bool>("accepted");
    // The answer is a flag, a 64-bit process id, then x, y, width and height.
    QTest::newRow("a focused window") << "GetFocusedWindow" << QVariantList{true, qint64(42), 10, 20, 300, 200} << true;
    QTest::newRow("no focused window") << "GetFocusedWindow" << QVariantList{false, qint64(-1), 0, 0, 0, 0} << false;
    // 2000000000 still fits a 32-bit int, so it arrives with the right type and must be refused
    // for its size.
    QTest::newRow("a window far off") << "GetFocusedWindow" << QVariantList{true, qint64(42), 10, 20, 2000000000, 200}
                                      << false;
    // 1 << 40 is 1099511627776: valid as the 64-bit integer on the wire, but too large for a
    // 32-bit process id.
    QTest::newRow("a window with a huge pid")
        << "GetFocusedWindow" << QVariantList{true, qint64(1) << 40, 10, 20, 300, 200} << false;
    QTest::newRow("a window of the wrong types") << "GetFocusedWindow" << QVariantList{QStringLiteral("x")} << false;
    QTest::newRow("a pointer") << "GetPointer" << QVariantList{5, 6} << true;
    QTest::newRow("a pointer far off") << "GetPointer" << QVariantList{5, -2000000000} << false;
    QTest::newRow("a pointer in doubles") << "GetPointer" << QVariantList{5.0, 6.0} << false;
    QTest::newRow("a selection") << "GetPrimarySelection" << QVariantList{true, QStringLiteral("word")} << true;
    QTest::newRow("no selection") << "GetPrimarySelection" << QVariantList{false, QString()} << false;
    // 2 * 1024 * 1024 is 2097152 characters, correctly typed and flagged, so length is the sole
    // reason to refuse it.
    QTest::newRow("a selection too large")
        << "GetPrimarySelection" << QVariantList{true, QString(2 * 1024 * 1024, QLatin1Char('a'))} << false;
    QTest::newRow("a selection without its flag")
        << "GetPrimarySelection" << QVariantList{QStringLiteral("w")} << false;
}

// The handshake succeeds first, so a refusal comes from the answer under test and not from a
// missing connection. Accepted answers are also checked value by value.
void GnomeHelperTest::junkAnswersAreRefused()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, answer);
    QFETCH(bool, accepted);
    GnomeHelper helper(QDBusConnection::sessionBus());
    QVERIFY(helper.start());
    m_extension.answer(method, answer);
    bool got = false;
    if (method == QLatin1String("GetFocusedWindow")) {
        const auto window = QCoro::waitFor(helper.focusedWindow());
        got = window.has_value();
        if (got)
            QCOMPARE(window->buffer, QRect(10, 20, 300, 200));
    } else if (method == QLatin1String("GetPointer")) {
        // pointer() returns its result directly, without a coroutine, so this thread may be
        // blocked while it waits. The reply can still come because FakeExtension answers from
        // another thread.
        got = helper.pointer().has_value();
        if (got)
            QCOMPARE(*helper.pointer(), QPoint(5, 6));
    } else {
        const auto text = QCoro::waitFor(helper.primarySelection());
        got = text.has_value();
        if (got)
            QCOMPARE(*text, QStringLiteral("word"));
    }
    QCOMPARE(got, accepted);
}

void GnomeHelperTest::signalsCountOnlyFromTheShell()
{
    GnomeHelper helper(QDBusConnection::sessionBus());
    QVERIFY(helper.start());
    m_extension.answer(QStringLiteral("SetShortcut"), {});
    QVERIFY(helper.bindShortcut(QStringLiteral("Alt+D")));
    QVERIFY(m_extension.calls().contains(QStringLiteral("SetShortcut as")));
    QSignalSpy pressed(&helper, &CompositorHelper::shortcutActivated);
    QSignalSpy selection(&helper, &CompositorHelper::primarySelectionChanged);

    // Path, interface and signal name are the same whoever sends, so the sending connection is the
    // one thing that tells a forged signal from a real one.
    auto emitFrom = [](const QDBusConnection &connection, const QString &signal, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createSignal(QLatin1String(GnomeHelper::objectPath),
                                                          QLatin1String(GnomeHelper::interfaceName), signal);
        message.setArguments(arguments);
        connection.send(message);
    };
    QDBusConnection other = privateConnection(QStringLiteral("other"));
    const auto closeOther = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("other")); });
    // Of these three presses, the first has the wrong sender and the second an argument too many.
    // The third alone should count.
    emitFrom(other, QStringLiteral("ShortcutPressed"), {});
    emitFrom(m_shell, QStringLiteral("ShortcutPressed"), {QStringLiteral("junk")});
    emitFrom(m_shell, QStringLiteral("ShortcutPressed"), {});
    emitFrom(other, QStringLiteral("PrimarySelectionChanged"), {});
    emitFrom(m_shell, QStringLiteral("PrimarySelectionChanged"), {});
    QTRY_COMPARE(pressed.size(), 1);
    QTRY_COMPARE(selection.size(), 1);
    // QTRY_COMPARE is satisfied as soon as the count reaches 1. The extra wait gives a wrongly
    // accepted signal time to arrive and show up in the second comparison.
    QTest::qWait(100);
    QCOMPARE(pressed.size(), 1);
    QCOMPARE(selection.size(), 1);

    // Unbound, a press is no longer Quorvi's.
    helper.unbindShortcut();
    // The same signal from the same sender as the one that counted above, so just the unbinding
    // can make the difference.
    emitFrom(m_shell, QStringLiteral("ShortcutPressed"), {});
    QTest::qWait(100);
    QCOMPARE(pressed.size(), 1);
}

void GnomeHelperTest::anInstalledExtensionNotRunningIsExplainedOnce()
{
    // Installed for the user, not enabled: the Shell runs without it.
    QTemporaryDir data;
    // The directory with an empty metadata.json is enough to pass for an installed extension.
    QVERIFY(QDir().mkpath(data.filePath(QStringLiteral("gnome-shell/extensions/quorvi@quorvi.org"))));
    QFile metadata(data.filePath(QStringLiteral("gnome-shell/extensions/quorvi@quorvi.org/metadata.json")));
    QVERIFY(metadata.open(QIODevice::WriteOnly));
    metadata.close();
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QVERIFY(m_shell.unregisterService(QLatin1String(GnomeHelper::serviceName)));

    // Has to stand before the helper starts. It also fails the test if the warning never comes. As
    // the warning is given once per process, this test must run before others that set up the same
    // state, such as integrationTurnsTheExtensionOn().
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("gnome-extensions enable quorvi@quorvi.org.*next login")));
    GnomeHelper first(QDBusConnection::sessionBus());
    QVERIFY(first.start());
    QVERIFY(!first.isConnected());
    // Said once: a second attempt (another start) stays quiet.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    // A new object while the first is still alive: the helper must remember across instances that
    // it has already spoken.
    GnomeHelper second(QDBusConnection::sessionBus());
    QVERIFY(second.start());
}

void GnomeHelperTest::theShortcutIsBoundAgainWhenTheExtensionComesBack()
{
    // The Shell disables its extensions while the screen is locked, and
    // enables them afresh, knowing nothing of Quorvi, when it is unlocked.
    GnomeHelper helper(QDBusConnection::sessionBus());
    QVERIFY(helper.start());
    m_extension.answer(QStringLiteral("SetShortcut"), {});
    QVERIFY(helper.bindShortcut(QStringLiteral("Alt+D")));
    QVERIFY(m_shell.unregisterService(QLatin1String(GnomeHelper::serviceName)));
    // Lets the helper notice the loss before the name returns. Clearing the log afterwards leaves
    // just the calls made on the return.
    QTest::qWait(100);
    m_extension.clearCalls();
    QVERIFY(m_shell.registerService(QLatin1String(GnomeHelper::serviceName)));
    // The exact list, in order: a new handshake first, then the shortcut, though the test never
    // called bindShortcut() again.
    QTRY_COMPARE(m_extension.calls(), (QStringList{QStringLiteral("Hello "), QStringLiteral("SetShortcut as")}));
}

void GnomeHelperTest::anExtensionTurnedOnLaterIsTakenUp()
{
    // Quorvi started before the extension was turned on: the shortcut the
    // user has is bound the moment it comes.
    QVERIFY(m_shell.unregisterService(QLatin1String(GnomeHelper::serviceName)));
    GnomeHelper helper(QDBusConnection::sessionBus());
    QVERIFY(helper.start());
    QSignalSpy connected(&helper, &GnomeHelper::connectedChanged);
    // Returns false because nothing is bound yet, but the helper keeps the shortcut and sends it
    // once the extension appears.
    QVERIFY(!helper.bindShortcut(QStringLiteral("Ctrl+Alt+K")));
    // Must be in place before the name is registered, since the helper calls as soon as it sees
    // the new owner.
    m_extension.answer(QStringLiteral("SetShortcut"), {});
    QVERIFY(m_shell.registerService(QLatin1String(GnomeHelper::serviceName)));
    QTRY_COMPARE(connected.size(), 1);
    QCOMPARE(connected.first().first().toBool(), true);
    QVERIFY(helper.isConnected());
    // The log hasn't been cleared since init(), so this also shows that nothing was sent while the
    // extension was away.
    QTRY_COMPARE(m_extension.calls(), (QStringList{QStringLiteral("Hello "), QStringLiteral("SetShortcut as")}));
    // And gone again (the screen locked): told as well.
    QVERIFY(m_shell.unregisterService(QLatin1String(GnomeHelper::serviceName)));
    QTRY_COMPARE(connected.size(), 2);
    QVERIFY(!helper.isConnected());
}

namespace {

// GNOME Shell's extension manager, as far as Quorvi asks it: turning the
// extension on registers its name (as the Shell does when it enables it),
// unless the test says the Shell does not know it yet or fails.
class FakeExtensionManager : public QDBusVirtualObject
{
public:
    QString mode = QStringLiteral("enables"); // "unknown", "fails"
    // Borrowed from the test, and needed before the first call in "enables" mode, where the
    // extension's name is registered on it.
    QDBusConnection *shell = nullptr;
    // Every id asked for, including those of attempts that fail, so a test can count the requests.
    QStringList uuids;
    QString introspect(const QString &) const override { return {}; }
    // Unlike FakeExtension, this object stays in the test's thread and answers when that thread's
    // event loop runs. That is why the test can still find the integration busy right after act().
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() != QLatin1String("EnableExtension") || message.signature() != QLatin1String("s"))
            return false;
        uuids << message.arguments().constFirst().toString();
        if (mode == QLatin1String("fails")) {
            connection.send(message.createErrorReply(QStringLiteral("org.gnome.Shell.Error"), QStringLiteral("no")));
            return true;
        }
        const bool known = mode == QLatin1String("enables");
        // The name is taken before the reply goes out, so by the time the caller hears "true" the
        // extension is already on the bus.
        if (known)
            shell->registerService(QLatin1String(GnomeHelper::serviceName));
        connection.send(message.createReply(QVariantList{known}));
        return true;
    }
};

// Lays out an installed extension below data. The caller still has to point XDG_DATA_HOME there,
// and data must outlive the test's use of it.
QString installExtension(QTemporaryDir &data)
{
    const QString dir = data.filePath(QStringLiteral("gnome-shell/extensions/quorvi@quorvi.org"));
    QDir().mkpath(dir);
    QFile metadata(dir + QStringLiteral("/metadata.json"));
    metadata.open(QIODevice::WriteOnly);
    return dir;
}

} // namespace

void GnomeHelperTest::integrationTurnsTheExtensionOn_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("offer"); // DesktopIntegration::Offer afterwards
    QTest::addColumn<QString>("caption");
    QTest::newRow("the Shell turns it on") << "enables" << int(DesktopIntegration::Offer::None) << "";
    QTest::newRow("installed after the Shell started")
        << "unknown" << int(DesktopIntegration::Offer::Explain) << "next login";
    // After a failure the offer stays what it was before the attempt, and the caption tells what
    // happened.
    QTest::newRow("the Shell refuses") << "fails" << int(DesktopIntegration::Offer::TurnOnHelper)
                                       << "could not turn it on";
}

void GnomeHelperTest::integrationTurnsTheExtensionOn()
{
    QFETCH(QString, mode);
    QFETCH(int, offer);
    QFETCH(QString, caption);
    QTemporaryDir data;
    installExtension(data);
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    // Installed but not running is the state in which turning the extension on is offered.
    QVERIFY(m_shell.unregisterService(QLatin1String(GnomeHelper::serviceName)));
    FakeExtensionManager manager;
    manager.mode = mode;
    manager.shell = &m_shell;
    QVERIFY(m_shell.registerVirtualObject(QStringLiteral("/org/gnome/Shell"), &manager));
    // Declared after manager, so it runs before manager is destroyed and the connection isn't left
    // with a dead object.
    const auto unregister = qScopeGuard([this] { m_shell.unregisterObject(QStringLiteral("/org/gnome/Shell")); });

    GnomeHelper helper(QDBusConnection::sessionBus());
    QVERIFY(helper.start());
    GnomeDesktopIntegration integration(&helper, QDBusConnection::sessionBus());
    integration.setStartWaitMs(500);
    QCOMPARE(integration.offer(), DesktopIntegration::Offer::TurnOnHelper);
    QCOMPARE(integration.actionLabel(), QStringLiteral("Turn On Extension"));
    integration.act();
    QVERIFY(integration.busy());
    integration.act(); // a second click while it runs asks nothing more
    QTRY_VERIFY(!integration.busy());
    // One entry for two calls of act(): the second was ignored while the first was under way.
    QCOMPARE(manager.uuids, QStringList{QStringLiteral("quorvi@quorvi.org")});
    QCOMPARE(int(integration.offer()), offer);
    QVERIFY2(integration.caption().contains(caption), qPrintable(integration.caption()));
    QCOMPARE(helper.isConnected(), mode == QLatin1String("enables"));
    if (mode == QLatin1String("unknown")) {
        // Listed for the next login.
        GSettings *shell = g_settings_new("org.gnome.shell");
        // The list is a copy that belongs to the caller, hence g_strfreev(), and the settings
        // object is released separately.
        gchar **enabled = g_settings_get_strv(shell, "enabled-extensions");
        QVERIFY(g_strv_contains(enabled, "quorvi@quorvi.org"));
        g_strfreev(enabled);
        g_object_unref(shell);
    }
}

void GnomeHelperTest::integrationBindsAGnomeShortcutWithoutTheExtension()
{
    // g_settings_new() aborts the whole process when a schema is missing, so this is asked before
    // any of the settings are opened.
    if (!GnomeDesktopIntegration::desktopShortcutsAvailable())
        QSKIP("GNOME's keyboard shortcut schemas are not installed");
    QTemporaryDir data; // nothing installed
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QVERIFY(m_shell.unregisterService(QLatin1String(GnomeHelper::serviceName)));
    GnomeHelper helper(QDBusConnection::sessionBus());
    QVERIFY(helper.start());
    // Another shortcut of the user's is kept.
    const QString other = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/");
    {
        GSettings *keys = g_settings_new("org.gnome.settings-daemon.plugins.media-keys");
        const gchar *paths[] = {"/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/", nullptr};
        // Replaces the whole list, which now holds one foreign entry for act() to preserve. The
        // array ends in nullptr because GLib takes no length.
        g_settings_set_strv(keys, "custom-keybindings", paths);
        g_object_unref(keys);
    }
    GnomeDesktopIntegration integration(&helper, QDBusConnection::sessionBus());
    integration.setShortcut(QStringLiteral("Alt+D"));
    QCOMPARE(integration.offer(), DesktopIntegration::Offer::AddDesktopShortcut);
    QCOMPARE(integration.actionLabel(), QStringLiteral("Add GNOME Shortcut"));
    integration.act();
    // Read back in GNOME's notation: Alt+D is stored as <Alt>d.
    QCOMPARE(GnomeDesktopIntegration::desktopShortcut(), std::optional<QString>(QStringLiteral("<Alt>d")));
    QCOMPARE(integration.offer(), DesktopIntegration::Offer::Explain);
    QVERIFY(integration.caption().contains(QStringLiteral("on Alt+D")));
    {
        GSettings *keys = g_settings_new("org.gnome.settings-daemon.plugins.media-keys");
        gchar **paths = g_settings_get_strv(keys, "custom-keybindings");
        QVERIFY(g_strv_contains(paths, other.toUtf8().constData()));
        QVERIFY(g_strv_contains(paths, GnomeDesktopIntegration::customBindingPath));
        // The user's custom0 plus Quorvi's own entry, so nothing was overwritten or added twice.
        QCOMPARE(g_strv_length(paths), 2u);
        g_strfreev(paths);
        g_object_unref(keys);
    }
    // Quorvi's shortcut changes: GNOME's follows when asked, in the same
    // place.
    integration.setShortcut(QStringLiteral("Ctrl+Shift+L"));
    // The stored accelerator is still <Alt>d and no longer matches the shortcut, so the action
    // changes from adding to updating.
    QCOMPARE(integration.actionLabel(), QStringLiteral("Update GNOME Shortcut"));
    integration.act();
    QCOMPARE(GnomeDesktopIntegration::desktopShortcut(), std::optional<QString>(QStringLiteral("<Control><Shift>l")));
    QCOMPARE(integration.offer(), DesktopIntegration::Offer::Explain);
    // A shortcut GNOME cannot bind is not offered as one.
    integration.setShortcut(QStringLiteral("Alt+é"));
    // Alt+é has no accelerator, as the "not ASCII" row above shows, so the integration falls back
    // to an explanation instead of offering an update.
    QCOMPARE(integration.offer(), DesktopIntegration::Offer::Explain);
}

// Runs on a QCoreApplication, so the test needs a session bus but no display.
QTEST_GUILESS_MAIN(GnomeHelperTest)
#include "tst_gnomehelper.moc"
