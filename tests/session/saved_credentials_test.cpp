// The saved credentials record, both ways, through the entry points against the test
// authenticator: a successful session hands the host a record to save, and a later session
// begun with only that record authenticates. A record that cannot be read (another account's,
// damaged, a stored length the field cannot hold) starts the session with the record's identity
// and an empty password, which the server rejects. The method's core is linked in, so that the
// tests can count the protection service's calls, replace its answers and make the local
// allocator fail at a chosen call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/entry_points.h"
#include "platform/format.h"
#include "platform/platform.h"
#include "support/trace.h"
#include "tests/session/conversation.h"
#include "tests/session/trace_capture.h"

namespace session {
namespace {

constexpr size_t kRecordSize = 792;
constexpr size_t kIdentityField = 274;
constexpr size_t kLengthOffset = 276;
constexpr size_t kBlobOffset = 280;
constexpr size_t kBlobCapacity = 512;
// In the native protection's blobs: "EPP1", then the account's uid.
constexpr size_t kNativeUidOffset = 4;

// Everything the library sends to the trace service, formatted as the service would.
std::string& g_traced = CapturedTrace();
int g_unprotectCalls = 0;
std::string g_homeFolder;
std::string g_otherFolder;


// The real service, counted.
uint32_t CountedUnprotect(const uint8_t* blob, uint32_t blobLength, uint8_t** data, uint32_t* length)
{
    ++g_unprotectCalls;
    PlatformHooks& hooks = Platform_Hooks();
    hooks.unprotectData = nullptr;
    const uint32_t result = Platform_UnprotectData(blob, blobLength, data, length);
    hooks.unprotectData = CountedUnprotect;
    return result;
}

void UseProtectionFolder(const std::string& folder)
{
    setenv("EAPPWD_PROTECTION_DIR", folder.c_str(), 1);
}

// The process's account protects under a key of its own; "another account" is another key
// folder.
class SavedCredentialsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        PrepareProcessEnvironment();
        SetTraceSwitches(0, kEveryLevel);
        const std::string root = std::filesystem::path(TraceFolder()).parent_path().string();
        g_homeFolder = root + "/protection-home";
        g_otherFolder = root + "/protection-other";
        UseProtectionFolder(g_homeFolder);
        CaptureTraceThroughHooks();
        Platform_Hooks().unprotectData = CountedUnprotect;
    }
};

const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new SavedCredentialsEnvironment);

MethodEntryPoints Linked()
{
    return MethodEntryPoints{&RasEapGetInfo, &RasEapFreeMemory};
}

AuthenticatorConfig Config(const std::string& identity, const std::string& password)
{
    AuthenticatorConfig config;
    config.group = 19;
    config.peerIdentity = identity;
    config.password = password;
    return config;
}

uint32_t StoredLength(const Bytes& record)
{
    uint32_t length = 0;
    for (size_t i = 0; i < 4; ++i) {
        length |= static_cast<uint32_t>(record[kLengthOffset + i]) << (8 * i);
    }
    return length;
}

void SetStoredLength(Bytes& record, uint32_t length)
{
    for (size_t i = 0; i < 4; ++i) {
        record[kLengthOffset + i] = static_cast<uint8_t>(length >> (8 * i));
    }
}

// The host's side of a session begun with user data: the record in a heap block of exactly
// its bytes (a read past it is caught by the sanitizers), no password of the host's own.
class RecordHost {
public:
    explicit RecordHost(const Bytes& userData) : userData_(new uint8_t[userData.size()])
    {
        std::memcpy(userData_.get(), userData.data(), userData.size());
        input_.dwSizeInBytes = sizeof input_;
        input_.pwszIdentity = hostIdentity_.data();
        input_.pUserData = userData_.get();
        input_.dwSizeOfUserData = static_cast<DWORD>(userData.size());
    }
    ~RecordHost()
    {
        if (workBuffer_ != nullptr) {
            End();
        }
    }
    RecordHost(const RecordHost&) = delete;
    RecordHost& operator=(const RecordHost&) = delete;

