#include <cstdlib>
#include <cstring>

#include "platform/backend.h"
#include "platform/raseap.h"

// The local allocator: zero-filled blocks of the C heap, each with its size in a 16-byte header
// in front of it (as Windows' LocalSize knows a block's size), which keeps the alignment.
namespace {
thread_local uint32_t t_lastError = 0;
constexpr size_t kHeader = 16;
}  // namespace

void* PlatformBackend_LocalAlloc(size_t bytes)
{
    auto* base = bytes <= SIZE_MAX - kHeader ? static_cast<uint8_t*>(std::calloc(kHeader + bytes, 1)) : nullptr;
    if (base == nullptr) {
        t_lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    std::memcpy(base, &bytes, sizeof(bytes));
    return base + kHeader;
}

void PlatformBackend_LocalFree(void* block) { std::free(static_cast<uint8_t*>(block) - kHeader); }

size_t PlatformBackend_LocalSize(const void* block)
{
    size_t bytes = 0;
    std::memcpy(&bytes, static_cast<const uint8_t*>(block) - kHeader, sizeof(bytes));
    return bytes;
}

uint32_t Platform_GetLastError() { return t_lastError; }
void Platform_SetLastError(uint32_t error) { t_lastError = error; }
