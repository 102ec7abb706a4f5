#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <bcrypt.h>

#include "platform/platform.h"

bool Platform_OsRandom(uint8_t* buffer, size_t length)
{
    if (auto hook = Platform_Hooks().osRandom)
        return hook(buffer, length);
    while (length > 0) {
        const ULONG chunk = length > 0x10000000u ? 0x10000000u : static_cast<ULONG>(length);
        if (BCryptGenRandom(nullptr, buffer, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
            return false;
        buffer += chunk;
        length -= chunk;
    }
    return true;
}
