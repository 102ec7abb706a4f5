#include "tests/session/conversation.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "platform/platform.h"

namespace session {
namespace {

std::string g_traceFolder;

const PlatformWChar kTracingKey[] = u"Software\\Microsoft\\Tracing\\EAP-PWD";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct FieldInfo {
    const char* name;
    size_t offset;
    size_t size;
    uint32_t group;  // the OutputField that may write it; 0: never
};

#define EAPPWD_OUTPUT_FIELD(member, group) \
    FieldInfo{#member, offsetof(PPP_EAP_OUTPUT, member), sizeof(PPP_EAP_OUTPUT::member), group}

const FieldInfo kOutputFields[] = {
    EAPPWD_OUTPUT_FIELD(dwSizeInBytes, 0),
    EAPPWD_OUTPUT_FIELD(Action, kFieldAction),
    EAPPWD_OUTPUT_FIELD(dwAuthResultCode, kFieldAuthResult),
    EAPPWD_OUTPUT_FIELD(pUserAttributes, kFieldAttributes),
    EAPPWD_OUTPUT_FIELD(fInvokeInteractiveUI, 0),
    EAPPWD_OUTPUT_FIELD(pUIContextData, 0),
    EAPPWD_OUTPUT_FIELD(dwSizeOfUIContextData, 0),
    EAPPWD_OUTPUT_FIELD(fSaveConnectionData, 0),
    EAPPWD_OUTPUT_FIELD(pConnectionData, 0),
    EAPPWD_OUTPUT_FIELD(dwSizeOfConnectionData, 0),
    EAPPWD_OUTPUT_FIELD(fSaveUserData, kFieldUserData),
    EAPPWD_OUTPUT_FIELD(pUserData, kFieldUserData),
    EAPPWD_OUTPUT_FIELD(dwSizeOfUserData, kFieldUserData),
};

#undef EAPPWD_OUTPUT_FIELD

bool FieldUntouched(const PPP_EAP_OUTPUT& output, const FieldInfo& field)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&output) + field.offset;
    for (size_t i = 0; i < field.size; ++i) {
        if (bytes[i] != kUntouched) {
            return false;
        }
    }
    return true;
}

std::string Describe(const Step& step)
{
    std::ostringstream out;
    out << "returned " << step.result << ", Action ";
    if (FieldUntouched(step.output, kOutputFields[1])) {
        out << "unwritten";
    } else {
        out << static_cast<int32_t>(step.output.Action);
    }
    out << ", dwAuthResultCode ";
    if (FieldUntouched(step.output, kOutputFields[2])) {
        out << "unwritten";
    } else {
        out << step.output.dwAuthResultCode;
    }
    out << ", " << step.sent.size() << " bytes sent";
    return out.str();
}

}  // namespace

void PrepareProcessEnvironment()
{
    if (!g_traceFolder.empty()) {
        return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/eappwd-session-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    static const std::string root = name.data();
    const std::string registry = root + "/registry";
    g_traceFolder = root + "/trace";
    std::filesystem::create_directories(registry);
    std::filesystem::create_directories(g_traceFolder);
    setenv("EAPPWD_REGISTRY_DIR", registry.c_str(), 1);
    setenv("EAPPWD_TRACE_DIR", g_traceFolder.c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        if (std::getenv("EAPPWD_KEEP_SESSION_FILES") == nullptr) {
            std::filesystem::remove_all(root, ignored);
        } else {
            std::printf("session files kept in %s\n", root.c_str());
        }
    });
}

const std::string& TraceFolder()
{
    PrepareProcessEnvironment();
    return g_traceFolder;
}

