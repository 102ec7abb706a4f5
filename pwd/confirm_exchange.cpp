#include "pwd/confirm_exchange.h"

#include "crypto/common.h"
#include "crypto/hmac.h"
#include "host/eapcb.h"
#include "platform/platform.h"
#include "pwd/pwd_memory.h"
#include "pwd/pwd_message.h"
#include "support/trace.h"

namespace {

constexpr char kRoutine[] = "Compute_Confirm";
constexpr int32_t kSiteAllocate = 301;
constexpr int32_t kSiteRelease = 302;

// The comparison takes the same time wherever the two values differ. Its verdict is public
// (the exchange goes on or fails where everyone can see it); the bytes compared are not.
bool SameConfirm(const uint8_t* a, const uint8_t* b)
{
    uint8_t difference = 0;
    for (uint32_t i = 0; i < PWD_CONFIRM_LENGTH; ++i)
        difference = static_cast<uint8_t>(difference | (a[i] ^ b[i]));
    const auto verdict = static_cast<uint8_t>((static_cast<uint32_t>(difference) + 0xFFu) >> 8);
    Platform_MarkPublic(&verdict, sizeof(verdict));
    return verdict == 0;
}

int32_t Confirm(const PwdExchangeState* state, const uint8_t* first, const uint8_t* second,
                uint8_t* output)
{
    uint8_t ciphersuite[4];
    Pwd_Ciphersuite(state, ciphersuite);

    const PrimeField* field = state->pCurve->field;
    const int32_t n = Field_ByteLength(field);
    const uint32_t commitLength = Pwd_CommitLength(state->pCurve);
    Scoped<LocalBuffer> k{{Local_Allocate(kRoutine, static_cast<uint32_t>(n), kSiteAllocate),
                           static_cast<uint32_t>(n), kRoutine, kSiteRelease, false}};
    if (k.value.bytes == nullptr) {
        TracePrint(TRACE_ERROR, "Compute_Confirm :: failed to allocate %d bits", field->bitLength);
        return -1;
    }
    int32_t status = Field_ToBytes(field, state->pK->x, k.value.bytes, n);
    if (status != 0)
        return status;

    TracePrint(TRACE_VERBOSE, "Compute_Confirm :: H_Init");
    Scoped<HmacContext*> hash{nullptr};
    if (H_Init(&hash.value) != 0)
        return -1;
    status = H_Update(hash.value, k.value.bytes, static_cast<uint32_t>(n));
    if (status == 0)
        status = H_Update(hash.value, first, commitLength);
    if (status == 0)
        status = H_Update(hash.value, second, commitLength);
    if (status == 0)
        status = H_Update(hash.value, ciphersuite, sizeof(ciphersuite));
    if (status == 0)
        status = H_Final(hash.value, output);
    return status;
}

}  // namespace

void Pwd_Ciphersuite(const PwdExchangeState* state, uint8_t* ciphersuite)
{
    ciphersuite[0] = state->abGroup[0];
    ciphersuite[1] = state->abGroup[1];
    ciphersuite[2] = state->bRandomFunction;
    ciphersuite[3] = state->bPrf;
}

int32_t Compute_Confirm(const PwdExchangeState* state, const uint8_t* first, const uint8_t* second,
                        uint8_t* output)
{
    TracePrint(TRACE_VERBOSE, "Compute_Confirm :: Enter");
    const int32_t status = Confirm(state, first, second, output);
    if (status == 0)
        TracePrint(TRACE_VERBOSE, "Compute_Confirm :: Exit success");
    return status;
}

int32_t Eap_Pwd_Confirm_Exchange(EAPCB* pwb, const uint8_t* serverConfirm, uint8_t* send,
                                 uint32_t* sendLength)
{
    TracePrint(TRACE_INFO, "Eap_Pwd_Confirm_Exchange :: Enter");
    PwdExchangeState* st = &pwb->exchange;
    int32_t result = -1;
    if (Compute_Confirm(st, st->pServerCommit, st->pCommit, st->abServerConfirm) != 0)
        TracePrint(TRACE_ERROR, "Eap_Pwd_Commit_Exchange :: unable to compute expected confirm");
    else if (!SameConfirm(st->abServerConfirm, serverConfirm))
        TracePrint(TRACE_ERROR, "Eap_Pwd_Commit_Exchange :: failed to compare confirm messages");
    else if (Compute_Confirm(st, st->pCommit, st->pServerCommit, st->abConfirm) != 0)
        TracePrint(TRACE_ERROR, "Eap_Pwd_Commit_Exchange :: unable to computed confirm");
    else {
        static_cast<void>(CopyBytes(send, st->abConfirm, static_cast<int32_t>(PWD_CONFIRM_LENGTH)));
        Platform_MarkPublic(send, PWD_CONFIRM_LENGTH);
        *sendLength = PWD_CONFIRM_LENGTH;
        result = 0;
    }
    TracePrint(TRACE_INFO, "Eap_Pwd_Commit_Exchange :: exit with status: %d", result);
    return result;
}
