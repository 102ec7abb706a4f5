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

enum class AddressFamily { Any, Ipv4, Ipv6 };

// HOST, HOST:PORT, [ADDRESS] or [ADDRESS]:PORT (an IPv6 address in brackets), the port 1812
// when absent. Empty with the reason in *error. The family limits which of a name's addresses
// are tried; a source, when given, is the local address (and port, 0 for any) the socket is
// bound to before it connects: the way out of a host with several.
struct ServerAddress {
    std::string host;
    uint16_t port = 1812;
    AddressFamily family = AddressFamily::Any;
    std::optional<std::string> sourceHost;
    uint16_t sourcePort = 0;
};
std::optional<ServerAddress> ParseServer(const std::string& text, std::string* error);

// ADDRESS, ADDRESS:PORT or [ADDRESS]:PORT as --source-address takes it, into server's source.
bool ParseSource(const std::string& text, ServerAddress* server, std::string* error);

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

    // Refused: the server's host answered that nothing listens at its port (an ICMP port
    // unreachable).
    enum class Wait { Datagram, Timeout, Refused, Failed };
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
