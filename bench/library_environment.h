// The native library's settings for a benchmark program: registry, trace and protection
// folders of this run (removed at exit) and the tracing key with the debugger copy and the
// trace service's file tracing both off, as a library is deployed. Once per process.
#pragma once

namespace bench {

void PrepareLibraryEnvironment();

}  // namespace bench
