// The identity record that the identity dialog fills, as it reaches RasEapBegin (user data,
// interactive data or connection data) and RasEapMakeMessage: 1062 bytes, UTF-16 strings with
// their terminators, no gaps. It is recognised by its exact size.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "platform/raseap.h"

inline constexpr uint32_t IDENTITY_UNITS = 274;
inline constexpr uint32_t PASSWORD_UNITS = 257;

struct EAP_IDENTITY_DIALOG {
    WCHAR wszIdentity[IDENTITY_UNITS];  // domain, backslash and user name, or the user name
    WCHAR wszPassword[PASSWORD_UNITS];
};
static_assert(sizeof(EAP_IDENTITY_DIALOG) == 1062);

// A wide string taken from a block the host passed, at most `units` code units of it and
// always terminated, so that neither a conversion nor a trace line reads past the block.
struct WideCopy {
    PlatformWChar text[IDENTITY_UNITS];
};

// Copies up to min(units, IDENTITY_UNITS - 1) code units of source, stopping at its
// terminator, and terminates the copy. A null source gives the empty string; so does 0 units.
void WideCopy_From(WideCopy* copy, const void* source, uint32_t units);

// Wipes the copy (it may have held a password).
void WideCopy_Wipe(WideCopy* copy);

// The block as an identity record when it has exactly the record's size, else null.
const EAP_IDENTITY_DIALOG* IdentityRecord_From(const void* block, uint32_t size);

// A wide field of `units` code units (terminated within them or cut there) converted to the
// ANSI code page into a field of capacity bytes, cut and terminated; the copy made on the way
// is wiped.
void WideField_ToAnsi(const WCHAR* field, uint32_t units, char* destination, uint32_t capacity);
