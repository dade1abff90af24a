#pragma once

#include "compositorhelper.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace quorvi {

// What the script inside KWin last reported (see data/kwin/quorvi-helper).
struct KWinScriptState {
    // The last "report" request the script had run when it sent this.
    quint64 serial = 0;
    std::optional<QPoint> cursor;
    // The active window's internal id, empty when none is active.
    QString activeId;
    FocusedWindow active;
    // Whether the active window is one of Quorvi's floating windows.
    bool activeIsOurs = false;
};

// Reads a state the script sent; nothing, with the reason in *error, when
// any part of it is not what the script sends (the whole state is refused,
// not the bad part only). Only the compositor may send one, but a broken or
// foreign script must not bring Quorvi down.
std::optional<KWinScriptState> parseKWinScriptState(const QString &text, QString *error);

// KDE Plasma (KWin 5.27) through a KWin script for windows and the pointer,
// and KWin's global shortcut service for the shortcut.
class KWinHelper : public CompositorHelper
{
    Q_OBJECT
public:
    explicit KWinHelper(QDBusConnection bus, QObject *parent = nullptr);
    ~KWinHelper() override;

    QString name() const override { return QStringLiteral("kwin"); }
    bool start() override;
    QCoro::Task<std::optional<FocusedWindow>> focusedWindow() override;
    std::optional<QPoint> pointer() const override;
    void placeWindow(QWindow *window, const QRect &geometry, FloatingWindowKind kind) override;
    bool bindShortcut(const QString &sequence) override;
    void unbindShortcut() override;

    // The script's D-Bus object, and the plugin name it runs under in KWin.
    static constexpr auto objectPath = "/org/quorvi/Quorvi/KWin";
    static constexpr auto interfaceName = "org.quorvi.Quorvi.KWin";
    static constexpr auto pluginName = "quorvi-helper";

signals:
    // The script sent a state (its serial).
    void stateReceived(quint64 serial);

private slots:
    void onShortcutPressed(const QString &component, const QString &action, qlonglong timestamp);

private:
    friend class KWinScriptEndpoint;
    // A call from the script, already known to come from KWin.
    void handleScriptCall(const QDBusMessage &message);
    void refuse(const QDBusMessage &message, const QString &errorName, const QString &reason);
    void acceptState(const KWinScriptState &state);
    bool loadScript();
    // Loads the script again after it was lost (KWin restarted, or the
    // script went silent), with the windows' places and the shortcut.
    void reloadScript();
    void unloadScript();
    void send(const QJsonObject &command);
    void answerPoll();
    QString markerFor(QWindow *window, FloatingWindowKind kind);

    QDBusConnection m_bus;
    std::unique_ptr<class KWinScriptEndpoint> m_endpoint;
    bool m_started = false;
    QString m_kwinOwner;
    QString m_scriptPath;

    // The script's long poll, answered when there are commands or the
    // poll is old.
    std::optional<QDBusMessage> m_poll;
    QTimer m_pollTimer;
    QList<QJsonObject> m_commands;
    // Since the script last called: a script whose call was lost (Quorvi
    // busy past the D-Bus timeout) stops polling, and is loaded anew.
    QElapsedTimer m_sinceScriptCall;
    QTimer m_watchdog;

    KWinScriptState m_state;
    bool m_haveState = false;
    quint64 m_nextSerial = 0;
    // The last active window that was not one of Quorvi's floating ones.
    QString m_lastForeignActive;

    // The titles the floating windows are known by in the script, and
    // their last placement, for a script loaded anew.
    QHash<QWindow *, QString> m_markers;
    QHash<QString, QJsonObject> m_places;

    int m_shortcutKey = 0;
};

} // namespace quorvi
