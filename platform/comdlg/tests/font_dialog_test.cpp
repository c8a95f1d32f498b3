// The font dialog driven by input: its initial choices, a choice made with the pointer and the keys, the
// refusals of CF_FORCEFONTEXIST (their message box answered from a CBT hook), Escape, the hook, the owner,
// the failures of a bad structure, and the wrapper.
#include "platform/comdlg/font_dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "platform/comctl/edit.h"
#include "platform/comctl/listbox.h"
#include "platform/comctl/message_box.h"
#include "platform/ui/dialog.h"
#include "platform/ui/hooks.h"
#include "platform/ui/tests/wm_fixture.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;
namespace input = plat::ui::input;
using namespace plat::comdlg;

// Posted by ScriptHook to the dialog itself, so the steps start only when the dialog's modal loop
// fetches it, after WM_INITDIALOG has been handled.
constexpr UINT kRunScript = WM_APP + 41;

// What the test does once the dialog shows, run from the dialog's own hook (inside its modal loop).
struct Script {
  // Run in order within one handling of kRunScript. The last step has to close the dialog, or the
  // modal loop keeps waiting and Choose does not return.
  std::vector<std::function<void(HWND)>> steps;
  // ScriptHook pushes only WM_INITDIALOG here, so a normal run leaves exactly one entry.
  std::vector<UINT> hookSaw;  // WM_INITDIALOG and the script's own message
  LPARAM initParam = 0;
  HWND dialog = nullptr;
};
// The hook is a plain function with no context argument, so it finds its script here. Choose
// points this at a local of the running test, and TearDown clears it once that local is gone.
Script* g_script = nullptr;

UINT_PTR ScriptHook(HWND hwnd, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    g_script->hookSaw.push_back(message);
    g_script->initParam = lParam;
    g_script->dialog = hwnd;
    // Posted rather than sent: a sent message would run the steps inside WM_INITDIALOG, before the
    // dialog is shown and its loop is pumping.
    PostMessageW(hwnd, kRunScript, 0, 0);
    return 0;
  }
  if (message != kRunScript) return 0;
  for (auto& step : g_script->steps) step(hwnd);
  return 1;
}

// Message boxes over the dialog: their texts recorded, each answered with OK as it activates.
std::vector<std::wstring> g_boxes;
HHOOK g_cbt = nullptr;
LRESULT AnswerBoxes(int code, WPARAM wParam, LPARAM lParam) {
  // The hook sees other activations too, the font dialog's included. The lookup of the message
  // text control picks out the message boxes.
  if (code == HCBT_ACTIVATE) {
    HWND w = reinterpret_cast<HWND>(wParam);
    if (HWND text = GetDlgItem(w, plat::comctl::kMessageBoxTextId)) {
      wchar_t buffer[256] = {};
      GetWindowTextW(text, buffer, 256);
      g_boxes.push_back(buffer);
      // The box is still being activated here, so the OK is queued for its own loop to fetch.
      PostMessageW(w, WM_COMMAND, IDOK, 0);
    }
  }
  // A non-zero result from a CBT hook would forbid the activation, so the answer is left to the
  // next hook.
  return CallNextHookEx(g_cbt, code, wParam, lParam);
}

std::wstring Text(HWND dialog, int id) {
  wchar_t buffer[64] = {};
  GetWindowTextW(GetDlgItem(dialog, id), buffer, 64);
  return buffer;
}

std::wstring Selected(HWND dialog, int id) {
  HWND list = GetDlgItem(dialog, id);
  const LRESULT row = SendMessageW(list, LB_GETCURSEL, 0, 0);
  // LB_GETCURSEL gives LB_ERR (-1) when no row is selected. The marker text keeps that apart from
  // a selected row that is empty.
  if (row < 0) return L"(none)";
  wchar_t buffer[64] = {};
  SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

// Clicks the list's row of that text, scrolled into view first.
void ClickRow(HWND dialog, int id, const std::wstring& text) {
  HWND list = GetDlgItem(dialog, id);
  // Starting at -1 searches the list from its first row. The exact match keeps a longer name with
  // the same beginning from being taken.
  const LRESULT row = SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
  ASSERT_GE(row, 0) << "no row " << t::MessageName(0);
  // A row scrolled out of view has its rectangle outside the client area, and the click would miss
  // the list.
  SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(row), 0);
  RECT r{};
  SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  // Aims at the middle of the row's height, so a row from 32 to 48 is clicked at 40. The point is
  // in client coordinates until ClientToScreen converts it for the pointer.
  POINT p{r.left + 5, (r.top + r.bottom) / 2};
  ClientToScreen(list, &p);
  t::Click(p);
}

