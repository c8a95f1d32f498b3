// q7 and the configuration view under Xvfb, where GTK does what only it does: the real top-level with the
// desktop's caption and its close box, WebKit's native child loading the page from [::1]:PORT, and the
// page's script calling the bridge through the web process's window.external.
#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/free_port.h"
#include "tests/temp_home.h"
#include "platform/registry/registry.h"
#include "tests/xvfb/xvfb.h"

namespace {

namespace fs = std::filesystem;

class GtkFirstLight : public ::testing::Test {
 protected:
  void SetUp() override {
#if !Q7_WITH_GUI
    GTEST_SKIP() << "built without the GTK backend";
#endif
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
    program = (build / "server/app/q7").string();
    harness = (build / "tests/ui_harness/q7-ui-harness").string();
    if (access(program.c_str(), X_OK) != 0 || access(harness.c_str(), X_OK) != 0) GTEST_SKIP() << "not built";
    if (!xvfb.Running()) GTEST_SKIP() << "no Xvfb: " << xvfb.Error();
    port = q7test::FreeTcpPort();
  }
  void Start(q7test::ScopedChild& child, const std::string& exe, std::vector<std::string> args, bool display,
             std::vector<std::string> env = {}) {
    std::vector<std::string> words{"-u", "WAYLAND_DISPLAY"};
    if (display)
      words.push_back("DISPLAY=" + xvfb.Display());
    else
      words.insert(words.end(), {"-u", "DISPLAY"});
    words.insert(words.end(), env.begin(), env.end());
#ifdef __SANITIZE_ADDRESS__
    // A process with a WebKit view makes LeakSanitizer's tracer crash as it ends (any such program of this
    // tree, the html gallery too): the leak check is left to the headless runs.
    if (display) words.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
    words.push_back(exe);
    words.insert(words.end(), args.begin(), args.end());
    child.process = q7test::StartWithOutput("/usr/bin/env", words);
    ASSERT_GT(child.process.pid, 0);
  }
  std::string X(const std::string& command) {
    return q7test::RunCommand("DISPLAY=" + xvfb.Display() + " " + command + " 2>&1");
  }
  std::string Example() const { return std::string(Q7_TEST_SOURCE_DIR) + "/examples/default.q7cfg"; }

  q7test::TempHome home;
  q7test::Xvfb xvfb;
  std::string program, harness;
  int port = 0;
};

TEST_F(GtkFirstLight, TheFrameHasTheDesktopsCaptionAndItsCloseBoxEndsQ7) {
  const std::string png = (home / "gtk.png").string();
  q7test::ScopedChild q7;
  Start(q7, program, {"-f", Example(), "-p", std::to_string(port)}, true, {"Q7_UI_SNAPSHOT=" + png});
  ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "The screen was written")) << q7.text;
  EXPECT_NE(q7.text.find("Windows are drawn by the gtk backend"), std::string::npos) << q7.text;
  {
    // The page as WebKit drew it once its script had run: the item's green input and output boxes.
    cairo_surface_t* picture = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
    const int w = cairo_image_surface_get_width(picture), h = cairo_image_surface_get_height(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    const unsigned char* data = cairo_image_surface_get_data(picture);
    int green = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint32_t c = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
        const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        green += g > 180 && r > 120 && r < 190 && b < 110;
      }
    cairo_surface_destroy(picture);
    EXPECT_GT(green, 5000) << "no item box in " << png;
  }
  const std::string caption = "default - Voren Q7 Server (x64) (1.1.0.0)";
  std::istringstream ids(X("xdotool search --name '^" + caption.substr(0, 20) + "'"));
  std::string id;
  std::getline(ids, id);
  ASSERT_FALSE(id.empty());
  const std::string props = X("xprop -id " + id + " WM_NAME _MOTIF_WM_HINTS");
  EXPECT_NE(props.find("WM_NAME("), std::string::npos) << props;
  EXPECT_NE(props.find(") = \"" + caption + "\"\n"), std::string::npos) << props;
  // No hint that takes the decorations away (a motif hint, when there is one, keeps them).
  const std::size_t motif = props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = ");
  if (motif != std::string::npos) {
    EXPECT_EQ(props.find("0x2, 0x0, 0x0", motif), std::string::npos) << props;
  }
  // What a window manager sends when the user closes the window.
  X("python3 " + std::string(Q7_TEST_SOURCE_DIR) + "/server/ui/tests/send_delete.py " + id);
  const int status = q7.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << q7.text;
  EXPECT_NE(q7.text.find("The window was closed; stopping"), std::string::npos) << q7.text;
  // The placement the close stored: 1024 x 500 centred on the 1280 x 1024 screen, grown to 600 high.
  const std::string hive = q7test::ReadFile(plat::RegHiveFile(plat::RegHive::CurrentUser));
  const std::size_t key = hive.find("\\Layouts\\MainFrame]");
  ASSERT_NE(key, std::string::npos) << hive;
  EXPECT_NE(hive.find("\"WindowPos\"=\"128,262,1152,862\"", key), std::string::npos) << hive;
}

