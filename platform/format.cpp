#include "platform/format.h"

#include <cstdint>

#include "platform/platform.h"

namespace {

// The output field: writes stop one byte before the end, which keeps room for the terminator.
struct Output {
    char* buffer;
    size_t size;
    size_t length;

    void Put(char c)
    {
        if (length + 1 < size)
            buffer[length++] = c;
    }
    void Put(const char* text, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            Put(text[i]);
    }
    void Pad(char fill, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            Put(fill);
    }
    size_t Room() const { return length + 1 < size ? size - length : 0; }
};

size_t Length(const char* text)
{
    size_t n = 0;
    while (text[n] != '\0')
        ++n;
    return n;
}

// Writes text right-aligned in a field of width characters, padded with fill.
void PutField(Output& out, const char* text, size_t length, size_t width, char fill)
{
    if (length < width)
        out.Pad(fill, width - length);
    out.Put(text, length);
}

// The digits of value in the given base, into the end of digits[]; returns where they start.
char* Digits(uint32_t value, uint32_t base, char* end)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char* p = end;
    do {
        *--p = kDigits[value % base];
        value /= base;
    } while (value != 0);
    return p;
}

void PutNumber(Output& out, bool negative, uint32_t magnitude, uint32_t base, size_t width, char fill)
{
    char digits[12];
    char* end = digits + sizeof(digits);
    char* start = Digits(magnitude, base, end);
    size_t length = static_cast<size_t>(end - start);
    if (negative) {
        // Zero padding goes between the sign and the digits, space padding before the sign.
        if (fill == '0') {
            out.Put('-');
            PutField(out, start, length, width > 0 ? width - 1 : 0, '0');
            return;
        }
        *--start = '-';
        ++length;
    }
    PutField(out, start, length, width, fill);
}

// A wide string in the ANSI code page, converted straight into the rest of the field and then,
// when it is shorter than the width, moved right to make room for the padding.
void PutWide(Output& out, const PlatformWChar* text, size_t width)
{
    const size_t room = out.Room();
    if (room == 0)
        return;
    const uint32_t capacity = room > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(room);
    const size_t start = out.length;
    const size_t length = Platform_WideToAnsi(text, out.buffer + start, capacity);
    out.length = start;
    if (length >= width) {
        out.length += length;
        return;
    }
    const size_t pad = width - length;
    for (size_t i = length; i-- > 0;) {
        if (start + pad + i + 1 < out.size)
            out.buffer[start + pad + i] = out.buffer[start + i];
    }
    out.Pad(' ', pad);
    out.length = start + pad + length < out.size - 1 ? start + pad + length : out.size - 1;
}

}  // namespace

size_t Format_VPrint(char* buffer, size_t size, const char* format, va_list args)
{
    Output out{buffer, size, 0};
    if (format == nullptr)
        format = "(null)";
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out.Put(*p);
            continue;
        }
        const char* start = p++;
        char fill = ' ';
        if (*p == '0') {
            fill = '0';
            ++p;
        }
        size_t width = 0;
        while (*p >= '0' && *p <= '9')
            width = width * 10 + static_cast<size_t>(*p++ - '0');
        if (*p == 'l')
            ++p;
        switch (*p) {
        case 's': {
            const char* text = va_arg(args, const char*);
            if (text == nullptr)
                text = "(null)";
            PutField(out, text, Length(text), width, ' ');
            break;
        }
        case 'S': {
            const auto* text = va_arg(args, const PlatformWChar*);
            if (text == nullptr)
                PutField(out, "(null)", 6, width, ' ');
            else
                PutWide(out, text, width);
            break;
        }
        case 'd': {
            const int32_t value = va_arg(args, int32_t);
            const bool negative = value < 0;
            // The magnitude of INT32_MIN does not fit in int32_t; in uint32_t it does.
            const uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
            PutNumber(out, negative, magnitude, 10, width, fill);
            break;
        }
        case 'u':
            PutNumber(out, false, va_arg(args, uint32_t), 10, width, fill);
            break;
        case 'X':
            PutNumber(out, false, va_arg(args, uint32_t), 16, width, fill);
            break;
        case 'c': {
            const char c = static_cast<char>(va_arg(args, int));
            PutField(out, &c, 1, width, ' ');
            break;
        }
        case '%':
            out.Put('%');
            break;
        default:
            // Not a conversion of this formatter: copy it as written. A '%' at the very end
            // leaves p on the terminator, so the loop must not step past it.
            out.Put(start, static_cast<size_t>(p - start));
            if (*p == '\0')
                --p;
            else
                out.Put(*p);
            break;
        }
    }
    if (size > 0)
        buffer[out.length] = '\0';
    return out.length;
}

size_t Format_Print(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const size_t length = Format_VPrint(buffer, size, format, args);
    va_end(args);
    return length;
}
