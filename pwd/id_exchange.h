// The ID exchange: the server's ID request offers a ciphersuite; the peer accepts it, selects
// the group's curve and derives the password element.
#pragma once

#include <cstdint>

struct EAPCB;

// Handles the ID payload (the bytes from packet offset 6, length = Length - 6, at least 9): the
// group must be 19 (P-256), 20 (P-384), 21 (P-521) or 25 (P-192) and RandomFunc and Prf must
// be 1. Stores the group bytes, RandomFunc and Prf in the exchange state, selects the curve,
// creates PWE, the private value and K, and derives PWE from the token and the server identity
// of the payload. The ID response is the caller's to build; the token is not stored.
//
// A run after an earlier failed one releases what that run created before it makes its own.
//
// Returns NO_ERROR; ERROR_NOT_SUPPORTED for a ciphersuite or group it doesn't support;
// ERROR_INVALID_PARAMETER when the payload is too short, a working value can't be created or no
// password element can be derived.
[[nodiscard]] uint32_t Eap_Pwd_Id_Exchange(EAPCB* pwb, const uint8_t* payload, uint32_t length);
