#include "tools/request_attributes.h"

#include <algorithm>
#include <charconv>

namespace client {

namespace {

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
    for (const ValueName& v : ValueNames()) {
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
    for (const AttributeInfo& info : StandardAttributes()) {
        if (info.request && (byNumber ? info.type == number : SameName(nameOrNumber, info.name)))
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
    case AttributeKind::Integer:
    case AttributeKind::Date: {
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
        for (const ValueName& v : ValueNames()) {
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
    default:
        *error = "an attribute the client does not send";
        return std::nullopt;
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
