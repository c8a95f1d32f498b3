// The harness's ready-made dialogs: each one's headless picture against its golden, ended by Escape, and on
// a real display (a private Xvfb, the GTK backend) the same picture inside the dialog's window.
#include <gtest/gtest.h>

#include <string>

#include "tests/golden/golden.h"
#include "tests/temp_home.h"
#include "tests/ui_harness/harness_run.h"
#include "tests/xvfb/xvfb.h"

namespace {

using q7test::harness::Shown;

// The goldens are read from the source tree, whatever directory the test runs in.
const std::string kGoldens = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/controls/tests/golden";
// Each name is both the harness's argument and part of a golden's file name: "wait" is compared
// with std_dialogs_wait.png.
const char* const kKinds[] = {"close", "okcancel", "wait", "paged", "savediscard"};
const char kHeadless[] = "env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1";

// The environment goes in front of the command as a prefix, and timeout ends a dialog that hangs
// after 60 seconds. Success means that "(exit" is nowhere in the output. Both out parameters are
// filled even on failure, so the caller can print the output.
bool Shot(const std::string& env, const std::string& kind, const std::string& png, Shown* shown, std::string* out) {
  *out = q7test::RunCommand(env + " timeout 60 " + q7test::harness::HarnessPath() + " std-dialogs " + kind +
                            " --screenshot " + png);
  *shown = q7test::harness::ParseShown(*out);
  return out->find("(exit") == std::string::npos;
}

TEST(StdDialogsGallery, EachHeadlessPictureMatchesItsGoldenAndEscapeEndsTheDialog) {
  q7test::TempHome home;
  for (const char* kind : kKinds) {
    const std::string png = (home / (std::string(kind) + ".png")).string();
    Shown shown;
    std::string out;
    ASSERT_TRUE(Shot(kHeadless, kind, png, &shown, &out)) << kind << ": " << out;
    EXPECT_EQ(shown.backend, "headless") << kind;
    // 2 is IDCANCEL, the result Escape gives.
    EXPECT_NE(out.find("result 2"), std::string::npos) << kind << ": " << out;
    EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, std::string("std_dialogs_") + kind + ".png", {8, 400}))
        << kind;
  }
}

TEST(StdDialogsGallery, OnTheDisplayEachPictureIsTheHeadlessOne) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempHome home;
  for (const char* kind : kKinds) {
    const std::string headlessPng = (home / (std::string(kind) + "-headless.png")).string();
    const std::string displayPng = (home / (std::string(kind) + "-display.png")).string();
    Shown headless, display;
    std::string out;
    ASSERT_TRUE(Shot(kHeadless, kind, headlessPng, &headless, &out)) << kind << ": " << out;
    // Without WAYLAND_DISPLAY the GTK backend can only go to the private X server.
    ASSERT_TRUE(Shot("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display(), kind, displayPng, &display,
                     &out))
        << kind << ": " << out;
    EXPECT_EQ(display.backend, "gtk") << kind;
    // The same rectangle is read from both pictures, so the client areas must start at the same
    // point.
    EXPECT_EQ(display.client.left, headless.client.left) << kind;
    EXPECT_EQ(display.client.top, headless.client.top) << kind;
    const RECT& r = headless.client;
    std::size_t compared = 0;
    EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng, {{r.left, r.top, r.right, r.bottom}}, &compared))
        << kind;
    // An empty or tiny rectangle would compare equal too. This floor, about 200 by 100 pixels,
    // makes sure that a real area was compared.
    EXPECT_GT(compared, 20000u) << kind;
  }
}

}  // namespace
