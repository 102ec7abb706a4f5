// Whole authentications for the secret-taint check (scripts/secret-taint.sh runs this program
// under valgrind's memcheck): the library, built with its secrets marked (Platform_MarkSecret,
// platform/taint.cpp), behind the test host and against the OpenSSL test authenticator, in every
// group, for as many sessions each as asked, on the product path EAPPWD_PRODUCT_PATH names
// ("portable" or "bmi2adx"; the BMI2/ADX path is forced, as valgrind hides ADX from CPUID but
// runs the instructions, and the program exits with 77 on a processor whose flags lack them).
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
#include <fstream>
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

// What the kernel read from the processor itself: under valgrind CPUID is valgrind's.
bool ProcessorListsBmi2Adx()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) == 0)
            return line.find(" bmi2") != std::string::npos && line.find(" adx") != std::string::npos;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 2;
    const char* wanted = std::getenv("EAPPWD_PRODUCT_PATH");
    const std::string path = wanted != nullptr ? wanted : "portable";
    if (path == "bmi2adx") {
        if (!ProcessorListsBmi2Adx()) {
            std::printf("this processor has no BMI2/ADX: nothing to run on that path\n");
            return 77;
        }
        Words_ForceProductPath(Words_ProductPath::Bmi2Adx);
    } else if (path == "portable") {
        Words_ForceProductPath(Words_ProductPath::Portable);
    } else {
        std::fprintf(stderr, "EAPPWD_PRODUCT_PATH=%s: not a path (portable, bmi2adx)\n", path.c_str());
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
