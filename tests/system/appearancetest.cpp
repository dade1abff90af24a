#include "appearance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace quorvi;

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
// Qt keeps the connection under this name, so withdraw and releaseHeld can look it up again
// instead of storing it in a member.
const QString kConnection = QStringLiteral("portal-stand-in");

// Settings version 1 answers Read with the value in a variant in a variant.
QVariant twice(uint scheme)
{
    // twice(1) is a QVariant holding a QDBusVariant that holds another QDBusVariant with the uint
    // 1. fromValue is needed at each layer because QVariant has no constructor for QDBusVariant.
    return QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(scheme))));
}

} // namespace

// The desktop portal's Settings interface as Debian 12's portal serves it,
// on a bus connection of its own, so that every call goes through the bus.
class PortalStandIn
    : public QObject
    , protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QVariant answer = twice(0); // what Read returns inside its own variant
    // While set, Read stores valid calls in held and leaves them unanswered until releaseHeld.
    bool holdReplies = false;
    QList<QDBusMessage> held;
    // Counts each call of Read, including those that are held or refused.
    int reads = 0;

    bool publish()
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection);
        // The object is registered before the name is claimed, so a client that reacts to the
        // name's appearance already finds the object. If the first step fails, the name is not
        // claimed. Exporting the signals is what puts an emitted SettingChanged on the bus.
        return bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
               bus.registerService(kService);
    }
    void withdraw()
    {
        QDBusConnection bus(kConnection);
        // The reverse order of publish: the name goes first, so the object is still there for as
        // long as the name points to it.
        bus.unregisterService(kService);
        bus.unregisterObject(kPath);
    }
    void releaseHeld()
    {
        QDBusConnection bus(kConnection);
        // Each reply is built from its stored call, which carries the sender and serial to answer.
        // The value is the answer at the time of release, not at the time of the call.
        for (const QDBusMessage &call : std::as_const(held))
            bus.send(call.createReply(QVariant::fromValue(QDBusVariant(answer))));
        // Without this a second release would reply to the same calls again.
        held.clear();
    }
    ~PortalStandIn() override
    {
        withdraw();
        QDBusConnection::disconnectFromBus(kConnection);
    }

public slots:
    // QtDBus exports the slot under its C++ name, so the capital letter is part of the interface.
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        ++reads;
        if (nameSpace != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
            // Sending the error also marks the reply as handled, so the empty value returned next
            // does not go out as a second reply.
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such key"));
            return {};
        }
        if (holdReplies) {
            // Tells QtDBus not to send the return value. The message must be copied now, because
            // message() is valid only while the call is being handled.
            setDelayedReply(true);
            held.append(message());
            return {};
        }
        return QDBusVariant(answer);
    }

signals:
    void SettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);
};

class AppearanceTest : public QObject
{
    Q_OBJECT

    QPalette original;

