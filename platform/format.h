// The project's own small formatter, so that both builds print the same text for a trace line.
//
// Conversions: %s (char string), %S (wide string, PlatformWChar: converted with
// Platform_WideToAnsi, i.e. UTF-8 natively and the ANSI code page on Windows), %d (int32_t),
// %u and %X (uint32_t; %X in uppercase hex), %c (a char passed as int), %% (a percent sign).
// A conversion may carry a width and the flag 0 ("%08X", "%06X": pad with zeros, otherwise
// with spaces, on the left) and the length l, which changes nothing: %ld, %lu and %lX take
// 32-bit values in both builds. A null %s or %S prints "(null)". Anything else after a '%' is
// copied as it stands.
#pragma once

#include <cstdarg>
#include <cstddef>

// Formats into buffer, a field of size bytes. The output is cut where the field ends and is
// always terminated (when size > 0). Returns the length written, without the terminator.
size_t Format_Print(char* buffer, size_t size, const char* format, ...);
size_t Format_VPrint(char* buffer, size_t size, const char* format, va_list args);
