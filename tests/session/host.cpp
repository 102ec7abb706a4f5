#include "tests/session/host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace session {

namespace {

void* g_libraryHandle = nullptr;

}  // namespace

bool MethodLibraryLoaded() { return g_libraryHandle != nullptr; }

std::optional<MethodEntryPoints> LoadMethodLibrary(const std::string& path, std::string* error)
{
    void*& handle = g_libraryHandle;
    static MethodEntryPoints entry;
    if (handle == nullptr) {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            if (error != nullptr) {
                *error = std::string("dlopen: ") + dlerror();
            }
            return std::nullopt;
        }
        entry.getInfo = reinterpret_cast<RasEapGetInfoFn>(dlsym(handle, "RasEapGetInfo"));
        entry.freeMemory = reinterpret_cast<RasEapFreeMemoryFn>(dlsym(handle, "RasEapFreeMemory"));
    }
    if (entry.getInfo == nullptr || entry.freeMemory == nullptr) {
        if (error != nullptr) {
            *error = "RasEapGetInfo or RasEapFreeMemory is not exported";
        }
        return std::nullopt;
    }
    return entry;
}

std::u16string Utf16(const std::string& utf8)
{
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t lead = static_cast<uint8_t>(utf8[i]);
        const size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        uint32_t cp = extra == 0 ? lead : lead & (0x3Fu >> extra);
        for (size_t j = 1; j <= extra && i + j < utf8.size(); ++j) {
            cp = cp << 6 | (static_cast<uint8_t>(utf8[i + j]) & 0x3Fu);
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

TestHost::TestHost(MethodEntryPoints entry) : entry_(entry) {}

TestHost::~TestHost()
{
    if (workBuffer_ != nullptr) {
        End();
    }
}

DWORD TestHost::Start()
{
    const DWORD status = entry_.getInfo(52, &info_);
    if (status != NO_ERROR) {
        return status;
    }
    if (info_.RasEapInitialize == nullptr || info_.RasEapBegin == nullptr ||
        info_.RasEapEnd == nullptr || info_.RasEapMakeMessage == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    return info_.RasEapInitialize(TRUE);
}

DWORD TestHost::Begin(const std::u16string& identity,
                      const std::optional<std::u16string>& password, DWORD flags)
{
    identity_ = identity;
    hasPassword_ = password.has_value();
    password_ = password.value_or(u"");
    input_ = PPP_EAP_INPUT{};
    input_.dwSizeInBytes = sizeof input_;
    input_.fFlags = flags;
    input_.fAuthenticator = FALSE;
    input_.pwszIdentity = identity_.data();
    input_.pwszPassword = hasPassword_ ? password_.data() : nullptr;
    input_.bInitialId = 0;
    return info_.RasEapBegin(&workBuffer_, &input_);
}

Step TestHost::Deliver(std::span<const uint8_t> packet, std::optional<size_t> delivered,
                       size_t sendSize, bool withInput)
{
    const size_t count = std::min(delivered.value_or(packet.size()), packet.size());
    // Exactly the bytes that arrived, in a block of their own.
    std::unique_ptr<uint8_t[]> block(new uint8_t[count == 0 ? 1 : count]);
    std::memcpy(block.get(), packet.data(), count);
    return Call(block.get(), sendSize, withInput);
}

Step TestHost::DeliverNothing(bool withInput)
{
    return Call(nullptr, 1500, withInput);
}

Step TestHost::Call(const uint8_t* packet, size_t sendSize, bool withInput)
{
    Step step;
    std::unique_ptr<uint8_t[]> send(new uint8_t[sendSize]);
    std::memset(send.get(), kUntouched, sendSize);
    PPP_EAP_OUTPUT pattern;
    std::memset(&pattern, kUntouched, sizeof pattern);
    PPP_EAP_OUTPUT scratch = pattern;
    PPP_EAP_OUTPUT& output = keepOutput_ ? keptOutput_ : scratch;

    step.result = info_.RasEapMakeMessage(
        workBuffer_, reinterpret_cast<PPP_EAP_PACKET*>(const_cast<uint8_t*>(packet)),
        reinterpret_cast<PPP_EAP_PACKET*>(send.get()), static_cast<DWORD>(sendSize), &output,
        withInput ? &input_ : nullptr);

    step.output = output;
    step.outputUntouched = std::memcmp(&output, &pattern, sizeof output) == 0;
    if (output.Action == EAPACTION_Send && sendSize >= 4) {
        const size_t length = std::min<size_t>(
            static_cast<size_t>(send[2]) << 8 | send[3], sendSize);
        step.sent.assign(send.get(), send.get() + length);
    }
    if (std::memcmp(&output.pUserAttributes, &pattern.pUserAttributes,
                    sizeof output.pUserAttributes) != 0 &&
        output.pUserAttributes != nullptr) {
        for (size_t i = 0; i < 16; ++i) {
            const RAS_AUTH_ATTRIBUTE& a = output.pUserAttributes[i];
            Attribute copy;
            copy.type = a.raaType;
            copy.length = a.dwLength;
            if (a.Value != nullptr && a.raaType != raatMinimum) {
                const uint8_t* v = static_cast<const uint8_t*>(a.Value);
                copy.value.assign(v, v + a.dwLength);
            }
            step.attributes.push_back(copy);
            if (a.raaType == raatMinimum) {
                break;
            }
        }
    }
    if (output.fSaveUserData == TRUE && output.pUserData != nullptr) {
        step.userData.assign(output.pUserData, output.pUserData + output.dwSizeOfUserData);
    }
    return step;
}

DWORD TestHost::End()
{
    const DWORD status = info_.RasEapEnd(workBuffer_);
    workBuffer_ = nullptr;
    return status;
}

StderrCapture::StderrCapture()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/eappwd-stderr-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        stopped_ = true;
        return;
    }
    path_ = name.data();
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fd, 2);
    close(fd);
}

StderrCapture::~StderrCapture()
{
    Stop();
}

std::string StderrCapture::Stop()
{
    if (stopped_) {
        return {};
    }
    stopped_ = true;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path_.c_str());
    return text.str();
}

}  // namespace session
