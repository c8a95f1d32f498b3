// Which sanitizer a test binary is built with, for the few tests that a
// sanitizer's own machinery cannot run (not for hiding reports).
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#define Q7_UNDER_TSAN 1
#else
#define Q7_UNDER_TSAN 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define Q7_UNDER_ASAN 1
#else
#define Q7_UNDER_ASAN 0
#endif

// ThreadSanitizer defers signals and tracks at most 64 held locks per thread.
#define Q7_SKIP_UNDER_TSAN(why) \
  do {                          \
    if (Q7_UNDER_TSAN) GTEST_SKIP() << "not under ThreadSanitizer: " << why; \
  } while (0)
