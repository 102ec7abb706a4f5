// The EAP-pwd part of a session: what the ID, Commit and Confirm exchanges leave for each other.
//
// The record lives at the end of the session's work buffer, which starts zero-filled, so every
// pointer starts null. It is filled in three steps, one per exchange: the ID exchange sets the
// ciphersuite, the curve and the password element and creates pSecret and pK; the Commit
// exchange sets everything about the two commits; the Confirm exchange the confirm values and
// the keys.
//
// Every field element here has the curve's wordCount words and comes, zero-filled, from
// Heap_Alloc; the points come from Ec_NewPoint; the two commit copies are blocks of the local
// allocator of 3n bytes, n being the byte length of p. All of them belong to the session and are
// released, wiped, when it ends (Pwd_ReleaseExchangeValues and the session's own release of the
// two copies).
#pragma once

#include <cstdint>

#include "crypto/ec.h"

struct PwdExchangeState {
    uint8_t abGroup[2];         // GroupDesc of the ID request, as received (most significant first)
    uint8_t bRandomFunction;    // RandomFunc of the ID request (1 once accepted)
    uint8_t bPrf;               // Prf of the ID request (1 once accepted)
    const EcCurve* pCurve;      // the group's curve
    EcPoint* pPwe;              // the password element
    uint64_t* pSecret;          // the peer's private value
    EcPoint* pK;                // the shared point K; its x is the shared secret k
    uint8_t abConfirm[32];      // the peer's confirm value, as sent
    uint8_t abServerConfirm[32];// the server's confirm value, as the peer computes it
    uint8_t* pCommit;           // the Commit payload the peer sent (3n bytes)
    uint8_t* pServerCommit;     // the Commit payload the server sent (3n bytes)
    uint64_t* pScalar;          // the peer's scalar
    uint64_t* pServerScalar;    // the server's scalar
    EcPoint* pElement;          // the peer's element
    EcPoint* pServerElement;    // the server's element
    uint8_t abMsk[64];          // MSK; its halves become the MPPE keys
    uint8_t abEmsk[64];         // EMSK
};

// Byte length n of the curve's prime, the width of every number on the wire.
inline int32_t Pwd_ByteLength(const EcCurve* curve) { return Field_ByteLength(curve->field); }

// Size in bytes of one Commit payload (and of each commit copy): 3n.
inline uint32_t Pwd_CommitLength(const EcCurve* curve)
{
    return 3u * static_cast<uint32_t>(Pwd_ByteLength(curve));
}

// Releases, wiped, the points and field elements of the state and sets their pointers to null:
// pPwe, pSecret, pK, pScalar, pServerScalar, pElement, pServerElement. The commit copies are
// the session's to release (they are blocks of the local allocator, traced by their owner).
void Pwd_ReleaseExchangeValues(PwdExchangeState* state);
