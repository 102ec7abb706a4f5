// The trace lines that describe what the host passed in.
#pragma once

#include <cstdint>

#include "platform/raseap.h"

// One line per set RAS_EAP_FLAG_* bit, in bit order, each a tab and the flag's name
// (TRACE_VERBOSE).
void TraceEapFlags(uint32_t flags);

// The listing of a PPP_EAP_INPUT under the routine's name: flags, identity, password (never
// emitted), user data, connection data, interactive data and the sizes of the records
// (TRACE_VERBOSE). Blocks shown as wide strings are read no further than their sizes.
void TraceEapInput(const char* routine, const PPP_EAP_INPUT* input);
