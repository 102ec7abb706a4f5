// The attributes every Access-Request of a conversation carries besides those the client manages
// itself (User-Name, State, EAP-Message, Message-Authenticator): the standard attributes of RFC
// 2865 and RFC 2869, named as their dictionaries name them or given by number, each with a value
// of its type. Server policies decide on them (Called-Station-Id holds an access point's SSID,
// NAS-Port-Type the kind of link).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dictionary.h"
#include "tools/radius.h"

namespace client {

// How a request attribute's value is written on the command line and sent, by its kind
// (tools/dictionary.h):
//   Text     UTF-8 as given (1 to 253 bytes)
//   Octets   0x followed by an even number of hex digits, else the bytes as given
//   Integer  a decimal number below 2^32, or one of the attribute's value names; 4 bytes
//            (Date likewise: seconds since 1970)
//   Address  an IPv4 address in dotted decimal; 4 bytes

// The attribute called name (case-insensitive) or numbered so (1 to 255), when the client knows
// it. A number it does not know is taken as Octets (its value must then be hex, 0x...).
// Empty with the reason in *error, also for the attributes the client manages itself.
std::optional<AttributeInfo> FindAttribute(std::string_view nameOrNumber, std::string* error);

// The attribute with its value encoded for its kind. Empty with the reason in *error.
std::optional<radius::Attribute> EncodeAttribute(const AttributeInfo& info, std::string_view value,
                                                 std::string* error);

// "NAME=VALUE" (or "NUMBER=VALUE") as --attribute takes it. Empty with the reason in *error.
std::optional<radius::Attribute> ParseAttribute(std::string_view text, std::string* error);

// The attributes given, followed by the client's defaults for those not given: NAS-Identifier
// "eap-pwd-client", NAS-Port-Type Wireless-802.11, Framed-MTU 1400.
std::vector<radius::Attribute> WithDefaultAttributes(std::vector<radius::Attribute> given);

}  // namespace client
