#include "tests/session/conversation.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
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

::testing::AssertionResult Conversation::Exchange(
    const Bytes& request, const char* what, bool (Authenticator::*take)(std::span<const uint8_t>))
{
    Bytes delivered = request;
    if (editRequest != nullptr) {
        editRequest(delivered);
    }
    delivered.resize(request.size() + trailingJunk, 0x5A);
    const Step step = host.Deliver(delivered);
    if (::testing::AssertionResult sent = Sent(step); !sent) {
        return ::testing::AssertionFailure() << what << " request: " << sent.message();
    }
    if (!(auth.*take)(step.sent)) {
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

namespace {

// Walks the allocation and release lines of text. `identify` names the block of a line: the
// line's offset in text, whether it allocates, and the address as the line shows it; it gives
// the block's key, or an empty key with a message in `why` when the line matches no block.
// `multiple` says whether several live blocks may bear the same key (a line's 32 bits alone).
template <typename Identify>
::testing::AssertionResult CheckAllocationLines(const std::string& text, bool requireSome, bool multiple,
                                                Identify identify)
{
    static const std::regex allocated(R"(\+\+\+(\S+) :: Allocated (\d+) bytes at ([0-9A-F]{8}))");
    static const std::regex released(R"(---(\S+) :: Free ([0-9A-F]{8}) at)");
    std::multimap<std::string, std::string> live;  // block -> the allocation line
    size_t allocations = 0;
    for (size_t offset = 0; offset < text.size();) {
        const size_t end = std::min(text.find('\n', offset), text.size());
        const std::string line = text.substr(offset, end - offset);
        const size_t lineOffset = offset;
        offset = end + 1;
        std::smatch m;
        std::string why;
        if (std::regex_search(line, m, allocated)) {
            ++allocations;
            const std::string block = identify(lineOffset, true, m[3].str(), why);
            if (block.empty())
                return ::testing::AssertionFailure() << why << ": '" << line << "'";
            if (!multiple && live.count(block) != 0) {
                return ::testing::AssertionFailure()
                       << "block " << block << " allocated again before its release: '" << line
                       << "' after '" << live.find(block)->second << "'";
            }
            live.emplace(block, line);
        } else if (std::regex_search(line, m, released) && m[2].str() != "00000000") {
            const std::string block = identify(lineOffset, false, m[2].str(), why);
            if (block.empty())
                return ::testing::AssertionFailure() << why << ": '" << line << "'";
            const auto entry = live.find(block);
            if (entry == live.end())
                return ::testing::AssertionFailure() << "release without an allocation line: '" << line << "'";
            live.erase(entry);
        }
    }
    if (allocations == 0 && requireSome) {
        return ::testing::AssertionFailure() << "no allocation lines at all in the trace";
    }
    if (!live.empty()) {
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << live.size() << " block(s) never released:";
        for (const auto& entry : live) {
            failure << "\n  " << entry.second;
        }
        return failure;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult AllocationsReleased(const std::string& text, bool requireSome)
{
    // Only the low 32 bits are known: two live blocks may share them, so each allocation line
    // is paired with a later release line of the same bits, however many are live.
    return CheckAllocationLines(text, requireSome, true,
                                [](size_t, bool, const std::string& shown, std::string&) { return shown; });
}

::testing::AssertionResult AllocationsReleased(const std::string& text, const CapturedBlocks& blocks,
                                               bool requireSome)
{
    // An allocation line comes right after its block is handed out, at the offset the block was
    // noted at; a release line comes before the block is given back, after it the
    // "RasEapFreeMemory :: Enter with" line and then the release itself, so it takes the first
    // release noted after it (releases noted before it had no release line of their own).
    size_t nextRelease = 0;
    const auto identify = [&](size_t offset, bool allocation, const std::string& shown, std::string& why) {
        const CapturedBlock* block = nullptr;
        if (allocation) {
            for (const CapturedBlock& b : blocks.allocated) {
                if (b.offset == offset)
                    block = &b;
            }
        } else {
            while (nextRelease < blocks.released.size() && blocks.released[nextRelease].offset <= offset)
                ++nextRelease;
            if (nextRelease < blocks.released.size())
                block = &blocks.released[nextRelease++];
        }
        char low[9];
        std::snprintf(low, sizeof low, "%08X", block == nullptr ? 0u : static_cast<uint32_t>(block->address));
        if (block == nullptr || shown != low) {
            why = std::string(allocation ? "allocation" : "release") + " line without a block " +
                  (allocation ? "handed out" : "given back") + " with its address " + shown;
            return std::string();
        }
        std::ostringstream full;
        full << std::hex << std::uppercase << block->address;
        return full.str();
    };
    return CheckAllocationLines(text, requireSome, false, identify);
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
