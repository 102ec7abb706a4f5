// The client's system services on Windows: CNG for the RADIUS layer's digests and random bytes,
// LoadLibraryW, Win32 files, the desktop for the identity dialog, and the system's registry and
// debugger output for the library's trace.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "tools/method_host.h"
#include "tools/system.h"
#include "tools/trace_switches.h"
#include "tools/win32/win32_text.h"

namespace client {

namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

// The MD5 provider, plain and for HMAC (BCRYPT_ALG_HANDLE_HMAC_FLAG), opened once for the
// process on first use and kept; null when the system has none.
BCRYPT_ALG_HANDLE Provider(bool hmac)
{
    static const auto open = [](ULONG flags) {
        BCRYPT_ALG_HANDLE handle = nullptr;
        return Succeeded(BCryptOpenAlgorithmProvider(&handle, BCRYPT_MD5_ALGORITHM, nullptr, flags)) ? handle : nullptr;
    };
    static const BCRYPT_ALG_HANDLE plain = open(0);
    static const BCRYPT_ALG_HANDLE keyed = open(BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return hmac ? keyed : plain;
}

PUCHAR Input(std::span<const uint8_t> bytes) { return const_cast<PUCHAR>(bytes.data()); }

ULONG Size(std::span<const uint8_t> bytes) { return static_cast<ULONG>(bytes.size()); }

}  // namespace

Digest Md5(std::initializer_list<std::span<const uint8_t>> parts)
{
    Digest digest{};
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (Provider(false) == nullptr || !Succeeded(BCryptCreateHash(Provider(false), &hash, nullptr, 0, nullptr, 0, 0)))
        return digest;
    bool ok = true;
    for (const auto& part : parts)
        ok = ok && Succeeded(BCryptHashData(hash, Input(part), Size(part), 0));
    if (!ok || !Succeeded(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
        digest.fill(0);
    BCryptDestroyHash(hash);
    return digest;
}

Digest HmacMd5(std::span<const uint8_t> key, std::span<const uint8_t> data)
{
    Digest digest{};
    // An empty key is still a key (of zero bytes) to HMAC; CNG wants a pointer all the same.
    static const uint8_t kEmpty = 0;
    const std::span<const uint8_t> secret = key.empty() ? std::span<const uint8_t>(&kEmpty, 0) : key;
    if (Provider(true) == nullptr ||
        !Succeeded(BCryptHash(Provider(true), Input(secret), Size(secret), Input(data), Size(data), digest.data(),
                              static_cast<ULONG>(digest.size()))))
        digest.fill(0);
    return digest;
}

bool RandomBytes(std::span<uint8_t> out)
{
    return Succeeded(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

void WipeMemory(void* p, size_t size) { SecureZeroMemory(p, size); }

// By its full path (a relative --library is taken from the current folder, as the person typed
// it), never searched for; its own dependencies only beside it and in the system folder.
void* OpenLibrary(const std::string& path, std::string* error)
{
    const std::wstring given = WideFromUtf8(path);
    std::wstring full(32768, L'\0');
    const DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
        *error = path + ": " + SystemMessage(length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    full.resize(length);
    HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr)
        *error = path + ": " + SystemMessage(GetLastError());
    return module;
}

void* LibrarySymbol(void* module, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void CloseLibrary(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

const char kPathSeparator = '\\';

std::string ExecutableFolder()
{
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size())
        return ".";
    const std::string text = Utf8FromWide(path.data(), length);
    const size_t slash = text.find_last_of("\\/");
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

bool FileExists(const std::string& path)
{
    return GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The dialog is a window on the desktop of the process's window station; a service's
// invisible station has none a user could see.
bool DialogAvailable(std::string* missing)
{
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    HWINSTA station = GetProcessWindowStation();
    if (station != nullptr && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed) &&
        (flags.dwFlags & WSF_VISIBLE) == 0) {
        *missing = "no visible desktop";
        return false;
    }
    return true;
}

namespace {

// A security descriptor granting the user of this process full access and nobody else any,
// nothing inherited; null when it cannot be made (the file then takes the folder's).
PSECURITY_DESCRIPTOR PrivateDescriptor()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    alignas(TOKEN_USER) BYTE buffer[256];
    DWORD size = 0;
    LPWSTR sid = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
        const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr);
        LocalFree(sid);
    }
    CloseHandle(token);
    return descriptor;
}

}  // namespace

bool WritePrivateFile(const std::string& path, std::span<const uint8_t> bytes, std::string* error)
{
    const std::wstring target = WideFromUtf8(path);
    const std::wstring temporary = target + L".tmp";
    SECURITY_ATTRIBUTES security{sizeof security, PrivateDescriptor(), FALSE};
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0,
                              security.lpSecurityDescriptor != nullptr ? &security : nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD why = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (security.lpSecurityDescriptor != nullptr)
        LocalFree(security.lpSecurityDescriptor);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written != bytes.size())
            why = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
        if (!CloseHandle(file) && why == 0)
            why = GetLastError();
        if (why == 0 && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            why = GetLastError();
        if (why != 0)
            DeleteFileW(temporary.c_str());
    }
    if (why != 0)
        *error = "cannot write " + path + ": " + SystemMessage(why);
    return why == 0;
}

namespace {

// The debugger output of this process, copied to standard error: the system's debug output
// monitor protocol (the one debug viewers use). OutputDebugStringA, when no debugger is
// attached, waits for the event DBWIN_BUFFER_READY, writes its process id and text into the
// shared section DBWIN_BUFFER, and sets DBWIN_DATA_READY.
class DebugOutputCopy {
public:
    DebugOutputCopy() = default;
    DebugOutputCopy(const DebugOutputCopy&) = delete;
    DebugOutputCopy& operator=(const DebugOutputCopy&) = delete;
    ~DebugOutputCopy() { Stop(); }

    bool Start(std::string* error)
    {
        bufferReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
        const bool taken = bufferReady_ != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
        dataReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
        section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSectionSize, L"DBWIN_BUFFER");
        view_ = section_ != nullptr ? MapViewOfFile(section_, FILE_MAP_READ, 0, 0, kSectionSize) : nullptr;
        if (taken || bufferReady_ == nullptr || dataReady_ == nullptr || view_ == nullptr) {
            *error = taken ? std::string("another program (a debug output viewer?) reads the debugger output; close it"
                                         " or run without --trace")
                           : "cannot read the debugger output: " + SystemMessage(GetLastError());
            Release();
            return false;
        }
        thread_ = std::thread([this] { Copy(); });
        return true;
    }

    // Copies what is still waiting, then ends.
    void Stop()
    {
        if (thread_.joinable()) {
            stop_.store(true);
            thread_.join();
        }
        Release();
    }

private:
    static constexpr DWORD kSectionSize = 4096;

    void Copy()
    {
        const DWORD self = GetCurrentProcessId();
        for (;;) {
            SetEvent(bufferReady_);
            const bool stopping = stop_.load();
            if (WaitForSingleObject(dataReady_, stopping ? 0 : 50) != WAIT_OBJECT_0) {
                if (stopping)
                    return;
                continue;
            }
            const auto* bytes = static_cast<const char*>(view_);
            DWORD pid = 0;
            std::memcpy(&pid, bytes, sizeof pid);
            if (pid == self) {
                const char* text = bytes + sizeof pid;
                std::fwrite(text, 1, strnlen(text, kSectionSize - sizeof pid), stderr);
                std::fflush(stderr);
            }
        }
    }

    void Release()
    {
        if (view_ != nullptr)
            UnmapViewOfFile(view_);
        for (HANDLE* h : {&section_, &dataReady_, &bufferReady_}) {
            if (*h != nullptr)
                CloseHandle(*h);
            *h = nullptr;
        }
        view_ = nullptr;
    }

    HANDLE bufferReady_ = nullptr;
    HANDLE dataReady_ = nullptr;
    HANDLE section_ = nullptr;
    void* view_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

namespace {

// What --trace changed in the machine's switches, to be put back exactly once: when the run
// ends, when it fails half-way through setting them, at exit(), and when the console ends the
// process (Ctrl-C or Ctrl-Break that nothing else handles, the console window closed, logoff,
// shutdown), which runs no destructor. The console's events arrive on a thread the system
// starts for them, hence the lock. The switches are marked to be put back before the first
// write, so that a write that fails after another succeeded still has the first undone.
struct SwitchRestore {
    std::mutex lock;
    bool pending = false;
    bool handlerSet = false;
    std::string traceName;
    TraceSwitchValues previous;
};

SwitchRestore g_restore;

// With g_restore.lock held.
void RestoreSwitchesLocked()
{
    if (!g_restore.pending)
        return;
    g_restore.pending = false;
    (void)WriteTraceSwitches(g_restore.traceName, g_restore.previous);
}

void RestoreSwitches()
{
    const std::lock_guard<std::mutex> held(g_restore.lock);
    RestoreSwitchesLocked();
}

// Called only when every handler set after it (the client's own interrupt handling) has
// declined the event: the process is about to end. FALSE passes the event on to the system's
// handler, which ends it. The system holds its list of handlers while it calls one, so this
// must not add or remove handlers, and RunTraceSettings removes it without holding the lock.
BOOL WINAPI RestoreOnControl(DWORD)
{
    RestoreSwitches();
    return FALSE;
}

}  // namespace

struct RunTraceSettings::State {
    DebugOutputCopy copy;
};

RunTraceSettings::RunTraceSettings() : state_(std::make_unique<State>()) {}

RunTraceSettings::~RunTraceSettings()
{
    state_->copy.Stop();
    RestoreSwitches();
    if (g_restore.handlerSet) {
        SetConsoleCtrlHandler(RestoreOnControl, FALSE);
        g_restore.handlerSet = false;
    }
}

bool RunTraceSettings::Prepare(const std::string& traceName, bool trace, std::string* error)
{
    if (!trace)
        return true;  // the switches stay as the administrator set them
    uint32_t readStatus = 0;
    const TraceSwitchValues previous = ReadTraceSwitches(traceName, &readStatus);
    const std::string where = "HKEY_LOCAL_MACHINE\\" + Utf8(TraceSwitchKey(traceName));
    if (readStatus != 0 && readStatus != ERROR_FILE_NOT_FOUND) {
        // What is there cannot be put back if it cannot be read.
        *error = "--trace: cannot read the trace switches under " + where + " (" + SystemMessage(readStatus) + ")";
        return false;
    }
    // The debugger copy of every level; the trace service's own file (under %windir%\tracing)
    // stays as the administrator set it.
    TraceSwitchValues on = TraceSwitchesFor(true);
    on.enableFileTracing = previous.enableFileTracing;
    if (previous.enableDebugConsoleLogging != on.enableDebugConsoleLogging ||
        previous.fileTracingMask != on.fileTracingMask) {
        if (!g_restore.handlerSet) {
            static const bool atExit = std::atexit(RestoreSwitches) == 0;
            (void)atExit;
            g_restore.handlerSet = SetConsoleCtrlHandler(RestoreOnControl, TRUE) != 0;
        }
        // The writes are made under the lock: a console event that comes while they are under
        // way puts the switches back once they are all written, never between two of them
        // (which would leave the later ones on).
        uint32_t status = 0;
        {
            const std::lock_guard<std::mutex> held(g_restore.lock);
            g_restore.traceName = traceName;
            g_restore.previous = previous;
            g_restore.pending = true;
            status = WriteTraceSwitches(traceName, on);
            if (status != 0)
                RestoreSwitchesLocked();
        }
        if (status != 0) {
            *error = "--trace: cannot turn the trace switches on under " + where + " (" + SystemMessage(status) +
                     "): run as administrator, or set them with reg add (README-Windows.txt)";
            return false;
        }
    }
    return state_->copy.Start(error);
}

}  // namespace client