// Replaces an edit's text by typing, as a user does after selecting it all.
void TypeInto(HWND dialog, int id, const std::wstring& text) {
  HWND edit = GetDlgItem(dialog, id);
  SetFocus(edit);
  // With 0 to -1 the whole text is selected, so the first typed character replaces it: typing "10"
  // over "12" leaves "10", not "1210".
  SendMessageW(edit, EM_SETSEL, 0, -1);
  t::Type(text);
}

// A key as the dialog's modal loop treats it: through the dialog manager first.
void Press(HWND dialog, UINT vk) {
  input::KeyEvent(vk, true);
  input::KeyEvent(vk, false);
  MSG m{};
  // Drains the thread's queue before returning, so the next step sees the key's full effect.
  // Return may open a message box during a dispatch; that box runs its own loop, and Press goes on
  // only after AnswerBoxes has answered it.
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    // The dialog may go away while messages remain; those left are then dispatched in the ordinary
    // way.
    if (!IsWindow(dialog) || !IsDialogMessageW(dialog, &m)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
}

LOGFONTW Font(const wchar_t* face, LONG height, LONG weight, bool italic = false) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfItalic = italic;
  // Copies at most 31 characters into a zeroed field, so the last one stays a terminator.
  std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return lf;
}

class FontDialogTest : public wmtest::WmTest {
 protected:
  void SetUp() override {
    WmTest::SetUp();
    m_owner = Top(RECT{100, 100, 700, 600}, WS_VISIBLE | WS_OVERLAPPEDWINDOW);
    // Choose passes no owner by default, so the dialog has to find one itself; the first test
    // expects this active window.
    SetActiveWindow(m_owner);
    g_boxes.clear();
    g_cbt = SetWindowsHookExW(WH_CBT, &AnswerBoxes, nullptr, 0);
  }
  void TearDown() override {
    UnhookWindowsHookEx(g_cbt);
    g_script = nullptr;
    WmTest::TearDown();
  }
  // Runs the dialog to its end with the script hooked in. A confirmed choice is written straight
  // into the caller's lf.
  BOOL Choose(LOGFONTW& lf, DWORD flags, Script& script, HWND owner = nullptr) {
    g_script = &script;
    CHOOSEFONTW cf{};
    cf.lStructSize = sizeof cf;
    cf.hwndOwner = owner;
    cf.lpLogFont = &lf;
    cf.Flags = flags | CF_ENABLEHOOK;
    cf.lpfnHook = &ScriptHook;
    // The call gets the member, not the local, so tests can read its output fields afterwards and
    // compare its address with the lParam the hook received.
    m_cf = cf;
    const BOOL ok = ChooseFontW(&m_cf);
    EXPECT_FALSE(IsWindow(script.dialog)) << "the dialog is gone";
    return ok;
  }
  HWND m_owner = nullptr;
  CHOOSEFONTW m_cf{};
};

