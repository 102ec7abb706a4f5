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
// A message longer than a packet crosses in fragments (RFC 5931): the first carries L and, right
// after the EAP-pwd header, the two-byte Total-Length, the length of the whole payload; every
// fragment but the last carries M, and each one with M is answered by an EAP-pwd packet of the
// same exchange with no payload, the acknowledgement the sender waits for before the next.
//
//   first fragment    Code Id Length Type | L M exch | Total-Length (2) | payload bytes
//   later fragments   Code Id Length Type |   M exch |                   payload bytes
//   last fragment     Code Id Length Type |     exch |                   payload bytes
//   acknowledgement   Code Id 00 06  Type |     exch |
//
// Which payload a received request carries is decided by the session state alone: Type and the
// exchange number are not examined, and the payload of an unfragmented request always starts
// at offset 6.
#pragma once

#include <cstdint>

inline constexpr uint8_t EAP_TYPE_PWD = 52;

inline constexpr uint8_t PWDEXCH_Id = 1;
inline constexpr uint8_t PWDEXCH_Commit = 2;
inline constexpr uint8_t PWDEXCH_Confirm = 3;

inline constexpr uint32_t PWD_OFFSET_TYPE = 4;
inline constexpr uint32_t PWD_OFFSET_EXCH = 5;
inline constexpr uint32_t PWD_OFFSET_PAYLOAD = 6;

// The EAP-pwd header byte: the two flags and the exchange number below them.
inline constexpr uint8_t PWD_FLAG_L = 0x80;       // Total-Length follows the header
inline constexpr uint8_t PWD_FLAG_M = 0x40;       // more fragments follow
inline constexpr uint8_t PWD_EXCH_MASK = 0x3F;
inline constexpr uint32_t PWD_TOTAL_LENGTH_SIZE = 2;
// An acknowledgement is the bare headers; a fragment carries at least one byte more, the first
// one the Total-Length as well.
inline constexpr uint32_t PWD_ACK_LENGTH = PWD_OFFSET_PAYLOAD;
inline constexpr uint32_t PWD_MIN_FRAGMENT = PWD_OFFSET_PAYLOAD + 1;
inline constexpr uint32_t PWD_MIN_FIRST_FRAGMENT = PWD_OFFSET_PAYLOAD + PWD_TOTAL_LENGTH_SIZE + 1;

// ID payload: the fixed part before the identity, and where its fields sit.
inline constexpr uint32_t PWD_ID_FIXED_LENGTH = 9;
inline constexpr uint32_t PWD_ID_OFFSET_TOKEN = 4;
inline constexpr uint32_t PWD_TOKEN_LENGTH = 4;

inline constexpr uint32_t PWD_CONFIRM_LENGTH = 32;

// Smallest Length of a received request for each payload: 15 for ID, 6 + 3n for Commit (see
// Pwd_CommitLength), 38 for Confirm.
inline constexpr uint32_t PWD_MIN_ID_REQUEST = PWD_OFFSET_PAYLOAD + PWD_ID_FIXED_LENGTH;
inline constexpr uint32_t PWD_MIN_CONFIRM_REQUEST = PWD_OFFSET_PAYLOAD + PWD_CONFIRM_LENGTH;
// The largest ID payload: what one unfragmented request can carry (Length is 16 bits). A
// fragmented ID request may announce no more.
inline constexpr uint32_t PWD_MAX_ID_PAYLOAD = 0xFFFF - PWD_OFFSET_PAYLOAD;