// The stored placement: the text of "WindowPos" and the number of "ShowCmd" under the layout key.
std::pair<std::string, std::string> StoredPlacement() {
  const std::string hive = q7test::ReadFile(plat::RegHiveFile(plat::RegHive::CurrentUser));
  const std::size_t key = hive.find("\\Layouts\\MainFrame]");
  if (key == std::string::npos) return {};
  auto value = [&](const std::string& name) {
    const std::size_t at = hive.find("\"" + name + "\"=", key);
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + name.size() + 3, end = hive.find('\n', from);
    return hive.substr(from, end - from);
  };
  return {value("WindowPos"), value("ShowCmd")};
}

TEST_F(GtkFirstLight, UnderAWindowManagerTheMaximisedStateAndTheNormalRectangleAreKept) {
  if (access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "no openbox (scripts/setup installs it)";
  q7test::ScopedChild wm;
  Start(wm, "/usr/bin/openbox", {"--sm-disable"}, true);
  // The window manager is up once it names its check window on the root.
  for (int i = 0; i < 200 && X("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") == std::string::npos; ++i)
    q7test::ReadOutputFor(wm.process.fd, wm.text, 50);
  ASSERT_NE(X("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id"), std::string::npos) << wm.text;
  // One run: shown (the screen written once the page is there), maximised when asked, closed by the manager.
  auto run = [&](bool maximize) {
    const std::string png = (home / "wm.png").string();
    q7test::ScopedChild q7;
    Start(q7, program, {"-f", Example(), "-p", std::to_string(port)}, true, {"Q7_UI_SNAPSHOT=" + png});
    if (!q7test::ReadOutputUntil(q7.process.fd, q7.text, "The screen was written")) {
      ADD_FAILURE() << q7.text;
      return;
    }
    std::istringstream ids(X("xdotool search --name '^default - Voren Q7'"));
    std::string id;
    std::getline(ids, id);
    ASSERT_FALSE(id.empty());
    if (maximize) {
      X("python3 " + std::string(Q7_TEST_SOURCE_DIR) + "/server/ui/tests/send_delete.py " + id + " maximize");
      for (int i = 0; i < 200 && X("xprop -id " + id + " _NET_WM_STATE").find("MAXIMIZED_HORZ") == std::string::npos;
           ++i)
        q7test::ReadOutputFor(q7.process.fd, q7.text, 50);
      EXPECT_NE(X("xprop -id " + id + " _NET_WM_STATE").find("MAXIMIZED_HORZ"), std::string::npos);
      // The state's property reached q7 before the close below does (one server, events in order).
    }
    X("python3 " + std::string(Q7_TEST_SOURCE_DIR) + "/server/ui/tests/send_delete.py " + id);
    const int status = q7.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << q7.text;
  };
  run(false);
  const auto first = StoredPlacement();
  ASSERT_FALSE(first.first.empty());
  EXPECT_EQ(first.second, "dword:00000001");
  // Started and closed again without a change: the same rectangle (the decorations add nothing).
  run(false);
  EXPECT_EQ(StoredPlacement(), first);
  // Maximised, then closed: the show state says so, the rectangle stays the normal one.
  run(true);
  const auto maximised = StoredPlacement();
  EXPECT_EQ(maximised.second, "dword:00000003");
  EXPECT_EQ(maximised.first, first.first);
  kill(wm.process.pid, SIGTERM);
  wm.Wait();
}

// The X server's screen as a program sees it now (x_capture.py), pixels 0xRRGGBB.
struct Screen {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The screen read back from x_capture.py's P6 file; empty when it is not one.
Screen ReadScreen(const std::string& ppm) {
  Screen screen;
  const std::string bytes = q7test::ReadFile(ppm);
  std::istringstream head(bytes);
  std::string magic;
  int max = 0;
  head >> magic >> screen.width >> screen.height >> max;
  const std::size_t data = static_cast<std::size_t>(head.tellg()) + 1;
  if (magic != "P6" || bytes.size() < data + static_cast<std::size_t>(screen.width) * screen.height * 3) return Screen{};
  screen.pixels.resize(static_cast<std::size_t>(screen.width) * screen.height);
  for (std::size_t i = 0; i < screen.pixels.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + data + i * 3;
    screen.pixels[i] = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  }
  return screen;
}

TEST_F(GtkFirstLight, CtrlAltDDocksDetailsAndAClickOnThePagesItemCaptionsIt) {
  const std::string png = (home / "gtk.png").string();
  q7test::ScopedChild q7;
  Start(q7, program, {"-f", Example(), "-p", std::to_string(port)}, true, {"Q7_UI_SNAPSHOT=" + png});
  ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "The screen was written")) << q7.text;
  std::istringstream ids(X("xdotool search --name '^default - Voren Q7'"));
  std::string id;
  std::getline(ids, id);
  ASSERT_FALSE(id.empty());
  const std::string ppm = (home / "screen.ppm").string();
  auto capture = [&] {
    X("python3 " + std::string(Q7_TEST_SOURCE_DIR) + "/server/ui/tests/x_capture.py " + ppm);
    return ReadScreen(ppm);
  };
  // The frame's client part as placed on the 1280 x 1024 screen (the frame at 128,262 with its border and
  // caption around it); the Details view's caption row below the bars.
  const int left = 128 + 4, top = 262 + 4 + 22;
  const auto captionInk = [&](const Screen& s) {
    int n = 0;
    for (int y = top + 88; y < top + 116; ++y)
      for (int x = left + 4; x < left + 540; ++x) {
        const std::uint32_t c = s.at(x, y);
        n += ((c >> 16) & 0xFF) < 0x60 && ((c >> 8) & 0xFF) < 0x60 && (c & 0xFF) < 0x60;
      }
    return n;
  };
  X("xdotool windowfocus --sync " + id);
  X("xdotool key ctrl+alt+d");
  // Docked at the left, where the page was: the view's caption row has text.
  Screen screen;
  int ink = 0;
  for (int i = 0; i < 100 && ink == 0; ++i) {
    screen = capture();
    if (screen.width != 1280) break;
    ink = captionInk(screen);
  }
  ASSERT_EQ(screen.width, 1280);
  ASSERT_GT(ink, 50) << "no Details panel at the left";
  for (int i = 0; i < 5; ++i) ink = std::max(ink, captionInk(capture()));  // the whole of "Please select an item"
  const int noItemInk = ink;
  // The page's item box (its input's green), to the right of the panel, clicked: the page shows the item and
  // tells the frame, whose Details panel captions it "Simulator Q7 (Sine waves of the example channels)" in
  // its light caption font: well over the ink of "Please select an item" (its text is 2.4 times as long).
  for (int i = 0; i < 100; ++i) {
    long sx = 0, sy = 0, n = 0;
    for (int y = top + 80; y < top + 560; ++y)
      for (int x = left + 560; x < left + 1024; ++x) {
        const std::uint32_t c = screen.at(x, y);
        const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        if (g > 180 && r > 120 && r < 190 && b < 110) sx += x, sy += y, ++n;
      }
    if (n > 500) {
      X("xdotool mousemove " + std::to_string(sx / n) + " " + std::to_string(sy / n) + " click 1");
      break;
    }
    screen = capture();  // the page lays itself out again in its narrower room
  }
  // The page may have selected the item as it loaded, so the caption before the click can already be the
  // item's: the check is that it is the item's after it (1,000 dark pixels in the headless picture, where
  // "Please select an item" has about 200).
  constexpr int kItemCaptionInk = 700;
  for (int i = 0; i < 100 && ink <= kItemCaptionInk; ++i) ink = captionInk(capture());
  EXPECT_GT(ink, kItemCaptionInk) << "the Details panel does not caption the item (" << noItemInk << " before)";
  X("python3 " + std::string(Q7_TEST_SOURCE_DIR) + "/server/ui/tests/send_delete.py " + id);
  const int status = q7.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << q7.text;
}

