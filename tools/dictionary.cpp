#include "tools/dictionary.h"

#include <algorithm>

namespace client {

namespace {

using K = AttributeKind;
constexpr bool kRequest = true;

// By number. The request attributes are those of RFC 2865 section 5 and RFC 2869 section 5 that
// a NAS sends and that the client does not write itself (User-Name, State, EAP-Message, ...).
constexpr AttributeInfo kStandard[] = {
    {1, "User-Name", K::Text},
    {2, "User-Password", K::Octets},
    {3, "CHAP-Password", K::Octets},
    {4, "NAS-IP-Address", K::Address, kRequest},
    {5, "NAS-Port", K::Integer, kRequest},
    {6, "Service-Type", K::Integer, kRequest},
    {7, "Framed-Protocol", K::Integer, kRequest},
    {8, "Framed-IP-Address", K::Address, kRequest},
    {9, "Framed-IP-Netmask", K::Address, kRequest},
    {10, "Framed-Routing", K::Integer, kRequest},
    {11, "Filter-Id", K::Text, kRequest},
    {12, "Framed-MTU", K::Integer, kRequest},
    {13, "Framed-Compression", K::Integer, kRequest},
    {14, "Login-IP-Host", K::Address, kRequest},
    {15, "Login-Service", K::Integer, kRequest},
    {16, "Login-TCP-Port", K::Integer, kRequest},
    {18, "Reply-Message", K::Text, kRequest},
    {19, "Callback-Number", K::Text, kRequest},
    {20, "Callback-Id", K::Text, kRequest},
    {22, "Framed-Route", K::Text, kRequest},
    {23, "Framed-IPX-Network", K::Integer, kRequest},
    {24, "State", K::Octets},
    {25, "Class", K::Octets, kRequest},
    {26, "Vendor-Specific", K::Octets, kRequest},
    {27, "Session-Timeout", K::Integer, kRequest},
    {28, "Idle-Timeout", K::Integer, kRequest},
    {29, "Termination-Action", K::Integer, kRequest},
    {30, "Called-Station-Id", K::Text, kRequest},
    {31, "Calling-Station-Id", K::Text, kRequest},
    {32, "NAS-Identifier", K::Text, kRequest},
    {33, "Proxy-State", K::Octets, kRequest},
    {34, "Login-LAT-Service", K::Text, kRequest},
    {35, "Login-LAT-Node", K::Text, kRequest},
    {36, "Login-LAT-Group", K::Octets, kRequest},
    {37, "Framed-AppleTalk-Link", K::Integer, kRequest},
    {38, "Framed-AppleTalk-Network", K::Integer, kRequest},
    {39, "Framed-AppleTalk-Zone", K::Text, kRequest},
    {40, "Acct-Status-Type", K::Integer},
    {41, "Acct-Delay-Time", K::Integer},
    {42, "Acct-Input-Octets", K::Integer},
    {43, "Acct-Output-Octets", K::Integer},
    {44, "Acct-Session-Id", K::Text},
    {45, "Acct-Authentic", K::Integer},
    {46, "Acct-Session-Time", K::Integer},
    {47, "Acct-Input-Packets", K::Integer},
    {48, "Acct-Output-Packets", K::Integer},
    {49, "Acct-Terminate-Cause", K::Integer},
    {50, "Acct-Multi-Session-Id", K::Text},
    {51, "Acct-Link-Count", K::Integer},
    {52, "Acct-Input-Gigawords", K::Integer, kRequest},
    {53, "Acct-Output-Gigawords", K::Integer, kRequest},
    {55, "Event-Timestamp", K::Date, kRequest},
    {56, "Egress-VLANID", K::Integer},
    {57, "Ingress-Filters", K::Integer},
    {58, "Egress-VLAN-Name", K::Text},
    {59, "User-Priority-Table", K::Octets},
    {60, "CHAP-Challenge", K::Octets, kRequest},
    {61, "NAS-Port-Type", K::Integer, kRequest},
    {62, "Port-Limit", K::Integer, kRequest},
    {63, "Login-LAT-Port", K::Text, kRequest},
    {64, "Tunnel-Type", K::TaggedInteger},
    {65, "Tunnel-Medium-Type", K::TaggedInteger},
    {66, "Tunnel-Client-Endpoint", K::TaggedText},
    {67, "Tunnel-Server-Endpoint", K::TaggedText},
    {68, "Acct-Tunnel-Connection", K::Text},
    {69, "Tunnel-Password", K::TaggedOctets},
    {70, "ARAP-Password", K::Octets, kRequest},
    {71, "ARAP-Features", K::Octets, kRequest},
    {72, "ARAP-Zone-Access", K::Integer, kRequest},
    {73, "ARAP-Security", K::Integer, kRequest},
    {74, "ARAP-Security-Data", K::Octets, kRequest},
    {75, "Password-Retry", K::Integer, kRequest},
    {76, "Prompt", K::Integer, kRequest},
    {77, "Connect-Info", K::Text, kRequest},
    {78, "Configuration-Token", K::Octets, kRequest},
    {79, "EAP-Message", K::Octets},
    {80, "Message-Authenticator", K::Octets},
    {81, "Tunnel-Private-Group-Id", K::TaggedText},
    {82, "Tunnel-Assignment-Id", K::TaggedText},
    {83, "Tunnel-Preference", K::TaggedInteger},
    {84, "ARAP-Challenge-Response", K::Octets, kRequest},
    {85, "Acct-Interim-Interval", K::Integer, kRequest},
    {86, "Acct-Tunnel-Packets-Lost", K::Integer},
    {87, "NAS-Port-Id", K::Text, kRequest},
    {88, "Framed-Pool", K::Octets, kRequest},
    {89, "Chargeable-User-Identity", K::Octets},
    {90, "Tunnel-Client-Auth-Id", K::TaggedText},
    {91, "Tunnel-Server-Auth-Id", K::TaggedText},
    {95, "NAS-IPv6-Address", K::Ipv6Address},
    {96, "Framed-Interface-Id", K::InterfaceId},
    {97, "Framed-IPv6-Prefix", K::Ipv6Prefix},
    {98, "Login-IPv6-Host", K::Ipv6Address},
    {99, "Framed-IPv6-Route", K::Text},
    {100, "Framed-IPv6-Pool", K::Text},
    {101, "Error-Cause", K::Integer},
    {123, "Delegated-IPv6-Prefix", K::Ipv6Prefix},
    {168, "Framed-IPv6-Address", K::Ipv6Address},
    {169, "DNS-Server-IPv6-Address", K::Ipv6Address},
    {170, "Route-IPv6-Information", K::Ipv6Prefix},
    {171, "Delegated-IPv6-Prefix-Pool", K::Text},
    {172, "Stateful-IPv6-Address-Pool", K::Text},
};

constexpr uint32_t kCisco = 9;
constexpr uint32_t kMicrosoft = 311;
constexpr uint32_t kJuniper = 2636;
constexpr uint32_t kWispr = 14122;
constexpr uint32_t kAruba = 14823;
constexpr uint32_t kRuckus = 25053;

struct Vendor {
    uint32_t number;
    const char* name;
};
constexpr Vendor kVendors[] = {
    {kCisco, "Cisco"}, {kMicrosoft, "Microsoft"}, {kJuniper, "Juniper"},
    {kWispr, "WISPr"}, {kAruba, "Aruba"},         {kRuckus, "Ruckus"},
};

constexpr VendorAttributeInfo kVendorAttributes[] = {
    {kCisco, 1, "Cisco-AVPair", K::Text},
    {kMicrosoft, 1, "MS-CHAP-Response", K::Octets},
    {kMicrosoft, 2, "MS-CHAP-Error", K::Text},
    {kMicrosoft, 7, "MS-MPPE-Encryption-Policy", K::Integer},
    {kMicrosoft, 8, "MS-MPPE-Encryption-Types", K::Integer},
    {kMicrosoft, 10, "MS-CHAP-Domain", K::Text},
    {kMicrosoft, 11, "MS-CHAP-Challenge", K::Octets},
    {kMicrosoft, 12, "MS-CHAP-MPPE-Keys", K::Key},
    {kMicrosoft, 16, "MS-MPPE-Send-Key", K::Key},
    {kMicrosoft, 17, "MS-MPPE-Recv-Key", K::Key},
    {kMicrosoft, 25, "MS-CHAP2-Response", K::Octets},
    {kMicrosoft, 26, "MS-CHAP2-Success", K::Octets},
    {kJuniper, 1, "Juniper-Local-User-Name", K::Text},
    {kWispr, 1, "WISPr-Location-ID", K::Text},
    {kWispr, 2, "WISPr-Location-Name", K::Text},
    {kWispr, 4, "WISPr-Redirection-URL", K::Text},
    {kWispr, 7, "WISPr-Bandwidth-Max-Up", K::Integer},
    {kWispr, 8, "WISPr-Bandwidth-Max-Down", K::Integer},
    {kWispr, 9, "WISPr-Session-Terminate-Time", K::Text},
    {kAruba, 1, "Aruba-User-Role", K::Text},
    {kAruba, 2, "Aruba-User-Vlan", K::Integer},
    {kRuckus, 1, "Ruckus-User-Groups", K::Text},
};

constexpr ValueName kValueNames[] = {
    {6, "Login-User", 1},           {6, "Framed-User", 2},          {6, "Callback-Login-User", 3},
    {6, "Callback-Framed-User", 4}, {6, "Outbound-User", 5},        {6, "Administrative-User", 6},
    {6, "NAS-Prompt-User", 7},      {6, "Authenticate-Only", 8},    {6, "Callback-NAS-Prompt", 9},
    {6, "Call-Check", 10},          {6, "Callback-Administrative", 11},
    {7, "PPP", 1},                  {7, "SLIP", 2},                 {7, "ARAP", 3},
    {7, "Gandalf-SLML", 4},         {7, "Xylogics-IPX-SLIP", 5},    {7, "X.75-Synchronous", 6},
    {10, "None", 0},                {10, "Broadcast", 1},           {10, "Listen", 2},
    {10, "Broadcast-Listen", 3},
    {13, "None", 0},                {13, "Van-Jacobson-TCP-IP", 1}, {13, "IPX-Header-Compression", 2},
    {13, "Stac-LZS", 3},
    {15, "Telnet", 0},              {15, "Rlogin", 1},              {15, "TCP-Clear", 2},
    {15, "PortMaster", 3},          {15, "LAT", 4},                 {15, "X25-PAD", 5},
    {15, "X25-T3POS", 6},           {15, "TCP-Clear-Quiet", 8},
    {29, "Default", 0},             {29, "RADIUS-Request", 1},
    {61, "Async", 0},               {61, "Sync", 1},                {61, "ISDN", 2},
    {61, "ISDN-V120", 3},           {61, "ISDN-V110", 4},           {61, "Virtual", 5},
    {61, "PIAFS", 6},               {61, "HDLC-Clear-Channel", 7},  {61, "X.25", 8},
    {61, "X.75", 9},                {61, "G.3-Fax", 10},            {61, "SDSL", 11},
    {61, "ADSL-CAP", 12},           {61, "ADSL-DMT", 13},           {61, "IDSL", 14},
    {61, "Ethernet", 15},           {61, "xDSL", 16},               {61, "Cable", 17},
    {61, "Wireless-Other", 18},     {61, "Wireless-802.11", 19},
    // RFC 2868 3.1, and 13 for the VLAN of IEEE 802.1X (RFC 3580 3.31).
    {64, "PPTP", 1},                {64, "L2F", 2},                 {64, "L2TP", 3},
    {64, "ATMP", 4},                {64, "VTP", 5},                 {64, "AH", 6},
    {64, "IP", 7},                  {64, "MIN-IP", 8},              {64, "ESP", 9},
    {64, "GRE", 10},                {64, "DVS", 11},                {64, "IP-in-IP", 12},
    {64, "VLAN", 13},
    {65, "IPv4", 1},                {65, "IPv6", 2},                {65, "NSAP", 3},
    {65, "HDLC", 4},                {65, "BBN-1822", 5},            {65, "IEEE-802", 6},
    {65, "E.163", 7},               {65, "E.164", 8},               {65, "F.69", 9},
    {65, "X.121", 10},              {65, "IPX", 11},                {65, "Appletalk", 12},
    {65, "DecNet-IV", 13},          {65, "Banyan-Vines", 14},       {65, "E.164-NSAP", 15},
    // RFC 5176 3.5.
    {101, "Residual-Context-Removed", 201},     {101, "Invalid-EAP-Packet", 202},
    {101, "Unsupported-Attribute", 401},        {101, "Missing-Attribute", 402},
    {101, "NAS-Identification-Mismatch", 403},  {101, "Invalid-Request", 404},
    {101, "Unsupported-Service", 405},          {101, "Unsupported-Extension", 406},
    {101, "Invalid-Attribute-Value", 407},      {101, "Administratively-Prohibited", 501},
    {101, "Request-Not-Routable", 502},         {101, "Session-Context-Not-Found", 503},
    {101, "Session-Context-Not-Removable", 504}, {101, "Other-Proxy-Processing-Error", 505},
    {101, "Resources-Unavailable", 506},        {101, "Request-Initiated", 507},
    {101, "Multiple-Session-Selection-Unsupported", 508},
};

}  // namespace

std::span<const AttributeInfo> StandardAttributes()
{
    return kStandard;
}

std::span<const VendorAttributeInfo> VendorAttributes()
{
    return kVendorAttributes;
}

std::span<const ValueName> ValueNames()
{
    return kValueNames;
}

const AttributeInfo* StandardAttribute(uint8_t type)
{
    const auto found = std::find_if(std::begin(kStandard), std::end(kStandard),
                                    [&](const AttributeInfo& a) { return a.type == type; });
    return found != std::end(kStandard) ? found : nullptr;
}

const VendorAttributeInfo* VendorAttribute(uint32_t vendor, uint8_t type)
{
    const auto found = std::find_if(std::begin(kVendorAttributes), std::end(kVendorAttributes),
                                    [&](const VendorAttributeInfo& a) { return a.vendor == vendor && a.type == type; });
    return found != std::end(kVendorAttributes) ? found : nullptr;
}

const char* VendorName(uint32_t vendor)
{
    const auto found = std::find_if(std::begin(kVendors), std::end(kVendors), [&](const Vendor& v) { return v.number == vendor; });
    return found != std::end(kVendors) ? found->name : nullptr;
}

const char* ValueNameOf(uint8_t type, uint32_t value)
{
    const auto found = std::find_if(std::begin(kValueNames), std::end(kValueNames),
                                    [&](const ValueName& v) { return v.type == type && v.value == value; });
    return found != std::end(kValueNames) ? found->name : nullptr;
}

bool SameName(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace client
