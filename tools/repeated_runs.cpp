#include "tools/repeated_runs.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "tools/console.h"
#include "tools/system.h"

namespace client {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kProgressInterval = std::chrono::milliseconds(200);
// The failures told one by one on standard error before they are only counted.
constexpr uint32_t kShownFailures = 20;
// The longest a wait for a run's start slot sleeps before looking at the stop flag again.
constexpr auto kStopPoll = std::chrono::milliseconds(100);

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The counts a progress line shows, taken under the results lock and drawn outside it.
struct Counts {
    uint32_t byOutcome[4] = {};  // ended runs by Outcome, but for the unexpected
    uint32_t unexpected = 0;     // ended runs accepted, but not as --expect asks
    uint32_t Ended() const { return byOutcome[0] + byOutcome[1] + byOutcome[2] + byOutcome[3] + unexpected; }
};

// What the lanes share. The results (counts, records, the JSON lines in the order the runs
// ended) are kept under `lock`; the lines on standard error under `terminal`, so that a
// progress line is taken off the terminal before anything else is written there, and so that
// drawing it never holds up a run that wants to record its result.
struct Shared {
    Shared(const Library& library_, const Credentials& credentials_, const ConversationSettings& settings_,
           const RepeatPlan& plan_, const std::atomic<bool>& stop_, RepeatOutcome* outcome_, uint32_t lanes)
        : library(library_), credentials(credentials_), settings(settings_), plan(plan_), stop(stop_),
          started(Clock::now()), outcome(outcome_), lanesLeft(lanes)
    {
    }

    const Library& library;
    const Credentials& credentials;
    const ConversationSettings& settings;
    const RepeatPlan& plan;
    const std::atomic<bool>& stop;
    Clock::time_point started;
    RepeatOutcome* outcome;
    uint32_t lanesLeft = 0;

    std::atomic<uint32_t> next{0};  // the index of the next run to begin
    std::mutex lock;
    std::condition_variable changed;
    Counts counts;
    uint32_t failuresShown = 0;

    std::mutex terminal;
    size_t progressShown = 0;  // characters of the progress line on the terminal now

    // Under terminal. Two columns more than the line: the terminal echoes a Ctrl-C as "^C"
    // after it.
    void EraseProgress()
    {
        if (progressShown > 0) {
            const size_t columns = static_cast<size_t>(std::max(Console_Columns(stderr), 2));
            std::fprintf(stderr, "\r%s\r", std::string(std::min(progressShown + 2, columns - 1), ' ').c_str());
            progressShown = 0;
        }
    }

    // Under terminal.
    void ShowProgress(const Counts& c)
    {
        const uint32_t ended = c.Ended();
        const double elapsed = Seconds(Clock::now() - started);
        char expected[48] = "";
        if (plan.expecting)
            std::snprintf(expected, sizeof expected, "%u not as expected, ", c.unexpected);
        char line[256];
        std::snprintf(line, sizeof line, "%u/%u: %u accepted, %s%u rejected, %u no answer, %u errors, %.1f/s", ended,
                      plan.count, c.byOutcome[0], expected, c.byOutcome[1], c.byOutcome[2], c.byOutcome[3],
                      elapsed > 0 ? ended / elapsed : 0.0);
        std::string text = line;
        // Kept shorter than the terminal, so it never wraps onto a second line.
        const size_t columns = static_cast<size_t>(std::max(Console_Columns(stderr), 2));
        if (text.size() > columns - 1)
            text.resize(columns - 1);
        const size_t shown = progressShown;
        std::fprintf(stderr, "\r%s", text.c_str());
        if (shown > text.size())
            std::fprintf(stderr, "%s\r%s", std::string(shown - text.size(), ' ').c_str(), text.c_str());
        std::fflush(stderr);
        progressShown = text.size();
    }

    // One line on standard error, below the progress line's place.
    void Line(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(terminal);
        EraseProgress();
        std::fprintf(stderr, "%s\n", text.c_str());
    }

    void Ended(const RunRecord& run, std::optional<Bytes>* savedRecord)
    {
        std::string told;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (run.unexpected)
                ++counts.unexpected;
            else if (!run.interrupted)
                ++counts.byOutcome[std::clamp(static_cast<int>(run.outcome), 0, 3)];
            // A server that fails every run would otherwise bury the terminal in lines.
            if (!run.failure.empty() && !run.interrupted && (settings.verbose || failuresShown <= kShownFailures)) {
                if (failuresShown++ < kShownFailures || settings.verbose)
                    told = "eap-pwd-client: run " + std::to_string(run.index) + ": " + Printable(run.failure);
                else
                    told = "eap-pwd-client: further failures are only counted (--verbose or --json tells each)";
            }
            if (plan.json) {
                std::printf("%s\n", RunJson(run).c_str());
                std::fflush(stdout);
            }
            if (savedRecord->has_value() && !outcome->savedRecord.has_value())
                outcome->savedRecord = std::move(*savedRecord);
            // Kept for the summary alone, which needs no reply and no names: a million runs
            // would otherwise hold a million replies.
            RunRecord kept = run;
            kept.reply = {};
            kept.server = {};
            kept.identity = {};
            kept.started = {};
            outcome->runs.push_back(std::move(kept));
        }
        if (!told.empty())
            Line(told);
    }
};

// Waits until the run of index may begin at the rate asked for; false when stopped first.
bool AwaitSlot(const Shared& shared, uint32_t index)
{
    if (shared.plan.rate <= 0)
        return !shared.stop.load();
    const auto slot = shared.started + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(index / shared.plan.rate));
    while (!shared.stop.load()) {
        const auto now = Clock::now();
        if (now >= slot)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(slot - now, kStopPoll));
    }
    return false;
}

