#include "host/fragments.h"

#include <cstring>

#include "pwd/byte_reader.h"
#include "pwd/pwd_memory.h"
#include "support/trace.h"

namespace {

constexpr int32_t kSiteIncomingAllocate = 901;
constexpr int32_t kSiteIncomingRelease = 902;
constexpr int32_t kSiteOutgoingAllocate = 903;
constexpr int32_t kSiteOutgoingRelease = 904;
constexpr int32_t kSiteOutgoingDrop = 905;
constexpr int32_t kSiteIncomingEnd = 906;
constexpr int32_t kSiteOutgoingEnd = 907;

void ReleasePieces(PwdPieces* pieces, int32_t site, const char* routine = "RasEapMakeMessage")
{
    if (pieces->pbMessage != nullptr)
        Local_Release(routine, pieces->pbMessage, pieces->cbTotal, site);
    *pieces = PwdPieces{};
}

// The largest payload a request in this state can carry.
uint32_t LargestPayload(const EAPCB* pwb)
{
    switch (pwb->dwState) {
    case PWDSTATE_IdRequest:
        return PWD_MAX_ID_PAYLOAD;
    case PWDSTATE_CommitRequest:
        return Pwd_CommitLength(pwb->exchange.pCurve);
    case PWDSTATE_ConfirmRequest:
        return PWD_CONFIRM_LENGTH;
    default:
        return 0;
    }
}

// The most a fragmented message may announce in this state: the largest payload, and the three
// bytes of the EAP-pwd header and the Total-Length itself, which some servers count in it
// (hostapd does, FreeRADIUS does not). Once the Confirm is answered, nothing.
uint32_t LargestMessage(const EAPCB* pwb)
{
    const uint32_t payload = LargestPayload(pwb);
    return payload == 0 ? 0 : payload + 1 + PWD_TOTAL_LENGTH_SIZE;
}

bool RoomFor(uint32_t cbSendPacket, uint32_t needed)
{
    if (cbSendPacket >= needed)
        return true;
    TracePrint(TRACE_ERROR, "RasEapMakeMessage :: send buffer of %d bytes too small, %d needed",
               static_cast<int32_t>(cbSendPacket), static_cast<int32_t>(needed));
    return false;
}

// Checks a fragment against the message being joined (or, with L, the state) and reads its
// piece. Changes nothing; false with the reason traced.
bool ReadFragment(const EAPCB* pwb, const PwdRequest& request, uint32_t* total, std::span<const uint8_t>* piece)
{
    const PwdPieces& in = pwb->incoming;
    const bool joining = in.pbMessage != nullptr;
    const bool first = (request.header & PWD_FLAG_L) != 0;
    const bool more = (request.header & PWD_FLAG_M) != 0;
    const uint8_t exchange = request.header & PWD_EXCH_MASK;
    if (request.truncated) {
        TracePrint(TRACE_ERROR, "RasEapMakeMessage :: fragment of %d bytes shorter than the EAP-pwd header",
                   static_cast<int32_t>(request.length));
        return false;
    }
    ByteReader reader = Reader_Start(request.payload);
    uint32_t joined = 0;
    if (first) {
        *total = Reader_U16(reader);
        if (reader.failed) {
            TracePrint(TRACE_ERROR, "RasEapMakeMessage :: fragment of %d bytes too short for its Total-Length",
                       static_cast<int32_t>(request.length));
            return false;
        }
        if (joining) {
            TracePrint(TRACE_ERROR, "RasEapMakeMessage :: Total-Length on a fragment after the first");
            return false;
        }
        if (*total > LargestMessage(pwb)) {
            TracePrint(TRACE_ERROR, "RasEapMakeMessage :: Total-Length %d above the %d bytes the state takes",
                       static_cast<int32_t>(*total), static_cast<int32_t>(LargestMessage(pwb)));
            return false;
        }
    } else {
        if (!joining) {
            TracePrint(TRACE_ERROR, "RasEapMakeMessage :: first fragment without Total-Length");
            return false;
        }
        if (exchange != in.bExchange) {
            TracePrint(TRACE_ERROR, "RasEapMakeMessage :: fragment of exchange %d while joining exchange %d",
                       static_cast<int32_t>(exchange), static_cast<int32_t>(in.bExchange));
            return false;
        }
        *total = in.cbTotal;
        joined = in.cbDone;
    }
    *piece = Reader_Rest(reader);
    const uint32_t size = static_cast<uint32_t>(piece->size());
    const uint32_t room = *total - joined;
    if (size > room) {
        TracePrint(TRACE_ERROR, "RasEapMakeMessage :: fragment of %d bytes passes the Total-Length of %d, %d joined",
                   static_cast<int32_t>(size), static_cast<int32_t>(*total), static_cast<int32_t>(joined));
        return false;
    }
    if (more && size == room) {
        TracePrint(TRACE_ERROR,
                   "RasEapMakeMessage :: fragment of %d bytes fills the Total-Length of %d, yet more are to follow",
                   static_cast<int32_t>(size), static_cast<int32_t>(*total));
        return false;
    }
    return true;
}

}  // namespace

