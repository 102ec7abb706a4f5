#include "pwd/id_exchange.h"

#include <span>

#include "host/eapcb.h"
#include "pwd/byte_reader.h"
#include "pwd/password_element.h"
#include "pwd/pwd_memory.h"
#include "pwd/pwd_message.h"
#include "support/trace.h"

namespace {

struct GroupEntry {
    uint16_t group;
    const EcCurve* curve;
};

// The groups of the IANA registry this method supports. P-224 is known to the curve layer but
// has no group number here.
constexpr GroupEntry kGroups[] = {
    {19, &EcCurve_P256},
    {20, &EcCurve_P384},
    {21, &EcCurve_P521},
    {25, &EcCurve_P192},
};

const EcCurve* FindCurve(uint16_t group)
{
    for (const GroupEntry& entry : kGroups)
        if (entry.group == group)
            return entry.curve;
    return nullptr;
}

// Creates PWE, the private value and K for the selected curve.
uint32_t CreateWorkingValues(PwdExchangeState* st, int32_t group)
{
    if (Ec_NewPoint(st->pCurve, &st->pPwe) != 0) {
        TracePrint(TRACE_ERROR, "Eap_Pwd_Id_Exchange(peer) :: failed to compute new point for group %d", group);
        return ERROR_INVALID_PARAMETER;
    }
    st->pSecret = FieldElement_New(st->pCurve);
    if (st->pSecret == nullptr) {
        TracePrint(TRACE_ERROR, "Eap_Pwd_Id_Exchange(peer) :: failed to compute prime field for group %d", group);
        return ERROR_INVALID_PARAMETER;
    }
    if (Ec_NewPoint(st->pCurve, &st->pK) != 0) {
        TracePrint(TRACE_ERROR,
                   "Eap_Pwd_Id_Exchange(peer) :: failed to compute new point for shared secret using group %d",
                   group);
        return ERROR_INVALID_PARAMETER;
    }
    return NO_ERROR;
}

uint32_t Exchange(EAPCB* pwb, const uint8_t* payload, uint32_t length)
{
    ByteReader reader = Reader_Start(std::span<const uint8_t>(payload, length));
    const std::span<const uint8_t> groupBytes = Reader_Bytes(reader, 2);
    const uint8_t randomFunction = Reader_U8(reader);
    const uint8_t prf = Reader_U8(reader);
    const std::span<const uint8_t> token = Reader_Bytes(reader, PWD_TOKEN_LENGTH);
    static_cast<void>(Reader_U8(reader));  // Prep: not examined
    const std::span<const uint8_t> serverId = Reader_Rest(reader);
    if (reader.failed) {
        TracePrint(TRACE_ERROR, "Eap_Pwd_Id_Exchange(peer) :: ID payload of %d bytes is too short",
                   static_cast<int32_t>(length));
        return ERROR_INVALID_PARAMETER;
    }

    if (randomFunction != 1 || prf != 1)
        return ERROR_NOT_SUPPORTED;

    PwdExchangeState* st = &pwb->exchange;
    st->abGroup[0] = groupBytes[0];
    st->abGroup[1] = groupBytes[1];
    st->bRandomFunction = randomFunction;
    st->bPrf = prf;
    const int32_t group = (groupBytes[0] << 8) | groupBytes[1];
    TracePrint(TRACE_INFO, "Eap_Pwd_Id_Exchange(peer) :: server group %d", group);

    const EcCurve* curve = FindCurve(static_cast<uint16_t>(group));
    if (curve == nullptr) {
        TracePrint(TRACE_ERROR, "Eap_Pwd_Id_Exchange(peer) :: unknown group %ld", group);
        return ERROR_NOT_SUPPORTED;
    }
    // An earlier failed run may have left values made for its own curve: they go first.
    Pwd_ReleaseExchangeValues(st);
    st->pCurve = curve;

    const uint32_t result = CreateWorkingValues(st, group);
    if (result != NO_ERROR)
        return result;
    // The server identity may be empty; its pointer then ends the payload and nothing is read.
    if (Compute_Password_Element(pwb, token.data(), payload + PWD_ID_FIXED_LENGTH,
                                 static_cast<uint32_t>(serverId.size())) != 0)
        return ERROR_INVALID_PARAMETER;
    return NO_ERROR;
}

}  // namespace

uint32_t Eap_Pwd_Id_Exchange(EAPCB* pwb, const uint8_t* payload, uint32_t length)
{
    TracePrint(TRACE_INFO, "Eap_Pwd_Id_Exchange(peer) :: enter");
    const uint32_t result = Exchange(pwb, payload, length);
    TracePrint(TRACE_INFO, "Eap_Pwd_Id_Exchange(peer) :: exit with Status: %d", static_cast<int32_t>(result));
    return result;
}
