// How the method holds memory, and the one scoped helper that gives it back.
//
// Blocks that cross the host boundary, the work buffer and the short-lived byte buffers of the
// exchanges come zero-filled from the platform's local allocator. Each allocation is traced as
//     "+++<routine> :: Allocated <bytes> bytes at <address>, <site>"
// and each release as
//     "---<routine> :: Free <address> at <site>"  then  "---RasEapFreeMemory :: Enter with <address>"
// since every release repeats the two steps of RasEapFreeMemory (its line, then the release).
// The site is a fixed number per place in the code.
//
// Field elements (wordCount words) and points come from the crypto layer's heap. Everything is
// overwritten with zeros before it is released: the method cannot tell which of its buffers
// will hold a secret (a password, a private value, k, a key), so it wipes them all.
#pragma once

#include <cstdint>

#include "crypto/ec.h"
#include "crypto/hmac.h"
#include "crypto/random.h"

// RasEapFreeMemory's two steps: its trace line, then the release. Null is traced and ignored.
void Local_FreeBlock(void* block);

// size zero-filled bytes from the local allocator, traced on success under routine and site;
// null on failure (the platform's last error is then set).
uint8_t* Local_Allocate(const char* routine, uint32_t size, int32_t site);

// The status of an allocation that just failed: the platform's last error, read before anything
// else runs (a trace line reaches the registry and the debugger, which may overwrite it), and
// ERROR_NOT_ENOUGH_MEMORY when it reads 0, so that the failure is never taken for success.
// Call it first thing after the failed allocation.
[[nodiscard]] uint32_t Local_AllocationError();

// Wipes size bytes of block (nothing for null), traces the release under routine and site,
// then Local_FreeBlock.
void Local_Release(const char* routine, void* block, uint32_t size, int32_t site);

// A zero-filled field element of the curve's wordCount words, or null.
uint64_t* FieldElement_New(const EcCurve* curve);
// Wipes the curve's wordCount words of element (null ignored) and releases it.
void FieldElement_Free(uint64_t* element, const EcCurve* curve);

// --------------------------------------------------------------------------------------------
// Owners for the working values of one call. Each record names a resource and what its release
// needs; Scoped holds one until the end of the scope and hands it to the release routine of its
// kind on every path.

struct LocalBuffer {
    uint8_t* bytes;
    uint32_t size;
    const char* routine;  // the name in the release lines
    int32_t site;         // the site of the release
    bool traceEmpty;      // trace the release lines (address 0) even when nothing was allocated
};

struct ElementBuffer {
    uint64_t* words;
    const EcCurve* curve;
};

void Release(LocalBuffer& buffer);
void Release(ElementBuffer& element);
void Release(EcPoint*& point);
void Release(HmacContext*& context);
void Release(RandomContext*& context);

template <typename T>
struct Scoped {
    T value;
    explicit Scoped(T initial) : value(initial) {}
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    ~Scoped() { Release(value); }
};
