// The client's whole conversation (Converse) with a RADIUS server on loopback that the input
// steers: the server carries a live conversation of the test authenticator in EAP-Message
// attributes, and the input edits each reply before or after signing it, replaces it, splits its
// EAP-Message, adds attributes, or rejects or accepts early. So the client's handling of every
// reply is reached with the library behind it (linked in, its random source replayed): dropping
// what does not verify, Challenges, Rejects, and the Accept whose MS-MPPE keys it decrypts and
// compares with the library's.
//
// Input: group (byte 0, modulo 4), the authenticator's seed (byte 1), then one plan per reply:
// an operation byte and its operands (see Server::Reply); when the input runs out every reply is
// the genuine one.
//
// Besides the sanitizers, one property: the client reports acceptance with agreeing keys only
// when the authenticator accepted the library's Confirm, and then with the authenticator's MSK.
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/entry_points.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/fuzz/radius_server.h"
#include "tests/session/authenticator.h"
#include "tools/conversation.h"
#include "tools/method_host.h"
#include "tools/udp_link.h"

namespace {

using fuzz::Bytes;

const std::string kSecret = "fuzzing-secret";

// The input's bytes one at a time, zeros past its end. Shared by the server thread only.
struct Plan {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool Empty() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
};

class Server {
public:
    Server(Plan plan, uint16_t group, uint8_t seed) : plan_(plan), auth_(fuzz::PeerConfig(group, {0xC1, 0x1E, 0x27, seed}), seed)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            fuzz::Fail("cannot open the RADIUS server's socket");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~Server()
    {
        Stop();
        close(fd_);
    }

