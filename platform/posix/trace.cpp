// The native trace service: each registered name gets an appending log file <name>.log in
// $EAPPWD_TRACE_DIR (default ~/.eap-pwd/trace). Every line and every dump line starts with the
// flags word it was sent with, as "[%08X] ". The debugger output is standard error.
//
// Like the Windows trace service it keeps per-name switches under HKLM
// "Software\Microsoft\Tracing\<name>": "EnableFileTracing" (non-zero: write the log; absent
// means off, so a process that never switches it on opens no log at all) and
// "FileTracingMask" (absent means 0xFFFF0000): a line or dump sent with TRACE_USE_MASK (0x2)
// in its flags is written only when its level, the flags' upper half, shares a bit with the
// mask. The switches are read again only when the key may have changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/format.h"
#include "platform/posix/folders.h"
#include "platform/posix/utf8.h"

namespace {

constexpr uint32_t kTraceUseMask = 0x2;
constexpr uint32_t kDefaultFileTracingMask = 0xFFFF0000;

struct Client {
    std::string name;
    std::string logPath;
    std::u16string switchesKey;
    PlatformRegSwitches switches;
};

// The registered clients, under the lock. Each is made once and lives as long as the process
// (a registration is never undone, and the watch on its switches with it), so that a client, and
// the switches the seam watches, never moves and is never released; the list itself is made at
// the first registration, which may come before the static objects are constructed.
std::mutex g_clientsLock;
std::vector<Client*>* g_clients = nullptr;

std::string TraceFolder()
{
    if (const char* dir = std::getenv("EAPPWD_TRACE_DIR"); dir != nullptr && *dir != '\0')
        return dir;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.eap-pwd/trace";
}

// The log of traceId when its switches let a line with these flags through, else null. A
// client's log path is fixed at its registration and lives as long as the process.
const std::string* LogPathFor(uint32_t traceId, uint32_t flags)
{
    Client* client = nullptr;
    {
        const std::lock_guard<std::mutex> lock(g_clientsLock);
        if (g_clients == nullptr || traceId >= g_clients->size())
            return nullptr;
        client = (*g_clients)[traceId];
    }
    uint32_t values[2];
    bool present[2];
    if (Platform_RegReadSwitches(&client->switches, values, present) != 0 || values[0] == 0)
        return nullptr;
    const uint32_t mask = present[1] ? values[1] : kDefaultFileTracingMask;
    if ((flags & kTraceUseMask) != 0 && (flags & mask & 0xFFFF0000u) == 0)
        return nullptr;
    return &client->logPath;
}

// Writes text with one write(2), so that lines from several threads or processes do not mix.
void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        done += static_cast<size_t>(put);
    }
}

void AppendToLog(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    WriteAll(fd, text);
    close(fd);
}

std::string FlagsPrefix(uint32_t flags)
{
    char prefix[16];
    Format_Print(prefix, sizeof(prefix), "[%08X] ", flags);
    return prefix;
}

}  // namespace

uint32_t PlatformBackend_TraceRegister(const char* name)
{
    if (name == nullptr || *name == '\0')
        return PLATFORM_INVALID_TRACEID;
    const std::string folder = TraceFolder();
    if (!MakeFolders(folder, 0755))
        return PLATFORM_INVALID_TRACEID;
    const std::lock_guard<std::mutex> lock(g_clientsLock);
    if (g_clients == nullptr)
        g_clients = new std::vector<Client*>;
    for (size_t i = 0; i < g_clients->size(); ++i) {
        if ((*g_clients)[i]->name == name)
            return static_cast<uint32_t>(i);
    }
    Client& client = *g_clients->emplace_back(new Client);
    client.name = name;
    client.logPath = folder + "/" + name + ".log";
    client.switchesKey = u"Software\\Microsoft\\Tracing\\";
    AppendUtf16FromUtf8(client.switchesKey, name, client.name.size());
    client.switches.root = PlatformRegistryRoot::LocalMachine;
    client.switches.path = client.switchesKey.c_str();
    client.switches.names[0] = u"EnableFileTracing";
    client.switches.names[1] = u"FileTracingMask";
    return static_cast<uint32_t>(g_clients->size() - 1);
}

void PlatformBackend_TraceVprintf(uint32_t traceId, uint32_t flags, const char* format, va_list args)
{
    const std::string* path = LogPathFor(traceId, flags);
    if (path == nullptr)
        return;
    char line[4096];
    Format_VPrint(line, sizeof(line), format, args);
    AppendToLog(*path, FlagsPrefix(flags) + line + "\n");
}

void PlatformBackend_TraceDump(uint32_t traceId, uint32_t flags, const uint8_t* bytes,
                               uint32_t length, uint32_t groupSize, bool addressPrefix,
                               const char* prefix)
{
    const std::string* path = LogPathFor(traceId, flags);
    if (path == nullptr)
        return;
    if (bytes == nullptr)
        length = 0;
    if (groupSize == 0)
        groupSize = 1;
    const std::string start = FlagsPrefix(flags);
    std::string text;
    for (uint32_t offset = 0; offset < length; offset += 16) {
        text += start;
        if (prefix != nullptr)
            text += prefix;
        char field[16];
        if (addressPrefix) {
            Format_Print(field, sizeof(field), "%08X: ", offset);
            text += field;
        }
        for (uint32_t i = offset; i < length && i < offset + 16; ++i) {
            if (i > offset && (i - offset) % groupSize == 0)
                text += ' ';
            Format_Print(field, sizeof(field), "%02X", uint32_t{bytes[i]});
            text += field;
        }
        text += '\n';
    }
    if (!text.empty())
        AppendToLog(*path, text);
}

void PlatformBackend_DebugOutput(const char* text)
{
    if (text == nullptr)
        return;
    std::string record = text;
    if (record.empty() || record.back() != '\n')
        record += '\n';
    WriteAll(STDERR_FILENO, record);
}

void PlatformBackend_DebugOutputWide(const PlatformWChar* text)
{
    if (text == nullptr)
        return;
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    std::vector<char> converted(length * 3 + 1);
    Platform_WideToAnsi(text, converted.data(), static_cast<uint32_t>(converted.size()));
    PlatformBackend_DebugOutput(converted.data());
}
