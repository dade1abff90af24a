#pragma once

#include <QObject>

namespace quorvi {

// What the accessibility bus tells of the desktop where the window system
// tells nothing (Wayland): selections that change, carets that move, and the
// keys a toolkit reports. Heard on the AT-SPI thread, emitted on this
// object's thread. Applications report events only while someone listens.
class AtspiDesktopEvents : public QObject
{
    Q_OBJECT
public:
    explicit AtspiDesktopEvents(QObject *parent = nullptr);
    ~AtspiDesktopEvents() override;

    // Selection and caret events, for as long as this object lives.
    void followSelections();
    // Key presses without modifiers, reported by the focused application's
    // toolkit; every key press in every application then makes a round trip
    // over the bus, so only while someone needs them.
    void setWatchingKeys(bool watching);

signals:
    // The selection of a text in the process changed.
    void selectionChanged(qint64 pid);
    // The caret of a text moved, by a click or a key.
    void caretMoved(qint64 pid);
    // A key went down (a Qt::Key; Qt::Key_unknown for one without a name).
    void keyPressed(int key);

private:
    struct Listeners;
    Listeners *m_listeners = nullptr; // owned by the AT-SPI thread once set up
    bool m_watchingKeys = false;
};

} // namespace quorvi
