// Which sanitizer a test binary is built with, for the few tests that a
// sanitizer's own machinery cannot run (not for hiding reports).
#pragma once

#include <gtest/gtest.h>

#include <string>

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

namespace q7test {

// An address-sanitizer build's library needs its runtime loaded first in a program built without it
// (python3 loading it through ctypes): the prefix for such a command line, empty in other builds.
inline std::string SanitizerPreload() {
  if (Q7_UNDER_ASAN)
    return "LD_PRELOAD=\"$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)\" "
           "ASAN_OPTIONS=detect_leaks=0 ";
  return "";
}

}  // namespace q7test
