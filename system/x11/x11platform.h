#pragma once

#include "accessibility.h"
#include "platform.h"
#include "x11connection.h"

#include <memory>

namespace quorvi {

class X11HotkeyBackend;
class X11MouseWatcher;
class X11SelectionReader;

// An X11 session: XGrabKey for the shortcut, AT-SPI then PRIMARY then a
// synthetic copy for the selection, XInput2 raw events for the mouse and
// presses anywhere.
class X11Platform : public Platform
{
public:
    X11Platform();
    ~X11Platform() override;

    QString sessionName() const override { return QStringLiteral("x11"); }
    HotkeyBackend &hotkeyBackend() override;
    SelectionReader &selectionReader() override;
    MouseWatcher &selectionGestures() override;
    std::unique_ptr<GlobalInputMonitor> createInputMonitor() override;
    AccessibilityState &accessibility() override { return m_accessibility; }
    bool readsSelectionWithoutAccessibility() const override { return m_connection.isOpen(); }
    QString frontmostWindowClass() override;

private:
    X11Connection m_connection;
    AccessibilityState m_accessibility;
    std::unique_ptr<X11HotkeyBackend> m_hotkeys;
    std::unique_ptr<X11SelectionReader> m_reader;
    std::unique_ptr<X11MouseWatcher> m_mouse;
};

} // namespace quorvi
