// What the client tells of its authentications: one record per authentication, the summary of
// many, as the lines a person reads and as JSON objects (one per line) a program reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/conversation.h"
#include "tools/reply_attributes.h"

namespace client {

// One authentication as it ended.
struct RunRecord {
    uint32_t index = 0;  // 1, 2, ... in the order the runs began
    Outcome outcome = Outcome::NoAnswer;
    std::string detail;   // the outcome's qualifier ("keys agree", "rejected before any Commit")
    std::string failure;  // what went wrong, one line; empty on acceptance
    std::optional<uint16_t> group;
    double seconds = 0;         // from the first request to the end of the conversation
    double librarySeconds = 0;  // inside the method library's RasEap* calls of this session
    uint32_t retransmissions = 0;
    bool keysAgree = false;
    bool interrupted = false;  // given up on Ctrl-C; counted in no summary figure but its own
    bool unexpected = false;   // accepted without what --expect asks; counted as its own outcome
    bool rejectedBeforeCommit = false;  // a reject after the ID exchange (FreeRADIUS's own failures)
    std::optional<uint8_t> replyCode;   // the final Access-Accept or Access-Reject, when one came
    std::vector<ShownAttribute> reply;
    std::string server;   // "address:port"
    std::string identity;
    std::string started;  // when it began, UTC, "2026-12-19T17:45:38.123Z"
};

// The figures of many authentications.
struct Summary {
    uint32_t requested = 0;  // the runs asked for
    uint32_t accepted = 0;
    uint32_t rejected = 0;
    uint32_t noAnswer = 0;
    uint32_t errors = 0;
    uint32_t interrupted = 0;
    uint32_t unexpected = 0;  // accepted, but not as --expect asks
    bool expecting = false;   // --expect given: the summary tells unexpected runs
    double rateAsked = 0;     // --rate, 0 for none: told when the runs fell short of it
    uint32_t notStarted = 0;  // left when the run was stopped
    uint64_t retransmissions = 0;
    uint32_t parallel = 1;
    double elapsed = 0;       // wall time from the first start to the last end
    double perSecond = 0;     // finished authentications (not interrupted) per second of elapsed
    // Latency of the accepted runs (seconds); all zero (null in JSON) when none was accepted.
    double minimum = 0, median = 0, p95 = 0, p99 = 0, maximum = 0;
    double libraryMean = 0;   // mean time inside the library per finished authentication
    std::optional<uint16_t> group;  // the group when every run that learnt one learnt the same
    bool mixedGroups = false;
};

Summary Summarize(const std::vector<RunRecord>& runs, uint32_t requested, uint32_t parallel, double elapsed);

// The exit status: 0 only when every run asked for was accepted; else 1 when any was rejected,
// else 2 when any went unanswered or was interrupted, else 3.
int SummaryStatus(const Summary& summary);

// "accepted", "rejected", "no answer", "configuration error".
const char* OutcomeWord(Outcome outcome);

// The last line of a single authentication:
// "result: accepted (keys agree), EAP-pwd group 19, 0.016 s, 0 requests sent again".
std::string ResultLine(const RunRecord& run);

// The lines of a summary, each ending in a newline, the last one a result line for all runs.
std::string SummaryText(const Summary& summary);

// A JSON string of text: quotes, backslashes and control characters escaped, every byte that
// is not part of well-formed UTF-8 as U+FFFD.
std::string JsonString(const std::string& text);

// text as it may reach a terminal: every control character (C0, DEL, C1) and every byte that is
// not part of well-formed UTF-8 written as \xHH, so that what a server sent can neither move
// the cursor, retitle the window nor forge a line.
std::string Printable(std::string_view text);

// The bytes in lower-case hex digits, two for each.
std::string Hex(std::span<const uint8_t> bytes);

// A time in UTC as ISO 8601 gives it ("2026-12-19T17:45:38Z", with ".123" before the Z when
// milliseconds are asked for), from milliseconds since 1970-01-01 00:00 UTC; and now so.
std::string UtcTime(int64_t unixMilliseconds, bool milliseconds);
std::string UtcNow();

// One JSON object, without a line end.
std::string RunJson(const RunRecord& run);
// A usage or configuration error before any authentication: {"type":"error",...}.
std::string ErrorJson(const std::string& error);
std::string SummaryJson(const Summary& summary);

}  // namespace client
