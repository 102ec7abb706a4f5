// The message handler: one call per packet the host received (or none), on the session's work
// buffer.
//
//   received                      state       Action               result
//   nothing                       any         not written          0
//   Request/Response, succeeds    1, 3, 5     EAPACTION_Send       0, state advances
//   Request/Response, fails       1, 3, 5     EAPACTION_NoAction   722, state stays
//   Request/Response              7           EAPACTION_NoAction   722
//   a fragment with M, joined     1, 3, 5     EAPACTION_Send       0, the acknowledgement; state stays
//   the acknowledgement of a      3, 5, 7     EAPACTION_Send       0, the next fragment of the
//     fragment of the peer's                                          response
//   Success                       7           EAPACTION_Done       0, with the MPPE keys and the
//                                                                  credentials record to save
//   Success                       1, 3, 5     EAPACTION_NoAction   722
//   Failure                       any         EAPACTION_Done       0, authentication result 691
//   any other code                any         EAPACTION_NoAction   722
//
// A request is taken as the payload its state expects, whatever its Type and exchange number
// say; the L and M flags make it a fragment, joined with the others into that payload (and a
// response longer than the send buffer goes out in fragments), host/fragments.h. One whose
// Length is below that payload's minimum, or whose response fits the send buffer neither whole
// nor in fragments, fails like an exchange: nothing is read past Length and nothing written
// past cbSendPacket.
#include <cstring>
#include <span>

#include "host/eapcb.h"
#include "host/entry_points.h"
#include "host/fragments.h"
#include "host/identity_record.h"
#include "host/input_listing.h"
#include "host/mppe_attributes.h"
#include "host/saved_credentials.h"
#include "pwd/byte_reader.h"
#include "pwd/commit_exchange.h"
#include "pwd/confirm_exchange.h"
#include "pwd/id_exchange.h"
#include "pwd/pwd_message.h"
#include "pwd/session_keys.h"
#include "support/trace.h"

namespace {

constexpr uint32_t kHeaderLength = 4;  // Code, Id, Length

// The request's Length must cover the payload the state expects.
bool LongEnough(const PwdRequest& request, uint32_t minimumLength)
{
    if (request.truncated || request.length < minimumLength) {
        TracePrint(TRACE_ERROR, "RasEapMakeMessage :: packet length %d below the %d bytes expected",
                   static_cast<int32_t>(request.length), static_cast<int32_t>(minimumLength));
        return false;
    }
    return true;
}

bool IdRequest(EAPCB* pwb, const PwdRequest& request, PPP_EAP_PACKET* send, uint32_t cbSendPacket)
{
    TracePrint(TRACE_INFO, "RasEapMakeMessage :: PWDSTATE_IdRequest");
    const uint32_t identityLength = EAPCB_IdentityLength(pwb);
    const uint32_t length = PWD_ID_FIXED_LENGTH + identityLength;
    if (!LongEnough(request, PWD_MIN_ID_REQUEST))
        return false;
    // Unfragmented, the identity's terminator goes along, uncounted in Length.
    uint8_t* out = Fragments_ResponseArea(pwb, send, cbSendPacket, length, 1, PWDEXCH_Id);
    if (out == nullptr)
        return false;
    const std::span<const uint8_t> payload = request.payload;
    if (Eap_Pwd_Id_Exchange(pwb, payload.data(), static_cast<uint32_t>(payload.size())) != NO_ERROR) {
        TracePrint(TRACE_ERROR, "RasEapMakeMessage :: failed in Eap_Pwd_Id_Exchange");
        Fragments_DropResponse(pwb);
        return false;
    }
    TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: About to setup the header and id for ID Request/Response");
    out[0] = payload[0];  // GroupDesc as it came
    out[1] = payload[1];
    out[2] = 1;           // RandomFunc
    out[3] = 1;           // Prf
    std::memcpy(out + PWD_ID_OFFSET_TOKEN, payload.data() + PWD_ID_OFFSET_TOKEN, PWD_TOKEN_LENGTH);
    out[8] = 0;           // Prep
    TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: About to get length of identity");
    TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: Identity: %s, length of identity: %d", pwb->aszIdentity,
               static_cast<int32_t>(identityLength));
    std::memcpy(out + PWD_ID_FIXED_LENGTH, pwb->aszIdentity, identityLength + (Fragments_Sending(pwb) ? 0 : 1));
    Fragments_SendResponse(pwb, send, cbSendPacket, request.id, PWDEXCH_Id, length);
    pwb->dwState = PWDSTATE_CommitRequest;
    TracePrint(TRACE_INFO, "RasEapMakeMessage :: Send our identity (%s)", pwb->aszIdentity);
    return true;
}

