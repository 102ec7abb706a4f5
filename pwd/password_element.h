// The password element PWE: hunting and pecking (RFC 5931).
#pragma once

#include <cstdint>

struct EAPCB;

// For counter = 1, 2, ...:
//     pwd-seed = H(token | peer identity | server identity | password | counter)
//     pwd-value = KDF(pwd-seed, "EAP-pwd Hunting And Pecking", bit length of p)
// and the first pwd-value below p that is the x of a curve point becomes PWE, with the y whose
// lowest bit equals the lowest bit of pwd-seed. The identities and the password are the bytes
// before their terminators (aszIdentity and aszPassword of the work buffer); nothing else, no
// length field or separator, is hashed; the counter is one byte.
//
// The search always makes the rounds of counters 1 to 40, the same work in each, and takes the
// first point among them without a branch on which round gave it; its time does not depend on
// the password. Only when none of the 40 rounds gives a point (a chance of about 2^-40) does it
// go on, one round at a time, until one does, up to counter 255.
//
// The curve is pwb->exchange.pCurve and PWE goes into pwb->exchange.pPwe, a point already made
// for that curve. token is 4 bytes; the server identity serverIdLength bytes (may be 0).
//
// Returns 0 when PWE was found; 1 when the KDF failed or no counter gave a point (pPwe then
// must not be used); -1 when a working buffer can't be allocated or H_Init fails; the status of
// any other failing callee unchanged. Nothing stays allocated.
[[nodiscard]] int32_t Compute_Password_Element(EAPCB* pwb, const uint8_t* token,
                                               const uint8_t* serverId, uint32_t serverIdLength);
