// q7_regsvr [-u] LIBRARY: registers an in-process server (or unregisters it with -u) by calling its
// DllRegisterServer (DllUnregisterServer). Exit status 0 on success, 1 on failure, 2 for bad arguments.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/hresult.h"

int main(int argc, char** argv) {
  bool unregister = false;
  const char* library = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0 && !unregister)
      unregister = true;
    else if (!library && argv[i][0] != '-')
      library = argv[i];
    else
      library = nullptr, i = argc;
  }
  if (!library) {
    std::fprintf(stderr, "usage: q7_regsvr [-u] LIBRARY\n");
    return 2;
  }
  // A path without a slash would be looked up in the library path, not taken as a file here.
  std::string path = library;
  if (path.find('/') == std::string::npos) path = "./" + path;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "q7_regsvr: %s does not load: %s\n", library, ::dlerror());
    return 1;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto call = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, entry));
  if (!call) {
    std::fprintf(stderr, "q7_regsvr: %s has no %s\n", library, entry);
    ::dlclose(handle);
    return 1;
  }
  const HRESULT hr = call();
  ::dlclose(handle);
  if (FAILED(hr)) {
    std::fprintf(stderr, "q7_regsvr: %s of %s failed: 0x%08X\n", entry, library, unsigned(hr));
    return 1;
  }
  std::printf("%s: %s succeeded\n", library, entry);
  return 0;
}
