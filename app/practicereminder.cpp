/*
 * Decides when to send the daily practice notification and reacts to a click on it. The timer, a
 * changed due count and changed reminder settings all lead to one check, which returns early
 * unless every condition holds. The day is stored in the settings before the D-Bus call goes out;
 * the reply arrives later and supplies the id by which an invoked action is recognised.
 */
#include "practicereminder.h"

#include "clock.h"
#include "settingsstore.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>

namespace quorvi {

namespace {

// Checked at least this often, so a reminder comes within a minute of its
// hour and a changed hour takes effect without a restart.
constexpr int kCheckEvery = 60 * 1000;

// The local calendar day, so a new reminder becomes possible at the user's midnight, not at UTC's.
QString dayOf(const QDateTime &time)
{
    return time.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

PracticeReminder::PracticeReminder(SettingsStore *settings, const Clock &clock, QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clock(clock)
    , m_bus(std::move(bus))
{
    m_timer.setInterval(kCheckEvery);
    connect(&m_timer, &QTimer::timeout, this, &PracticeReminder::check);
    m_timer.start();
    // The signal is matched by name at run time, so the slot's signature must stay (uint, QString)
    // to fit the service's ActionInvoked.
    m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kService),
                  QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    if (m_settings) {
        connect(m_settings, &SettingsStore::practiceReminderChanged, this, &PracticeReminder::check);
        connect(m_settings, &SettingsStore::practiceReminderHourChanged, this, &PracticeReminder::check);
    }
}

QString PracticeReminder::message(int count)
{
    return count == 1 ? QStringLiteral("1 word is due") : QStringLiteral("%1 words are due").arg(count);
}

void PracticeReminder::setDueCount(int count)
{
    if (count == m_dueCount)
        return;
    m_dueCount = count;
    // Checks at once, so words that fall due after the chosen hour need not wait for the next
    // tick.
    check();
}

void PracticeReminder::check()
{
    // m_sending covers the time until the reply, when the id is not known yet.
    if (!m_settings || !m_settings->practiceReminder() || m_dueCount <= 0 || m_sending)
        return;
    const QDateTime now = m_clock.now().toLocalTime();
    // Compares whole hours and has no upper end: with 18 chosen, 17:59 is too early, while 18:00
    // and 23:30 both pass.
    if (now.time().hour() < m_settings->practiceReminderHour())
        return;
    const QString today = dayOf(now);
    if (m_settings->stringValue(QString::fromLatin1(SettingsStore::kPracticeReminderShownDay)) == today)
        return;
    // Kept before the answer: a second check meanwhile must not send again.
    m_settings->setValue(QString::fromLatin1(SettingsStore::kPracticeReminderShownDay), today);

    QDBusMessage notify = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                         QString::fromLatin1(kService), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("org.quorvi.Quorvi")},
                            {QStringLiteral("category"), QStringLiteral("im")}};
    // The argument order and types are fixed by the Notify method. The 0 asks for a new
    // notification and does not replace an earlier one, the list holds pairs of action key and
    // label, and -1 leaves the display time to the server.
    notify << QStringLiteral("Quorvi") << uint(0) << QStringLiteral("org.quorvi.Quorvi")
           << QStringLiteral("Time to practice") << message(m_dueCount)
           << QStringList{QStringLiteral("default"), QStringLiteral("Practice"), QString::fromLatin1(kAction),
                          QStringLiteral("Practice")}
           << hints << int(-1);
    m_sending = true;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        // Cleared before the error branch, so that a refused call does not block later checks.
        m_sending = false;
        const QDBusPendingReply<uint> reply = *call;
        if (reply.isError()) {
            emit notifyFailed(reply.error().message());
            return;
        }
        m_notificationId = reply.value();
        emit notified(m_notificationId);
    });
}

void PracticeReminder::actionInvoked(uint id, const QString &action)
{
    // The service's signal also reports actions on other programs' notifications, so the id must
    // match ours; 0 means none has been accepted yet.
    if (id == 0 || id != m_notificationId)
        return;
    if (action == QLatin1String("default") || action == QLatin1String(kAction))
        emit openPracticeRequested();
}

} // namespace quorvi
