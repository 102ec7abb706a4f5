#include "platform/platform.h"

PlatformHooks& Platform_Hooks()
{
    static PlatformHooks hooks{};
    return hooks;
}
