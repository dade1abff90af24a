#pragma once

#include "hotkeybackend.h"
#include "x11connection.h"

#include <memory>

class QSocketNotifier;

namespace quorvi {

// Grabs the key on the root window, once for every combination of the lock
// modifiers (CapsLock, NumLock), since X treats them as modifiers too.
class X11HotkeyBackend : public HotkeyBackend
{
    Q_OBJECT
public:
    explicit X11HotkeyBackend(QObject *parent = nullptr);
    ~X11HotkeyBackend() override;

    bool grab(quint16 keyCode, quint64 modifierFlags) override;
    void ungrab() override;

    bool isGrabbed() const { return m_keycode != 0; }

private:
    void readEvents();
    unsigned int numLockMask() const;

    X11Connection m_x11;
    std::unique_ptr<QSocketNotifier> m_notifier;
    unsigned int m_keycode = 0;
    unsigned int m_modifiers = 0;
    unsigned int m_lockMasks = 0;
};

} // namespace quorvi
