#include "tools/udp_link.h"

#include <charconv>

namespace client {

namespace {

bool ParsePort(const std::string& text, uint16_t* port)
{
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

std::optional<ServerAddress> ParseServer(const std::string& text, std::string* error)
{
    ServerAddress server;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':')) {
            *error = "--server " + text + ": an address in brackets must be followed by nothing or :PORT";
            return std::nullopt;
        }
        server.host = text.substr(1, close - 1);
        if (close + 1 < text.size())
            port = text.substr(close + 2);
        else
            port = "1812";
    } else {
        const size_t colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
            server.host = text;  // a bare IPv6 address
            port = "1812";
        } else if (colon != std::string::npos) {
            server.host = text.substr(0, colon);
            port = text.substr(colon + 1);
        } else {
            server.host = text;
            port = "1812";
        }
    }
    if (server.host.empty()) {
        *error = "--server " + text + ": no host";
        return std::nullopt;
    }
    if (!ParsePort(port, &server.port)) {
        *error = "--server " + text + ": the port must be a number from 1 to 65535";
        return std::nullopt;
    }
    return server;
}

}  // namespace client
