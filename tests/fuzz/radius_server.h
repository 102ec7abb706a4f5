// A RADIUS server's side of the client's conversation, for the fuzz targets and their seeds:
// signing a reply as a server that knows the shared secret does (RFC 2865 and 3579), carrying
// EAP in EAP-Message attributes and the MSK in MS-MPPE key attributes (RFC 2548).
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tools/radius.h"

namespace fuzz {

inline constexpr size_t kSignatureOffset = 4;
inline constexpr size_t kDigestBytes = 16;

// The reply's Length, when it is at least a header and within the datagram.
inline size_t ReplyLength(const radius::Bytes& d)
{
    if (d.size() < radius::kHeaderLength) {
        return 0;
    }
    const size_t length = static_cast<size_t>(d[2]) << 8 | d[3];
    return length >= radius::kHeaderLength && length <= d.size() ? length : 0;
}

// The signatures are written in place; a datagram whose Length is not within it stays as it is.
inline void SignMessageAuthenticator(radius::Bytes& d, const radius::Authenticator& requestAuthenticator,
                              const std::string& secret)
{
    const size_t length = ReplyLength(d);
    for (size_t at = radius::kHeaderLength; length != 0 && at + 2 <= length && d[at + 1] >= 2; at += d[at + 1]) {
        if (d[at] == radius::kMessageAuthenticator && d[at + 1] == 2 + kDigestBytes && at + 2 + kDigestBytes <= length) {
            std::memset(d.data() + at + 2, 0, kDigestBytes);
            radius::Bytes copy(d.begin(), d.begin() + static_cast<ptrdiff_t>(length));
            std::memcpy(copy.data() + kSignatureOffset, requestAuthenticator.data(), kDigestBytes);
            unsigned int macLength = 0;
            HMAC(EVP_md5(), secret.data(), static_cast<int>(secret.size()), copy.data(), copy.size(),
                 d.data() + at + 2, &macLength);
            return;
        }
    }
}

inline void SignResponseAuthenticator(radius::Bytes& d, const radius::Authenticator& requestAuthenticator,
                               const std::string& secret)
{
    const size_t length = ReplyLength(d);
    if (length == 0) {
        return;
    }
    radius::Bytes copy(d.begin(), d.begin() + static_cast<ptrdiff_t>(length));
    std::memcpy(copy.data() + kSignatureOffset, requestAuthenticator.data(), kDigestBytes);
    copy.insert(copy.end(), secret.begin(), secret.end());
    unsigned int digestLength = 0;
    EVP_Digest(copy.data(), copy.size(), d.data() + kSignatureOffset, &digestLength, EVP_md5(), nullptr);
}


// A RADIUS reply: Code, Identifier, Length, a placeholder authenticator and the attributes,
// signed with a Message-Authenticator and the Response Authenticator.
inline radius::Bytes SignedReply(uint8_t code, uint8_t id, const std::vector<std::pair<uint8_t, radius::Bytes>>& attributes,
            const radius::Authenticator& requestAuthenticator, const std::string& secret)
{
    radius::Bytes d{code, id, 0, 0};
    d.resize(radius::kHeaderLength, 0);
    for (const auto& [type, value] : attributes) {
        d.push_back(type);
        d.push_back(static_cast<uint8_t>(2 + value.size()));
        d.insert(d.end(), value.begin(), value.end());
    }
    d.push_back(radius::kMessageAuthenticator);
    d.push_back(18);
    d.resize(d.size() + 16, 0);
    d[2] = static_cast<uint8_t>(d.size() >> 8);
    d[3] = static_cast<uint8_t>(d.size());
    SignMessageAuthenticator(d, requestAuthenticator, secret);
    SignResponseAuthenticator(d, requestAuthenticator, secret);
    return d;
}

// The EAP packet in EAP-Message attributes, cut after `first` bytes and then every 253.
inline void AddEapMessage(std::vector<std::pair<uint8_t, radius::Bytes>>& attributes, const radius::Bytes& eap, size_t first)
{
    for (size_t at = 0; at < eap.size();) {
        const size_t take = std::min(eap.size() - at, at == 0 ? first : radius::kMaxAttributeValue);
        attributes.emplace_back(radius::kEapMessage, radius::Bytes(eap.begin() + static_cast<ptrdiff_t>(at),
                                                           eap.begin() + static_cast<ptrdiff_t>(at + take)));
        at += take;
    }
}

// An MS-MPPE key attribute (RFC 2548): vendor 311, the sub-attribute, Salt, and Key-Length, key
// and padding encrypted under MD5(secret | Request Authenticator | Salt), chained.
inline radius::Bytes MppeKeyAttribute(uint8_t vendorType, std::span<const uint8_t> key, uint8_t saltLow,
              const radius::Authenticator& requestAuthenticator, const std::string& secret)
{
    radius::Bytes plain{static_cast<uint8_t>(key.size())};
    plain.insert(plain.end(), key.begin(), key.end());
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    const radius::Bytes salt{0x80, saltLow};
    radius::Bytes cipher;
    for (size_t block = 0; block < plain.size(); block += 16) {
        radius::Bytes in(secret.begin(), secret.end());
        if (block == 0) {
            in.insert(in.end(), requestAuthenticator.begin(), requestAuthenticator.end());
            in.insert(in.end(), salt.begin(), salt.end());
        } else {
            in.insert(in.end(), cipher.end() - 16, cipher.end());
        }
        uint8_t b[16];
        unsigned int length = 0;
        EVP_Digest(in.data(), in.size(), b, &length, EVP_md5(), nullptr);
        for (size_t i = 0; i < 16; ++i) {
            cipher.push_back(static_cast<uint8_t>(plain[block + i] ^ b[i]));
        }
    }
    radius::Bytes v{0, 0, 0x01, 0x37, vendorType, static_cast<uint8_t>(2 + salt.size() + cipher.size())};
    v.insert(v.end(), salt.begin(), salt.end());
    v.insert(v.end(), cipher.begin(), cipher.end());
    return v;
}

}  // namespace fuzz
