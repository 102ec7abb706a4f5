#include "pwd/password_element.h"

#include "crypto/common.h"
#include "crypto/hmac.h"
#include "host/eapcb.h"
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

// The counter runs from 1 to 16 (not from 0): the server does the same, and stopping at the
// first point found makes the number of rounds depend on the password, as RFC 5931 accepts.
constexpr uint32_t kFirstCounter = 1;
constexpr uint32_t kLastCounter = 16;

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

// The rounds of the search, into the caller's prfbuf, candidate and seed. A candidate not below
// p, an x without a square root and a point off the curve are no errors: the next counter is
// tried.
int32_t Hunt(EAPCB* pwb, const uint8_t* token, const uint8_t* serverId, uint32_t serverIdLength,
             uint8_t* prfbuf, uint64_t* x, uint8_t* seed)
{
    const EcCurve* curve = pwb->exchange.pCurve;
    const PrimeField* field = curve->field;
    const int32_t n = Field_ByteLength(field);
    EcPoint* pwe = pwb->exchange.pPwe;

    for (uint32_t counter = kFirstCounter; counter <= kLastCounter; ++counter) {
        int32_t status = ComputeSeed(pwb, token, serverId, serverIdLength,
                                     static_cast<uint8_t>(counter), seed);
        if (status != 0)
            return status;
        if (Eap_Pwd_Kdf(seed, kLabel, kLabelLength, prfbuf,
                        static_cast<int16_t>(field->bitLength)) == 0) {
            TracePrint(TRACE_ERROR, "Compute_Password_Element :: failed to compute prfbuf");
            return 1;
        }
        if (field->bitLength % 8 != 0)
            ShiftRight(prfbuf, n, 8 - field->bitLength % 8);

        // The conversion refuses values above p (and zero) but accepts p itself.
        if (Field_FromBytes(field, x, prfbuf, n) != 0 || Field_Compare(field, x, field->modulus) == 0)
            continue;
        // The y whose lowest bit is the lowest bit of pwd-seed as a big-endian number.
        status = Ec_RecoverPoint(curve, pwe, x, static_cast<uint8_t>(seed[SHA256_DIGEST_SIZE - 1] & 1u));
        if (status == ERR_NO_SQUARE_ROOT)
            continue;
        if (status != 0)
            return status;
        status = Ec_IsOnCurve(curve, pwe->x, pwe->y);
        if (status != ERR_POINT_NOT_ON_CURVE)
            return status;
    }
    TracePrint(TRACE_ERROR, "Compute_Password_Element :: unable to find random point on curve");
    return 1;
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
