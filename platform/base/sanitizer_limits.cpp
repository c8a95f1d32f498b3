#include "platform/base/sanitizer_limits.h"

#include <cstddef>

extern "C" {

const char q7_sanitizer_limits_hooks = 0;

// The lists there are; a binary holds those of the libraries it links.
__attribute__((weak)) Q7SanitizerLimits q7_sanitizer_limits_gtk();
__attribute__((weak)) Q7SanitizerLimits q7_sanitizer_limits_fonts();
__attribute__((weak)) Q7SanitizerLimits q7_sanitizer_limits_discovery();
__attribute__((weak)) Q7SanitizerLimits q7_sanitizer_limits_media();

}  // extern "C"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
namespace {

using Lists = Q7SanitizerLimits (*)();
using Part = const char* Q7SanitizerLimits::*;

// Runs before any constructor, and before the thread sanitizer's state for the thread exists: no
// allocation, no call but to the lists, no instrumentation.
__attribute__((no_sanitize("thread"))) const char* Join(Part part, char* out, std::size_t size) {
  const Lists lists[] = {q7_sanitizer_limits_gtk, q7_sanitizer_limits_fonts, q7_sanitizer_limits_discovery,
                         q7_sanitizer_limits_media};
  std::size_t used = 0;
  for (Lists list : lists) {
    if (list == nullptr) continue;
    const char* text = list().*part;
    for (; text != nullptr && *text != '\0' && used + 1 < size; ++text) out[used++] = *text;
  }
  out[used] = '\0';
  return out;
}

}  // namespace
#endif

#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((no_sanitize("thread"))) const char* __tsan_default_suppressions() {
  static char text[4096];
  return Join(&Q7SanitizerLimits::thread, text, sizeof text);
}
#endif
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  static char text[4096];
  return Join(&Q7SanitizerLimits::leak, text, sizeof text);
}
#endif
