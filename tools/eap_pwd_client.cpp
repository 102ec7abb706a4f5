// eap-pwd-client: authenticates against a RADIUS server with EAP-pwd, the method library doing
// the EAP-pwd part exactly as it does under the RAS EAP host. See --help.
//
// Exit status: 0 accepted, 1 rejected (by the server, or the library refused the server's
// messages, or the keys differ), 2 no valid answer from the server, 3 usage or configuration
// error. The last line of standard output states the outcome, the EAP-pwd group and the time
// taken; a failure is also told in one line on standard error.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/client_options.h"
#include "tools/console.h"
#include "tools/conversation.h"
#include "tools/method_host.h"
#include "tools/repeated_runs.h"
#include "tools/request_attributes.h"
#include "tools/run_report.h"
#include "tools/status_query.h"
#include "tools/system.h"
#include "tools/trace_switches.h"
#include "tools/udp_link.h"

namespace {

using client::Options;
using client::Outcome;
using client::Wipe;

constexpr const char* kProgram = "eap-pwd-client";
// The credentials record the library asks the host to save: the identity in clear (a
// terminated ANSI string in the first 274 bytes) and the protected password.
constexpr size_t kSavedRecordSize = 792;
constexpr size_t kSavedIdentityField = 274;

// The library built beside the client: in the client's folder, else where the build put it
// relative to the client, else where the install target put it, else the build's own path
// (natively; on Windows the client's own folder, whose library is then missing: a bare name
// would have the system search the current folder and PATH for it).
std::string DefaultLibrary()
{
    const std::string folder = client::ExecutableFolder() + client::kPathSeparator;
    for (const std::string& candidate : {folder + EAPPWD_LIBRARY_NAME, folder + EAPPWD_LIBRARY_RELATIVE,
                                         folder + EAPPWD_LIBRARY_INSTALLED_RELATIVE}) {
        if (client::FileExists(candidate))
            return candidate;
    }
    return std::string(EAPPWD_LIBRARY_BUILT).empty() ? folder + EAPPWD_LIBRARY_NAME : EAPPWD_LIBRARY_BUILT;
}

bool ReadSavedRecord(const std::string& path, client::SecretBytes* record, std::string* error)
{
    if (!client::FileExists(path))
        return true;  // none yet: this run makes it
    std::ifstream in = client::OpenInputFile(path);
    if (!in) {
        *error = "cannot read the saved record " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != kSavedRecordSize) {
        *error = path + " is no saved credentials record (" + std::to_string(bytes.size()) + " bytes, " +
                 std::to_string(kSavedRecordSize) + " expected)";
        return false;
    }
    *record = client::SecretBytes(bytes);
    std::fill(bytes.begin(), bytes.end(), uint8_t{0});
    return true;
}

bool WriteSavedRecord(const std::string& path, const std::vector<uint8_t>& record, std::string* error)
{
    if (client::WritePrivateFile(path, record, error))
        return true;
    *error = "cannot write the saved record " + path + ": " + *error;
    return false;
}

std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Where the human text goes: standard output, or standard error when standard output carries
// the JSON objects.
std::FILE* g_human = stdout;
bool g_json = false;

// The failure line (standard error), then the last line, and the status. With --json the run's
// object and a summary of the one run follow on standard output.
int Finish(const client::RunRecord& run)
{
    std::fflush(stdout);
    if (!run.failure.empty())
        std::fprintf(stderr, "%s: %s\n", kProgram, run.failure.c_str());
    std::fflush(stderr);
    std::fprintf(g_human, "%s\n", client::ResultLine(run).c_str());
    std::fflush(g_human);
    if (g_json) {
        std::printf("%s\n%s\n", client::RunJson(run).c_str(),
                    client::SummaryJson(client::Summarize({run}, 1, 1, run.seconds)).c_str());
        std::fflush(stdout);
    }
    return static_cast<int>(run.outcome);
}

int ConfigurationError(const std::string& failure)
{
    client::RunRecord run;
    run.index = 1;
    run.outcome = Outcome::ConfigurationError;
    run.failure = failure;
    return Finish(run);
}

// --status: one Status-Server, the answer and its round trip.
int CheckStatus(const Options& options, const client::ServerAddress& server)
{
    std::string error;
    std::optional<client::UdpLink> link = client::UdpLink::Open(server, &error);
    if (!link.has_value())
        return ConfigurationError(error);
    // The NAS's identity goes with it, as RFC 5997 suggests; nothing else of the request attributes.
    std::vector<radius::Attribute> attributes;
    for (const radius::Attribute& a : client::WithDefaultAttributes(options.attributes)) {
        if (a.type == radius::kNasIdentifier || a.type == radius::kNasIpAddress)
            attributes.push_back(a);
    }
    const client::StatusAnswer answer = client::QueryStatus(*link, radius::RandomIdentifier(), attributes, *options.secret,
                                                            options.timeout, options.retries, options.verbose);
    std::fflush(stdout);
    if (!answer.answered)
        std::fprintf(stderr, "%s: %s\n", kProgram, answer.failure.c_str());
    for (const std::string& message : answer.replyMessages)
        std::fprintf(g_human, "Reply-Message: %s\n", message.c_str());
    if (answer.answered)
        std::fprintf(g_human, "status: answered by %s with %s%s in %.3f ms, %u Status-Server%s sent\n",
                     link->Name().c_str(), radius::Article(answer.code).c_str(), radius::CodeName(answer.code).c_str(),
                     answer.roundTrip * 1e3, answer.sent, answer.sent == 1 ? "" : "s");
    else
        std::fprintf(g_human, "status: no answer, %u Status-Server%s sent\n", answer.sent, answer.sent == 1 ? "" : "s");
    std::fflush(g_human);
    if (g_json) {
        std::printf("{\"type\":\"status\",\"answered\":%s,\"code\":%u,\"round_trip\":%.6f,\"sent\":%u}\n",
                    answer.answered ? "true" : "false", answer.code, answer.roundTrip, answer.sent);
        std::fflush(stdout);
    }
    return static_cast<int>(answer.answered ? Outcome::Accepted : Outcome::NoAnswer);
}

// One authentication: the result line, and on acceptance the identity, the keys when asked and
// the saved record.
int RunOnce(const Options& options, client::MethodSession& session, const client::Credentials& credentials,
            const client::ServerAddress& server, const client::ConversationSettings& settings)
{
    std::string error;
    std::optional<client::UdpLink> link = client::UdpLink::Open(server, &error);
    if (!link.has_value())
        return ConfigurationError(error);
    client::Lane lane{*link, radius::RandomIdentifier(), ""};
    client::ConversationResult result;
    client::RunRecord run = client::Authenticate(session, credentials, lane, settings, &result);
    run.index = 1;
    if (options.verbose)
        std::fprintf(stderr, "inside the method library: %.6f s (the RasEap* calls of the session)\n",
                     run.librarySeconds);

    if (result.outcome == Outcome::Accepted) {
        std::fflush(stderr);
        std::fprintf(g_human, "authenticated as %s by %s\n", settings.userName.c_str(), link->Name().c_str());
        if (options.showKeys && result.msk.has_value())
            std::fprintf(g_human, "MSK %s\n", Hex(*result.msk).c_str());
        if (options.saved.has_value()) {
            if (!result.savedRecord.has_value()) {
                std::fprintf(stderr, "%s: the library asked for no credentials record to be saved\n", kProgram);
            } else if (!WriteSavedRecord(*options.saved, *result.savedRecord, &error)) {
                std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
            } else if (options.verbose) {
                std::fprintf(stderr, "saved the credentials record in %s\n", options.saved->c_str());
            }
        }
    }
    if (result.savedRecord.has_value())
        std::fill(result.savedRecord->begin(), result.savedRecord->end(), uint8_t{0});
    if (result.msk.has_value())
        std::fill(result.msk->begin(), result.msk->end(), uint8_t{0});
    return Finish(run);
}

// --count and --parallel: the runs, then their summary.
int RunMany(const Options& options, const client::Library& library, const client::Credentials& credentials,
            const client::ServerAddress& server, client::ConversationSettings& settings)
{
    std::atomic<bool> stop{false};
    settings.stop = &stop;
    client::RepeatPlan plan;
    plan.count = options.count;
    plan.parallel = std::min(options.parallel, options.count);
    plan.rate = options.rate;
    plan.json = options.json;
    plan.progress = client::Console_IsTerminal(stderr);
    client::RepeatOutcome outcome;
    std::string error;
    client::Console_CatchInterrupt(&stop);
    const bool ran = client::RunRepeated(library, credentials, server, settings, plan, stop, &outcome, &error);
    client::Console_ReleaseInterrupt();
    if (!ran)
        return ConfigurationError(error);

    if (options.saved.has_value() && outcome.savedRecord.has_value()) {
        if (!WriteSavedRecord(*options.saved, *outcome.savedRecord, &error))
            std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        std::fill(outcome.savedRecord->begin(), outcome.savedRecord->end(), uint8_t{0});
    }
    const client::Summary summary = client::Summarize(outcome.runs, plan.count, plan.parallel, outcome.elapsed);
    std::fflush(stdout);
    if (stop.load())
        std::fprintf(stderr, "%s: stopped by an interrupt\n", kProgram);
    std::fflush(stderr);
    std::fputs(client::SummaryText(summary).c_str(), g_human);
    std::fflush(g_human);
    if (g_json) {
        std::printf("%s\n", client::SummaryJson(summary).c_str());
        std::fflush(stdout);
    }
    return client::SummaryStatus(summary);
}

int Run(Options& options)
{
    g_json = options.json;
    g_human = options.json ? stderr : stdout;
    std::string error;
    const std::optional<client::ServerAddress> server = client::ParseServer(options.server, &error);
    if (!server.has_value())
        return ConfigurationError(error);
    if (options.status)
        return CheckStatus(options, *server);

    client::SecretBytes savedRecord;
    if (options.saved.has_value() && !ReadSavedRecord(*options.saved, &savedRecord, &error))
        return ConfigurationError(error);

    const std::string libraryPath = options.library.value_or(DefaultLibrary());
    client::RunTraceSettings traceSettings;
    if (!traceSettings.Prepare(client::TraceName(libraryPath), options.trace, &error))
        return ConfigurationError(error);
    const std::optional<client::Library> library = client::LoadMethodLibrary(libraryPath, &error);
    if (!library.has_value())
        return ConfigurationError("cannot load the method library: " + error);

    client::MethodSession session(*library);
    std::string step;
    if (const DWORD status = session.Start(&step); status != NO_ERROR)
        return ConfigurationError(step + " failed with " + std::to_string(status));

    // Where identity and password come from: a password given, else the saved record, else the
    // identity dialog (asked once, for every run).
    std::u16string identity;
    std::u16string password;
    client::DialogAnswer dialog;
    client::Credentials credentials;
    if (options.password.has_value()) {
        password = client::Utf16(*options.password);
        Wipe(*options.password);
        // A password given wins over a saved record, which this run replaces on success.
        credentials.password = &password;
    } else if (!savedRecord.empty()) {
        credentials.userData = std::span<const uint8_t>(savedRecord.data(), savedRecord.size());
    } else if (library->getIdentity == nullptr) {
        return ConfigurationError("no password given, and the library has no identity dialog (RasEapGetIdentity is"
                                  " not exported): give --password or --password-file");
    } else if (std::string missing; !client::DialogAvailable(&missing)) {
        return ConfigurationError("no password given and " + missing + " for the identity dialog: give --password or"
                                  " --password-file");
    } else {
        dialog = client::AskIdentity(*library, {});
        if (dialog.status == ERROR_CANCELLED)
            return ConfigurationError("the identity dialog was cancelled");
        if (dialog.status != NO_ERROR)
            return ConfigurationError("RasEapGetIdentity failed with " + std::to_string(dialog.status));
        if (dialog.identity.empty())
            return ConfigurationError("the identity dialog gave no identity");
        credentials.userData = std::span<const uint8_t>(dialog.record.data(), dialog.record.size());
    }
    if (!dialog.identity.empty()) {
        identity = dialog.identity;
    } else if (options.identity.has_value()) {
        identity = client::Utf16(*options.identity);
    } else if (!savedRecord.empty()) {
        const auto* field = reinterpret_cast<const char*>(savedRecord.data());
        identity = client::Utf16(std::string(field, strnlen(field, kSavedIdentityField)));
    }
    if (identity.empty()) {
        Wipe(password);
        return ConfigurationError("no identity: give --identity");
    }
    credentials.identity = identity;

    client::ConversationSettings settings;
    settings.secret = *options.secret;
    settings.userName = client::Utf8(identity);
    settings.timeoutSeconds = options.timeout;
    settings.retries = options.retries;
    settings.verbose = options.verbose;
    settings.attributes = client::WithDefaultAttributes(options.attributes);

    int status = 0;
    if (client::Repeated(options)) {
        // Each run has a session of its own.
        session.End();
        status = RunMany(options, *library, credentials, *server, settings);
    } else {
        status = RunOnce(options, session, credentials, *server, settings);
    }
    Wipe(password);
    dialog.record.Wipe();
    savedRecord.Wipe();
    Wipe(settings.secret);
    return status;
}

}  // namespace

int ClientMain(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!client::ParseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, error.c_str());
        client::RunRecord run;
        run.outcome = Outcome::ConfigurationError;
        std::printf("%s\n", client::ResultLine(run).c_str());
        return static_cast<int>(Outcome::ConfigurationError);
    }
    if (options.help) {
        std::fputs(client::kUsage, stdout);
        return 0;
    }
    const int status = Run(options);
    if (options.secret.has_value())
        Wipe(*options.secret);
    return status;
}
