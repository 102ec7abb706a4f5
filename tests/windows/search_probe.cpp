// A host of the method library that makes it load its resource library: loads EAP-PWD.dll by
// the full path given and calls RasEapInvokeConfigUI, whose settings dialog asks for the
// resource library first (without a display the dialog itself then fails at once). With
// --bare it instead loads the name given the way a careless host would, by a search.
//
//   search_probe.exe PATH-OF-EAP-PWD.dll | --bare NAME
//
// Prints what it did; exit status 0 when the calls were made.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && std::wcscmp(argv[1], L"--bare") == 0) {
        HMODULE found = LoadLibraryW(argv[2]);
        std::printf("search_probe: %ls by a search: %s\n", argv[2], found != nullptr ? "loaded" : "not found");
        return found != nullptr ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: search_probe.exe PATH-OF-EAP-PWD.dll | --bare NAME\n");
        return 1;
    }
    HMODULE library = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) {
        std::fprintf(stderr, "search_probe: cannot load %ls (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    using ConfigUi = DWORD(WINAPI*)(DWORD, HWND, DWORD, BYTE*, DWORD, BYTE**, DWORD*);
    const auto configUi = reinterpret_cast<ConfigUi>(
        reinterpret_cast<void*>(GetProcAddress(library, "RasEapInvokeConfigUI")));
    if (configUi == nullptr) {
        std::fprintf(stderr, "search_probe: no RasEapInvokeConfigUI\n");
        return 1;
    }
    BYTE* out = nullptr;
    DWORD outSize = 0;
    const DWORD status = configUi(52, nullptr, 0, nullptr, 0, &out, &outSize);
    FreeLibrary(library);
    std::printf("search_probe: RasEapInvokeConfigUI returned %lu\n", status);
    return 0;
}
