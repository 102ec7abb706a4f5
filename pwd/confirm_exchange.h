// The Confirm exchange: each side proves that it holds the same k and saw the same commits.
#pragma once

#include <cstdint>

struct EAPCB;
struct PwdExchangeState;

// The ciphersuite as it is hashed: the two group bytes as the ID request carried them, then
// RandomFunc, then Prf.
void Pwd_Ciphersuite(const PwdExchangeState* state, uint8_t* ciphersuite /* 4 bytes */);

// output = H(k | first | second | ciphersuite), with k the x of K as n bytes and first and
// second two commit records of 3n bytes (element x | element y | scalar). Returns 0; -1 when
// the k buffer can't be allocated or H_Init fails; any other failing callee's status.
[[nodiscard]] int32_t Compute_Confirm(const PwdExchangeState* state, const uint8_t* first,
                                      const uint8_t* second, uint8_t* output /* 32 bytes */);

// Checks the server's 32-byte confirm against H(k | server commit | peer commit | ciphersuite)
// and only then computes the peer's, H(k | peer commit | server commit | ciphersuite), into
// abConfirm and the send buffer (room for 32 bytes); *sendLength becomes 32. So a wrong
// password never leads to a Confirm response. Returns 0, else -1.
[[nodiscard]] int32_t Eap_Pwd_Confirm_Exchange(EAPCB* pwb, const uint8_t* serverConfirm, uint8_t* send,
                                               uint32_t* sendLength);
