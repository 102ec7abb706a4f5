// Authentications one after another and side by side, for an administrator who wants to know
// how a server holds up: each has its own library session, and each lane of runs at the same
// time has its own socket and stream of RADIUS Identifiers.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/conversation.h"
#include "tools/method_host.h"
#include "tools/run_report.h"
#include "tools/udp_link.h"

namespace client {

// One authentication through a session whose RasEapGetInfo and RasEapInitialize have succeeded:
// RasEapBegin with the credentials, the conversation, RasEapEnd. The record's time runs from
// RasEapBegin to the end of RasEapEnd; *result, when given, receives the whole conversation's
// result (the keys and the record to save).
RunRecord Authenticate(MethodSession& session, const Credentials& credentials, Lane& lane,
                       const ConversationSettings& settings, ConversationResult* result = nullptr);

// The largest --count and --parallel.
inline constexpr uint32_t kMaxCount = 1000000;
inline constexpr uint32_t kMaxParallel = 256;

struct RepeatPlan {
    uint32_t count = 1;
    uint32_t parallel = 1;  // at most count and kMaxParallel
    double rate = 0;         // authentications begun per second at most; 0 for no limit
    bool json = false;       // each run's JSON object on standard output as it ends
    bool expecting = false;  // --expect given: unexpected runs counted on the progress line
    bool progress = false;   // a progress line on standard error, rewritten in place
};

struct RepeatOutcome {
    std::vector<RunRecord> runs;  // in the order they ended
    double elapsed = 0;
    std::optional<Bytes> savedRecord;  // what the first accepted run's library asked to save
};

// Runs plan.count authentications, plan.parallel at a time, each lane on a socket of its own
// opened on server (all opened before the first run begins; false with the reason in *error
// when one cannot be). When *stop turns true (Ctrl-C), no further run begins, those under way
// give up, and what was done is returned.
bool RunRepeated(const Library& library, const Credentials& credentials, const ServerAddress& server,
                 const ConversationSettings& settings, const RepeatPlan& plan, const std::atomic<bool>& stop,
                 RepeatOutcome* outcome, std::string* error);

}  // namespace client
