#include "tools/run_report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace client {

namespace {

std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Plural(uint64_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The nearest-rank percentile of sorted values: the smallest value with at least p per cent of
// the values at or below it.
double Percentile(const std::vector<double>& sorted, double p)
{
    const double rank = std::ceil(p / 100.0 * static_cast<double>(sorted.size()));
    const size_t at = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
    return sorted[std::min(at, sorted.size() - 1)];
}

double Median(const std::vector<double>& sorted)
{
    const size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

std::string JsonNumber(double value)
{
    return Format("%.6f", value);
}

// A latency figure: null when no run was accepted, there being none to measure.
std::string Latency(const Summary& s, double value)
{
    return s.accepted > 0 ? JsonNumber(value) : "null";
}

std::string JsonGroup(const std::optional<uint16_t>& group)
{
    return group.has_value() ? std::to_string(*group) : "null";
}

}  // namespace

namespace {

// The length of the well-formed UTF-8 sequence at bytes[i] (1 to 4) and its code point in
// *point; 0 when the byte there begins none (a stray continuation, an overlong form, a
// surrogate, a value above U+10FFFF, a sequence cut short).
size_t Utf8Sequence(const unsigned char* bytes, size_t i, size_t n, uint32_t* point)
{
    const unsigned char c = bytes[i];
    if (c < 0x80) {
        *point = c;
        return 1;
    }
    const size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    uint32_t value = length == 4 ? c & 0x07u : length == 3 ? c & 0x0Fu : c & 0x1Fu;
    bool ok = length != 0 && i + length <= n;
    for (size_t k = 1; ok && k < length; ++k) {
        ok = (bytes[i + k] & 0xC0) == 0x80;
        value = value << 6 | (bytes[i + k] & 0x3Fu);
    }
    const uint32_t least = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
    ok = ok && value >= least && value <= 0x10FFFF && !(value >= 0xD800 && value < 0xE000);
    *point = value;
    return ok ? length : 0;
}

}  // namespace

// A server's Reply-Message may hold anything.
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t point = 0;
        const size_t length = Utf8Sequence(bytes, i, n, &point);
        if (length == 1 && (point == '"' || point == '\\')) {
            out += '\\';
            out += static_cast<char>(point);
        } else if (length == 1 && point < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(point));
            out += escape;
        } else if (length != 0) {
            out.append(text, i, length);
        } else {
            out += "\\ufffd";
        }
        i += length == 0 ? 1 : length;
    }
    return out + "\"";
}

std::string Hex(std::span<const uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string UtcTime(int64_t unixMilliseconds, bool milliseconds)
{
    using namespace std::chrono;
    const sys_time<std::chrono::milliseconds> at{std::chrono::milliseconds(unixMilliseconds)};
    const sys_days day = floor<days>(at);
    const year_month_day ymd{day};
    const hh_mm_ss<std::chrono::milliseconds> time{at - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    std::string out = text;
    if (milliseconds) {
        std::snprintf(text, sizeof text, ".%03d", static_cast<int>(time.subseconds().count()));
        out += text;
    }
    return out + "Z";
}

std::string UtcNow()
{
    using namespace std::chrono;
    return UtcTime(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(), true);
}

std::string Printable(std::string_view text)
{
    std::string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t point = 0;
        const size_t length = Utf8Sequence(bytes, i, n, &point);
        // C0 controls and DEL (ESC begins the terminal's commands, CR and LF forge lines), the
        // C1 controls (U+009B is a one-character CSI), and bytes of no character.
        const bool control = length == 0 || point < 0x20 || (point >= 0x7F && point < 0xA0);
        if (control) {
            for (size_t k = 0; k < (length == 0 ? 1 : length); ++k) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02x", bytes[i + k]);
                out += escape;
            }
        } else {
            out.append(text.substr(i, length));
        }
        i += length == 0 ? 1 : length;
    }
    return out;
}

const char* OutcomeWord(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Accepted:
        return "accepted";
    case Outcome::Rejected:
        return "rejected";
    case Outcome::NoAnswer:
        return "no answer";
    default:
        return "configuration error";
    }
}

