// What the sanitizers leave unreported inside outside libraries, by library
// name only, never our frames. The sanitizer runtimes ask a binary once, at
// start-up, before any constructor has run, through one hook each; a library
// that brings outside libraries whose own (uninstrumented) locking or caches
// the sanitizers misread names them with Q7_SANITIZER_LIMITS, and the one
// definition of each hook (platform/base) joins the lists the binary holds.
// A binary taking several (the GTK backend, the font libraries, the discovery
// service) still has one hook with all of them.
#pragma once

extern "C" {

struct Q7SanitizerLimits {
  const char* thread;  // ThreadSanitizer suppressions, one a line
  const char* leak;    // LeakSanitizer suppressions
};

// Referenced by every list, so that a binary holding one links the hooks too.
extern const char q7_sanitizer_limits_hooks;

}  // extern "C"

// NAME is one of the names platform/base/sanitizer_limits.cpp asks for. Weak, so
// that two libraries of one binary may bring the same list.
// Asked before the thread sanitizer's own thread state exists: not instrumented.
#define Q7_SANITIZER_LIMITS(NAME, THREAD, LEAK)                                                       \
  extern "C" __attribute__((weak, no_sanitize("thread"))) Q7SanitizerLimits q7_sanitizer_limits_##NAME() { \
    return {THREAD, LEAK};                                                                            \
  }                                                                                                   \
  [[gnu::used]] static const char* const q7_sanitizer_limits_pull_##NAME = &q7_sanitizer_limits_hooks;
