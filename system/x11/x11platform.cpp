#include "x11platform.h"

#include "atspiselection.h"

#include "x11globalinputmonitor.h"
#include "x11hotkeybackend.h"
#include "x11mousewatcher.h"
#include "x11selectionreader.h"

namespace quorvi {

X11Platform::X11Platform()
    : m_hotkeys(std::make_unique<X11HotkeyBackend>())
    , m_reader(std::make_unique<X11SelectionReader>())
    , m_mouse(std::make_unique<X11MouseWatcher>())
{
    // Asked before every read, on key presses and mouse releases: the
    // followed state, never a call that waits for the bus.
    m_reader->setTrustCheck([this] { return m_accessibility.trusted(); });
    // The element in focus is known the moment a lookup asks, with no walk
    // of a long document's tree while the user waits.
    followFocusChanges();
}

X11Platform::~X11Platform() = default;

HotkeyBackend &X11Platform::hotkeyBackend()
{
    return *m_hotkeys;
}

SelectionReader &X11Platform::selectionReader()
{
    return *m_reader;
}

MouseWatcher &X11Platform::selectionGestures()
{
    return *m_mouse;
}

std::unique_ptr<GlobalInputMonitor> X11Platform::createInputMonitor()
{
    return std::make_unique<X11GlobalInputMonitor>();
}

QString X11Platform::frontmostWindowClass()
{
    const auto window = m_connection.activeWindow();
    return window ? m_connection.windowClass(*window) : QString();
}

} // namespace quorvi