TEST_F(GtkFirstLight, ThePageInWebKitBeatsThroughTheBridgeAndStays) {
  q7test::ScopedChild q7;  // the page's server, headless
  Start(q7, program, {"-f", Example(), "-p", std::to_string(port)}, false);
  ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "Server started")) << q7.text;
  q7test::ScopedChild view;
  Start(view, harness, {"configview", "--port", std::to_string(port)}, true);
  ASSERT_TRUE(q7test::ReadOutputUntil(view.process.fd, view.text, "page loaded")) << view.text;
  // The page's script beats once a second through window.external; three beats and no second load.
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = view.text.find(what); at != std::string::npos; at = view.text.find(what, at + 1)) ++n;
    return n;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count("HeartBeat\n") < 3 && std::chrono::steady_clock::now() < end)
    q7test::ReadOutputFor(view.process.fd, view.text, 200);
  ASSERT_GE(count("HeartBeat\n"), 3u) << view.text;
  EXPECT_EQ(count("page loaded"), 1u) << view.text;
  kill(view.process.pid, SIGINT);
  view.Wait();
  kill(q7.process.pid, SIGINT);
  q7.Wait();
}

// The pixels of the rectangle [x0, x1) x [y0, y1) near the colour (each channel within 24).
int CountNear(const Screen& s, int x0, int y0, int x1, int y1, std::uint32_t colour) {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(s.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(s.width, x1); ++x) {
      const std::uint32_t c = s.at(x, y);
      bool near = true;
      for (int shift : {16, 8, 0}) near = near && std::abs(int((c >> shift) & 0xFF) - int((colour >> shift) & 0xFF)) <= 24;
      n += near;
    }
  return n;
}

