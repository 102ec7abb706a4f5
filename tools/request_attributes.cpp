#include "tools/request_attributes.h"

#include <algorithm>
#include <charconv>

namespace client {

namespace {

using K = AttributeKind;

// RFC 2865 section 5 and RFC 2869 section 5, with the names of their dictionaries. Those the
// client writes itself (User-Name, User-Password, CHAP-Password, State, EAP-Message,
// Message-Authenticator) are in kManaged instead.
constexpr AttributeInfo kAttributes[] = {
    {4, "NAS-IP-Address", K::Address},
    {5, "NAS-Port", K::Integer},
    {6, "Service-Type", K::Integer},
    {7, "Framed-Protocol", K::Integer},
    {8, "Framed-IP-Address", K::Address},
    {9, "Framed-IP-Netmask", K::Address},
    {10, "Framed-Routing", K::Integer},
    {11, "Filter-Id", K::Text},
    {12, "Framed-MTU", K::Integer},
    {13, "Framed-Compression", K::Integer},
    {14, "Login-IP-Host", K::Address},
    {15, "Login-Service", K::Integer},
    {16, "Login-TCP-Port", K::Integer},
    {18, "Reply-Message", K::Text},
    {19, "Callback-Number", K::Text},
    {20, "Callback-Id", K::Text},
    {22, "Framed-Route", K::Text},
    {23, "Framed-IPX-Network", K::Integer},
    {25, "Class", K::Octets},
    {26, "Vendor-Specific", K::Octets},
    {27, "Session-Timeout", K::Integer},
    {28, "Idle-Timeout", K::Integer},
    {29, "Termination-Action", K::Integer},
    {30, "Called-Station-Id", K::Text},
    {31, "Calling-Station-Id", K::Text},
    {32, "NAS-Identifier", K::Text},
    {33, "Proxy-State", K::Octets},
    {34, "Login-LAT-Service", K::Text},
    {35, "Login-LAT-Node", K::Text},
    {36, "Login-LAT-Group", K::Octets},
    {37, "Framed-AppleTalk-Link", K::Integer},
    {38, "Framed-AppleTalk-Network", K::Integer},
    {39, "Framed-AppleTalk-Zone", K::Text},
    {52, "Acct-Input-Gigawords", K::Integer},
    {53, "Acct-Output-Gigawords", K::Integer},
    {55, "Event-Timestamp", K::Integer},
    {60, "CHAP-Challenge", K::Octets},
    {61, "NAS-Port-Type", K::Integer},
    {62, "Port-Limit", K::Integer},
    {63, "Login-LAT-Port", K::Text},
    {70, "ARAP-Password", K::Octets},
    {71, "ARAP-Features", K::Octets},
    {72, "ARAP-Zone-Access", K::Integer},
    {73, "ARAP-Security", K::Integer},
    {74, "ARAP-Security-Data", K::Octets},
    {75, "Password-Retry", K::Integer},
    {76, "Prompt", K::Integer},
    {77, "Connect-Info", K::Text},
    {78, "Configuration-Token", K::Octets},
    {84, "ARAP-Challenge-Response", K::Octets},
    {85, "Acct-Interim-Interval", K::Integer},
    {87, "NAS-Port-Id", K::Text},
    {88, "Framed-Pool", K::Octets},
};

struct Managed {
    uint8_t type;
    const char* name;
    const char* how;  // where the client's own value comes from
};

constexpr Managed kManaged[] = {
    {radius::kUserName, "User-Name", "the identity"},
    {2, "User-Password", "nothing: EAP carries the credentials"},
    {3, "CHAP-Password", "nothing: EAP carries the credentials"},
    {radius::kState, "State", "the server's Access-Challenge"},
    {radius::kEapMessage, "EAP-Message", "the method library"},
    {radius::kMessageAuthenticator, "Message-Authenticator", "the shared secret"},
};

struct ValueName {
    uint8_t type;
    const char* name;
    uint32_t value;
};

// The value names of RFC 2865's enumerated attributes that request policies look at.
constexpr ValueName kValueNames[] = {
    {6, "Login-User", 1},           {6, "Framed-User", 2},          {6, "Callback-Login-User", 3},
    {6, "Callback-Framed-User", 4}, {6, "Outbound-User", 5},        {6, "Administrative-User", 6},
    {6, "NAS-Prompt-User", 7},      {6, "Authenticate-Only", 8},    {6, "Callback-NAS-Prompt", 9},
    {6, "Call-Check", 10},          {6, "Callback-Administrative", 11},
    {7, "PPP", 1},                  {7, "SLIP", 2},                 {7, "ARAP", 3},
    {7, "Gandalf-SLML", 4},         {7, "Xylogics-IPX-SLIP", 5},    {7, "X.75-Synchronous", 6},
    {61, "Async", 0},               {61, "Sync", 1},                {61, "ISDN", 2},
    {61, "ISDN-V120", 3},           {61, "ISDN-V110", 4},           {61, "Virtual", 5},
    {61, "PIAFS", 6},               {61, "HDLC-Clear-Channel", 7},  {61, "X.25", 8},
    {61, "X.75", 9},                {61, "G.3-Fax", 10},            {61, "SDSL", 11},
    {61, "ADSL-CAP", 12},           {61, "ADSL-DMT", 13},           {61, "IDSL", 14},
    {61, "Ethernet", 15},           {61, "xDSL", 16},               {61, "Cable", 17},
    {61, "Wireless-Other", 18},     {61, "Wireless-802.11", 19},
};

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

template <typename T>
bool ParseNumber(std::string_view text, T* out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

radius::Bytes BigEndian32(uint32_t value)
{
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

std::optional<radius::Bytes> ParseAddress(std::string_view text)
{
    radius::Bytes bytes;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        const size_t end = part < 3 ? text.find('.', at) : text.size();
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view digits = text.substr(at, end - at);
        uint32_t value = 0;
        if (digits.size() > 3 || !ParseNumber(digits, &value) || value > 255)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(value));
        at = end + 1;
    }
    return bytes;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<radius::Bytes> ParseHex(std::string_view digits)
{
    if (digits.empty() || digits.size() % 2 != 0)
        return std::nullopt;
    radius::Bytes bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = HexDigit(digits[i]);
        const int low = HexDigit(digits[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

bool IsHex(std::string_view value)
{
    return value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
}

std::string ValueNamesOf(uint8_t type)
{
    std::string names;
    for (const ValueName& v : kValueNames) {
        if (v.type == type)
            names += (names.empty() ? "" : ", ") + std::string(v.name);
    }
    return names;
}

}  // namespace

std::optional<AttributeInfo> FindAttribute(std::string_view nameOrNumber, std::string* error)
{
    uint32_t number = 0;
    const bool byNumber = ParseNumber(nameOrNumber, &number);
    if (byNumber && (number == 0 || number > 255)) {
        *error = "an attribute number is 1 to 255";
        return std::nullopt;
    }
    for (const Managed& m : kManaged) {
        if (byNumber ? m.type == number : SameName(nameOrNumber, m.name)) {
            *error = std::string(m.name) + " is the client's own (its value comes from " + m.how + ")";
            return std::nullopt;
        }
    }
    for (const AttributeInfo& info : kAttributes) {
        if (byNumber ? info.type == number : SameName(nameOrNumber, info.name))
            return info;
    }
    if (byNumber)
        return AttributeInfo{static_cast<uint8_t>(number), nullptr, AttributeKind::Octets};
    *error = "no attribute of RFC 2865 or RFC 2869 is called " + std::string(nameOrNumber) +
             " (give a name such as Called-Station-Id, or the attribute's number)";
    return std::nullopt;
}

std::optional<radius::Attribute> EncodeAttribute(const AttributeInfo& info, std::string_view value, std::string* error)
{
    radius::Attribute attribute;
    attribute.type = info.type;
    switch (info.kind) {
    case AttributeKind::Address:
        if (std::optional<radius::Bytes> address = ParseAddress(value)) {
            attribute.value = std::move(*address);
            return attribute;
        }
        *error = "not an IPv4 address in dotted decimal (such as 192.0.2.1)";
        return std::nullopt;
    case AttributeKind::Integer: {
        uint32_t number = 0;
        if (ParseNumber(value, &number)) {
            // RFC 2865 section 5.12: no link carries less than 64 bytes, none more than 65535.
            if (info.type == radius::kFramedMtu && (number < 64 || number > 65535)) {
                *error = "a Framed-MTU is 64 to 65535";
                return std::nullopt;
            }
            attribute.value = BigEndian32(number);
            return attribute;
        }
        for (const ValueName& v : kValueNames) {
            if (v.type == info.type && SameName(value, v.name)) {
                attribute.value = BigEndian32(v.value);
                return attribute;
            }
        }
        const std::string names = ValueNamesOf(info.type);
        *error = "not a number from 0 to 4294967295" + (names.empty() ? std::string() : " nor one of " + names);
        return std::nullopt;
    }
    case AttributeKind::Octets:
        if (IsHex(value)) {
            std::optional<radius::Bytes> bytes = ParseHex(value.substr(2));
            if (!bytes.has_value()) {
                *error = "0x must be followed by an even number of hex digits";
                return std::nullopt;
            }
            attribute.value = std::move(*bytes);
        } else if (info.name == nullptr) {
            *error = "an attribute the client does not know takes a hex value (0x...)";
            return std::nullopt;
        } else {
            attribute.value.assign(value.begin(), value.end());
        }
        break;
    case AttributeKind::Text:
        attribute.value.assign(value.begin(), value.end());
        break;
    }
    if (attribute.value.empty() || attribute.value.size() > radius::kMaxAttributeValue) {
        *error = "a value of " + std::to_string(attribute.value.size()) + " bytes, not 1 to 253";
        return std::nullopt;
    }
    return attribute;
}

std::optional<radius::Attribute> ParseAttribute(std::string_view text, std::string* error)
{
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        *error = "give NAME=VALUE";
        return std::nullopt;
    }
    const std::optional<AttributeInfo> info = FindAttribute(text.substr(0, eq), error);
    if (!info.has_value())
        return std::nullopt;
    return EncodeAttribute(*info, text.substr(eq + 1), error);
}

std::vector<radius::Attribute> WithDefaultAttributes(std::vector<radius::Attribute> given)
{
    static const char nasIdentifier[] = "eap-pwd-client";
    const radius::Attribute defaults[] = {
        {radius::kNasIdentifier, radius::Bytes(nasIdentifier, nasIdentifier + sizeof nasIdentifier - 1)},
        {radius::kNasPortType, BigEndian32(19)},  // Wireless-802.11
        {radius::kFramedMtu, BigEndian32(1400)},
    };
    for (const radius::Attribute& d : defaults) {
        const bool present = std::any_of(given.begin(), given.end(), [&](const radius::Attribute& a) { return a.type == d.type; });
        if (!present)
            given.push_back(d);
    }
    return given;
}

}  // namespace client
