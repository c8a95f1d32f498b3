// The main loop of a test's server program that clients may also start on demand: started with
// "-Embedding" it appends its pid to the file Q7TEST_STARTS names and ends once idle for
// Q7TEST_IDLE_MS (5000 ms unless set); started by a test it prints "ready" once clients may
// connect and serves until WM_QUIT. Header only: the server programs link the COM transport,
// the shared test library does not.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/com/remote/local_server.h"
#include "platform/ui/window.h"

namespace q7test {

// Whether the program was started on demand; if so, its start is counted.
inline bool StartedOnDemand(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "-Embedding") != 0) return false;
  if (const char* starts = std::getenv("Q7TEST_STARTS")) {
    if (FILE* f = std::fopen(starts, "a")) {
      std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
      std::fclose(f);
    }
  }
  return true;
}

// Serves the calling thread's class objects, registered before; the loop's exit code.
inline int ServeClassObjects(bool onDemand) {
  if (onDemand) {
    const char* idle = std::getenv("Q7TEST_IDLE_MS");
    const DWORD ms = idle ? static_cast<DWORD>(std::atoi(idle)) : 5000;
    return RunLocalServerLoop(ms, ms / 5);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return plat::ui::RunMessageLoop();
}

}  // namespace q7test
