// One authentication of the client: the method library drives EAP, the client carries each
// EAP packet to the authenticator in Access-Requests and each answer back, and at the end
// compares the library's session keys with those of the Access-Accept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/method_host.h"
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
};

// Runs the conversation over link with a session whose RasEapBegin has succeeded.
ConversationResult Converse(UdpLink& link, MethodSession& session, const ConversationSettings& settings);

}  // namespace client
