#include "platform.h"

#include "x11/x11platform.h"

namespace quorvi {

std::unique_ptr<Platform> createSessionPlatform()
{
    // X11 (and XWayland) is the one session served so far; a Wayland
    // compositor's own backend takes its place here when it comes.
    return std::make_unique<X11Platform>();
}

} // namespace quorvi
