#include "support/trace.h"
#include "ui/dialogs.h"

namespace {

// The rectangles are the platform's 32-bit coordinates; the sums below are taken in 64 bits so
// that no rectangle can overflow them, and the result is brought back into range.
int32_t Coordinate(int64_t value)
{
    if (value < INT32_MIN)
        return INT32_MIN;
    if (value > INT32_MAX)
        return INT32_MAX;
    return static_cast<int32_t>(value);
}

// The start of a span of `size` centered on [low, high): both halves truncate toward zero, as
// C++ division does, so a desktop with a negative origin gets the same arithmetic.
int64_t CenteredStart(int32_t low, int32_t high, int32_t start, int32_t end)
{
    return (static_cast<int64_t>(low) + high) / 2 - (static_cast<int64_t>(end) - start) / 2;
}

}  // namespace

void CenterDialog(PlatformWindow window)
{
    TracePrint(TRACE_VERBOSE, "CenterDialog :: %08X", TracePtr(window));
    PlatformRect desktop;
    PlatformRect dialog;
    if (!Platform_WindowRect(Platform_DesktopWindow(), &desktop) || !Platform_WindowRect(window, &dialog))
        return;
    const int32_t x = Coordinate(CenteredStart(desktop.left, desktop.right, dialog.left, dialog.right));
    const int32_t y = Coordinate(CenteredStart(desktop.top, desktop.bottom, dialog.top, dialog.bottom));
    static_cast<void>(Platform_MoveWindow(window, x, y));
    TracePrint(TRACE_VERBOSE, "CenterDialog :: centered");
}
