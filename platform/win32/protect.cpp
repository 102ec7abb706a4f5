#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincrypt.h>

#include "platform/backend.h"

namespace {

// Hands the service's result on in a block of the seam's own allocator (so that it is counted
// like every other local block) and wipes and releases the service's block.
uint32_t Hand(DATA_BLOB& result, uint8_t** out, uint32_t* outLength)
{
    auto* copy = static_cast<uint8_t*>(Platform_LocalAlloc(result.cbData));
    if (copy != nullptr)
        CopyMemory(copy, result.pbData, result.cbData);
    SecureZeroMemory(result.pbData, result.cbData);
    LocalFree(result.pbData);
    if (copy == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    *out = copy;
    *outLength = result.cbData;
    return 0;
}

}  // namespace

uint32_t PlatformBackend_ProtectData(const uint8_t* data, uint32_t length, uint8_t** blob, uint32_t* blobLength)
{
    DATA_BLOB in{length, const_cast<BYTE*>(data)};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
        return GetLastError();
    return Hand(out, blob, blobLength);
}

uint32_t PlatformBackend_UnprotectData(const uint8_t* blob, uint32_t blobLength, uint8_t** data, uint32_t* length)
{
    DATA_BLOB in{blobLength, const_cast<BYTE*>(blob)};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
        return GetLastError();
    return Hand(out, data, length);
}
