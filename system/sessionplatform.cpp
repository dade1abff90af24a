#include "platform.h"

#include "wayland/compositorhelper.h"
#include "wayland/waylandplatform.h"
#include "x11/x11platform.h"

#include <QGuiApplication>

namespace quorvi {

std::unique_ptr<Platform> createSessionPlatform()
{
    // Qt draws on Wayland natively where the session is Wayland; an
    // application forced onto XWayland sees an X server that hears nothing
    // of the native windows around it, and gets the X11 platform's limits.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return std::make_unique<WaylandPlatform>(createCompositorHelper());
    return std::make_unique<X11Platform>();
}

} // namespace quorvi
