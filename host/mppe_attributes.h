// The session keys as the host takes them: an array of two vendor-specific attributes,
// MS-MPPE-Send-Key and MS-MPPE-Recv-Key (RFC 2548), ended by a raatMinimum entry.
//
// Each value is the body of a RADIUS Vendor-Specific attribute without its outer type and
// length (which raaType and dwLength carry), 56 bytes:
//     0  Vendor-Id 311, most significant byte first: 00 00 01 37
//     4  Vendor-Type: 16 (Send-Key) or 17 (Recv-Key)
//     5  Vendor-Length: 52
//     6  Salt: 00 00
//     8  Key-Length: 32
//     9  the 32 key bytes, in the clear (no salt or encryption applied)
//    41  15 zero bytes, so that Key-Length, key and padding make 48 bytes, a multiple of 16
// The array and every value are separate zero-filled blocks of the local allocator; the
// values are wiped before they are released.
#pragma once

#include <cstdint>

#include "platform/raseap.h"

inline constexpr uint32_t MS_VENDOR_ID = 311;
inline constexpr uint8_t MS_MPPE_SEND_KEY = 16;
inline constexpr uint8_t MS_MPPE_RECV_KEY = 17;
inline constexpr uint32_t MPPE_KEY_LENGTH = 32;

// Builds the array from the two 32-byte keys (the first and the second half of the MSK).
// Returns 0 with the array in *attributes, or ERROR_OUTOFMEMORY with *attributes null and
// nothing left allocated.
[[nodiscard]] uint32_t BuildMppeKeyAttributes(const uint8_t* sendKey, const uint8_t* recvKey,
                                              RAS_AUTH_ATTRIBUTE** attributes);

// Fills entry with the MPPE key attribute of vendorType for the 32-byte key. Returns the status
// of EapUtilAuthAttributeInsertVSA.
[[nodiscard]] uint32_t InsertMppeKeyAttribute(RAS_AUTH_ATTRIBUTE* entry, uint8_t vendorType,
                                              const uint8_t* key);

// A zero-filled array with room for count attributes and the raatMinimum entry after them, or
// null.
RAS_AUTH_ATTRIBUTE* EapUtilAuthAttributeArrayAlloc(uint32_t count);

// Makes entry a vendor-specific attribute: raaType raatVendorSpecific, dwLength
// dataLength + 6, and a value holding the vendor id (4 bytes, most significant first), the
// vendor type, dataLength + 2 and the data. Returns 0, or ERROR_OUTOFMEMORY when the value
// can't be allocated (the entry then keeps its type and length with a null value).
[[nodiscard]] uint32_t EapUtilAuthAttributeInsertVSA(RAS_AUTH_ATTRIBUTE* entry, uint32_t vendorId,
                                                     uint8_t vendorType, const uint8_t* data,
                                                     uint8_t dataLength);

// Releases the array (null accepted): every value up to the raatMinimum entry is wiped and
// released, then the array.
void EapUtilAuthAttributeArrayFree(RAS_AUTH_ATTRIBUTE* attributes);
