#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace {

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Bytes that the first count characters of source take in the ANSI code page.
int AnsiBytes(const wchar_t* source, int count)
{
    return WideCharToMultiByte(CP_ACP, 0, source, count, nullptr, 0, nullptr, nullptr);
}

}  // namespace

// WideCharToMultiByte fails outright when the string does not fit; the library needs the
// longest whole-character prefix that does. The converted length grows with the number of
// characters taken, so that prefix is found by bisection.
uint32_t Platform_WideToAnsi(const PlatformWChar* source, char* destination, uint32_t capacity)
{
    if (capacity == 0)
        return 0;
    destination[0] = '\0';
    if (source == nullptr)
        return 0;
    const int room = capacity - 1 > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(capacity - 1);
    int count = lstrlenW(source);
    if (AnsiBytes(source, count) > room) {
        int fits = 0;           // a prefix length known to fit
        int tooLong = count;    // one known not to
        while (tooLong - fits > 1) {
            const int middle = fits + (tooLong - fits) / 2;
            if (AnsiBytes(source, middle) <= room)
                fits = middle;
            else
                tooLong = middle;
        }
        count = fits;
        if (count > 0 && IsHighSurrogate(source[count - 1]))
            --count;  // never keep the first half of a pair without its second
    }
    if (count == 0)
        return 0;
    const int written = WideCharToMultiByte(CP_ACP, 0, source, count, destination, room, nullptr, nullptr);
    if (written <= 0) {
        destination[0] = '\0';
        return 0;
    }
    destination[written] = '\0';
    return static_cast<uint32_t>(written);
}
