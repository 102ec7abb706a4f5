// The client's handling of a RADIUS reply: the checks of CheckReply (Code, Identifier, Length,
// attribute lengths, Response Authenticator, Message-Authenticator, EAP-Message reassembly) and,
// for a reply that passes, what the client takes from it: the Microsoft vendor attributes and
// the MS-MPPE keys decrypted under the secret.
//
// Input: flags (byte 0), the request's Identifier (byte 1) and Request Authenticator (16 bytes),
// the secret's length (byte 18, modulo 64) and the secret, then the datagram. Flags ask the
// target to set the reply's Identifier to the request's (bit 0), to sign a Message-Authenticator
// attribute (bit 1) and the Response Authenticator (bit 2) as a server knowing the secret would,
// so the fuzzer gets past the signatures to what lies behind them. Recorded replies of a real
// server (already signed) are the seeds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/radius_server.h"
#include "tools/radius.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kFixed = 2 + 16 + 1;
    if (size < kFixed) {
        return 0;
    }
    const uint8_t flags = data[0];
    radius::Request request;
    request.id = data[1];
    std::memcpy(request.authenticator.data(), data + 2, 16);
    const size_t secretLength = std::min<size_t>(data[kFixed - 1] % 64, size - kFixed);
    const std::string secret(reinterpret_cast<const char*>(data + kFixed), secretLength);
    radius::Bytes datagram(data + kFixed + secretLength, data + size);

    if ((flags & 1) != 0 && datagram.size() >= 2) {
        datagram[1] = request.id;
    }
    if ((flags & 2) != 0) {
        fuzz::SignMessageAuthenticator(datagram, request.authenticator, secret);
    }
    if ((flags & 4) != 0) {
        fuzz::SignResponseAuthenticator(datagram, request.authenticator, secret);
    }

    std::string reason;
    const std::optional<radius::Reply> reply = radius::CheckReply(datagram, request, secret, &reason);
    // EAPPWD_FUZZ_VERBOSE=1 shows how far a reply gets.
    static const bool verbose = std::getenv("EAPPWD_FUZZ_VERBOSE") != nullptr;
    if (verbose) {
        std::fprintf(stderr, "%s\n", reply ? ("believed, EAP " + std::to_string(reply->eap.size()) + " bytes").c_str()
                                            : ("refused: " + reason).c_str());
    }
    if (!reply) {
        if (reason.empty()) {
            std::abort();  // a refusal must say why
        }
        return 0;
    }
    (void)radius::CodeName(reply->code);
    for (const uint8_t vendorType : {radius::kMsMppeSendKey, radius::kMsMppeRecvKey}) {
        for (const radius::Bytes& value : radius::MicrosoftAttributes(*reply, vendorType)) {
            std::string error;
            const std::optional<radius::Bytes> key = radius::DecryptMppeKey(value, request.authenticator, secret, &error);
            if (verbose) {
                std::fprintf(stderr, "key %u: %s\n", vendorType, key ? std::to_string(key->size()).c_str() : error.c_str());
            }
            if (!key && error.empty()) {
                std::abort();
            }
        }
    }
    return 0;
}
