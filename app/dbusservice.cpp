/*
 * Turns incoming D-Bus calls into Qt signals. The slots that ask for an action queue their signal
 * with a zero timer, so it is emitted from the event loop after the slot has returned, while the
 * due count is answered directly from a stored number.
 */
#include "dbusservice.h"

#include <QTimer>

namespace quorvi {

QuorviDBusService::QuorviDBusService(QObject *parent)
    : QObject(parent)
{}

void QuorviDBusService::DefineInQuorvi(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    // Scheduled rather than done inline: the caller is answered first, and
    // nothing runs once this object is gone.
    QTimer::singleShot(0, this, [this, trimmed] { emit defineRequested(trimmed); });
}

void QuorviDBusService::LookUpSelection()
{
    QTimer::singleShot(0, this, [this] { emit lookUpSelectionRequested(); });
}

void QuorviDBusService::Activate()
{
    QTimer::singleShot(0, this, [this] { emit activateRequested(); });
}

void QuorviDBusService::OpenPractice()
{
    QTimer::singleShot(0, this, [this] { emit openPracticeRequested(); });
}

int QuorviDBusService::PracticeDueCount()
{
    // The caller needs the value in the reply, so this gives the number last set, or 0 before
    // that.
    return m_practiceDueCount;
}

void QuorviDBusService::OpenSettings()
{
    QTimer::singleShot(0, this, [this] { emit openSettingsRequested(); });
}

void QuorviDBusService::Quit()
{
    QTimer::singleShot(0, this, [this] { emit quitRequested(); });
}

} // namespace quorvi