std::string ResultLine(const RunRecord& run)
{
    const std::string group = run.group.has_value() ? std::to_string(*run.group) : "unknown";
    return std::string("result: ") + OutcomeWord(run.outcome) + (run.detail.empty() ? "" : " (" + run.detail + ")") +
           ", EAP-pwd group " + group + ", " + Format("%.3f", run.seconds) + " s, " +
           Plural(run.retransmissions, "request", "requests") + " sent again";
}

Summary Summarize(const std::vector<RunRecord>& runs, uint32_t requested, uint32_t parallel, double elapsed)
{
    Summary s;
    s.requested = requested;
    s.parallel = parallel;
    s.elapsed = elapsed;
    std::vector<double> latencies;
    double library = 0;
    for (const RunRecord& run : runs) {
        s.retransmissions += run.retransmissions;
        if (run.interrupted) {
            ++s.interrupted;
            continue;
        }
        library += run.librarySeconds;
        switch (run.outcome) {
        case Outcome::Accepted:
            ++s.accepted;
            latencies.push_back(run.seconds);
            break;
        case Outcome::Rejected:
            ++(run.unexpected ? s.unexpected : s.rejected);
            break;
        case Outcome::NoAnswer:
            ++s.noAnswer;
            break;
        default:
            ++s.errors;
            break;
        }
        if (run.group.has_value()) {
            if (s.group.has_value() && *s.group != *run.group)
                s.mixedGroups = true;
            s.group = run.group;
        }
    }
    if (s.mixedGroups)
        s.group.reset();
    const uint32_t finished = s.accepted + s.unexpected + s.rejected + s.noAnswer + s.errors;
    s.notStarted = requested - std::min<uint32_t>(requested, finished + s.interrupted);
    s.perSecond = elapsed > 0 ? finished / elapsed : 0;
    s.libraryMean = finished > 0 ? library / finished : 0;
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        s.minimum = latencies.front();
        s.median = Median(latencies);
        s.p95 = Percentile(latencies, 95);
        s.p99 = Percentile(latencies, 99);
        s.maximum = latencies.back();
    }
    return s;
}

int SummaryStatus(const Summary& s)
{
    if (s.accepted == s.requested)
        return static_cast<int>(Outcome::Accepted);
    if (s.rejected > 0 || s.unexpected > 0)
        return static_cast<int>(Outcome::Rejected);
    if (s.noAnswer > 0 || s.interrupted > 0 || s.notStarted > 0)
        return static_cast<int>(Outcome::NoAnswer);
    return static_cast<int>(Outcome::ConfigurationError);
}

std::string SummaryText(const Summary& s)
{
    const uint32_t finished = s.accepted + s.unexpected + s.rejected + s.noAnswer + s.errors;
    std::string text = "runs: " + std::to_string(finished) + " of " + std::to_string(s.requested) + " done";
    if (s.interrupted > 0 || s.notStarted > 0)
        text += " (stopped: " + std::to_string(s.interrupted) + " interrupted, " + std::to_string(s.notStarted) +
                " not started)";
    text += ": " + std::to_string(s.accepted) + " accepted, " +
            (s.expecting ? std::to_string(s.unexpected) + " not as expected, " : std::string()) +
            std::to_string(s.rejected) + " rejected, " +
            std::to_string(s.noAnswer) + " no answer, " + Plural(s.errors, "error", "errors") + "\n";
    text += "rate: " + Format("%.1f", s.perSecond) + " authentications/s, " + std::to_string(s.parallel) +
            " in parallel, " + Format("%.3f", s.elapsed) + " s in all";
    // Paced runs end a little faster than paced (the last one's latency is all that follows its
    // slot), so falling a tenth short means the lanes could not keep up.
    if (s.rateAsked > 0 && s.interrupted == 0 && s.notStarted == 0 && s.perSecond < 0.9 * s.rateAsked)
        text += " (" + Format("%g", s.rateAsked) + "/s asked, not reached: more --parallel may reach it)";
    text += "\n";
    if (s.accepted > 0)
        text += "latency of the accepted: min " + Format("%.1f", s.minimum * 1e3) + " ms, median " +
                Format("%.1f", s.median * 1e3) + " ms, p95 " + Format("%.1f", s.p95 * 1e3) + " ms, p99 " +
                Format("%.1f", s.p99 * 1e3) + " ms, max " + Format("%.1f", s.maximum * 1e3) + " ms\n";
    text += "inside the method library: " + Format("%.2f", s.libraryMean * 1e3) + " ms per authentication\n";

    RunRecord all;
    const int status = SummaryStatus(s);
    all.outcome = static_cast<Outcome>(status);
    // Runs never begun, or given up when stopped, were not refused by anyone: told apart.
    const uint32_t done = finished;
    if (status == 0)
        all.detail = std::to_string(s.accepted) + " of " + std::to_string(s.requested);
    else if (s.interrupted > 0 || s.notStarted > 0)
        all.detail = std::to_string(done - s.accepted) + " of " + std::to_string(done) + " done not accepted, " +
                     std::to_string(s.interrupted) + " interrupted, " + std::to_string(s.notStarted) + " not started";
    else
        all.detail = std::to_string(s.requested - s.accepted) + " of " + std::to_string(s.requested) + " not accepted";
    all.group = s.group;
    all.seconds = s.elapsed;
    all.retransmissions = static_cast<uint32_t>(std::min<uint64_t>(s.retransmissions, UINT32_MAX));
    return text + ResultLine(all) + "\n";
}

