// RasEapGetIdentity and RasEapInvokeInteractiveUI as the host calls them: what they hand out,
// what they return, what they trace, and that every block they allocate comes back.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/entry_points.h"
#include "host/identity_record.h"
#include "host/saved_credentials.h"
#include "resources/resource.h"
#include "support/trace.h"
#include "tests/ui/ui_harness.h"
#include "ui/ui_entry_points.h"

namespace {

constexpr DWORD kEapPwd = 52;
constexpr uint32_t kNoScreen = 1400;

BYTE* const kUntouchedData = reinterpret_cast<BYTE*>(uintptr_t{0x5A5A5A5A});
WCHAR* const kUntouchedIdentity = reinterpret_cast<WCHAR*>(uintptr_t{0xA5A5A5A5});
constexpr DWORD kUntouchedSize = 0x77;

DialogScript Typed(const std::string& domain, const std::string& user, const std::string& password, int32_t press)
{
    return DialogScript{{{IDC_DOMAIN, Wide(domain)}, {IDC_USERNAME, Wide(user)}, {IDC_PASSWORD, Wide(password)}},
                        {press}};
}

// The host's side of one RasEapGetIdentity call.
struct IdentityCall {
    DWORD flags = 0;
    BYTE* connectionData = nullptr;
    DWORD connectionSize = 0;
    BYTE* userData = nullptr;
    DWORD userSize = 0;

    BYTE* userDataOut = kUntouchedData;
    DWORD userSizeOut = kUntouchedSize;
    WCHAR* identityOut = kUntouchedIdentity;

    DWORD Run()
    {
        return RasEapGetIdentity(kEapPwd, nullptr, flags, PLATFORM_WTEXT("phonebook.pbk"), PLATFORM_WTEXT("Office"),
                                 connectionData, connectionSize, userData, userSize, &userDataOut, &userSizeOut,
                                 &identityOut);
    }

    // Gives back what was handed out, as the host does.
    void Release()
    {
        if (userDataOut != kUntouchedData)
            RasEapFreeMemory(userDataOut);
        if (identityOut != kUntouchedIdentity)
            RasEapFreeMemory(reinterpret_cast<BYTE*>(identityOut));
        userDataOut = kUntouchedData;
        identityOut = kUntouchedIdentity;
    }
};

std::string FreedLine(const void* block)
{
    char text[64];
    std::snprintf(text, sizeof(text), "---RasEapFreeMemory :: Enter with %08X", TracePtr(block));
    return text;
}

class GetIdentity : public UiTest {};

TEST_F(GetIdentity, NonInteractiveAsksForInteractionAndNamesMissingSavedCredentials)
{
    std::vector<uint8_t> saved(sizeof(ENCRYPTED_USER_IDENTITY));
    std::memcpy(saved.data(), "CORP\\alice", 10);
    std::vector<uint8_t> identityRecord(sizeof(EAP_IDENTITY_DIALOG));
    struct Case {
        const char* name;
        BYTE* userData;
        DWORD userSize;
        bool saidNoSavedCredentials;
    };
    const Case cases[] = {
        {"saved record", saved.data(), sizeof(ENCRYPTED_USER_IDENTITY), false},
        {"no user data", nullptr, 0, true},
        {"size of a saved record, no data", nullptr, sizeof(ENCRYPTED_USER_IDENTITY), true},
        {"identity record", identityRecord.data(), sizeof(EAP_IDENTITY_DIALOG), true},
        {"saved record one byte short", saved.data(), sizeof(ENCRYPTED_USER_IDENTITY) - 1, true},
    };
    Script(Typed("CORP", "alice", "secret", PLATFORM_IDOK));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTrace();
        IdentityCall call;
        call.flags = RAS_EAP_FLAG_NON_INTERACTIVE | RAS_EAP_FLAG_8021X_AUTH;
        call.userData = c.userData;
        call.userSize = c.userSize;
        EXPECT_EQ(call.Run(), static_cast<DWORD>(ERROR_INTERACTIVE_MODE));
        EXPECT_EQ(call.userDataOut, kUntouchedData);
        EXPECT_EQ(call.userSizeOut, kUntouchedSize);
        EXPECT_EQ(call.identityOut, kUntouchedIdentity);
        EXPECT_TRUE(Traced("RasEapGetIdentity :: Return ERROR_INTERACTIVE_MODE to prompt for username and password"));
        EXPECT_EQ(Traced("RasEapGetIdentity :: There are no saved credentials"), c.saidNoSavedCredentials);
        EXPECT_TRUE(TracedInOrder({"\tRAS_EAP_FLAG_NON_INTERACTIVE", "\tRAS_EAP_FLAG_8021X_AUTH",
                                   "RasEapGetIdentity :: exit with status: 703"}));
    }
    EXPECT_TRUE(Shown().empty()) << "no dialog without interaction";
}

