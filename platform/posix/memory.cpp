#include <cstdlib>

#include "platform/backend.h"
#include "platform/raseap.h"

namespace {
thread_local uint32_t t_lastError = 0;
}  // namespace

void* PlatformBackend_LocalAlloc(size_t bytes)
{
    void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (block == nullptr)
        t_lastError = ERROR_NOT_ENOUGH_MEMORY;
    return block;
}

void PlatformBackend_LocalFree(void* block) { std::free(block); }

uint32_t Platform_GetLastError() { return t_lastError; }
void Platform_SetLastError(uint32_t error) { t_lastError = error; }
