// Text at the client's Windows calls: UTF-8 inside the client, UTF-16 at the system.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace client {

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const wchar_t* text, size_t length);
// The system's text for an error code, without its line end, and the code.
std::string SystemMessage(DWORD code);

}  // namespace client