    // RasEapGetInfo, RasEapInitialize and RasEapBegin; the out pointer starts as `outPointer`.
    DWORD Begin(void* outPointer = nullptr)
    {
        if (RasEapGetInfo(52, &info_) != NO_ERROR || info_.RasEapInitialize(TRUE) != NO_ERROR) {
            return ERROR_INVALID_PARAMETER;
        }
        workBuffer_ = outPointer;
        const DWORD status = info_.RasEapBegin(&workBuffer_, &input_);
        if (status != NO_ERROR) {
            outAfterFailure_ = workBuffer_;
            workBuffer_ = nullptr;
        }
        return status;
    }
    void* OutAfterFailure() const { return outAfterFailure_; }

    Step Deliver(const Bytes& packet)
    {
        Step step;
        std::unique_ptr<uint8_t[]> received(new uint8_t[packet.size()]);
        std::memcpy(received.get(), packet.data(), packet.size());
        uint8_t send[1500];
        std::memset(send, kUntouched, sizeof send);
        std::memset(&step.output, kUntouched, sizeof step.output);
        step.result = info_.RasEapMakeMessage(workBuffer_, reinterpret_cast<PPP_EAP_PACKET*>(received.get()),
                                              reinterpret_cast<PPP_EAP_PACKET*>(send), static_cast<DWORD>(sizeof send),
                                              &step.output, &input_);
        if (step.output.Action == EAPACTION_Send) {
            step.sent.assign(send, send + (static_cast<size_t>(send[2]) << 8 | send[3]));
        }
        if (step.output.fSaveUserData == TRUE) {
            step.userData.assign(step.output.pUserData, step.output.pUserData + step.output.dwSizeOfUserData);
        }
        return step;
    }

    DWORD End()
    {
        const DWORD status = info_.RasEapEnd(workBuffer_);
        workBuffer_ = nullptr;
        return status;
    }

private:
    std::unique_ptr<uint8_t[]> userData_;
    std::u16string hostIdentity_ = u"host-identity";
    PPP_EAP_INFO info_{};
    PPP_EAP_INPUT input_{};
    void* workBuffer_ = nullptr;
    void* outAfterFailure_ = nullptr;
};

// The exchanges of an open session against the authenticator. When both sides hold the same
// password it ends in EAP-Success; otherwise the peer refuses the server's confirm and the
// server's EAP-Failure ends the session with 691.
::testing::AssertionResult Authenticate(RecordHost& host, Authenticator& auth, bool sameSecret,
                                        Step* last = nullptr)
{
    const Step id = host.Deliver(auth.IdRequest());
    if (!Sent(id) || !auth.TakeIdResponse(id.sent)) {
        return ::testing::AssertionFailure() << "ID: " << Sent(id).message() << auth.LastError();
    }
    const Step commit = host.Deliver(auth.CommitRequest());
    if (!Sent(commit) || !auth.TakeCommitResponse(commit.sent)) {
        return ::testing::AssertionFailure() << "Commit: " << Sent(commit).message() << auth.LastError();
    }
    const Step confirm = host.Deliver(auth.ConfirmRequest());
    Step end;
    if (sameSecret) {
        if (!Sent(confirm) || !auth.TakeConfirmResponse(confirm.sent)) {
            return ::testing::AssertionFailure() << "Confirm: " << Sent(confirm).message() << auth.LastError();
        }
        end = host.Deliver(auth.Success());
        if (end.result != NO_ERROR || end.output.Action != EAPACTION_Done || end.output.dwAuthResultCode != NO_ERROR) {
            return ::testing::AssertionFailure() << "EAP-Success: Action " << end.output.Action << ", result "
                                                 << end.output.dwAuthResultCode << ", returned " << end.result;
        }
    } else {
        if (!Refused(confirm)) {
            return ::testing::AssertionFailure() << "Confirm with another password: " << Refused(confirm).message();
        }
        end = host.Deliver(auth.Failure());
        if (end.result != NO_ERROR || end.output.Action != EAPACTION_Done || end.output.dwAuthResultCode != 691) {
            return ::testing::AssertionFailure() << "EAP-Failure: Action " << end.output.Action << ", result "
                                                 << end.output.dwAuthResultCode << ", returned " << end.result;
        }
    }
    if (last != nullptr) {
        *last = end;
    }
    return ::testing::AssertionSuccess();
}

