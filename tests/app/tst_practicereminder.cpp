// The daily practice reminder against a stand-in notification server on a
// private session bus: once a day from the chosen hour, only with words due,
// never again after a restart on the same day, and its action opens
// Practice.
#include "clock.h"
#include "practicereminder.h"
#include "privatebus.h"
#include "settingsstore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

using namespace quorvi;
using namespace quorvi::test;

namespace {

// Time moves only when a test calls set(), so the hour of the reminder can be crossed without
// waiting. Until the first call it holds the real time at construction.
class ManualClock final : public Clock
{
public:
    qint64 nowMs() const override { return m_now.toMSecsSinceEpoch(); }
    void set(const QDate &day, int hour, int minute) { m_now = QDateTime(day, QTime(hour, minute)); }

private:
    QDateTime m_now = QDateTime::currentDateTime();
};

// What a desktop's notification server answers, and what it was asked.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Shown> shown;

public slots:
    // The parameter and return types make up the D-Bus signature that clients call, so the unused
    // parameters have to stay.
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        shown.append({summary, body, actions});
        // The size is read after the append, so ids run 41, 42 and so on, and are never 0.
        return 40 + uint(shown.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
};

} // namespace

// The tests share one private bus. Each uses connection names of its own, and a test that
// registers the notification service gives the name up at its end so that the next one starts
// without it.
class PracticeReminderTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void onceADayFromTheHourAndOnlyWithWordsDue();
    void theActionOpensPractice();
    void withoutANotificationServerNothingBreaks();

private:
    std::unique_ptr<PrivateSessionBus> m_bus;
};

void PracticeReminderTest::initTestCase()
{
    m_bus = std::make_unique<PrivateSessionBus>();
}

