// The harness's unit galleries: the described unit controls as real controls, the headless pictures of the
// controls and of the dialog against their goldens with pixel probes of what they must show, and under a real
// X server the dialog that the X server's click on "..." opens, ended by a double-click on a row.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/base/types.h"
#include "platform/ui/window.h"
#include "tests/command.h"
#include "tests/golden/golden.h"
#include "tests/temp_home.h"
#include "tests/ui_harness/harness_output.h"
#include "tests/xvfb/xvfb.h"

namespace {

using q7test::RunCommand;
using q7test::harness::Await;
using q7test::harness::Printed;

const std::string kHarness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";
const std::string kGoldens = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/views/tests/golden";
const std::string kHeadless = "env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1";

// A PNG's pixels, read once.
class Picture {
 public:
  explicit Picture(const std::string& png) : m_surface(cairo_image_surface_create_from_png(png.c_str())) {}
  ~Picture() { cairo_surface_destroy(m_surface); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  bool Ok() const { return cairo_surface_status(m_surface) == CAIRO_STATUS_SUCCESS; }
  COLORREF At(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(m_surface);
    const int stride = cairo_image_surface_get_stride(m_surface);
    const std::uint32_t p = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    return RGB((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
  }
  // Pixels of the colour inside the box shrunk by the inset on each side.
  int Count(const RECT& box, int inset, COLORREF colour) const {
    int n = 0;
    for (int y = box.top + inset; y < box.bottom - inset; ++y)
      for (int x = box.left + inset; x < box.right - inset; ++x) n += At(x, y) == colour;
    return n;
  }

 private:
  cairo_surface_t* m_surface;
};

TEST(UnitsGallery, TheDescriptionListsTheFourUnitClassesAsRealControls) {
  q7test::TempDir dir;
  const std::string png = (dir / "ui.png").string();
  const std::string out =
      RunCommand(kHeadless + " timeout 60 " + kHarness + " ui UNIT_CONTROLS.UI --screenshot " + png);
  ASSERT_EQ(out.find("(exit"), std::string::npos) << out;
  for (const char* line : {"SpeedField CUnitEditText", "EmptyField CUnitEditText", "TemperatureCombo CUnitCombo",
                           "AnyUnitCombo CUnitsCombo", "QuantityCombo CQtyCombo", "window SpeedField control",
                           "window EmptyField control", "window TemperatureCombo control",
                           "window AnyUnitCombo control", "window QuantityCombo control"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(out.find("stand-in"), std::string::npos) << out;
  // Drawn whole over the shipped table: a field paints its own background where its edit and button leave
  // room (no black frame around them), and the lists show their units.
  Picture picture(png);
  ASSERT_TRUE(picture.Ok());
  for (const char* field : {"window SpeedField control", "window EmptyField control"}) {
    const RECT r = Printed(out, field);
    ASSERT_GT(r.right, r.left) << field;
    EXPECT_EQ(picture.Count(RECT{r.left, r.top, r.right, r.top + 2}, 0, RGB(0, 0, 0)), 0) << field;
    EXPECT_EQ(picture.Count(RECT{r.left, r.bottom - 2, r.right, r.bottom}, 0, RGB(0, 0, 0)), 0) << field;
  }
  for (const char* combo : {"window TemperatureCombo control", "window AnyUnitCombo control",
                            "window QuantityCombo control"}) {
    const RECT r = Printed(out, combo);
    ASSERT_GT(r.right, r.left) << combo;
    int text = 0;
    for (int y = r.top + 3; y < std::min<LONG>(r.bottom, r.top + 20) - 3; ++y)
      for (int x = r.left + 4; x < r.right - 24; ++x) text += picture.At(x, y) == RGB(0, 0, 0);
    EXPECT_GT(text, 10) << combo << " shows no unit";
  }
}

TEST(UnitsGallery, TheHeadlessControlsMatchTheirGoldenAndOnlyTheEmptyFieldsButtonIsGrey) {
  q7test::TempDir dir;
  const std::string png = (dir / "units.png").string();
  const std::string out = RunCommand(kHeadless + " timeout 60 " + kHarness + " units --screenshot " + png);
  ASSERT_EQ(out.find("(exit"), std::string::npos) << out;
  EXPECT_NE(out.find("backend headless"), std::string::npos);
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "units_gallery.png", {8, 400}));
  Picture picture(png);
  ASSERT_TRUE(picture.Ok());
  const RECT speed = Printed(out, "button SpeedField");
  const RECT empty = Printed(out, "button EmptyField");
  ASSERT_GT(speed.right, speed.left) << out;
  ASSERT_GT(empty.right, empty.left) << out;
  // Inside the frame: the dots in the text colour, or greyed.
  EXPECT_GT(picture.Count(speed, 3, GetSysColor(COLOR_BTNTEXT)), 0);
  EXPECT_EQ(picture.Count(empty, 3, GetSysColor(COLOR_BTNTEXT)), 0);
  EXPECT_GT(picture.Count(empty, 3, GetSysColor(COLOR_GRAYTEXT)) + picture.Count(empty, 3, GetSysColor(COLOR_BTNSHADOW)),
            0);
}

TEST(UnitsGallery, TheHeadlessDialogMatchesItsGoldenWithOnlyTheHeldUnitHighlighted) {
  q7test::TempDir dir;
  const std::string png = (dir / "dialog.png").string();
  const std::string out = RunCommand(kHeadless + " timeout 60 " + kHarness + " unit-dialog --screenshot " + png);
  ASSERT_EQ(out.find("(exit"), std::string::npos) << out;
  EXPECT_NE(out.find("unit km/h"), std::string::npos) << "Escape keeps the unit\n" << out;
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "unit_dialog_gallery.png", {8, 400}));
  Picture picture(png);
  ASSERT_TRUE(picture.Ok());
  struct Row {
    const char* symbol;
    int colour;
  };
  for (const Row& r : {Row{"km/h", COLOR_HIGHLIGHT}, Row{"kn", COLOR_WINDOW}, Row{"m/s", COLOR_WINDOW},
                       Row{"mph", COLOR_WINDOW}}) {
    const RECT row = Printed(out, std::string("row ") + r.symbol);
    ASSERT_GT(row.bottom, row.top) << r.symbol << "\n" << out;
    EXPECT_EQ(picture.At(row.right - 4, (row.top + row.bottom) / 2), GetSysColor(r.colour)) << r.symbol;
  }
}

// The units gallery left running on the display (x: "DISPLAY=:N "), its output into out, its pid into pidFile;
// the X server's click on the Speed field's "..."; *opened once the dialog has listed its rows.
void OpenTheSpeedDialog(const std::string& x, const std::string& out, const std::string& pidFile, bool* opened) {
  RunCommand("(env -u WAYLAND_DISPLAY -u Q7_HEADLESS " + x + "timeout 60 " + kHarness + " units >" + out +
             " 2>&1 & echo $! >" + pidFile + ")");
  ASSERT_TRUE(Await(out, "top-level window")) << RunCommand("cat " + out);
  const RECT button = Printed(RunCommand("cat " + out), "button SpeedField");
  RunCommand(x + "xdotool mousemove " + std::to_string((button.left + button.right) / 2) + " " +
             std::to_string((button.top + button.bottom) / 2) + " click 1");
  *opened = Await(out, "row mph");
}

TEST(UnitsGallery, OnTheDisplayTheButtonOpensTheDialogAndADoubleClickChoosesTheUnit) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string();
  const std::string displayPng = (dir / "display.png").string();
  const std::string headless = RunCommand(kHeadless + " timeout 60 " + kHarness + " units --screenshot " + headlessPng);
  ASSERT_EQ(headless.find("(exit"), std::string::npos) << headless;
  const std::string x = "DISPLAY=" + xvfb.Display() + " ";
  // The same picture on the display.
  const std::string shown =
      RunCommand("env -u WAYLAND_DISPLAY -u Q7_HEADLESS " + x + "timeout 60 " + kHarness + " units --screenshot " +
                 displayPng);
  ASSERT_NE(shown.find("backend gtk"), std::string::npos) << shown;
  const RECT frame = Printed(headless, "top-level window");
  EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng, {{frame.left, frame.top, frame.right, frame.bottom}}));

  // Left running: the X server's click on "...", then a double-click on the row of "mph".
  const std::string out = (dir / "run.txt").string();
  const std::string pidFile = (dir / "harness.pid").string();
  bool opened = false;
  ASSERT_NO_FATAL_FAILURE(OpenTheSpeedDialog(x, out, pidFile, &opened));
  const std::string during = RunCommand("cat " + out);
  const RECT dialog = Printed(during, "dialog");
  const RECT row = Printed(during, "row mph");
  if (opened)
    RunCommand(x + "xdotool mousemove " + std::to_string(row.left + 20) + " " +
               std::to_string((row.top + row.bottom) / 2) + " click --repeat 2 --delay 80 1");
  const bool chosen = Await(out, "unit mph");
  const std::string text = RunCommand("cat " + out);
  RunCommand("kill $(cat " + pidFile + ")");
  ASSERT_TRUE(opened) << text;
  // Its own top-level: outside the field's window.
  const RECT top = Printed(text, "top-level window");
  EXPECT_FALSE(dialog.left >= top.left && dialog.right <= top.right && dialog.top >= top.top &&
               dialog.bottom <= top.bottom)
      << text;
  EXPECT_TRUE(chosen) << text;
}

