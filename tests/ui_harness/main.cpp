// q7-ui-harness: runs pieces of the window framework outside q7 and prints what they made.
//   q7-ui-harness ui NAME   builds the UI description resource NAME and prints its tree: one line a window,
//                           two blanks deeper per level, with name, class, row, column and the properties set
//   q7-ui-harness windows [--screenshot FILE.png]
//                           shows the two-windows picture in the backend the program would choose (GTK when an
//                           X display opens, else headless), prints each top-level's window and client
//                           rectangles in screen coordinates, and either writes the screen as shown to FILE.png
//                           and ends, or runs until its windows are closed or it is told to stop (SIGINT, SIGTERM)
// The language pack is chosen as q7 chooses it, beside this program. Control classes that no library has
// registered yet are recording stand-ins, so a description builds before its controls exist.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/app/conversion.h"
#include "common/app/language.h"
#include "common/ui/core/char_resource.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/core/register_controls.h"
#include "common/ui/core/ui_builder.h"
#include "platform/ui/backend.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "res/UIHarnessResources.h"
#include "tests/ui_doubles/recording_window.h"
#include "tests/ui_doubles/tree_print.h"
#include "tests/ui_harness/scenes.h"
#if Q7_WITH_GUI
#include "platform/gtk/backend.h"
#endif

namespace {

int Usage() {
  std::cerr << "usage: q7-ui-harness ui NAME\n       q7-ui-harness windows [--screenshot FILE.png]\n";
  return 2;
}

int BuildAndPrint(const std::string& name) {
  const std::wstring wide = Utf8ToWide(name);
  CCHARResource resource(wide);
  const unsigned char* bytes = resource.GetData();
  if (resource.GetSize() == 0) {
    std::cerr << "q7-ui-harness: no UI description \"" << name << "\"\n";
    return 1;
  }
  auto* top = new q7test::ui::CRecordingWindow("top-level", true);
  {
    CDefaultUIBuilder builder(wide, top, nullptr);
    std::cout << q7test::ui::Listing(top, builder, {bytes, resource.GetSize()});
  }
  top->Delete();
  return std::cout.good() ? 0 : 1;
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

int ShowWindows(int argc, char** argv) {
  std::string screenshot;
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
}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "windows") return ShowWindows(argc, argv);
  if (argc != 3 || std::string(argv[1]) != "ui") return Usage();
  LoadLanguageLibrary(L"q7");
  AddProgramResources(q7res::UIHarnessResources());
  RegisterFrameworkControls();  // the classes this tree has; stand-ins take the other names
  q7test::ui::RegisterStandIns(GetCtrlFactory());
  return BuildAndPrint(argv[2]);
}
