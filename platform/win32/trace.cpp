#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <rtutils.h>

#include "platform/backend.h"

// The router trace service. Under Wine only the registration exists (it refuses); the other
// calls abort there, which is why the callers never make them with INVALID_TRACEID.
uint32_t PlatformBackend_TraceRegister(const char* name) { return TraceRegisterExA(name, 0); }

void PlatformBackend_TraceVprintf(uint32_t traceId, uint32_t flags, const char* format, va_list args)
{
    TraceVprintfExA(traceId, flags, format, args);
}

void PlatformBackend_TraceDump(uint32_t traceId, uint32_t flags, const uint8_t* bytes,
                               uint32_t length, uint32_t groupSize, bool addressPrefix,
                               const char* prefix)
{
    TraceDumpExA(traceId, flags, const_cast<LPBYTE>(bytes), length, groupSize, addressPrefix ? TRUE : FALSE, prefix);
}

void PlatformBackend_DebugOutput(const char* text) { OutputDebugStringA(text); }

void PlatformBackend_DebugOutputWide(const PlatformWChar* text) { OutputDebugStringW(text); }
