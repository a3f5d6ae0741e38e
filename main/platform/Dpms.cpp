// Kept apart from Qt headers: Xlib's macros (Bool, Status...) clash with them.
#include "platform/Dpms.h"

#include <cstdlib>

#ifdef BONKBELL_HAVE_X11
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#endif

namespace Dpms {

bool displayAsleep() {
#ifdef BONKBELL_HAVE_X11
    const char* name = std::getenv("DISPLAY");
    // With no DISPLAY set, or one that cannot be opened, nothing answers and the display counts as
    // awake.
    if (!name || !*name) return false;
    // A fresh connection on each call, closed again before returning.
    Display* display = XOpenDisplay(name);
    if (!display) return false;
    bool asleep = false;
    int eventBase = 0, errorBase = 0;
    if (DPMSQueryExtension(display, &eventBase, &errorBase) && DPMSCapable(display)) {
        CARD16 level = 0;
        BOOL enabled = False;
        // Only with DPMS enabled does a level other than On count as asleep.
        if (DPMSInfo(display, &level, &enabled) && enabled) asleep = level != DPMSModeOn;
    }
    XCloseDisplay(display);
    return asleep;
#else
    return false;
#endif
}

} // namespace Dpms
