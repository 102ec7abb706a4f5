// Whole authentications for the secret-taint check (scripts/secret-taint.sh runs this program
// under valgrind's memcheck): the library, built with its secrets marked (Platform_MarkSecret,
// platform/taint.cpp), behind the test host and against the OpenSSL test authenticator, in every
// group, for as many sessions each as asked, on the product path EAPPWD_PRODUCT_PATH names.
// Each session runs from RasEapBegin through the ID, Commit and Confirm exchanges to
// EAP-Success (the MPPE keys and the saved-credentials record) and RasEapEnd.
//
//   secret_taint_sessions [sessions per group]     (default 2)
//
// What the library hands the host (the keys, the record) is secret as the library leaves it;
// the program declares it defined before it looks at it, so that memcheck reports only
// decisions taken inside the library. Exit status 0 when every session succeeded.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/library_environment.h"
#include "crypto/words.h"
#include "host/entry_points.h"
#include "platform/platform.h"
#include "tests/session/authenticator.h"
#include "tests/session/host.h"

namespace {

constexpr char kPeer[] = "taint@example.org";
constexpr char kServer[] = "taint.server.example";
constexpr char kPassword[] = "a password that must not steer a branch";
constexpr std::array<uint8_t, 4> kToken{0x54, 0x61, 0x69, 0x6E};

void Declassify(const session::Step& step)
{
    Platform_MarkPublic(&step, sizeof(step));
    Platform_MarkPublic(step.sent.data(), step.sent.size());
    Platform_MarkPublic(step.userData.data(), step.userData.size());
    for (const session::Attribute& a : step.attributes)
        Platform_MarkPublic(a.value.data(), a.value.size());
}

bool Session(uint16_t group, uint64_t seed)
{
    session::AuthenticatorConfig config;
    config.group = group;
    config.peerIdentity = kPeer;
    config.serverIdentity = kServer;
    config.password = kPassword;
    config.token = kToken;
    session::Authenticator auth(config, seed);
    session::TestHost host(session::MethodEntryPoints{&RasEapGetInfo, &RasEapFreeMemory});
    if (host.Start() != NO_ERROR || host.Begin(session::Utf16(kPeer), session::Utf16(kPassword)) != NO_ERROR)
        return false;
    session::Step id = host.Deliver(auth.IdRequest());
    Declassify(id);
    if (!auth.TakeIdResponse(id.sent))
        return false;
    session::Step commit = host.Deliver(auth.CommitRequest());
    Declassify(commit);
    if (!auth.TakeCommitResponse(commit.sent))
        return false;
    session::Step confirm = host.Deliver(auth.ConfirmRequest());
    Declassify(confirm);
    if (!auth.TakeConfirmResponse(confirm.sent))
        return false;
    session::Step success = host.Deliver(auth.Success());
    Declassify(success);
    const bool done = success.output.Action == EAPACTION_Done && success.output.dwAuthResultCode == NO_ERROR &&
                      !success.attributes.empty();
    return host.End() == NO_ERROR && done;
}

}  // namespace

int main(int argc, char** argv)
{
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 2;
    if (const char* wanted = std::getenv("EAPPWD_PRODUCT_PATH"); wanted != nullptr && *wanted != '\0' &&
                                                                 !Words_SelectProductPathNamed(wanted)) {
        std::fprintf(stderr, "EAPPWD_PRODUCT_PATH=%s: not a path this build can take\n", wanted);
        return 2;
    }
    // A registry and trace folder of the program's own, tracing switched off.
    bench::PrepareLibraryEnvironment();
    std::printf("products: %s path\n", Words_ProductPathName(Words_ActiveProductPath()));
    int failed = 0;
    for (uint16_t group : {uint16_t{19}, uint16_t{20}, uint16_t{21}, uint16_t{25}}) {
        for (int i = 0; i < sessions; ++i) {
            const bool ok = Session(group, 0x7a1a0000u + static_cast<uint64_t>(100 * group + i));
            std::printf("group %u session %d: %s\n", group, i + 1, ok ? "authenticated" : "FAILED");
            std::fflush(stdout);
            failed += ok ? 0 : 1;
        }
    }
    return failed == 0 ? 0 : 1;
}