void SetTraceSwitches(std::optional<uint32_t> enableDebugConsole, std::optional<uint32_t> mask)
{
    PrepareProcessEnvironment();
    PlatformRegKey key = nullptr;
    ASSERT_EQ(Platform_RegOpenKey(PlatformRegistryRoot::LocalMachine, kTracingKey,
                                  PlatformRegistryAccess::Write, &key),
              0u);
    auto put = [key](const PlatformWChar* name, std::optional<uint32_t> value) {
        if (value) {
            EXPECT_EQ(Platform_RegSetDword(key, name, *value), 0u);
        } else {
            static_cast<void>(Platform_RegDeleteValue(key, name));
        }
    };
    put(u"EnableDebugConsoleLogging", enableDebugConsole);
    put(u"FileTracingMask", mask);
    put(u"EnableFileTracing", 1u);
    Platform_RegCloseKey(key);
}

TraceLog::TraceLog() { Mark(); }

void TraceLog::Mark()
{
    offset_ = ReadFile(TraceFolder() + "/EAP-PWD.log").size();
}

std::string TraceLog::Since() const
{
    const std::string all = ReadFile(TraceFolder() + "/EAP-PWD.log");
    return all.size() > offset_ ? all.substr(offset_) : std::string();
}

uint64_t SeedForThisTest()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "session";
    if (info != nullptr) {
        name = std::string(info->test_suite_name()) + "." + info->name();
    }
    return TestSeed() ^ std::hash<std::string>{}(name);
}

