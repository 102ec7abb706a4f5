#include "pwd/password_element.h"

#include "crypto/common.h"
#include "crypto/hmac.h"
#include "crypto/words.h"
#include "host/eapcb.h"
#include "platform/platform.h"
#include "pwd/pwd_memory.h"
#include "pwd/pwd_message.h"
#include "support/trace.h"

namespace {

constexpr char kRoutine[] = "Compute_Password_Element";
constexpr int32_t kSiteAllocate = 101;
constexpr int32_t kSiteRelease = 102;

constexpr uint8_t kLabel[] = "EAP-pwd Hunting And Pecking";
constexpr uint16_t kLabelLength = sizeof(kLabel) - 1;
static_assert(kLabelLength == 27);

// Every search runs the same fixed number of rounds, whichever round first yields a point, and
// keeps that first point: a loop that stopped at the first point would take a time that depends
// on the password, which lets an observer rule out passwords offline. 40 rounds miss a point
// with a chance of 2^-40 (each candidate x has a point with a chance near 1/2); only then does
// the search go on, round by round, up to the last counter a byte can hold. The counter starts
// at 1, as the server's does.
constexpr uint32_t kFirstCounter = 1;
constexpr uint32_t kFixedRounds = 40;
constexpr uint32_t kLastCounter = 255;

// pwd-seed = H(token | peer identity | server identity | password | counter).
int32_t ComputeSeed(const EAPCB* pwb, const uint8_t* token, const uint8_t* serverId,
                    uint32_t serverIdLength, uint8_t counter, uint8_t* seed)
{
    Scoped<HmacContext*> hash{nullptr};
    if (H_Init(&hash.value) != 0)
        return -1;
    int32_t status = H_Update(hash.value, token, PWD_TOKEN_LENGTH);
    if (status == 0)
        status = H_Update(hash.value, reinterpret_cast<const uint8_t*>(pwb->aszIdentity),
                          EAPCB_IdentityLength(pwb));
    if (status == 0)
        status = H_Update(hash.value, serverId, serverIdLength);
    if (status == 0)
        status = H_Update(hash.value, reinterpret_cast<const uint8_t*>(pwb->aszPassword),
                          EAPCB_PasswordLength(pwb));
    if (status == 0)
        status = H_Update(hash.value, &counter, 1);
    if (status == 0)
        status = H_Final(hash.value, seed);
    return status;
}

// Shifts the n-byte big-endian value right by `bits` (1 to 7), so that the leftmost bitLength
// bits of the KDF output become an integer: byte i takes the low bits of byte i - 1 as its high
// bits.
void ShiftRight(uint8_t* bytes, int32_t n, int32_t bits)
{
    for (int32_t i = n - 1; i > 0; --i)
        bytes[i] = static_cast<uint8_t>((bytes[i] >> bits) | (bytes[i - 1] << (8 - bits)));
    bytes[0] = static_cast<uint8_t>(bytes[0] >> bits);
}

// One round of the search with the given counter. The candidate is the KDF output as an integer
// x; it qualifies when 0 < x < p (decided with masks: zero and values not below p are refused
// as the byte conversion would refuse them, p included) and when x^3 - 3x + b is a square. The
// first qualifying round writes its point into PWE and sets found to all ones; later rounds
// find found set and leave PWE alone. Every round does the same work, and none of these
// decisions is a branch.
int32_t Round(EAPCB* pwb, const uint8_t* token, const uint8_t* serverId, uint32_t serverIdLength,
              uint8_t counter, uint8_t* prfbuf, uint64_t* x, uint8_t* seed, uint64_t& found)
{
    const EcCurve* curve = pwb->exchange.pCurve;
    const PrimeField* field = curve->field;
    const int32_t n = Field_ByteLength(field);
    const int32_t words = field->wordCount;

    int32_t status = ComputeSeed(pwb, token, serverId, serverIdLength, counter, seed);
    if (status != 0)
        return status;
    if (Eap_Pwd_Kdf(seed, kLabel, kLabelLength, prfbuf, static_cast<int16_t>(field->bitLength)) == 0) {
        TracePrint(TRACE_ERROR, "Compute_Password_Element :: failed to compute prfbuf");
        return 1;
    }
    if (field->bitLength % 8 != 0)
        ShiftRight(prfbuf, n, 8 - field->bitLength % 8);

    // n bytes always fit the field's words (at most 8 * words bytes).
    Words_FromBytes(words, x, prfbuf, n);
    // x < p exactly when x - p borrows out of the top word.
    uint64_t difference[FIELD_MAX_WORDS];
    const uint64_t below = Words_SubtractInto(words, difference, x, field->modulus);
    SecureZero(difference, sizeof(difference));
    const uint64_t candidate = ValueBarrier(Words_Mask(below & (Words_IsZero(words, x) ^ 1)));
    // A refused x is replaced by 0, so that the arithmetic below keeps to its range.
    for (int32_t i = 0; i < words; ++i)
        x[i] &= candidate;

    // The y whose lowest bit is the lowest bit of pwd-seed as a big-endian number.
    const auto parity = static_cast<uint8_t>(seed[SHA256_DIGEST_SIZE - 1] & 1u);
    uint64_t taken = 0;
    status = Ec_RecoverPointMasked(curve, pwb->exchange.pPwe, x, parity, candidate & ~found, &taken);
    found |= taken;
    return status;
}

// The rounds of the search, into the caller's prfbuf, candidate and seed: the fixed rounds
// first, then more only if they found nothing. Whether the fixed rounds found a point is the
// first decision the search takes on their outcome, after the last of them.
int32_t Hunt(EAPCB* pwb, const uint8_t* token, const uint8_t* serverId, uint32_t serverIdLength,
             uint8_t* prfbuf, uint64_t* x, uint8_t* seed)
{
    // The rounds choose between PWE as it stands and a new point, so it must hold a value
    // from the start: the point comes uncleared.
    const EcPoint* pwe = pwb->exchange.pPwe;
    const int32_t words = pwb->exchange.pCurve->field->wordCount;
    for (int32_t i = 0; i < words; ++i) {
        pwe->x[i] = 0;
        pwe->y[i] = 0;
    }
    uint64_t found = 0;
    for (uint32_t counter = kFirstCounter; counter <= kLastCounter; ++counter) {
        // Whether the fixed rounds found a point is let out once they are over: only for one
        // password in 2^40 do they not, and then the time shows it (going on is the price of
        // never failing a password that has a point at a later counter).
        if (counter == kFixedRounds + 1)
            Platform_MarkPublic(&found, sizeof(found));
        if (counter > kFixedRounds && found != 0)
            break;
        const int32_t status = Round(pwb, token, serverId, serverIdLength, static_cast<uint8_t>(counter),
                                     prfbuf, x, seed, found);
        if (status != 0)
            return status;
    }
    if (found == 0) {
        TracePrint(TRACE_ERROR, "Compute_Password_Element :: unable to find random point on curve");
        return 1;
    }
    // The point satisfies the equation by construction (y^2 was compared with x^3 - 3x + b);
    // the check guards against a faulty root routine.
    // Its verdict says nothing of the point (a sound root routine makes it always the same), so
    // it may steer the code.
    int32_t status = Ec_IsOnCurve(pwb->exchange.pCurve, pwe->x, pwe->y);
    Platform_MarkPublic(&status, sizeof(status));
    if (status == ERR_POINT_NOT_ON_CURVE) {
        TracePrint(TRACE_ERROR, "Compute_Password_Element :: unable to find random point on curve");
        return 1;
    }
    return status;
}

// The search itself; its working values go back (candidate first, then prfbuf with its release
// lines even when it could not be allocated) before the caller traces the exit line.
int32_t Search(EAPCB* pwb, const uint8_t* token, const uint8_t* serverId, uint32_t serverIdLength)
{
    const EcCurve* curve = pwb->exchange.pCurve;
    const PrimeField* field = curve->field;
    const int32_t n = Field_ByteLength(field);
    const uint32_t size = static_cast<uint32_t>(n);

    Scoped<LocalBuffer> prfbuf{{Local_Allocate(kRoutine, size, kSiteAllocate), size, kRoutine,
                                kSiteRelease, true}};
    if (prfbuf.value.bytes == nullptr) {
        TracePrint(TRACE_ERROR, "Compute_Password_Element :: failed to allocate %d bits",
                   field->bitLength);
        return -1;
    }
    Scoped<ElementBuffer> x{{FieldElement_New(curve), curve}};
    if (x.value.words == nullptr) {
        TracePrint(TRACE_ERROR, "Compute_Password_Element :: failed to create new candidate element");
        return -1;
    }

    uint8_t seed[SHA256_DIGEST_SIZE];
    const int32_t status = Hunt(pwb, token, serverId, serverIdLength, prfbuf.value.bytes,
                                x.value.words, seed);
    SecureZero(seed, sizeof(seed));
    return status;
}

}  // namespace

int32_t Compute_Password_Element(EAPCB* pwb, const uint8_t* token, const uint8_t* serverId,
                                 uint32_t serverIdLength)
{
    TracePrint(TRACE_ERROR, "Compute_Password_Element :: Enter");
    const int32_t status = Search(pwb, token, serverId, serverIdLength);
    TracePrint(TRACE_INFO, "Compute_Password_Element :: exit with %d status", status);
    return status;
}
