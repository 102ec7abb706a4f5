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
// *looked receives the places tried in vain, for the error should none of them load.
std::string DefaultLibrary(std::string* looked)
{
    const std::string folder = client::ExecutableFolder() + client::kPathSeparator;
    for (const std::string& candidate : {folder + EAPPWD_LIBRARY_NAME, folder + EAPPWD_LIBRARY_RELATIVE,
                                         folder + EAPPWD_LIBRARY_INSTALLED_RELATIVE}) {
        if (client::FileExists(candidate))
            return candidate;
        *looked += (looked->empty() ? "" : ", ") + candidate;
    }
    return std::string(EAPPWD_LIBRARY_BUILT).empty() ? folder + EAPPWD_LIBRARY_NAME : EAPPWD_LIBRARY_BUILT;
}

bool ReadSavedRecord(const std::string& path, client::SecretBytes* record, std::string* error)
{
    if (!client::FileExists(path))
        return true;  // none yet: this run makes it
    std::vector<uint8_t> bytes;
    if (!client::ReadWholeFile(path, &bytes, error)) {
        *error = "cannot read the saved record " + *error;
        return false;
    }
    if (bytes.size() != kSavedRecordSize) {
        *error = path + " is no saved credentials record (" + std::to_string(bytes.size()) + " bytes, " +
                 std::to_string(kSavedRecordSize) + " expected)";
        client::WipeMemory(bytes.data(), bytes.size());
        return false;
    }
    *record = client::SecretBytes(bytes);
    client::WipeMemory(bytes.data(), bytes.size());
    return true;
}

// The identity in clear at the head of a saved record.
std::string SavedIdentity(const client::SecretBytes& record)
{
    const auto* field = reinterpret_cast<const char*>(record.data());
    return std::string(field, strnlen(field, kSavedIdentityField));
}

bool WriteSavedRecord(const std::string& path, const std::vector<uint8_t>& record, std::string* error)
{
    if (client::WritePrivateFile(path, record, error))
        return true;
    *error = "cannot write the saved record " + path + ": " + *error;
    return false;
}

// The reason the first flush of standard output failed (a full disk, a closed pipe); a later
// flush may report nothing, the lost bytes being gone by then.
std::string g_outputLost;

void FlushOutput()
{
    errno = 0;
    if (std::fflush(stdout) != 0 && g_outputLost.empty())
        g_outputLost = errno != 0 ? std::strerror(errno) : "a write failed";
}

// Where the human text goes: standard output, or standard error when standard output carries
// the JSON objects.
std::FILE* g_human = stdout;
bool g_json = false;

void FlushHuman()
{
    if (g_human == stdout)
        FlushOutput();
    else
        std::fflush(g_human);
}

// The failure line (standard error), then the last line, and the status. With --json the run's
// object and a summary of the one run follow on standard output.
int Finish(const client::RunRecord& run)
{
    FlushOutput();
    if (!run.failure.empty())
        std::fprintf(stderr, "%s: %s\n", kProgram, client::Printable(run.failure).c_str());
    std::fflush(stderr);
    std::fprintf(g_human, "%s\n", client::ResultLine(run).c_str());
    FlushHuman();
    if (g_json) {
        std::printf("%s\n%s\n", client::RunJson(run).c_str(),
                    client::SummaryJson(client::Summarize({run}, 1, 1, run.seconds)).c_str());
        FlushOutput();
    }
    return static_cast<int>(run.outcome);
}

// A usage error: what is wrong on standard error and, with --json, as the one object on
// standard output. No result line: nothing was tried.
int UsageError(const std::string& failure)
{
    std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, client::Printable(failure).c_str());
    if (g_json)
        std::printf("%s\n", client::ErrorJson(failure).c_str());
    return static_cast<int>(Outcome::ConfigurationError);
}

