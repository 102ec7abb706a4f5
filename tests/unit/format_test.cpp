#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/format.h"
#include "platform/platform.h"

namespace {

std::string Formatted(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    const size_t length = Format_VPrint(buffer, sizeof(buffer), format, args);
    va_end(args);
    EXPECT_EQ(length, std::strlen(buffer)) << format;
    return buffer;
}

struct FormatCase {
    const char* expected;
    std::string actual;
};

TEST(Format, ConversionsPrintAsTheTraceLinesExpect)
{
    const FormatCase cases[] = {
        {"RasEapEnd :: Enter", Formatted("%s :: Enter", "RasEapEnd")},
        {"(null)|(null)", Formatted("%s|%S", static_cast<const char*>(nullptr), static_cast<const PlatformWChar*>(nullptr))},
        {"identity: user@example", Formatted("identity: %S", PLATFORM_WTEXT("user@example"))},
        {"0 -5 2147483647 -2147483648", Formatted("%d %d %d %d", 0, -5, INT32_MAX, INT32_MIN)},
        {"0 4294967295", Formatted("%u %u", 0u, UINT32_MAX)},
        {"ABCDEF 0 FFFFFFFF", Formatted("%X %X %X", 0xABCDEFu, 0u, UINT32_MAX)},
        {"00001234 DEADBEEF 000010", Formatted("%08X %08X %06X", 0x1234u, 0xDEADBEEFu, 0x10u)},
        {"flags=0x80", Formatted("flags=0x%X", 0x80u)},
        {"-7 7 FF", Formatted("%ld %lu %lX", int32_t{-7}, uint32_t{7}, uint32_t{255})},
        {"   42|-0042|  -42|    ab|  w", Formatted("%5d|%05d|%5d|%6s|%3S", 42, -42, -42, "ab", PLATFORM_WTEXT("w"))},
        {"Z 100%", Formatted("%c %d%%", 'Z', 100)},
        {"%q %", Formatted("%q %")},
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

struct BoundCase {
    size_t size;
    const char* expected;  // what the field holds afterwards
    std::string (*run)(char* buffer, size_t size);
};

TEST(Format, OutputStaysInsideTheFieldAndIsTerminated)
{
    const BoundCase cases[] = {
        {5, "abcd", [](char* b, size_t n) { return std::to_string(Format_Print(b, n, "%s", "abcdefgh")); }},
        {1, "", [](char* b, size_t n) { return std::to_string(Format_Print(b, n, "%s", "abc")); }},
        {3, "12", [](char* b, size_t n) { return std::to_string(Format_Print(b, n, "%d", 12345)); }},
        {4, "abc", [](char* b, size_t n) { return std::to_string(Format_Print(b, n, "%S", PLATFORM_WTEXT("abcdef"))); }},
        {3, "  ", [](char* b, size_t n) { return std::to_string(Format_Print(b, n, "%4S", PLATFORM_WTEXT("a"))); }},
        {5, "x ab", [](char* b, size_t n) { return std::to_string(Format_Print(b, n, "x%4S", PLATFORM_WTEXT("abc"))); }},
        {8, "000000F", [](char* b, size_t n) { return std::to_string(Format_Print(b, n, "%08X", 0xFFu)); }},
    };
    for (const BoundCase& c : cases) {
        char buffer[32];
        std::memset(buffer, '#', sizeof(buffer));
        const std::string length = c.run(buffer, c.size);
        EXPECT_STREQ(buffer, c.expected) << "size " << c.size;
        EXPECT_EQ(length, std::to_string(std::strlen(c.expected))) << "size " << c.size;
        for (size_t i = c.size; i < sizeof(buffer); ++i)
            ASSERT_EQ(buffer[i], '#') << "byte " << i << " written past a field of " << c.size;
    }
    char untouched = '#';
    EXPECT_EQ(Format_Print(&untouched, 0, "%s", "abc"), 0u);
    EXPECT_EQ(untouched, '#');
}

// The conversion of a whole string, with room to spare.
std::string Converted(const PlatformWChar* text)
{
    char buffer[256];
    Platform_WideToAnsi(text, buffer, sizeof(buffer));
    return buffer;
}

TEST(TextConversion, CutsAtTheLastWholeCharacterThatFits)
{
    // ASCII, a Latin-1 letter, a CJK ideograph and a character outside the BMP (a surrogate
    // pair): one to four bytes each in UTF-8, fewer in a single-byte code page.
    const PlatformWChar text[] = PLATFORM_WTEXT("a\u00e9\u4e2d\U0001D11Eb");
    const size_t units = sizeof(text) / sizeof(text[0]) - 1;
    // Every prefix of whole characters, converted on its own.
    std::vector<std::string> prefixes;
    for (size_t k = 0; k <= units; ++k) {
        if (k > 0 && text[k - 1] >= 0xD800 && text[k - 1] <= 0xDBFF)
            continue;  // would split the pair
        std::basic_string<PlatformWChar> prefix(text, k);
        prefixes.push_back(Converted(prefix.c_str()));
    }
    const std::string whole = prefixes.back();
    for (uint32_t capacity = 1; capacity <= whole.size() + 2; ++capacity) {
        char field[64];
        std::memset(field, '#', sizeof(field));
        const uint32_t length = Platform_WideToAnsi(text, field, capacity);
        // The longest whole-character prefix whose conversion leaves room for the terminator.
        std::string expected;
        for (const std::string& p : prefixes) {
            if (p.size() < capacity)
                expected = p;
        }
        EXPECT_EQ(std::string(field), expected) << "capacity " << capacity;
        EXPECT_EQ(length, expected.size()) << "capacity " << capacity;
        EXPECT_EQ(field[capacity], '#') << "capacity " << capacity;
    }
    char field[4] = "xyz";
    EXPECT_EQ(Platform_WideToAnsi(nullptr, field, sizeof(field)), 0u);
    EXPECT_STREQ(field, "");
}

TEST(TextConversion, UsesTheAnsiCodePage)
{
    // UTF-8 natively; a Windows single-byte code page (1252) writes e-acute as one byte.
    const std::string accented = Converted(PLATFORM_WTEXT("caf\u00e9"));
    if (accented.size() == 5)
        EXPECT_EQ(accented, "caf\xC3\xA9");
    else
        EXPECT_EQ(accented, "caf\xE9");
    EXPECT_EQ(Converted(PLATFORM_WTEXT("DOMAIN\\user")), "DOMAIN\\user");
}

}  // namespace
