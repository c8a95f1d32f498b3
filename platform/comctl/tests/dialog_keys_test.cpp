// The dialog keyboard over real buttons and labels: tab order into a control-parent panel and round,
// arrows inside a radio group, Enter and Escape, mnemonics, a control that keeps its keys, the default look
// following the focus, and the message box's buttons, owner and placement.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/comctl/button.h"
#include "platform/comctl/listbox.h"  // DLGC_WANTCHARS, DLGC_WANTARROWS, DLGC_WANTALLKEYS
#include "platform/comctl/message_box.h"
#include "platform/comctl/static_control.h"
#include "platform/comctl/tests/bars_fixture.h"
#include "platform/ui/dialog.h"
#include "platform/ui/hooks.h"

namespace {

namespace input = plat::ui::input;

struct Command {
  int id;
  HWND ctl;
  friend bool operator==(const Command&, const Command&) = default;
};
std::vector<Command> g_commands;

LONG_PTR RecordingProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COMMAND) return FALSE;
  if (HIWORD(wParam) == BN_CLICKED) g_commands.push_back(Command{LOWORD(wParam), reinterpret_cast<HWND>(lParam)});
  return TRUE;
}

// Runs what the queue holds through the dialog keyboard, as a modal loop does.
void DialogPump(HWND dialog) {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

plat::ui::DialogItemTemplate Item(const wchar_t* cls, const wchar_t* text, int id, DWORD style, short x, short y,
                                  short cx = 50, short cy = 14) {
  plat::ui::DialogItemTemplate item;
  item.className = cls;
  item.text = text;
  item.id = id;
  item.style = WS_VISIBLE | style;
  item.x = x;
  item.y = y;
  item.cx = cx;
  item.cy = cy;
  return item;
}

class DialogKeysTest : public barstest::BarsTest {
 protected:
  void SetUp() override {
    BarsTest::SetUp();
    g_commands.clear();
    plat::ui::DialogTemplate tpl;
    tpl.style = WS_POPUP | WS_CAPTION | DS_SETFONT | WS_VISIBLE;
    tpl.cx = 200;
    tpl.cy = 120;
    tpl.caption = L"Keys";
    tpl.fontFace = L"MS Shell Dlg 2";
    tpl.items = {
        Item(WC_STATICW, L"&Name:", 100, 0, 4, 4),
        Item(wmtest::kPlain, L"", 10, WS_TABSTOP | WS_GROUP, 60, 4),
        Item(wmtest::kPlain, L"", 20, WS_GROUP, 4, 24, 180, 60),  // the panel of radio buttons
        Item(WC_BUTTONW, L"OK", IDOK, WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 80, 100),
        Item(WC_BUTTONW, L"Cancel", IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON, 140, 100),
    };
    m_dialog = plat::ui::CreateDialogFromTemplate(nullptr, tpl, m_frame, &RecordingProc, 0);
    ASSERT_NE(m_dialog, nullptr);
    m_windows.push_back(m_dialog);
    m_edit = GetDlgItem(m_dialog, 10);
    m_panel = GetDlgItem(m_dialog, 20);
    m_ok = GetDlgItem(m_dialog, IDOK);
    m_cancel = GetDlgItem(m_dialog, IDCANCEL);
    SetWindowLongW(m_panel, GWL_EXSTYLE, GetWindowLongW(m_panel, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    // The edit of this fixture: it types characters, selects on request and keeps what the test says.
    On(m_edit, WM_GETDLGCODE, [this](HWND, WPARAM, LPARAM) { return m_editCode; });
    On(m_edit, 0x00B1 /* EM_SETSEL */, [this](HWND, WPARAM from, LPARAM to) {
      m_selections.emplace_back(static_cast<int>(from), static_cast<int>(to));
      return LRESULT{0};
    });
    On(m_edit, WM_KEYDOWN, [this](HWND, WPARAM key, LPARAM) {
      m_editKeys.push_back(static_cast<UINT>(key));
      return LRESULT{0};
    });
    for (int i = 0; i < 3; ++i) {
      const DWORD style = WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP | WS_TABSTOP : 0);
      m_radios[i] = CreateWindowExW(0, WC_BUTTONW, L"Choice", style, 4, 4 + 20 * i, 100, 18, m_panel,
                                    reinterpret_cast<HMENU>(static_cast<std::intptr_t>(30 + i)), nullptr, nullptr);
      ASSERT_NE(m_radios[i], nullptr);
    }
    SetActiveWindow(m_dialog);
    SetFocus(m_edit);
    DialogPump(m_dialog);
  }
  void Press(UINT vk, std::initializer_list<UINT> mods = {}) {
    for (UINT m : mods) input::KeyEvent(m, true);
    input::KeyEvent(vk, true);
    input::KeyEvent(vk, false);
    for (auto it = std::rbegin(mods); it != std::rend(mods); ++it) input::KeyEvent(*it, false);
    DialogPump(m_dialog);
  }
  DWORD Type(HWND button) const { return static_cast<DWORD>(GetWindowLongW(button, GWL_STYLE)) & BS_TYPEMASK; }

  HWND m_dialog = nullptr, m_edit = nullptr, m_panel = nullptr, m_ok = nullptr, m_cancel = nullptr;
  HWND m_radios[3]{};
  LRESULT m_editCode = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
  std::vector<std::pair<int, int>> m_selections;
  std::vector<UINT> m_editKeys;
};

TEST_F(DialogKeysTest, TabEntersTheControlParentPanelWrapsAndShiftGoesBack) {
  Spy().Clear();
  std::vector<HWND> seen;
  for (int i = 0; i < 5; ++i) {
    Press(VK_TAB);
    seen.push_back(GetFocus());
  }
  // Edit -> the panel's first radio (a tab stop) -> OK -> Cancel -> round to the edit -> radio.
  EXPECT_EQ(seen, (std::vector<HWND>{m_radios[0], m_ok, m_cancel, m_edit, m_radios[0]}));
  // The keyboard shows the focus cues: every control, the panel's too, hears it.
  for (HWND h : {m_ok, m_radios[2]}) {
    const auto cues = Spy().Of(h, {WM_UPDATEUISTATE});
    ASSERT_FALSE(cues.empty());
    EXPECT_EQ(cues.front().wParam, static_cast<WPARAM>(MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS)));
  }
  Press(VK_TAB, {VK_SHIFT});
  EXPECT_EQ(GetFocus(), m_edit);
  Press(VK_TAB, {VK_SHIFT});
  EXPECT_EQ(GetFocus(), m_cancel);
  // A disabled or hidden control is passed over.
  EnableWindow(m_ok, FALSE);
  Press(VK_TAB, {VK_SHIFT});
  EXPECT_EQ(GetFocus(), m_radios[0]);
  // Tab into the edit selects all of it.
  m_selections.clear();
  Press(VK_TAB, {VK_SHIFT});
  EXPECT_EQ(GetFocus(), m_edit);
  EXPECT_EQ(m_selections, (std::vector<std::pair<int, int>>{{0, -1}}));
  EXPECT_TRUE(g_commands.empty());
}

TEST_F(DialogKeysTest, ArrowsMoveInsideTheRadioGroupAndChooseWithoutLeavingIt) {
  SetFocus(m_radios[0]);
  Press(VK_DOWN);
  EXPECT_EQ(GetFocus(), m_radios[1]);
  EXPECT_EQ(SendMessageW(m_radios[1], BM_GETCHECK, 0, 0), BST_CHECKED);
  Press(VK_DOWN);
  Press(VK_DOWN);  // wraps inside the group: the OK button after it starts a group of its own
  EXPECT_EQ(GetFocus(), m_radios[0]);
  EXPECT_EQ(SendMessageW(m_radios[0], BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(m_radios[1], BM_GETCHECK, 0, 0), BST_UNCHECKED);
  Press(VK_UP);
  EXPECT_EQ(GetFocus(), m_radios[2]);
  // An edit that wants the arrows keeps them.
  SetFocus(m_edit);
  DialogPump(m_dialog);
  Press(VK_DOWN);
  EXPECT_EQ(GetFocus(), m_edit);
  EXPECT_EQ(m_editKeys, (std::vector<UINT>{VK_DOWN}));
}

TEST_F(DialogKeysTest, EnterGivesTheDefaultIdOrTheFocusedButtonsOwnAndEscapeCancels) {
  Press(VK_RETURN);  // from the edit: the default id, IDOK
  Press(VK_ESCAPE);
  SetFocus(m_cancel);
  DialogPump(m_dialog);
  Press(VK_RETURN);  // a focused push button answers for itself
  SendMessageW(m_dialog, DM_SETDEFID, IDCANCEL, 0);
  SetFocus(m_edit);
  DialogPump(m_dialog);
  Press(VK_RETURN);
  EXPECT_EQ(g_commands, (std::vector<Command>{{IDOK, m_ok}, {IDCANCEL, m_cancel}, {IDCANCEL, m_cancel},
                                              {IDCANCEL, m_cancel}}));
  EXPECT_EQ(SendMessageW(m_dialog, DM_GETDEFID, 0, 0), MAKELONG(IDCANCEL, DC_HASDEFID));
}

TEST_F(DialogKeysTest, AControlThatWantsAllKeysKeepsEnterAndEscape) {
  m_editCode = DLGC_WANTALLKEYS | DLGC_HASSETSEL;
  Press(VK_RETURN);
  Press(VK_ESCAPE);
  Press(VK_TAB);
  EXPECT_TRUE(g_commands.empty());
  EXPECT_EQ(m_editKeys, (std::vector<UINT>{VK_RETURN, VK_ESCAPE, VK_TAB}));
  EXPECT_EQ(GetFocus(), m_edit);
}

TEST_F(DialogKeysTest, TheDefaultLookFollowsTheFocus) {
  EXPECT_EQ(Type(m_ok), BS_DEFPUSHBUTTON);
  SetFocus(m_cancel);
  EXPECT_EQ(Type(m_cancel), BS_DEFPUSHBUTTON);
  EXPECT_EQ(Type(m_ok), BS_PUSHBUTTON);
  Spy().Clear();
  SetFocus(m_edit);  // away from the buttons: the default id's button looks the default again
  EXPECT_EQ(Type(m_cancel), BS_PUSHBUTTON);
  EXPECT_EQ(Type(m_ok), BS_DEFPUSHBUTTON);
  ASSERT_EQ(Spy().Of(m_ok, {BM_SETSTYLE}).size(), 1u);
  EXPECT_EQ(Spy().Of(m_ok, {BM_SETSTYLE})[0].wParam & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  // The focus is kept over a deactivation and comes back with the activation.
  SetFocus(m_cancel);
  SetActiveWindow(m_frame);
  EXPECT_NE(GetFocus(), m_cancel);
  SetActiveWindow(m_dialog);
  EXPECT_EQ(GetFocus(), m_cancel);
}

TEST_F(DialogKeysTest, MnemonicsFocusTheLabelledControlOrClickTheButton) {
  SetFocus(m_ok);
  DialogPump(m_dialog);
  m_selections.clear();
  Press('N', {VK_MENU});  // the label "&Name:" hands the focus to the control after it
  EXPECT_EQ(GetFocus(), m_edit);
  EXPECT_EQ(m_selections.size(), 1u);
  SetWindowTextW(m_cancel, L"&Drop");
  Press('D', {VK_MENU});
  EXPECT_EQ(g_commands, (std::vector<Command>{{IDCANCEL, m_cancel}}));
  Press('Q', {VK_MENU});  // no control has it
  EXPECT_EQ(GetFocus(), m_edit);
  EXPECT_EQ(g_commands.size(), 1u);
}

TEST_F(DialogKeysTest, CloseBoxPostsCancelAndNextDlgCtlMovesTheFocus) {
  SendMessageW(m_dialog, WM_CLOSE, 0, 0);
  DialogPump(m_dialog);
  EXPECT_EQ(g_commands, (std::vector<Command>{{IDCANCEL, m_cancel}}));
  EXPECT_TRUE(IsWindow(m_dialog));
  SendMessageW(m_dialog, WM_NEXTDLGCTL, 0, FALSE);
  EXPECT_EQ(GetFocus(), m_radios[0]);
  SendMessageW(m_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(m_cancel), TRUE);
  EXPECT_EQ(GetFocus(), m_cancel);
}

// ---- the message box ----

class MessageBoxTest : public barstest::BarsTest {
 protected:
  // Answers the box with the keys once it is up, from a timer of the frame's: the box's own loop runs it.
  void AnswerWith(std::vector<std::vector<UINT>> presses) {
    m_presses = std::move(presses);
    On(m_frame, WM_TIMER, [this](HWND, WPARAM, LPARAM) {
      if (!GetActiveWindow() || GetActiveWindow() == m_frame) return LRESULT{0};  // the box is not up yet
      KillTimer(m_frame, 7);
      m_box = GetActiveWindow();
      m_ownerEnabledMeanwhile = IsWindowEnabled(m_frame) != FALSE;
      RECT r{};
      GetWindowRect(m_box, &r);
      m_boxRect = r;
      for (const auto& keys : m_presses) {
        for (UINT k : keys) input::KeyEvent(k, true);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) input::KeyEvent(*it, false);
      }
      return LRESULT{0};
    });
    SetTimer(m_frame, 7, 10, nullptr);
    m_clock->Advance(20);
  }
  std::vector<std::vector<UINT>> m_presses;
  HWND m_box = nullptr;
  bool m_ownerEnabledMeanwhile = true;
  RECT m_boxRect{};
  COLORREF m_iconPixel = 0, m_okCorner = 0;
  int m_textLines = 0;
  bool m_lastInk = false;
};

TEST_F(MessageBoxTest, ButtonsDefaultsAndEscape) {
  struct Case {
    UINT type;
    std::vector<std::vector<UINT>> keys;
    int result;
  } cases[] = {
      {MB_YESNOCANCEL | MB_DEFBUTTON2, {{VK_RETURN}}, IDNO},
      {MB_YESNOCANCEL, {{VK_ESCAPE}}, IDCANCEL},
      {MB_YESNO, {{VK_ESCAPE}, {VK_RETURN}}, IDYES},  // Escape does nothing without a Cancel button
      {MB_OK, {{VK_ESCAPE}}, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, {{VK_RETURN}}, IDCANCEL},
      {MB_OKCANCEL | MB_DEFBUTTON3, {{VK_RETURN}}, IDOK},  // a third default the style lacks is the first
      {MB_RETRYCANCEL, {{VK_TAB}, {VK_RETURN}}, IDCANCEL},
      {MB_ABORTRETRYIGNORE, {{'I', VK_MENU}}, IDIGNORE},
      {MB_YESNO, {{'N'}}, IDNO},  // a mnemonic without Alt, the focus on a button
  };
  for (const Case& c : cases) {
    AnswerWith(c.keys);
    EXPECT_EQ(MessageBoxW(m_frame, L"Save the changes?", L"Q7", c.type), c.result) << std::hex << c.type;
    EXPECT_FALSE(m_ownerEnabledMeanwhile);
    EXPECT_TRUE(IsWindowEnabled(m_frame));
    EXPECT_FALSE(IsWindow(m_box));
    EXPECT_EQ(GetActiveWindow(), m_frame);
  }
}

LRESULT CALLBACK_Cbt(int code, WPARAM wParam, LPARAM lParam);
std::vector<std::string> g_events;
HHOOK g_hook = nullptr;
LRESULT CALLBACK_Cbt(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND || code == HCBT_ACTIVATE) {
    wchar_t cls[32]{};
    GetClassNameW(reinterpret_cast<HWND>(wParam), cls, 32);
    if (std::wstring(cls) == WC_DIALOG) g_events.push_back(code == HCBT_CREATEWND ? "create" : "activate");
  }
  return CallNextHookEx(g_hook, code, wParam, lParam);
}

TEST_F(MessageBoxTest, CbtCreateAndActivateComeBeforeItShowsAndItIsCentredOnItsOwner) {
  g_events.clear();
  g_hook = SetWindowsHookExW(WH_CBT, &CALLBACK_Cbt, nullptr, 0);
  ASSERT_NE(g_hook, nullptr);
  On(m_frame, WM_TIMER, [this](HWND, WPARAM, LPARAM) {
    KillTimer(m_frame, 7);
    m_box = GetActiveWindow();
    for (const auto& r : Spy().Of(m_box, {WM_SHOWWINDOW})) g_events.push_back(r.wParam ? "show" : "hide");
    GetWindowRect(m_box, &m_boxRect);
    // Painted by now: the icon's blue disc, the OK button's default frame.
    m_iconPixel = plat::ui::test::Pixel(GetDlgItem(m_box, plat::comctl::kMessageBoxIconId), POINT{16, 16});
    m_okCorner = plat::ui::test::Pixel(GetDlgItem(m_box, IDOK), POINT{0, 0});
    m_textLines = 0;
    HWND text = GetDlgItem(m_box, plat::comctl::kMessageBoxTextId);
    RECT tr{};
    GetClientRect(text, &tr);
    for (int y = 0; y < tr.bottom; ++y) {
      bool ink = false;
      for (int x = 0; x < tr.right && !ink; ++x) ink = plat::ui::test::Pixel(text, POINT{x, y}) == RGB(0, 0, 0);
      if (ink && (y == 0 || !m_lastInk)) ++m_textLines;
      m_lastInk = ink;
    }
    input::KeyEvent(VK_RETURN, true);
    input::KeyEvent(VK_RETURN, false);
    return LRESULT{0};
  });
  SetTimer(m_frame, 7, 10, nullptr);
  m_clock->Advance(20);
  EXPECT_EQ(MessageBoxW(m_frame, L"Line one.\nLine two is a little longer.", L"Q7", MB_OK | MB_ICONINFORMATION),
            IDOK);
  UnhookWindowsHookEx(g_hook);
  EXPECT_EQ(g_events, (std::vector<std::string>{"create", "activate", "show"}));
  EXPECT_NE(m_iconPixel, GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(m_okCorner, GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(m_textLines, 2);  // the line feed starts a second line
  const RECT frame = wmtest::WindowRect(m_frame);
  EXPECT_LE(std::abs((m_boxRect.left + m_boxRect.right) / 2 - (frame.left + frame.right) / 2), 1);
  EXPECT_LE(std::abs((m_boxRect.top + m_boxRect.bottom) / 2 - (frame.top + frame.bottom) / 2), 1);
}

TEST_F(MessageBoxTest, QuitEndsTheBoxWithZeroAndIsPostedAgain) {
  On(m_frame, WM_TIMER, [this](HWND, WPARAM, LPARAM) {
    KillTimer(m_frame, 7);
    PostQuitMessage(3);
    return LRESULT{0};
  });
  SetTimer(m_frame, 7, 10, nullptr);
  m_clock->Advance(20);
  EXPECT_EQ(MessageBoxW(m_frame, L"Text", L"Q7", MB_OKCANCEL), 0);
  EXPECT_TRUE(IsWindowEnabled(m_frame));
  MSG msg{};
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(MessageBoxTest, AWorkerThreadsBoxRunsOnTheOwnersThreadAndTheWorkerWaits) {
  // The real clock: the timer that answers must come round again inside the box's loop, whenever the
  // worker's call arrives.
  plat::SetClock(nullptr);
  std::atomic<int> answer{-1};
  std::atomic<bool> done{false};
  AnswerWith({{VK_RETURN}});
  std::thread worker([&] {
    answer = MessageBoxW(m_frame, L"From a worker", L"Q7", MB_YESNO | MB_DEFBUTTON2);
    done = true;
  });
  // The owner's thread serves the call in its waits; the box is its window.
  for (int i = 0; i < 2000 && !done; ++i) {
    plat::ui::WaitForInput(20);
    plat::ui::PumpMessages();
  }
  worker.join();
  EXPECT_EQ(answer.load(), IDNO);
  ASSERT_NE(m_box, nullptr);
  EXPECT_FALSE(m_ownerEnabledMeanwhile);
  EXPECT_TRUE(IsWindowEnabled(m_frame));
}

}  // namespace