void RunLane(Shared& shared, UdpLink& link)
{
    Lane lane{link, radius::RandomIdentifier(), ""};
    for (;;) {
        const uint32_t index = shared.next.fetch_add(1);
        if (index >= shared.plan.count || !AwaitSlot(shared, index))
            break;
        RunRecord run;
        ConversationResult result;
        {
            MethodSession session(shared.library);
            std::string step;
            if (const DWORD status = session.Start(&step); status != NO_ERROR) {
                run.outcome = Outcome::ConfigurationError;
                run.failure = step + " failed with " + std::to_string(status);
                run.librarySeconds = Seconds(session.LibraryTime());
            } else {
                lane.label = shared.settings.verbose ? "run " + std::to_string(index + 1) + ": " : "";
                run = Authenticate(session, shared.credentials, lane, shared.settings, &result);
            }
        }
        run.index = index + 1;
        if (shared.settings.verbose) {
            char line[128];
            std::snprintf(line, sizeof line, "run %u: inside the method library: %.6f s (the RasEap* calls of the session)",
                          run.index, run.librarySeconds);
            shared.Line(line);
        }
        std::optional<Bytes> saved;
        if (run.outcome == Outcome::Accepted)
            saved = std::move(result.savedRecord);
        if (result.msk.has_value())
            std::fill(result.msk->begin(), result.msk->end(), uint8_t{0});
        shared.Ended(run, &saved);
        if (saved.has_value())
            std::fill(saved->begin(), saved->end(), uint8_t{0});
    }
    std::lock_guard<std::mutex> hold(shared.lock);
    if (--shared.lanesLeft == 0)
        shared.changed.notify_all();
}

}  // namespace

RunRecord Authenticate(MethodSession& session, const Credentials& credentials, Lane& lane,
                       const ConversationSettings& settings, ConversationResult* full)
{
    RunRecord run;
    run.started = UtcNow();
    run.server = lane.link.Name();
    run.identity = settings.userName;
    const auto started = Clock::now();
    if (const DWORD status = session.Begin(credentials); status != NO_ERROR) {
        session.End();
        run.outcome = Outcome::ConfigurationError;
        run.failure = "RasEapBegin failed with " + std::to_string(status);
    } else {
        ConversationResult result = Converse(lane, session, settings);
        session.End();
        run.outcome = result.outcome;
        run.detail = result.detail;
        run.failure = result.failure;
        run.group = result.group;
        run.retransmissions = result.retransmissions;
        run.keysAgree = result.keysAgree;
        run.interrupted = result.interrupted;
        run.unexpected = result.unexpected;
        run.rejectedBeforeCommit = result.rejectedBeforeCommit;
        run.replyCode = result.replyCode;
        run.reply = result.reply;
        if (full != nullptr)
            *full = std::move(result);
        else if (result.msk.has_value())
            std::fill(result.msk->begin(), result.msk->end(), uint8_t{0});
    }
    run.seconds = Seconds(Clock::now() - started);
    run.librarySeconds = Seconds(session.LibraryTime());
    return run;
}

bool RunRepeated(const Library& library, const Credentials& credentials, const ServerAddress& server,
                 const ConversationSettings& settings, const RepeatPlan& plan, const std::atomic<bool>& stop,
                 RepeatOutcome* outcome, std::string* error)
{
    const uint32_t lanes = std::clamp<uint32_t>(plan.parallel, 1, std::max<uint32_t>(plan.count, 1));
    std::vector<UdpLink> links;
    links.reserve(lanes);
    for (uint32_t i = 0; i < lanes; ++i) {
        std::optional<UdpLink> link = UdpLink::Open(server, error);
        if (!link.has_value())
            return false;
        links.push_back(std::move(*link));
    }

    // The lanes print their conversations' lines (a dropped reply, --verbose's packets) through
    // the shared terminal, so that none lands in the middle of the progress line.
    ConversationSettings laneSettings = settings;
    Shared shared(library, credentials, laneSettings, plan, stop, outcome, lanes);
    laneSettings.printLine = [&shared](const std::string& line) { shared.Line(line); };
    outcome->runs.reserve(plan.count);
    std::vector<std::thread> threads;
    threads.reserve(lanes);
    for (UdpLink& link : links) {
        try {
            threads.emplace_back(RunLane, std::ref(shared), std::ref(link));
        } catch (const std::system_error& e) {
            // The lanes under way take no further run; the runs they began end as usual.
            *error = std::string("cannot start a thread for another lane (") + e.what() + "): lower --parallel";
            shared.next.store(plan.count);
            for (std::thread& thread : threads)
                thread.join();
            WipeMemory(laneSettings.secret.data(), laneSettings.secret.size());
            return false;
        }
    }
    // The progress line at most every kProgressInterval, whatever the rate of the runs: a run
    // that ends wakes nobody but the last one.
    // (A late wake-up is not made up for: the next line comes an interval after this one.)
    for (Clock::time_point draw = Clock::now() + kProgressInterval;; draw = Clock::now() + kProgressInterval) {
        Counts counts;
        {
            std::unique_lock<std::mutex> hold(shared.lock);
            if (shared.changed.wait_until(hold, draw, [&] { return shared.lanesLeft == 0; }))
                break;
            counts = shared.counts;
        }
        if (plan.progress) {
            std::lock_guard<std::mutex> hold(shared.terminal);
            shared.ShowProgress(counts);
        }
    }
    {
        std::lock_guard<std::mutex> hold(shared.terminal);
        shared.EraseProgress();
        std::fflush(stderr);
    }
    for (std::thread& thread : threads)
        thread.join();
    outcome->elapsed = Seconds(Clock::now() - shared.started);
    WipeMemory(laneSettings.secret.data(), laneSettings.secret.size());
    return true;
}

}  // namespace client
