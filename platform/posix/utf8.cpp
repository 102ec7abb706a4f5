#include "platform/posix/utf8.h"

#include <cstdint>

void AppendUtf16FromUtf8(std::u16string& out, const char* text, size_t length)
{
    for (size_t i = 0; i < length;) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const size_t count = lead < 0x80 ? 1 : lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
        uint32_t c = count == 1 ? lead : count == 2 ? lead & 0x1Fu : count == 3 ? lead & 0x0Fu : lead & 0x07u;
        bool valid = count > 0 && i + count <= length;
        for (size_t k = 1; valid && k < count; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3Fu);
        }
        valid = valid && !(count == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) &&
                !(count == 4 && (c < 0x10000 || c > 0x10FFFF));
        if (!valid) {
            out += static_cast<char16_t>(0xFFFD);
            i += 1;
            continue;
        }
        i += count;
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
}