TEST_F(GetIdentity, HandsOutTheComposedIdentityAndTheRecord)
{
    struct Case {
        const char* domain;
        const char* user;
        const char* identity;
    };
    const Case cases[] = {
        {"CORP", "alice", "CORP\\alice"},
        {"", "alice", "alice"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        Script(Typed(c.domain, c.user, "correct horse", PLATFORM_IDOK));
        IdentityCall call;
        ASSERT_EQ(call.Run(), static_cast<DWORD>(NO_ERROR));
        ASSERT_NE(call.userDataOut, kUntouchedData);
        ASSERT_NE(call.identityOut, kUntouchedIdentity);
        EXPECT_EQ(call.userSizeOut, 1062u);
        EXPECT_EQ(WideString(call.identityOut), Wide(c.identity));
        const auto* record = reinterpret_cast<const EAP_IDENTITY_DIALOG*>(call.userDataOut);
        EXPECT_EQ(WideString(record->wszIdentity), Wide(c.identity));
        EXPECT_EQ(WideString(record->wszPassword), Wide("correct horse"));
        call.Release();
    }
}

TEST_F(GetIdentity, TracesTheCallAndItsOutputsButNeverThePassword)
{
    Script(Typed("CORP", "alice", "correct horse", PLATFORM_IDOK));
    IdentityCall call;
    ASSERT_EQ(call.Run(), static_cast<DWORD>(NO_ERROR));
    char record[96];
    std::snprintf(record, sizeof(record), "+++RasEapGetIdenity :: Allocated 1062 bytes at %08X, ", TracePtr(call.userDataOut));
    bool allocatedLine = false;
    for (const TraceLine& line : Lines())
        allocatedLine = allocatedLine || line.text.rfind(record, 0) == 0;
    EXPECT_TRUE(allocatedLine) << record;
    EXPECT_TRUE(TracedInOrder({
        "RasEapGetIdentity :: Enter",
        "RasEapGetIdentity :: id=52",
        "RasEapGetIdentity :: flags=0x0",
        "RasEapGetIdentity :: pwszPhonebook: phonebook.pbk",
        "RasEapGetIdentity :: pwszEntry: Office",
        "RasEapGetIdentity :: pConnectionDataIn: (null)",
        "RasEapGetIdentity :: dwSizeOfConnectionDataIn: 0",
        "RasEapGetIdentity :: pUserDataIn: (null)",
        "RasEapGetIdentity :: dwSizeOfUserDataIn: 0",
        "RasEapGetIdentity :: pdwSizeOfUserDataOut: 119",
        "PromptForIdentityInformation :: user pressed ok",
        "RasEapGetIdentity :: setup the OUT parameters, identity is set to CORP\\alice",
        "RasEapGetIdentity :: done with remembering ppUserDataOut",
        "RasEapGetIdentity :: done with remembering pdwSizeOfUserDataOut",
        "RasEapGetIdentity :: done with remembering ppwszIdentity",
        "RasEapGetIdentity :: output info",
        "RasEapGetIdentity :: ppUserDataOut: CORP\\alice",
        "RasEapGetIdentity :: pdwSizeofUserDataOut: 1062",
        "RasEapGetIdentity :: ppwszIdentity: CORP\\alice",
        "RasEapGetIdentity :: free memory, 00000000, 00000000",
        "---RasEapGetIdentity :: Free 00000000 at 1103",
        "---RasEapFreeMemory :: Enter with 00000000",
        "---RasEapGetIdentity :: Free 00000000 at 1104",
        "---RasEapFreeMemory :: Enter with 00000000",
        "RasEapGetIdentity :: exit with status: 0",
    }));
    EXPECT_FALSE(AnyLineContains("correct horse"));
    call.Release();
}

TEST_F(GetIdentity, CancelHandsOutNothing)
{
    Script(Typed("CORP", "alice", "secret", PLATFORM_IDCANCEL));
    IdentityCall call;
    EXPECT_EQ(call.Run(), static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_EQ(call.userDataOut, kUntouchedData);
    EXPECT_EQ(call.userSizeOut, kUntouchedSize);
    EXPECT_EQ(call.identityOut, kUntouchedIdentity);
    EXPECT_TRUE(TracedInOrder({"PromptForIdentityInformation :: user canceled",
                               "RasEapGetIdentity :: exit with status: 1223"}));
    // Both blocks were the routine's to release; the harness checks that none is left.
    EXPECT_FALSE(Traced("RasEapGetIdentity :: free memory, 00000000, 00000000"));
}

// The platform's answer for a dialog that cannot be shown, and for one it ended oddly.
intptr_t g_dialogResult = 0;
uint32_t g_dialogError = kNoScreen;
intptr_t UnshownDialog(const PlatformDialogTemplate*, PlatformModule, PlatformWindow, PlatformDialogProc, intptr_t)
{
    Platform_SetLastError(g_dialogError);
    return g_dialogResult;
}

// A dialog that cannot be shown collected nothing: the host gets the dialog's error and no
// blocks, even when the trace lines after the dialog overwrite the last error.
struct UnshownCase {
    const char* name;
    intptr_t result;
    uint32_t platformError;
    std::optional<uint32_t> traceSetsLastError;
    DWORD status;
};

const UnshownCase kUnshown[] = {
    {"failed", PLATFORM_DIALOG_FAILED, kNoScreen, std::nullopt, kNoScreen},
    {"no parent window", 0, kNoScreen, std::nullopt, kNoScreen},
    {"failed, trace clears the error", PLATFORM_DIALOG_FAILED, kNoScreen, 0u, kNoScreen},
    {"failed without an error", PLATFORM_DIALOG_FAILED, 0, std::nullopt, ERROR_CANCELLED},
};

TEST_F(GetIdentity, ADialogThatDoesNotOpenIsAnError)
{
    Platform_Hooks().dialogBox = UnshownDialog;
    for (const UnshownCase& c : kUnshown) {
        SCOPED_TRACE(c.name);
        g_dialogResult = c.result;
        g_dialogError = c.platformError;
        TraceSetsLastError(c.traceSetsLastError);
        ClearTrace();
        IdentityCall call;
        EXPECT_EQ(call.Run(), c.status);
        EXPECT_EQ(call.userDataOut, kUntouchedData);
        EXPECT_EQ(call.userSizeOut, kUntouchedSize);
        EXPECT_EQ(call.identityOut, kUntouchedIdentity);
        EXPECT_TRUE(Traced(c.result == PLATFORM_DIALOG_FAILED
                               ? "PromptForIdentityInformation :: error opening dialog, status: " +
                                     std::to_string(c.platformError)
                               : "PromptForIdentityInformation :: unknown error opening dialog: 0"));
        EXPECT_TRUE(Traced("RasEapGetIdentity :: exit with status: " + std::to_string(c.status)));
        call.Release();
    }
}

// An allocation that fails is reported with the allocator's error, whatever the trace lines
// written after the failure do to the last error; an allocator that set none still gives
// ERROR_NOT_ENOUGH_MEMORY, never success. `position` is the allocation that fails.
struct OutOfMemoryCase {
    const char* name;
    uint32_t allocatorError;
    std::optional<uint32_t> traceSetsLastError;
    DWORD status;
};

const OutOfMemoryCase kOutOfMemory[] = {
    {"as the allocator left it", ERROR_OUTOFMEMORY, std::nullopt, ERROR_OUTOFMEMORY},
    {"trace clears the error", ERROR_NOT_ENOUGH_MEMORY, 0u, ERROR_NOT_ENOUGH_MEMORY},
    {"trace sets another error", ERROR_NOT_ENOUGH_MEMORY, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY},
    {"allocator set no error", 0, std::nullopt, ERROR_NOT_ENOUGH_MEMORY},
};

TEST_F(GetIdentity, OutOfMemoryIsTheAllocatorsError)
{
    Script(Typed("CORP", "alice", "secret", PLATFORM_IDOK));
    for (const OutOfMemoryCase& c : kOutOfMemory) {
        for (const int64_t position : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(position));
            TraceSetsLastError(c.traceSetsLastError);
            Platform_FailLocalAllocAfter(position, c.allocatorError);
            IdentityCall call;
            EXPECT_EQ(call.Run(), c.status);
            Platform_FailLocalAllocAfter(-1);
            EXPECT_EQ(call.userDataOut, kUntouchedData);
            EXPECT_EQ(call.identityOut, kUntouchedIdentity);
        }
    }
    EXPECT_TRUE(Shown().empty());
}

TEST_F(GetIdentity, EveryHandedOutBlockComesBackThroughRasEapFreeMemory)
{
    Script(Typed("CORP", "alice", "secret", PLATFORM_IDOK));
    IdentityCall call;
    ASSERT_EQ(call.Run(), static_cast<DWORD>(NO_ERROR));
    const BYTE* record = call.userDataOut;
    const WCHAR* identity = call.identityOut;
    EXPECT_EQ(Platform_LocalLiveCount(), localLive_ + 2);
    ClearTrace();
    call.Release();
    EXPECT_TRUE(TracedInOrder({FreedLine(record), FreedLine(identity)}));
    EXPECT_EQ(Platform_LocalLiveCount(), localLive_);
}

// The n-th local allocation fails, for every n that the call reaches: the failure is reported
// with the platform's last error, nothing is handed out and nothing is left behind.
TEST_F(GetIdentity, FailedAllocationsLeakNothing)
{
    Script(Typed("CORP", "alice", "secret", PLATFORM_IDOK));
    IdentityCall probe;
    const uint64_t start = Platform_LocalAllocCount();
    ASSERT_EQ(probe.Run(), static_cast<DWORD>(NO_ERROR));
    const uint64_t needed = Platform_LocalAllocCount() - start;
    probe.Release();
    EXPECT_EQ(needed, 2u) << "the record and the identity string";
    for (uint64_t n = 0; n < needed; ++n) {
        SCOPED_TRACE(n);
        ClearTrace();
        Platform_FailLocalAllocAfter(static_cast<int64_t>(n));
        IdentityCall call;
        EXPECT_EQ(call.Run(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        Platform_FailLocalAllocAfter(-1);
        EXPECT_TRUE(TracedInOrder({"RasEapGetIdentity :: Out of memory", "RasEapGetIdentity :: exit with status: 8"}));
        EXPECT_EQ(call.userDataOut, kUntouchedData);
        EXPECT_EQ(call.identityOut, kUntouchedIdentity);
        EXPECT_EQ(call.userSizeOut, kUntouchedSize);
        EXPECT_EQ(Platform_LocalLiveCount(), localLive_);
    }
    EXPECT_EQ(Shown().size(), 1u) << "only the probe reached the dialog";
}

// The host's buffers are shown as strings no further than the sizes it gave (AddressSanitizer
// watches the exact-size copies), and a record's identity no further than its field.
TEST_F(GetIdentity, HostBuffersAreReadWithinTheirSizes)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> connection;
        std::vector<uint8_t> user;
        std::string connectionLine;
        std::string userLine;
    };
    std::vector<uint8_t> wideAbc;
    for (const char c : std::string("abcdef"))
        wideAbc.insert(wideAbc.end(), {static_cast<uint8_t>(c), 0});
    // An identity record whose every code unit is 'B': no terminator anywhere.
    std::vector<uint8_t> wideB;
    for (size_t i = 0; i < sizeof(EAP_IDENTITY_DIALOG) / 2; ++i)
        wideB.insert(wideB.end(), {'B', 0});
    const std::vector<Case> cases = {
        {"unterminated strings", {wideAbc.begin(), wideAbc.begin() + 6}, {'a', 'l', 'i', 'c', 'e'},
         "RasEapGetIdentity :: pConnectionDataIn: abc", "RasEapGetIdentity :: pUserDataIn: alice"},
        {"odd connection size", {wideAbc.begin(), wideAbc.begin() + 7}, {'x'},
         "RasEapGetIdentity :: pConnectionDataIn: abc", "RasEapGetIdentity :: pUserDataIn: x"},
        {"records without terminators", wideB, std::vector<uint8_t>(sizeof(ENCRYPTED_USER_IDENTITY), 'A'),
         "RasEapGetIdentity :: pConnectionDataIn: " + std::string(IDENTITY_UNITS - 1, 'B'),
         "RasEapGetIdentity :: pUserDataIn: " + std::string(SAVED_IDENTITY_SIZE - 1, 'A')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTrace();
        std::vector<uint8_t> connection = c.connection;
        std::vector<uint8_t> user = c.user;
        IdentityCall call;
        call.flags = RAS_EAP_FLAG_NON_INTERACTIVE;
        call.connectionData = connection.data();
        call.connectionSize = static_cast<DWORD>(connection.size());
        call.userData = user.data();
        call.userSize = static_cast<DWORD>(user.size());
        EXPECT_EQ(call.Run(), static_cast<DWORD>(ERROR_INTERACTIVE_MODE));
        EXPECT_TRUE(Traced(c.connectionLine));
        EXPECT_TRUE(Traced(c.userLine));
    }
}

TEST_F(GetIdentity, MissingOutParametersAreRefused)
{
    Script(Typed("CORP", "alice", "secret", PLATFORM_IDOK));
    BYTE* data = nullptr;
    DWORD size = 0;
    WCHAR* identity = nullptr;
    EXPECT_EQ(RasEapGetIdentity(kEapPwd, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, &size, &identity),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RasEapGetIdentity(kEapPwd, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, &data, nullptr, &identity),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RasEapGetIdentity(kEapPwd, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, &data, &size, nullptr),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(Shown().empty());
}

class InteractiveUi : public UiTest {
protected:
    DWORD Run(BYTE** data, DWORD* size)
    {
        static BYTE context[4] = {1, 2, 3, 4};
        return RasEapInvokeInteractiveUI(kEapPwd, nullptr, context, sizeof(context), data, size);
    }
};

TEST_F(InteractiveUi, OkHandsOutTheRecord)
{
    Script(Typed("CORP", "alice", "correct horse", PLATFORM_IDOK));
    BYTE* data = kUntouchedData;
    DWORD size = kUntouchedSize;
    ASSERT_EQ(Run(&data, &size), static_cast<DWORD>(NO_ERROR));
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data, kUntouchedData);
    EXPECT_EQ(size, 1062u);
    const auto* record = reinterpret_cast<const EAP_IDENTITY_DIALOG*>(data);
    EXPECT_EQ(WideString(record->wszIdentity), Wide("CORP\\alice"));
    EXPECT_EQ(WideString(record->wszPassword), Wide("correct horse"));
    EXPECT_TRUE(TracedInOrder({"RasEapInvokeInteractiveUI :: Enter", "RasEapInvokeInteractiveUI :: dwEapTypeId=52",
                               "RasEapInvokeInteractiveUI :: dwSizeofUIContextData: 4",
                               "RasEapInvokeInteractiveUI :: set the OUT parameters",
                               "RasEapInvokeInteractiveUI :: identity : CORP\\alice",
                               "---RasEapInvokeInteractiveUI :: Free 00000000 at 1202",
                               "---RasEapFreeMemory :: Enter with 00000000",
                               "RasEapInvokeInteractiveUI :: exit with status: 0"}));
    EXPECT_FALSE(AnyLineContains("correct horse"));
    ClearTrace();
    RasEapFreeMemory(data);
    EXPECT_TRUE(Traced(FreedLine(data)));
}

// Cancel is the user's answer (no data, no error); a dialog that cannot be shown is an error.
TEST_F(InteractiveUi, CancelAndAnUnshownDialogGiveNoData)
{
    struct Case {
        const char* name;
        bool shown;
        DWORD status;
    };
    const Case cases[] = {{"cancel", true, NO_ERROR}, {"not shown", false, kNoScreen}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTrace();
        Script(Typed("CORP", "alice", "secret", PLATFORM_IDCANCEL));
        g_dialogResult = PLATFORM_DIALOG_FAILED;
        g_dialogError = kNoScreen;
        TraceSetsLastError(0u);
        Platform_Hooks().dialogBox = c.shown ? nullptr : UnshownDialog;
        BYTE* data = kUntouchedData;
        DWORD size = kUntouchedSize;
        EXPECT_EQ(Run(&data, &size), c.status);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(Traced("RasEapInvokeInteractiveUI :: dialog prompt failed, returning without identity/password"));
        EXPECT_FALSE(Traced("---RasEapInvokeInteractiveUI :: Free 00000000 at 1202"));
        EXPECT_EQ(Platform_LocalLiveCount(), localLive_);
    }
}

TEST_F(InteractiveUi, AFailedAllocationIsReported)
{
    Script(Typed("CORP", "alice", "secret", PLATFORM_IDOK));
    for (const OutOfMemoryCase& c : kOutOfMemory) {
        SCOPED_TRACE(c.name);
        ClearTrace();
        TraceSetsLastError(c.traceSetsLastError);
        Platform_FailLocalAllocAfter(0, c.allocatorError);
        BYTE* data = kUntouchedData;
        DWORD size = kUntouchedSize;
        EXPECT_EQ(Run(&data, &size), c.status);
        Platform_FailLocalAllocAfter(-1);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(TracedInOrder({"RasEapInvokeInteractiveUI :: Out of memory",
                                   "RasEapInvokeInteractiveUI :: exit with status: " + std::to_string(c.status)}));
    }
    EXPECT_TRUE(Shown().empty());
}

}  // namespace
