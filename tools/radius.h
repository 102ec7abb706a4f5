// The client's RADIUS layer: Access-Requests that carry EAP (RFC 2865, with EAP carried as RFC
// 3579 describes) and the checks on every reply. MD5 and HMAC-MD5 come from the system's
// cryptography (tools/system.h); nothing here is part of the method library.
//
// A packet is Code (1), Identifier (1), Length (2, most significant byte first), Authenticator
// (16) and attributes of Type (1), Length (2 to 255, covering Type and Length) and Value. Bytes
// of a datagram beyond Length are padding and are ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace radius {

using Bytes = std::vector<uint8_t>;
using Authenticator = std::array<uint8_t, 16>;

inline constexpr uint8_t kAccessRequest = 1;
inline constexpr uint8_t kAccessAccept = 2;
inline constexpr uint8_t kAccessReject = 3;
inline constexpr uint8_t kAccessChallenge = 11;
inline constexpr uint8_t kStatusServer = 12;

inline constexpr uint8_t kUserName = 1;
inline constexpr uint8_t kNasIpAddress = 4;
inline constexpr uint8_t kServiceType = 6;
inline constexpr uint8_t kFramedMtu = 12;
inline constexpr uint8_t kReplyMessage = 18;
inline constexpr uint8_t kState = 24;
inline constexpr uint8_t kVendorSpecific = 26;
inline constexpr uint8_t kCalledStationId = 30;
inline constexpr uint8_t kCallingStationId = 31;
inline constexpr uint8_t kNasIdentifier = 32;
inline constexpr uint8_t kNasPortType = 61;
inline constexpr uint8_t kEapMessage = 79;
inline constexpr uint8_t kMessageAuthenticator = 80;

inline constexpr uint32_t kMicrosoftVendor = 311;
inline constexpr uint8_t kMsMppeSendKey = 16;
inline constexpr uint8_t kMsMppeRecvKey = 17;

inline constexpr size_t kHeaderLength = 20;
inline constexpr size_t kMaxPacketLength = 4096;
inline constexpr size_t kMaxAttributeValue = 253;

// The packet name for messages ("Access-Challenge", or "code 7"), and its article ("an ", "a ").
std::string CodeName(uint8_t code);
std::string Article(uint8_t code);

// 16 bytes from the system's random generator (a Request Authenticator). False when it fails.
[[nodiscard]] bool RandomAuthenticator(Authenticator* out);
// A random first Identifier for a stream of requests (0 when the generator fails).
uint8_t RandomIdentifier();

struct Attribute {
    uint8_t type = 0;
    Bytes value;
};

// What one Access-Request carries.
struct RequestContent {
    std::string userName;
    std::span<const uint8_t> eap;    // the EAP packet, split into EAP-Message attributes
    std::span<const uint8_t> state;  // the State of the last Challenge; empty for none
    std::span<const Attribute> attributes;  // further attributes, sent as they stand
};

// An Access-Request as sent, kept for retransmission and for checking the reply.
struct Request {
    uint8_t id = 0;
    Authenticator authenticator{};
    Bytes packet;
};

// Builds the Access-Request: User-Name, the further attributes, State, the EAP packet in
// EAP-Message attributes of at most 253 bytes each, and a Message-Authenticator (HMAC-MD5 under
// the secret over the packet with that attribute's value zero). Empty with a reason in *error
// when something does not fit a packet.
[[nodiscard]] std::optional<Request> BuildAccessRequest(uint8_t id, const Authenticator& authenticator,
                                                        const RequestContent& content,
                                                        std::string_view secret, std::string* error);

// Builds a Status-Server (RFC 5997): the attributes given (a NAS-Identifier, say) and the
// Message-Authenticator the RFC requires. The answer is checked with CheckReply like that of an
// Access-Request (a server answers on its authentication port with an Access-Accept).
[[nodiscard]] std::optional<Request> BuildStatusServer(uint8_t id, const Authenticator& authenticator,
                                                       std::span<const Attribute> attributes,
                                                       std::string_view secret, std::string* error);

// A reply that passed every check.
struct Reply {
    uint8_t code = 0;
    uint8_t id = 0;
    std::vector<Attribute> attributes;  // in packet order
    Bytes eap;                          // the EAP-Message attributes joined; empty for none
    std::optional<Bytes> state;
    std::vector<std::string> replyMessages;
};

// Checks a datagram as the reply to request and takes it apart. A reply is believed only when
// its Code is Accept, Reject or Challenge, its Identifier is the request's, Length lies between
// 20 and 4096 and within the datagram, the Response Authenticator is MD5(Code, Identifier,
// Length, Request Authenticator, attributes, secret), the attributes exactly fill Length, and
// it carries exactly one Message-Authenticator (in every reply, with EAP-Message or without: the
// Response Authenticator alone does not withstand an MD5 collision) of the right HMAC-MD5:
// computed with the Request Authenticator in place of the Response Authenticator and the
// attribute's own value zero. The joined EAP-Message must be one
// EAP packet whose Length is that of the join. Empty with the reason in *reason otherwise.
[[nodiscard]] std::optional<Reply> CheckReply(std::span<const uint8_t> datagram, const Request& request,
                                              std::string_view secret, std::string* reason);

// Recovers the key of an MS-MPPE-Send-Key or MS-MPPE-Recv-Key attribute value: Salt (2 bytes,
// high bit set) and the string encrypted as RFC 2548 section 2.4.2 says, under the secret and
// the Request Authenticator of the request answered. The plain string is Key-Length, the key
// and padding to a multiple of 16. Empty with a reason in *error for a malformed value.
[[nodiscard]] std::optional<Bytes> DecryptMppeKey(std::span<const uint8_t> saltAndString,
                                                  const Authenticator& requestAuthenticator,
                                                  std::string_view secret, std::string* error);

// The values of a Microsoft vendor-specific sub-attribute of vendorType in the reply (each
// value after Vendor-Type and Vendor-Length). Malformed vendor-specific attributes are skipped.
std::vector<Bytes> MicrosoftAttributes(const Reply& reply, uint8_t vendorType);

}  // namespace radius
