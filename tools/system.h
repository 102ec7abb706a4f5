// What the client needs from the operating system, beside the sockets of udp_link.h: the
// digests of its RADIUS layer, random bytes, the loading of the method library, a few file
// services, the identity dialog's display and the library's trace switches for one run. One
// implementation per system: tools/posix/ (libcrypto, the dynamic loader, a private registry
// folder) and tools/win32/ (CNG, LoadLibraryW, the system's registry and debugger output).
// Paths and text are UTF-8 on both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace client {

using Digest = std::array<uint8_t, 16>;

// MD5 over the concatenation of the parts, and HMAC-MD5 under key. A digest that could not be
// computed is all zero (and so never matches one on the wire).
Digest Md5(std::initializer_list<std::span<const uint8_t>> parts);
Digest HmacMd5(std::span<const uint8_t> key, std::span<const uint8_t> data);

// Fills out from the system's cryptographic random source; false when it fails.
[[nodiscard]] bool RandomBytes(std::span<uint8_t> out);

// Overwrites size bytes at p with zeros, in a way the optimizer keeps.
void WipeMemory(void* p, size_t size);

// The method library: loaded by path, its exports by name. OpenLibrary returns null with the
// reason in *error.
void* OpenLibrary(const std::string& path, std::string* error);
void* LibrarySymbol(void* module, const char* name);
void CloseLibrary(void* module);

// The folder of the running executable ("." when unknown), the separator of paths, and whether
// a file exists.
std::string ExecutableFolder();
extern const char kPathSeparator;
bool FileExists(const std::string& path);

// Whether the library's identity dialog can be shown: natively its terminal, on Windows the
// desktop. False with what is missing in *missing ("no terminal").
bool DialogAvailable(std::string* missing);

// Opens a file named in UTF-8 for reading bytes, whatever the system's own encoding of names.
inline std::ifstream OpenInputFile(const std::string& path)
{
    return std::ifstream(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
}

// Writes bytes to path readable by the user alone, through a temporary file renamed over it,
// so that a reader sees the old record or the new one. False with the reason in *error.
[[nodiscard]] bool WritePrivateFile(const std::string& path, std::span<const uint8_t> bytes, std::string* error);

// The library's trace switches for one run (EnableDebugConsoleLogging and FileTracingMask under
// HKEY_LOCAL_MACHINE\Software\Microsoft\Tracing\<name>), on with trace, and its debugger output
// on standard error when on. Natively each run gives the library a private registry holding the
// switches (the library then says nothing on standard error when they are off) and the library's
// debugger output is standard error already. On Windows the registry is the system's: the
// switches are left as they are without trace, set for the run and put back afterwards with it
// (also when setting them fails half-way, at exit(), and when the console ends the process:
// Ctrl-C or Ctrl-Break that the client does not handle, the console closed, logoff, shutdown),
// and the debugger output of this process is copied to standard error while the run lasts.
class RunTraceSettings {
public:
    RunTraceSettings();
    RunTraceSettings(const RunTraceSettings&) = delete;
    RunTraceSettings& operator=(const RunTraceSettings&) = delete;
    ~RunTraceSettings();

    [[nodiscard]] bool Prepare(const std::string& traceName, bool trace, std::string* error);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace client

// The client's program, from a UTF-8 command line (tools/eap_pwd_client.cpp); main on each
// system converts its own command line and calls it.
int ClientMain(int argc, char** argv);