std::string RunJson(const RunRecord& run)
{
    return "{\"type\":\"authentication\",\"run\":" + std::to_string(run.index) +
           ",\"started\":" + (run.started.empty() ? "null" : JsonString(run.started)) +
           ",\"server\":" + (run.server.empty() ? "null" : JsonString(run.server)) +
           ",\"identity\":" + JsonString(run.identity) + ",\"outcome\":" +
           JsonString(OutcomeWord(run.outcome)) + ",\"detail\":" + JsonString(run.detail) +
           ",\"group\":" + JsonGroup(run.group) + ",\"time\":" + JsonNumber(run.seconds) +
           ",\"library_time\":" + JsonNumber(run.librarySeconds) +
           ",\"retransmissions\":" + std::to_string(run.retransmissions) +
           ",\"keys_agree\":" + (run.keysAgree ? "true" : "false") +
           ",\"interrupted\":" + (run.interrupted ? "true" : "false") +
           ",\"unexpected\":" + (run.unexpected ? "true" : "false") +
           ",\"rejected_before_commit\":" + (run.rejectedBeforeCommit ? "true" : "false") +
           ",\"reply\":" + (run.replyCode.has_value() ? ReplyJson(*run.replyCode, run.reply) : "null") +
           ",\"failure\":" + (run.failure.empty() ? "null" : JsonString(run.failure)) + "}";
}

std::string ErrorJson(const std::string& error)
{
    return "{\"type\":\"error\",\"outcome\":\"configuration error\",\"status\":3,\"error\":" + JsonString(error) + "}";
}

std::string SummaryJson(const Summary& s)
{
    return "{\"type\":\"summary\",\"requested\":" + std::to_string(s.requested) +
           ",\"accepted\":" + std::to_string(s.accepted) + ",\"rejected\":" + std::to_string(s.rejected) +
           ",\"no_answer\":" + std::to_string(s.noAnswer) + ",\"errors\":" + std::to_string(s.errors) +
           ",\"not_as_expected\":" + std::to_string(s.unexpected) +
           ",\"interrupted\":" + std::to_string(s.interrupted) + ",\"not_started\":" + std::to_string(s.notStarted) +
           ",\"parallel\":" + std::to_string(s.parallel) +
           ",\"rate_asked\":" + (s.rateAsked > 0 ? JsonNumber(s.rateAsked) : std::string("null")) + ",\"group\":" + JsonGroup(s.group) +
           ",\"elapsed\":" + JsonNumber(s.elapsed) + ",\"per_second\":" + JsonNumber(s.perSecond) +
           ",\"latency\":{\"min\":" + Latency(s, s.minimum) + ",\"median\":" + Latency(s, s.median) +
           ",\"p95\":" + Latency(s, s.p95) + ",\"p99\":" + Latency(s, s.p99) + ",\"max\":" + Latency(s, s.maximum) +
           "},\"retransmissions\":" + std::to_string(s.retransmissions) +
           ",\"library_time_mean\":" + JsonNumber(s.libraryMean) + ",\"status\":" + std::to_string(SummaryStatus(s)) +
           "}";
}

}  // namespace client
