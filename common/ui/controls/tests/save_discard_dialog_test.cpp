// The question dialog over real windows: its buttons, labels and default for each set of flags, the answers
// of its buttons, the kept answer in the registry (kept, answered without showing, refused when it is no
// answer of this dialog), a caller's detail window, the icon's fading reflection, and the message box's
// detail forms that run through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/app/msgbox.h"
#include "common/ui/controls/save_discard_dialog.h"
#include "common/ui/controls/tests/std_dialog_fixture.h"
#include "common/ui/controls/vrn_msg_box.h"
#include "platform/registry/registry.h"

namespace {

using stddialogtest::CentreOf;
using stddialogtest::Keys;
using stddialogtest::Scripted;
namespace t = plat::ui::test;
namespace mb = vrn::msgbox;

// A dialog's kept answer lies in a subkey of this key that carries the dialog's name, as Kept
// reads it.
const wchar_t kLayoutKey[] = L"Software\\Voren\\QM\\Layout";
constexpr int kQuestionIcon = 32514;

class SaveDiscardTest : public stddialogtest::StdDialogTest {
 protected:
  void SetUp() override {
    StdDialogTest::SetUp();
    plat::RegKey layout;
    ASSERT_EQ(layout.Create(plat::RegHive::CurrentUser, kLayoutKey), ERROR_SUCCESS);
  }
  // Returns 0 when the key or the value is missing, so 0 reads as "nothing kept" and a stored 0
  // looks the same. The type is written only on success; a caller has to set it beforehand.
  static DWORD Kept(const std::wstring& name, DWORD* type = nullptr) {
    plat::RegKey key;
    if (key.Open(plat::RegHive::CurrentUser, std::wstring(kLayoutKey) + L"\\" + name) != ERROR_SUCCESS) return 0;
    DWORD kind = 0, value = 0, size = sizeof value;
    if (key.QueryValue(kAutoResponseValue, &kind, &value, &size) != ERROR_SUCCESS) return 0;
    if (type) *type = kind;
    return value;
  }
};

using Dialog = Scripted<CSaveDiscardDialog>;

TEST_F(SaveDiscardTest, TheFlagsChooseTheButtonsTheirLabelsTheDefaultAndTheRememberText) {
  const std::wstring remember = L"Remember my choice and don't ask again";
  const std::wstring dontShow = L"Don't show this again";
  // The rows show how the bits combine. 0x03 gives Yes and No, and 0x40 on top adds Cancel, so
  // 0x43 has three buttons. 0x80 keeps the Yes and No places but labels them Merge and Send. In
  // 0x28 the OK label wins column 1, which Save As has in 0x1C. The rows with OK have the "Don't
  // show" text on the box.
  struct Case {
    int flags, defaults;
    std::vector<std::wstring> labels;  // columns 0 .. 3, "" where none
    int defaultColumn;                 // -1: none
    std::wstring rememberText;
  } cases[] = {
      {0x43, 0x01, {L"&Yes", L"", L"&No", L"Cancel"}, 0, remember},
      {0x60, 0x40, {L"", L"&OK", L"", L"Cancel"}, 3, dontShow},
      {0x1C, 0x1C, {L"&Save", L"Save &As...", L"&Discard", L""}, 2, remember},
      {0x83, 0x02, {L"&Merge", L"", L"Se&nd", L""}, 2, remember},
      {0x03, 0x00, {L"&Yes", L"", L"&No", L""}, -1, remember},
      {0x28, 0x08, {L"", L"&OK", L"", L""}, 1, dontShow},
  };
  for (const Case& c : cases) {
    CSaveDiscardDialog dialog(c.flags, c.defaults, kQuestionIcon, true, nullptr);
    for (int column = 0; column < 4; ++column) {
      CVrnButton* button = dialog.GetButton(column);
      // GetButton returns null for an empty column, which is mapped to an empty string so that
      // gaps compare like labels.
      EXPECT_EQ(button ? button->GetText() : std::wstring(), c.labels[column]) << std::hex << c.flags << " " << column;
    }
    // Defaults of 0 choose no button at all, so the expected pointer is null there.
    EXPECT_EQ(dialog.GetDefaultChoice(), c.defaultColumn < 0 ? nullptr : dialog.GetButton(c.defaultColumn))
        << std::hex << c.flags;
    ASSERT_NE(dialog.GetRememberBox(), nullptr);
    EXPECT_EQ(dialog.GetRememberBox()->GetText(), c.rememberText) << std::hex << c.flags;
    EXPECT_FALSE(dialog.IsRememberChecked());
  }
  CSaveDiscardDialog plain(0x43, 0x01, kQuestionIcon, false, nullptr);
  EXPECT_EQ(plain.GetRememberBox(), nullptr);
  // With no box to ask, the question must still be answered, and the answer is no.
  EXPECT_FALSE(plain.IsRememberChecked());
}

// The answer follows the button's column and not its label: Merge and Yes both give IDYES, Save As
// gives IDOK and Discard gives IDNO. The Enter rows reach the same ids through the default, as
// 0x1C with defaults 0x1C does for Discard.
TEST_F(SaveDiscardTest, EachButtonAnswersItsIdAndEnterTheDefault) {
  struct Case {
    int flags, defaults;
    int column;  // clicked; -1 for Enter
    int answer;
  } cases[] = {
      {0x83, 0x01, 0, IDYES}, {0x83, 0x01, 2, IDNO},     {0x1C, 0x1C, 1, IDOK}, {0x43, 0x01, 3, IDCANCEL},
      {0x1C, 0x1C, -1, IDNO}, {0x43, 0x01, -1, IDYES},   {0x60, 0x40, -1, IDCANCEL},
  };
  for (const Case& c : cases) {
    Dialog dialog(c.flags, c.defaults, kQuestionIcon, false, nullptr);
    // The steps have to be in place before DoModalHwnd, which returns only when the dialog has
    // ended.
    dialog.Script({[&] {
      if (c.column < 0)
        Keys({VK_RETURN});
      else
        t::Click(CentreOf(dialog.GetButton(c.column)->GetHwnd()));
    }});
    EXPECT_EQ(dialog.DoModalHwnd(m_top), c.answer) << std::hex << c.flags << " " << c.column;
  }
}

TEST_F(SaveDiscardTest, NoWithTheBoxCheckedIsKeptAndAnsweredNextTimeWithoutShowing) {
  {
    // The first dialog is gone before the registry is read, so the second run can learn the answer
    // only from what was kept.
    Dialog dialog(0x43, 0x01, kQuestionIcon, true, nullptr);
    dialog.SetName("SaveConfig");
    dialog.Script({[&] { t::Click(CentreOf(dialog.GetRememberBox()->GetHwnd())); },
                   [&] { t::Click(CentreOf(dialog.GetButton(2)->GetHwnd())); }});
    EXPECT_EQ(dialog.DoModalHwnd(m_top), IDNO);
    EXPECT_TRUE(dialog.IsRememberChecked());
  }
  DWORD type = 0;
  EXPECT_EQ(Kept(L"SaveConfig", &type), static_cast<DWORD>(IDNO));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  plat::RegKey key;
  ASSERT_EQ(key.Open(plat::RegHive::CurrentUser, std::wstring(kLayoutKey) + L"\\SaveConfig"), ERROR_SUCCESS);
  std::wstring position;
  EXPECT_NE(key.QueryString(L"Position", position, 256), ERROR_SUCCESS) << "no placement is kept";

  // The spy starts before the second run so that it sees the window from its creation on.
  t::MessageSpy spy;
  Dialog again(0x43, 0x01, kQuestionIcon, true, nullptr);
  again.SetName("SaveConfig");
  // Not expected to run. Should the dialog show after all, Escape ends it with IDCANCEL and the
  // test fails instead of waiting for input.
  again.Script({[] { Keys({VK_ESCAPE}); }});
  EXPECT_EQ(again.DoModalHwnd(m_top), IDNO);
  EXPECT_EQ(again.shown, 0);
  // The dialog window is known by its WM_INITDIALOG. It has to exist and yet never receive a
  // WM_SHOWWINDOW with a true wParam, which is how a silent answer differs from a brief flash.
  HWND made = nullptr;
  for (const t::Received& m : spy.All())
    if (m.message == WM_INITDIALOG) made = m.hwnd;
  EXPECT_NE(made, nullptr) << "the run made its window";
  const auto shows = std::count_if(spy.All().begin(), spy.All().end(), [&](const t::Received& m) {
    return m.hwnd == made && m.message == WM_SHOWWINDOW && m.wParam;
  });
  EXPECT_EQ(shows, 0) << "it never showed";
}

TEST_F(SaveDiscardTest, CancelKeepsNothingAndAKeptValueThatIsNoAnswerHereShowsTheDialog) {
  {
    Dialog dialog(0x43, 0x01, kQuestionIcon, true, nullptr);
    dialog.SetName("CancelConfig");
    // The box is checked here, so it is the Cancel answer alone that keeps the registry empty.
    dialog.Script({[&] { dialog.GetRememberBox()->SetCheck(true); },
                   [&] { t::Click(CentreOf(dialog.GetButton(3)->GetHwnd())); }});
    EXPECT_EQ(dialog.DoModalHwnd(m_top), IDCANCEL);
  }
  EXPECT_EQ(Kept(L"CancelConfig"), 0u);
  struct Case {
    // Each row fails for its own reason. The text "7" holds the number of IDNO, so only its type
    // rules it out; 2 is IDCANCEL, which is never kept; 1 is IDOK, which flags 0x43 do not offer.
    const char* what;
    std::function<void(plat::RegKey&)> write;
  } cases[] = {
      {"0", [](plat::RegKey& k) { k.SetDword(kAutoResponseValue, 0); }},
      {"a text", [](plat::RegKey& k) { k.SetString(kAutoResponseValue, L"7"); }},
      {"2 (a cancel)", [](plat::RegKey& k) { k.SetDword(kAutoResponseValue, 2); }},
      {"99", [](plat::RegKey& k) { k.SetDword(kAutoResponseValue, 99); }},
      {"1, no button of a Yes/No/Cancel dialog", [](plat::RegKey& k) { k.SetDword(kAutoResponseValue, 1); }},
  };
  // The rows share one key and each write replaces the value before it. Ending with Escape keeps
  // nothing, so no run leaves an answer behind for the next.
  for (const Case& c : cases) {
    plat::RegKey key;
    ASSERT_EQ(key.Create(plat::RegHive::CurrentUser, std::wstring(kLayoutKey) + L"\\Odd"), ERROR_SUCCESS);
    c.write(key);
    Dialog dialog(0x43, 0x01, kQuestionIcon, true, nullptr);
    dialog.SetName("Odd");
    dialog.Script({[] { Keys({VK_ESCAPE}); }});
    EXPECT_EQ(dialog.DoModalHwnd(m_top), IDCANCEL) << c.what;
    // The result alone proves little, as a stored 2 taken as the answer would also give IDCANCEL.
    // The show count tells the two apart.
    EXPECT_EQ(dialog.shown, 1) << c.what;
  }
  // Without a name nothing is read or kept.
  Dialog nameless(0x43, 0x01, kQuestionIcon, true, nullptr);
  nameless.Script({[&] { nameless.GetRememberBox()->SetCheck(true); }, [] { Keys({VK_RETURN}); }});
  EXPECT_EQ(nameless.DoModalHwnd(m_top), IDYES);
}

TEST_F(SaveDiscardTest, ACallersDetailWindowOutlivesTheDialog) {
  // The test owns the detail control and lends the dialog a plain pointer. A dialog that deleted
  // it would make the unique_ptr free it a second time.
  auto detail = std::make_unique<CVrnStatic>();
  HWND detailWindow = nullptr;
  {
    Dialog dialog(0x60, 0x20, 32516, false, detail.get());
    dialog.SetDetailText(L"Kept by its owner");
    dialog.Script({[&] {
      // The handle is noted while the dialog is up, because the control has no window any more
      // after the run.
      detailWindow = detail->GetHwnd();
      Keys({VK_ESCAPE});
    }});
    EXPECT_EQ(dialog.DoModalHwnd(m_top), IDCANCEL);
    EXPECT_EQ(dialog.GetDetail(), detail.get());
  }
  EXPECT_NE(detailWindow, nullptr);
  // Checked after the dialog's destructor has run: the control has neither parent nor window left,
  // but it keeps the text that was given through the dialog.
  EXPECT_EQ(detail->GetParent(), nullptr);
  EXPECT_EQ(detail->GetHwnd(), nullptr);
  EXPECT_EQ(detail->GetText(), L"Kept by its owner");
}

TEST_F(SaveDiscardTest, TheIconsReflectionFadesIntoTheWhite) {
  Dialog dialog(0x43, 0x01, kQuestionIcon, false, nullptr);
  // Per reflection row: how far its pixels are from the icon's row they mirror towards white (0 the icon's
  // colour, 1 white), over the pixels where the icon is dark; -1 for a row that mirrors no dark pixel.
  std::vector<double> fade;
  int iconDarkest = 255;
  RECT client{};
  dialog.Script({[&] {
    // Paints the whole dialog at once, so that the pixels read below are finished ones.
    RedrawWindow(dialog.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    HWND icon = dialog.GetIconWindow()->GetHwnd();
    GetClientRect(icon, &client);
    // The picture is 32 wide and 48 high, the icon with a 16-row reflection below it, centred in
    // the client area. For the expected 48 x 48 client that gives x0 = 8 and y0 = 0.
    const int x0 = (client.right - 32) / 2, y0 = (client.bottom - 48) / 2;
    auto green = [&](int x, int y) { return static_cast<int>(GetGValue(t::Pixel(icon, {x, y}))); };
    for (int y = y0; y < y0 + 32; ++y)
      for (int x = x0; x < x0 + 32; ++x) iconDarkest = std::min(iconDarkest, green(x, y));
    for (int row = 0; row < 16; ++row) {
      // The reflection is half as high as the icon and takes every second row, from the bottom up:
      // row 0 mirrors icon row 31, row 1 mirrors 29 and row 15 mirrors 1.
      const int source = y0 + 31 - 2 * row;
      double sum = 0;
      int n = 0;
      for (int x = x0; x < x0 + 32; ++x) {
        const int s = green(x, source);
        // Light pixels are left out because they have little room left towards white, and a
        // rounding step would weigh too much in the quotient.
        if (s > 160) continue;
        // The share of the way from the icon's colour to white. A source of 55 seen as 171 gives
        // 116 / 200 = 0.58, which is what a white veil of alpha 148 out of 255 produces.
        sum += static_cast<double>(green(x, y0 + 32 + row) - s) / (255 - s);
        ++n;
      }
      fade.push_back(n ? sum / n : -1);
    }
    Keys({VK_ESCAPE});
  }});
  EXPECT_EQ(dialog.DoModalHwnd(m_top), IDCANCEL);
  EXPECT_EQ(client.right, 48);
  EXPECT_EQ(client.bottom, 48);
  EXPECT_LT(iconDarkest, 128) << "the icon itself";
  ASSERT_EQ(fade.size(), 16u);
  std::vector<double> seen;
  for (double f : fade)
    if (f >= 0) seen.push_back(f);
  ASSERT_GE(seen.size(), 8u) << "the icon's dark rows are mirrored";
  EXPECT_GT(seen.front(), 0.5) << "a white veil of alpha 148 at the top";
  EXPECT_LT(seen.front(), 0.75);
  EXPECT_GT(seen.back(), 0.9) << "all but white at the foot";
  // Each row has to be at least as white as the one above, with 0.02 allowed for rounding: 0.69
  // after 0.70 passes, 0.67 does not.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i] + 0.02, seen[i - 1]) << "row " << i;
}

// The message box's detail forms: each case is run by a timer on the main window, which looks at the
// box that is up and ends it.
struct BoxLook {
  bool framework = false;  // the question dialog (its white heading panel), not the system box
  LRESULT defId = 0;
  std::wstring button6, button7;
  bool retry = false;
};

// A timer callback takes no context of its own, so the current case's closure and the tick count
// are passed through globals.
std::function<void(HWND)> g_onBox;
int g_ticks = 0;

// Runs inside the message loop of the modal box, which is what lets the test act while
// PresentMessageBox has not returned yet.
void OnBoxTick(HWND owner, UINT, UINT_PTR id, DWORD) {
  HWND box = GetActiveWindow();
  // At 10 ms a tick this gives up after about 30 seconds, so that a missing box ends in a failed
  // check and not in a hang.
  if (++g_ticks > 3000) {  // a box that never came: end whatever is up
    KillTimer(owner, id);
    Keys({VK_ESCAPE});
    return;
  }
  // While the owner is still the active window, or none is, the box is not up yet and the timer
  // keeps running.
  if (!box || box == owner) return;
  // The timer stops before the closure runs, so one box is looked at and ended only once, even if
  // messages are handled meanwhile.
  KillTimer(owner, id);
  g_onBox(box);
}

// Tells the framework's dialog from the system's message box by a child window of the panel class.
// The flag travels through the LPARAM because the callback captures nothing.
bool HasPanelChild(HWND box) {
  bool found = false;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM p) -> BOOL {
        wchar_t cls[32]{};
        GetClassNameW(child, cls, 32);
        if (std::wstring(cls) == L"VrnPanel") *reinterpret_cast<bool*>(p) = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// A button the box does not have comes in as null and reads as an empty text.
std::wstring TextOf(HWND hwnd) {
  wchar_t text[64]{};
  if (hwnd) GetWindowTextW(hwnd, text, 64);
  return text;
}

TEST_F(SaveDiscardTest, TheMessageBoxShowsItsDetailFormsInTheQuestionDialog) {
  // Undone at the end of the test by setting the maker to null, so the choice does not reach tests
  // that run later.
  vrn::ui::InstallSaveDiscardDialog();
  struct Case {
    const char* what;
    const wchar_t* detail;  // null: the form without one
    UINT style;
    int extra;
    std::function<void(HWND)> end;
    int answer;
    bool framework;
  } cases[] = {
      {"OK/Cancel with the second default", L"The output is running.", MB_OKCANCEL | MB_DEFBUTTON2, 0,
       [](HWND) { Keys({VK_RETURN}); }, IDCANCEL, true},
      {"Yes/No as Merge and Send", L"Both sides changed.", MB_YESNO | MB_ICONQUESTION, mb::kButtonAltLabels,
       [](HWND box) { t::Click(CentreOf(GetDlgItem(box, IDNO))); }, IDNO, true},
      {"Retry/Cancel has no such dialog", L"The port is taken.", MB_RETRYCANCEL, 0,
       [](HWND) { Keys({VK_ESCAPE}); }, IDCANCEL, false},
      {"an empty detail", L"", MB_OK, 0, [](HWND) { Keys({VK_RETURN}); }, IDOK, true},
  };
  for (const Case& c : cases) {
    BoxLook look;
    g_ticks = 0;
    // The closure refers to this round's look and case, so it may be called only until the round
    // ends. It reads everything first and ends the box last, since the box's windows are gone
    // after that.
    g_onBox = [&](HWND box) {
      look.framework = HasPanelChild(box);
      look.defId = SendMessageW(box, DM_GETDEFID, 0, 0);
      look.button6 = TextOf(GetDlgItem(box, IDYES));
      look.button7 = TextOf(GetDlgItem(box, IDNO));
      look.retry = GetDlgItem(box, IDRETRY) != nullptr;
      c.end(box);
    };
    SetTimer(m_top, 77, 10, &OnBoxTick);
    // An empty string still counts as a detail: the last row passes a pointer to it and expects
    // the question dialog. Only a null pointer selects the form without one.
    const std::wstring detail = c.detail ? c.detail : L"";
    const int answer = vrn::ui::PresentMessageBox(m_top, L"Stop the output?", L"Q7", c.detail ? &detail : nullptr,
                                                  c.style, c.extra);
    // Covers a call that came back before any tick had seen a box; otherwise the timer is already
    // dead.
    KillTimer(m_top, 77);
    EXPECT_EQ(answer, c.answer) << c.what;
    EXPECT_EQ(look.framework, c.framework) << c.what;
    if (c.style == (MB_OKCANCEL | MB_DEFBUTTON2)) {
      // DM_GETDEFID answers with the id in the low word and DC_HASDEFID in the high word. The
      // second of OK and Cancel is Cancel, so MB_DEFBUTTON2 has to arrive as that id.
      EXPECT_EQ(look.defId, MAKELONG(IDCANCEL, DC_HASDEFID));
    }
    if (c.extra) {
      EXPECT_EQ(look.button6, L"&Merge");
      EXPECT_EQ(look.button7, L"Se&nd");
    }
    if (!c.framework) {
      // The Retry button shows that the box without a panel was really the one asked for.
      EXPECT_TRUE(look.retry) << c.what;
    }
  }
  vrn::ui::SetDetailDialogMaker(nullptr);
  // The last closure refers to locals of the loop that no longer exist, so it is dropped here.
  g_onBox = nullptr;
}

}  // namespace
