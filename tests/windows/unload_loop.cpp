// Loads and unloads a DLL again and again, as a dialog process does with a method's DLL, and
// tells what each cycle leaves behind: handles (counted by probing every handle value, as
// GetProcessHandleCount returns 0 under Wine) and committed private memory (VirtualQuery).
//
//   unload_loop.exe PATH-OF-DLL CYCLES
//
// A cycle is LoadLibraryW, RasEapGetInfo for type 52 when the DLL exports it, FreeLibrary. Prints
// one line: "unload_loop: CYCLES cycles: handles A -> B, private bytes C -> D".
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Handle values are multiples of 4; those in use answer GetHandleInformation.
unsigned long CountHandles()
{
    unsigned long count = 0;
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++count;
    }
    return count;
}

unsigned long long PrivateBytes()
{
    unsigned long long total = 0;
    MEMORY_BASIC_INFORMATION info{};
    for (const char* address = nullptr;
         VirtualQuery(address, &info, sizeof info) == sizeof info;
         address = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE)
            total += info.RegionSize;
        if (static_cast<const char*>(info.BaseAddress) + info.RegionSize < address)
            break;
    }
    return total;
}

// The host's record of the method (PPP_EAP_INFO's size on x64), filled by RasEapGetInfo.
struct MethodInfo {
    DWORD dwSizeInBytes;
    DWORD dwEapTypeId;
    unsigned char rest[32];
};

void Cycle(const wchar_t* path)
{
    HMODULE library = LoadLibraryW(path);
    if (library == nullptr) {
        std::fprintf(stderr, "unload_loop: cannot load %ls (error %lu)\n", path, GetLastError());
        std::exit(1);
    }
    using GetInfo = DWORD(WINAPI*)(DWORD, MethodInfo*);
    if (const auto getInfo = reinterpret_cast<GetInfo>(reinterpret_cast<void*>(GetProcAddress(library, "RasEapGetInfo")))) {
        MethodInfo info{};
        info.dwSizeInBytes = sizeof info;
        info.dwEapTypeId = 52;
        (void)getInfo(52, &info);
    }
    FreeLibrary(library);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: unload_loop.exe PATH-OF-DLL CYCLES\n");
        return 1;
    }
    const long cycles = std::wcstol(argv[2], nullptr, 10);
    // One cycle first: what the first load makes once for the process (the loader's own
    // records, the system DLLs it brings in) is not a leak of each cycle.
    Cycle(argv[1]);
    const unsigned long handles = CountHandles();
    const unsigned long long bytes = PrivateBytes();
    for (long i = 0; i < cycles; ++i)
        Cycle(argv[1]);
    std::printf("unload_loop: %ld cycles: handles %lu -> %lu, private bytes %llu -> %llu\n", cycles, handles,
                CountHandles(), bytes, PrivateBytes());
    return 0;
}
