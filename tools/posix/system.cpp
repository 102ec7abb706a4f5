// The client's system services natively: libcrypto for the RADIUS layer's digests and random
// bytes, the dynamic loader, POSIX files and a private registry folder per run.
#include "tools/system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/trace_switches.h"

namespace client {

Digest Md5(std::initializer_list<std::span<const uint8_t>> parts)
{
    Digest digest{};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context != nullptr && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1) {
        for (const auto& part : parts)
            EVP_DigestUpdate(context, part.data(), part.size());
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest.data(), &length);
    }
    EVP_MD_CTX_free(context);
    return digest;
}

Digest HmacMd5(std::span<const uint8_t> key, std::span<const uint8_t> data)
{
    Digest digest{};
    unsigned int length = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), digest.data(), &length);
    return digest;
}

bool RandomBytes(std::span<uint8_t> out)
{
    return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

void WipeMemory(void* p, size_t size)
{
    if (size != 0)
        OPENSSL_cleanse(p, size);
}

void* OpenLibrary(const std::string& path, std::string* error)
{
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = dlerror();
        *error = why != nullptr ? why : "dlopen failed";
    }
    return module;
}

void* LibrarySymbol(void* module, const char* name) { return dlsym(module, name); }

void CloseLibrary(void* module) { dlclose(module); }

const char kPathSeparator = '/';

std::string ExecutableFolder()
{
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return ".";
    path.resize(static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool FileExists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// The terminal the library's dialog manager opens.
bool DialogAvailable(std::string* missing)
{
    const char* device = std::getenv("EAPPWD_DIALOG_TERMINAL");
    if (device == nullptr || *device == '\0')
        device = "/dev/tty";
    const int fd = open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *missing = "no terminal";
        return false;
    }
    close(fd);
    return true;
}

bool WritePrivateFile(const std::string& path, std::span<const uint8_t> bytes, std::string* error)
{
    const std::string temporary = path + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    if (ok)
        ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    if (ok)
        ok = rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
    }
    return ok;
}

// The private folder of one run: the registry the library reads its switches from (off, or on
// with --trace, which also switches on the trace service's file tracing for the name), and the
// trace service's files unless EAPPWD_TRACE_DIR names a folder. Removed when the run ends.
struct RunTraceSettings::State {
    std::string folder;
};

namespace {

int RemoveEntry(const char* path, const struct stat*, int, FTW*)
{
    return remove(path);
}

}  // namespace

RunTraceSettings::RunTraceSettings() : state_(std::make_unique<State>()) {}

RunTraceSettings::~RunTraceSettings()
{
    if (!state_->folder.empty())
        nftw(state_->folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool RunTraceSettings::Prepare(const std::string& traceName, bool trace, std::string* error)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/eap-pwd-client-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        *error = "cannot create a private folder for the library's registry: " + std::string(std::strerror(errno));
        return false;
    }
    state_->folder = pattern;
    setenv("EAPPWD_REGISTRY_DIR", (state_->folder + "/registry").c_str(), 1);
    if (const char* traceDir = std::getenv("EAPPWD_TRACE_DIR"); traceDir == nullptr || *traceDir == '\0')
        setenv("EAPPWD_TRACE_DIR", (state_->folder + "/trace").c_str(), 1);
    if (const uint32_t status = WriteTraceSwitches(traceName, TraceSwitchesFor(trace)); status != 0) {
        *error = "cannot write the trace switches to the private registry (error " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

}  // namespace client
