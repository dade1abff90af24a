#pragma once

#include "compositorhelper.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <memory>

class QLocalSocket;

namespace quorvi {

// sway (and other compositors that speak its IPC) through the socket in
// SWAYSOCK: the focused window from the tree, placement by commands, and the
// shortcut as a binding added at run time whose "nop" command comes back as
// a binding event. One socket asks and waits (sway answers at once), one
// listens for events.
class SwayHelper : public CompositorHelper
{
    Q_OBJECT
public:
    // An answer larger than this is a broken or hostile peer.
    static constexpr qint64 kMaxMessageBytes = 32 * 1024 * 1024;
    // sway answers commands in well under a millisecond; a hung one must not
    // hold the GUI thread long.
    static constexpr int kAnswerTimeoutMs = 250;

    explicit SwayHelper(QString socketPath, QObject *parent = nullptr);
    ~SwayHelper() override;

    QString name() const override { return QStringLiteral("sway"); }
    bool start() override;
    QCoro::Task<std::optional<FocusedWindow>> focusedWindow() override;
    void placeWindow(QWindow *window, const QRect &geometry, FloatingWindowKind kind) override;
    bool bindShortcut(const QString &sequence) override;
    void unbindShortcut() override;

    // The binding for a shortcut in Qt's portable text ("Alt+D" gives
    // "Mod1+d"); empty when it has no keys.
    static QString bindingFor(const QString &sequence);
    // The focused window in a tree as get_tree answers it.
    static std::optional<FocusedWindow> focusedIn(const QJsonObject &tree);

    // Sends one message and waits for its answer; nothing on a failure.
    std::optional<QByteArray> ask(quint32 type, const QByteArray &payload);
    // Runs sway commands; false unless every one succeeded.
    bool run(const QString &commands);

private:
    struct Placed {
        QPointer<QWindow> window;
        QPoint position;
        qint64 container = -1;
    };
    void readEvents();
    void handleEvent(quint32 type, const QByteArray &payload);
    void moveContainer(qint64 container, QPoint position);

    QString m_socketPath;
    std::unique_ptr<QLocalSocket> m_commands;
    std::unique_ptr<QLocalSocket> m_events;
    QByteArray m_eventBuffer;
    QString m_binding;
    QString m_marker;
    // Quorvi's floating windows by title, which is how sway's events name
    // them.
    QHash<QString, Placed> m_placed;
};

} // namespace quorvi