bool CommitRequest(EAPCB* pwb, const PwdRequest& request, PPP_EAP_PACKET* send, uint32_t cbSendPacket)
{
    TracePrint(TRACE_INFO, "RasEapMakeMessage :: PWDSTATE_CommitRequest");
    const uint32_t length = Pwd_CommitLength(pwb->exchange.pCurve);
    if (!LongEnough(request, PWD_OFFSET_PAYLOAD + length))
        return false;
    uint8_t* out = Fragments_ResponseArea(pwb, send, cbSendPacket, length, 0, PWDEXCH_Commit);
    if (out == nullptr)
        return false;
    uint32_t produced = 0;
    if (Eap_Pwd_Commit_Exchange(pwb, request.payload.data(), out, &produced) != NO_ERROR) {
        TracePrint(TRACE_ERROR, "RasEapMakeMessage :: failed in Eap_Pwd_Commit_Exchange");
        Fragments_DropResponse(pwb);
        return false;
    }
    TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: Got back element and scalar:");
    TraceHexDump(TRACE_VERBOSE, out, static_cast<int32_t>(produced));
    TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: About to setup the header and id for Commit Request/Response");
    Fragments_SendResponse(pwb, send, cbSendPacket, request.id, PWDEXCH_Commit, produced);
    pwb->dwState = PWDSTATE_ConfirmRequest;
    TracePrint(TRACE_INFO, "RasEapMakeMessage :: Send the commit response");
    return true;
}

bool ConfirmRequest(EAPCB* pwb, const PwdRequest& request, PPP_EAP_PACKET* send, uint32_t cbSendPacket)
{
    TracePrint(TRACE_INFO, "RasEapMakeMessage :: PWDSTATE_ConfirmRequest");
    if (!LongEnough(request, PWD_MIN_CONFIRM_REQUEST))
        return false;
    uint8_t* out = Fragments_ResponseArea(pwb, send, cbSendPacket, PWD_CONFIRM_LENGTH, 0, PWDEXCH_Confirm);
    if (out == nullptr)
        return false;
    TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: About to setup the header and id for Confirm Request/Response");
    uint32_t produced = 0;
    if (Eap_Pwd_Confirm_Exchange(pwb, request.payload.data(), out, &produced) != 0) {
        TracePrint(TRACE_ERROR, "RasEapMakeMessage :: failed in Eap_Pwd_Confirm_Exchange");
        Fragments_DropResponse(pwb);
        return false;
    }
    if (Eap_Pwd_Compute_Keys(pwb) != 0) {
        TracePrint(TRACE_ERROR, "RasEapMakeMessage :: failed to compute keys");
        Fragments_DropResponse(pwb);
        return false;
    }
    Fragments_SendResponse(pwb, send, cbSendPacket, request.id, PWDEXCH_Confirm, produced);
    pwb->dwState = PWDSTATE_Done;
    TracePrint(TRACE_INFO, "RasEapMakeMessage :: send the confirm response");
    return true;
}

// The exchange of the state, on a whole message.
bool RunExchange(EAPCB* pwb, const PwdRequest& request, PPP_EAP_PACKET* send, uint32_t cbSendPacket)
{
    switch (pwb->dwState) {
    case PWDSTATE_IdRequest:
        return IdRequest(pwb, request, send, cbSendPacket);
    case PWDSTATE_CommitRequest:
        return CommitRequest(pwb, request, send, cbSendPacket);
    case PWDSTATE_ConfirmRequest:
        return ConfirmRequest(pwb, request, send, cbSendPacket);
    default:
        TracePrint(TRACE_INFO, "RasEapMakeMessage :: Got bad PWD state, we should never get here...");
        return false;
    }
}

// A Request or a Response from the server: the acknowledgement of a fragment of the peer's, a
// fragment of the server's, or a whole message for the exchange of the state.
bool HandleRequest(EAPCB* pwb, std::span<const uint8_t> packet, PPP_EAP_PACKET* send, uint32_t cbSendPacket)
{
    ByteReader reader = Reader_Start(packet);
    static_cast<void>(Reader_U8(reader));  // Code
    PwdRequest request{};
    request.id = Reader_U8(reader);
    request.length = Reader_U16(reader);
    static_cast<void>(Reader_U8(reader));  // Type: not examined
    request.header = Reader_U8(reader);
    request.payload = Reader_Rest(reader);
    request.truncated = reader.failed;

    TracePrint(TRACE_INFO, "RasEapMakeMessage :: Got EAPCODE_Request/EAPCODE_Response");
    const int32_t afterType = static_cast<int32_t>(packet.size()) - static_cast<int32_t>(PWD_OFFSET_EXCH);
    TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: EAPCODE_Request message with len:%d :", afterType);
    TraceHexDump(TRACE_VERBOSE, packet.data() + PWD_OFFSET_EXCH, afterType > 0 ? afterType : 0);

    if (Fragments_Sending(pwb))
        return Fragments_Continue(pwb, request, send, cbSendPacket);
    PwdRequest whole{};
    switch (Fragments_Receive(pwb, request, send, cbSendPacket, &whole)) {
    case FragmentStep::Refused:
        return false;
    case FragmentStep::Acknowledged:
        return true;
    case FragmentStep::Whole:
        break;
    }
    const bool accepted = RunExchange(pwb, whole, send, cbSendPacket);
    Fragments_Consumed(pwb, accepted);
    return accepted;
}

