#include "crypto/hmac.h"

#include "crypto/common.h"

namespace {

constexpr uint32_t kKeyLength = 32;  // the only key length of the system
constexpr uint32_t kRecordBytes = 128;

bool SuiteFits(const HashSuite* suite)
{
    return suite->blockSize <= kRecordBytes && suite->digestSize <= kRecordBytes;
}

// Keys the record with a 32-byte key: copied as it is when the block holds it, else replaced
// by its digest. Returns the first failing status.
int32_t HmacSetKey(HmacContext* ctx, const uint8_t* key)
{
    const HashSuite* suite = ctx->suite;
    if (!SuiteFits(suite))
        return ERR_BUFFER_TOO_SMALL;
    if (suite->blockSize >= kKeyLength) {
        int32_t status = CopyBytes(ctx->key, key, static_cast<int32_t>(kKeyLength));
        if (status != 0)
            return status;
        ctx->keyLength = kKeyLength;
        return 0;
    }
    if (ctx->hashContext == nullptr) {
        int32_t status = suite->allocContext(&ctx->hashContext);
        if (status != 0)
            return status;
    }
    int32_t status = suite->init(ctx->hashContext);
    if (status == 0)
        status = suite->update(ctx->hashContext, key, kKeyLength);
    if (status == 0)
        status = suite->final(ctx->hashContext, ctx->key);
    if (status != 0)
        return status;
    ctx->keyLength = suite->digestSize;
    return 0;
}

// Fills pad with key XOR x, then x up to blockSize.
void FillPad(HmacContext* ctx, uint8_t x)
{
    const uint32_t blockSize = ctx->suite->blockSize;
    const uint32_t keyLength = ctx->keyLength < blockSize ? ctx->keyLength : blockSize;
    uint32_t i = 0;
    for (; i < keyLength; ++i)
        ctx->pad[i] = static_cast<uint8_t>(ctx->key[i] ^ x);
    for (; i < blockSize; ++i)
        ctx->pad[i] = x;
}

// Destroys the suite context (when there is one), then wipes and releases the record.
int32_t ReleaseRecord(HmacContext* ctx)
{
    if (ctx->hashContext != nullptr) {
        const int32_t status = ctx->suite->freeContext(&ctx->hashContext);
        if (status != 0)
            return status;
    }
    SecureZero(ctx, sizeof(HmacContext));
    Heap_Free(ctx);
    return 0;
}

// A fresh SHA256_Suite record keyed with key and begun; null with *status set on failure
// (nothing left allocated then).
HmacContext* BeginKeyed(const uint8_t* key, int32_t* status)
{
    auto* ctx = static_cast<HmacContext*>(Heap_Alloc(sizeof(HmacContext)));
    if (ctx == nullptr) {
        *status = ERR_NO_MEMORY;
        return nullptr;
    }
    ctx->suite = &SHA256_Suite;
    ctx->hashContext = nullptr;
    ctx->keyLength = 0;
    *status = HmacSetKey(ctx, key);
    if (*status == 0)
        *status = HMAC_begin(ctx);
    if (*status != 0) {
        // SHA256_free cannot fail on a context that exists, so this always releases.
        (void)ReleaseRecord(ctx);
        return nullptr;
    }
    return ctx;
}

}  // namespace

int32_t HMAC_begin(HmacContext* context)
{
    if (context == nullptr || context->suite == nullptr)
        return ERR_NULL_POINTER;
    const HashSuite* suite = context->suite;
    if (!SuiteFits(suite))
        return ERR_BUFFER_TOO_SMALL;
    if (context->hashContext == nullptr) {
        const int32_t status = suite->allocContext(&context->hashContext);
        if (status != 0)
            return status;
    }
    FillPad(context, 0x36);
    int32_t status = suite->init(context->hashContext);
    if (status == 0)
        status = suite->update(context->hashContext, context->pad, suite->blockSize);
    return status;
}

int32_t HMAC_end(HmacContext* context, uint8_t* output)
{
    if (context == nullptr || context->suite == nullptr || output == nullptr)
        return ERR_NULL_POINTER;
    const HashSuite* suite = context->suite;
    if (!SuiteFits(suite))
        return ERR_BUFFER_TOO_SMALL;
    int32_t status = suite->final(context->hashContext, output);
    if (status != 0)
        return status;
    FillPad(context, 0x5c);
    status = suite->init(context->hashContext);
    if (status == 0)
        status = suite->update(context->hashContext, context->pad, suite->blockSize);
    if (status == 0)
        status = suite->update(context->hashContext, output, suite->digestSize);
    if (status == 0)
        status = suite->final(context->hashContext, output);
    return status;
}

int32_t H_Init(HmacContext** out)
{
    if (out == nullptr)
        return ERR_NULL_POINTER;
    *out = nullptr;
    static constexpr uint8_t kZeroKey[kKeyLength] = {};
    int32_t status = 0;
    *out = BeginKeyed(kZeroKey, &status);
    return status;
}

int32_t H_Update(HmacContext* context, const uint8_t* bytes, uint32_t length)
{
    if (context == nullptr || context->suite == nullptr)
        return ERR_NULL_POINTER;
    return context->suite->update(context->hashContext, bytes, length);
}

int32_t H_Final(HmacContext* context, uint8_t* output) { return HMAC_end(context, output); }

int32_t H_Free(HmacContext** context)
{
    if (context == nullptr || *context == nullptr || (*context)->suite == nullptr)
        return ERR_NULL_POINTER;
    const int32_t status = ReleaseRecord(*context);
    if (status != 0)
        return status;
    *context = nullptr;
    return 0;
}

int32_t Eap_Pwd_Kdf(const uint8_t* key, const uint8_t* label, uint16_t labelLength, uint8_t* output, int16_t bits)
{
    if (key == nullptr || label == nullptr || output == nullptr || bits <= 0)
        return 0;
    const int32_t outputLength = (int32_t{bits} + 7) / 8;
    const uint8_t lengthBytes[2] = {static_cast<uint8_t>(static_cast<uint16_t>(bits) >> 8),
                                    static_cast<uint8_t>(bits)};
    uint8_t block[SHA256_DIGEST_SIZE];  // K(i), kept whole for the next round
    int32_t status = 0;

    for (uint16_t i = 1; status == 0; ++i) {
        HmacContext* ctx = BeginKeyed(key, &status);
        if (ctx == nullptr)
            break;
        void* hash = ctx->hashContext;
        const HashSuite* suite = ctx->suite;
        const uint8_t counter[2] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        if (i > 1)
            status = suite->update(hash, block, SHA256_DIGEST_SIZE);
        if (status == 0)
            status = suite->update(hash, counter, 2);
        if (status == 0)
            status = suite->update(hash, label, labelLength);
        if (status == 0)
            status = suite->update(hash, lengthBytes, 2);
        if (status == 0)
            status = HMAC_end(ctx, block);
        const int32_t offset = 32 * (int32_t{i} - 1);
        if (status == 0) {
            const int32_t missing = outputLength - offset;
            status = CopyBytes(output + offset, block, missing < 32 ? missing : 32);
        }
        const int32_t released = ReleaseRecord(ctx);  // cannot fail: the suite context exists
        if (status == 0)
            status = released;
        if (status == 0 && offset + 32 >= outputLength)
            break;
    }
    SecureZero(block, sizeof block);
    if (status != 0)
        return 0;

    if (const int32_t extra = int32_t{bits} % 8; extra != 0)
        output[outputLength - 1] &= static_cast<uint8_t>(0xFFu << (8 - extra));
    return outputLength;
}
