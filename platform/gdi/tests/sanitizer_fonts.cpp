// The font libraries' sanitizer limits, for every test binary that measures
// or draws text (the window layer's and the UI core's tests take this file
// too). LeakSanitizer cannot follow fontconfig's pointers: its character sets and value lists link their parts by offsets
// from the owning structure, so the fonts of the layer's configuration (kept
// for the process) look unreferenced at exit. ThreadSanitizer does not see
// pango setting fontconfig up on a thread of its own and handing the result
// over under its own (uninstrumented) locks, so it reports the hand-over as
// races in those libraries. Only reports inside the font libraries are left out.
#include "platform/base/sanitizer_limits.h"

Q7_SANITIZER_LIMITS(fonts, "race:libfontconfig.so\nrace:libpangoft2-1.0.so\nrace:libglib-2.0.so\n",
                    "leak:libfontconfig.so\n")
