#include "platform/platform.h"

#include <new>
#include <pthread.h>

PlatformMutex Platform_CreateMutex()
{
    if (auto hook = Platform_Hooks().createMutex)
        return hook();
    auto* mutex = new (std::nothrow) pthread_mutex_t;
    if (mutex == nullptr)
        return nullptr;
    if (pthread_mutex_init(mutex, nullptr) != 0) {
        delete mutex;
        return nullptr;
    }
    return mutex;
}

bool Platform_CloseMutex(PlatformMutex handle)
{
    if (handle == nullptr)
        return false;
    auto* mutex = static_cast<pthread_mutex_t*>(handle);
    const bool ok = pthread_mutex_destroy(mutex) == 0;
    delete mutex;
    return ok;
}
