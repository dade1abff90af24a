#pragma once

#include "accessibility.h"
#include "platform.h"

#include <memory>

namespace quorvi {

class AtspiDesktopEvents;
class CompositorHelper;
class WaylandSelectionReader;
class WindowSystem;

// A Wayland session. What an application cannot do there (take a key for
// the whole desktop, know where windows and the pointer are, place its own
// windows) the compositor's helper does; the accessibility bus gives the
// selection, its changes and the keys pressed in other applications.
// Without a helper Quorvi still looks up through `quorvi lookup` bound to a
// desktop shortcut, with its card where the compositor puts new windows.
class WaylandPlatform : public Platform
{
public:
    // The helper may be null (a compositor Quorvi has no helper for).
    explicit WaylandPlatform(std::unique_ptr<CompositorHelper> helper);
    ~WaylandPlatform() override;

    QString sessionName() const override;
    HotkeyBackend &hotkeyBackend() override;
    SelectionReader &selectionReader() override;
    MouseWatcher &selectionGestures() override;
    std::unique_ptr<GlobalInputMonitor> createInputMonitor() override;
    AccessibilityState &accessibility() override { return m_accessibility; }
    bool readsSelectionWithoutAccessibility() const override;
    QString frontmostWindowClass() override { return {}; }
    DesktopIntegration *desktopIntegration() override { return m_integration.get(); }

    CompositorHelper *helper() const { return m_helper.get(); }

private:
    AccessibilityState m_accessibility;
    std::unique_ptr<CompositorHelper> m_helper;
    std::unique_ptr<AtspiDesktopEvents> m_events;
    std::unique_ptr<WindowSystem> m_windowSystem;
    std::unique_ptr<HotkeyBackend> m_hotkeys;
    std::unique_ptr<WaylandSelectionReader> m_reader;
    std::unique_ptr<MouseWatcher> m_gestures;
    std::unique_ptr<DesktopIntegration> m_integration;
};

// The helper for the compositor of this Wayland session, started; null when
// there is none Quorvi knows or it cannot be reached.
std::unique_ptr<CompositorHelper> createCompositorHelper();

} // namespace quorvi