// A window's rectangle on the screen from xdotool (x, y, width, height).
std::vector<int> Geometry(const std::string& text) {
  std::vector<int> g;
  const std::size_t at = text.find("Position: ");
  const std::size_t size = text.find("Geometry: ");
  if (at == std::string::npos || size == std::string::npos) return g;
  int x = 0, y = 0, w = 0, h = 0;
  if (std::sscanf(text.c_str() + at, "Position: %d,%d", &x, &y) != 2) return g;
  if (std::sscanf(text.c_str() + size, "Geometry: %dx%d", &w, &h) != 2) return g;
  return {x, y, w, h};
}

// q7 copied with what it needs into a program folder more than 400 characters deep (as an install lays it
// out: the units below the prefix, the program, its libraries and shipped files in lib/q7); its path.
std::string DeepCopyOfQ7(const fs::path& home, const std::string& program) {
  fs::path prefix = home;
  for (int i = 0; i < 8; ++i) prefix /= std::string(49, 'd');
  const fs::path folder = prefix / "lib" / "q7";
  fs::create_directories(folder);
  const fs::path built = fs::path(program).parent_path();
  for (const char* name : {"q7", "libvoren-discovery.so", "credits.htm", "licences.htm", "eula.rtf"})
    fs::copy_file(built / name, folder / name);
  fs::copy_file(built.parent_path().parent_path() / "platform/gtk/webkit/libq7webkit.so", folder / "libq7webkit.so");
  fs::create_directories(prefix / "Common/1.0");
  fs::copy(built.parent_path().parent_path() / "Common/1.0/Units", prefix / "Common/1.0/Units",
           fs::copy_options::recursive);
  return (folder / "q7").string();
}

