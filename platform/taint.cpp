// The secret-taint check's two marks, the same in both backends: only the native build runs
// under valgrind.
#include "platform/platform.h"

#if defined(EAPPWD_CT_TAINT)
#include <valgrind/memcheck.h>
#endif

void Platform_MarkPublic(const void* p, size_t length)
{
#if defined(EAPPWD_CT_TAINT)
    VALGRIND_MAKE_MEM_DEFINED(p, length);
#else
    static_cast<void>(p);
    static_cast<void>(length);
#endif
}

void Platform_MarkSecret(const void* p, size_t length)
{
#if defined(EAPPWD_CT_TAINT)
    VALGRIND_MAKE_MEM_UNDEFINED(p, length);
#else
    static_cast<void>(p);
    static_cast<void>(length);
#endif
}
