#include "platform/platform.h"

// The native ANSI code page is UTF-8. Characters are encoded one at a time and a character is
// written only when it fits whole with room left for the terminator, so a cut never splits one.
uint32_t Platform_WideToAnsi(const PlatformWChar* source, char* destination, uint32_t capacity)
{
    if (capacity == 0)
        return 0;
    uint32_t length = 0;
    for (size_t i = 0; source != nullptr && source[i] != 0; ++i) {
        uint32_t c = source[i];
        if (c >= 0xD800 && c <= 0xDBFF && source[i + 1] >= 0xDC00 && source[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (source[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // an unpaired surrogate
        }
        char bytes[4];
        uint32_t count;
        if (c < 0x80) {
            bytes[0] = static_cast<char>(c);
            count = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (c >> 6));
            bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
            count = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
            count = 3;
        } else {
            bytes[0] = static_cast<char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
            count = 4;
        }
        if (capacity - length <= count)
            break;
        for (uint32_t k = 0; k < count; ++k)
            destination[length++] = bytes[k];
    }
    destination[length] = '\0';
    return length;
}
