// The RADIUS attributes the client knows by name: those of RFC 2865, 2866, 2868 (the tunnel
// attributes, with their tag), 2869, 3162, 4372, 4675, 4818, 5176 and 6911, and the
// vendor-specific attributes of Microsoft (RFC 2548) and of a few vendors whose access points
// and switches administrators meet (Cisco, Aruba, Ruckus, Juniper, WISPr). Both directions use
// it: the request attributes a command line may set, and the reply attributes the client shows.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace client {

// How a value is laid out:
//   Text           UTF-8 (RFC 2865 "text"/"string")
//   Octets         bytes
//   Integer        4 bytes, most significant first
//   Date           4 bytes, seconds since 1970-01-01 00:00 UTC
//   Address        an IPv4 address, 4 bytes
//   Ipv6Address    16 bytes
//   Ipv6Prefix     reserved byte, prefix length, up to 16 bytes of prefix (RFC 3162 2.3)
//   InterfaceId    8 bytes (RFC 3162 2.2)
//   TaggedInteger  a tag byte (0 to 0x1F), then 3 bytes of integer (RFC 2868 3.1)
//   TaggedText     a tag byte when the first byte is 0x01 to 0x1F, then text (RFC 2868 3.5)
//   TaggedOctets   a tag byte, then bytes (Tunnel-Password: salt and cipher, RFC 2868 3.5)
//   Key            an MPPE key, salted and encrypted under the secret (RFC 2548 2.4.2)
enum class AttributeKind {
    Text, Octets, Integer, Date, Address, Ipv6Address, Ipv6Prefix, InterfaceId,
    TaggedInteger, TaggedText, TaggedOctets, Key
};

struct AttributeInfo {
    uint8_t type;
    const char* name;  // null for an attribute known only by number
    AttributeKind kind;
    bool request = false;  // one a command line may put in an Access-Request
};

struct VendorAttributeInfo {
    uint32_t vendor;
    uint8_t type;
    const char* name;
    AttributeKind kind;
};

// The value names of the enumerated standard attributes (Service-Type's Framed-User, ...).
struct ValueName {
    uint8_t type;
    const char* name;
    uint32_t value;
};

std::span<const AttributeInfo> StandardAttributes();
std::span<const VendorAttributeInfo> VendorAttributes();
std::span<const ValueName> ValueNames();

// The entry of a standard attribute, or null.
const AttributeInfo* StandardAttribute(uint8_t type);
// The entry of a vendor's sub-attribute, or null.
const VendorAttributeInfo* VendorAttribute(uint32_t vendor, uint8_t type);
// The vendor's name ("Microsoft"), or null for one the client does not know.
const char* VendorName(uint32_t vendor);
// The name of value of the enumerated attribute type, or null.
const char* ValueNameOf(uint8_t type, uint32_t value);

// Whether two names are the same, ASCII letters compared without case.
bool SameName(std::string_view a, std::string_view b);

}  // namespace client