    // Ends the serving thread; what it learnt can then be read.
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    uint16_t Port() const { return port_; }
    bool ConfirmAccepted() const { return confirmAccepted_; }
    const session::PwdKeys& Keys() const { return auth_.Keys(); }

private:
    void Serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) {
                continue;
            }
            uint8_t buffer[4096];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got < static_cast<ssize_t>(radius::kHeaderLength)) {
                continue;
            }
            const Bytes request(buffer, buffer + got);
            // A retransmission gets the answers it had.
            if (request == lastRequest_) {
                for (const Bytes& d : lastAnswers_) {
                    Send(d, from);
                }
                continue;
            }
            lastRequest_ = request;
            lastAnswers_ = Answers(request);
            for (const Bytes& d : lastAnswers_) {
                Send(d, from);
            }
        }
    }

    void Send(const Bytes& d, const sockaddr_in& to)
    {
        (void)sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // The EAP packet of the request's EAP-Message attributes.
    static Bytes EapOf(const Bytes& request)
    {
        Bytes eap;
        const size_t length = std::min<size_t>(request.size(), static_cast<size_t>(request[2]) << 8 | request[3]);
        for (size_t at = radius::kHeaderLength; at + 2 <= length && request[at + 1] >= 2; at += request[at + 1]) {
            if (request[at] == radius::kEapMessage && at + request[at + 1] <= length) {
                eap.insert(eap.end(), request.begin() + static_cast<ptrdiff_t>(at + 2),
                           request.begin() + static_cast<ptrdiff_t>(at + request[at + 1]));
            }
        }
        return eap;
    }

    // The authenticator's next step on the peer's EAP Response: the next request, EAP-Success
    // (after an accepted Confirm) or EAP-Failure (the next request is made only after the
    // authenticator took the response it follows).
    Bytes NextEap(const Bytes& response, uint8_t* code)
    {
        *code = radius::kAccessChallenge;
        bool taken = true;
        Bytes next;
        if (response.size() >= 5 && response[4] == 1) {  // EAP-Response/Identity
            next = auth_.IdRequest();
        } else if (stage_ == 0) {
            taken = auth_.TakeIdResponse(response);
            next = taken ? auth_.CommitRequest() : Bytes{};
        } else if (stage_ == 1) {
            taken = auth_.TakeCommitResponse(response);
            next = taken ? auth_.ConfirmRequest() : Bytes{};
        } else if (stage_ == 2) {
            taken = auth_.TakeConfirmResponse(response);
            confirmAccepted_ = taken;
            *code = radius::kAccessAccept;
            next = auth_.Success();
        } else {
            taken = false;
        }
        if (response.size() < 5 || response[4] != 1) {
            ++stage_;
        }
        if (!taken) {
            *code = radius::kAccessReject;
            return auth_.Failure();
        }
        return next;
    }

    std::vector<std::pair<uint8_t, Bytes>> Attributes(uint8_t code, const Bytes& eap, const radius::Authenticator& ra,
                                                      size_t firstChunk)
    {
        std::vector<std::pair<uint8_t, Bytes>> attributes;
        fuzz::AddEapMessage(attributes, eap, firstChunk);
        if (code == radius::kAccessChallenge) {
            attributes.emplace_back(radius::kState, Bytes{0x57, 0xA7, 0xE0, static_cast<uint8_t>(stage_)});
        }
        if (code == radius::kAccessAccept) {
            const Bytes& msk = auth_.Keys().msk;
            const Bytes key = msk.size() == 64 ? msk : Bytes(64, 0);
            attributes.emplace_back(radius::kVendorSpecific,
                                    fuzz::MppeKeyAttribute(radius::kMsMppeRecvKey, std::span(key).first(32), 0x01, ra, kSecret));
            attributes.emplace_back(radius::kVendorSpecific,
                                    fuzz::MppeKeyAttribute(radius::kMsMppeSendKey, std::span(key).last(32), 0x02, ra, kSecret));
        }
        return attributes;
    }

    static void Edit(Bytes& d, Plan& plan)
    {
        const size_t edits = 1 + plan.Byte() % 4;
        for (size_t i = 0; i < edits; ++i) {
            const uint8_t kind = plan.Byte() % 4;
            const size_t pos = (static_cast<size_t>(plan.Byte()) << 8 | plan.Byte()) % (d.size() + 1);
            const uint8_t value = plan.Byte();
            switch (kind) {
            case 0: if (pos < d.size()) d[pos] = value; break;
            case 1: if (pos < d.size()) d[pos] ^= static_cast<uint8_t>(value | 1); break;
            case 2: d.resize(pos); break;
            default: d.insert(d.begin() + static_cast<ptrdiff_t>(pos), value); break;
            }
        }
    }

    // The datagrams that answer one Access-Request, by the plan's next operation:
    //   0 the genuine reply;
    //   1 the reply edited, then signed (the client believes it), then the genuine one;
    //   2 the reply edited after signing (the client must drop it), then the genuine one;
    //   3 a datagram of the plan's bytes (length byte, bytes), then the genuine reply;
    //   4 the EAP-Message split after the plan's number of bytes;
    //   5 an extra attribute (type, length, value from the plan) in the signed reply;
    //   6 an Access-Reject with EAP-Failure instead;
    //   7 an Access-Accept with EAP-Success (and the keys known so far) instead.
    std::vector<Bytes> Answers(const Bytes& request)
    {
        const uint8_t id = request[1];
        radius::Authenticator ra{};
        std::memcpy(ra.data(), request.data() + 4, ra.size());
        uint8_t code = 0;
        Bytes eap = NextEap(EapOf(request), &code);
        const uint8_t op = plan_.Empty() ? 0 : plan_.Byte() % 8;
        size_t firstChunk = radius::kMaxAttributeValue;
        if (op == 4) {
            firstChunk = 1 + plan_.Byte() % radius::kMaxAttributeValue;
        } else if (op == 6) {
            code = radius::kAccessReject;
            eap = Bytes{session::kCodeFailure, eap.size() > 1 ? eap[1] : uint8_t{0}, 0, 4};
        } else if (op == 7) {
            code = radius::kAccessAccept;
            eap = Bytes{session::kCodeSuccess, eap.size() > 1 ? eap[1] : uint8_t{0}, 0, 4};
        }
        std::vector<std::pair<uint8_t, Bytes>> attributes = Attributes(code, eap, ra, firstChunk);
        if (op == 5) {
            const uint8_t type = plan_.Byte();
            Bytes value(plan_.Byte() % 254);
            for (uint8_t& b : value) {
                b = plan_.Byte();
            }
            attributes.insert(attributes.begin() + plan_.Byte() % (attributes.size() + 1), {type, value});
        }
        const Bytes genuine = fuzz::SignedReply(code, id, attributes, ra, kSecret);
        switch (op) {
        case 1: {
            Bytes d = genuine;
            Edit(d, plan_);
            fuzz::SignMessageAuthenticator(d, ra, kSecret);
            fuzz::SignResponseAuthenticator(d, ra, kSecret);
            // The genuine reply follows: when the client drops the edited one it need not wait
            // for its time-out, and otherwise it comes as a stray answer to the next request.
            return {d, genuine};
        }
        case 2: {
            Bytes d = genuine;
            Edit(d, plan_);
            return {d, genuine};
        }
        case 3: {
            Bytes d(plan_.Byte());
            for (uint8_t& b : d) {
                b = plan_.Byte();
            }
            return {d, genuine};
        }
        default: return {genuine};
        }
    }

    Plan plan_;
    session::Authenticator auth_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> confirmAccepted_{false};
    size_t stage_ = 0;
    Bytes lastRequest_;
    std::vector<Bytes> lastAnswers_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    fuzz::InputSettings settings;
    settings.randomSeed = 0xC11E27ull << 8 | data[1];
    fuzz::BeginInput(settings);
    const int64_t localBefore = Platform_LocalLiveCount();

    client::ConversationResult result;
    bool confirmAccepted = false;
    Bytes msk;
    {
        Server server(Plan{data + 2, size - 2}, session::kGroups[data[0] % session::kGroups.size()], data[1]);
        std::string error;
        client::ServerAddress address;
        address.host = "127.0.0.1";
        address.port = server.Port();
        std::optional<client::UdpLink> link = client::UdpLink::Open(address, &error);
        if (!link) {
            fuzz::Fail("cannot reach the RADIUS server: " + error);
        }
        const client::Library library{nullptr, &RasEapGetInfo, &RasEapFreeMemory, nullptr};
        client::MethodSession session(library);
        std::string step;
        const std::u16string identity = fuzz::Utf16(fuzz::kPeerIdentity);
        const std::u16string password = fuzz::Utf16(fuzz::kPassword);
        if (session.Start(&step) != NO_ERROR || session.Begin(client::Credentials{identity, &password, {}}) != NO_ERROR) {
            fuzz::Fail("the library's session did not begin: " + step);
        }
        client::ConversationSettings conversation;
        conversation.secret = kSecret;
        conversation.userName = fuzz::kPeerIdentity;
        // A reply the client drops costs one wait: short, but long enough for the server's
        // own arithmetic under the sanitizers.
        conversation.timeoutSeconds = 0.1;
        conversation.retries = 0;
        client::Lane lane{*link, 1, ""};
        result = client::Converse(lane, session, conversation);
        session.End();
        server.Stop();
        confirmAccepted = server.ConfirmAccepted();
        msk = server.Keys().msk;
    }
    // EAPPWD_FUZZ_VERBOSE=1 shows how each conversation ended.
    static const bool verbose = std::getenv("EAPPWD_FUZZ_VERBOSE") != nullptr;
    if (verbose) {
        std::fprintf(stderr, "outcome %d: %s%s\n", static_cast<int>(result.outcome), result.detail.c_str(),
                     result.failure.empty() ? "" : (" (" + result.failure + ")").c_str());
    }
    if (result.outcome == client::Outcome::Accepted && result.keysAgree) {
        if (!confirmAccepted) {
            fuzz::Fail("accepted with agreeing keys though the authenticator never accepted the Confirm");
        }
        if (!result.msk || *result.msk != msk) {
            fuzz::Fail("accepted with keys other than the authenticator's MSK");
        }
    }
    if (Platform_LocalLiveCount() != localBefore) {
        fuzz::Fail("the client's session left local blocks allocated");
    }
    return 0;
}
