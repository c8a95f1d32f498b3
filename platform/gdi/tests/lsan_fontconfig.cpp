// LeakSanitizer cannot follow fontconfig's pointers: its character sets and
// value lists link their parts by offsets from the owning structure, so the
// fonts of the layer's fontconfig configuration (kept for the process) look
// unreferenced at exit. Only fontconfig's own allocations are left out.
#include "tests/sanitizers.h"

#if Q7_UNDER_ASAN
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
