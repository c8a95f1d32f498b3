// The framework's edit over the common controls' one, in a reflecting panel: its defaults and properties,
// the character test and the text check with their balloon, the Enter and Escape rules, the keyboard rules
// for accelerators, its colours on screen, and its measure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/register_controls.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/controls/vrn_edit.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/core/window_messages.h"
#include "platform/comctl/tooltips.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui_test.h"
#include "tests/ui/clipboard_text.h"

namespace {

namespace t = plat::ui::test;

// Drives the framework's edit with typed keys, clicks, pastes and direct messages, and checks what
// it fires, shows and stores. The fixture's Make puts an edit into a reflecting panel, so that the
// EDIT's notifications come back to it and go out through its events. Hook ties those events to
// one Recorder, which lists them in firing order. Make empties that list as its last step, so a
// test sees just the events it causes itself. Measuring and most property checks use edits on the
// stack that have no window.
struct Recorder {
  std::vector<std::string> fired;
  std::vector<WPARAM> chars;
  bool consume = false;
  void Changed(CWin32Args*) { fired.push_back("changed"); }
  void Update(CWin32Args*) { fired.push_back("update"); }
  void Char(CWin32Args* a) {
    fired.push_back("char");
    chars.push_back(a->wParam);
    a->handled = consume;
  }
  void EnterOrEscape(CWin32Args* a) {
    fired.push_back("enter-escape");
    chars.push_back(a->wParam);
  }
  void Enable(CWin32Args*) { fired.push_back("enable"); }
  void Disable(CWin32Args*) { fired.push_back("disable"); }
};

// Letters are refused unless Ctrl is down, as the numeric edits do.
class NoLettersEdit : public CVrnEdit {
 public:
  bool IsValidChar(const wchar_t* ch, std::wstring& message) override {
    // A negative key state means the key is down. The subclass overrides nothing else, yet a whole
    // text set by code is refused for its letters too, so the text check also comes through here,
    // and a held Ctrl lets a pasted text pass.
    if (GetKeyState(VK_CONTROL) < 0) return true;
    if (std::iswalpha(*ch)) {
      message = L"Valid characters are 0 - 9";
      return false;
    }
    return true;
  }
};


// Reads the title out of the edit's balloon with TTM_GETTITLE. "(none)" stands for no balloon at
// all, which keeps that case apart from a balloon without a title.
std::wstring BalloonTitle(HWND edit) {
  HWND balloon = plat::comctl::EditBalloonWindow(edit);
  if (!balloon) return L"(none)";
  wchar_t title[100] = {};
  TTGETTITLE get{sizeof get, 0, 100, title};
  SendMessageW(balloon, TTM_GETTITLE, 0, reinterpret_cast<LPARAM>(&get));
  return title;
}

class VrnEditTest : public controlstest::TopLevelTest {
 protected:
  // The edit goes into a panel that reflects its notifications; its window is made with the panel's.
  template <class Edit = CVrnEdit>
  Edit* Make(const std::wstring& text = L"", void (*setUp)(Edit&) = nullptr) {
    auto* e = new Edit();
    e->SetText(text);
    // Runs before the window exists, so what it sets has to be kept by the edit and handed to the
    // window at creation.
    if (setUp) setUp(*e);
    Hook(*e);
    m_panel.AddChild(e);
    // The first edit is already a child when the panel is created, and gets its window along with
    // it. For later edits the panel's window is there already, so theirs is created directly.
    if (!m_panel.GetHwnd()) {
      EXPECT_NE(m_panel.Create(m_top), nullptr);
      m_panel.SetWindowRect(RECT{0, 0, 300, 200});
    } else {
      EXPECT_NE(e->Create(m_panel.GetHwnd()), nullptr);
    }
    ::SetWindowPos(e->GetHwnd(), nullptr, 10, 10, 200, 24, SWP_NOZORDER);
    ::SetFocus(e->GetHwnd());
    // Creation, placing and focus can fire events of their own. Pumping first lets them arrive
    // before the list is emptied, or they would turn up in the test's trace.
    t::Pump();
    m_seen.fired.clear();
    return e;
  }
  void Hook(CVrnEdit& e) {
    using H = vrn::CEventHandlerImplT<Recorder, CWin32Args>;
    e.ChangedEvent.Add(new H(&m_seen, &Recorder::Changed));
    e.UpdateEvent.Add(new H(&m_seen, &Recorder::Update));
    e.CharEvent.Add(new H(&m_seen, &Recorder::Char));
    e.EnterOrEscapeEvent.Add(new H(&m_seen, &Recorder::EnterOrEscape));
    e.EnableEvent.Add(new H(&m_seen, &Recorder::Enable));
    e.DisableEvent.Add(new H(&m_seen, &Recorder::Disable));
  }
  void TearDown() override {
    // The handlers hold the address of m_seen, which is declared after m_panel and so is destroyed
    // before it. Taking the windows down here means that events fired on the way out still find a
    // live recorder.
    m_panel.DestroyWindow();
    TopLevelTest::TearDown();
  }
  POINT Screen(CVrnEdit* e, POINT p) {
    ClientToScreen(e->GetHwnd(), &p);
    return p;
  }
  CVrnPanel m_panel;
  Recorder m_seen;
};

TEST_F(VrnEditTest, DefaultsPropertiesAndClass) {
  CVrnEdit plain;
  EXPECT_EQ(plain.GetStyle(), static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP | ES_AUTOHSCROLL));
  EXPECT_EQ(plain.GetExStyle(), static_cast<DWORD>(WS_EX_CLIENTEDGE));
  EXPECT_FALSE(plain.GetAutoVScroll()) << "clearing multi-line took it away again";
  EXPECT_EQ(plain.GetAlignY(), 2);
  std::vector<VrnPropertyEntry> base, list;
  CVrnWindow* asBase = &plain;
  // The qualified call goes round the virtual one and gives the base's list alone. Its size then
  // shows where the edit's own nine entries start in the full list.
  asBase->CVrnWindow::GetPropertyList(base);
  plain.GetPropertyList(list);
  ASSERT_EQ(list.size(), base.size() + 9);
  const std::vector<VrnPropertyEntry> own(list.begin() + static_cast<std::ptrdiff_t>(base.size()), list.end());
  EXPECT_EQ(own, (std::vector<VrnPropertyEntry>{{7, 'b'}, {8, 'b'}, {69, 'b'}, {75, 'b'}, {70, 'b'}, {108, 'b'},
                                               {67, 'i'}, {68, 'i'}, {97, 'c'}}));
  // 58 is served unlisted and reads back what was written.
  struct {
    int id;
    std::int32_t value;
  } props[] = {{58, 7}, {67, 12}, {68, 3}, {97, 0x0000FF}, {7, 0}, {69, 1}, {70, 1}, {75, 1}, {108, 1}, {8, 1}};
  // One edit takes all the rows in turn, so each value must also read back correctly with the
  // earlier ones still set.
  for (const auto& p : props) {
    ASSERT_TRUE(plain.SetIntProperty(p.id, p.value)) << p.id;
    std::int32_t back = -1;
    ASSERT_TRUE(plain.GetIntProperty(p.id, back)) << p.id;
    EXPECT_EQ(back, p.value) << p.id;
  }
  // ES_LEFT is 0, so this holds only when both the centre and the right bit are clear.
  EXPECT_EQ(plain.GetStyle() & (ES_CENTER | ES_RIGHT), static_cast<DWORD>(ES_LEFT)) << "7 is neither 1 nor 2";
  // The edit's numbers run opposite to the ES_ values: 1 gives ES_RIGHT, which is 2, and 2 gives
  // ES_CENTER, which is 1. Passing an ES_ constant here would swap the two.
  plain.SetAlignment(1);
  EXPECT_EQ(plain.GetStyle() & (ES_CENTER | ES_RIGHT), static_cast<DWORD>(ES_RIGHT));
  plain.SetAlignment(2);
  EXPECT_EQ(plain.GetStyle() & (ES_CENTER | ES_RIGHT), static_cast<DWORD>(ES_CENTER));

