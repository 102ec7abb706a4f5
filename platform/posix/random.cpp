#include "platform/platform.h"

#include <cerrno>
#include <sys/random.h>

bool Platform_OsRandom(uint8_t* buffer, size_t length)
{
    if (auto hook = Platform_Hooks().osRandom)
        return hook(buffer, length);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = getrandom(buffer + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    // Whatever the system's generator gives is secret (the random generator's seed, the
    // protection's keys).
    Platform_MarkSecret(buffer, length);
    return true;
}
