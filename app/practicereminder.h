#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace quorvi {

class Clock;
class SettingsStore;

// The daily reminder: once a day, from the chosen hour on, one desktop
// notification "N words are due" whose action opens Practice. Never twice
// on one day (the day it showed is kept in the settings, so a restart does
// not repeat it), and never when nothing is due.
class PracticeReminder : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kService = "org.freedesktop.Notifications";
    static constexpr const char *kPath = "/org/freedesktop/Notifications";
    static constexpr const char *kAction = "practice";

    PracticeReminder(SettingsStore *settings, const Clock &clock, QDBusConnection bus = QDBusConnection::sessionBus(),
                     QObject *parent = nullptr);

    void setDueCount(int count);
    int dueCount() const { return m_dueCount; }

    // Shows the reminder if it is due now; what the timer calls.
    void check();

    // The notification's text for `count` words.
    static QString message(int count);

signals:
    // The user chose the notification's action.
    void openPracticeRequested();
    // The notification server took the reminder (with its id) or refused it.
    void notified(uint id);
    void notifyFailed(const QString &error);

private slots:
    void actionInvoked(uint id, const QString &action);

private:
    void scheduleCheck();

    QPointer<SettingsStore> m_settings;
    const Clock &m_clock;
    QDBusConnection m_bus;
    int m_dueCount = 0;
    uint m_notificationId = 0;
    bool m_sending = false;
    QTimer m_timer;
};

} // namespace quorvi
