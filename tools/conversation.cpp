#include "tools/conversation.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <span>

#include "tools/radius.h"
#include "tools/run_report.h"
#include "tools/system.h"

namespace client {

namespace {

constexpr uint8_t kEapRequest = 1;
constexpr uint8_t kEapResponse = 2;
constexpr uint8_t kEapSuccess = 3;
constexpr uint8_t kEapFailure = 4;
constexpr uint8_t kTypeIdentity = 1;
constexpr uint8_t kTypeNotification = 2;
constexpr uint8_t kTypeNak = 3;
constexpr uint8_t kTypePwd = 52;
constexpr uint8_t kPwdExchangeMask = 0x3F;
constexpr uint8_t kPwdExchangeId = 1;
constexpr uint8_t kPwdLengthIncluded = 0x80;  // L: the Total-Length follows the header
constexpr uint8_t kPwdMoreFragments = 0x40;   // M
constexpr size_t kPwdAcknowledgement = 6;     // the bare headers answer a fragment

// The send buffer the library writes each response into: as large as the link's Framed-MTU,
// the largest EAP packet it carries (the library sends a longer response in fragments), or
// this without one.
constexpr size_t kSendBufferSize = 1500;
// A conversation ends by itself: an EAP-pwd authentication takes four round trips, the
// identity, a method negotiation and notifications a few more, and each fragment of a message
// one more (a P-521 Commit in hostapd's smallest fragments, 3 bytes each, takes 67).
constexpr uint32_t kMaxRounds = 256;

// How long a wait for an answer runs at most before the stop flag is looked at again.
constexpr int32_t kStopPollMilliseconds = 100;

using Clock = std::chrono::steady_clock;

Bytes EapResponse(uint8_t id, uint8_t type, std::span<const uint8_t> data)
{
    const size_t length = 5 + data.size();
    Bytes eap(length);
    eap[0] = kEapResponse;
    eap[1] = id;
    eap[2] = static_cast<uint8_t>(length >> 8);
    eap[3] = static_cast<uint8_t>(length);
    eap[4] = type;
    std::copy(data.begin(), data.end(), eap.begin() + 5);
    return eap;
}

std::span<const uint8_t> TextBytes(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The exchange the library was in after answering `answered` EAP-pwd requests.
const char* ExchangeName(uint32_t answered)
{
    switch (answered) {
    case 0:
        return "ID";
    case 1:
        return "Commit";
    case 2:
        return "Confirm";
    default:
        return "(after the Confirm)";
    }
}

size_t SendBufferSize(const std::vector<radius::Attribute>& attributes)
{
    for (const radius::Attribute& attribute : attributes)
        if (attribute.type == radius::kFramedMtu && attribute.value.size() == 4)
            return static_cast<size_t>(attribute.value[0]) << 24 | static_cast<size_t>(attribute.value[1]) << 16 |
                   static_cast<size_t>(attribute.value[2]) << 8 | attribute.value[3];
    return kSendBufferSize;
}

std::string DescribeEap(std::span<const uint8_t> eap)
{
    if (eap.empty())
        return "no EAP";
    if (eap.size() < 4)
        return "a short EAP message";
    static const char* const codes[] = {"?", "Request", "Response", "Success", "Failure"};
    std::string text = std::string("EAP ") + (eap[0] <= 4 ? codes[eap[0]] : "code " + std::to_string(eap[0])) +
                       " id " + std::to_string(eap[1]);
    if ((eap[0] == kEapRequest || eap[0] == kEapResponse) && eap.size() >= 5) {
        const uint8_t type = eap[4];
        if (type == kTypePwd && eap.size() >= 6) {
            static const char* const exchanges[] = {"?", "ID", "Commit", "Confirm"};
            const uint8_t exchange = eap[5] & kPwdExchangeMask;
            text += std::string(" pwd-") + (exchange <= 3 ? exchanges[exchange] : "?");
        } else if (type == kTypeIdentity) {
            text += " Identity";
        } else if (type == kTypeNak) {
            text += " Nak";
        } else {
            text += " type " + std::to_string(type);
        }
    }
    return text + " (" + std::to_string(eap.size()) + " bytes)";
}

bool SameBytes(const Bytes& a, const Bytes& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Key material is overwritten before its memory is given back.
void WipeKey(std::optional<Bytes>& key)
{
    if (key.has_value())
        WipeMemory(key->data(), key->size());
    key.reset();
}

class Conversation {
public:
    Conversation(Lane& lane, MethodSession& session, const ConversationSettings& settings)
        : lane_(lane), link_(lane.link), session_(session), settings_(settings)
    {
    }

    ConversationResult Run();

private:
    // Sends the request and waits for a reply that passes every check, retransmitting the same
    // packet when the wait runs out.
    std::optional<radius::Reply> Transact(const radius::Request& request);
    // Each returns true when the conversation goes on with next_.
    bool OnChallenge(const radius::Reply& reply);
    bool OnPwdRequest(const Bytes& eap);
    void OnAccept(const radius::Reply& reply, const radius::Request& request);
    void OnReject(const radius::Reply& reply);
    void CompareKeys(const radius::Reply& reply, const radius::Request& request, const MppeKeys& peer);
    void Fail(Outcome outcome, std::string failure, std::string detail)
    {
        result_.outcome = outcome;
        result_.failure = std::move(failure);
        result_.detail = std::move(detail);
    }
    void Note(const std::string& text) const
    {
        if (settings_.verbose)
            Print(lane_.label + Printable(text));
    }
    void Print(const std::string& line) const
    {
        if (settings_.printLine)
            settings_.printLine(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }
    // A reply not believed: told while few have been, then only counted.
    void Dropped(const std::string& reason) const
    {
        const uint32_t told = settings_.dropsTold != nullptr ? settings_.dropsTold->fetch_add(1) : 0;
        if (settings_.verbose || told < kShownDrops)
            Print(lane_.label + "dropped " + reason);
        else if (told == kShownDrops)
            Print("eap-pwd-client: further dropped replies are only counted (--verbose tells each)");
    }
    bool Stopped() const { return settings_.stop != nullptr && settings_.stop->load(); }

    Lane& lane_;
    UdpLink& link_;
    MethodSession& session_;
    const ConversationSettings& settings_;
    ConversationResult result_;
    Bytes next_;                 // the EAP packet of the next Access-Request
    std::optional<Bytes> state_;
    uint32_t answered_ = 0;      // EAP-pwd requests the library answered
    Bytes idStart_;              // the first bytes of the ID request's payload, its fragments joined
    bool heard_ = false;         // a datagram came from the server in this conversation
};

std::optional<radius::Reply> Conversation::Transact(const radius::Request& request)
{
    const auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings_.timeoutSeconds));
    std::string lastDrop;
    std::string error;
    Bytes datagram;
    for (uint32_t attempt = 0; attempt <= settings_.retries; ++attempt) {
        if (attempt > 0) {
            ++result_.retransmissions;
            Note("   retransmitting Access-Request id " + std::to_string(request.id));
        }
        if (!link_.Send(request.packet, &error)) {
            Fail(Outcome::NoAnswer, error, "");
            return std::nullopt;
        }
        const Clock::time_point deadline = Clock::now() + wait;
        for (;;) {
            if (Stopped()) {
                result_.interrupted = true;
                Fail(Outcome::NoAnswer, "interrupted while waiting for " + link_.Name(), "interrupted");
                return std::nullopt;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            const int64_t slice = settings_.stop != nullptr ? std::min<int64_t>(left, kStopPollMilliseconds) : left;
            const UdpLink::Wait got = link_.Receive(static_cast<int32_t>(std::min<int64_t>(slice, INT32_MAX)), &datagram, &error);
            if (got == UdpLink::Wait::Failed) {
                Fail(Outcome::NoAnswer, error, "");
                return std::nullopt;
            }
            if (got == UdpLink::Wait::Refused) {
                Fail(Outcome::NoAnswer, PortUnreachable(link_.Name()), "port unreachable");
                return std::nullopt;
            }
            if (got == UdpLink::Wait::Timeout)
                continue;
            heard_ = true;
            std::string reason;
            std::optional<radius::Reply> reply = radius::CheckReply(datagram, request, settings_.secret, &reason);
            if (reply.has_value())
                return reply;
            // Not believed: the wait for a real answer goes on.
            lastDrop = reason;
            Dropped(reason);
        }
    }
    const uint32_t sends = settings_.retries + 1;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", settings_.timeoutSeconds);
    std::string failure = "no valid answer from " + link_.Name() + " to " + std::to_string(sends) +
                          (sends == 1 ? " Access-Request" : " Access-Requests") + " (" + seconds + " s each)";
    if (!lastDrop.empty())
        failure += "; the last reply dropped was " + lastDrop;
    else if (!heard_)
        failure += SilenceHint(settings_.secretEndsInBlank);
    Fail(Outcome::NoAnswer, failure, "");
    return std::nullopt;
}

bool Conversation::OnPwdRequest(const Bytes& eap)
{
    // The group: the ID payload's first two bytes, which a fragmented request may carry in
    // different fragments, after the Total-Length of the first.
    if (!result_.group.has_value() && eap.size() >= 6 && (eap[5] & kPwdExchangeMask) == kPwdExchangeId) {
        const size_t from = (eap[5] & kPwdLengthIncluded) != 0 ? 8 : 6;
        for (size_t i = from; i < eap.size() && idStart_.size() < 2; ++i)
            idStart_.push_back(eap[i]);
        if (idStart_.size() == 2)
            result_.group = static_cast<uint16_t>(idStart_[0] << 8 | idStart_[1]);
    }
    const char* exchange = ExchangeName(answered_);
    Turn turn = session_.Deliver(eap, SendBufferSize(settings_.attributes));
    if (turn.result == NO_ERROR && turn.action == EAPACTION_Send && !turn.sent.empty()) {
        // A request is answered with the response's last fragment (or its only packet), not
        // with an acknowledgement or an earlier fragment.
        if (turn.sent.size() > kPwdAcknowledgement && (turn.sent[5] & kPwdMoreFragments) == 0)
            ++answered_;
        next_ = std::move(turn.sent);
        return true;
    }
    const std::string how = "RasEapMakeMessage returned " + std::to_string(turn.result) +
                            (turn.result == ERROR_PPP_INVALID_PACKET ? ", ERROR_PPP_INVALID_PACKET" : ", nothing to send");
    if (answered_ == 2)
        Fail(Outcome::Rejected,
             "the server's Confirm did not verify (" + how + "): wrong password, or the server does not know it",
             "the server's Confirm did not verify");
    else if (answered_ > 2)
        Fail(Outcome::Rejected, "the library refused a request after the Confirm exchange (" + how + ")",
             "the library refused a request after the Confirm");
    else
        Fail(Outcome::Rejected, std::string("the library refused the server's ") + exchange + " request (" + how + ")",
             std::string("the library refused the ") + exchange + " exchange");
    return false;
}

bool Conversation::OnChallenge(const radius::Reply& reply)
{
    const Bytes& eap = reply.eap;
    if (eap.empty()) {
        Fail(Outcome::Rejected, "the server's Access-Challenge carries no EAP message", "no EAP in a Challenge");
        return false;
    }
    // The State of a Challenge goes back with the next request; a Challenge without one ends
    // the State of the earlier ones.
    state_ = reply.state;
    if (eap[0] != kEapRequest || eap.size() < 5) {
        Fail(Outcome::Rejected, "the server's Access-Challenge carries " + DescribeEap(eap) + ", not an EAP Request",
             "no EAP Request in a Challenge");
        return false;
    }
    const uint8_t id = eap[1];
    switch (eap[4]) {
    case kTypeIdentity:
        next_ = EapResponse(id, kTypeIdentity, TextBytes(settings_.userName));
        return true;
    case kTypeNotification:
        Note("   notification: " + std::string(eap.begin() + 5, eap.end()));
        next_ = EapResponse(id, kTypeNotification, {});
        return true;
    case kTypePwd:
        return OnPwdRequest(eap);
    default: {
        // Another method is proposed: a Nak that asks for EAP-pwd.
        const uint8_t desired[] = {kTypePwd};
        Note("   the server proposes EAP type " + std::to_string(eap[4]) + ": answering with a Nak for 52");
        next_ = EapResponse(id, kTypeNak, desired);
        return true;
    }
    }
}

void Conversation::CompareKeys(const radius::Reply& reply, const radius::Request& request, const MppeKeys& peer)
{
    const std::vector<Bytes> sendValues = radius::MicrosoftAttributes(reply, radius::kMsMppeSendKey);
    const std::vector<Bytes> recvValues = radius::MicrosoftAttributes(reply, radius::kMsMppeRecvKey);
    if (!peer.send.has_value() || !peer.recv.has_value()) {
        result_.detail = "keys not compared: the library handed over no MPPE keys";
        return;
    }
    if (sendValues.size() != 1 || recvValues.size() != 1) {
        result_.detail = "keys not compared: the Access-Accept carries no single MS-MPPE-Send-Key and MS-MPPE-Recv-Key";
        return;
    }
    std::string error;
    std::optional<Bytes> serverSend = radius::DecryptMppeKey(sendValues[0], request.authenticator, settings_.secret, &error);
    std::optional<Bytes> serverRecv =
        serverSend.has_value() ? radius::DecryptMppeKey(recvValues[0], request.authenticator, settings_.secret, &error)
                               : std::nullopt;
    const bool readable = serverSend.has_value() && serverRecv.has_value();
    // The server's receive key is what the peer sends with, and the other way round.
    const bool sendAgrees = readable && SameBytes(*serverRecv, *peer.send);
    const bool recvAgrees = readable && SameBytes(*serverSend, *peer.recv);
    WipeKey(serverSend);
    WipeKey(serverRecv);
    if (!readable) {
        Fail(Outcome::Rejected, "the Access-Accept carries " + error, "keys unreadable");
        return;
    }
    if (sendAgrees && recvAgrees) {
        result_.keysAgree = true;
        result_.detail = "keys agree";
        return;
    }
    std::string which;
    if (!sendAgrees)
        which = "the server's MS-MPPE-Recv-Key is not the library's send key";
    if (!recvAgrees)
        which += std::string(which.empty() ? "" : " and ") + "the server's MS-MPPE-Send-Key is not the library's receive key";
    Fail(Outcome::Rejected, "keys differ: " + which, "keys differ");
}

void Conversation::OnAccept(const radius::Reply& reply, const radius::Request& request)
{
    const Bytes& eap = reply.eap;
    if (eap.empty() || eap[0] != kEapSuccess) {
        Fail(Outcome::Rejected, "the server's Access-Accept carries " + DescribeEap(eap) + ", not an EAP Success",
             "an Accept without EAP Success");
        return;
    }
    Turn turn = session_.Deliver(eap, SendBufferSize(settings_.attributes));
    if (turn.action != EAPACTION_Done || turn.authResult != NO_ERROR) {
        Fail(Outcome::Rejected,
             "the library refused the server's EAP Success (RasEapMakeMessage returned " + std::to_string(turn.result) +
                 "): the server accepted before the Confirm exchange was complete",
             "the library refused the Success");
        return;
    }
    if (turn.result != NO_ERROR)
        std::fprintf(stderr, "the library authenticated but could not make its credentials record (error %u)\n",
                     static_cast<unsigned>(turn.result));
    result_.outcome = Outcome::Accepted;
    result_.savedRecord = std::move(turn.savedRecord);
    if (turn.keys.send.has_value() && turn.keys.recv.has_value()) {
        Bytes msk = *turn.keys.send;
        msk.insert(msk.end(), turn.keys.recv->begin(), turn.keys.recv->end());
        result_.msk = std::move(msk);
    }
    CompareKeys(reply, request, turn.keys);
    WipeKey(turn.keys.send);
    WipeKey(turn.keys.recv);
}

void Conversation::OnReject(const radius::Reply& reply)
{
    const Bytes& eap = reply.eap;
    // The library hears of the failure as the host would tell it.
    if (!eap.empty() && eap[0] == kEapFailure)
        static_cast<void>(session_.Deliver(eap, SendBufferSize(settings_.attributes)));
    std::string says;
    for (const std::string& message : reply.replyMessages)
        says += (says.empty() ? " (the server says: " : "; ") + message;
    if (!says.empty())
        says += ")";
    switch (answered_) {
    case 0:
        Fail(Outcome::Rejected, "the server rejected the identity before any EAP-pwd exchange" + says,
             "rejected before any EAP-pwd exchange");
        break;
    case 1:
        result_.rejectedBeforeCommit = true;
        Fail(Outcome::Rejected,
             "the server rejected after the ID exchange, before any Commit: it could not go on with the identity"
             " (an unknown user, or a failure on its own side)" + says,
             "rejected before any Commit");
        break;
    case 2:
        Fail(Outcome::Rejected, "the server rejected the peer's Commit" + says, "rejected in the Commit exchange");
        break;
    default:
        Fail(Outcome::Rejected, "the server rejected the peer's Confirm" + says, "rejected in the Confirm exchange");
        break;
    }
}

ConversationResult Conversation::Run()
{
    // The conversation opens with the identity, unasked.
    next_ = EapResponse(0, kTypeIdentity, TextBytes(settings_.userName));
    for (uint32_t round = 0; round < kMaxRounds; ++round) {
        radius::Authenticator authenticator{};
        if (!radius::RandomAuthenticator(&authenticator)) {
            Fail(Outcome::ConfigurationError, "no random Request Authenticator from the system's generator", "");
            return result_;
        }
        radius::RequestContent content;
        content.userName = settings_.userName;
        content.eap = next_;
        if (state_.has_value())
            content.state = *state_;
        content.attributes = settings_.attributes;
        std::string error;
        const std::optional<radius::Request> request =
            radius::BuildAccessRequest(lane_.nextId++, authenticator, content, settings_.secret, &error);
        if (!request.has_value()) {
            Fail(Outcome::ConfigurationError, "cannot build the Access-Request: " + error, "");
            return result_;
        }
        Note("-> Access-Request id " + std::to_string(request->id) + ", " + std::to_string(request->packet.size()) +
             " bytes: " + DescribeEap(next_));
        const std::optional<radius::Reply> reply = Transact(*request);
        if (!reply.has_value())
            return result_;
        Note("<- " + radius::CodeName(reply->code) + " id " + std::to_string(reply->id) + ": " + DescribeEap(reply->eap));
        for (const std::string& message : reply->replyMessages)
            Note("   Reply-Message: " + message);
        switch (reply->code) {
        case radius::kAccessChallenge:
            if (!OnChallenge(*reply))
                return result_;
            break;
        case radius::kAccessAccept: {
            KeyContext keys{settings_.secret, request->authenticator};
            result_.replyCode = reply->code;
            result_.reply = DescribeReply(*reply, settings_.showKeys ? &keys : nullptr);
            OnAccept(*reply, *request);
            if (result_.outcome == Outcome::Accepted && !settings_.expectations.empty()) {
                const std::string unmet = UnmetExpectations(result_.reply, settings_.expectations);
                if (!unmet.empty()) {
                    result_.unexpected = true;
                    Fail(Outcome::Rejected, unmet, "not as expected");
                }
            }
            return result_;
        }
        default:
            result_.replyCode = reply->code;
            result_.reply = DescribeReply(*reply, nullptr);
            OnReject(*reply);
            return result_;
        }
    }
    Fail(Outcome::Rejected, "the server went on for more than " + std::to_string(kMaxRounds) + " round trips",
         "too many round trips");
    return result_;
}

}  // namespace

std::string SilenceHint(bool secretEndsInBlank)
{
    return std::string("; nothing came back at all: a RADIUS server drops a request silently when the shared secret "
                       "is wrong or this host is not among its clients") +
           (secretEndsInBlank ? " (the shared secret ends in a space or tab: meant?)" : "");
}

std::string PortUnreachable(const std::string& server)
{
    return "port unreachable: " + server + " answered that nothing listens at that port (ICMP port unreachable): is "
           "the RADIUS server running, and is that its port?";
}

ConversationResult Converse(Lane& lane, MethodSession& session, const ConversationSettings& settings)
{
    Conversation conversation(lane, session, settings);
    return conversation.Run();
}

}  // namespace client
