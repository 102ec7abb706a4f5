#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/backend.h"

void* PlatformBackend_LocalAlloc(size_t bytes) { return LocalAlloc(LPTR, bytes); }

void PlatformBackend_LocalFree(void* block) { LocalFree(block); }

size_t PlatformBackend_LocalSize(const void* block) { return LocalSize(const_cast<void*>(block)); }

uint32_t Platform_GetLastError() { return GetLastError(); }
void Platform_SetLastError(uint32_t error) { SetLastError(error); }
