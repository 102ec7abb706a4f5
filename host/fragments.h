// EAP-pwd fragmentation (RFC 5931) in the message handler: the receive step that joins a
// server's fragments into the message the exchange reads, and the send step that hands the
// host a response longer than its send buffer one fragment at a time.
//
// Receiving. A request with L or M, or any request while a message is being joined, is a
// fragment. The first one (L) announces the Total-Length, at most what the largest message of
// the session's state can be: its payload (the ID payload an unfragmented request could carry,
// 65529 bytes; the group's Commit payload, 3n; the Confirm payload, 32) and the three bytes of
// the EAP-pwd header and the Total-Length, which some servers count in it and others do not;
// once the Confirm has been answered, nothing. Every later fragment is of the first one's
// exchange and carries no L, and together they never pass the Total-Length (a fragment may be
// empty). The message ends with the fragment without M, so one with M may not fill the
// Total-Length. Each
// fragment with M is answered by an acknowledgement; the last one hands the joined message to
// the exchange, which checks its length as that of an unfragmented request. A fragment that
// breaks any of these rules is refused like a malformed request, with a trace line of its own,
// and changes nothing: the fragments joined so far stay, so the server's next or repeated
// fragment continues the message. When the exchange refuses the joined message, the last
// fragment is given back, so that the same fragment sent again runs the exchange again; when
// it accepts it, the message is released.
//
// Sending. A response that does not fit the host's send buffer is written into a message of
// the work buffer instead, when the buffer takes at least a first fragment (9 bytes), and goes
// out in fragments that each fill the send buffer: L and the Total-Length on the first, M on
// all but the last. Each later one answers the server's acknowledgement, an empty request (of
// the same exchange, says RFC 5931, but servers differ there, so its header byte is not
// examined); anything else meanwhile is refused and changes nothing. The message is released
// with the last fragment.
#pragma once

#include <cstdint>
#include <span>

#include "host/eapcb.h"
#include "platform/raseap.h"
#include "pwd/pwd_message.h"

// A received request as the handler reads it: the header and the bytes after the EAP-pwd
// header byte, all within Length.
struct PwdRequest {
    uint8_t id;
    uint8_t header;  // the EAP-pwd header byte: L, M, exchange
    uint32_t length;
    std::span<const uint8_t> payload;
    bool truncated;  // Length does not even cover the headers
};

enum class FragmentStep {
    Whole,         // *whole is the message for the exchange: the request itself or the joined one
    Acknowledged,  // a fragment was joined and its acknowledgement written into the send buffer
    Refused,       // the invalid-packet result; nothing changed
};

// The receive step for one request (see above).
FragmentStep Fragments_Receive(EAPCB* pwb, const PwdRequest& request, PPP_EAP_PACKET* send,
                               uint32_t cbSendPacket, PwdRequest* whole);
// After the exchange ran on what Fragments_Receive gave it: a joined message is released when
// the exchange accepted it, and its last fragment given back when it refused it.
void Fragments_Consumed(EAPCB* pwb, bool accepted);

// Where the exchange writes a response payload of `length` bytes: the send buffer's payload
// area when the response and `uncounted` bytes after it fit, else the message that goes out in
// fragments (allocated here). Null, with a trace line, when neither can be had.
uint8_t* Fragments_ResponseArea(EAPCB* pwb, PPP_EAP_PACKET* send, uint32_t cbSendPacket, uint32_t length,
                                uint32_t uncounted, uint8_t exchange);
// Whether the response area is a message to be sent in fragments.
inline bool Fragments_Sending(const EAPCB* pwb) { return pwb->outgoing.pbMessage != nullptr; }
// The exchange succeeded: writes the response's headers (unfragmented), or its first fragment.
void Fragments_SendResponse(EAPCB* pwb, PPP_EAP_PACKET* send, uint32_t cbSendPacket, uint8_t id,
                            uint8_t exchange, uint32_t length);
// The exchange failed: the message meant to go out in fragments is released.
void Fragments_DropResponse(EAPCB* pwb);
// While a response is going out: the server's acknowledgement gets the next fragment; anything
// else is refused. Returns whether a fragment was written.
bool Fragments_Continue(EAPCB* pwb, const PwdRequest& request, PPP_EAP_PACKET* send, uint32_t cbSendPacket);

// Session end: both messages released, wiped.
void Fragments_Release(EAPCB* pwb);

// Code, Id, Length and Type of a response, and its EAP-pwd header byte.
void Pwd_WriteResponseHeader(PPP_EAP_PACKET* send, uint8_t id, uint8_t header, uint32_t length);
inline uint8_t* Pwd_Payload(PPP_EAP_PACKET* packet)
{
    return reinterpret_cast<uint8_t*>(packet) + PWD_OFFSET_PAYLOAD;
}
