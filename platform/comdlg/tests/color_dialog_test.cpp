// The colour dialog driven by input from inside its own loop: the hook's WM_INITDIALOG posts a message that the
// hook then answers by running the test's script. Covers the initial colour, the edits and their clamp, OK and
// Escape, the hook's veto, custom colours carried into the next dialog, the owner disabled meanwhile, and the
// structure errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/comctl/button.h"
#include "platform/comctl/edit.h"
#include "platform/comdlg/color_dialog.h"
#include "platform/comdlg/commdlg.h"
#include "platform/ui/dialog.h"
#include "platform/ui/tests/wm_fixture.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;

// The hook posts this message to the dialog from WM_INITDIALOG. It comes back through the dialog's
// own message loop, so the script runs once the dialog is up and not halfway through its creation.
constexpr UINT kDrive = WM_APP + 7;

// The hook is a plain function pointer with no context argument, so it shares its state with the
// tests through these globals. SetUp resets them, because they outlive each test.
std::vector<std::string> g_events;
std::function<void(HWND)> g_script;
// What the hook answers when OK is asked: 0 lets the dialog close, non-zero keeps it open. A
// script may change it while the dialog runs.
UINT_PTR g_okAnswer = 0;
UINT g_okMessage = 0;

UINT_PTR HookProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // At WM_INITDIALOG lParam should point to the caller's structure. A wrong pointer would most
    // likely show another size and log "init?", which fails the tests that compare the events.
    g_events.push_back(reinterpret_cast<CHOOSECOLORW*>(lParam)->lStructSize == sizeof(CHOOSECOLORW) ? "init"
                                                                                                   : "init?");
    PostMessageW(dialog, kDrive, 0, 0);
    return 0;
  }
  if (message == kDrive) {
    t::Pump();  // painted first
    if (g_script) g_script(dialog);
    return 1;
  }
  // The message number is registered at run time, so it is compared here as a variable and can't
  // be a case label.
  if (message == g_okMessage) {
    g_events.push_back("ok");
    return g_okAnswer;
  }
  return 0;
}

std::wstring Text(HWND h) {
  wchar_t text[64] = {};
  GetWindowTextW(h, text, 64);
  return text;
}

// A negative x or y means the middle of the client area on that axis. The point is returned in
// screen coordinates.
POINT Centre(HWND h, int x = -1, int y = -1) {
  RECT r{};
  GetClientRect(h, &r);
  POINT p{x < 0 ? r.right / 2 : x, y < 0 ? r.bottom / 2 : y};
  ClientToScreen(h, &p);
  return p;
}

// A key queued for the dialog's own loop: its keyboard (Enter, Escape) is IsDialogMessageW's, which only that
// loop runs, so the script ends with it and returns.
void QueueKey(UINT vk) {
  plat::ui::input::KeyEvent(vk, true);
  plat::ui::input::KeyEvent(vk, false);
}

// Replaces an edit's text by typing, as a user does after selecting all.
void TypeInto(HWND dialog, int id, const std::wstring& text) {
  HWND edit = GetDlgItem(dialog, id);
  // The click comes before the selection: it gives the edit the focus, and a click after EM_SETSEL
  // would drop the selection, leaving the old digits beside the typed ones.
  t::Click(Centre(edit));
  SendMessageW(edit, EM_SETSEL, 0, -1);
  t::Type(text);
}

class ColorDialogTest : public wmtest::WmTest {
 protected:
  void SetUp() override {
    WmTest::SetUp();
    m_owner = Top(RECT{50, 50, 650, 450});
    g_events.clear();
    g_script = nullptr;
    g_okAnswer = 0;
    // Registering the same string gives the same number everywhere in the session, so this matches
    // the message the dialog sends.
    g_okMessage = RegisterWindowMessageW(COLOROKSTRINGW);
    // White marks an unused cell, so a test can tell a colour the dialog added from one it left
    // alone.
    for (COLORREF& c : m_custom) c = RGB(255, 255, 255);
  }
  // Every structure carries the hook, since the script runs through it, and points at the
  // fixture's m_custom, so two dialogs in one test share their custom colours. The initial colour
  // counts only when flags include CC_RGBINIT.
  CHOOSECOLORW Struct(DWORD flags, COLORREF initial = 0) {
    CHOOSECOLORW cc{};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = m_owner;
    cc.rgbResult = initial;
    cc.lpCustColors = m_custom;
    cc.Flags = flags | CC_ENABLEHOOK;
    cc.lpfnHook = &HookProc;
    return cc;
  }
  HWND m_owner = nullptr;
  COLORREF m_custom[16] = {};
};

