#include "tools/radius.h"

#include "tools/system.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace radius {

namespace {

constexpr size_t kAuthenticatorOffset = 4;
constexpr size_t kDigestLength = 16;

void PutU16(Bytes& out, size_t at, size_t value)
{
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

size_t GetU16(std::span<const uint8_t> bytes, size_t at)
{
    return static_cast<size_t>(bytes[at]) << 8 | bytes[at + 1];
}

using client::Md5;

Authenticator HmacMd5(std::string_view key, std::span<const uint8_t> data)
{
    return client::HmacMd5({reinterpret_cast<const uint8_t*>(key.data()), key.size()}, data);
}

std::span<const uint8_t> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Constant-time comparison of two digests.
bool SameDigest(std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    uint8_t difference = 0;
    for (size_t i = 0; i < kDigestLength; ++i)
        difference = static_cast<uint8_t>(difference | (a[i] ^ b[i]));
    return difference == 0;
}

bool Append(Bytes& packet, uint8_t type, std::span<const uint8_t> value, std::string* error)
{
    if (value.size() > kMaxAttributeValue) {
        *error = "attribute " + std::to_string(type) + " of " + std::to_string(value.size()) + " bytes does not fit";
        return false;
    }
    packet.push_back(type);
    packet.push_back(static_cast<uint8_t>(value.size() + 2));
    packet.insert(packet.end(), value.begin(), value.end());
    return true;
}

}  // namespace

std::string Article(uint8_t code)
{
    return code == kAccessAccept || code == kAccessReject || code == kAccessChallenge || code == kAccessRequest ? "an "
                                                                                                                : "a ";
}

std::string CodeName(uint8_t code)
{
    switch (code) {
    case kAccessRequest:
        return "Access-Request";
    case kAccessAccept:
        return "Access-Accept";
    case kAccessReject:
        return "Access-Reject";
    case kAccessChallenge:
        return "Access-Challenge";
    case kStatusServer:
        return "Status-Server";
    default:
        return "code " + std::to_string(code);
    }
}

bool RandomAuthenticator(Authenticator* out)
{
    return client::RandomBytes(*out);
}

uint8_t RandomIdentifier()
{
    Authenticator seed{};
    return RandomAuthenticator(&seed) ? seed[0] : 0;
}

namespace {

// The request of code: User-Name when there is one, the further attributes, State, the EAP
// packet and the Message-Authenticator.
std::optional<Request> BuildRequest(uint8_t code, uint8_t id, const Authenticator& authenticator,
                                    const RequestContent& content, std::string_view secret, std::string* error)
{
    Request request;
    request.id = id;
    request.authenticator = authenticator;
    Bytes& packet = request.packet;
    packet = {code, id, 0, 0};
    packet.insert(packet.end(), authenticator.begin(), authenticator.end());

    bool ok = true;
    if (!content.userName.empty())
        ok = Append(packet, kUserName, AsBytes(content.userName), error);
    for (size_t i = 0; ok && i < content.attributes.size(); ++i)
        ok = Append(packet, content.attributes[i].type, content.attributes[i].value, error);
    if (ok && !content.state.empty())
        ok = Append(packet, kState, content.state, error);
    for (size_t at = 0; ok && at < content.eap.size(); at += kMaxAttributeValue) {
        const size_t piece = std::min(kMaxAttributeValue, content.eap.size() - at);
        ok = Append(packet, kEapMessage, content.eap.subspan(at, piece), error);
    }
    const uint8_t zero[kDigestLength] = {};
    if (ok)
        ok = Append(packet, kMessageAuthenticator, zero, error);
    if (!ok)
        return std::nullopt;
    if (packet.size() > kMaxPacketLength) {
        *error = "the " + CodeName(code) + " would be " + std::to_string(packet.size()) + " bytes, more than 4096";
        return std::nullopt;
    }
    PutU16(packet, 2, packet.size());
    const Authenticator mac = HmacMd5(secret, packet);
    std::memcpy(packet.data() + packet.size() - kDigestLength, mac.data(), kDigestLength);
    return request;
}

}  // namespace

std::optional<Request> BuildAccessRequest(uint8_t id, const Authenticator& authenticator,
                                          const RequestContent& content, std::string_view secret,
                                          std::string* error)
{
    return BuildRequest(kAccessRequest, id, authenticator, content, secret, error);
}

std::optional<Request> BuildStatusServer(uint8_t id, const Authenticator& authenticator,
                                         std::span<const Attribute> attributes, std::string_view secret,
                                         std::string* error)
{
    RequestContent content;
    content.attributes = attributes;
    return BuildRequest(kStatusServer, id, authenticator, content, secret, error);
}

std::optional<Reply> CheckReply(std::span<const uint8_t> datagram, const Request& request,
                                std::string_view secret, std::string* reason)
{
    if (datagram.size() < kHeaderLength) {
        *reason = "a datagram of " + std::to_string(datagram.size()) + " bytes, shorter than a RADIUS header";
        return std::nullopt;
    }
    const uint8_t code = datagram[0];
    const uint8_t id = datagram[1];
    const size_t length = GetU16(datagram, 2);
    if (code != kAccessAccept && code != kAccessReject && code != kAccessChallenge) {
        *reason = "a reply of " + CodeName(code) + ", not an answer to an Access-Request";
        return std::nullopt;
    }
    if (id != request.id) {
        *reason = "a reply with Identifier " + std::to_string(id) + ", not that of the request (" +
                  std::to_string(request.id) + ")";
        return std::nullopt;
    }
    if (length < kHeaderLength || length > kMaxPacketLength) {
        *reason = "a reply whose Length " + std::to_string(length) + " lies outside 20 to 4096";
        return std::nullopt;
    }
    if (length > datagram.size()) {
        *reason = "a reply whose Length " + std::to_string(length) + " exceeds the " +
                  std::to_string(datagram.size()) + " bytes received";
        return std::nullopt;
    }
    const std::span<const uint8_t> packet = datagram.first(length);
    const std::span<const uint8_t> attributes = packet.subspan(kHeaderLength);

    // The Response Authenticator covers the bytes as sent, before anything is parsed.
    const Authenticator expected = Md5({packet.first(kAuthenticatorOffset), request.authenticator, attributes, AsBytes(secret)});
    if (!SameDigest(expected, packet.subspan(kAuthenticatorOffset, kDigestLength))) {
        *reason = Article(code) + CodeName(code) + " with a wrong Response Authenticator";
        return std::nullopt;
    }

    Reply reply;
    reply.code = code;
    reply.id = id;
    std::optional<size_t> macAt;  // offset of the Message-Authenticator's value in the packet
    for (size_t at = 0; at < attributes.size();) {
        if (attributes.size() - at < 2) {
            *reason = Article(code) + CodeName(code) + " whose last attribute, at offset " + std::to_string(kHeaderLength + at) +
                      ", is cut off after its Type";
            return std::nullopt;
        }
        const uint8_t type = attributes[at];
        const size_t attributeLength = attributes[at + 1];
        if (attributeLength < 2) {
            *reason = Article(code) + CodeName(code) + " with attribute " + std::to_string(type) + " at offset " +
                      std::to_string(kHeaderLength + at) + " of Length " + std::to_string(attributeLength) +
                      ", below 2";
            return std::nullopt;
        }
        if (attributeLength > attributes.size() - at) {
            *reason = Article(code) + CodeName(code) + " with attribute " + std::to_string(type) + " at offset " +
                      std::to_string(kHeaderLength + at) + " of Length " + std::to_string(attributeLength) +
                      ", running past the packet's Length " + std::to_string(length);
            return std::nullopt;
        }
        const std::span<const uint8_t> value = attributes.subspan(at + 2, attributeLength - 2);
        if (type == kMessageAuthenticator) {
            if (macAt.has_value()) {
                *reason = Article(code) + CodeName(code) + " with more than one Message-Authenticator";
                return std::nullopt;
            }
            if (value.size() != kDigestLength) {
                *reason = Article(code) + CodeName(code) + " with a Message-Authenticator of " + std::to_string(value.size()) +
                          " bytes, not 16";
                return std::nullopt;
            }
            macAt = kHeaderLength + at + 2;
        } else if (type == kEapMessage) {
            reply.eap.insert(reply.eap.end(), value.begin(), value.end());
        } else if (type == kState) {
            reply.state = Bytes(value.begin(), value.end());
        } else if (type == kReplyMessage) {
            reply.replyMessages.emplace_back(value.begin(), value.end());
        }
        reply.attributes.push_back(Attribute{type, Bytes(value.begin(), value.end())});
        at += attributeLength;
    }

    // The Response Authenticator alone is MD5 over attacker-influenced bytes: a chosen-prefix
    // collision lets a man in the middle turn a Reject into an Accept whose MD5 still matches
    // (Blast-RADIUS, CVE-2024-3596). HMAC-MD5 under the secret resists that, so every reply
    // must carry its Message-Authenticator, with EAP or without.
    if (!macAt.has_value()) {
        *reason = Article(code) + CodeName(code) + (reply.eap.empty() ? " without" : " carrying EAP without") +
                  " a Message-Authenticator";
        return std::nullopt;
    }
    {
        Bytes copy(packet.begin(), packet.end());
        std::memcpy(copy.data() + kAuthenticatorOffset, request.authenticator.data(), kDigestLength);
        std::memset(copy.data() + *macAt, 0, kDigestLength);
        const Authenticator mac = HmacMd5(secret, copy);
        if (!SameDigest(mac, packet.subspan(*macAt, kDigestLength))) {
            *reason = Article(code) + CodeName(code) + " with a wrong Message-Authenticator";
            return std::nullopt;
        }
    }

    if (!reply.eap.empty()) {
        if (reply.eap.size() < 4) {
            *reason = Article(code) + CodeName(code) + " whose EAP message of " + std::to_string(reply.eap.size()) +
                      " bytes is shorter than an EAP header";
            return std::nullopt;
        }
        const size_t eapLength = GetU16(reply.eap, 2);
        if (eapLength != reply.eap.size()) {
            *reason = Article(code) + CodeName(code) + " whose EAP message has Length " + std::to_string(eapLength) + " in " +
                      std::to_string(reply.eap.size()) + " bytes of EAP-Message";
            return std::nullopt;
        }
    }
    return reply;
}

std::optional<Bytes> DecryptMppeKey(std::span<const uint8_t> saltAndString, const Authenticator& requestAuthenticator,
                                    std::string_view secret, std::string* error)
{
    if (saltAndString.size() < 2 + 16 || (saltAndString.size() - 2) % 16 != 0) {
        *error = "an MPPE key attribute of " + std::to_string(saltAndString.size()) +
                 " bytes, not a salt and a multiple of 16";
        return std::nullopt;
    }
    if ((saltAndString[0] & 0x80) == 0) {
        *error = "an MPPE key attribute whose salt lacks its high bit";
        return std::nullopt;
    }
    const std::span<const uint8_t> salt = saltAndString.first(2);
    const std::span<const uint8_t> cipher = saltAndString.subspan(2);
    // b(1) = MD5(secret + Request Authenticator + salt), b(i) = MD5(secret + c(i-1)); p(i) = c(i) xor b(i).
    Bytes plain(cipher.size());
    for (size_t block = 0; block < cipher.size(); block += 16) {
        const Authenticator b = block == 0 ? Md5({AsBytes(secret), requestAuthenticator, salt})
                                           : Md5({AsBytes(secret), cipher.subspan(block - 16, 16)});
        for (size_t i = 0; i < 16; ++i)
            plain[block + i] = static_cast<uint8_t>(cipher[block + i] ^ b[i]);
    }
    const size_t keyLength = plain[0];
    std::optional<Bytes> key;
    if (keyLength + 1 > plain.size())
        *error = "an MPPE key attribute whose Key-Length " + std::to_string(keyLength) + " exceeds its string";
    else
        key.emplace(plain.begin() + 1, plain.begin() + 1 + static_cast<std::ptrdiff_t>(keyLength));
    client::WipeMemory(plain.data(), plain.size());
    return key;
}

std::vector<Bytes> MicrosoftAttributes(const Reply& reply, uint8_t vendorType)
{
    std::vector<Bytes> found;
    for (const Attribute& attribute : reply.attributes) {
        const Bytes& v = attribute.value;
        if (attribute.type != kVendorSpecific || v.size() < 6)
            continue;
        const uint32_t vendor = static_cast<uint32_t>(v[0]) << 24 | static_cast<uint32_t>(v[1]) << 16 |
                                static_cast<uint32_t>(v[2]) << 8 | v[3];
        // One vendor-specific attribute may hold several sub-attributes.
        for (size_t at = 4; vendor == kMicrosoftVendor && at + 2 <= v.size();) {
            const size_t subLength = v[at + 1];
            if (subLength < 2 || at + subLength > v.size())
                break;
            if (v[at] == vendorType)
                found.emplace_back(v.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                   v.begin() + static_cast<std::ptrdiff_t>(at + subLength));
            at += subLength;
        }
    }
    return found;
}

}  // namespace radius
