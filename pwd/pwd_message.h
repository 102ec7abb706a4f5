// The bytes of an EAP-pwd conversation (RFC 5931 over RFC 3748) as the peer sees them.
//
//   offset 0  Code          1 byte
//          1  Id            1 byte
//          2  Length        2 bytes, most significant first, the whole packet from Code on
//          4  Type          1 byte, 52
//          5  EAP-pwd hdr   L (0x80), M (0x40), PWD-Exch (bits 0 to 5)
//          6  payload       ID, Commit or Confirm
//
// ID payload: GroupDesc (2), RandomFunc (1), Prf (1), Token (4), Prep (1), Identity (rest).
// Commit payload: ElementX, ElementY, Scalar, n bytes each, big-endian, left-padded with zeros.
// Confirm payload: one 32-byte HMAC-SHA-256 output.
//
// Which payload a received request carries is decided by the session state alone: Type and the
// EAP-pwd header byte are not examined, and the payload always starts at offset 6. The peer
// never sets L or M, so nothing here is fragmented.
#pragma once

#include <cstdint>

inline constexpr uint8_t EAP_TYPE_PWD = 52;

inline constexpr uint8_t PWDEXCH_Id = 1;
inline constexpr uint8_t PWDEXCH_Commit = 2;
inline constexpr uint8_t PWDEXCH_Confirm = 3;

inline constexpr uint32_t PWD_OFFSET_TYPE = 4;
inline constexpr uint32_t PWD_OFFSET_EXCH = 5;
inline constexpr uint32_t PWD_OFFSET_PAYLOAD = 6;

// ID payload: the fixed part before the identity, and where its fields sit.
inline constexpr uint32_t PWD_ID_FIXED_LENGTH = 9;
inline constexpr uint32_t PWD_ID_OFFSET_TOKEN = 4;
inline constexpr uint32_t PWD_TOKEN_LENGTH = 4;

inline constexpr uint32_t PWD_CONFIRM_LENGTH = 32;

// Smallest Length of a received request for each payload: 15 for ID, 6 + 3n for Commit (see
// Pwd_CommitLength), 38 for Confirm.
inline constexpr uint32_t PWD_MIN_ID_REQUEST = PWD_OFFSET_PAYLOAD + PWD_ID_FIXED_LENGTH;
inline constexpr uint32_t PWD_MIN_CONFIRM_REQUEST = PWD_OFFSET_PAYLOAD + PWD_CONFIRM_LENGTH;