// A whole first session with the host's identity and password; the record it hands over.
Bytes SaveRecord(const std::string& identity, const std::string& password)
{
    Conversation c(Config(identity, password), Linked(), SeedForThisTest());
    Step success;
    EXPECT_TRUE(c.Reach(kStateDone));
    EXPECT_TRUE(c.Succeed(&success));
    EXPECT_EQ(success.output.fSaveUserData, TRUE);
    EXPECT_EQ(success.output.dwSizeOfUserData, kRecordSize);
    return success.userData;
}

// A session begun with the record, against an authenticator that expects `identity` and holds
// `password`; `sameSecret` tells whether the peer should hold that password too.
::testing::AssertionResult BeginAndAuthenticate(const Bytes& record, const std::string& identity,
                                                const std::string& password, bool sameSecret)
{
    RecordHost host(record);
    if (const DWORD status = host.Begin(); status != NO_ERROR) {
        return ::testing::AssertionFailure() << "RasEapBegin returned " << status;
    }
    Authenticator auth(Config(identity, password), SeedForThisTest());
    return Authenticate(host, auth, sameSecret);
}

::testing::AssertionResult InOrder(const std::string& text, std::initializer_list<std::string> lines)
{
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure() << "no '" << line << "' after offset " << at << " in:\n" << text;
        }
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

std::string Address(const void* p)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", TracePtr(p));
    return text;
}

class SavedCredentialsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseProtectionFolder(g_homeFolder);
        live_ = Platform_LocalLiveCount();
    }
    void TearDown() override
    {
        UseProtectionFolder(g_homeFolder);
        Platform_Hooks().protectData = nullptr;
        CapturedTraceSetsLastError(std::nullopt);
        Platform_FailLocalAllocAfter(-1);
        EXPECT_EQ(Platform_LocalLiveCount(), live_) << "local blocks left behind";
    }

    int64_t live_ = 0;
};

// The record a success hands over, its layout, and a second session that has nothing but that
// record (no password of the host's) and authenticates with it.
TEST_F(SavedCredentialsTest, RecordOfASuccessAuthenticatesTheNextSession)
{
    const std::string identity = "saved@example.org";
    const std::string password = "0123456789";
    const Bytes record = SaveRecord(identity, password);
    ASSERT_EQ(record.size(), kRecordSize);

    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data())), identity);
    EXPECT_EQ(std::count(record.begin() + static_cast<ptrdiff_t>(identity.size()),
                         record.begin() + static_cast<ptrdiff_t>(kIdentityField), 0),
              static_cast<ptrdiff_t>(kIdentityField - identity.size()));
    EXPECT_EQ(record[274], 0);
    EXPECT_EQ(record[275], 0);
    const uint32_t length = StoredLength(record);
    ASSERT_GT(length, 0u);
    ASSERT_LE(length, kBlobCapacity);
    EXPECT_TRUE(std::all_of(record.begin() + static_cast<ptrdiff_t>(kBlobOffset + length), record.end(),
                            [](uint8_t b) { return b == 0; }))
        << "bytes after the blob";
    EXPECT_EQ(FindSecret(std::string(record.begin(), record.end()),
                         std::span(reinterpret_cast<const uint8_t*>(password.data()), password.size()), 4),
              "");

    g_unprotectCalls = 0;
    EXPECT_TRUE(BeginAndAuthenticate(record, identity, password, true));
    EXPECT_EQ(g_unprotectCalls, 1);
}

// What RasEapBegin traces for a saved record, in order: the two copies released under their
// own names, and nowhere the password.
TEST_F(SavedCredentialsTest, TracesTheSavedRecordsSource)
{
    const std::string password = "trace me not";
    const Bytes record = SaveRecord("traced", password);
    RecordHost host(record);
    ClearCapturedTrace();
    ASSERT_EQ(host.Begin(), NO_ERROR);
    const std::string traced = g_traced;
    EXPECT_TRUE(InOrder(traced, {"RasEapBegin :: Enter\n", "RasEapBegin :: dwSizeOfUserData: 792\n",
                                 "RasEapBegin :: Save user identity in the work buffer\n",
                                 "RasEapBegin :: user data received from the registry\n",
                                 "+++RasEapBegin :: Allocated 792 bytes at ", "DecryptData :: Enter\n",
                                 "DecryptData :: decryption succeeded\n",
                                 "DecryptData :: size of the decrypted data : 12\n", "---RasEapBegin :: Free ",
                                 "---RasEapFreeMemory :: Enter with ", "---RasEapBEgin :: Free ",
                                 "---RasEapFreeMemory :: Enter with ", "RasEapBegin :: identity : traced\n",
                                 "RasEapBegin :: exit with status 0 with "}));
    EXPECT_EQ(traced.find("decryption failed"), std::string::npos);
    EXPECT_EQ(FindSecret(traced, std::span(reinterpret_cast<const uint8_t*>(password.data()), password.size())), "");
    EXPECT_EQ(host.End(), NO_ERROR);
}

