// A shared library that is no in-process server: it has none of the entry points.
extern "C" __attribute__((visibility("default"))) int NotAnEntryPoint() { return 1; }
