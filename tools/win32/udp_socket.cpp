// The client's UDP socket on Winsock.
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

#include <mutex>

#include "tools/udp_link.h"
#include "tools/win32/win32_text.h"

namespace client {

namespace {

// Winsock is started once for the process and left running until it ends.
bool StartWinsock(std::string* error)
{
    static std::once_flag once;
    static int status = 0;
    std::call_once(once, [] {
        WSADATA data;
        status = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (status != 0)
        *error = "cannot start Winsock: " + SystemMessage(static_cast<DWORD>(status));
    return status == 0;
}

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

SOCKET Handle(intptr_t socket) { return static_cast<SOCKET>(socket); }

int Family(AddressFamily family)
{
    return family == AddressFamily::Ipv4 ? AF_INET : family == AddressFamily::Ipv6 ? AF_INET6 : AF_UNSPEC;
}

// Binds s to the source address of server in the family of the server's address; true when
// none is asked for. False with the reason in *why.
bool BindSource(SOCKET s, int family, const ServerAddress& server, std::string* why)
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
        *why = "the source address " + *server.sourceHost + " is no address of this family (" +
               SystemMessage(static_cast<DWORD>(status)) + ")";
        return false;
    }
    const bool bound = bind(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
    if (!bound)
        *why = "cannot use the source address " + Describe(found->ai_addr, static_cast<socklen_t>(found->ai_addrlen)) +
               ": " + SystemMessage(static_cast<DWORD>(WSAGetLastError()));
    freeaddrinfo(found);
    return bound;
}

}  // namespace

std::optional<UdpLink> UdpLink::Open(const ServerAddress& server, std::string* error)
{
    if (!StartWinsock(error))
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = Family(server.family);
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(server.port);
    const int status = getaddrinfo(server.host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
        *error = "cannot resolve " + server.host + ": " + SystemMessage(static_cast<DWORD>(status));
        return std::nullopt;
    }
    std::string why = "no address";
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET && (WSAGetLastError() == WSAEMFILE || WSAGetLastError() == WSAENOBUFS)) {
            // A limit of this machine's, not the server's doing.
            freeaddrinfo(found);
            *error = "too many open sockets (" + SystemMessage(static_cast<DWORD>(WSAGetLastError())) +
                     "): lower --parallel";
            return std::nullopt;
        }
        if (s == INVALID_SOCKET) {
            why = SystemMessage(static_cast<DWORD>(WSAGetLastError()));
            continue;
        }
        // An ICMP port unreachable for what was sent fails the next receive with WSAECONNRESET
        // (SIO_UDP_CONNRESET's default, asked for all the same): the client stops at once.
        BOOL report = TRUE;
        DWORD returned = 0;
        WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
        // Never blocking: WSAPoll may report the socket ready for an error condition with no
        // datagram behind it (Wine does, after a port unreachable), and recv must not then wait.
        // (FIONBIO is an unsigned command code that the call takes as a long: the same 32 bits.)
        u_long nonBlocking = 1;
        ioctlsocket(s, static_cast<long>(static_cast<int32_t>(FIONBIO)), &nonBlocking);
        if (!BindSource(s, a->ai_family, server, &why)) {
            closesocket(s);
            continue;
        }
        if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
            std::string name = Describe(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen));
            freeaddrinfo(found);
            return UdpLink(static_cast<intptr_t>(s), std::move(name));
        }
        why = SystemMessage(static_cast<DWORD>(WSAGetLastError()));
        closesocket(s);
    }
    freeaddrinfo(found);
    *error = "cannot reach " + server.host + ":" + port + ": " + why;
    return std::nullopt;
}

UdpLink::~UdpLink()
{
    if (socket_ != kNoSocket)
        closesocket(Handle(socket_));
}

bool UdpLink::Send(std::span<const uint8_t> datagram, std::string* error)
{
    for (;;) {
        const int sent = send(Handle(socket_), reinterpret_cast<const char*>(datagram.data()),
                              static_cast<int>(datagram.size()), 0);
        if (sent == SOCKET_ERROR) {
            const int why = WSAGetLastError();
            // A refusal reported for an earlier datagram is no reason not to send this one.
            if (why == WSAECONNRESET || why == WSAECONNREFUSED || why == WSAEINTR)
                continue;
            *error = std::string("cannot send to ") + name_ + ": " + SystemMessage(static_cast<DWORD>(why));
            return false;
        }
        return true;
    }
}

UdpLink::Wait UdpLink::Receive(int32_t milliseconds, std::vector<uint8_t>* datagram, std::string* error)
{
    WSAPOLLFD entry{};
    entry.fd = Handle(socket_);
    entry.events = POLLRDNORM;
    const int ready = WSAPoll(&entry, 1, milliseconds < 0 ? 0 : milliseconds);
    if (ready == SOCKET_ERROR) {
        *error = "WSAPoll: " + SystemMessage(static_cast<DWORD>(WSAGetLastError()));
        return Wait::Failed;
    }
    if (ready == 0)
        return Wait::Timeout;
    // Woken for an error with no datagram behind it (Wine reports a port unreachable so, where
    // Windows fails the receive): the socket's pending error tells which.
    if ((entry.revents & (POLLERR | POLLHUP)) != 0 && (entry.revents & POLLRDNORM) == 0) {
        int pending = 0;
        int size = sizeof pending;
        if (getsockopt(Handle(socket_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) == 0 &&
            (pending == WSAECONNRESET || pending == WSAECONNREFUSED))
            return Wait::Refused;
    }
    datagram->resize(65535);
    const int got = recv(Handle(socket_), reinterpret_cast<char*>(datagram->data()), static_cast<int>(datagram->size()), 0);
    if (got == SOCKET_ERROR) {
        datagram->clear();
        const int why = WSAGetLastError();
        // The system's report of an ICMP port unreachable for what was sent.
        if (why == WSAECONNRESET || why == WSAECONNREFUSED)
            return Wait::Refused;
        if (why == WSAEINTR || why == WSAEWOULDBLOCK)
            return Wait::Timeout;
        *error = std::string("cannot receive from ") + name_ + ": " + SystemMessage(static_cast<DWORD>(why));
        return Wait::Failed;
    }
    datagram->resize(static_cast<size_t>(got));
    return Wait::Datagram;
}

}  // namespace client
