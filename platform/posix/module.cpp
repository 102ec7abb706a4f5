// Module services from the dynamic loader. The library's own module is the base address of the
// object that holds this code (the shared library, or the program it is linked into); names
// are found from the loaded objects' program headers, where the program itself has an empty
// name and is read from /proc/self/exe.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/backend.h"
#include "platform/raseap.h"

namespace {

constexpr uint32_t kErrorModuleNotFound = 126;

std::atomic<PlatformModule> g_ownModule{nullptr};

struct Search {
    uintptr_t address;
    bool found;
    std::string name;
};

int FindObject(dl_phdr_info* info, size_t, void* context)
{
    auto* search = static_cast<Search*>(context);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        const uintptr_t start = info->dlpi_addr + header.p_vaddr;
        if (search->address >= start && search->address < start + header.p_memsz) {
            search->found = true;
            search->name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            return 1;
        }
    }
    return 0;
}

std::string ProgramPath()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(path))
        return std::string();
    return std::string(path, static_cast<size_t>(length));
}

// The file of the loaded object containing module (null: the program); empty when none does.
std::string ModulePath(PlatformModule module)
{
    if (module == nullptr)
        return ProgramPath();
    Search search{reinterpret_cast<uintptr_t>(module), false, std::string()};
    dl_iterate_phdr(FindObject, &search);
    if (!search.found)
        return std::string();
    return search.name.empty() ? ProgramPath() : search.name;
}

// UTF-8 to UTF-16 into capacity characters with the terminator; 0 when it does not fit or the
// text is empty. Bytes that do not form a character become U+FFFD.
uint32_t ToWide(const std::string& text, PlatformWChar* buffer, uint32_t capacity)
{
    uint32_t length = 0;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const size_t count = lead < 0x80 ? 1 : lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        uint32_t c = count == 1 ? lead : count == 2 ? lead & 0x1Fu : count == 3 ? lead & 0x0Fu : lead & 0x07u;
        bool valid = count > 0 && i + count <= text.size();
        for (size_t k = 1; valid && k < count; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3Fu);
        }
        if (!valid || (count == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
            (count == 4 && (c < 0x10000 || c > 0x10FFFF))) {
            c = 0xFFFD;
            i += 1;
        } else {
            i += count;
        }
        const uint32_t units = c >= 0x10000 ? 2 : 1;
        if (capacity - length <= units)
            return 0;
        if (units == 2) {
            buffer[length++] = static_cast<PlatformWChar>(0xD800 + ((c - 0x10000) >> 10));
            buffer[length++] = static_cast<PlatformWChar>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            buffer[length++] = static_cast<PlatformWChar>(c);
        }
    }
    if (capacity == 0 || length == 0)
        return 0;
    buffer[length] = 0;
    return length;
}

std::string Utf8(const PlatformWChar* text)
{
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    std::string out(length * 3 + 1, '\0');
    out.resize(Platform_WideToAnsi(text, out.data(), static_cast<uint32_t>(out.size())));
    return out;
}

}  // namespace

void Platform_SetOwnModule(PlatformModule module) { g_ownModule.store(module, std::memory_order_relaxed); }

PlatformModule Platform_OwnModule()
{
    if (PlatformModule module = g_ownModule.load(std::memory_order_relaxed))
        return module;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Platform_OwnModule), &info) == 0)
        return nullptr;
    return info.dli_fbase;
}

uint32_t Platform_ModuleFileName(PlatformModule module, PlatformWChar* buffer, uint32_t capacity)
{
    return ToWide(ModulePath(module), buffer, capacity);
}

uint32_t Platform_ModuleBaseName(PlatformModule module, PlatformWChar* buffer, uint32_t capacity)
{
    const std::string path = ModulePath(module);
    const size_t slash = path.rfind('/');
    return ToWide(slash == std::string::npos ? path : path.substr(slash + 1), buffer, capacity);
}

PlatformModule PlatformBackend_LoadLibrary(const PlatformWChar* name)
{
    if (name == nullptr) {
        Platform_SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* handle = dlopen(Utf8(name).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        Platform_SetLastError(kErrorModuleNotFound);
    return handle;
}

void PlatformBackend_FreeLibrary(PlatformModule module)
{
    if (module != nullptr)
        dlclose(module);
}