TEST_F(FontDialogTest, ItStartsOnTheGivenFontAndGivesTheChoiceMadeWithThePointerAndTheKeys) {
  LOGFONTW lf = Font(L"Liberation Serif", -16, FW_BOLD);
  Script script;
  std::wstring face, style, size, faceRow, styleRow, sizeRow, sampleFace;
  HWND owner = nullptr;
  // Reads the initial state before the later steps change it.
  script.steps = {[&](HWND d) {
                    face = Text(d, kFontFaceEdit), style = Text(d, kFontStyleEdit), size = Text(d, kFontSizeEdit);
                    faceRow = Selected(d, kFontFaceList), styleRow = Selected(d, kFontStyleList);
                    sizeRow = Selected(d, kFontSizeList);
                    owner = GetWindow(d, GW_OWNER);
                  },
                  [](HWND d) { ClickRow(d, kFontFaceList, L"Liberation Mono"); },
                  [](HWND d) { ClickRow(d, kFontStyleList, L"Italic"); },
                  [](HWND d) { TypeInto(d, kFontSizeEdit, L"10"); },
                  [&](HWND d) {
                    LOGFONTW shown{};
                    // Asks the sample control which font it holds, showing that the preview
                    // follows the choices before Return confirms them.
                    GetObjectW(reinterpret_cast<HGDIOBJ>(SendMessageW(GetDlgItem(d, kFontSample), WM_GETFONT, 0, 0)),
                               sizeof shown, &shown);
                    sampleFace = shown.lfFaceName;
                    Press(d, VK_RETURN);
                  }};
  ASSERT_TRUE(Choose(lf, CF_SCREENFONTS | CF_FORCEFONTEXIST | CF_INITTOLOGFONTSTRUCT, script));
  EXPECT_EQ(face, L"Liberation Serif");
  EXPECT_EQ(style, L"Bold");
  // At 96 dots per inch a height of -16 is 16 * 72 / 96 = 12 points.
  EXPECT_EQ(size, L"12");
  EXPECT_EQ(faceRow, L"Liberation Serif");
  EXPECT_EQ(styleRow, L"Bold");
  EXPECT_EQ(sizeRow, L"12");
  EXPECT_EQ(owner, m_owner) << "the active window owns it";
  EXPECT_EQ(sampleFace, L"Liberation Mono");
  EXPECT_STREQ(lf.lfFaceName, L"Liberation Mono");
  EXPECT_EQ(lf.lfItalic, 1);
  EXPECT_EQ(lf.lfWeight, 400);
  // The typed 10 points give 10 * 96 / 72 = 13.33, rounded to 13 pixels and negative because it is
  // a character height. iPointSize counts tenths of a point, hence 100.
  EXPECT_EQ(lf.lfHeight, -13);
  EXPECT_EQ(m_cf.iPointSize, 100);
  // Picking "Italic" drops the initial bold, so the weight is 400 and no bold type bit is set.
  EXPECT_EQ(m_cf.nFontType, SCREEN_FONTTYPE | ITALIC_FONTTYPE);
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(script.hookSaw, std::vector<UINT>{WM_INITDIALOG});
  EXPECT_EQ(script.initParam, reinterpret_cast<LPARAM>(&m_cf));
  EXPECT_TRUE(IsWindowEnabled(m_owner));
  EXPECT_TRUE(g_boxes.empty());

  // The chosen face renders as its own family.
  auto metrics = [](const LOGFONTW& f) {
    HFONT font = CreateFontIndirectW(&f);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE s{};
    // Narrow and wide letters together make the width tell families apart: a fixed-pitch face
    // gives all eight the same advance, a proportional one does not.
    GetTextExtentPoint32W(dc, L"iiiiWWWW", 8, &s);
    // The old font goes back first, since a font still selected into a device context must not be
    // deleted.
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    return s.cx;
  };
  const LOGFONTW mono = Font(L"Liberation Mono", -13, FW_NORMAL, true);
  const LOGFONTW fallback = Font(L"DejaVu Sans", -13, FW_NORMAL, true);
  EXPECT_EQ(metrics(lf), metrics(mono));
  // Guards against a silent fallback: if the mono face were replaced by this one, the comparison
  // above could pass while both widths came from the wrong family.
  EXPECT_NE(metrics(lf), metrics(fallback));
}