::testing::AssertionResult OnlyWritten(const Step& step, uint32_t fields)
{
    for (const FieldInfo& field : kOutputFields) {
        if ((field.group & fields) == 0 && !FieldUntouched(step.output, field)) {
            return ::testing::AssertionFailure()
                   << "PPP_EAP_OUTPUT." << field.name << " was written (" << Describe(step) << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Refused(const Step& step)
{
    if (step.result != ERROR_PPP_INVALID_PACKET ||
        FieldUntouched(step.output, kOutputFields[1]) ||
        step.output.Action != EAPACTION_NoAction) {
        return ::testing::AssertionFailure()
               << "expected EAPACTION_NoAction and 722, got " << Describe(step);
    }
    return OnlyWritten(step, kFieldAction);
}

::testing::AssertionResult Sent(const Step& step)
{
    if (step.result != NO_ERROR || FieldUntouched(step.output, kOutputFields[1]) ||
        step.output.Action != EAPACTION_Send) {
        return ::testing::AssertionFailure()
               << "expected EAPACTION_Send and 0, got " << Describe(step);
    }
    return OnlyWritten(step, kFieldAction);
}

Conversation::Conversation(AuthenticatorConfig configIn, MethodEntryPoints entry, uint64_t seed)
    : config(std::move(configIn)), auth(config, seed), host(entry)
{
}

::testing::AssertionResult Conversation::Open(DWORD flags)
{
    const DWORD started = host.Start();
    if (started != NO_ERROR) {
        return ::testing::AssertionFailure() << "RasEapGetInfo/RasEapInitialize: " << started;
    }
    const DWORD begun = host.Begin(Utf16(config.peerIdentity), Utf16(config.password), flags);
    if (begun != NO_ERROR || !host.HasSession()) {
        return ::testing::AssertionFailure() << "RasEapBegin: " << begun;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Conversation::DeliverOne(const Bytes& packet, size_t index, Step* step)
{
    if (interject) {
        if (std::optional<Interjection> bad = interject(index, packet)) {
            const Step refused = host.Deliver(bad->packet, {}, bad->sendSize);
            if (::testing::AssertionResult r = Refused(refused); !r) {
                return ::testing::AssertionFailure() << "packet " << index << ", interjected: " << r.message();
            }
        }
    }
    Bytes delivered = packet;
    delivered.resize(packet.size() + trailingJunk, 0x5A);
    *step = host.Deliver(delivered, {}, sendSize);
    if (onRefused && step->result == ERROR_PPP_INVALID_PACKET) {
        onRefused(*step);
        *step = host.Deliver(delivered, {}, sendSize);
    }
    if (::testing::AssertionResult sent = Sent(*step); !sent) {
        return ::testing::AssertionFailure() << "packet " << index << ": " << sent.message();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Conversation::Exchange(
    const Bytes& request, const char* what, bool (Authenticator::*take)(std::span<const uint8_t>))
{
    Bytes edited = request;
    if (editRequest != nullptr) {
        editRequest(edited);
    }
    const std::vector<Bytes> packets =
        fragmentSize != 0 ? auth.Fragment(edited, fragmentSize, totalExtra) : std::vector<Bytes>{edited};
    size_t index = 0;
    Step step;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (::testing::AssertionResult r = DeliverOne(packets[i], index++, &step); !r) {
            return ::testing::AssertionFailure() << what << " request: " << r.message();
        }
        if (i + 1 < packets.size() && !auth.TakeFragmentAck(step.sent, packets[i])) {
            return ::testing::AssertionFailure() << what << " request fragment " << i << ": " << auth.LastError();
        }
    }
    const uint8_t exch = request[5] & 0x3F;
    std::optional<Bytes> whole;
    for (;;) {
        if (!auth.TakeResponsePiece(step.sent, sendSize, &whole)) {
            return ::testing::AssertionFailure() << what << " response: " << auth.LastError();
        }
        if (whole) {
            break;
        }
        if (::testing::AssertionResult r = DeliverOne(auth.FragmentAck(exch), index++, &step); !r) {
            return ::testing::AssertionFailure() << what << " acknowledgement: " << r.message();
        }
    }
    if (!(auth.*take)(*whole)) {
        return ::testing::AssertionFailure() << what << " response: " << auth.LastError();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Conversation::Id(uint8_t code)
{
    Bytes request = auth.IdRequest();
    request[0] = code;
    return Exchange(request, "ID", &Authenticator::TakeIdResponse);
}

::testing::AssertionResult Conversation::Commit(uint8_t code)
{
    Bytes request = auth.CommitRequest();
    request[0] = code;
    return Exchange(request, "Commit", &Authenticator::TakeCommitResponse);
}

::testing::AssertionResult Conversation::Confirm(uint8_t code)
{
    Bytes request = auth.ConfirmRequest();
    request[0] = code;
    return Exchange(request, "Confirm", &Authenticator::TakeConfirmResponse);
}

::testing::AssertionResult Conversation::Succeed(Step* out)
{
    const Step step = host.Deliver(auth.Success());
    if (out != nullptr) {
        *out = step;
    }
    if (step.result != NO_ERROR || step.output.Action != EAPACTION_Done ||
        step.output.dwAuthResultCode != NO_ERROR) {
        return ::testing::AssertionFailure()
               << "EAP-Success: expected EAPACTION_Done with 0, got " << Describe(step);
    }
    if (::testing::AssertionResult only =
            OnlyWritten(step, kFieldAction | kFieldAuthResult | kFieldAttributes | kFieldUserData);
        !only) {
        return only;
    }
    if (::testing::AssertionResult keys = MppeAttributesCarry(step.attributes, auth.Keys().msk);
        !keys) {
        return keys;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Conversation::Reach(uint32_t state)
{
    if (::testing::AssertionResult r = Open(); !r) {
        return r;
    }
    if (state >= kStateCommit) {
        if (::testing::AssertionResult r = Id(); !r) {
            return r;
        }
    }
    if (state >= kStateConfirm) {
        if (::testing::AssertionResult r = Commit(); !r) {
            return r;
        }
    }
    if (state >= kStateDone) {
        if (::testing::AssertionResult r = Confirm(); !r) {
            return r;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Conversation::CompleteFrom(uint32_t state, Step* success)
{
    if (state <= kStateId) {
        if (::testing::AssertionResult r = Id(); !r) {
            return r;
        }
    }
    if (state <= kStateCommit) {
        if (::testing::AssertionResult r = Commit(); !r) {
            return r;
        }
    }
    if (state <= kStateConfirm) {
        if (::testing::AssertionResult r = Confirm(); !r) {
            return r;
        }
    }
    return Succeed(success);
}

::testing::AssertionResult MppeAttributesCarry(const std::vector<Attribute>& attributes,
                                               const Bytes& msk)
{
    if (msk.size() != 64) {
        return ::testing::AssertionFailure() << "the authenticator has no MSK";
    }
    if (attributes.size() != 3) {
        return ::testing::AssertionFailure()
               << "expected 3 attribute entries, got " << attributes.size();
    }
    for (uint8_t i = 0; i < 2; ++i) {
        Bytes expected{0x00, 0x00, 0x01, 0x37, static_cast<uint8_t>(0x10 + i), 0x34, 0x00, 0x00,
                       0x20};
        expected.insert(expected.end(), msk.begin() + 32 * i, msk.begin() + 32 * (i + 1));
        expected.resize(56, 0);
        const Attribute& a = attributes[i];
        if (a.type != raatVendorSpecific || a.length != 56 || a.value != expected) {
            return ::testing::AssertionFailure()
                   << "entry " << int{i} << ": raaType " << a.type << ", dwLength " << a.length
                   << ", value " << Hex(a.value, true) << "; expected 26, 56, "
                   << Hex(expected, true);
        }
    }
    if (attributes[2].type != raatMinimum) {
        return ::testing::AssertionFailure()
               << "entry 2: raaType " << attributes[2].type << ", expected 0";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult AllocationsReleased(const std::string& text, bool requireSome)
{
    static const std::regex allocated(R"(\+\+\+(\S+) :: Allocated (\d+) bytes at ([0-9A-F]{8}))");
    static const std::regex released(R"(---(\S+) :: Free ([0-9A-F]{8}) at)");
    // The trace shows the low 32 bits of an address, which two live blocks may share (the
    // sanitizers' allocator keeps each size class in a region of its own): each address keeps
    // its live allocation lines in order, and a release takes the latest. A release that was
    // not traced leaves a line behind.
    std::map<std::string, std::vector<std::string>> live;
    std::istringstream lines(text);
    std::string line;
    size_t allocations = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, allocated)) {
            ++allocations;
            live[m[3]].push_back(line);
        } else if (std::regex_search(line, m, released)) {
            const std::string address = m[2];
            if (address == "00000000") {
                continue;
            }
            auto found = live.find(address);
            if (found == live.end()) {
                return ::testing::AssertionFailure()
                       << "release without an allocation line: '" << line << "'";
            }
            found->second.pop_back();
            if (found->second.empty()) {
                live.erase(found);
            }
        }
    }
    if (allocations == 0 && requireSome) {
        return ::testing::AssertionFailure() << "no allocation lines at all in the trace";
    }
    if (!live.empty()) {
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        size_t count = 0;
        for (const auto& entry : live) {
            count += entry.second.size();
        }
        failure << count << " block(s) never released:";
        for (const auto& entry : live) {
            for (const std::string& allocation : entry.second) {
                failure << "\n  " << allocation;
            }
        }
        return failure;
    }
    return ::testing::AssertionSuccess();
}

std::string FindSecret(const std::string& text, std::span<const uint8_t> secret, size_t window)
{
    if (secret.empty()) {
        return {};
    }
    const std::string plain(secret.begin(), secret.end());
    if (secret.size() >= 4 && text.find(plain) != std::string::npos) {
        return "as plain text";
    }
    window = std::min(window, secret.size());
    for (size_t i = 0; i + window <= secret.size(); ++i) {
        const std::span<const uint8_t> part = secret.subspan(i, window);
        for (bool upper : {true, false}) {
            const std::string joined = Hex(part, upper);
            std::string spaced, reversed;
            for (size_t j = 0; j < part.size(); ++j) {
                if (j > 0) {
                    spaced.push_back(' ');
                }
                spaced.append(Hex(part.subspan(j, 1), upper));
                reversed.push_back(' ');
                reversed.append(Hex(part.subspan(part.size() - 1 - j, 1), upper));
            }
            for (const std::string& form : {joined, spaced, reversed}) {
                if (text.find(form) != std::string::npos) {
                    return "bytes " + std::to_string(i) + ".." + std::to_string(i + window - 1) +
                           " as '" + form + "'";
                }
            }
        }
    }
    return {};
}

}  // namespace session
