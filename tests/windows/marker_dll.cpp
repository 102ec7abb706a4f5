// A DLL that only tells that it was loaded: when the loader runs its entry routine, it appends
// its own full path and a line end to the file named by EAPPWD_MARKER_FILE. Copies of it under
// the names of the method library and its resource library stand where a search would find them.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t file[1024];
    wchar_t self[1024];
    const DWORD fileLength = GetEnvironmentVariableW(L"EAPPWD_MARKER_FILE", file, 1024);
    const DWORD selfLength = GetModuleFileNameW(instance, self, 1023);
    if (fileLength == 0 || fileLength >= 1024 || selfLength == 0 || selfLength >= 1023)
        return TRUE;
    self[selfLength] = L'\n';
    HANDLE out = CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(out, self, (selfLength + 1) * sizeof(wchar_t), &written, nullptr);
        CloseHandle(out);
    }
    return TRUE;
}