// Real input on the display: "..." opens the dialog on the field's "km/h", a click chooses "mph", a
// double-click below the rows (whose first press clears that choice) ends the run as OK with it: the
// field's unit is "mph".
TEST(UnitsGallery, OnTheDisplayADoubleClickBelowTheRowsTakesTheUnitChosenBeforeIt) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string x = "DISPLAY=" + xvfb.Display() + " ";
  const std::string out = (dir / "run.txt").string();
  const std::string pidFile = (dir / "harness.pid").string();
  bool opened = false;
  ASSERT_NO_FATAL_FAILURE(OpenTheSpeedDialog(x, out, pidFile, &opened));
  const std::string during = RunCommand("cat " + out);
  const RECT mph = q7test::harness::LastPrinted(during, "row mph");
  const RECT list = q7test::harness::LastPrinted(during, "list");
  RECT last{-1, -1, -1, -1};
  for (const char* symbol : {"km/h", "kn", "m/s", "mph"}) {
    const RECT r = q7test::harness::LastPrinted(during, std::string("row ") + symbol);
    if (r.bottom > last.bottom) last = r;
  }
  const bool roomBelow = list.bottom - 8 > last.bottom;
  bool chosen = false;
  if (opened && roomBelow) {
    RunCommand(x + "xdotool mousemove " + std::to_string(mph.left + 20) + " " + std::to_string((mph.top + mph.bottom) / 2) +
               " click 1");
    RunCommand(x + "xdotool mousemove " + std::to_string(list.left + 20) + " " + std::to_string(list.bottom - 6) +
               " click --repeat 2 --delay 80 1");
    chosen = Await(out, "unit ");
  }
  const std::string text = RunCommand("cat " + out);
  RunCommand("kill $(cat " + pidFile + ")");
  ASSERT_TRUE(opened) << text;
  ASSERT_TRUE(roomBelow) << "no room below the rows\n" << text;
  ASSERT_TRUE(chosen) << text;
  EXPECT_NE(text.find("\nunit mph"), std::string::npos) << text;
}

}  // namespace