void Pwd_WriteResponseHeader(PPP_EAP_PACKET* send, uint8_t id, uint8_t header, uint32_t length)
{
    send->Code = EAPCODE_Response;
    send->Id = id;
    send->Length[0] = static_cast<uint8_t>(length >> 8);
    send->Length[1] = static_cast<uint8_t>(length);
    send->Data[0] = EAP_TYPE_PWD;
    send->Data[1] = header;
}

FragmentStep Fragments_Receive(EAPCB* pwb, const PwdRequest& request, PPP_EAP_PACKET* send,
                               uint32_t cbSendPacket, PwdRequest* whole)
{
    PwdPieces& in = pwb->incoming;
    const bool more = (request.header & PWD_FLAG_M) != 0;
    const uint8_t exchange = request.header & PWD_EXCH_MASK;
    // Neither flag and nothing being joined: an unfragmented request, read as it always was
    // (its header byte may even be missing).
    if (in.pbMessage == nullptr && (request.truncated || (request.header & (PWD_FLAG_L | PWD_FLAG_M)) == 0)) {
        *whole = request;
        return FragmentStep::Whole;
    }
    uint32_t total = 0;
    std::span<const uint8_t> piece;
    if (!ReadFragment(pwb, request, &total, &piece))
        return FragmentStep::Refused;
    if (more && !RoomFor(cbSendPacket, PWD_ACK_LENGTH))
        return FragmentStep::Refused;
    const uint32_t size = static_cast<uint32_t>(piece.size());
    if (in.pbMessage == nullptr) {
        // The first fragment. One with L and no M is the whole message: nothing to join.
        if (!more) {
            *whole = PwdRequest{request.id, exchange, PWD_OFFSET_PAYLOAD + size, piece, false};
            return FragmentStep::Whole;
        }
        uint8_t* message = Local_Allocate("RasEapMakeMessage", total, kSiteIncomingAllocate);
        if (message == nullptr) {
            TracePrint(TRACE_ERROR, "RasEapMakeMessage :: Out of memory");
            return FragmentStep::Refused;
        }
        in = PwdPieces{message, total, 0, 0, exchange};
    }
    std::memcpy(in.pbMessage + in.cbDone, piece.data(), size);
    in.cbDone += size;
    in.cbLast = size;
    TracePrint(TRACE_INFO, "RasEapMakeMessage :: fragment of %d bytes of exchange %d, %d of %d bytes joined",
               static_cast<int32_t>(size), static_cast<int32_t>(exchange), static_cast<int32_t>(in.cbDone),
               static_cast<int32_t>(in.cbTotal));
    if (more) {
        Pwd_WriteResponseHeader(send, request.id, exchange, PWD_ACK_LENGTH);
        TracePrint(TRACE_INFO, "RasEapMakeMessage :: Send the fragment acknowledgement");
        return FragmentStep::Acknowledged;
    }
    TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: joined message of %d bytes:", static_cast<int32_t>(in.cbDone));
    TraceHexDump(TRACE_VERBOSE, in.pbMessage, static_cast<int32_t>(in.cbDone));
    *whole = PwdRequest{request.id, in.bExchange, PWD_OFFSET_PAYLOAD + in.cbDone,
                        std::span<const uint8_t>(in.pbMessage, in.cbDone), false};
    return FragmentStep::Whole;
}

void Fragments_Consumed(EAPCB* pwb, bool accepted)
{
    PwdPieces& in = pwb->incoming;
    // A message being joined when the exchange ran is the one it ran on.
    if (in.pbMessage == nullptr)
        return;
    if (accepted) {
        ReleasePieces(&in, kSiteIncomingRelease);
        return;
    }
    in.cbDone -= in.cbLast;
    in.cbLast = 0;
    TracePrint(TRACE_INFO, "RasEapMakeMessage :: %d of %d bytes stay joined, for the last fragment again",
               static_cast<int32_t>(in.cbDone), static_cast<int32_t>(in.cbTotal));
}