TEST_F(FontDialogTest, ChoicesOutsideTheListsAreRefusedAndTheDialogStays) {
  const struct {
    const char* what;
    int edit;
    std::wstring typed;
    std::wstring box;  // the start of the refusal's text
  } cases[] = {
      {"an unknown face", kFontFaceEdit, L"Nonexistent Sans", L"There is no font with that name."},
      {"an unknown style", kFontStyleEdit, L"Oblique", L"This font is not available in that style."},
      {"a size that is no number", kFontSizeEdit, L"ten", L"Size must be a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_boxes.clear();
    LOGFONTW lf = Font(L"Liberation Sans", -13, FW_NORMAL);
    Script script;
    bool stayed = false;
    std::wstring focusText;
    // Three steps, because the refusal happens inside the second one's Press. The third looks at
    // the dialog after the box is gone and then cancels, which is why Choose answers FALSE.
    script.steps = {[&](HWND d) { TypeInto(d, c.edit, c.typed); },
                    [&](HWND d) { Press(d, VK_RETURN); },
                    [&](HWND d) {
                      stayed = IsWindow(d) && IsWindowVisible(d);
                      // Taken before Escape, while the dialog still holds the focus.
                      focusText = GetFocus() == GetDlgItem(d, c.edit) ? L"edit" : L"elsewhere";
                      Press(d, VK_ESCAPE);
                    }};
    EXPECT_FALSE(Choose(lf, CF_SCREENFONTS | CF_FORCEFONTEXIST | CF_INITTOLOGFONTSTRUCT, script));
    ASSERT_EQ(g_boxes.size(), 1u);
    // A match at position 0 makes this a prefix test, so the rest of the message may vary.
    EXPECT_EQ(g_boxes[0].rfind(c.box, 0), 0u) << std::string(g_boxes[0].begin(), g_boxes[0].end());
    EXPECT_TRUE(stayed);
    EXPECT_EQ(focusText, L"edit") << "the refused choice gets the focus back";
  }
}

TEST_F(FontDialogTest, EscapeAnswersFalseAndLeavesTheFontAsItWas) {
  LOGFONTW lf = Font(L"Liberation Serif", -16, FW_BOLD);
  const LOGFONTW before = lf;
  Script script;
  script.steps = {[](HWND d) { ClickRow(d, kFontFaceList, L"Liberation Mono"); }, [](HWND d) { Press(d, VK_ESCAPE); }};
  EXPECT_FALSE(Choose(lf, CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT, script));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  // The row click changed only the dialog's own state; every byte of the caller's structure has to
  // be as before.
  EXPECT_EQ(std::memcmp(&lf, &before, sizeof lf), 0);
}

TEST_F(FontDialogTest, ABadStructureFailsWithItsReason) {
  LOGFONTW lf{};
  CHOOSEFONTW cf{};
  // The call is made directly, without Choose, as these structures must be refused before any
  // dialog opens.
  cf.lStructSize = sizeof cf - 4;
  cf.lpLogFont = &lf;
  EXPECT_FALSE(ChooseFontW(&cf));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
  cf.lStructSize = sizeof cf;
  cf.lpLogFont = nullptr;
  EXPECT_FALSE(ChooseFontW(&cf));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
  // A null structure has no size to read and is reported as a size error.
  EXPECT_FALSE(ChooseFontW(nullptr));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
}

TEST_F(FontDialogTest, AFaceWithoutItsTerminatorIsReadWithinItsField) {
  LOGFONTW lf{};
  lf.lfHeight = -13;
  for (wchar_t& c : lf.lfFaceName) c = L'x';  // all 32 characters, no terminator
  Script script;
  std::wstring face;
  script.steps = {[&](HWND d) {
    face = Text(d, kFontFaceEdit);
    Press(d, VK_ESCAPE);
  }};
  EXPECT_FALSE(Choose(lf, CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT, script));
  // The name is the last field of LOGFONTW, so reading on for a terminator would leave the
  // structure. Text's buffer has room for 63 characters, enough to show extra ones after the 32.
  EXPECT_EQ(face, std::wstring(LF_FACESIZE, L'x'));
}

// The provider answers in place of the dialog; the wrapper adds the hook and the initial font.
struct CAnswering final : IDialogProvider {
  // The return value says whether the provider answered at all; the call's own outcome goes
  // through the BOOL.
  bool ChooseColor(CHOOSECOLORW&, BOOL&) override { return false; }
  bool ChooseFont(CHOOSEFONTW& choose, BOOL& result) override {
    seenFlags = choose.Flags;
    // Has to be read before the next line, which writes the answer over the same LOGFONTW.
    seenFace = choose.lpLogFont->lfFaceName;
    *choose.lpLogFont = Font(L"DejaVu Serif", -20, FW_BOLD);
    choose.iPointSize = 150;
    result = TRUE;
    return true;
  }
  DWORD seenFlags = 0;
  std::wstring seenFace;
};

TEST_F(FontDialogTest, TheWrapperAddsItsHookAndInitialFontAndAProviderCanAnswer) {
  CAnswering provider;
  // The provider is a local registered globally, so it is taken out again right after DoModal.
  SetDialogProvider(&provider);
  const LOGFONTW initial = Font(L"Liberation Sans", -13, FW_NORMAL);
  CFontDialog dialog(&initial, CF_SCREENFONTS | CF_FORCEFONTEXIST);
  EXPECT_EQ(dialog.DoModal(), IDOK);
  SetDialogProvider(nullptr);
  // The caller gave the first two flags; the wrapper added the hook flag and, for the initial
  // font, CF_INITTOLOGFONTSTRUCT.
  EXPECT_EQ(provider.seenFlags, CF_SCREENFONTS | CF_FORCEFONTEXIST | CF_ENABLEHOOK | CF_INITTOLOGFONTSTRUCT);
  EXPECT_EQ(provider.seenFace, L"Liberation Sans");
  EXPECT_STREQ(dialog.GetFaceName(), L"DejaVu Serif");
  EXPECT_TRUE(dialog.IsBold());
  // In tenths of a point, as the provider set it: 15 points, matching its height of -20 at 96 dots
  // per inch.
  EXPECT_EQ(dialog.GetSize(), 150);
}

}  // namespace
