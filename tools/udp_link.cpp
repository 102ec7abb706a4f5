#include "tools/udp_link.h"

#include <charconv>

namespace client {

namespace {

bool ParsePort(const std::string& text, bool zero, uint16_t* port)
{
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || (value == 0 && !zero) || value > 65535)
        return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

namespace {

// HOST[:PORT] or [ADDRESS][:PORT] of option, into *host and *port (left as it is when absent).
bool ParseHostPort(const char* option, const std::string& text, bool portZero, std::string* host, uint16_t* port,
                   std::string* error)
{
    std::string portText;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':')) {
            *error = std::string(option) + " " + text + ": an address in brackets must be followed by nothing or :PORT";
            return false;
        }
        *host = text.substr(1, close - 1);
        if (close + 1 < text.size())
            portText = text.substr(close + 2);
    } else {
        const size_t colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
            *host = text;  // a bare IPv6 address
        } else if (colon != std::string::npos) {
            *host = text.substr(0, colon);
            portText = text.substr(colon + 1);
        } else {
            *host = text;
        }
    }
    if (host->empty()) {
        *error = std::string(option) + " " + text + ": no host";
        return false;
    }
    uint16_t value = 0;
    if (!portText.empty() || text.back() == ':') {
        if (!ParsePort(portText, portZero, &value)) {
            *error = std::string(option) + " " + text + ": the port must be a number from " + (portZero ? "0" : "1") +
                     " to 65535";
            return false;
        }
        *port = value;
    }
    return true;
}

}  // namespace

std::optional<ServerAddress> ParseServer(const std::string& text, std::string* error)
{
    ServerAddress server;
    if (!ParseHostPort("--server", text, false, &server.host, &server.port, error))
        return std::nullopt;
    return server;
}

bool ParseSource(const std::string& text, ServerAddress* server, std::string* error)
{
    std::string host;
    if (!ParseHostPort("--source-address", text, true, &host, &server->sourcePort, error))
        return false;
    server->sourceHost = host;
    return true;
}

}  // namespace client