// A record without a single zero byte: its identity is the first 273 bytes, its stored length
// is far above the field, and nothing is read past the record or its copy.
TEST_F(SavedCredentialsTest, RecordWithoutAnyZeroByte)
{
    const Bytes record(kRecordSize, 'i');
    ClearCapturedTrace();
    g_unprotectCalls = 0;
    EXPECT_TRUE(BeginAndAuthenticate(record, std::string(273, 'i'), "", true));
    EXPECT_NE(g_traced.find("DecryptData :: decryption failed\n"), std::string::npos);
    EXPECT_EQ(g_unprotectCalls, 0);
}

// Records the host may hold, built here with the account's protection: the identity is read
// within its field, the password up to its zero byte or the end of what the service gives
// back, and both are cut to what the work buffer holds.
struct BuiltRecord {
    const char* name;
    std::string identityField;  // the bytes at offset 0, at most 274
    bool alignmentSet;          // offsets 274 and 275 not zero
    std::string protectedBytes;
    std::string identity;  // what the server must see
    std::string password;  // what the peer must hold
};

void PrintTo(const BuiltRecord& r, std::ostream* os) { *os << r.name; }

const BuiltRecord kBuiltRecords[] = {
    {"Terminated", std::string("carol\0", 6), false, std::string("s3cret\0", 7), "carol", "s3cret"},
    {"IdentityWithoutTerminator", std::string(274, 'i'), true, std::string("pw\0", 3), std::string(273, 'i'), "pw"},
    {"PasswordWithoutTerminator", std::string("dave\0", 5), false, std::string(300, 'p'), "dave",
     std::string(256, 'p')},
    {"PasswordEndsAtItsZeroByte", std::string("erin\0", 5), false, std::string("abc\0def\0", 8), "erin", "abc"},
};

class BuiltRecordTest : public SavedCredentialsTest, public ::testing::WithParamInterface<BuiltRecord> {};

TEST_P(BuiltRecordTest, GivesTheIdentityAndPasswordWithinTheirFields)
{
    const BuiltRecord& r = GetParam();
    Bytes record(kRecordSize, 0);
    std::memcpy(record.data(), r.identityField.data(), r.identityField.size());
    if (r.alignmentSet) {
        record[274] = 'j';
        record[275] = 'k';
    }
    uint8_t* blob = nullptr;
    uint32_t blobLength = 0;
    ASSERT_EQ(Platform_ProtectData(reinterpret_cast<const uint8_t*>(r.protectedBytes.data()),
                                   static_cast<uint32_t>(r.protectedBytes.size()), &blob, &blobLength),
              0u);
    ASSERT_LE(blobLength, kBlobCapacity);
    std::memcpy(record.data() + kBlobOffset, blob, blobLength);
    Platform_LocalFree(blob);
    SetStoredLength(record, blobLength);

    EXPECT_TRUE(BeginAndAuthenticate(record, r.identity, r.password, true));
}

INSTANTIATE_TEST_SUITE_P(Records, BuiltRecordTest, ::testing::ValuesIn(kBuiltRecords),
                         [](const auto& param) { return std::string(param.param.name); });

// Saved records that cannot be unprotected here. Each starts the session with the record's
// identity and an empty password: the server with the real password rejects it (691), one
// whose password is empty accepts it. A stored length above the field never reaches the
// service.
struct UnreadableRecord {
    const char* name;
    void (*damage)(Bytes& record);
    bool anotherAccount;  // begun under another account's key
    int unprotectCalls;
};

void PrintTo(const UnreadableRecord& r, std::ostream* os) { *os << r.name; }

