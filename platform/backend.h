// What each backend (platform/posix/, platform/win32/) provides beneath the services whose
// hooks, fault settings and counters are shared (platform/hooks.cpp). Nothing above the seam
// includes this header.
#pragma once

#include "platform/platform.h"

void* PlatformBackend_LocalAlloc(size_t bytes);
void PlatformBackend_LocalFree(void* block);
// The size a block from PlatformBackend_LocalAlloc was made with.
size_t PlatformBackend_LocalSize(const void* block);
uint32_t PlatformBackend_RegOpenKey(PlatformRegistryRoot root, const PlatformWChar* path,
                                    PlatformRegistryAccess access, PlatformRegKey* key);
uint32_t PlatformBackend_RegSetValue(PlatformRegKey key, const PlatformWChar* name, PlatformRegType type,
                                     const void* data, uint32_t size);
// A change watch on the registry key root\path, which need not exist: every
// PlatformBackend_RegWatchCount returns a number at least as large as any it returned before,
// and larger whenever the key may have changed (been created or deleted, or had a value set or
// deleted) since. Null when no watch can be kept. A watch lives until
// PlatformBackend_RegWatchRelease, or as long as the process.
void* PlatformBackend_RegWatchKey(PlatformRegistryRoot root, const PlatformWChar* path);
uint64_t PlatformBackend_RegWatchCount(void* watch);
// Releases a watch (null is ignored); no other call on it may run at the same time.
void PlatformBackend_RegWatchRelease(void* watch);
// A trace line of the calling thread begins or ends (see Platform_RegSwitchesLineBegin).
void PlatformBackend_RegLineBegin();
void PlatformBackend_RegLineEnd();
// Whether a test's regOpenKey hook or a registry fault replaces the real registry now.
bool PlatformShared_RegistryReplaced();
uint32_t PlatformBackend_TraceRegister(const char* name);
void PlatformBackend_TraceVprintf(uint32_t traceId, uint32_t flags, const char* format, va_list args);
void PlatformBackend_TraceDump(uint32_t traceId, uint32_t flags, const uint8_t* bytes,
                               uint32_t length, uint32_t groupSize, bool addressPrefix,
                               const char* prefix);
void PlatformBackend_DebugOutput(const char* text);
void PlatformBackend_DebugOutputWide(const PlatformWChar* text);
uint32_t PlatformBackend_ProtectData(const uint8_t* data, uint32_t length, uint8_t** blob,
                                     uint32_t* blobLength);
uint32_t PlatformBackend_UnprotectData(const uint8_t* blob, uint32_t blobLength, uint8_t** data,
                                       uint32_t* length);
intptr_t PlatformBackend_DialogBox(const PlatformDialogTemplate* dialog, PlatformModule resources,
                                   PlatformWindow parent, PlatformDialogProc proc, intptr_t param);
bool PlatformBackend_WindowRect(PlatformWindow window, PlatformRect* rect);
bool PlatformBackend_MoveWindow(PlatformWindow window, int32_t x, int32_t y);
PlatformModule PlatformBackend_LoadLibrary(const PlatformWChar* name);
void PlatformBackend_FreeLibrary(PlatformModule module);
