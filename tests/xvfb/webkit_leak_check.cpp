// For the test programs that show WebKit views: LeakSanitizer's tracer crashes as such a process ends
// (WebKit's threads are not its to stop), so these run without the leak check, every other check of the
// address sanitizer kept; the headless tests keep the leak check. ASAN_OPTIONS still overrides it.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif
