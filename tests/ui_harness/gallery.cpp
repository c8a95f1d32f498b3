/*
 * Holds the subcommand table and the life that galleries share. Registrations fill the map during
 * static initialisation, and RunRegistered picks the entry for argv[1]. ShowGallery then takes
 * over: it sets up the stop signals, chooses the backend before any window is made, prints the
 * rectangles, and either takes one picture or runs the message loop.
 */
#include "tests/ui_harness/gallery.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>

#include "platform/ui/backend.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#if Q7_WITH_GUI
#include "platform/gtk/backend.h"
#endif

namespace q7test::harness {
namespace {

struct Entry {
  std::string usage;
  GalleryRun run;
};

// Function-local, so registrations from other files' static initialisers find it made.
std::map<std::string, Entry>& Galleries() {
  static std::map<std::string, Entry> galleries;
  return galleries;
}

void PrintRect(const char* what, const RECT& r) {
  std::printf(" %s %ld %ld %ld %ld", what, static_cast<long>(r.left), static_cast<long>(r.top),
              static_cast<long>(r.right), static_cast<long>(r.bottom));
}

}  // namespace

bool RegisterGallery(const char* name, const char* usage, GalleryRun run) {
  // A second registration under the same name replaces the first. The result only gives the
  // macro's static something to be initialised with.
  Galleries()[name] = Entry{usage, run};
  return true;
}

int RunRegistered(int argc, char** argv) {
  if (argc < 2) return Usage();
  auto found = Galleries().find(argv[1]);
  if (found == Galleries().end()) return Usage();
  return found->second.run(argc, argv);
}

int Usage() {
  const char* lead = "usage: ";
  // The map is sorted, so the lines come out by name whatever order the files registered in.
  for (const auto& [name, entry] : Galleries()) {
    std::cerr << lead << "q7-ui-harness " << entry.usage << "\n";
    lead = "       ";
  }
  return 2;
}

const char* ChooseBackend() {
#if Q7_WITH_GUI
  plat::gtk::InstallBackendIfDisplay([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  return plat::ui::Backend().Name();
#else
  return plat::ui::SelectBackend();
#endif
}

bool WriteScreenshot(const std::string& path) {
#if Q7_WITH_GUI
  if (std::strcmp(plat::ui::Backend().Name(), "gtk") == 0) return plat::gtk::WriteDisplayPng(path);
#endif
  return plat::ui::WriteScreenPng(path);
}

int ShowGallery(int argc, char** argv, const std::function<std::vector<HWND>()>& show,
                const std::function<void()>& cleanup) {
  std::string screenshot;
  // Starts after the program and subcommand names. A "--screenshot" with no file after it ends in
  // the usage text.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
      screenshot = argv[++i];
    else
      return Usage();
  }

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before the backend starts, so that threads made later inherit the mask and a signal
  // waits for the descriptor instead of killing the process.
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  const int stopFd = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);

  std::printf("backend %s\n", ChooseBackend());
  std::vector<HWND> tops = show();
  // Handles the messages already waiting before the windows are measured and pictured.
  plat::ui::PumpMessages();
  for (HWND top : tops) {
    RECT window{}, client{};
    GetWindowRect(top, &window);
    GetClientRect(top, &client);
    // Treats the rectangle as two points and moves both to the screen: a 300 by 200 client at
    // 48,66 becomes 48 66 348 266.
    MapWindowPoints(top, nullptr, reinterpret_cast<POINT*>(&client), 2);
    std::printf("top-level");
    PrintRect("window", window);
    PrintRect("client", client);
    std::printf("\n");
  }
  // Piped output is buffered, and a reader needs these lines while the loop below still runs.
  std::fflush(stdout);
  auto destroy = [&] {
    if (cleanup) cleanup();
    // The cleanup may have destroyed some windows itself, hence the check on each handle.
    for (HWND top : tops)
      if (IsWindow(top)) DestroyWindow(top);
  };
  if (!screenshot.empty()) {
    bool ok = WriteScreenshot(screenshot);
    if (!ok) std::fprintf(stderr, "q7-ui-harness: could not write %s\n", screenshot.c_str());
    destroy();
    return ok ? 0 : 1;
  }
  if (stopFd >= 0)
    plat::ui::WatchFd(stopFd, [stopFd] {
      signalfd_siginfo info{};
      while (read(stopFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) PostQuitMessage(0);
    });
  MSG msg;
  // Stops on WM_QUIT (0) and on an error (-1).
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    // Looks after each message whether a top-level is left, so closing the last one ends the run
    // without a quit message.
    bool any = false;
    for (HWND top : tops) any = any || IsWindow(top);
    if (!any) break;
  }
  destroy();
  return 0;
}

}  // namespace q7test::harness
