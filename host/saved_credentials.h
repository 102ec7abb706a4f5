// The credentials record the library asks the host to save after a successful authentication:
// the identity in clear and the password protected for the current user account by the
// platform's data-protection service, so that a later session can start without asking. 792
// bytes, recognised by its size; the host hands it back unchanged.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

struct EAPCB;

inline constexpr uint32_t SAVED_IDENTITY_SIZE = 274;
inline constexpr uint32_t SAVED_PASSWORD_CAPACITY = 512;

struct ENCRYPTED_USER_IDENTITY {
    char szIdentity[SAVED_IDENTITY_SIZE];                  // ANSI, terminated, at most 273 bytes
    uint32_t cbEncryptedPassword;                          // bytes of the protected password
    uint8_t abEncryptedPassword[SAVED_PASSWORD_CAPACITY];  // the blob, then zero bytes
};
// Offsets 274 and 275 are alignment, zero as allocated.
static_assert(offsetof(ENCRYPTED_USER_IDENTITY, cbEncryptedPassword) == 276);
static_assert(offsetof(ENCRYPTED_USER_IDENTITY, abEncryptedPassword) == 280);
static_assert(sizeof(ENCRYPTED_USER_IDENTITY) == 792);
// The stored length is little-endian, which is how both targets keep a uint32_t.
static_assert(std::endian::native == std::endian::little);

// Builds the record in pwb->pUserData (an earlier one is released first): the identity, cut
// to 273 bytes, and the protected blob of the password with its terminating zero byte. On
// return pwb->pUserData holds a record only when it is ready to be saved. Returns 0 (with no
// record when the service cannot protect the password: the host keeps the record it has); the
// platform's last error (never 0) when the record cannot be allocated; ERROR_NOT_ENOUGH_MEMORY
// when the blob is longer than 512 bytes (no record).
[[nodiscard]] uint32_t EncryptData(EAPCB* pwb);

// The unprotected password of a saved record: a block of `size` bytes from the local allocator
// (null and 0 when there is none). The password runs to its first zero byte or to the end of
// the block; the owner wipes all `size` bytes and releases the block with RasEapFreeMemory.
struct PlainPassword {
    uint8_t* bytes;
    uint32_t size;
};

// The password's length in bytes: up to its first zero byte, never past the block.
uint32_t PlainPassword_Length(const PlainPassword& password);

// Unprotects the password of a saved record (the caller's aligned copy of what the host
// stored). A stored length above the field's 512 bytes is refused before the service is
// asked; a blob the service cannot unprotect (another account's, a damaged one, an empty one)
// gives no password. Never fails otherwise.
[[nodiscard]] PlainPassword DecryptData(const ENCRYPTED_USER_IDENTITY* record);
