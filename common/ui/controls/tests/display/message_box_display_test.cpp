// The framework's message box under a real display (a private Xvfb, the GTK backend): the box's own window
// is centred on its owner's, and Return pressed by xdotool, a real key through the X server, answers it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "common/app/app_context.h"
#include "common/ui/controls/vrn_msg_box.h"
#include "platform/comctl/button.h"  // ICC_STANDARD_CLASSES
#include "platform/comctl/commctrl.h"
#include "platform/gtk/backend.h"
#include "tests/xvfb/display_loop.h"
#include "tests/xvfb/xvfb.h"

namespace {

// Shows a modal message box over a plain owner window and answers it from a second thread, since
// PresentMessageBox holds the main thread until then. The second thread runs xdotool through
// Shell, which returns what the command printed, or nothing if popen fails. It measures both
// windows while the box is up and then presses Return. The main thread joins it before reading the
// strings it filled, and CentreOf turns them into the points to compare.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

// The centre of the X window "getwindowgeometry --shell" describes.
POINT CentreOf(const std::string& shell) {
  std::istringstream in(shell);
  std::string line;
  long x = 0, y = 0, w = 0, h = 0;
  while (std::getline(in, line)) {
    // rfind with position 0 matches only at the start of the line. A value that is not printed
    // stays 0; X=300 with WIDTH=200 gives a centre of 400.
    if (line.rfind("X=", 0) == 0) x = std::stol(line.substr(2));
    if (line.rfind("Y=", 0) == 0) y = std::stol(line.substr(2));
    if (line.rfind("WIDTH=", 0) == 0) w = std::stol(line.substr(6));
    if (line.rfind("HEIGHT=", 0) == 0) h = std::stol(line.substr(7));
  }
  return POINT{static_cast<int>(x + w / 2), static_cast<int>(y + h / 2)};
}

TEST(MessageBoxDisplay, TheBoxIsCentredOnItsOwnersWindowAndAReturnKeyAnswersIt) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  unsetenv("Q7_HEADLESS");
  ASSERT_TRUE(plat::gtk::InstallBackendIfDisplay([](const std::string&) {}));
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&init);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hbrBackground = GetSysColorBrush(COLOR_APPWORKSPACE);
  wc.lpszClassName = L"BoxDisplayOwner";
  RegisterClassExW(&wc);
  HWND owner = CreateWindowExW(0, L"BoxDisplayOwner", L"Box owner", WS_POPUP | WS_CAPTION | WS_VISIBLE, 260, 180,
                               640, 420, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  SetActiveWindow(owner);
  // No argument of PresentMessageBox below names this window; being active and the application's
  // main window is what makes it the owner.
  GetAppContext()->SetMainWnd(owner);
  // The thread's search for the owner has no --sync and so does not wait for it; the window has to
  // be visible beforehand.
  ASSERT_TRUE(q7test::ServeUntil([&] { return IsWindowVisible(owner) != FALSE; }));

  // The timeout ends a search for a window that never shows, so the thread can always be joined.
  const std::string display = "DISPLAY=" + xvfb.Display() + " timeout 20 xdotool ";
  std::string boxGeometry, ownerGeometry;
  std::atomic<bool> done{false};
  std::thread keys([&] {
    // The thread starts before the box exists, and --sync waits for it to appear. The geometry is
    // read before Return is sent, because the key closes the box.
    boxGeometry = Shell(display + "search --sync --onlyvisible --name '^Xvfb box$' getwindowgeometry --shell %1");
    ownerGeometry = Shell(display + "search --onlyvisible --name '^Box owner$' getwindowgeometry --shell %1");
    // The key goes to the window with the focus, so the box is focused first and --sync waits
    // until it has it.
    Shell(display + "search --onlyvisible --name '^Xvfb box$' windowfocus --sync %1 key Return 2>&1");
    done = true;
  });
  const int answer = vrn::ui::PresentMessageBox(nullptr, L"Stop the recording?", L"Xvfb box", nullptr,
                                                MB_OKCANCEL | MB_ICONQUESTION, 0);
  // The box may be answered before the last xdotool has ended, so the loop is served until the
  // thread is through. The flag is atomic as both threads use it.
  q7test::ServeUntil([&] { return done.load(); });
  keys.join();
  // Return presses the default button, which is OK, the first one, as no other default is asked
  // for.
  EXPECT_EQ(answer, IDOK);
  ASSERT_NE(boxGeometry.find("WIDTH="), std::string::npos) << boxGeometry;
  ASSERT_NE(ownerGeometry.find("WIDTH="), std::string::npos) << ownerGeometry;
  const POINT box = CentreOf(boxGeometry), own = CentreOf(ownerGeometry);
  // CentreOf halves whole numbers, so an odd size loses half a pixel: a width of 301 counts as
  // 150. One pixel of difference is therefore allowed.
  EXPECT_LE(std::abs(box.x - own.x), 1) << boxGeometry << ownerGeometry;
  EXPECT_LE(std::abs(box.y - own.y), 1) << boxGeometry << ownerGeometry;
  // A modal box disables its owner while it is up and has to enable it again at the end.
  EXPECT_TRUE(IsWindowEnabled(owner));
  // Cleared before the window is destroyed, so the context does not keep a dead handle.
  GetAppContext()->SetMainWnd(nullptr);
  DestroyWindow(owner);
  q7test::ServeUntil([] { return true; });
}

}  // namespace