// A COLORREF holds blue, green, red from the high byte down, so 0x336699 shows red 0x99 = 153,
// green 0x66 = 102 and blue 0x33 = 51. Likewise 10, 20, 30 come back as 0x1E140A.
TEST_F(ColorDialogTest, InitialColourEditsAndOk) {
  CHOOSECOLORW cc = Struct(CC_RGBINIT | CC_FULLOPEN, 0x336699);
  std::vector<std::wstring> initial;
  COLORREF previewBefore = 0, previewAfter = 0;
  bool ownerEnabled = true;
  // Capturing locals by reference works because ChooseColorW runs the script before it returns.
  g_script = [&](HWND dialog) {
    ownerEnabled = IsWindowEnabled(m_owner);
    for (int id : {plat::comdlg::kColorRed, plat::comdlg::kColorGreen, plat::comdlg::kColorBlue})
      initial.push_back(Text(GetDlgItem(dialog, id)));
    HWND preview = GetDlgItem(dialog, plat::comdlg::kColorPreview);
    previewBefore = t::Pixel(preview, POINT{20, 20});
    TypeInto(dialog, plat::comdlg::kColorRed, L"10");
    TypeInto(dialog, plat::comdlg::kColorGreen, L"20");
    TypeInto(dialog, plat::comdlg::kColorBlue, L"30");
    // Lets the pending paint happen, as the pixel is read from what the preview has drawn.
    t::Pump();
    previewAfter = t::Pixel(preview, POINT{20, 20});
    t::Click(Centre(GetDlgItem(dialog, IDOK)));
  };
  ASSERT_TRUE(ChooseColorW(&cc));
  EXPECT_EQ(initial, (std::vector<std::wstring>{L"153", L"102", L"51"}));
  EXPECT_EQ(previewBefore, 0x336699u);
  EXPECT_EQ(previewAfter, RGB(10, 20, 30));
  EXPECT_EQ(cc.rgbResult, 0x1E140Au);
  EXPECT_EQ(g_events, (std::vector<std::string>{"init", "ok"}));
  EXPECT_FALSE(ownerEnabled) << "the owner is disabled while the dialog runs";
  EXPECT_TRUE(IsWindowEnabled(m_owner));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
}

