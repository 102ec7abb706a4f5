// UTF-8 to UTF-16 for the native build's own text input (the terminal dialog, and the
// command-line host that links this backend).
#pragma once

#include <cstddef>
#include <string>

// Appends the UTF-16 form of the length bytes at text to out. A byte that does not begin a
// well-formed character (overlong forms, surrogates and values above U+10FFFF included)
// becomes U+FFFD and decoding goes on at the next byte.
void AppendUtf16FromUtf8(std::u16string& out, const char* text, size_t length);