  // The factory makes all three, and the window is the superclass.
  CVrnCtrlFactoryImpl factory;
  vrn::ui::controls::RegisterControls(factory);
  for (const char* name : {"CVrnEdit", "CVrnStaticEdit", "CVrnPathEdit"}) {
    IVrnWindow* w = factory.Create(name);
    ASSERT_NE(w, nullptr) << name;
    w->Delete();
  }
  CVrnEdit* e = Make(L"made");
  wchar_t cls[32] = {};
  GetClassNameW(e->GetHwnd(), cls, 32);
  EXPECT_EQ(std::wstring(cls), L"VrnEdit");
  EXPECT_EQ(e->GetText(), L"made");
}

TEST_F(VrnEditTest, EachChangeIsACharThenUpdateThenChange) {
  CVrnEdit* e = Make();
  t::MessageSpy spy;
  t::Type(L"ab");
  t::Key(VK_BACK);
  // Left and Shift+Home move the caret and the selection but change no text and make no WM_CHAR,
  // so neither trace may grow from them. Backspace does make one, with code 8.
  t::Key(VK_LEFT);
  t::Key(VK_HOME, {VK_SHIFT});
  std::vector<std::string> trace;
  // OCM_COMMAND is the parent's WM_COMMAND sent back to the edit, with the notification code in
  // the high word. This trace shows the messages and m_seen the events, and the two must tell the
  // same story.
  for (const t::Received& r : spy.Of(e->GetHwnd(), {WM_CHAR, OCM_COMMAND})) {
    if (r.message == WM_CHAR) trace.push_back("char " + std::to_string(r.wParam));
    else if (HIWORD(r.wParam) == EN_UPDATE) trace.push_back("update");
    else if (HIWORD(r.wParam) == EN_CHANGE) trace.push_back("change");
  }
  EXPECT_EQ(trace, (std::vector<std::string>{"char 97", "update", "change", "char 98", "update", "change", "char 8",
                                             "update", "change"}));
  EXPECT_EQ(m_seen.fired, (std::vector<std::string>{"char", "update", "changed", "char", "update", "changed", "char",
                                                    "update", "changed"}));
  EXPECT_EQ(e->GetText(), L"a");
  // A text set by code and a multi-line edit notify as well.
  m_seen.fired.clear();
  e->SetText(L"code");
  EXPECT_EQ(m_seen.fired, (std::vector<std::string>{"update", "changed"}));
  e->SetMultiLine(true);
  // Emptied after the switch, so that only the new text's notifications are counted.
  m_seen.fired.clear();
  e->SetText(L"two\r\nlines");
  EXPECT_EQ(m_seen.fired, (std::vector<std::string>{"update", "changed"}));
  EXPECT_EQ(SendMessageW(e->GetHwnd(), EM_GETLINECOUNT, 0, 0), 2);
}

