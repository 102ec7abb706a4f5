// One authentication of the client: the method library drives EAP, the client carries each
// EAP packet to the authenticator in Access-Requests and each answer back, and at the end
// compares the library's session keys with those of the Access-Accept.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/method_host.h"
#include "tools/radius.h"
#include "tools/reply_attributes.h"
#include "tools/udp_link.h"

namespace client {

// The outcome and its exit status.
enum class Outcome : int32_t {
    Accepted = 0,
    Rejected = 1,
    NoAnswer = 2,
    ConfigurationError = 3,
};

struct ConversationSettings {
    std::string secret;
    std::string userName;        // User-Name and the EAP-Response/Identity (UTF-8)
    double timeoutSeconds = 3.0;  // the wait for each answer
    uint32_t retries = 3;         // retransmissions of an unanswered request
    bool verbose = false;         // each packet, each dropped reply, on standard error
    std::vector<radius::Attribute> attributes;  // sent in every Access-Request
    const std::atomic<bool>* stop = nullptr;     // when it turns true the conversation gives up
    std::vector<Expectation> expectations;       // what an Access-Accept must carry to count
    bool showKeys = false;                       // the reply's MPPE keys shown, decrypted
    // Where the conversation's lines for standard error go (each without its end); null for
    // standard error itself.
    std::function<void(const std::string&)> printLine;
    // The "dropped" lines told so far, shared by the conversations of one invocation: past
    // kShownDrops only counted (all with verbose). Null: each told.
    std::atomic<uint32_t>* dropsTold = nullptr;
    bool secretEndsInBlank = false;  // told in the hint when nothing at all comes back
};

// What consecutive conversations share: the socket, and the stream of RADIUS Identifiers on it.
// Each request takes the next Identifier, so that none of the last 256 requests on the socket
// (those a server may still remember as answered) shares the Identifier of a new one.
struct Lane {
    UdpLink& link;
    uint8_t nextId = 0;
    std::string label;  // put before each line of the conversation on standard error ("run 17: ")
};

struct ConversationResult {
    Outcome outcome = Outcome::NoAnswer;
    std::string failure;           // one line: what went wrong (empty on acceptance)
    std::string detail;            // the outcome's qualifier for the last line, e.g. "keys agree"
    std::optional<uint16_t> group;  // the EAP-pwd group of the server's ID request
    bool keysAgree = false;
    std::optional<Bytes> msk;       // the library's send key and receive key, when handed over
    std::optional<Bytes> savedRecord;
    bool rejectedBeforeCommit = false;  // an Access-Reject after the ID exchange, before any Commit
    uint32_t retransmissions = 0;       // requests sent again for want of an answer
    bool interrupted = false;           // given up because settings.stop turned true
    std::optional<uint8_t> replyCode;   // of the final Access-Accept or Access-Reject
    std::vector<ShownAttribute> reply;  // its attributes
    bool unexpected = false;            // accepted, but not with what the expectations ask
};

inline constexpr uint32_t kShownDrops = 20;

// What silence from a server most often means, to follow "no valid answer" when not one
// datagram came back: a RADIUS server drops a request without a word when the shared secret is
// wrong or the client's address is not among its clients.
std::string SilenceHint(bool secretEndsInBlank);

// The failure of a port unreachable from server ("address:port").
std::string PortUnreachable(const std::string& server);

// Runs the conversation over the lane's socket with a session whose RasEapBegin has succeeded.
ConversationResult Converse(Lane& lane, MethodSession& session, const ConversationSettings& settings);

}  // namespace client
