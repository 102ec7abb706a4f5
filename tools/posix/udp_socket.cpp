// The client's UDP socket on POSIX sockets.
#include "tools/udp_link.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace client {

namespace {

std::string Describe(const sockaddr* address, socklen_t length)
{
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    std::string name;
    if (address->sa_family == AF_INET6)
        name.append("[").append(host).append("]");
    else
        name.append(host);
    return name.append(":").append(port);
}

int Family(AddressFamily family)
{
    return family == AddressFamily::Ipv4 ? AF_INET : family == AddressFamily::Ipv6 ? AF_INET6 : AF_UNSPEC;
}

// Binds fd to the source address of server in the family of the server's address; true when
// none is asked for. False with the reason in *why.
bool BindSource(int fd, int family, const ServerAddress& server, std::string* why)
{
    if (!server.sourceHost.has_value())
        return true;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(server.sourcePort);
    if (const int status = getaddrinfo(server.sourceHost->c_str(), port.c_str(), &hints, &found); status != 0) {
        *why = "the source address " + *server.sourceHost + " is no address of this family (" + gai_strerror(status) + ")";
        return false;
    }
    const bool bound = bind(fd, found->ai_addr, found->ai_addrlen) == 0;
    if (!bound)
        *why = "cannot use the source address " + Describe(found->ai_addr, found->ai_addrlen) + ": " + std::strerror(errno);
    freeaddrinfo(found);
    return bound;
}

}  // namespace

std::optional<UdpLink> UdpLink::Open(const ServerAddress& server, std::string* error)
{
    addrinfo hints{};
    hints.ai_family = Family(server.family);
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(server.port);
    const int status = getaddrinfo(server.host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
        *error = "cannot resolve " + server.host + ": " + gai_strerror(status);
        return std::nullopt;
    }
    std::string why = "no address";
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
            // A limit of this machine's, not the server's doing.
            freeaddrinfo(found);
            *error = std::string("too many open files (") + std::strerror(errno) +
                     "): raise the limit (ulimit -n) or lower --parallel";
            return std::nullopt;
        }
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        if (!BindSource(fd, a->ai_family, server, &why)) {
            close(fd);
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            std::string name = Describe(a->ai_addr, a->ai_addrlen);
            freeaddrinfo(found);
            return UdpLink(fd, std::move(name));
        }
        why = std::strerror(errno);
        close(fd);
    }
    freeaddrinfo(found);
    *error = "cannot reach " + server.host + ":" + port + ": " + why;
    return std::nullopt;
}

UdpLink::~UdpLink()
{
    if (socket_ != kNoSocket)
        close(static_cast<int>(socket_));
}

bool UdpLink::Send(std::span<const uint8_t> datagram, std::string* error)
{
    for (;;) {
        const ssize_t sent = send(static_cast<int>(socket_), datagram.data(), datagram.size(), 0);
        if (sent < 0 && errno == EINTR)
            continue;
        // A refusal reported for an earlier datagram (an ICMP port unreachable) is told by the
        // wait for the answer; this datagram goes out all the same.
        if (sent < 0 && errno == ECONNREFUSED)
            continue;
        if (sent < 0) {
            *error = std::string("cannot send to ") + name_ + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
}

UdpLink::Wait UdpLink::Receive(int32_t milliseconds, std::vector<uint8_t>* datagram, std::string* error)
{
    pollfd entry{static_cast<int>(socket_), POLLIN, 0};
    const int ready = poll(&entry, 1, milliseconds < 0 ? 0 : milliseconds);
    if (ready < 0 && errno == EINTR)
        return Wait::Timeout;
    if (ready < 0) {
        *error = std::string("poll: ") + std::strerror(errno);
        return Wait::Failed;
    }
    if (ready == 0)
        return Wait::Timeout;
    datagram->resize(65535);
    const ssize_t got = recv(static_cast<int>(socket_), datagram->data(), datagram->size(), 0);
    if (got < 0) {
        datagram->clear();
        // The kernel's report of an ICMP port unreachable for what was sent.
        if (errno == ECONNREFUSED)
            return Wait::Refused;
        if (errno == EINTR || errno == EAGAIN)
            return Wait::Timeout;
        *error = std::string("cannot receive from ") + name_ + ": " + std::strerror(errno);
        return Wait::Failed;
    }
    datagram->resize(static_cast<size_t>(got));
    return Wait::Datagram;
}

}  // namespace client