// EAP-Success: accepted only once the server's confirm has been verified. Hands the host the
// MPPE key attributes (the authentication succeeds without them when they can't be built) and
// the credentials record to save, when there is one. A repeated Success replaces what the
// earlier one built; a host that passes the same output record again must not find in it a
// pointer to a block released here, whatever the rebuild comes to.
// Returns false for the invalid-packet result; else *status is the record's status.
bool HandleSuccess(EAPCB* pwb, PPP_EAP_OUTPUT* output, uint32_t* status)
{
    TracePrint(TRACE_INFO, "RasEapMakeMessage :: Got EAPCODE_success");
    if (pwb->dwState != PWDSTATE_Done)
        return false;
    if (Fragments_Sending(pwb)) {
        TracePrint(TRACE_ERROR, "RasEapMakeMessage :: EAP-Success before the last fragment of the confirm response");
        return false;
    }
    TracePrint(TRACE_INFO, "RasEapMakeMessage :: Authentication succeeded");
    if (pwb->pUserAttributes != nullptr) {
        if (output->pUserAttributes == pwb->pUserAttributes)
            output->pUserAttributes = nullptr;
        EapUtilAuthAttributeArrayFree(pwb->pUserAttributes);
        pwb->pUserAttributes = nullptr;
    }
    if (pwb->pUserData != nullptr && output->pUserData == reinterpret_cast<BYTE*>(pwb->pUserData)) {
        output->fSaveUserData = FALSE;
        output->pUserData = nullptr;
        output->dwSizeOfUserData = 0;
    }
    const uint8_t* msk = pwb->exchange.abMsk;
    if (BuildMppeKeyAttributes(msk, msk + MPPE_KEY_LENGTH, &pwb->pUserAttributes) != NO_ERROR) {
        TracePrint(TRACE_ERROR, "RasEapMakeMessage :: failed to create MPPE attributes");
    } else {
        output->pUserAttributes = pwb->pUserAttributes;
        TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: Created MPPE attributes");
        TracePrint(TRACE_NEVER, "RasEapMakeMessage :: send:");
        TracePrint(TRACE_NEVER, "RasEapMakeMessage :: recv:");
    }
    output->Action = EAPACTION_Done;
    output->dwAuthResultCode = NO_ERROR;
    *status = EncryptData(pwb);
    if (*status == NO_ERROR && pwb->pUserData != nullptr) {
        output->fSaveUserData = TRUE;
        output->pUserData = reinterpret_cast<BYTE*>(pwb->pUserData);
        output->dwSizeOfUserData = sizeof(ENCRYPTED_USER_IDENTITY);
    }
    return true;
}

// One received packet. Returns NO_ERROR; ERROR_PPP_INVALID_PACKET with Action NoAction; or,
// after a Success, the failure of the credentials record.
uint32_t HandlePacket(EAPCB* pwb, const PPP_EAP_PACKET* received, PPP_EAP_PACKET* send, uint32_t cbSendPacket,
                      PPP_EAP_OUTPUT* output)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(received);
    ByteReader header = Reader_Start(std::span<const uint8_t>(bytes, kHeaderLength));
    const uint8_t code = Reader_U8(header);
    const uint8_t id = Reader_U8(header);
    const uint16_t length = Reader_U16(header);
    // What the host delivered is the packet as far as its Length goes.
    const std::span<const uint8_t> packet(bytes, length);

    TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: pReceivePacket = 0x%X, length: %d, id: %d", TracePtr(received),
               static_cast<int32_t>(length), static_cast<int32_t>(id));
    TraceHexDump(TRACE_VERBOSE, bytes, static_cast<int32_t>(length));

    uint32_t status = NO_ERROR;
    bool accepted = false;
    switch (code) {
    case EAPCODE_Request:
    case EAPCODE_Response:
        accepted = HandleRequest(pwb, packet, send, cbSendPacket);
        if (accepted)
            output->Action = EAPACTION_Send;
        break;
    case EAPCODE_Success:
        accepted = HandleSuccess(pwb, output, &status);
        break;
    case EAPCODE_Failure:
        TracePrint(TRACE_INFO, "RasEapMakeMessage :: Got EAPCODE_failure");
        TracePrint(TRACE_ERROR, "RasEapMakeMessage :: Authentication failed. Wrong password. ");
        output->Action = EAPACTION_Done;
        output->dwAuthResultCode = ERROR_AUTHENTICATION_FAILURE;
        accepted = true;
        break;
    default:
        TracePrint(TRACE_INFO, "RasEapMakeMessage :: Unexpected code %d", static_cast<int32_t>(code));
        break;
    }
    if (accepted)
        return status;
    output->Action = EAPACTION_NoAction;
    return ERROR_PPP_INVALID_PACKET;
}

