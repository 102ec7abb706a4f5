// The library's memory for one authentication per group: the most bytes live at once in the
// cryptographic heap and in the local allocator (the work buffer, the exchanges' byte buffers,
// the blocks lent to the host) from RasEapBegin to RasEapEnd, through the allocators' own
// counters, with the number of blocks each made; and what is left live afterwards (0 for both,
// or the session leaked). The conversation is a whole one against the session tests' OpenSSL
// authenticator, EAP-Success included, so the MPPE key attributes and the credentials record
// to save are counted too. Tracing runs as deployed, switched off.
//
//   memory_report            one table, one line per group; exit status 1 when a session
//                            failed or left blocks live
#include <cstdio>

#include "bench/library_environment.h"
#include "crypto/common.h"
#include "host/entry_points.h"
#include "platform/platform.h"
#include "tests/session/authenticator.h"
#include "tests/session/host.h"

namespace {

struct Group {
    uint16_t id;
    const char* curve;
};
constexpr Group kGroups[] = {{25, "P-192"}, {19, "P-256"}, {20, "P-384"}, {21, "P-521"}};

struct Usage {
    bool done = false;
    uint64_t heapPeak = 0;
    uint64_t heapBlocks = 0;
    int64_t heapLeft = 0;
    uint64_t localPeak = 0;
    uint64_t localBlocks = 0;
    int64_t localLeft = 0;
};

Usage OneSession(uint16_t group)
{
    session::AuthenticatorConfig config;
    config.group = group;
    config.peerIdentity = "memory@example.org";
    config.serverIdentity = "memory.server.example";
    config.password = "a password to count bytes with";
    session::Authenticator auth(config, 0x5EED + group);
    session::TestHost host(session::MethodEntryPoints{&RasEapGetInfo, &RasEapFreeMemory});
    if (host.Start() != NO_ERROR)
        return {};
    // The authenticator's own work uses OpenSSL, not these allocators; still, every request is
    // made before the counters start or between the library's calls, never inside them.
    const session::Bytes idRequest = auth.IdRequest();
    Usage usage;
    const int64_t heapLive = Heap_LiveCount();
    const int64_t localLive = Platform_LocalLiveCount();
    const uint64_t heapBytes = Heap_LiveBytes();
    const uint64_t localBytes = Platform_LocalLiveBytes();
    const uint64_t heapMade = Heap_AllocationCount();
    const uint64_t localMade = Platform_LocalAllocCount();
    Heap_ResetPeak();
    Platform_ResetLocalPeak();

    bool done = host.Begin(session::Utf16(config.peerIdentity), session::Utf16(config.password)) == NO_ERROR;
    done = done && auth.TakeIdResponse(host.Deliver(idRequest).sent);
    const session::Bytes commitRequest = done ? auth.CommitRequest() : session::Bytes();
    done = done && auth.TakeCommitResponse(host.Deliver(commitRequest).sent);
    const session::Bytes confirmRequest = done ? auth.ConfirmRequest() : session::Bytes();
    done = done && auth.TakeConfirmResponse(host.Deliver(confirmRequest).sent);
    const session::Step success = done ? host.Deliver(auth.Success()) : session::Step{};
    done = done && success.output.Action == EAPACTION_Done && success.attributes.size() >= 2;
    done = host.End() == NO_ERROR && done;

    usage.done = done;
    usage.heapPeak = Heap_PeakBytes() - heapBytes;
    usage.localPeak = Platform_LocalPeakBytes() - localBytes;
    usage.heapBlocks = Heap_AllocationCount() - heapMade;
    usage.localBlocks = Platform_LocalAllocCount() - localMade;
    usage.heapLeft = Heap_LiveCount() - heapLive;
    usage.localLeft = Platform_LocalLiveCount() - localLive;
    return usage;
}

}  // namespace

int main()
{
    bench::PrepareLibraryEnvironment();
    int status = 0;
    std::printf("%-6s %-6s %16s %12s %18s %12s %s\n", "group", "curve", "heap peak (B)", "heap blocks",
                "local peak (B)", "local blocks", "left live");
    for (const Group& g : kGroups) {
        const Usage u = OneSession(g.id);
        if (!u.done || u.heapLeft != 0 || u.localLeft != 0)
            status = 1;
        std::printf("%-6u %-6s %16llu %12llu %18llu %12llu %s\n", g.id, g.curve,
                    static_cast<unsigned long long>(u.heapPeak), static_cast<unsigned long long>(u.heapBlocks),
                    static_cast<unsigned long long>(u.localPeak), static_cast<unsigned long long>(u.localBlocks),
                    !u.done ? "session failed" : (u.heapLeft != 0 || u.localLeft != 0) ? "LEAK" : "none");
    }
    return status;
}
