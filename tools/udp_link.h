// The client's UDP socket to the authenticator: connected to one address, so that only that
// address's datagrams arrive. The socket calls are the system's (tools/posix/udp_socket.cpp,
// tools/win32/udp_socket.cpp); parsing the server's address is shared.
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
    UdpLink(UdpLink&& other) noexcept : socket_(other.socket_), name_(std::move(other.name_)) { other.socket_ = kNoSocket; }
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
    // The system's socket handle (a descriptor, or a Winsock SOCKET), kNoSocket for none.
    static constexpr intptr_t kNoSocket = -1;
    UdpLink(intptr_t socket, std::string name) : socket_(socket), name_(std::move(name)) {}
    intptr_t socket_ = kNoSocket;
    std::string name_;
};

}  // namespace client