TEST_F(VrnEditTest, ACharHandlerThatTakesTheCharacterKeepsItOut) {
  CVrnEdit* e = Make(L"");
  // A handled character stops before the EDIT gets it, so neither an update nor a change may
  // follow the "char".
  m_seen.consume = true;
  t::Type(L"q");
  EXPECT_EQ(e->GetText(), L"");
  EXPECT_EQ(m_seen.fired, (std::vector<std::string>{"char"}));
}

TEST_F(VrnEditTest, WantReturnTable) {
  struct Case {
    const char* name;
    bool multi;
    bool wantReturn;
    UINT vk;
    bool ctrl;
    LRESULT code;          // -1: the EDIT's own answer
    const char* fired;     // after typing the key
    const wchar_t* text;   // after typing the key
  } cases[] = {
      {"single, want-return: Enter", false, true, VK_RETURN, false, DLGC_WANTALLKEYS, "enter-escape", L"x"},
      {"single, want-return: Escape", false, true, VK_ESCAPE, false, DLGC_WANTALLKEYS, "enter-escape", L"x"},
      {"single, plain: Enter", false, false, VK_RETURN, false, -1, "char", L"x"},
      {"multi: Tab", true, true, VK_TAB, false, 0, "", nullptr},
      {"multi: Escape", true, false, VK_ESCAPE, false, 0, "", nullptr},
      {"multi: Ctrl+Tab", true, false, VK_TAB, true, -1, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVrnEdit* e = Make(L"x");
    e->SetMultiLine(c.multi);
    e->SetWantReturn(c.wantReturn);
    // Puts the caret behind the "x", so that a character let in by mistake would show as text
    // after it.
    SendMessageW(e->GetHwnd(), EM_SETSEL, 1, 1);
    // What the EDIT answers when the framework leaves the question to it. A multi-line one asks
    // for all keys as well, which is why the plain Tab and Escape rows expect 0 instead.
    const LRESULT edit = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS | (c.multi ? DLGC_WANTALLKEYS : 0);
    // The edit tells Ctrl+Tab from Tab by the key state, not by the message, so Ctrl has to be
    // down while the question is asked.
    if (c.ctrl) t::KeyDown(VK_CONTROL);
    EXPECT_EQ(SendMessageW(e->GetHwnd(), WM_GETDLGCODE, c.vk, 0), c.code < 0 ? edit : c.code);
    if (c.ctrl) t::KeyUp(VK_CONTROL);
    // Rows without a text only ask for the dialog code; their key is never typed.
    if (c.text) {
      m_seen.fired.clear();
      t::Key(c.vk);
      // Must stop the test here, as front() on an empty list is undefined.
      ASSERT_FALSE(m_seen.fired.empty());
      EXPECT_EQ(m_seen.fired.front(), c.fired);
      EXPECT_EQ(e->GetText(), c.text) << "never inserted";
    }
    // The panel lives on through the next rows, so the edit is taken out of it before being
    // deleted.
    m_panel.RemoveChild(e);
    e->Delete();
  }
}

TEST_F(VrnEditTest, ARefusedCharacterShowsTheBalloonAndChangesNothing) {
  auto* e = Make<NoLettersEdit>(L"12");
  // Caret at the end, so that the "3" typed later makes "123" and not "312".
  SendMessageW(e->GetHwnd(), EM_SETSEL, 2, 2);
  t::Type(L"a");
  EXPECT_EQ(BalloonTitle(e->GetHwnd()), L"Invalid characters");
  EXPECT_EQ(e->GetText(), L"12");
  EXPECT_TRUE(m_seen.fired.empty()) << "no CharEvent, no ChangedEvent";
  t::Type(L"3");
  EXPECT_EQ(BalloonTitle(e->GetHwnd()), L"(none)") << "the next key takes it away";
  EXPECT_EQ(e->GetText(), L"123");
  EXPECT_EQ(e->GetLastValidText(), L"123");

  // A text set by code that fails goes back to the valid one, with the balloon and one ChangedEvent.
  m_seen.fired.clear();
  // The edit's text goes to "a1" and back to "123", yet the handlers may hear of just one change.
  e->SetText(L"a1");
  EXPECT_EQ(e->GetText(), L"123");
  EXPECT_EQ(BalloonTitle(e->GetHwnd()), L"Invalid characters");
  EXPECT_EQ(std::count(m_seen.fired.begin(), m_seen.fired.end(), "changed"), 1);

  // Ctrl+V passes the test (Ctrl is down); the menu's paste comes with Ctrl up and reverts.
  ASSERT_TRUE(q7test::PutClipboardText(L"xy"));
  SendMessageW(e->GetHwnd(), EM_SETSEL, 3, 3);
  t::Key('V', {VK_CONTROL});
  // Ctrl is still down when the pasted text is checked, so its letters pass and "123xy" becomes
  // the last valid text. That is why the refused paste below returns to "123xy" and not to "123".
  EXPECT_EQ(e->GetText(), L"123xy");
  // Set before the click, because the context menu runs its own loop inside it and the choice has
  // to be waiting when the menu opens.
  t::ChooseNextMenuCommand(WM_PASTE);
  t::Click(Screen(e, POINT{5, 5}), plat::ui::input::Button::Right);
  EXPECT_EQ(e->GetText(), L"123xy") << "the last valid text comes back";
  EXPECT_EQ(BalloonTitle(e->GetHwnd()), L"Invalid characters");
}

TEST_F(VrnEditTest, TheTextItWasMadeWithIsTheFirstValidText) {
  auto* e = Make<NoLettersEdit>(L"100");
  EXPECT_EQ(e->GetLastValidText(), L"100");
  // Nothing has been typed or set since creation, so the only text this paste can fall back to is
  // the one the edit was made with.
  ASSERT_TRUE(q7test::PutClipboardText(L"z"));
  t::ChooseNextMenuCommand(WM_PASTE);
  t::Click(Screen(e, POINT{5, 5}), plat::ui::input::Button::Right);
  EXPECT_EQ(e->GetText(), L"100");
  // Read-only and disabled edits take any text.
  e->SetReadOnly(true);
  e->SetText(L"abc");
  EXPECT_EQ(e->GetText(), L"abc");
  // Taken off before the edit is disabled, so that each state is shown to lift the check by
  // itself.
  e->SetReadOnly(false);
  e->SetEnabled(false);
  EXPECT_EQ(m_seen.fired.back(), "disable");
  e->SetText(L"def");
  EXPECT_EQ(e->GetText(), L"def");
}

TEST_F(VrnEditTest, ReadOnlyCopiesAndPaintsAsStatic) {
  CVrnEdit* e = Make(L"WWWW");
  e->SetTextColor(RGB(250, 0, 0));
  // With the focus elsewhere, no caret or selection colour gets into the pixels read below.
  SetFocus(m_top);
  UpdateWindow(e->GetHwnd());
  // A point near the right end of the 200 pixel wide edit, clear of the short text, so it shows
  // the background.
  auto field = [&] { return t::Pixel(e->GetHwnd(), POINT{180, 15}); };
  auto redText = [&] {
    int n = 0;
    for (int x = 0; x < 50; ++x)
      for (int y = 0; y < 18; ++y) {
        const COLORREF c = t::Pixel(e->GetHwnd(), POINT{x, y});
        // Smoothed glyph edges blend with the background, so clearly red pixels are counted
        // instead of looking for the exact colour.
        if (GetRValue(c) > 200 && GetGValue(c) < 100 && GetBValue(c) < 100) ++n;
      }
    return n;
  };
  EXPECT_EQ(field(), GetSysColor(COLOR_WINDOW));
  EXPECT_GT(redText(), 5) << "property 97's colour";
  e->SetReadOnly(true);
  UpdateWindow(e->GetHwnd());
  EXPECT_EQ(field(), GetSysColor(COLOR_BTNFACE)) << "WM_CTLCOLORSTATIC's brush";
  EXPECT_GT(redText(), 5);
  // An own back colour paints the field.
  e->SetBackColor(RGB(0, 0, 120));
  UpdateWindow(e->GetHwnd());
  EXPECT_EQ(field(), RGB(0, 0, 120));

  ::SetFocus(e->GetHwnd());
  t::Type(L"zz");
  EXPECT_EQ(e->GetText(), L"WWWW");
  ASSERT_TRUE(q7test::PutClipboardText(L""));
  t::Key('A', {VK_CONTROL});
  t::Key('C', {VK_CONTROL});
  EXPECT_EQ(q7test::ClipboardText(), L"WWWW");
  EXPECT_EQ(e->GetSelectedText(), L"WWWW");
  SendMessageW(e->GetHwnd(), EM_SETSEL, 1, 1);
  EXPECT_EQ(e->GetSelectedText(), L"");
}

TEST_F(VrnEditTest, LinesMeasureTheTextHeight) {
  CVrnEdit e;
  e.SetMultiLine(true);
  e.SetLines(3);
  HDC dc = GetWindowDC(nullptr);
  HGDIOBJ old = SelectObject(dc, e.FontResource().GetFont());
  SIZE s{};
  GetTextExtentPoint32W(dc, L"Tgi", 3, &s);
  // The edit's font must not stay selected in a screen DC that is given back.
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  // Each line takes the text height plus one, and a border is added above and below. With text 16
  // high and a border of 1, three lines make 17 * 3 + 2 = 53; the check below sets 20 as the
  // least.
  const int want = (s.cy + 1) * 3 + 2 * GetSystemMetrics(SM_CYBORDER);
  e.ResetMeasure();
  SIZE m{};
  e.GetMeasuredSize(&m);
  EXPECT_EQ(m.cy, std::max(want, 20));
  e.ResetMeasure();  // nothing changed: the height stays
  e.GetMeasuredSize(&m);
  EXPECT_EQ(m.cy, std::max(want, 20));
  e.SetLines(1);
  // The measured height must come down again with the line count, not stay at that of three lines.
  e.ResetMeasure();
  e.GetMeasuredSize(&m);
  EXPECT_EQ(m.cy, 20);
  CVrnEdit single;
  single.SetLines(3);
  single.ResetMeasure();
  single.GetMeasuredSize(&m);
  EXPECT_EQ(m.cy, 20) << "a single line keeps its preferred height";
}

TEST_F(VrnEditTest, OnlyQualifyingKeyDownsReachTheAcceleratorChain) {
  CVrnEdit* e = Make(L"x");
  // In lParam, bit 24 marks an extended key and bit 30 a key that was already down, so the second
  // row is the first one auto-repeating. Navigation covers extended keys, Tab and Escape, the tab
  // flag covers Tab alone, and a multi-line edit keeps its Tab under both.
  struct Case {
    const char* name;
    bool navigation, tab, multi;
    UINT message;
    WPARAM vk;
    LPARAM lParam;
    bool offered;
  } cases[] = {
      {"extended first press", true, false, false, WM_KEYDOWN, VK_LEFT, LPARAM{1} << 24, true},
      {"extended repeat", true, false, false, WM_KEYDOWN, VK_LEFT, (LPARAM{1} << 24) | (LPARAM{1} << 30), false},
      {"tab, single line", true, false, false, WM_KEYDOWN, VK_TAB, 0, true},
      {"escape, single line", true, false, false, WM_KEYDOWN, VK_ESCAPE, 0, true},
      {"tab, multi-line", true, false, true, WM_KEYDOWN, VK_TAB, 0, false},
      {"a letter", true, false, false, WM_KEYDOWN, 'A', 0, false},
      {"key up", true, false, false, WM_KEYUP, VK_LEFT, LPARAM{1} << 24, false},
      {"tab only: tab", false, true, false, WM_KEYDOWN, VK_TAB, 0, true},
      {"tab only: escape", false, true, false, WM_KEYDOWN, VK_ESCAPE, 0, false},
      {"tab only: multi-line tab", false, true, true, WM_KEYDOWN, VK_TAB, 0, false},
      {"neither", false, false, false, WM_KEYDOWN, VK_TAB, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e->SetForwardNavigationKeys(c.navigation);
    e->SetForwardTabKey(c.tab);
    e->SetMultiLine(c.multi);
    t::MessageSpy spy;
    // Handed straight to the edit and not typed, so that the flags in lParam are exactly the
    // row's.
    MSG msg{e->GetHwnd(), c.message, c.vk, c.lParam, 0, {0, 0}};
    // Nobody in this chain takes the key, so the answer is false even when it was offered. The
    // offer itself shows as a message to the panel, counted by a spy that is new for each row.
    EXPECT_FALSE(e->TranslateAcceleratorUp(&msg, true));
    EXPECT_EQ(spy.Of(m_panel.GetHwnd(), {WM_VRN_TRANSLATE_ACCELERATOR}).size(), c.offered ? 1u : 0u);
  }
}

TEST_F(VrnEditTest, TheLimitAndTheCueGoToTheWindowNowAndAtCreation) {
  CVrnEdit* e = Make<CVrnEdit>(L"", +[](CVrnEdit& x) {
    x.SetLimitText(4);
    x.SetCueBanner(L"hint");
  });
  EXPECT_EQ(SendMessageW(e->GetHwnd(), EM_GETLIMITTEXT, 0, 0), 4);
  wchar_t cue[16] = {};
  // This message takes the buffer in wParam and its size in lParam.
  SendMessageW(e->GetHwnd(), EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), 16);
  EXPECT_EQ(std::wstring(cue), L"hint");
  t::Type(L"123456");
  EXPECT_EQ(e->GetText(), L"1234");
  // Zero lifts the limit: the window then reports the largest one, not 0.
  e->SetLimitText(0);
  EXPECT_EQ(static_cast<UINT>(SendMessageW(e->GetHwnd(), EM_GETLIMITTEXT, 0, 0)), kEditMaxLimit);
  e->SetCueBanner(L"other");
  SendMessageW(e->GetHwnd(), EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), 16);
  EXPECT_EQ(std::wstring(cue), L"other");
  // The list was emptied in Make, so a "char" in front shows that typing, and nothing before it,
  // fired first.
  EXPECT_EQ(m_seen.fired.front(), "char");
  // Enabled after creation fires EnableEvent once the window is made.
  Recorder before;
  auto* later = new CVrnEdit();
  // Added before creation, and to a recorder of its own, because the event under test fires while
  // the window is being made.
  later->EnableEvent.Add(new vrn::CEventHandlerImplT<Recorder, CWin32Args>(&before, &Recorder::Enable));
  m_panel.AddChild(later);
  later->Create(m_panel.GetHwnd());
  EXPECT_EQ(before.fired, (std::vector<std::string>{"enable"}));
}

}  // namespace
