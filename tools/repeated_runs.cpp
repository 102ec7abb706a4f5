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

// What the lanes share. Lines on standard error and standard output are written under lock, so
// that a progress line is taken off the terminal before anything else is written there.
struct Shared {
    const Library& library;
    const Credentials& credentials;
    const ConversationSettings& settings;
    const RepeatPlan& plan;
    const std::atomic<bool>& stop;
    Clock::time_point started;

    std::atomic<uint32_t> next{0};  // the index of the next run to begin
    std::mutex lock;
    std::condition_variable changed;
    RepeatOutcome* outcome;
    uint32_t counts[4] = {};  // ended runs by Outcome, but for the unexpected
    uint32_t lanesLeft = 0;
    size_t progressShown = 0;  // characters of the progress line on the terminal now
    uint32_t failuresShown = 0;
    uint32_t unexpected = 0;  // ended runs accepted, but not as --expect asks

    // Two columns more than the line: the terminal echoes a Ctrl-C as "^C" after it.
    void EraseProgress()
    {
        if (progressShown > 0) {
            const size_t columns = static_cast<size_t>(std::max(Console_Columns(stderr), 2));
            std::fprintf(stderr, "\r%s\r", std::string(std::min(progressShown + 2, columns - 1), ' ').c_str());
            progressShown = 0;
        }
    }

    void ShowProgress()
    {
        const uint32_t ended = counts[0] + counts[1] + counts[2] + counts[3] + unexpected;
        const double elapsed = Seconds(Clock::now() - started);
        char expected[48] = "";
        if (plan.expecting)
            std::snprintf(expected, sizeof expected, "%u not as expected, ", unexpected);
        char line[256];
        std::snprintf(line, sizeof line, "%u/%u: %u accepted, %s%u rejected, %u no answer, %u errors, %.1f/s", ended,
                      plan.count, counts[0], expected, counts[1], counts[2], counts[3], elapsed > 0 ? ended / elapsed : 0.0);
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

    void Ended(const RunRecord& run, std::optional<Bytes>* savedRecord)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (run.unexpected)
            ++unexpected;
        else if (!run.interrupted)
            ++counts[std::clamp(static_cast<int>(run.outcome), 0, 3)];
        // A server that fails every run would otherwise bury the terminal in lines.
        if (!run.failure.empty() && !run.interrupted && (settings.verbose || failuresShown <= kShownFailures)) {
            EraseProgress();
            if (failuresShown++ < kShownFailures || settings.verbose)
                std::fprintf(stderr, "eap-pwd-client: run %u: %s\n", run.index, Printable(run.failure).c_str());
            else
                std::fprintf(stderr, "eap-pwd-client: further failures are only counted (--verbose or --json tells "
                                     "each)\n");
        }
        if (plan.json) {
            std::printf("%s\n", RunJson(run).c_str());
            std::fflush(stdout);
        }
        if (savedRecord->has_value() && !outcome->savedRecord.has_value())
            outcome->savedRecord = std::move(*savedRecord);
        outcome->runs.push_back(run);
        changed.notify_all();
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
        if (shared.settings.verbose)
            std::fprintf(stderr, "run %u: inside the method library: %.6f s (the RasEap* calls of the session)\n",
                         run.index, run.librarySeconds);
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
    --shared.lanesLeft;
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

    Shared shared{library, credentials, settings, plan, stop, Clock::now(), {}, {}, {}, outcome, {}, lanes, 0, 0};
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
            return false;
        }
    }
    {
        std::unique_lock<std::mutex> hold(shared.lock);
        while (shared.lanesLeft > 0) {
            shared.changed.wait_for(hold, kProgressInterval);
            if (plan.progress && shared.lanesLeft > 0)
                shared.ShowProgress();
        }
        shared.EraseProgress();
        std::fflush(stderr);
    }
    for (std::thread& thread : threads)
        thread.join();
    outcome->elapsed = Seconds(Clock::now() - shared.started);
    return true;
}

}  // namespace client