    static void setPaletteDark(bool dark)
    {
        // Starts from the current palette and replaces just the window colour, with a near-black
        // or a near-white grey.
        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::Window, dark ? QColor(0x20, 0x20, 0x24) : QColor(0xf0, 0xf0, 0xf0));
        QGuiApplication::setPalette(palette);
    }
    static bool nameOwned() { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kService); }

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs the session bus of the desktop session");
        QVERIFY2(!nameOwned(), "no real portal may run in the test session");
        original = QGuiApplication::palette();
    }
    void cleanup()
    {
        QGuiApplication::setPalette(original);
        QTRY_VERIFY(!nameOwned());
    }

    void portalValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("scheme");
        QTest::addRow("dark, two variants") << twice(1) << int(Appearance::ColorScheme::Dark);
        QTest::addRow("light, two variants") << twice(2) << int(Appearance::ColorScheme::Light);
        QTest::addRow("no preference") << twice(0) << int(Appearance::ColorScheme::NoPreference);
        // This row and the next show that the number of wrappers does not matter: one layer, or
        // none at all, is read like two.
        QTest::addRow("dark, one variant")
            << QVariant::fromValue(QDBusVariant(1u)) << int(Appearance::ColorScheme::Dark);
        QTest::addRow("bare number") << QVariant(2u) << int(Appearance::ColorScheme::Light);
        QTest::addRow("unknown number") << twice(7) << int(Appearance::ColorScheme::NoPreference);
        // The text "1" could be converted to the number for dark, but a value of the wrong type is
        // expected to count as no preference.
        QTest::addRow("a string") << QVariant::fromValue(QDBusVariant(QStringLiteral("1")))
                                  << int(Appearance::ColorScheme::NoPreference);
        QTest::addRow("nothing") << QVariant() << int(Appearance::ColorScheme::NoPreference);
    }
    void portalValues()
    {
        QFETCH(QVariant, value);
        QFETCH(int, scheme);
        QCOMPARE(int(Appearance::colorSchemeFromPortalValue(value)), scheme);
    }

    void readsThePortalAtStart_data()
    {
        QTest::addColumn<uint>("scheme");
        QTest::addColumn<bool>("paletteDark");
        QTest::addColumn<bool>("dark");
        // A stated preference beats the palette in the first two rows; with 0 the palette decides
        // in the last two.
        QTest::addRow("dark over a light palette") << 1u << false << true;
        QTest::addRow("light over a dark palette") << 2u << true << false;
        QTest::addRow("no preference, dark palette") << 0u << true << true;
        QTest::addRow("no preference, light palette") << 0u << false << false;
    }
    void readsThePortalAtStart()
    {
        QFETCH(uint, scheme);
        QFETCH(bool, paletteDark);
        QFETCH(bool, dark);
        setPaletteDark(paletteDark);
        PortalStandIn portal;
        portal.answer = twice(scheme);
        QVERIFY(portal.publish());
        Appearance appearance;
        QTRY_VERIFY(appearance.isSettled());
        // Exactly one question is asked at start; a repeated Read would show up here.
        QCOMPARE(portal.reads, 1);
        // The row's number is cast straight to the enum, so its values must match those on the
        // wire: 0, 1 and 2. For 0 the optional holds NoPreference and is not empty; empty is what
        // the tests expect without a portal.
        QCOMPARE(appearance.portalColorScheme(), std::optional(Appearance::ColorScheme(scheme)));
        QCOMPARE(appearance.isDark(), dark);
        QCOMPARE(appearance.property("dark").toBool(), dark);
    }

    void followsTheSettingLive()
    {
        setPaletteDark(false);
        PortalStandIn portal;
        portal.answer = twice(2);
        QVERIFY(portal.publish());
        Appearance appearance;
        QSignalSpy changed(&appearance, &Appearance::darkChanged);
        QTRY_VERIFY(appearance.isSettled());
        QVERIFY(!appearance.isDark());

        emit portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                                   QDBusVariant(1u));
        QTRY_VERIFY(appearance.isDark());
        // One change in total also means that the start itself emitted none, since light palette
        // and light portal agree.
        QCOMPARE(changed.size(), 1);

        // Other settings are not the colour scheme.
        emit portal.SettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"),
                                   QDBusVariant(2u));
        emit portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"),
                                   QDBusVariant(2u));
        // Back to no preference: the light palette decides again.
        emit portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                                   QDBusVariant(0u));
        QTRY_VERIFY(!appearance.isDark());
        QCOMPARE(changed.size(), 2);
        // The portal is still there, so its answer is kept as NoPreference even though the palette
        // now decides.
        QCOMPARE(appearance.portalColorScheme(), std::optional(Appearance::ColorScheme::NoPreference));
    }

    void withoutPortalThePaletteDecidesLive()
    {
        setPaletteDark(false);
        Appearance appearance;
        QSignalSpy changed(&appearance, &Appearance::darkChanged);
        // Appearance must settle without a portal too, instead of waiting for an answer that
        // cannot come.
        QTRY_VERIFY(appearance.isSettled());
        QVERIFY(!appearance.portalColorScheme());
        QVERIFY(!appearance.isDark());
        setPaletteDark(true);
        // Compared without waiting: the signal must have been emitted by the time setPalette
        // returns.
        QCOMPARE(changed.size(), 1);
        QVERIFY(appearance.isDark());

        // A portal that starts later is asked, and one that leaves is
        // forgotten.
        setPaletteDark(false);
        // Held by pointer so that the portal can be destroyed in the middle of the test while
        // Appearance lives on. With the palette light again, the dark result below can come only
        // from the portal.
        auto portal = std::make_unique<PortalStandIn>();
        portal->answer = twice(1);
        QVERIFY(portal->publish());
        QTRY_VERIFY(appearance.isDark());
        portal.reset();
        QTRY_VERIFY(!appearance.isDark());
        QVERIFY(!appearance.portalColorScheme());
    }

    void neverWaitsForThePortal()
    {
        setPaletteDark(false);
        PortalStandIn portal;
        portal.answer = twice(1);
        portal.holdReplies = true;
        QVERIFY(portal.publish());
        Appearance appearance;
        QTRY_COMPARE(portal.held.size(), 1);
        // The question is out and unanswered; the event loop runs on and the
        // palette decides meanwhile.
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start(10);
        QTRY_VERIFY(ticks >= 5);
        QVERIFY(!appearance.isSettled());
        QVERIFY(!appearance.isDark());

        portal.releaseHeld();
        QTRY_VERIFY(appearance.isSettled());
        QVERIFY(appearance.isDark());
    }

    void aLateAnswerDoesNotUndoANewerChange()
    {
        setPaletteDark(false);
        PortalStandIn portal;
        portal.answer = twice(1);
        portal.holdReplies = true;
        QVERIFY(portal.publish());
        Appearance appearance;
        QTRY_COMPARE(portal.held.size(), 1);
        emit portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                                   QDBusVariant(2u));
        // Waits for the scheme and not for isDark, which is false both before and after the signal
        // and would not show that it had arrived.
        QTRY_COMPARE(appearance.portalColorScheme(), std::optional(Appearance::ColorScheme::Light));
        // Counting starts just before the stale reply: if that dark answer were taken, darkChanged
        // would fire and the count below would be 1.
        QSignalSpy changed(&appearance, &Appearance::darkChanged);
        portal.releaseHeld(); // still says dark, but older than the signal
        // A question of our own on the same bus connection is answered after
        // the held one: once its answer is in, so is the stale one.
        portal.holdReplies = false;
        // holdReplies is cleared first, or this question would itself be held and the wait for its
        // answer would time out.
        QDBusMessage read = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
        read << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
        QDBusPendingCallWatcher after(QDBusConnection::sessionBus().asyncCall(read));
        bool answered = false;
        connect(&after, &QDBusPendingCallWatcher::finished, this, [&] { answered = true; });
        QTRY_VERIFY(answered);
        QCOMPARE(changed.size(), 0);
        QVERIFY(!appearance.isDark());
    }
};

// Creates a GUI application, which the palette calls need.
QTEST_MAIN(AppearanceTest)
#include "appearancetest.moc"
