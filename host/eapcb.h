// The work buffer of one authentication: everything the session holds from RasEapBegin to
// RasEapEnd. RasEapBegin allocates it zero-filled from the local allocator and fills the
// identity part; RasEapMakeMessage moves it through the states below; RasEapEnd wipes and
// releases it with everything it owns.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "platform/raseap.h"
#include "pwd/pwd_state.h"

// The credentials record saved after a success; the session owns it until RasEapEnd.
struct ENCRYPTED_USER_IDENTITY;

// Session states. Only these four values occur; the state moves forward one step per accepted
// request and stays where it is when an exchange fails.
inline constexpr uint32_t PWDSTATE_IdRequest = 1;       // waiting for the ID request
inline constexpr uint32_t PWDSTATE_CommitRequest = 3;   // waiting for the Commit request
inline constexpr uint32_t PWDSTATE_ConfirmRequest = 5;  // waiting for the Confirm request
inline constexpr uint32_t PWDSTATE_Done = 7;            // waiting for EAP-Success or EAP-Failure

// Field sizes, terminators included.
inline constexpr uint32_t EAPCB_IDENTITY_SIZE = 274;
inline constexpr uint32_t EAPCB_PASSWORD_SIZE = 257;

// One EAP-pwd message crossing in fragments, in either direction: the whole payload in a block
// of the local allocator that the work buffer owns until the message is complete (or the
// session ends).
struct PwdPieces {
    uint8_t* pbMessage;  // cbTotal bytes, or null while no message is in fragments
    uint32_t cbTotal;    // the message's Total-Length
    uint32_t cbDone;     // bytes joined (received) or sent so far
    uint32_t cbLast;     // received: the size of the last fragment joined
    uint8_t bExchange;   // the message's exchange number
};

struct EAPCB {
    char aszIdentity[EAPCB_IDENTITY_SIZE];   // ANSI, terminated; the ID response's Identity
    char aszPassword[EAPCB_PASSWORD_SIZE];   // ANSI, terminated; never sent
    uint32_t dwFlags;                        // the host's RAS_EAP_FLAG_* word at session start
    uint32_t dwInitialId;                    // the host's initial EAP Identifier
    uint8_t* pDataFromInteractiveUI;         // never set by the library; released at the end
    uint8_t bRecvPacketId;                   // never set by the library
    uint32_t dwSizeOfDataFromInteractiveUI;  // never set by the library
    RAS_AUTH_ATTRIBUTE* pUserAttributes;     // the MPPE key attributes, lent to the host
    ENCRYPTED_USER_IDENTITY* pUserData;      // the credentials record, lent to the host
    uint32_t dwState;                        // one of PWDSTATE_*
    PwdExchangeState exchange;               // the EAP-pwd values
    PwdPieces incoming;                      // a server's message being joined
    PwdPieces outgoing;                      // the peer's response being sent in fragments
};

// Lengths of the identity and the password without their terminators. Both fields are always
// terminated; the bound (one less than the field) only keeps a damaged buffer from being read,
// terminator included, past its field.
inline uint32_t EAPCB_TextLength(const char* field, uint32_t size)
{
    const void* end = std::memchr(field, 0, size - 1);
    return end != nullptr ? static_cast<uint32_t>(static_cast<const char*>(end) - field) : size - 1;
}

inline uint32_t EAPCB_IdentityLength(const EAPCB* pwb) { return EAPCB_TextLength(pwb->aszIdentity, EAPCB_IDENTITY_SIZE); }
// The password's bytes are secret, its length is not (hashing it takes time by the length):
// the whole field is scanned with the terminator found by arithmetic, not asked byte by byte,
// and only the count is let out.
inline uint32_t EAPCB_PasswordLength(const EAPCB* pwb)
{
    uint32_t length = 0;
    uint32_t ended = 0;  // 1 from the first zero byte on
    for (uint32_t i = 0; i < EAPCB_PASSWORD_SIZE - 1; ++i) {
        const uint32_t byte = static_cast<uint8_t>(pwb->aszPassword[i]);
        ended |= (byte - 1u) >> 31;
        length += ended ^ 1u;
    }
    Platform_MarkPublic(&length, sizeof(length));
    return length;
}