void PracticeReminderTest::onceADayFromTheHourAndOnlyWithWordsDue()
{
    QDBusConnection serverBus = m_bus->connect(QStringLiteral("server1"));
    NotificationServer server;
    // The object is registered before the service name, so a client that sees the name appear
    // already finds something to call.
    QVERIFY(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                     QDBusConnection::ExportAllSlots));
    QVERIFY(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    // Braces are needed: with parentheses this line would declare a function.
    SettingsStore settings{QString()};
    ManualClock clock;
    const QDate day(2026, 3, 9);
    // One minute before the hour at which the untouched settings allow the reminder.
    clock.set(day, 18, 59);
    PracticeReminder reminder(&settings, clock, m_bus->connect(QStringLiteral("client1")));
    QSignalSpy notified(&reminder, &PracticeReminder::notified);

    reminder.setDueCount(3);
    reminder.check();
    // That nothing arrives cannot be polled for, so the test gives a wrong notification a fixed
    // time to show up.
    QTest::qWait(100);
    QCOMPARE(server.shown.size(), 0);

    clock.set(day, 19, 0);
    reminder.check();
    QTRY_COMPARE(server.shown.size(), 1);
    QCOMPARE(server.shown.at(0).body, QStringLiteral("3 words are due"));
    QVERIFY(server.shown.at(0).actions.contains(QStringLiteral("practice")));
    // Polled separately, since the server records the call before its reply has reached the
    // client.
    QTRY_COMPARE(notified.size(), 1);

    // Not twice a day, whatever changes.
    reminder.setDueCount(5);
    clock.set(day, 23, 30);
    reminder.check();
    // At 23:30 the new hour has already passed too, so moving it must not make the day count
    // afresh.
    settings.setPracticeReminderHour(20);
    // Not after a restart either.
    PracticeReminder restarted(&settings, clock, m_bus->connect(QStringLiteral("client2")));
    // This object shares only the settings, the clock and the bus with the first, so the knowledge
    // that today is done cannot live inside the reminder itself.
    restarted.setDueCount(5);
    restarted.check();
    QTest::qWait(200);
    QCOMPARE(server.shown.size(), 1);

    // The next day, at the new hour, with one word.
    clock.set(day.addDays(1), 19, 30);
    // 19:30 lies between the old hour and the new one. Silence here and a notification at 20:00
    // show that the changed hour is in force.
    reminder.setDueCount(1);
    reminder.check();
    QTest::qWait(100);
    QCOMPARE(server.shown.size(), 1);
    clock.set(day.addDays(1), 20, 0);
    reminder.check();
    QTRY_COMPARE(server.shown.size(), 2);
    QCOMPARE(server.shown.at(1).body, QStringLiteral("1 word is due"));

    // Nothing due, or the reminder off: nothing.
    clock.set(day.addDays(2), 21, 0);
    // Both silent cases get a day of their own, past the hour, so the once-a-day rule cannot be
    // what keeps them quiet.
    reminder.setDueCount(0);
    reminder.check();
    clock.set(day.addDays(3), 21, 0);
    settings.setPracticeReminder(false);
    reminder.setDueCount(4);
    reminder.check();
    QTest::qWait(200);
    QCOMPARE(server.shown.size(), 2);
    // No check() follows: switching the reminder back on has to be enough, with four words due and
    // nothing sent that day.
    settings.setPracticeReminder(true);
    QTRY_COMPARE(server.shown.size(), 3);

    // The connection can outlive this local handle, so the name is released explicitly. A later
    // test needs to claim it, and the last one needs it to have no owner.
    serverBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    serverBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

void PracticeReminderTest::theActionOpensPractice()
{
    QDBusConnection serverBus = m_bus->connect(QStringLiteral("server2"));
    NotificationServer server;
    QVERIFY(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                     QDBusConnection::ExportAllSlots));
    QVERIFY(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    SettingsStore settings{QString()};
    ManualClock clock;
    clock.set(QDate(2026, 3, 9), 20, 0);
    PracticeReminder reminder(&settings, clock, m_bus->connect(QStringLiteral("client3")));
    QSignalSpy notified(&reminder, &PracticeReminder::notified);
    QSignalSpy opened(&reminder, &PracticeReminder::openPracticeRequested);
    // The clock already stands past the hour, so setting the count alone must send the
    // notification.
    reminder.setDueCount(2);
    QTRY_COMPARE(notified.size(), 1);
    // The signal's first argument is the id the server returned, which ActionInvoked has to name.
    const uint id = notified.at(0).at(0).toUInt();

    // Plays the server's part when a button is pressed. The signal goes out on the connection that
    // owns the service name, as a real one would.
    const auto invoke = [&](uint which, const QString &action) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << which << action;
        QVERIFY(serverBus.send(signal));
    };
    // Another notification's action, or an action that is not ours: nothing.
    invoke(id + 100, QStringLiteral("practice"));
    invoke(id, QStringLiteral("dismiss"));
    QTest::qWait(200);
    QCOMPARE(opened.size(), 0);
    invoke(id, QStringLiteral("practice"));
    QTRY_COMPARE(opened.size(), 1);
    // "default" is what servers send for a click on the notification itself. It opens Practice as
    // well, and an earlier action does not use the notification up.
    invoke(id, QStringLiteral("default"));
    QTRY_COMPARE(opened.size(), 2);
    serverBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    serverBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

// The tests before have released the service name, so the call has no one to answer it. The
// failure must be reported with a text, even though check() is never called.
void PracticeReminderTest::withoutANotificationServerNothingBreaks()
{
    SettingsStore settings{QString()};
    ManualClock clock;
    clock.set(QDate(2026, 3, 9), 22, 0);
    PracticeReminder reminder(&settings, clock, m_bus->connect(QStringLiteral("client4")));
    QSignalSpy failed(&reminder, &PracticeReminder::notifyFailed);
    reminder.setDueCount(7);
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY(!failed.at(0).at(0).toString().isEmpty());
}

QTEST_GUILESS_MAIN(PracticeReminderTest)
#include "tst_practicereminder.moc"