TEST_F(GtkFirstLight, AltHAOpensTheAboutBoxWhoseCreditsShowTheShippedPageAndItsLinkStaysInside) {
  // From a program folder deeper than any fixed path buffer the dialogs would have held.
  const std::string deep = DeepCopyOfQ7(home / "install", program);
  ASSERT_GT(fs::path(deep).parent_path().string().size(), 400u);
  // A desktop opener that only records what it was asked to open.
  const fs::path bin = home / "bin";
  fs::create_directories(bin);
  const std::string opened = (home / "opened.txt").string();
  q7test::WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> " + opened + "\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string png = (home / "gtk.png").string();
  q7test::ScopedChild q7;
  Start(q7, deep, {"-f", Example(), "-p", std::to_string(port)}, true,
        {"PATH=" + bin.string() + ":" + std::getenv("PATH")});
  ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "Server started with")) << q7.text;
  std::istringstream ids(X("timeout 20 xdotool search --sync --onlyvisible --name '^default - Voren Q7'"));
  std::string frame;
  std::getline(ids, frame);
  ASSERT_FALSE(frame.empty());
  X("xdotool windowfocus --sync " + frame);
  X("xdotool key alt+h");
  X("xdotool key a");
  std::string about;
  std::istringstream found(X("timeout 20 xdotool search --sync --onlyvisible --name '^About Q7$'"));
  std::getline(found, about);
  ASSERT_FALSE(about.empty()) << q7.text;
  EXPECT_NE(about, frame);
  EXPECT_NE(X("xprop -id " + about + " WM_NAME").find("= \"About Q7\""), std::string::npos);
  // "Credits...": second on the button bar's left, where the headless gallery draws it (client 128, 429).
  X("xdotool mousemove --window " + about + " 128 429 click 1");
  std::string credits;
  std::istringstream creditsFound(X("timeout 20 xdotool search --sync --onlyvisible --name '^Credits$'"));
  std::getline(creditsFound, credits);
  ASSERT_FALSE(credits.empty()) << q7.text;
  const std::vector<int> g = Geometry(X("xdotool getwindowgeometry " + credits));
  ASSERT_EQ(g.size(), 4u);
  const std::string ppm = (home / "screen.ppm").string();
  auto capture = [&] {
    X("python3 " + std::string(Q7_TEST_SOURCE_DIR) + "/server/ui/tests/x_capture.py " + ppm);
    return ReadScreen(ppm);
  };
  // WebKit's rendering of credits.htm: its heading's text in #1E3C8C.
  Screen screen;
  int heading = 0;
  for (int i = 0; i < 200 && heading < 100; ++i) {
    screen = capture();
    if (screen.width == 0) break;
    heading = CountNear(screen, g[0], g[1], g[0] + g[2], g[1] + 80, 0x1E3C8C);
  }
  ASSERT_GE(heading, 100) << "no heading of credits.htm";
  // Its link in WebKit's link blue: clicked, the linked page loads in the same dialog (its heading green).
  int lx = -1, ly = -1;
  for (int y = g[1]; y < g[1] + g[3] && lx < 0; ++y)
    for (int x = g[0]; x < g[0] + g[2] && lx < 0; ++x)
      if (CountNear(screen, x, y, x + 1, y + 1, 0x0000EE) == 1) lx = x, ly = y;
  ASSERT_GE(lx, 0) << "no link on the page";
  X("xdotool mousemove " + std::to_string(lx + 2) + " " + std::to_string(ly + 2) + " click 1");
  int linked = 0;
  for (int i = 0; i < 200 && linked < 100; ++i) {
    screen = capture();
    if (screen.width == 0) break;
    linked = CountNear(screen, g[0], g[1], g[0] + g[2], g[1] + 80, 0x2E7D32);
  }
  EXPECT_GE(linked, 100) << "the linked page did not show in the dialog";
  EXPECT_FALSE(fs::exists(opened)) << q7test::ReadFile(opened);
  EXPECT_EQ(X("xdotool search --onlyvisible --name '^Credits$' | wc -l"), "1");
  // Escape closes the credits; "EULA..." (first on the bar, client 45, 429) shows the shipped agreement.
  X("xdotool windowfocus --sync " + credits + " key Escape");
  std::string gone = "?";
  for (int i = 0; i < 200 && gone != "0"; ++i) gone = X("xdotool search --onlyvisible --name '^Credits$' | wc -l");
  ASSERT_EQ(gone, "0");
  X("xdotool mousemove --window " + about + " 45 429 click 1");
  std::string eula;
  std::istringstream eulaFound(
      X("timeout 20 xdotool search --sync --onlyvisible --name '^End User License Agreement$'"));
  std::getline(eulaFound, eula);
  ASSERT_FALSE(eula.empty()) << q7.text;
  const std::vector<int> e = Geometry(X("xdotool getwindowgeometry " + eula));
  ASSERT_EQ(e.size(), 4u);
  int text = 0;
  for (int i = 0; i < 200 && text < 3000; ++i) {
    screen = capture();
    if (screen.width == 0) break;
    text = CountNear(screen, e[0] + 8, e[1] + 30, e[0] + e[2] - 30, e[1] + e[3] - 60, 0x000000);
  }
  EXPECT_GE(text, 3000) << "no text of eula.rtf";
  X("xdotool windowfocus --sync " + eula + " key Escape");
  // Escape closes the about box too; q7 still answers.
  X("xdotool windowfocus --sync " + about + " key Escape");
  std::string left = "?";
  for (int i = 0; i < 200 && left != "0"; ++i)
    left = X("xdotool search --onlyvisible --name '^(About Q7|Credits|End User License Agreement)$' | wc -l");
  EXPECT_EQ(left, "0");
  const std::string answer =
      X("curl -sS -o /dev/null -w '%{http_code}' --max-time 10 'http://[::1]:" + std::to_string(port) + "/ui/Server'");
  EXPECT_EQ(answer, "200");
  kill(q7.process.pid, SIGTERM);
  q7.Wait();
}

