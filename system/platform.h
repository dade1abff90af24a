#pragma once

#include "accessibility.h"
#include "desktopintegration.h"
#include "globalinputmonitor.h"
#include "hotkeybackend.h"
#include "mousewatcher.h"
#include "selectionreader.h"

#include <QString>

#include <memory>

namespace quorvi {

// What Quorvi needs of the desktop session it runs in, behind one set of
// interfaces: the global shortcut, the selection and where it is, the mouse
// gestures that may end a selection, presses anywhere (to close a floating
// window), and whether the accessibility bus is on. One is made at start for
// the session and lives as long as the application; everything above this
// layer speaks to it and never to a window system by name. Tests hand in
// their own.
class Platform
{
public:
    virtual ~Platform() = default;

    // The session's kind, for logs and diagnostics ("x11").
    virtual QString sessionName() const = 0;

    virtual HotkeyBackend &hotkeyBackend() = 0;
    virtual SelectionReader &selectionReader() = 0;
    // Left-button presses and releases in other applications.
    virtual MouseWatcher &selectionGestures() = 0;
    // A monitor of presses anywhere, for one floating window or the
    // popover; each user gets its own to start and stop.
    virtual std::unique_ptr<GlobalInputMonitor> createInputMonitor() = 0;
    virtual AccessibilityState &accessibility() = 0;

    // Whether the selection can be read without the accessibility bus (the
    // primary selection, a synthetic copy): then a lookup never needs to
    // ask for it.
    virtual bool readsSelectionWithoutAccessibility() const = 0;
    // The window class of the application in front, empty when unknown.
    virtual QString frontmostWindowClass() = 0;
    // What the desktop lacks for the shortcut and the card's place, and
    // what Quorvi can do about it; null when it lacks nothing.
    virtual DesktopIntegration *desktopIntegration() { return nullptr; }
};

// The platform of the session this process runs in, chosen once.
std::unique_ptr<Platform> createSessionPlatform();

} // namespace quorvi
