#include "host/mppe_attributes.h"

#include "crypto/common.h"
#include "pwd/pwd_memory.h"
#include "support/trace.h"

namespace {

constexpr int32_t kSiteArrayAllocate = 701;
constexpr int32_t kSiteValueAllocate = 702;
constexpr int32_t kSiteValueRelease = 703;
constexpr int32_t kSiteArrayRelease = 704;

constexpr uint32_t kVsaHeaderLength = 6;  // vendor id, vendor type, vendor length
// Salt (2), Key-Length (1), key (32), padding (15).
constexpr uint8_t kMppeDataLength = 50;
constexpr uint32_t kMppeKeyOffset = 3;
static_assert(kMppeKeyOffset + MPPE_KEY_LENGTH + 15 == kMppeDataLength);

}  // namespace

RAS_AUTH_ATTRIBUTE* EapUtilAuthAttributeArrayAlloc(uint32_t count)
{
    TracePrint(TRACE_INFO, "EapUtilAuthAttributeArrayAlloc :: Enter");
    const uint32_t size = (count + 1) * static_cast<uint32_t>(sizeof(RAS_AUTH_ATTRIBUTE));
    auto* attributes = reinterpret_cast<RAS_AUTH_ATTRIBUTE*>(
        Local_Allocate("EapUtilAuthAttributeArrayAlloc", size, kSiteArrayAllocate));
    if (attributes != nullptr)
        attributes[count].raaType = raatMinimum;
    TracePrint(TRACE_INFO, "EapUtilAuthAttributeArrayAlloc :: exit with pointer %08X", TracePtr(attributes));
    return attributes;
}

uint32_t EapUtilAuthAttributeInsertVSA(RAS_AUTH_ATTRIBUTE* entry, uint32_t vendorId, uint8_t vendorType,
                                       const uint8_t* data, uint8_t dataLength)
{
    TracePrint(TRACE_INFO, "EapUtilAuthAttributeInsertVSA :: Enter");
    entry->raaType = raatVendorSpecific;
    entry->dwLength = dataLength + kVsaHeaderLength;
    uint8_t* value = Local_Allocate("EapUtilAuthAttributeInsertVSA", entry->dwLength, kSiteValueAllocate);
    entry->Value = value;
    uint32_t status = NO_ERROR;
    if (value != nullptr) {
        value[0] = static_cast<uint8_t>(vendorId >> 24);
        value[1] = static_cast<uint8_t>(vendorId >> 16);
        value[2] = static_cast<uint8_t>(vendorId >> 8);
        value[3] = static_cast<uint8_t>(vendorId);
        value[4] = vendorType;
        value[5] = static_cast<uint8_t>(dataLength + 2);
        static_cast<void>(CopyBytes(value + kVsaHeaderLength, data, dataLength));
    } else {
        TracePrint(TRACE_ERROR, "EapUtilAuthAttributeInsertVSA :: failed to allocate %d bytes",
                   static_cast<int32_t>(entry->dwLength));
        status = ERROR_OUTOFMEMORY;
    }
    TracePrint(TRACE_INFO, "EapUtilAuthAttributeInsertVSA :: exit with %d status", static_cast<int32_t>(status));
    return status;
}

uint32_t InsertMppeKeyAttribute(RAS_AUTH_ATTRIBUTE* entry, uint8_t vendorType, const uint8_t* key)
{
    uint8_t data[kMppeDataLength] = {};
    data[2] = static_cast<uint8_t>(MPPE_KEY_LENGTH);
    static_cast<void>(CopyBytes(data + kMppeKeyOffset, key, static_cast<int32_t>(MPPE_KEY_LENGTH)));
    const uint32_t status = EapUtilAuthAttributeInsertVSA(entry, MS_VENDOR_ID, vendorType, data, kMppeDataLength);
    SecureZero(data, sizeof(data));
    return status;
}

uint32_t BuildMppeKeyAttributes(const uint8_t* sendKey, const uint8_t* recvKey, RAS_AUTH_ATTRIBUTE** attributes)
{
    RAS_AUTH_ATTRIBUTE* array = EapUtilAuthAttributeArrayAlloc(2);
    uint32_t status = ERROR_OUTOFMEMORY;
    if (array != nullptr) {
        status = InsertMppeKeyAttribute(&array[0], MS_MPPE_SEND_KEY, sendKey);
        if (status == NO_ERROR)
            status = InsertMppeKeyAttribute(&array[1], MS_MPPE_RECV_KEY, recvKey);
    }
    if (status == NO_ERROR) {
        *attributes = array;
        return NO_ERROR;
    }
    EapUtilAuthAttributeArrayFree(array);
    *attributes = nullptr;
    return status;
}

void EapUtilAuthAttributeArrayFree(RAS_AUTH_ATTRIBUTE* attributes)
{
    TracePrint(TRACE_INFO, "EapUtilAuthAttributeArrayFree :: Enter");
    if (attributes != nullptr) {
        uint32_t count = 0;
        for (RAS_AUTH_ATTRIBUTE* entry = attributes; entry->raaType != raatMinimum; ++entry, ++count) {
            if (entry->Value == nullptr)
                continue;
            Local_Release("EapUtilAuthAttributeArrayFree", entry->Value, entry->dwLength, kSiteValueRelease);
            entry->Value = nullptr;
        }
        Local_Release("EapUtilAuthAttributeArrayFree", attributes,
                      (count + 1) * static_cast<uint32_t>(sizeof(RAS_AUTH_ATTRIBUTE)), kSiteArrayRelease);
    }
    TracePrint(TRACE_INFO, "EapUtilAuthAttributeArrayFree :: exit");
}
