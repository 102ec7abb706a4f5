// Signing a RADIUS reply as a server that knows the shared secret does (RFC 2865 and 3579), for
// the RADIUS fuzz target and its seeds. The datagram is changed in place; one whose Length is
// not within it stays as it is.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>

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


}  // namespace fuzz
