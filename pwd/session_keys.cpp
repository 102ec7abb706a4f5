#include "pwd/session_keys.h"

#include "crypto/common.h"
#include "crypto/hmac.h"
#include "host/eapcb.h"
#include "pwd/confirm_exchange.h"
#include "pwd/pwd_memory.h"
#include "pwd/pwd_message.h"
#include "support/trace.h"

namespace {

constexpr char kRoutine[] = "Eap_Pwd_Compute_Keys";
constexpr int32_t kSiteAllocate = 401;
constexpr int32_t kSiteRelease = 402;

constexpr uint32_t kSessionIdLength = 1 + SHA256_DIGEST_SIZE;
constexpr int16_t kKeyBits = 1024;
constexpr uint32_t kKeyLength = 64;

// A field element as n big-endian bytes through buffer, hashed.
int32_t HashElement(HmacContext* hash, const PrimeField* field, const uint64_t* element, uint8_t* buffer)
{
    const int32_t n = Field_ByteLength(field);
    const int32_t status = Field_ToBytes(field, element, buffer, n);
    return status != 0 ? status : H_Update(hash, buffer, static_cast<uint32_t>(n));
}

// method-id = H(ciphersuite | scalar_P | scalar_S), written after the type byte of Session-ID.
int32_t ComputeSessionId(const PwdExchangeState* st, uint8_t* buffer, uint8_t* sessionId)
{
    uint8_t ciphersuite[4];
    Pwd_Ciphersuite(st, ciphersuite);
    sessionId[0] = EAP_TYPE_PWD;
    Scoped<HmacContext*> hash{nullptr};
    if (H_Init(&hash.value) != 0)
        return -1;
    int32_t status = H_Update(hash.value, ciphersuite, sizeof(ciphersuite));
    if (status == 0)
        status = HashElement(hash.value, st->pCurve->field, st->pScalar, buffer);
    if (status == 0)
        status = HashElement(hash.value, st->pCurve->field, st->pServerScalar, buffer);
    if (status == 0)
        status = H_Final(hash.value, sessionId + 1);
    return status;
}

// MK = H(k | confirm_P | confirm_S).
int32_t ComputeMasterKey(const PwdExchangeState* st, uint8_t* buffer, uint8_t* mk)
{
    Scoped<HmacContext*> hash{nullptr};
    if (H_Init(&hash.value) != 0)
        return -1;
    int32_t status = HashElement(hash.value, st->pCurve->field, st->pK->x, buffer);
    if (status == 0)
        status = H_Update(hash.value, st->abConfirm, sizeof(st->abConfirm));
    if (status == 0)
        status = H_Update(hash.value, st->abServerConfirm, sizeof(st->abServerConfirm));
    if (status == 0)
        status = H_Final(hash.value, mk);
    return status;
}

int32_t ComputeKeys(PwdExchangeState* st, uint8_t* buffer)
{
    uint8_t sessionId[kSessionIdLength];
    uint8_t mk[SHA256_DIGEST_SIZE];
    uint8_t keys[2 * kKeyLength];
    int32_t status = ComputeSessionId(st, buffer, sessionId);
    if (status == 0)
        status = ComputeMasterKey(st, buffer, mk);
    if (status == 0 && Eap_Pwd_Kdf(mk, sessionId, kSessionIdLength, keys, kKeyBits) == 0) {
        TracePrint(TRACE_ERROR, "Eap_Pwd_Compute_Keys :: failed to create MSK | EMSK kdf");
        status = -1;
    }
    if (status == 0) {
        static_cast<void>(CopyBytes(st->abMsk, keys, static_cast<int32_t>(kKeyLength)));
        static_cast<void>(CopyBytes(st->abEmsk, keys + kKeyLength, static_cast<int32_t>(kKeyLength)));
        TracePrint(TRACE_NEVER, "Eap_Pwd_Compute_Keys :: msk:");
        TracePrint(TRACE_NEVER, "Eap_Pwd_Compute_Keys :: emsk:");
    }
    SecureZero(mk, sizeof(mk));
    SecureZero(keys, sizeof(keys));
    return status;
}

// The buffer's release lines are written in every case, with address 0 when it could not be
// allocated.
int32_t Compute(EAPCB* pwb)
{
    PwdExchangeState* st = &pwb->exchange;
    const PrimeField* field = st->pCurve->field;
    const uint32_t n = static_cast<uint32_t>(Field_ByteLength(field));
    Scoped<LocalBuffer> buffer{{Local_Allocate(kRoutine, n, kSiteAllocate), n, kRoutine, kSiteRelease, true}};
    if (buffer.value.bytes == nullptr) {
        TracePrint(TRACE_ERROR, "Eap_Pwd_Compute_Keys :: failed to allocate %d bits", field->bitLength);
        return ERROR_OUTOFMEMORY;
    }
    return ComputeKeys(st, buffer.value.bytes);
}

}  // namespace

int32_t Eap_Pwd_Compute_Keys(EAPCB* pwb)
{
    TracePrint(TRACE_INFO, "Eap_Pwd_Compute_Keys :: Enter");
    const int32_t status = Compute(pwb);
    TracePrint(TRACE_INFO, "Eap_Pwd_Compute_Keys :: exit with status: %d", status);
    return status;
}
