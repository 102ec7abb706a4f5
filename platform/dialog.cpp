// The dialog services whose hooks both backends share.
#include "platform/backend.h"

intptr_t Platform_DialogBox(const PlatformDialogTemplate* dialog, PlatformModule resources,
                            PlatformWindow parent, PlatformDialogProc proc, intptr_t param)
{
    if (auto hook = Platform_Hooks().dialogBox)
        return hook(dialog, resources, parent, proc, param);
    return PlatformBackend_DialogBox(dialog, resources, parent, proc, param);
}

bool Platform_WindowRect(PlatformWindow window, PlatformRect* rect)
{
    if (auto hook = Platform_Hooks().windowRect)
        return hook(window, rect);
    return PlatformBackend_WindowRect(window, rect);
}

bool Platform_MoveWindow(PlatformWindow window, int32_t x, int32_t y)
{
    if (auto hook = Platform_Hooks().moveWindow)
        return hook(window, x, y);
    return PlatformBackend_MoveWindow(window, x, y);
}