// Full open shows the spectrum (hue across, saturation up), the current colour's luminance bar and the hue,
// saturation and luminance edits beside the red, green and blue ones; each way of changing the colour moves
// the others.
TEST_F(ColorDialogTest, FullOpenShowsTheSpectrumTheLuminanceBarAndTheHslFields) {
  CHOOSECOLORW cc = Struct(CC_RGBINIT | CC_FULLOPEN, RGB(255, 0, 0));
  std::vector<std::wstring> hls, afterHue, afterClick;
  COLORREF spectrumTopLeft = 0, spectrumBottom = 0, lumTop = 0, lumBottom = 0, preview = 0;
  g_script = [&](HWND dialog) {
    HWND spectrum = GetDlgItem(dialog, plat::comdlg::kColorSpectrum);
    HWND lum = GetDlgItem(dialog, plat::comdlg::kColorLuminance);
    ASSERT_NE(spectrum, nullptr);
    ASSERT_NE(lum, nullptr);
    ASSERT_TRUE(IsWindowVisible(spectrum));
    // Reads hue, saturation, luminance, red, green, blue, the order of the expected lists below.
    auto read = [&] {
      std::vector<std::wstring> v;
      for (int id : {plat::comdlg::kColorHue, plat::comdlg::kColorSat, plat::comdlg::kColorLum, plat::comdlg::kColorRed,
                     plat::comdlg::kColorGreen, plat::comdlg::kColorBlue})
        v.push_back(Text(GetDlgItem(dialog, id)));
      return v;
    };
    hls = read();
    UpdateWindow(spectrum);
    UpdateWindow(lum);
    spectrumTopLeft = t::Pixel(spectrum, POINT{0, 0});    // hue 0, full saturation: red
    spectrumBottom = t::Pixel(spectrum, POINT{90, 127});  // no saturation: the grey of luminance 120
    lumTop = t::Pixel(lum, POINT{5, 0});
    lumBottom = t::Pixel(lum, POINT{5, 127});
    // Hue runs on a scale of 240, so 80 is a third of the circle. Saturation 240 and luminance 120
    // stay, which makes the colour RGB(0, 255, 0).
    TypeInto(dialog, plat::comdlg::kColorHue, L"80");  // green's hue
    t::Pump();
    afterHue = read();
    preview = t::Pixel(GetDlgItem(dialog, plat::comdlg::kColorPreview), POINT{20, 20});
    // A click on the spectrum's middle column, at its top: hue 120 (cyan), full saturation.
    POINT at{90, 0};
    ClientToScreen(spectrum, &at);
    t::Click(at);
    afterClick = read();
    t::Click(Centre(GetDlgItem(dialog, IDOK)));
  };
  ASSERT_TRUE(ChooseColorW(&cc));
  EXPECT_EQ(hls, (std::vector<std::wstring>{L"0", L"240", L"120", L"255", L"0", L"0"}));
  EXPECT_EQ(spectrumTopLeft, RGB(255, 0, 0));
  // ColorHLSToRGB takes hue, luminance, saturation in that order, so this is luminance 120 with no
  // saturation.
  EXPECT_EQ(spectrumBottom, ColorHLSToRGB(0, 120, 0));
  EXPECT_EQ(lumTop, RGB(255, 255, 255));
  EXPECT_EQ(lumBottom, RGB(0, 0, 0));
  EXPECT_EQ(afterHue, (std::vector<std::wstring>{L"80", L"240", L"120", L"0", L"255", L"0"}));
  EXPECT_EQ(preview, RGB(0, 255, 0));
  // Stops here if the script ended before its last read, since the next lines index the vector.
  ASSERT_EQ(afterClick.size(), 6u);
  EXPECT_EQ(afterClick[0], L"120");
  EXPECT_EQ(afterClick[1], L"240");
  // The click set hue and saturation only. Luminance is still 120, so hue 120 gives pure cyan.
  EXPECT_EQ(cc.rgbResult, RGB(0, 255, 255));
}

TEST_F(ColorDialogTest, TheHookKeepsTheDialogOpenWithANonZeroAnswer) {
  CHOOSECOLORW cc = Struct(CC_RGBINIT | CC_FULLOPEN, RGB(1, 2, 3));
  bool openAfterVeto = false;
  COLORREF resultDuringVeto = 0;
  g_okAnswer = 1;
  g_script = [&](HWND dialog) {
    TypeInto(dialog, plat::comdlg::kColorRed, L"200");
    t::Click(Centre(GetDlgItem(dialog, IDOK)));
    openAfterVeto = IsWindow(dialog) && IsWindowVisible(dialog);
    resultDuringVeto = cc.rgbResult;
    // Cleared before the script returns: the queued Enter is handled by the dialog's loop
    // afterwards, and that second OK must be accepted.
    g_okAnswer = 0;
    QueueKey(VK_RETURN);  // OK is the default button
  };
  ASSERT_TRUE(ChooseColorW(&cc));
  EXPECT_TRUE(openAfterVeto);
  EXPECT_EQ(resultDuringVeto, RGB(1, 2, 3)) << "a vetoed OK leaves the caller's colour";
  EXPECT_EQ(cc.rgbResult, RGB(200, 2, 3));
  EXPECT_EQ(g_events, (std::vector<std::string>{"init", "ok", "ok"}));
}

TEST_F(ColorDialogTest, EscapeCancelsAndLeavesTheColour) {
  CHOOSECOLORW cc = Struct(CC_RGBINIT | CC_FULLOPEN, 0x123456);
  g_script = [&](HWND dialog) {
    // Blue goes from 0x12 to 0, so an edit that leaked through the cancel would show as 0x003456.
    TypeInto(dialog, plat::comdlg::kColorBlue, L"0");
    QueueKey(VK_ESCAPE);
  };
  EXPECT_FALSE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, 0x123456u);
  EXPECT_EQ(CommDlgExtendedError(), 0u) << "a cancel is no error";
  EXPECT_EQ(g_events, (std::vector<std::string>{"init"}));
}