const UnreadableRecord kUnreadable[] = {
    {"AnotherAccountsKey", [](Bytes&) {}, true, 1},
    {"AnotherAccountsUid", [](Bytes& r) { r[kBlobOffset + kNativeUidOffset] ^= 0x01; }, false, 1},
    {"DamagedBlobByte", [](Bytes& r) { r[kBlobOffset + StoredLength(r) - 1] ^= 0x80; }, false, 1},
    {"CutBlob", [](Bytes& r) { SetStoredLength(r, StoredLength(r) - 1); }, false, 1},
    {"EmptyBlob", [](Bytes& r) { SetStoredLength(r, 0); }, false, 1},
    {"LengthJustAboveTheField", [](Bytes& r) { SetStoredLength(r, 513); }, false, 0},
    {"LengthOfTheWholeRecord", [](Bytes& r) { SetStoredLength(r, 792); }, false, 0},
    {"LengthFarAboveTheField", [](Bytes& r) { SetStoredLength(r, 0xFFFFFFFF); }, false, 0},
};

class UnreadableRecordTest : public SavedCredentialsTest, public ::testing::WithParamInterface<UnreadableRecord> {};

TEST_P(UnreadableRecordTest, StartsWithAnEmptyPasswordThatTheServerRejects)
{
    const UnreadableRecord& r = GetParam();
    const std::string identity = "moved@example.org";
    const std::string password = "only mine";
    Bytes record = SaveRecord(identity, password);
    ASSERT_EQ(record.size(), kRecordSize);
    r.damage(record);
    if (r.anotherAccount) {
        UseProtectionFolder(g_otherFolder);
    }

    for (const bool serverPasswordEmpty : {false, true}) {
        SCOPED_TRACE(serverPasswordEmpty ? "server with an empty password" : "server with the real password");
        ClearCapturedTrace();
        g_unprotectCalls = 0;
        EXPECT_TRUE(BeginAndAuthenticate(record, identity, serverPasswordEmpty ? "" : password, serverPasswordEmpty));
        EXPECT_TRUE(InOrder(g_traced, {"RasEapBegin :: user data received from the registry\n", "DecryptData :: Enter\n",
                                       "DecryptData :: decryption failed\n", "RasEapBegin :: identity : " + identity}));
        EXPECT_EQ(g_traced.find("decryption succeeded"), std::string::npos);
        EXPECT_EQ(g_unprotectCalls, r.unprotectCalls);
        EXPECT_TRUE(AllocationsReleased(g_traced, CapturedAllocations()));
    }
}

INSTANTIATE_TEST_SUITE_P(Records, UnreadableRecordTest, ::testing::ValuesIn(kUnreadable),
                         [](const auto& param) { return std::string(param.param.name); });

// What EncryptData makes of the service's answers: the password goes in with its zero byte; a
// blob that fills the field is saved whole; one byte more and nothing is saved (status 8, the
// authentication itself still succeeds). When the service refuses, or cannot make its copy of
// the blob, the authentication succeeds and nothing is saved: a record without its password
// would replace the good one the host keeps.
struct ProtectionAnswer {
    const char* name;
    uint32_t error;
    uint32_t blobLength;
    DWORD successReturns;
    bool saved;
};

void PrintTo(const ProtectionAnswer& a, std::ostream* os) { *os << a.name; }

const ProtectionAnswer kAnswers[] = {
    {"BlobFillsTheField", 0, 512, NO_ERROR, true},
    {"BlobOneByteTooLong", 0, 513, ERROR_NOT_ENOUGH_MEMORY, false},
    {"BlobFarTooLong", 0, 4096, ERROR_NOT_ENOUGH_MEMORY, false},
    {"Refused", ERROR_ACCESS_DENIED, 0, NO_ERROR, false},
    {"ServiceCannotMakeItsCopy", ERROR_NOT_ENOUGH_MEMORY, 0, NO_ERROR, false},
};

const ProtectionAnswer* g_answer = nullptr;
std::string g_protectedInput;