// A configuration error found before any authentication began: the failure line and the human
// result line, and with --json the error as the one object on standard output.
int ConfigurationError(const std::string& failure)
{
    client::RunRecord run;
    run.outcome = Outcome::ConfigurationError;
    FlushOutput();
    std::fprintf(stderr, "%s: %s\n", kProgram, client::Printable(failure).c_str());
    std::fflush(stderr);
    std::fprintf(g_human, "%s\n", client::ResultLine(run).c_str());
    if (g_json)
        std::printf("%s\n", client::ErrorJson(failure).c_str());
    return static_cast<int>(Outcome::ConfigurationError);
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
                                                            options.timeout, options.retries, options.verbose,
                                                            options.secretEndsInBlank);
    FlushOutput();
    if (!answer.answered)
        std::fprintf(stderr, "%s: %s\n", kProgram, client::Printable(answer.failure).c_str());
    for (const std::string& message : answer.replyMessages)
        std::fprintf(g_human, "Reply-Message: %s\n", client::Printable(message).c_str());
    if (answer.answered)
        std::fprintf(g_human, "status: answered by %s with %s%s in %.3f ms, %u Status-Server%s sent\n",
                     link->Name().c_str(), radius::Article(answer.code).c_str(), radius::CodeName(answer.code).c_str(),
                     answer.roundTrip * 1e3, answer.sent, answer.sent == 1 ? "" : "s");
    else
        std::fprintf(g_human, "status: no answer, %u Status-Server%s sent\n", answer.sent, answer.sent == 1 ? "" : "s");
    FlushHuman();
    if (g_json) {
        std::string messages;
        for (const std::string& message : answer.replyMessages) {
            if (!messages.empty())
                messages += ',';
            messages += client::JsonString(message);
        }
        std::printf("{\"type\":\"status\",\"server\":%s,\"answered\":%s,\"code\":%u,\"round_trip\":%.6f,"
                    "\"sent\":%u,\"reply_messages\":[%s],\"failure\":%s}\n",
                    client::JsonString(link->Name()).c_str(), answer.answered ? "true" : "false", answer.code,
                    answer.roundTrip, answer.sent, messages.c_str(),
                    answer.answered ? "null" : client::JsonString(answer.failure).c_str());
        FlushOutput();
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

    // What the server answered: on acceptance, when it was not what --expect asks, and with
    // --verbose on a rejection too.
    const bool showReply = !options.quiet && run.replyCode.has_value() &&
                           (result.outcome == Outcome::Accepted || run.unexpected || options.verbose);
    std::fflush(stderr);
    if (result.outcome == Outcome::Accepted && !options.quiet)
        std::fprintf(g_human, "authenticated as %s by %s\n", client::Printable(settings.userName).c_str(),
                     link->Name().c_str());
    if (showReply)
        std::fputs(client::ReplyText(*run.replyCode, run.reply).c_str(), g_human);
    if (result.outcome == Outcome::Accepted) {
        if (options.showKeys && result.msk.has_value())
            std::fprintf(g_human, "MSK %s\n", client::Hex(*result.msk).c_str());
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
    if (result.interrupted)
        std::fprintf(stderr, "%s: stopped by %s\n", kProgram, client::Console_InterruptName());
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
    const std::atomic<bool>& stop = *settings.stop;
    client::RepeatPlan plan;
    plan.count = options.count;
    plan.parallel = std::min(options.parallel, options.count);
    plan.rate = options.rate;
    plan.json = options.json;
    plan.expecting = !options.expectations.empty();
    plan.progress = client::Console_IsTerminal(stderr);
    client::RepeatOutcome outcome;
    std::string error;
    const bool ran = client::RunRepeated(library, credentials, server, settings, plan, stop, &outcome, &error);
    if (!ran)
        return ConfigurationError(error);

    if (options.saved.has_value() && outcome.savedRecord.has_value()) {
        if (!WriteSavedRecord(*options.saved, *outcome.savedRecord, &error))
            std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        std::fill(outcome.savedRecord->begin(), outcome.savedRecord->end(), uint8_t{0});
    }
    client::Summary summary = client::Summarize(outcome.runs, plan.count, plan.parallel, outcome.elapsed);
    summary.expecting = plan.expecting;
    summary.rateAsked = plan.rate;
    FlushOutput();
    if (stop.load())
        std::fprintf(stderr, "%s: stopped by %s\n", kProgram, client::Console_InterruptName());
    std::fflush(stderr);
    std::fputs(client::SummaryText(summary).c_str(), g_human);
    FlushHuman();
    if (g_json) {
        std::printf("%s\n", client::SummaryJson(summary).c_str());
        FlushOutput();
    }
    return client::SummaryStatus(summary);
}

int Run(Options& options)
{
    std::string error;
    std::optional<client::ServerAddress> server = client::ParseServer(options.server, &error);
    if (!server.has_value())
        return UsageError(error);
    server->family = options.family == 4   ? client::AddressFamily::Ipv4
                     : options.family == 6 ? client::AddressFamily::Ipv6
                                           : client::AddressFamily::Any;
    if (options.source.has_value() && !client::ParseSource(*options.source, &*server, &error))
        return UsageError(error);
    if (server->sourcePort != 0 && options.parallel > 1)
        return UsageError("--source-address " + *options.source + ": one source port serves one lane, not --parallel " +
                          std::to_string(options.parallel));
    if (options.status)
        return CheckStatus(options, *server);

    client::SecretBytes savedRecord;
    if (options.saved.has_value() && !ReadSavedRecord(*options.saved, &savedRecord, &error))
        return ConfigurationError(error);
    // Without a password the record's credentials are what the library authenticates with:
    // another --identity would only be a name on the result line.
    if (!savedRecord.empty() && !options.password.has_value() && options.identity.has_value() &&
        *options.identity != SavedIdentity(savedRecord))
        return ConfigurationError("--identity " + client::Printable(*options.identity) + ", but the saved record " +
                                  *options.saved + " holds the credentials of " +
                                  client::Printable(SavedIdentity(savedRecord)) +
                                  ": leave out --identity, or give a password to save a new record");

    std::string looked;
    const std::string libraryPath = options.library.has_value() ? *options.library : DefaultLibrary(&looked);
    client::RunTraceSettings traceSettings;
    if (!traceSettings.Prepare(client::TraceName(libraryPath), options.trace, &error))
        return ConfigurationError(error);
    const std::optional<client::Library> library = client::LoadMethodLibrary(libraryPath, &error);
    if (!library.has_value())
        return ConfigurationError("cannot load the method library: " + error +
                                  (options.library.has_value() ? std::string()
                                                               : " (not found at " + looked + " either: give --library PATH)"));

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
        if (options.identity.has_value() && client::Utf8(identity) != *options.identity)
            std::fprintf(stderr, "%s: the identity dialog's name %s is used, not --identity %s\n", kProgram,
                         client::Printable(client::Utf8(identity)).c_str(), client::Printable(*options.identity).c_str());
    } else if (options.identity.has_value()) {
        identity = client::Utf16(*options.identity);
    } else if (!savedRecord.empty()) {
        identity = client::Utf16(SavedIdentity(savedRecord));
    }
    if (identity.empty()) {
        Wipe(password);
        return ConfigurationError("no identity: give --identity");
    }
    credentials.identity = identity;
    if (const std::string name = client::Utf8(identity); name.size() > client::kMaxIdentity) {
        Wipe(password);
        return ConfigurationError("the identity is " + std::to_string(name.size()) +
                                  " bytes long: a User-Name holds at most 253 (RFC 2865)");
    }

    client::ConversationSettings settings;
    settings.secret = *options.secret;
    settings.userName = client::Utf8(identity);
    settings.timeoutSeconds = options.timeout;
    settings.retries = options.retries;
    settings.verbose = options.verbose;
    settings.attributes = client::WithDefaultAttributes(options.attributes);
    settings.expectations = options.expectations;
    settings.showKeys = options.showKeys;
    settings.secretEndsInBlank = options.secretEndsInBlank;

    // From here a signal stops the runs; what was done is told and the private folder goes.
    std::atomic<bool> stop{false};
    settings.stop = &stop;
    std::atomic<uint32_t> dropsTold{0};
    settings.dropsTold = &dropsTold;
    client::Console_CatchInterrupt(&stop);
    int status = 0;
    if (client::Repeated(options)) {
        // Each run has a session of its own.
        session.End();
        status = RunMany(options, *library, credentials, *server, settings);
    } else {
        status = RunOnce(options, session, credentials, *server, settings);
    }
    client::Console_ReleaseInterrupt();
    Wipe(password);
    dialog.record.Wipe();
    savedRecord.Wipe();
    Wipe(settings.secret);
    return status;
}

