#include "pwd/commit_exchange.h"

#include "crypto/common.h"
#include "crypto/random.h"
#include "crypto/words.h"
#include "host/eapcb.h"
#include "platform/platform.h"
#include "pwd/pwd_memory.h"
#include "support/trace.h"

namespace {

constexpr char kRoutine[] = "Eap_Pwd_Commit_Exchange";
constexpr int32_t kSiteRandomAllocate = 201;
constexpr int32_t kSiteRandomRelease = 202;
constexpr int32_t kSiteCommitAllocate = 203;
constexpr int32_t kSiteServerCommitAllocate = 204;
constexpr int32_t kSiteStaleRelease = 205;
// Draws of a private value and mask before the exchange gives up on the generator.
constexpr int32_t kMaximumDraws = 16;

uint32_t Fail(const char* line)
{
    TracePrint(TRACE_ERROR, line);
    return ERROR_INVALID_PARAMETER;
}

// What an earlier failed run left in the state goes before this run makes its own.
void ReleaseStaleCommit(PwdExchangeState* st)
{
    const uint32_t size = Pwd_CommitLength(st->pCurve);
    if (st->pCommit != nullptr)
        Local_Release(kRoutine, st->pCommit, size, kSiteStaleRelease);
    if (st->pServerCommit != nullptr)
        Local_Release(kRoutine, st->pServerCommit, size, kSiteStaleRelease);
    st->pCommit = nullptr;
    st->pServerCommit = nullptr;
    FieldElement_Free(st->pScalar, st->pCurve);
    FieldElement_Free(st->pServerScalar, st->pCurve);
    st->pScalar = nullptr;
    st->pServerScalar = nullptr;
    Release(st->pElement);
    Release(st->pServerElement);
}

// 1 when 1 < value < r, else 0, from every word of value: the private value, the mask and
// their sum are secret.
uint64_t BetweenOneAndOrder(const PrimeField* field, const uint64_t* value, const uint64_t* order)
{
    const int32_t n = field->wordCount;
    return Words_IsGreater(n, value, WORDS_ONE) & Words_IsGreater(n, order, value);
}

// 1 when a conversion's status is 0, else 0, as a 0/1 word.
uint64_t Succeeded(int32_t status)
{
    return Words_NonZeroBit(static_cast<uint64_t>(static_cast<uint32_t>(status))) ^ 1u;
}

// A verdict on a secret draw that is public from here on: a refused draw is thrown away and
// drawn again, which shows in the time taken anyway, while the draw itself stays secret. The
// verdict and the conversion's status, which tells only as much, are declared public (for the
// secret-taint check) before the one branch on them.
bool Public(uint64_t verdict)
{
    Platform_MarkPublic(&verdict, sizeof verdict);
    return verdict != 0;
}

int32_t PublicStatus(int32_t status)
{
    Platform_MarkPublic(&status, sizeof status);
    return status;
}

// The server's element and scalar from its payload, checked: each coordinate below p, the
// point on the curve, 1 < scalar < r. Conditional ok: what the server sends is public, and so
// is the verdict on it.
bool TakeServerValues(PwdExchangeState* st, const uint8_t* serverCommit, const uint64_t* order)
{
    const PrimeField* field = st->pCurve->field;
    const int32_t n = Field_ByteLength(field);
    EcPoint* element = st->pServerElement;
    if (Field_FromBytes(field, element->x, serverCommit, n) != 0 ||
        Field_FromBytes(field, element->y, serverCommit + n, n) != 0 ||
        Field_FromBytes(field, st->pServerScalar, serverCommit + 2 * n, n) != 0)
        return false;
    return Field_Compare(field, element->x, field->modulus) < 0 &&
           Field_Compare(field, element->y, field->modulus) < 0 &&
           Ec_IsOnCurve(st->pCurve, element->x, element->y) == 0 &&
           BetweenOneAndOrder(field, st->pServerScalar, order) != 0;
}

uint32_t Exchange(EAPCB* pwb, const uint8_t* serverCommit, uint8_t* send, uint32_t* sendLength)
{
    PwdExchangeState* st = &pwb->exchange;
    const EcCurve* curve = st->pCurve;
    const PrimeField* field = curve->field;
    const int32_t n = Field_ByteLength(field);
    const uint32_t commitLength = Pwd_CommitLength(curve);

    // Released in the reverse order: the random buffer, the order, the mask, tmppt, tmppt2 and
    // last the generator.
    Scoped<RandomContext*> random{nullptr};
    Scoped<EcPoint*> tmppt2{nullptr};
    Scoped<EcPoint*> tmppt{nullptr};
    Scoped<ElementBuffer> mask{{nullptr, curve}};
    Scoped<ElementBuffer> order{{nullptr, curve}};
    Scoped<LocalBuffer> bytes{{nullptr, static_cast<uint32_t>(n), kRoutine, kSiteRandomRelease, false}};

    ReleaseStaleCommit(st);

    if (RANDOM_acquireContext(&random.value) != 0)
        return Fail("Eap_Pwd_Commit_Exchange :: RANDOM_acquireContext failed");
    order.value.words = FieldElement_New(curve);
    if (order.value.words == nullptr)
        return Fail("Eap_Pwd_Commit_Exchange :: failed to create element for order");
    if (Ec_GetOrder(curve, order.value.words) != 0)
        return Fail("Eap_Pwd_Commit_Exchange :: failed to get curve's order");
    bytes.value.bytes = Local_Allocate(kRoutine, static_cast<uint32_t>(n), kSiteRandomAllocate);
    if (bytes.value.bytes == nullptr) {
        TracePrint(TRACE_ERROR, "Eap_Pwd_Commit_Exchange :: failed to allocate %d bits", field->bitLength);
        return ERROR_INVALID_PARAMETER;
    }
    // The private value, the mask and the scalar must each lie strictly between 1 and r: a
    // draw outside (the bytes reduced to 0 or 1, or to r itself, which the reduction leaves as
    // r; a string of zero bytes, which the conversion refuses) is thrown away with the values
    // drawn with it, and both are drawn again. A sound generator needs that with a chance
    // below 2^-190 for any of the groups; one that keeps failing is broken, and after
    // kMaximumDraws the exchange gives up rather than go on forever.
    for (int32_t draw = 0;; ++draw) {
        if (draw == kMaximumDraws)
            return Fail("Eap_Pwd_Commit_Exchange :: no private value and mask in range");
        if (RANDOM_fillBytes(random.value, bytes.value.bytes, n) != 0)
            return Fail("Eap_Pwd_Commit_Exchange :: failed to get random secret");
        Platform_MarkSecret(bytes.value.bytes, static_cast<size_t>(n));
        int32_t status =
            PublicStatus(Field_FromBytesReduced(field, st->pSecret, bytes.value.bytes, n, order.value.words));
        if (status != 0 && status != ERR_VALUE_TOO_LARGE)
            return Fail("Eap_Pwd_Commit_Exchange :: failed to get secret element");
        if (!Public(Succeeded(status) & BetweenOneAndOrder(field, st->pSecret, order.value.words)))
            continue;
        if (RANDOM_fillBytes(random.value, bytes.value.bytes, n) != 0)
            return Fail("Eap_Pwd_Commit_Exchange :: failed to get random mask");
        Platform_MarkSecret(bytes.value.bytes, static_cast<size_t>(n));
        if (mask.value.words == nullptr) {
            mask.value.words = FieldElement_New(curve);
            if (mask.value.words == nullptr)
                return Fail("Eap_Pwd_Commit_Exchange :: failed to create mask field");
        }
        status = PublicStatus(Field_FromBytesReduced(field, mask.value.words, bytes.value.bytes, n, order.value.words));
        if (status != 0 && status != ERR_VALUE_TOO_LARGE)
            return Fail("Eap_Pwd_Commit_Exchange :: failed to get mask element");
        if (!Public(Succeeded(status) & BetweenOneAndOrder(field, mask.value.words, order.value.words)))
            continue;
        if (st->pScalar == nullptr) {
            st->pScalar = FieldElement_New(curve);
            if (st->pScalar == nullptr)
                return Fail("Eap_Pwd_Commit_Exchange :: failed to create scalar element");
        }
        if (Field_Copy(field, st->pScalar, st->pSecret) != 0)
            return Fail("Eap_Pwd_Commit_Exchange :: failed to copy secret to scalar");
        // The sum's correction is by mask (Words_ModAdd); whether the scalar is in range becomes
        // public anyway when it is sent.
        Words_ModAdd(field->wordCount, st->pScalar, mask.value.words, order.value.words);
        if (Public(BetweenOneAndOrder(field, st->pScalar, order.value.words)))
            break;
    }

    if (Ec_NewPoint(curve, &tmppt.value) != 0)
        return Fail("Eap_Pwd_Commit_Exchange :: failed to create temp point");
    if (Ec_NewPoint(curve, &st->pElement) != 0)
        return Fail("Eap_Pwd_Commit_Exchange :: failed to compute the element");
    if (Ec_Multiply(field, tmppt.value->x, tmppt.value->y, mask.value.words, st->pPwe->x, st->pPwe->y) != 0)
        return Fail("Eap_Pwd_Commit_Exchange :: unable to compure pwe^mask");
    if (Ec_Negate(st->pElement, tmppt.value) != 0)
        return Fail("Eap_Pwd_Commit_Exchange :: failed to invert pwe^mask");

    // The three conversions cannot fail: each gets exactly the field's byte length.
    static_cast<void>(Field_ToBytes(field, st->pElement->x, send, n));
    static_cast<void>(Field_ToBytes(field, st->pElement->y, send + n, n));
    static_cast<void>(Field_ToBytes(field, st->pScalar, send + 2 * n, n));
    *sendLength = commitLength;
    // What is sent is public from here on (the words it came from stay marked secret).
    Platform_MarkPublic(send, commitLength);

    st->pCommit = Local_Allocate(kRoutine, commitLength, kSiteCommitAllocate);
    if (st->pCommit == nullptr)
        return Fail("Eap_Pwd_Commit_Exchange :: unable to allocate buffer for Commit");
    st->pServerCommit = Local_Allocate(kRoutine, commitLength, kSiteServerCommitAllocate);
    if (st->pServerCommit == nullptr)
        return Fail("Eap_Pwd_Commit_Exchange :: unable to allocate buffer for Peer_Commit");
    static_cast<void>(CopyBytes(st->pCommit, send, static_cast<int32_t>(commitLength)));
    static_cast<void>(CopyBytes(st->pServerCommit, serverCommit, static_cast<int32_t>(commitLength)));

    st->pServerScalar = FieldElement_New(curve);
    if (st->pServerScalar == nullptr)
        return Fail("Eap_Pwd_Commit_Exchange :: unable to create peer's scalar element");
    if (Ec_NewPoint(curve, &st->pServerElement) != 0)
        return Fail("Eap_Pwd_Commit_Exchange :: unable to get peer's element");
    if (!TakeServerValues(st, serverCommit, order.value.words))
        return Fail("Eap_Pwd_Commit_Exchange :: peer's element or scalar is invalid");

    if (Ec_NewPoint(curve, &tmppt2.value) != 0)
        return Fail("Eap_Pwd_Commit_Exchange :: unable to create tmppt2");
    if (Ec_Multiply(field, tmppt.value->x, tmppt.value->y, st->pServerScalar, st->pPwe->x, st->pPwe->y) != 0)
        return Fail("Eap_Pwd_Commit_Exchange :: unable to compute shared secret (1)");
    if (Ec_Add(tmppt2.value, tmppt.value, st->pServerElement) != 0)
        return Fail("Eap_Pwd_Commit_Exchange :: unable to compute shared secret (2)");
    if (Ec_Multiply(field, st->pK->x, st->pK->y, st->pSecret, tmppt2.value->x, tmppt2.value->y) != 0)
        return Fail("Eap_Pwd_Commit_Exchange :: unable to compute shared secret (3)");
    // Infinity is written (0, 0). K is secret, the verdict is not: the exchange stops here
    // where everyone can see it.
    uint64_t any = 0;
    for (int32_t i = 0; i < field->wordCount; ++i)
        any |= st->pK->x[i] | st->pK->y[i];
    const uint64_t infinity = ((any | (0u - any)) >> 63) ^ 1u;
    Platform_MarkPublic(&infinity, sizeof(infinity));
    if (infinity != 0)
        return Fail("Eap_Pwd_Commit_Exchange :: shared secret is the point at infinity");
    return NO_ERROR;
}

}  // namespace

uint32_t Eap_Pwd_Commit_Exchange(EAPCB* pwb, const uint8_t* serverCommit, uint8_t* send, uint32_t* sendLength)
{
    TracePrint(TRACE_INFO, "Eap_Pwd_Commit_Exchange :: Enter");
    const uint32_t result = Exchange(pwb, serverCommit, send, sendLength);
    TracePrint(TRACE_INFO, "Eap_Pwd_Commit_Exchange :: exit with status: %d", static_cast<int32_t>(result));
    return result;
}