uint32_t AnsweringProtect(const uint8_t* data, uint32_t length, uint8_t** blob, uint32_t* blobLength)
{
    g_protectedInput.assign(reinterpret_cast<const char*>(data), length);
    if (g_answer->error != 0) {
        return g_answer->error;
    }
    auto* out = static_cast<uint8_t*>(Platform_LocalAlloc(g_answer->blobLength));
    if (out == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    for (uint32_t i = 0; i < g_answer->blobLength; ++i) {
        out[i] = static_cast<uint8_t>(0x80 | (i % 0x7F));
    }
    *blob = out;
    *blobLength = g_answer->blobLength;
    return 0;
}

class ProtectionAnswerTest : public SavedCredentialsTest, public ::testing::WithParamInterface<ProtectionAnswer> {};

TEST_P(ProtectionAnswerTest, DecidesWhatIsSaved)
{
    const ProtectionAnswer& a = GetParam();
    g_answer = &a;
    Platform_Hooks().protectData = AnsweringProtect;
    const std::string identity = "answered";
    const std::string password = "ten chars!";
    Conversation c(Config(identity, password), Linked(), SeedForThisTest());
    ASSERT_TRUE(c.Reach(kStateDone));
    const Step success = c.Deliver(c.auth.Success());
    Platform_Hooks().protectData = nullptr;

    EXPECT_EQ(g_protectedInput, std::string("ten chars!\0", 11));
    EXPECT_EQ(success.result, a.successReturns);
    EXPECT_EQ(success.output.Action, EAPACTION_Done);
    EXPECT_EQ(success.output.dwAuthResultCode, NO_ERROR);
    if (!a.saved) {
        EXPECT_TRUE(OnlyWritten(success, kFieldAction | kFieldAuthResult | kFieldAttributes));
        return;
    }
    ASSERT_EQ(success.output.fSaveUserData, TRUE);
    ASSERT_EQ(success.userData.size(), kRecordSize);
    const Bytes& record = success.userData;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data())), identity);
    EXPECT_EQ(StoredLength(record), a.blobLength);
    for (uint32_t i = 0; i < a.blobLength; ++i) {
        ASSERT_EQ(record[kBlobOffset + i], static_cast<uint8_t>(0x80 | (i % 0x7F))) << "blob byte " << i;
    }
    EXPECT_TRUE(std::all_of(record.begin() + static_cast<ptrdiff_t>(kBlobOffset + a.blobLength), record.end(),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(c.host.End(), NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Answers, ProtectionAnswerTest, ::testing::ValuesIn(kAnswers),
                         [](const auto& param) { return std::string(param.param.name); });

// An allocation that fails on the way to a credentials record (the record EAP-Success builds,
// the copy RasEapBegin makes of a saved one) is reported with the allocator's error, whatever
// the trace lines after the failure do to the last error, and with ERROR_NOT_ENOUGH_MEMORY when
// the allocator set none: never as success, which would hand the host a null record to save.
struct OutOfMemoryCase {
    const char* name;
    uint32_t allocatorError;
    std::optional<uint32_t> traceSetsLastError;
    DWORD status;
};

void PrintTo(const OutOfMemoryCase& c, std::ostream* os) { *os << c.name; }

const OutOfMemoryCase kOutOfMemory[] = {
    {"AsTheAllocatorLeftIt", ERROR_OUTOFMEMORY, std::nullopt, ERROR_OUTOFMEMORY},
    {"TraceClearsTheError", ERROR_NOT_ENOUGH_MEMORY, 0u, ERROR_NOT_ENOUGH_MEMORY},
    {"TraceSetsAnotherError", ERROR_NOT_ENOUGH_MEMORY, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY},
    {"AllocatorSetNoError", 0, std::nullopt, ERROR_NOT_ENOUGH_MEMORY},
};

class OutOfMemoryTest : public SavedCredentialsTest, public ::testing::WithParamInterface<OutOfMemoryCase> {};

TEST_P(OutOfMemoryTest, IsTheAllocatorsError)
{
    const OutOfMemoryCase& oom = GetParam();
    const Bytes saved = SaveRecord("oom", "no room");
    ASSERT_EQ(saved.size(), kRecordSize);
    CapturedTraceSetsLastError(oom.traceSetsLastError);

    // EAP-Success: the local allocations of the call fail in turn until the record's does.
    bool recordFailed = false;
    for (int64_t position = 0; !recordFailed && position < 8; ++position) {
        Conversation c(Config("oom", "no room"), Linked(), SeedForThisTest());
        ASSERT_TRUE(c.Reach(kStateDone));
        ClearCapturedTrace();
        Platform_FailLocalAllocAfter(position, oom.allocatorError);
        const Step success = c.Deliver(c.auth.Success());
        Platform_FailLocalAllocAfter(-1);
        recordFailed = g_traced.find("RasEapMakeMessage :: Out of memory\n") != std::string::npos;
        if (recordFailed) {
            EXPECT_EQ(success.result, oom.status);
            EXPECT_EQ(success.output.Action, EAPACTION_Done);
            EXPECT_TRUE(OnlyWritten(success, kFieldAction | kFieldAuthResult | kFieldAttributes));
        }
    }
    EXPECT_TRUE(recordFailed);

    // RasEapBegin with the saved record: the work buffer, then the record's copy.
    RecordHost host(saved);
    Platform_FailLocalAllocAfter(1, oom.allocatorError);
    EXPECT_EQ(host.Begin(), oom.status);
    Platform_FailLocalAllocAfter(-1);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutOfMemoryTest, ::testing::ValuesIn(kOutOfMemory),
                         [](const auto& param) { return std::string(param.param.name); });

// Every local allocation of RasEapBegin with a saved record, failing in turn: the work buffer
// (8, no session), the record's copy ("Out of memory", the last error returned, the host's out
// pointer untouched, the work buffer released), and the allocations of the protection service
// (the password cannot be had: an empty one). Nothing is left behind in any case.
TEST_F(SavedCredentialsTest, AllocationFailuresWhileReadingTheRecord)
{
    const std::string identity = "sweep";
    const std::string password = "every block may fail";
    const Bytes record = SaveRecord(identity, password);
    ASSERT_EQ(record.size(), kRecordSize);

    const uint64_t before = Platform_LocalAllocCount();
    {
        RecordHost host(record);
        ASSERT_EQ(host.Begin(), NO_ERROR);
    }
    const uint64_t total = Platform_LocalAllocCount() - before;
    ASSERT_GE(total, 3u) << "the work buffer, the copy, the service's result";

    void* const hostsPointer = reinterpret_cast<void*>(uintptr_t{0x5EED5EED});
    for (uint64_t position = 0; position < total; ++position) {
        SCOPED_TRACE("allocation " + std::to_string(position) + " fails");
        const int64_t live = Platform_LocalLiveCount();
        ClearCapturedTrace();
        RecordHost host(record);
        Platform_FailLocalAllocAfter(static_cast<int64_t>(position));
        const DWORD status = host.Begin(hostsPointer);
        Platform_FailLocalAllocAfter(-1);
        if (position == 0) {
            EXPECT_EQ(status, ERROR_NOT_ENOUGH_MEMORY);
            EXPECT_EQ(host.OutAfterFailure(), hostsPointer);
            EXPECT_NE(g_traced.find("RasEapBegin :: Not enough memory\n"), std::string::npos);
        } else if (position == 1) {
            EXPECT_EQ(status, ERROR_NOT_ENOUGH_MEMORY);
            EXPECT_EQ(host.OutAfterFailure(), hostsPointer);
            EXPECT_TRUE(InOrder(g_traced, {"RasEapBegin :: user data received from the registry\n",
                                           "RasEapBegin :: Out of memory\n",
                                           "RasEapBegin :: exit with status 8 with " + Address(hostsPointer) +
                                               " ppWorkBuffer\n",
                                           "---RasEapBegin :: Free "}));
            EXPECT_EQ(g_traced.find("DecryptData"), std::string::npos);
        } else {
            ASSERT_EQ(status, NO_ERROR);
            EXPECT_NE(g_traced.find("DecryptData :: decryption failed\n"), std::string::npos);
            Authenticator auth(Config(identity, ""), SeedForThisTest());
            EXPECT_TRUE(Authenticate(host, auth, true));
            EXPECT_EQ(host.End(), NO_ERROR);
        }
        EXPECT_EQ(Platform_LocalLiveCount(), live);
        EXPECT_TRUE(AllocationsReleased(g_traced, CapturedAllocations(), position > 0));
    }
}

}  // namespace
}  // namespace session
