#pragma once

#include <QObject>
#include <QString>

namespace quorvi {

// Quorvi's entry on the session bus: object /org/quorvi/Quorvi, interface
// org.quorvi.Quorvi, under the name org.quorvi.Quorvi (the application id).
// Desktops, scripts and `quorvi lookup` reach the running instance through
// it; the composition root connects the signals. Each call only schedules
// its work, so the caller gets its reply at once.
class QuorviDBusService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quorvi.Quorvi")
public:
    static constexpr const char *kServiceName = "org.quorvi.Quorvi";
    static constexpr const char *kObjectPath = "/org/quorvi/Quorvi";
    static constexpr const char *kInterface = "org.quorvi.Quorvi";

    explicit QuorviDBusService(QObject *parent = nullptr);

public slots:
    // Looks `text` up in the definition panel, placed by the pointer, with
    // no sign-in check and no length limit. Text that is empty once white
    // space is trimmed from both ends is ignored silently.
    Q_SCRIPTABLE void DefineInQuorvi(const QString &text);
    // Looks up the current selection, as the shortcut does.
    Q_SCRIPTABLE void LookUpSelection();
    // Opens the popover (a second start of Quorvi calls this).
    Q_SCRIPTABLE void Activate();
    // The tray menu's other items, for desktops without a tray, whose own
    // panel button offers them.
    Q_SCRIPTABLE void OpenSettings();
    Q_SCRIPTABLE void Quit();
    // The popover on its Practice tab (the reminder's action, the panel
    // button's "Practice" item).
    Q_SCRIPTABLE void OpenPractice();
    // How many words are due now, for a panel's menu or a status bar.
    Q_SCRIPTABLE int PracticeDueCount();

signals:
    void defineRequested(const QString &text);
    void lookUpSelectionRequested();
    void activateRequested();
    void openSettingsRequested();
    void quitRequested();
    void openPracticeRequested();

public:
    // What PracticeDueCount answers; set by the composition root.
    void setPracticeDueCount(int count) { m_practiceDueCount = count; }

private:
    int m_practiceDueCount = 0;
};

} // namespace quorvi
