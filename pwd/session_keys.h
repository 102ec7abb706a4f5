// The session keys of a completed exchange.
#pragma once

#include <cstdint>

struct EAPCB;

// With the ciphersuite, both scalars, k and both confirm values of the exchange state:
//     method-id  = H(ciphersuite | scalar_P | scalar_S)
//     Session-ID = 52 | method-id                          (33 bytes)
//     MK         = H(k | confirm_P | confirm_S)
//     MSK | EMSK = KDF(MK, Session-ID, 1024 bits)
// into abMsk and abEmsk (64 bytes each). Returns 0; ERROR_OUTOFMEMORY when its buffer can't be
// allocated; -1 when H_Init or the KDF fails; any other failing callee's status. On failure
// abMsk and abEmsk are not to be used.
[[nodiscard]] int32_t Eap_Pwd_Compute_Keys(EAPCB* pwb);
