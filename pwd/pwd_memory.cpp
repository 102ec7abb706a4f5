#include "pwd/pwd_memory.h"

#include <cstring>

#include "crypto/common.h"
#include "platform/platform.h"
#include "platform/raseap.h"
#include "support/trace.h"

void Local_FreeBlock(void* block)
{
    TracePrint(TRACE_VERBOSE, "---RasEapFreeMemory :: Enter with %08X", TracePtr(block));
    Platform_LocalFree(block);
}

uint8_t* Local_Allocate(const char* routine, uint32_t size, int32_t site)
{
    auto* block = static_cast<uint8_t*>(Platform_LocalAlloc(size));
    if (block != nullptr)
        TracePrint(TRACE_VERBOSE, "+++%s :: Allocated %d bytes at %08X, %d", routine,
                   static_cast<int32_t>(size), TracePtr(block), site);
    return block;
}

uint32_t Local_AllocationError()
{
    const uint32_t error = Platform_GetLastError();
    return error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY;
}

void Local_Release(const char* routine, void* block, uint32_t size, int32_t site)
{
    if (block != nullptr)
        SecureZero(block, size);
    TracePrint(TRACE_VERBOSE, "---%s :: Free %08X at %d", routine, TracePtr(block), site);
    Local_FreeBlock(block);
}

uint64_t* FieldElement_New(const EcCurve* curve)
{
    const size_t bytes = static_cast<size_t>(curve->field->wordCount) * sizeof(uint64_t);
    auto* element = static_cast<uint64_t*>(Heap_Alloc(bytes));
    if (element != nullptr)
        std::memset(element, 0, bytes);
    return element;
}

void FieldElement_Free(uint64_t* element, const EcCurve* curve)
{
    if (element == nullptr)
        return;
    SecureZero(element, static_cast<size_t>(curve->field->wordCount) * sizeof(uint64_t));
    Heap_Free(element);
}

void Release(LocalBuffer& buffer)
{
    if (buffer.bytes != nullptr || buffer.traceEmpty)
        Local_Release(buffer.routine, buffer.bytes, buffer.size, buffer.site);
    buffer.bytes = nullptr;
}

void Release(ElementBuffer& element)
{
    FieldElement_Free(element.words, element.curve);
    element.words = nullptr;
}

void Release(EcPoint*& point)
{
    Ec_FreePoint(point);
    point = nullptr;
}

void Release(HmacContext*& context)
{
    if (context != nullptr)
        static_cast<void>(H_Free(&context));
}

void Release(RandomContext*& context)
{
    RANDOM_disposeContext(context);
    context = nullptr;
}
