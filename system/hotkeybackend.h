#pragma once

#include <QObject>

namespace quorvi {

// The window system's side of the global shortcut: one key combination
// taken for the whole desktop at a time.
class HotkeyBackend : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Takes the combination (virtual key code, modifier bits); false when the
    // key is unknown or another client holds the combination.
    virtual bool grab(quint16 keyCode, quint64 modifierFlags) = 0;
    virtual void ungrab() = 0;

signals:
    void activated();
};

} // namespace quorvi