int Main(int argc, char** argv)
{
    // Known before the command line is understood, so that even its errors come as JSON.
    for (int i = 1; i < argc; ++i)
        g_json = g_json || std::strcmp(argv[i], "--json") == 0;
    if (argc <= 1) {
        std::fputs(client::kUsage, stderr);
        return static_cast<int>(Outcome::ConfigurationError);
    }
    Options options;
    std::string error;
    if (!client::ParseOptions(argc, argv, &options, &error))
        return UsageError(error);
    if (options.help) {
        std::fputs(client::kUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n", kProgram, EAPPWD_VERSION);
        return 0;
    }
    g_human = options.json ? stderr : stdout;
    std::vector<std::string> warnings;
    if (!client::ReadOptionFiles(&options, &warnings, &error))
        return ConfigurationError(error);
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "%s: warning: %s\n", kProgram, warning.c_str());
    const int status = Run(options);
    if (options.secret.has_value())
        Wipe(*options.secret);
    return status;
}

// Whether stream took everything written to it; when not, the reason.
bool Delivered(std::FILE* stream, std::string* why)
{
    errno = 0;
    const bool flushed = std::fflush(stream) == 0;
    if (flushed && std::ferror(stream) == 0)
        return true;
    *why = errno != 0 ? std::strerror(errno) : "some of it was lost";
    return false;
}

}  // namespace

int ClientMain(int argc, char** argv)
{
    int status = static_cast<int>(Outcome::ConfigurationError);
    try {
        status = Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: internal error: %s\n", kProgram, e.what());
        if (g_json)
            std::printf("%s\n", client::ErrorJson(std::string("internal error: ") + e.what()).c_str());
    } catch (...) {
        std::fprintf(stderr, "%s: internal error\n", kProgram);
        if (g_json)
            std::printf("%s\n", client::ErrorJson("internal error").c_str());
    }
    // Output that never arrived (a full disk, a closed pipe) is no success: whoever reads the
    // output or the status must not take a lost result line for one.
    std::string why;
    if (!Delivered(stdout, &why) || !g_outputLost.empty()) {
        if (!g_outputLost.empty())
            why = g_outputLost;
        std::fprintf(stderr, "%s: cannot write the standard output: %s\n", kProgram, why.c_str());
        status = static_cast<int>(Outcome::ConfigurationError);
    }
    if (!Delivered(stderr, &why))
        status = static_cast<int>(Outcome::ConfigurationError);
    return status;
}
