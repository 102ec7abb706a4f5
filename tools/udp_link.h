// The client's UDP socket to the authenticator: connected to one address, so that only that
// address's datagrams arrive.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace client {

// HOST, HOST:PORT, [ADDRESS] or [ADDRESS]:PORT (an IPv6 address in brackets), the port 1812
// when absent. Empty with the reason in *error.
struct ServerAddress {
    std::string host;
    uint16_t port = 1812;
};
std::optional<ServerAddress> ParseServer(const std::string& text, std::string* error);

class UdpLink {
public:
    // Resolves the server and connects a socket to its first address that takes one.
    static std::optional<UdpLink> Open(const ServerAddress& server, std::string* error);
    UdpLink(UdpLink&& other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) { other.fd_ = -1; }
    UdpLink& operator=(UdpLink&&) = delete;
    UdpLink(const UdpLink&) = delete;
    UdpLink& operator=(const UdpLink&) = delete;
    ~UdpLink();

    // Sends one datagram. False with the reason in *error.
    [[nodiscard]] bool Send(std::span<const uint8_t> datagram, std::string* error);

    enum class Wait { Datagram, Timeout, Failed };
    // Waits at most `milliseconds` for one datagram (up to 65535 bytes) into *datagram.
    Wait Receive(int32_t milliseconds, std::vector<uint8_t>* datagram, std::string* error);

    // "address:port" of the server as connected.
    const std::string& Name() const { return name_; }

private:
    UdpLink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    int fd_ = -1;
    std::string name_;
};

}  // namespace client