uint8_t* Fragments_ResponseArea(EAPCB* pwb, PPP_EAP_PACKET* send, uint32_t cbSendPacket, uint32_t length,
                                uint32_t uncounted, uint8_t exchange)
{
    if (cbSendPacket >= PWD_OFFSET_PAYLOAD + length + uncounted)
        return Pwd_Payload(send);
    // Fragments help only when the send buffer takes a first one.
    if (cbSendPacket < PWD_MIN_FIRST_FRAGMENT) {
        static_cast<void>(RoomFor(cbSendPacket, PWD_OFFSET_PAYLOAD + length + uncounted));
        return nullptr;
    }
    uint8_t* message = Local_Allocate("RasEapMakeMessage", length, kSiteOutgoingAllocate);
    if (message == nullptr) {
        TracePrint(TRACE_ERROR, "RasEapMakeMessage :: Out of memory");
        return nullptr;
    }
    pwb->outgoing = PwdPieces{message, length, 0, 0, exchange};
    TracePrint(TRACE_INFO, "RasEapMakeMessage :: response of %d bytes goes in fragments of at most %d bytes",
               static_cast<int32_t>(length), static_cast<int32_t>(cbSendPacket));
    return message;
}

namespace {

// The next fragment of the outgoing message, as large as the send buffer takes (at least
// PWD_MIN_FIRST_FRAGMENT bytes for the first, PWD_MIN_FRAGMENT for a later one); the message is
// released with the last.
void SendFragment(EAPCB* pwb, PPP_EAP_PACKET* send, uint32_t cbSendPacket, uint8_t id)
{
    PwdPieces& out = pwb->outgoing;
    const bool first = out.cbDone == 0;
    const uint32_t headers = PWD_OFFSET_PAYLOAD + (first ? PWD_TOTAL_LENGTH_SIZE : 0);
    const uint32_t room = cbSendPacket - headers;
    const uint32_t left = out.cbTotal - out.cbDone;
    const uint32_t size = left < room ? left : room;
    const bool more = size < left;
    const uint8_t header = static_cast<uint8_t>(out.bExchange | (first ? PWD_FLAG_L : 0) | (more ? PWD_FLAG_M : 0));
    Pwd_WriteResponseHeader(send, id, header, headers + size);
    uint8_t* at = Pwd_Payload(send);
    if (first) {
        at[0] = static_cast<uint8_t>(out.cbTotal >> 8);
        at[1] = static_cast<uint8_t>(out.cbTotal);
        at += PWD_TOTAL_LENGTH_SIZE;
    }
    std::memcpy(at, out.pbMessage + out.cbDone, size);
    out.cbDone += size;
    TracePrint(TRACE_INFO, "RasEapMakeMessage :: Send fragment of %d bytes, %d of %d bytes sent",
               static_cast<int32_t>(size), static_cast<int32_t>(out.cbDone), static_cast<int32_t>(out.cbTotal));
    if (!more)
        ReleasePieces(&out, kSiteOutgoingRelease);
}

}  // namespace

void Fragments_SendResponse(EAPCB* pwb, PPP_EAP_PACKET* send, uint32_t cbSendPacket, uint8_t id,
                            uint8_t exchange, uint32_t length)
{
    if (Fragments_Sending(pwb))
        SendFragment(pwb, send, cbSendPacket, id);
    else
        Pwd_WriteResponseHeader(send, id, exchange, PWD_OFFSET_PAYLOAD + length);
}

void Fragments_DropResponse(EAPCB* pwb) { ReleasePieces(&pwb->outgoing, kSiteOutgoingDrop); }

bool Fragments_Continue(EAPCB* pwb, const PwdRequest& request, PPP_EAP_PACKET* send, uint32_t cbSendPacket)
{
    // Only the empty payload makes an acknowledgement: its EAP-pwd header byte is no more
    // examined than that of an unfragmented request, for FreeRADIUS 3.2.1 fills it with the
    // next exchange's number or with other bits (0x03, 0x92 seen acknowledging a Commit).
    if (request.truncated || request.length != PWD_ACK_LENGTH) {
        TracePrint(TRACE_ERROR,
                   "RasEapMakeMessage :: expected the acknowledgement of a fragment, an empty request, got Length %d",
                   static_cast<int32_t>(request.length));
        return false;
    }
    if (!RoomFor(cbSendPacket, PWD_MIN_FRAGMENT))
        return false;
    TracePrint(TRACE_INFO, "RasEapMakeMessage :: Got the fragment acknowledgement");
    SendFragment(pwb, send, cbSendPacket, request.id);
    return true;
}

void Fragments_Release(EAPCB* pwb)
{
    ReleasePieces(&pwb->incoming, kSiteIncomingEnd, "RasEapEnd");
    ReleasePieces(&pwb->outgoing, kSiteOutgoingEnd, "RasEapEnd");
}