TEST_F(ColorDialogTest, AValueAbove255ReadsAs255) {
  CHOOSECOLORW cc = Struct(CC_FULLOPEN);
  std::wstring shown;
  g_script = [&](HWND dialog) {
    TypeInto(dialog, plat::comdlg::kColorGreen, L"300");
    // Read back from the edit, so the test covers the text being rewritten to 255 as well as the
    // resulting colour.
    shown = Text(GetDlgItem(dialog, plat::comdlg::kColorGreen));
    t::Click(Centre(GetDlgItem(dialog, IDOK)));
  };
  ASSERT_TRUE(ChooseColorW(&cc));
  EXPECT_EQ(shown, L"255");
  EXPECT_EQ(cc.rgbResult, RGB(0, 255, 0)) << "without CC_RGBINIT the dialog starts at black";
}

TEST_F(ColorDialogTest, ABasicCellPickedAndAddedIsACustomColourOfTheNextDialog) {
  const COLORREF* basic = plat::comdlg::detail::BasicColors();
  CHOOSECOLORW first = Struct(CC_FULLOPEN);
  g_script = [&](HWND dialog) {
    HWND grid = GetDlgItem(dialog, plat::comdlg::kColorBasicGrid);
    // Cells are 24 wide, so x = 60 is the middle of the third column, index 2. Down adds a row of
    // 8, which gives basic[10].
    t::Click(Centre(grid, 2 * 24 + 12, 10));  // the third cell of the first row
    t::Key(VK_DOWN);                         // the keys move on: the third of the second row
    t::Click(Centre(GetDlgItem(dialog, plat::comdlg::kColorAdd)));
    t::Click(Centre(GetDlgItem(dialog, IDOK)));
  };
  ASSERT_TRUE(ChooseColorW(&first));
  EXPECT_EQ(first.rgbResult, basic[10]);
  EXPECT_EQ(m_custom[0], basic[10]) << "written back to the caller's array";
  EXPECT_EQ(m_custom[1], RGB(255, 255, 255));

  // No CC_RGBINIT here, so the colour returned can come only from the custom cell clicked, which
  // the first dialog filled through m_custom.
  CHOOSECOLORW second = Struct(0);
  COLORREF cell0 = 0, cell1 = 0;
  g_script = [&](HWND dialog) {
    HWND custom = GetDlgItem(dialog, plat::comdlg::kColorCustomGrid);
    cell0 = t::Pixel(custom, POINT{12, 10});
    cell1 = t::Pixel(custom, POINT{24 + 12, 10});
    t::Click(Centre(custom, 12, 10));
    QueueKey(VK_RETURN);
  };
  ASSERT_TRUE(ChooseColorW(&second));
  EXPECT_EQ(cell0, basic[10]);
  EXPECT_EQ(cell1, RGB(255, 255, 255));
  EXPECT_EQ(second.rgbResult, basic[10]) << "a custom cell picks its colour";
}

TEST_F(ColorDialogTest, BadStructuresFailWithTheirErrors) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*spoil)(CHOOSECOLORW&);
    DWORD error;
  };
  const Case cases[] = {
      {"size", [](CHOOSECOLORW& cc) { cc.lStructSize = sizeof(CHOOSECOLORW) - 4; }, CDERR_STRUCTSIZE},
      {"no custom colours", [](CHOOSECOLORW& cc) { cc.lpCustColors = nullptr; }, CDERR_INITIALIZATION},
      {"hook flag without a hook", [](CHOOSECOLORW& cc) { cc.lpfnHook = nullptr; }, CDERR_NOHOOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CHOOSECOLORW cc = Struct(CC_RGBINIT, 0x445566);
    // Spoils one field of an otherwise valid structure, so the error has a single cause. Struct
    // always sets CC_ENABLEHOOK, hence a null hook is enough for CDERR_NOHOOK.
    c.spoil(cc);
    EXPECT_FALSE(ChooseColorW(&cc));
    EXPECT_EQ(CommDlgExtendedError(), c.error);
    EXPECT_EQ(cc.rgbResult, 0x445566u);
  }
  // A null structure reports the same error as one of the wrong size.
  EXPECT_FALSE(ChooseColorW(nullptr));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
  EXPECT_TRUE(g_events.empty()) << "no dialog was shown";
}

}  // namespace
