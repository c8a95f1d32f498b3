// The paint tests draw text, so the font libraries' sanitizer limits apply
// here as in the drawing layer's tests. LeakSanitizer cannot follow
// fontconfig's offset-linked lists. ThreadSanitizer does not see pango
// setting fontconfig up on a thread of its own and handing the result over
// under its own (uninstrumented) locks, so it reports the hand-over as races
// in those libraries. Only reports inside the font libraries are left out.
#include "tests/sanitizers.h"

#if Q7_UNDER_ASAN
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
#if Q7_UNDER_TSAN
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\nrace:libpangoft2-1.0.so\nrace:libglib-2.0.so\n";
}
#endif
