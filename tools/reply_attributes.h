// What the server answered, shown: every attribute of a final Access-Accept or Access-Reject by
// name and typed value (tools/dictionary.h), as lines a person reads and as JSON; and the
// --expect checks an Access-Accept must pass ("does this user land in VLAN 42?").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dictionary.h"
#include "tools/radius.h"

namespace client {

struct ShownAttribute {
    std::string name;   // "Tunnel-Private-Group-Id"; "Attr-200" or "Cisco-Attr-9" when unknown
    uint8_t type = 0;   // the attribute's number, or the vendor's sub-attribute number
    uint32_t vendor = 0;  // 0 for a standard attribute
    std::optional<uint8_t> tag;  // a tunnel attribute's tag (RFC 2868)
    AttributeKind kind = AttributeKind::Octets;
    std::string value;  // as shown: text as it came, a number or value name, an address, 0x and hex
    std::optional<uint32_t> number;  // the number of an integer
    std::string asText;              // octets that are all printable ASCII, as text
    bool hidden = false;             // a key not shown (--show-keys shows it)
    std::string note;                // why a value is shown as hex when its type says otherwise
};

// The MPPE keys of a reply are shown decrypted only with this: the secret and the Request
// Authenticator they were encrypted under.
struct KeyContext {
    std::string_view secret;
    radius::Authenticator requestAuthenticator{};
};

// The attributes of reply in packet order, vendor-specific ones one per sub-attribute. Keys are
// hidden unless keys is given.
std::vector<ShownAttribute> DescribeReply(const radius::Reply& reply, const KeyContext* keys);

// "reply: Access-Accept" and one indented line per attribute ("  Session-Timeout = 3600"), each
// ending in a newline, server text escaped for the terminal.
std::string ReplyText(uint8_t code, const std::vector<ShownAttribute>& attributes);
// {"code":"Access-Accept","attributes":[{"name":...,"type":...,"vendor":...,"tag":...,"value":...}]}
std::string ReplyJson(uint8_t code, const std::vector<ShownAttribute>& attributes);

// --expect NAME[:TAG]=VALUE.
struct Expectation {
    std::string given;  // as on the command line
    std::string name;   // as the dictionary spells it
    uint8_t type = 0;
    uint32_t vendor = 0;
    std::optional<uint8_t> tag;
    std::string value;
};
std::optional<Expectation> ParseExpectation(std::string_view text, std::string* error);

// Whether one attribute of the reply meets the expectation: the same attribute (and tag, when
// given) with the value written as it is shown, or as its number, value name or 0x and hex.
bool Meets(const ShownAttribute& attribute, const Expectation& expectation);

// Empty when every expectation is met; else one line telling each that is not and what came
// instead.
std::string UnmetExpectations(const std::vector<ShownAttribute>& attributes, const std::vector<Expectation>& expected);

}  // namespace client
