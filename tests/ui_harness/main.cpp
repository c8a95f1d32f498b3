// q7-ui-harness SUBCOMMAND [--screenshot FILE.png]: shows a scene of the
// window layer in the backend the program would choose (GTK when an X
// display opens, else headless), prints each top-level's window and client
// rectangles in screen coordinates, and either writes the screen as shown
// to FILE.png and ends, or runs until its windows are closed or it is told
// to stop (SIGINT, SIGTERM).
//
//   windows   the two-windows picture
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "tests/ui_harness/scenes.h"
#if Q7_WITH_GUI
#include "platform/gtk/backend.h"
#endif

namespace {

int Usage() {
  std::fprintf(stderr, "usage: q7-ui-harness windows [--screenshot FILE.png]\n");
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

void PrintRect(const char* what, const RECT& r) {
  std::printf(" %s %ld %ld %ld %ld", what, static_cast<long>(r.left), static_cast<long>(r.top),
              static_cast<long>(r.right), static_cast<long>(r.bottom));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string scene = argv[1];
  std::string screenshot;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
      screenshot = argv[++i];
    else
      return Usage();
  }
  if (scene != "windows") return Usage();

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  const int stopFd = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);

  std::printf("backend %s\n", ChooseBackend());
  std::vector<HWND> tops = q7test::ShowTwoWindows();
  plat::ui::PumpMessages();
  for (HWND top : tops) {
    RECT window{}, client{};
    GetWindowRect(top, &window);
    GetClientRect(top, &client);
    MapWindowPoints(top, nullptr, reinterpret_cast<POINT*>(&client), 2);
    std::printf("top-level");
    PrintRect("window", window);
    PrintRect("client", client);
    std::printf("\n");
  }
  std::fflush(stdout);
  if (!screenshot.empty()) {
    bool ok = WriteScreenshot(screenshot);
    if (!ok) std::fprintf(stderr, "q7-ui-harness: could not write %s\n", screenshot.c_str());
    for (HWND top : tops) DestroyWindow(top);
    return ok ? 0 : 1;
  }
  if (stopFd >= 0)
    plat::ui::WatchFd(stopFd, [stopFd] {
      signalfd_siginfo info{};
      while (read(stopFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) PostQuitMessage(0);
    });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    bool any = false;
    for (HWND top : tops) any = any || IsWindow(top);
    if (!any) break;
  }
  for (HWND top : tops)
    if (IsWindow(top)) DestroyWindow(top);
  return 0;
}