// Identity and password that the interactive user interface collected replace those of the
// work buffer (no packet ever carries the password). Only an identity record is read.
void TakeInteractiveData(EAPCB* pwb, const PPP_EAP_INPUT* input)
{
    WideCopy identity;
    WideCopy_From(&identity, input->pDataFromInteractiveUI, input->dwSizeOfDataFromInteractiveUI / 2);
    const EAP_IDENTITY_DIALOG* record =
        IdentityRecord_From(input->pDataFromInteractiveUI, input->dwSizeOfDataFromInteractiveUI);
    TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: pEapInput ->username : %S", identity.text);
    TracePrint(TRACE_NEVER, "RasEapMakeMessage :: pEapInput ->password : %S",
               record != nullptr ? record->wszPassword : nullptr);
    TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: update user credentials in work buffer");
    if (record == nullptr)
        return;
    WideField_ToAnsi(record->wszIdentity, IDENTITY_UNITS, pwb->aszIdentity, sizeof(pwb->aszIdentity));
    WideField_ToAnsi(record->wszPassword, PASSWORD_UNITS, pwb->aszPassword, sizeof(pwb->aszPassword));
}

void TraceInput(const PPP_EAP_INPUT* input)
{
    TraceEapInput("RasEapMakeMessage", input);
    if (input->pDataFromInteractiveUI == nullptr)
        return;
    WideCopy identity;
    WideCopy_From(&identity, input->pDataFromInteractiveUI, input->dwSizeOfDataFromInteractiveUI / 2);
    const EAP_IDENTITY_DIALOG* record =
        IdentityRecord_From(input->pDataFromInteractiveUI, input->dwSizeOfDataFromInteractiveUI);
    TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: pEapInput ->pDataFromInteractiveUI ->identity : %S",
               identity.text);
    TracePrint(TRACE_NEVER, "RasEapMakeMessage :: pEapInput ->pDataFromInteractiveUI ->password : %S",
               record != nullptr ? record->wszPassword : nullptr);
}

void TraceWorkBuffer(const EAPCB* pwb)
{
    TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: pwb ->aszIdentity : %s", pwb->aszIdentity);
    TracePrint(TRACE_NEVER, "RasEapMakeMessage :: pwb ->aszPassword : %s", pwb->aszPassword);
    TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: pwb ->pDataFromInteractiveUI: %S",
               reinterpret_cast<const PlatformWChar*>(pwb->pDataFromInteractiveUI));
    TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: pwb ->dwSizeOfDataFromInteractiveUI: %d",
               static_cast<int32_t>(pwb->dwSizeOfDataFromInteractiveUI));
    TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: pwb ->bRecvPacketId: %d", static_cast<int32_t>(pwb->bRecvPacketId));
}

}  // namespace

DWORD WINAPI RasEapMakeMessage(VOID* pWorkBuf, PPP_EAP_PACKET* pReceivePacket, PPP_EAP_PACKET* pSendPacket,
                               DWORD cbSendPacket, PPP_EAP_OUTPUT* pEapOutput, PPP_EAP_INPUT* pEapInput)
{
    auto* pwb = static_cast<EAPCB*>(pWorkBuf);
    TracePrint(TRACE_INFO, "RasEapMakeMessage :: Enter");
    TracePrint(TRACE_VERBOSE, "RasEapMakeMessage :: pSendPacket = 0x%X, with an output buffer of %d size",
               TracePtr(pSendPacket), static_cast<int32_t>(cbSendPacket));
    if (pEapInput != nullptr)
        TraceInput(pEapInput);
    TraceWorkBuffer(pwb);

    uint32_t status = NO_ERROR;
    if (pReceivePacket != nullptr)
        status = HandlePacket(pwb, pReceivePacket, pSendPacket, cbSendPacket, pEapOutput);
    // A credentials record that could not be made ends the call here.
    const bool recordFailed = status != NO_ERROR && status != ERROR_PPP_INVALID_PACKET;
    if (!recordFailed && pEapInput != nullptr && pEapInput->fDataReceivedFromInteractiveUI)
        TakeInteractiveData(pwb, pEapInput);

    TracePrint(TRACE_INFO, "RasEapMakeMessage :: exit with status: %d", static_cast<int32_t>(status));
    return status;
}
