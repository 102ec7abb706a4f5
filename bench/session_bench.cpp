// A whole peer authentication per group: ours through the method's entry points (RasEapBegin,
// RasEapMakeMessage for the ID, Commit and Confirm requests with the key derivation,
// RasEapEnd), against the session tests' OpenSSL authenticator whose own work is left out of the
// clock; beside it the same peer computations done with OpenSSL in the same run: hunting and
// pecking for the password element (the same fixed 40 rounds that ours makes, each in full),
// the commit scalar and element, K, both confirm values and the KDF for MSK and EMSK.
//
// "authentication" runs the library as deployed natively with tracing switched off: the trace
// switches are in the registry (debugger copy off, the trace service's file tracing off) and
// every line goes through the facility and the trace service, which consult them.
// "authentication-untraced" hooks the registry and the trace service out, leaving the library's
// own work.
//
// "password-element" times the derivation of the password element alone for inputs whose first
// point comes at different rounds (1, 2, a late one and one past 16): ours, whose time must not
// depend on that round, and OpenSSL's search stopping at the first point, whose time does. The
// summary gives, per group and side, the slowest of these inputs over the fastest.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/library_environment.h"
#include "host/eapcb.h"
#include "host/entry_points.h"
#include "platform/platform.h"
#include "pwd/password_element.h"
#include "tests/session/authenticator.h"
#include "tests/session/first_hit_cases.h"
#include "tests/session/host.h"

namespace {

struct GroupName {
    uint16_t group;
    const char* name;
    const EcCurve* curve;
};

const GroupName kGroupNames[] = {
    {25, "P-192", &EcCurve_P192}, {19, "P-256", &EcCurve_P256}, {20, "P-384", &EcCurve_P384}, {21, "P-521", &EcCurve_P521}};

constexpr char kPeer[] = "bench@example.org";
constexpr char kServer[] = "bench.server.example";
constexpr char kPassword[] = "a password to benchmark with";
constexpr std::array<uint8_t, 4> kToken{0x42, 0x65, 0x6E, 0x63};
// The rounds every search of ours makes; the OpenSSL peer makes as many.
constexpr int kFixedRounds = 40;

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
// conversation failed. The clock is the benchmark's State or a bench::Stopwatch.
template <class Clock>
bool LibraryAuthentication(Clock& state, uint16_t group, uint64_t seed)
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
// peer's work is done anew for every run.
struct OpenSslPeer {
    explicit OpenSslPeer(uint16_t group) : server(group), peer(group)
    {
        ready = server.DerivePwe(kToken, session::AsBytes(kPeer), session::AsBytes(kServer), session::AsBytes(kPassword));
        if (ready) {
            server.NewCommit(rng);
            serverCommit = server.Commit();
        }
    }

    bool Run()
    {
        bool ok = peer.DerivePwe(kToken, session::AsBytes(kPeer), session::AsBytes(kServer),
                                 session::AsBytes(kPassword), nullptr, kFixedRounds);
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
        return ok;
    }

    session::PwdParty server;
    session::TestRng rng{7};
    session::Bytes serverCommit;
    session::PwdParty peer;
    bool ready = false;
};

void OpenSsl(benchmark::State& state, uint16_t group)
{
    OpenSslPeer party(group);
    if (!party.ready) {
        state.SkipWithError("no password element");
        return;
    }
    for (auto _ : state) {
        if (!party.Run()) {
            state.SkipWithError("the OpenSSL peer failed");
            break;
        }
    }
}

// The entry of a group of the table; every input of the first-hit table is of one of them.
const GroupName& GroupOf(uint16_t group)
{
    for (const GroupName& g : kGroupNames) {
        if (g.group == group)
            return g;
    }
    std::abort();
}

// Our derivation on a work buffer of its own, tracing hooked out.
void OursElement(benchmark::State& state, const session::FirstHitCase& c)
{
    bench::PrepareLibraryEnvironment();
    SetTracing(false);
    auto pwb = std::make_unique<EAPCB>();
    std::memset(pwb.get(), 0, sizeof(EAPCB));
    std::memcpy(pwb->aszIdentity, session::kFirstHitPeer, sizeof(session::kFirstHitPeer));
    std::memcpy(pwb->aszPassword, session::kFirstHitPassword, sizeof(session::kFirstHitPassword));
    pwb->exchange.pCurve = GroupOf(c.group).curve;
    if (Ec_NewPoint(pwb->exchange.pCurve, &pwb->exchange.pPwe) != 0) {
        state.SkipWithError("no point");
        return;
    }
    const auto server = session::AsBytes(session::kFirstHitServer);
    for (auto _ : state) {
        if (Compute_Password_Element(pwb.get(), c.token.data(), server.data(),
                                     static_cast<uint32_t>(server.size())) != 0) {
            state.SkipWithError("no password element");
            break;
        }
    }
    Ec_FreePoint(pwb->exchange.pPwe);
    SetTracing(true);
}

// OpenSSL's search, stopping at the first point; the round it stops at is checked once.
void OpenSslElement(benchmark::State& state, const session::FirstHitCase& c)
{
    session::PwdParty party(c.group);
    const auto peer = session::AsBytes(session::kFirstHitPeer);
    const auto server = session::AsBytes(session::kFirstHitServer);
    const auto password = session::AsBytes(session::kFirstHitPassword);
    int counter = 0;
    if (!party.DerivePwe(c.token, peer, server, password, &counter) || counter != c.firstHit) {
        state.SkipWithError("the input's first point is not where the table says");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(party.DerivePwe(c.token, peer, server, password));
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
            // The same two interleaved. A failed run is fatal here: a pair has no way to skip.
            bench::RegisterPair(operation + curve,
                                [group, deployed, seed = uint64_t{1}]() mutable {
                                    bench::PrepareLibraryEnvironment();
                                    SetTracing(deployed);
                                    bench::Stopwatch clock;
                                    const bool done = LibraryAuthentication(clock, group, seed++);
                                    const double ns = clock.Stop();
                                    SetTracing(true);
                                    if (!done)
                                        std::abort();
                                    return ns;
                                },
                                [party = std::make_shared<std::unique_ptr<OpenSslPeer>>(), group] {
                                    if (*party == nullptr)
                                        *party = std::make_unique<OpenSslPeer>(group);
                                    bench::Stopwatch clock;
                                    const bool ok = (*party)->Run();
                                    const double ns = clock.Stop();
                                    if (!ok)
                                        std::abort();
                                    return ns;
                                });
        }
    }
    for (const session::FirstHitCase& c : session::kFirstHitCases) {
        const std::string suffix = "/first-hit-" + std::to_string(c.firstHit);
        const std::string prefix = std::string("password-element/") + GroupOf(c.group).name;
        benchmark::RegisterBenchmark((prefix + "/ours" + suffix).c_str(),
                                     [c](benchmark::State& s) { OursElement(s, c); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((prefix + "/OpenSSL-first-hit" + suffix).c_str(),
                                     [c](benchmark::State& s) { OpenSslElement(s, c); })
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
