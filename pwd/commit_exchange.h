// The Commit exchange: the peer's scalar and element go out, the server's come in, and both
// sides arrive at the shared point K.
#pragma once

#include <cstdint>

struct EAPCB;

// With r the group order and PWE, pSecret and pK from the ID exchange:
//     private = random mod r (into pSecret), mask = random mod r,
//     scalar = (private + mask) mod r, element = -(mask * PWE),
//     K = private * (scalar_S * PWE + element_S),
// the index S marking the server's values, read from its Commit payload: x, y and scalar of n
// bytes each (3n bytes are read; n = the byte length of p). The server's values must be valid:
// coordinates below p, the point on the curve, 1 < scalar < r, and K not the point at infinity.
//
// Writes the peer's Commit payload (x | y | scalar, n bytes each) to `send` (room for 3n bytes)
// and sets *sendLength to 3n. Leaves copies of both commit payloads, both scalars and both
// elements in the exchange state; a run after an earlier failed one releases what that run left
// before it makes its own.
//
// Returns NO_ERROR, or ERROR_INVALID_PARAMETER on any failure.
[[nodiscard]] uint32_t Eap_Pwd_Commit_Exchange(EAPCB* pwb, const uint8_t* serverCommit, uint8_t* send,
                                               uint32_t* sendLength);