TEST_F(GtkFirstLight, AnAutomationClientsShowHelpAboutShowsTheBoxAndAnswersOnceItIsClosed) {
  q7test::ScopedChild reg;
  Start(reg, program, {"-RegServer"}, false);
  int status = reg.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << reg.text;
  const std::string hive = std::string(std::getenv("VOREN_REGISTRY_DIR")) + "/classes.reg";
  q7test::ScopedChild q7;
  Start(q7, program, {"-Embedding", "-p", std::to_string(port)}, true);
  ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "Serving automation clients")) << q7.text;
  q7test::ScopedChild client;
  client.process = q7test::StartWithOutput(
      "/usr/bin/python3",
      {std::string(Q7_TEST_SOURCE_DIR) + "/server/app/tests/automation_client.py", hive, "about", "exit"});
  ASSERT_GT(client.process.pid, 0);
  std::string about;
  std::istringstream found(X("timeout 20 xdotool search --sync --onlyvisible --name '^About Q7$'"));
  std::getline(found, about);
  ASSERT_FALSE(about.empty()) << q7.text;
  // Still waiting for its answer while the box is open.
  q7test::ReadOutputFor(client.process.fd, client.text, 100);
  EXPECT_EQ(client.text, "");
  X("xdotool windowfocus --sync " + about + " key Escape");
  status = client.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << client.text;
  EXPECT_EQ(client.text, "about 00000000\nexit 00000000\n");
  status = q7.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << q7.text;
}

}  // namespace
