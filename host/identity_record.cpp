#include "host/identity_record.h"

#include <cstring>

#include "crypto/common.h"

void WideCopy_From(WideCopy* copy, const void* source, uint32_t units)
{
    const uint32_t limit = units < IDENTITY_UNITS - 1 ? units : IDENTITY_UNITS - 1;
    const auto* bytes = static_cast<const uint8_t*>(source);
    uint32_t i = 0;
    // Unit by unit through memcpy: a block from the host need not be aligned for its strings.
    for (; bytes != nullptr && i < limit; ++i) {
        PlatformWChar unit;
        std::memcpy(&unit, bytes + 2 * i, sizeof(unit));
        if (unit == 0)
            break;
        copy->text[i] = unit;
    }
    copy->text[i] = 0;
}

void WideCopy_Wipe(WideCopy* copy) { SecureZero(copy, sizeof(*copy)); }

const EAP_IDENTITY_DIALOG* IdentityRecord_From(const void* block, uint32_t size)
{
    return block != nullptr && size == sizeof(EAP_IDENTITY_DIALOG) ? static_cast<const EAP_IDENTITY_DIALOG*>(block)
                                                                     : nullptr;
}

void WideField_ToAnsi(const WCHAR* field, uint32_t units, char* destination, uint32_t capacity)
{
    WideCopy copy;
    WideCopy_From(&copy, field, units);
    static_cast<void>(Platform_WideToAnsi(copy.text, destination, capacity));
    WideCopy_Wipe(&copy);
}
