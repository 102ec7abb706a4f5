#include "tools/reply_attributes.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "tools/run_report.h"
#include "tools/system.h"

namespace client {

namespace {

using K = AttributeKind;

std::string HexOf(std::span<const uint8_t> bytes)
{
    return "0x" + Hex(bytes);
}

uint32_t BigEndian(std::span<const uint8_t> bytes)
{
    uint32_t value = 0;
    for (const uint8_t b : bytes)
        value = value << 8 | b;
    return value;
}

std::string Ipv4(std::span<const uint8_t> b)
{
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// RFC 5952's form: lower-case hex groups without leading zeros, the first longest run of two or
// more zero groups written "::".
std::string Ipv6(std::span<const uint8_t> b)
{
    uint16_t groups[8] = {};
    for (size_t i = 0; i < 16 && i < b.size(); ++i)
        groups[i / 2] = static_cast<uint16_t>(groups[i / 2] | b[i] << (i % 2 == 0 ? 8 : 0));
    size_t bestAt = 8, bestLength = 0;
    for (size_t i = 0; i < 8;) {
        size_t j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        if (j - i > bestLength && j - i >= 2) {
            bestAt = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string text;
    for (size_t i = 0; i < 8; ++i) {
        if (i == bestAt) {
            text += "::";
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':')
            text += ':';
        char group[8];
        std::snprintf(group, sizeof group, "%x", static_cast<unsigned>(groups[i]));
        text += group;
    }
    return text;
}

// The value of one attribute, laid out as kind says; shown as hex with a note when it is not.
void Decode(ShownAttribute& shown, std::span<const uint8_t> value, const KeyContext* keys)
{
    const auto malformed = [&](const std::string& why) {
        shown.value = HexOf(value);
        shown.note = "malformed: " + why;
    };
    const auto exactly = [&](size_t length) {
        if (value.size() == length)
            return true;
        malformed(std::to_string(value.size()) + " bytes, not " + std::to_string(length));
        return false;
    };
    switch (shown.kind) {
    case K::Text:
        shown.value.assign(value.begin(), value.end());
        return;
    case K::Octets:
        shown.value = HexOf(value);
        // Class, say, is often a policy's name in ASCII.
        if (!value.empty() && std::all_of(value.begin(), value.end(), [](uint8_t b) { return b >= 0x20 && b < 0x7F; }))
            shown.asText.assign(value.begin(), value.end());
        return;
    case K::Integer:
    case K::Date:
        if (exactly(4)) {
            shown.number = BigEndian(value);
            const char* name = shown.vendor == 0 ? ValueNameOf(shown.type, *shown.number) : nullptr;
            shown.value = shown.kind == K::Date ? UtcTime(int64_t{*shown.number} * 1000, false) : name != nullptr ? name : std::to_string(*shown.number);
        }
        return;
    case K::Address:
        if (exactly(4))
            shown.value = Ipv4(value);
        return;
    case K::Ipv6Address:
        if (exactly(16))
            shown.value = Ipv6(value);
        return;
    case K::InterfaceId:
        if (exactly(8)) {
            shown.value.clear();
            for (size_t i = 0; i < 8; i += 2) {
                char group[8];
                std::snprintf(group, sizeof group, "%s%02x%02x", i == 0 ? "" : ":", value[i], value[i + 1]);
                shown.value += group;
            }
        }
        return;
    case K::Ipv6Prefix:
        if (value.size() < 2 || value.size() > 18 || value[1] > 128 || value.size() - 2 < (value[1] + 7u) / 8u) {
            malformed("no prefix of RFC 3162's form");
            return;
        }
        shown.value = Ipv6(value.subspan(2)) + "/" + std::to_string(value[1]);
        return;
    case K::TaggedInteger:
        if (exactly(4)) {
            shown.tag = value[0];
            shown.number = BigEndian(value.subspan(1));
            const char* name = ValueNameOf(shown.type, *shown.number);
            shown.value = name != nullptr ? name : std::to_string(*shown.number);
        }
        return;
    case K::TaggedText:
        // A first byte above 0x1F is text: the tag is optional (RFC 2868 3.5).
        if (!value.empty() && value[0] <= 0x1F) {
            shown.tag = value[0];
            value = value.subspan(1);
        }
        shown.value.assign(value.begin(), value.end());
        return;
    case K::TaggedOctets:
        if (!value.empty()) {
            shown.tag = value[0];
            value = value.subspan(1);
        }
        shown.value = HexOf(value);
        return;
    case K::Key:
        if (keys == nullptr) {
            shown.hidden = true;
            return;
        }
        if (shown.type == radius::kMsMppeSendKey || shown.type == radius::kMsMppeRecvKey) {
            std::string error;
            std::optional<radius::Bytes> key = radius::DecryptMppeKey(value, keys->requestAuthenticator, keys->secret, &error);
            if (key.has_value()) {
                shown.value = HexOf(*key);
                WipeMemory(key->data(), key->size());
            } else {
                malformed(error);
            }
            return;
        }
        shown.value = HexOf(value);
        shown.note = "as sent, encrypted";
        return;
    }
}

// The sub-attributes of a vendor-specific value (Vendor-Id, then Vendor-Type, Vendor-Length,
// value, as RFC 2865 5.26 suggests and these vendors do), or false when it is not so made.
bool DescribeVendor(std::span<const uint8_t> value, const KeyContext* keys, std::vector<ShownAttribute>* out)
{
    if (value.size() < 4)
        return false;
    const uint32_t vendor = BigEndian(value.first(4));
    const char* vendorName = VendorName(vendor);
    if (vendorName == nullptr)
        return false;
    std::vector<ShownAttribute> found;
    for (size_t at = 4; at < value.size();) {
        if (value.size() - at < 2 || value[at + 1] < 2 || value[at + 1] > value.size() - at)
            return false;
        ShownAttribute shown;
        shown.vendor = vendor;
        shown.type = value[at];
        const VendorAttributeInfo* info = VendorAttribute(vendor, shown.type);
        shown.name = info != nullptr ? info->name : std::string(vendorName) + "-Attr-" + std::to_string(shown.type);
        shown.kind = info != nullptr ? info->kind : K::Octets;
        Decode(shown, value.subspan(at + 2, value[at + 1] - 2u), keys);
        found.push_back(std::move(shown));
        at += value[at + 1];
    }
    out->insert(out->end(), found.begin(), found.end());
    return true;
}

std::string Quoted(const std::string& text)
{
    return "\"" + Printable(text) + "\"";
}

bool IsText(AttributeKind kind)
{
    return kind == K::Text || kind == K::TaggedText;
}

}  // namespace

std::vector<ShownAttribute> DescribeReply(const radius::Reply& reply, const KeyContext* keys)
{
    std::vector<ShownAttribute> shown;
    for (const radius::Attribute& attribute : reply.attributes) {
        if (attribute.type == radius::kVendorSpecific && DescribeVendor(attribute.value, keys, &shown))
            continue;
        ShownAttribute one;
        one.type = attribute.type;
        const AttributeInfo* info = StandardAttribute(attribute.type);
        one.name = info != nullptr ? info->name : "Attr-" + std::to_string(attribute.type);
        one.kind = info != nullptr ? info->kind : K::Octets;
        if (attribute.type == radius::kVendorSpecific && attribute.value.size() >= 4) {
            // A vendor the client does not know: its number, and the rest as it came.
            one.value = "vendor " + std::to_string(BigEndian(std::span(attribute.value).first(4))) + ", " +
                        HexOf(std::span(attribute.value).subspan(4));
        } else {
            Decode(one, attribute.value, keys);
        }
        shown.push_back(std::move(one));
    }
    return shown;
}

std::string ReplyText(uint8_t code, const std::vector<ShownAttribute>& attributes)
{
    std::string text = "reply: " + radius::CodeName(code) + (attributes.empty() ? " without attributes" : "") + "\n";
    for (const ShownAttribute& a : attributes) {
        text += "  " + a.name + (a.tag.has_value() ? ":" + std::to_string(*a.tag) : "") + " = ";
        if (a.hidden)
            text += "(hidden: --show-keys shows it)";
        else if (IsText(a.kind) && a.note.empty())
            text += Quoted(a.value);
        else
            text += Printable(a.value);
        if (!a.asText.empty())
            text += " (" + Quoted(a.asText) + ")";
        if (!a.note.empty())
            text += " (" + a.note + ")";
        text += "\n";
    }
    return text;
}

std::string ReplyJson(uint8_t code, const std::vector<ShownAttribute>& attributes)
{
    std::string json = "{\"code\":" + JsonString(radius::CodeName(code)) + ",\"attributes\":[";
    for (size_t i = 0; i < attributes.size(); ++i) {
        const ShownAttribute& a = attributes[i];
        json += (i == 0 ? "{" : ",{") + std::string("\"name\":") + JsonString(a.name) + ",\"type\":" + std::to_string(a.type);
        if (a.vendor != 0)
            json += ",\"vendor\":" + std::to_string(a.vendor);
        if (a.tag.has_value())
            json += ",\"tag\":" + std::to_string(*a.tag);
        json += ",\"value\":" + (a.hidden ? std::string("null") : JsonString(a.value));
        if (a.number.has_value())
            json += ",\"number\":" + std::to_string(*a.number);
        if (a.hidden)
            json += ",\"hidden\":true";
        if (!a.asText.empty())
            json += ",\"text\":" + JsonString(a.asText);
        if (!a.note.empty())
            json += ",\"note\":" + JsonString(a.note);
        json += "}";
    }
    return json + "]}";
}

std::optional<Expectation> ParseExpectation(std::string_view text, std::string* error)
{
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        *error = "give NAME=VALUE or NAME:TAG=VALUE";
        return std::nullopt;
    }
    Expectation expectation;
    expectation.given = std::string(text);
    expectation.value = std::string(text.substr(eq + 1));
    std::string_view name = text.substr(0, eq);
    if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
        const std::string_view tag = name.substr(colon + 1);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(tag.data(), tag.data() + tag.size(), value);
        if (tag.empty() || ec != std::errc() || end != tag.data() + tag.size() || value > 0x1F) {
            *error = "a tag is a number from 0 to 31";
            return std::nullopt;
        }
        expectation.tag = static_cast<uint8_t>(value);
        name = name.substr(0, colon);
    }
    std::optional<AttributeKind> kind;
    for (const AttributeInfo& a : StandardAttributes()) {
        if (SameName(name, a.name)) {
            expectation.name = a.name;
            expectation.type = a.type;
            kind = a.kind;
        }
    }
    for (const VendorAttributeInfo& a : VendorAttributes()) {
        if (SameName(name, a.name)) {
            expectation.name = a.name;
            expectation.type = a.type;
            expectation.vendor = a.vendor;
            kind = a.kind;
        }
    }
    if (!kind.has_value()) {
        *error = "no attribute the client knows is called " + std::string(name);
        return std::nullopt;
    }
    if (*kind == K::Key) {
        *error = expectation.name + " is a key: --show-keys shows it, --expect does not compare it";
        return std::nullopt;
    }
    if (expectation.tag.has_value() && *kind != K::TaggedInteger && *kind != K::TaggedText && *kind != K::TaggedOctets) {
        *error = expectation.name + " has no tag";
        return std::nullopt;
    }
    if (expectation.value.empty()) {
        *error = "no value to expect";
        return std::nullopt;
    }
    return expectation;
}

bool Meets(const ShownAttribute& attribute, const Expectation& expectation)
{
    if (attribute.vendor != expectation.vendor || attribute.type != expectation.type || attribute.hidden)
        return false;
    if (expectation.tag.has_value() && attribute.tag.value_or(0) != *expectation.tag)
        return false;
    const std::string& want = expectation.value;
    if (IsText(attribute.kind) && attribute.note.empty())
        return want == attribute.value;  // text is compared byte for byte
    if (!attribute.asText.empty() && want == attribute.asText)
        return true;
    if (attribute.number.has_value() && want == std::to_string(*attribute.number))
        return true;
    // Value names, hex digits and IPv6 addresses are written in either case.
    return SameName(want, attribute.value);
}

std::string UnmetExpectations(const std::vector<ShownAttribute>& attributes, const std::vector<Expectation>& expected)
{
    std::string unmet;
    for (const Expectation& e : expected) {
        if (std::any_of(attributes.begin(), attributes.end(), [&](const ShownAttribute& a) { return Meets(a, e); }))
            continue;
        std::string came;
        for (const ShownAttribute& a : attributes) {
            if (a.vendor == e.vendor && a.type == e.type)
                came += (came.empty() ? "" : ", ") + a.name + (a.tag.has_value() ? ":" + std::to_string(*a.tag) : "") +
                        " = " + (IsText(a.kind) ? "\"" + a.value + "\"" : a.value);
        }
        unmet += (unmet.empty() ? "" : "; ") + std::string("--expect ") + e.given + ": " +
                 (came.empty() ? "the Access-Accept carries no " + e.name : "the Access-Accept carries " + came);
    }
    return unmet;
}

}  // namespace client
