// What Windows shows of a file's version (Explorer's Details tab reads the same resource): its
// VERSIONINFO strings and fixed version, the PE header's image version, and whether it carries
// an application manifest and what execution level that asks for. One "name=value" line each.
//
//   file_version.exe PATH
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: file_version.exe PATH\n");
        return 1;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    std::vector<unsigned char> info(size);
    if (size == 0 || !GetFileVersionInfoW(argv[1], 0, size, info.data())) {
        std::printf("versioninfo=none\n");
    } else {
        for (const wchar_t* name : {L"FileVersion", L"ProductVersion", L"FileDescription", L"ProductName",
                                    L"OriginalFilename", L"InternalName", L"CompanyName"}) {
            const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
            void* value = nullptr;
            UINT length = 0;
            if (VerQueryValueW(info.data(), query.c_str(), &value, &length) && length > 0)
                std::printf("%ls=%ls\n", name, static_cast<const wchar_t*>(value));
        }
        void* fixed = nullptr;
        UINT length = 0;
        if (VerQueryValueW(info.data(), L"\\", &fixed, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
            const auto* f = static_cast<const VS_FIXEDFILEINFO*>(fixed);
            std::printf("fixed=%d.%d.%d.%d\n", HIWORD(f->dwFileVersionMS), LOWORD(f->dwFileVersionMS),
                        HIWORD(f->dwFileVersionLS), LOWORD(f->dwFileVersionLS));
        }
    }
    HMODULE image = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (image == nullptr) {
        std::fprintf(stderr, "file_version: cannot open %ls as an image (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    const auto* base = reinterpret_cast<const unsigned char*>(reinterpret_cast<uintptr_t>(image) & ~uintptr_t{3});
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    std::printf("image=%u.%u\n", nt->OptionalHeader.MajorImageVersion, nt->OptionalHeader.MinorImageVersion);
    HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    if (manifest == nullptr) {
        std::printf("manifest=none\n");
    } else {
        const char* text = static_cast<const char*>(LockResource(LoadResource(image, manifest)));
        const std::string xml(text, SizeofResource(image, manifest));
        const size_t level = xml.find("requestedExecutionLevel level=\"");
        std::printf("manifest=%s\n", level == std::string::npos ? "no level"
                                     : xml.substr(level + 31, xml.find('"', level + 31) - level - 31).c_str());
        std::printf("supportedOS=%zu\n", [&xml] {
            size_t count = 0;
            for (size_t at = xml.find("<supportedOS"); at != std::string::npos; at = xml.find("<supportedOS", at + 1))
                ++count;
            return count;
        }());
    }
    FreeLibrary(image);
    return 0;
}
