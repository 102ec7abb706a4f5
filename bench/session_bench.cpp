// A whole peer authentication per group: ours through the method's entry points (RasEapBegin,
// RasEapMakeMessage for the ID, Commit and Confirm requests with the key derivation,
// RasEapEnd), against the session tests' OpenSSL authenticator whose own work is left out of the
// clock; beside it the same peer computations done with OpenSSL in the same run: hunting and
// pecking for the password element, the commit scalar and element, K, both confirm values and
// the KDF for MSK and EMSK.
//
// "authentication" runs the library as deployed natively with tracing switched off: the trace
// switches are in the registry (debugger copy off, the trace service's file tracing off) and
// every line goes through the facility and the trace service, which consult them.
// "authentication-untraced" hooks the registry and the trace service out, leaving the library's
// own work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/library_environment.h"
#include "host/entry_points.h"
#include "platform/platform.h"
#include "tests/session/authenticator.h"
#include "tests/session/host.h"

namespace {

struct GroupName {
    uint16_t group;
    const char* name;
};

const GroupName kGroupNames[] = {{25, "P-192"}, {19, "P-256"}, {20, "P-384"}, {21, "P-521"}};

constexpr char kPeer[] = "bench@example.org";
constexpr char kServer[] = "bench.server.example";
constexpr char kPassword[] = "a password to benchmark with";
constexpr std::array<uint8_t, 4> kToken{0x42, 0x65, 0x6E, 0x63};

std::span<const uint8_t> AsBytes(const char* text)
{
    return {reinterpret_cast<const uint8_t*>(text), std::char_traits<char>::length(text)};
}

uint32_t NoRegistry(PlatformRegistryRoot, const PlatformWChar*, PlatformRegistryAccess, PlatformRegKey* key)
{
    *key = nullptr;
    return ERROR_FILE_NOT_FOUND;
}
uint32_t NoRegistration(const char*) { return PLATFORM_INVALID_TRACEID; }
void NoLine(uint32_t, uint32_t, const char*, va_list) {}
void NoDump(uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t, bool, const char*) {}
void NoDebugOutput(const char*) {}
void NoDebugOutputWide(const PlatformWChar*) {}

void SetTracing(bool deployed)
{
    PlatformHooks& hooks = Platform_Hooks();
    hooks.regOpenKey = deployed ? nullptr : NoRegistry;
    hooks.traceRegister = deployed ? nullptr : NoRegistration;
    hooks.traceVprintf = deployed ? nullptr : NoLine;
    hooks.traceDump = deployed ? nullptr : NoDump;
    hooks.debugOutput = deployed ? nullptr : NoDebugOutput;
    hooks.debugOutputWide = deployed ? nullptr : NoDebugOutputWide;
}

session::AuthenticatorConfig Config(uint16_t group)
{
    session::AuthenticatorConfig config;
    config.group = group;
    config.peerIdentity = kPeer;
    config.serverIdentity = kServer;
    config.password = kPassword;
    config.token = kToken;
    return config;
}

// One authentication, the clock running only while the library works. False when the
// conversation failed.
bool LibraryAuthentication(benchmark::State& state, uint16_t group, uint64_t seed)
{
    using session::Step;
    state.PauseTiming();
    session::Authenticator auth(Config(group), seed);
    const session::Bytes idRequest = auth.IdRequest();
    session::TestHost host(session::MethodEntryPoints{&RasEapGetInfo, &RasEapFreeMemory});
    state.ResumeTiming();

    if (host.Start() != NO_ERROR || host.Begin(session::Utf16(kPeer), session::Utf16(kPassword)) != NO_ERROR)
        return false;
    const Step id = host.Deliver(idRequest);

    state.PauseTiming();
    const bool idTaken = auth.TakeIdResponse(id.sent);
    const session::Bytes commitRequest = idTaken ? auth.CommitRequest() : session::Bytes(6);
    state.ResumeTiming();

    const Step commit = host.Deliver(commitRequest);

    state.PauseTiming();
    const bool commitTaken = idTaken && auth.TakeCommitResponse(commit.sent);
    const session::Bytes confirmRequest = commitTaken ? auth.ConfirmRequest() : session::Bytes(6);
    state.ResumeTiming();

    const Step confirm = host.Deliver(confirmRequest);
    host.End();

    state.PauseTiming();
    const bool done = commitTaken && auth.TakeConfirmResponse(confirm.sent);
    state.ResumeTiming();
    return done;
}

void Ours(benchmark::State& state, uint16_t group, bool deployedTracing)
{
    bench::PrepareLibraryEnvironment();
    SetTracing(deployedTracing);
    uint64_t seed = 1;
    for (auto _ : state) {
        if (!LibraryAuthentication(state, group, seed++)) {
            state.SkipWithError("the authentication failed");
            break;
        }
    }
    SetTracing(true);
}

// The peer's side of the same conversation with OpenSSL: the server's Commit is made once, the
// peer's work is done anew for every iteration.
void OpenSsl(benchmark::State& state, uint16_t group)
{
    session::PwdParty server(group);
    session::TestRng rng(7);
    if (!server.DerivePwe(kToken, AsBytes(kPeer), AsBytes(kServer), AsBytes(kPassword))) {
        state.SkipWithError("no password element");
        return;
    }
    server.NewCommit(rng);
    const session::Bytes serverCommit = server.Commit();
    session::PwdParty peer(group);
    for (auto _ : state) {
        bool ok = peer.DerivePwe(kToken, AsBytes(kPeer), AsBytes(kServer), AsBytes(kPassword));
        peer.NewCommit(rng);
        ok = ok && peer.TakeOtherCommit(serverCommit);
        if (ok) {
            const session::Bytes expectedServerConfirm = peer.OtherConfirm();
            const session::Bytes ownConfirm = peer.OwnConfirm();
            const session::PwdKeys keys = peer.Keys(true);
            benchmark::DoNotOptimize(expectedServerConfirm.data());
            benchmark::DoNotOptimize(ownConfirm.data());
            benchmark::DoNotOptimize(keys.msk.data());
        }
        if (!ok) {
            state.SkipWithError("the OpenSSL peer failed");
            break;
        }
    }
}

const bool g_registered = [] {
    for (const GroupName& g : kGroupNames) {
        const std::string curve = g.name;
        const uint16_t group = g.group;
        for (bool deployed : {true, false}) {
            const std::string operation = deployed ? "authentication/" : "authentication-untraced/";
            benchmark::RegisterBenchmark((operation + curve + "/ours").c_str(),
                                         [group, deployed](benchmark::State& s) { Ours(s, group, deployed); })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((operation + curve + "/OpenSSL").c_str(),
                                         [group](benchmark::State& s) { OpenSsl(s, group); })
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
