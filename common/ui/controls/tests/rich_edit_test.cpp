// The framework's rich edit in a reflecting panel: defaults and properties, the character test with its
// red and normal colours, link events, the Return, Tab and Escape table, the limit set before creation,
// the keyboard rules, its measure, and a missing library.
#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/register_controls.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/controls/vrn_rich_edit.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/core/window_messages.h"
#include "platform/ui/input.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;
using plat::comctl::test::RichEditRuns;

// Collects what the edit's events report, in the order they fire, so that a test can compare whole
// sequences or just the first or last entry.
struct Recorder {
  std::vector<std::string> fired;
  std::vector<std::wstring> links;
  // Char copies this into the event's handled flag, so true makes the handler swallow each
  // character typed.
  bool consume = false;
  void Changed(CWin32Args*) { fired.push_back("changed"); }
  void Update(CWin32Args*) { fired.push_back("update"); }
  void SelChange(CWin32Args* a) {
    fired.push_back("selchange");
    // A rich edit sends its selection change as a notification whose lParam points to the details,
    // so zero would mean they were lost on the way.
    EXPECT_NE(a->lParam, 0);
  }
  void Char(CWin32Args* a) {
    fired.push_back("char");
    a->handled = consume;
  }
  void EnterOrEscape(CWin32Args*) { fired.push_back("enter-escape"); }
  void Link(std::wstring* text) { links.push_back(*text); }
};

// Letters are refused.
class DigitsRichEdit : public CVrnRichEdit {
 public:
  bool IsValidChar(const wchar_t* ch, std::wstring&) override { return !std::iswalpha(*ch); }
};

class VrnRichEditTest : public controlstest::TopLevelTest {
 protected:
  // Builds an edit in the shared panel, hooks the recorder to it and gives it the focus, so that
  // typed keys reach it. Text and setUp are applied before the window exists, which means creation
  // has to carry them over. A test that makes several edits either places them apart or removes
  // each one, because they all start at the same position.
  template <class Edit = CVrnRichEdit>
  Edit* Make(const std::wstring& text = L"", void (*setUp)(Edit&) = nullptr, bool hookLinks = true) {
    auto* e = new Edit();
    e->SetText(text);
    if (setUp) setUp(*e);
    using H = vrn::CEventHandlerImplT<Recorder, CWin32Args>;
    e->ChangedEvent.Add(new H(&m_seen, &Recorder::Changed));
    e->UpdateEvent.Add(new H(&m_seen, &Recorder::Update));
    e->SelChangeEvent.Add(new H(&m_seen, &Recorder::SelChange));
    e->CharEvent.Add(new H(&m_seen, &Recorder::Char));
    e->EnterOrEscapeEvent.Add(new H(&m_seen, &Recorder::EnterOrEscape));
    // Passing false leaves the link event without a handler, which is a case of its own in the
    // link test.
    if (hookLinks) e->LinkEvent.Add(new vrn::CEventHandlerImplT<Recorder, std::wstring>(&m_seen, &Recorder::Link));
    m_panel.AddChild(e);
    // On the first call the edit is already a child when the panel is created, and it gets its
    // window along with the panel. On later calls the panel's window exists, so the edit has to be
    // created by hand.
    if (!m_panel.GetHwnd()) {
      EXPECT_NE(m_panel.Create(m_top), nullptr);
      m_panel.SetWindowRect(RECT{0, 0, 400, 300});
    } else {
      EXPECT_NE(e->Create(m_panel.GetHwnd()), nullptr);
    }
    ::SetWindowPos(e->GetHwnd(), nullptr, 10, 10, 300, 60, SWP_NOZORDER);
    ::SetFocus(e->GetHwnd());
    t::Pump();
    // Creation, focus and pumping may fire events of their own; they are dropped here so that a
    // test sees only what it causes. The links are not cleared.
    m_seen.fired.clear();
    return e;
  }
  void TearDown() override {
    m_panel.DestroyWindow();
    TopLevelTest::TearDown();
  }
  // Gives the screen point of a character for the mouse helpers. EM_POSFROMCHAR fills the POINTL
  // passed in wParam with the client position of the character's top left corner, and the small
  // offset moves the point inside the glyph.
  POINT Screen(CVrnRichEdit* e, LONG index) {
    POINTL p{};
    SendMessageW(e->GetHwnd(), EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), index);
    POINT s{p.x + 2, p.y + 5};
    ClientToScreen(e->GetHwnd(), &s);
    return s;
  }
  CVrnPanel m_panel;
  // The event handlers keep a pointer to this recorder. It is destroyed before the panel, being
  // declared after it, but TearDown has destroyed the panel's window by then.
  Recorder m_seen;
};

TEST_F(VrnRichEditTest, DefaultsPropertiesAndClass) {
  CVrnRichEdit plain;
  EXPECT_EQ(plain.GetStyle(), static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP | ES_AUTOHSCROLL));
  EXPECT_EQ(plain.GetExStyle(), static_cast<DWORD>(WS_EX_CLIENTEDGE));
  EXPECT_FALSE(plain.GetAutoVScroll()) << "clearing multi-line took it away again";
  EXPECT_FALSE(plain.GetAutoUrlDetect());
  EXPECT_TRUE(plain.GetForwardNavigationKeys());
  EXPECT_FALSE(plain.GetForwardTabKey());
  std::vector<VrnPropertyEntry> base, list;
  CVrnWindow* asBase = &plain;
  // The qualified call skips virtual dispatch and yields the base class's list alone. Its length
  // tells where the rich edit's own eight entries begin in the full list.
  asBase->CVrnWindow::GetPropertyList(base);
  plain.GetPropertyList(list);
  ASSERT_EQ(list.size(), base.size() + 8);
  const std::vector<VrnPropertyEntry> own(list.begin() + static_cast<std::ptrdiff_t>(base.size()), list.end());
  EXPECT_EQ(own, (std::vector<VrnPropertyEntry>{{7, 'b'}, {8, 'b'}, {69, 'b'}, {75, 'b'}, {70, 'b'}, {108, 'b'},
                                               {67, 'i'}, {68, 'i'}}));
  const struct {
    int id;
    std::int32_t value;
  } props[] = {{58, 7}, {58, 1}, {67, 12}, {68, 3}, {7, 0}, {69, 1}, {70, 1}, {75, 1}, {108, 1}, {8, 1}};
  // Each value is read back at once, so a later row may set the same id again, as 58 does with 7
  // and then 1. The starting -1 is a value no row uses, so a getter that writes nothing is
  // noticed.
  for (const auto& p : props) {
    ASSERT_TRUE(plain.SetIntProperty(p.id, p.value)) << p.id;
    std::int32_t back = -1;
    ASSERT_TRUE(plain.GetIntProperty(p.id, back)) << p.id;
    EXPECT_EQ(back, p.value) << p.id;
  }
  // Masking with both alignment bits shows that right is set and centre is not.
  EXPECT_EQ(plain.GetStyle() & (ES_CENTER | ES_RIGHT), static_cast<DWORD>(ES_RIGHT));
  EXPECT_TRUE(plain.GetStyle() & ES_MULTILINE);

  CVrnCtrlFactoryImpl factory;
  vrn::ui::controls::RegisterControls(factory);
  IVrnWindow* made = factory.Create("CVrnRichEdit");
  ASSERT_NE(made, nullptr);
  made->Delete();
  CVrnRichEdit* e = Make(L"made");
  wchar_t cls[32] = {};
  GetClassNameW(e->GetHwnd(), cls, 32);
  EXPECT_EQ(std::wstring(cls), L"VrnRichEdit");
  EXPECT_EQ(e->GetText(), L"made");
  const auto mask = static_cast<DWORD>(SendMessageW(e->GetHwnd(), EM_GETEVENTMASK, 0, 0));
  // The link bit is in the mask although URL detection is off by default, so the comparison covers
  // the exact set and not just the bits in use.
  EXPECT_EQ(mask, static_cast<DWORD>(ENM_CHANGE | ENM_UPDATE | ENM_SELCHANGE | ENM_LINK));
  e->SetText(L"code");
  // The update notification comes before the change one, and setting the text fires no selection
  // change in between.
  EXPECT_EQ(m_seen.fired, (std::vector<std::string>{"update", "changed"}));
  SendMessageW(e->GetHwnd(), EM_SETSEL, 1, 3);
  EXPECT_EQ(m_seen.fired.back(), "selchange");
  // The end of a selection is exclusive: 1 to 3 in "code" covers the characters at 1 and 2.
  EXPECT_EQ(e->GetSelectedText(), L"od");
  // An empty selection at 2 turns the replacement into an insertion between "co" and "de".
  SendMessageW(e->GetHwnd(), EM_SETSEL, 2, 2);
  e->ReplaceSel(L"!", true);
  EXPECT_EQ(e->GetText(), L"co!de");
}

// A refused character turns the whole text red and is not inserted; the next accepted one brings the
// automatic colour back, or the normal format once one is set.
TEST_F(VrnRichEditTest, ARefusedCharacterTurnsTheTextRed) {
  auto* e = Make<DigitsRichEdit>(L"12");
  // The caret goes to the end so that accepted digits are appended. Moving it fires a selection
  // change, hence the clearing that follows.
  SendMessageW(e->GetHwnd(), EM_SETSEL, 2, 2);
  m_seen.fired.clear();
  // True when each run has an explicit red. COLORREF keeps red in its low byte, so 0x0000FF is
  // red, and the colour counts only while the automatic-colour effect is off.
  auto allRed = [&] {
    for (const auto& r : RichEditRuns(e->GetHwnd()))
      if ((r.format.dwEffects & CFE_AUTOCOLOR) || r.format.crTextColor != 0x0000FF) return false;
    return true;
  };
  t::Type(L"x");
  EXPECT_EQ(e->GetText(), L"12");
  EXPECT_TRUE(m_seen.fired.empty()) << "no event for a refused character";
  EXPECT_TRUE(allRed());
  t::Type(L"3");
  EXPECT_EQ(e->GetText(), L"123");
  auto runs = RichEditRuns(e->GetHwnd());
  // A single run means that old and new characters share one format; a digit inserted with a
  // different colour would split the text in two.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].format.dwEffects & CFE_AUTOCOLOR) << "the automatic colour again, the new digit too";
  // With a normal format: green on black after every accepted character, red after a refused one.
  CHARFORMAT2W green{};
  green.cbSize = sizeof green;
  green.dwMask = CFM_COLOR | CFM_BACKCOLOR;
  green.crTextColor = RGB(0, 192, 0);
  green.crBackColor = RGB(0, 0, 0);
  e->SetNormalCharFormat(green);
  t::Type(L"y");
  EXPECT_TRUE(allRed());
  t::Type(L"4");
  runs = RichEditRuns(e->GetHwnd());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].format.crTextColor, RGB(0, 192, 0));
  // With the automatic background effect off, the black background of the normal format is really
  // in force.
  EXPECT_FALSE(runs[0].format.dwEffects & CFE_AUTOBACKCOLOR);
  EXPECT_EQ(e->GetText(), L"1234");
  // A read-only terminal takes no character but is recoloured all the same.
  e->SetReadOnly(true);
  // The character test still decides the colour in read-only mode: the letter turns the text red
  // and the digit turns it green again, while the text stays "1234" through both.
  t::Type(L"y");
  EXPECT_TRUE(allRed());
  t::Type(L"5");
  EXPECT_EQ(e->GetText(), L"1234");
  EXPECT_EQ(RichEditRuns(e->GetHwnd())[0].format.crTextColor, RGB(0, 192, 0));
  // A char handler that takes the character keeps it out.
  e->SetReadOnly(false);
  // "6" passes the character test and the edit is writable again, so only the handler's flag can
  // keep it out.
  m_seen.consume = true;
  t::Type(L"6");
  EXPECT_EQ(e->GetText(), L"1234");
}

TEST_F(VrnRichEditTest, LinkClicksFireTheLinksText) {
  auto setUp = [](CVrnRichEdit& e) {
    e.SetMultiLine(true);
    e.SetAutoUrlDetect(true);
  };
  CVrnRichEdit* e = Make(L"visit http://example.org today", +setUp);
  // "visit " takes indices 0 to 5, so character 10 lies inside the address and character 1 in the
  // plain word before it.
  const POINT link = Screen(e, 10), plain = Screen(e, 1);
  t::MoveMouse(link);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  EXPECT_TRUE(m_seen.links.empty()) << "hovering fires nothing";
  t::Click(link);
  EXPECT_EQ(m_seen.links, std::vector<std::wstring>{L"http://example.org"});
  // A click elsewhere separates the single click from the double click, so that the two cannot run
  // together. The recorded links are cleared only after it.
  t::Click(plain);
  m_seen.links.clear();
  t::DoubleClick(link);
  EXPECT_EQ(m_seen.links, (std::vector<std::wstring>{L"http://example.org", L"http://example.org"}))
      << "once for the press, once more for the double click";
  // Without a handler the click is the control's as usual.
  CVrnRichEdit* bare = Make(L"see www.example.org", +setUp, false);
  ::SetWindowPos(bare->GetHwnd(), nullptr, 10, 100, 300, 60, SWP_NOZORDER);
  const std::wstring before = bare->GetText();
  // Character 8 is the "e" of "example", well inside the address.
  t::Click(Screen(bare, 8));
  EXPECT_EQ(bare->GetText(), before);
  // The two entries are those of the double click on the first edit; the click on the edit without
  // a handler added none.
  EXPECT_TRUE(m_seen.links.size() == 2u);
}

TEST_F(VrnRichEditTest, WantReturnTabAndEscapeTable) {
  struct Case {
    const char* name;
    bool multi;
    bool wantReturn;
    UINT vk;
    bool ctrl;
    LRESULT code;          // -1: the control's own answer
    const char* fired;     // after typing the key; null: not typed
    const wchar_t* text;
  } cases[] = {
      {"single, want-return: Enter", false, true, VK_RETURN, false, DLGC_WANTALLKEYS, "enter-escape", L"x"},
      {"single, want-return: Escape", false, true, VK_ESCAPE, false, DLGC_WANTALLKEYS, "enter-escape", L"x"},
      {"single, want-return: Tab", false, true, VK_TAB, false, 0, nullptr, nullptr},
      {"single, plain: Enter", false, false, VK_RETURN, false, -1, "char", L"x"},
      {"single, plain: Tab", false, false, VK_TAB, false, 0, nullptr, nullptr},
      {"single, plain: Ctrl+Tab", false, false, VK_TAB, true, 0, nullptr, nullptr},
      {"multi, want-return: Enter", true, true, VK_RETURN, false, -1, "char", L"x\r\n"},
      {"multi, want-return off: Enter", true, false, VK_RETURN, false, -1, nullptr, nullptr},
      {"multi: Tab", true, true, VK_TAB, false, 0, nullptr, nullptr},
      {"multi: Escape", true, true, VK_ESCAPE, false, 0, nullptr, nullptr},
      {"multi: Ctrl+Tab", true, false, VK_TAB, true, -1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVrnRichEdit* e = Make(L"x");
    e->SetMultiLine(c.multi);
    e->SetWantReturn(c.wantReturn);
    SendMessageW(e->GetHwnd(), EM_SETSEL, 1, 1);
    // The control's own answer, used where the table says -1. A multi-line edit asks for all keys,
    // except for Enter when want-return is off. Multi-line Ctrl+Tab therefore keeps the all-keys
    // bit even with want-return off, while a single-line Enter gets only the three basic bits.
    const LRESULT own = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS |
                        (c.multi && !(c.vk == VK_RETURN && !c.wantReturn) ? DLGC_WANTALLKEYS : 0);
    // Ctrl is held just while the code is asked for, because the message carries only the virtual
    // key and the modifier has to come from the keyboard state.
    if (c.ctrl) t::KeyDown(VK_CONTROL);
    EXPECT_EQ(SendMessageW(e->GetHwnd(), WM_GETDLGCODE, c.vk, 0), c.code < 0 ? own : c.code);
    if (c.ctrl) t::KeyUp(VK_CONTROL);
    if (c.fired) {
      m_seen.fired.clear();
      t::Key(c.vk);
      ASSERT_FALSE(m_seen.fired.empty());
      // Only the first event is compared, since an accepted character can be followed by update
      // and change events.
      EXPECT_EQ(m_seen.fired.front(), c.fired);
      EXPECT_EQ(e->GetText(), c.text);
    }
    // Each case works on a fresh edit. The old one leaves the panel before it is deleted, so no
    // settings or text carry over to the next row.
    m_panel.RemoveChild(e);
    e->Delete();
  }
}

// A limit set before the window exists holds from its creation.
TEST_F(VrnRichEditTest, ALimitSetBeforeCreationRefusesTheSixthCharacter) {
  CVrnRichEdit* e = Make(L"", +[](CVrnRichEdit& r) { r.SetLimitText(5); });
  t::Type(L"abcdef");
  EXPECT_EQ(e->GetText(), L"abcde");
  // Raising the limit on the live control leaves room for two more characters: "g" and "h" fit
  // after "abcde", and "i" is refused as the eighth.
  e->SetLimitText(7);
  t::Type(L"ghi");
  EXPECT_EQ(e->GetText(), L"abcdegh");
}

// In a key message's lParam, bit 24 marks an extended key and bit 30 says the key was already
// down, which makes the message a repeat. The table varies these with the two forwarding switches
// and the multi-line style.
TEST_F(VrnRichEditTest, OnlyQualifyingKeyDownsReachTheAcceleratorChain) {
  CVrnRichEdit* e = Make(L"x");
  const struct {
    const char* name;
    bool navigation, tab, multi;
    UINT message;
    WPARAM vk;
    LPARAM lParam;
    bool offered;
  } cases[] = {
      {"extended first press", true, false, true, WM_KEYDOWN, VK_NEXT, LPARAM{1} << 24, true},
      {"extended repeat", true, false, false, WM_KEYDOWN, VK_LEFT, (LPARAM{1} << 24) | (LPARAM{1} << 30), false},
      {"tab, single line", true, false, false, WM_KEYDOWN, VK_TAB, 0, true},
      {"escape, single line", true, false, false, WM_KEYDOWN, VK_ESCAPE, 0, true},
      {"escape, multi-line", true, false, true, WM_KEYDOWN, VK_ESCAPE, 0, false},
      {"a letter", true, false, false, WM_KEYDOWN, 'A', 0, false},
      {"key up", true, false, false, WM_KEYUP, VK_LEFT, LPARAM{1} << 24, false},
      {"tab only: tab", false, true, false, WM_KEYDOWN, VK_TAB, 0, true},
      {"tab only: multi-line tab", false, true, true, WM_KEYDOWN, VK_TAB, 0, false},
      {"neither", false, false, false, WM_KEYDOWN, VK_TAB, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e->SetForwardNavigationKeys(c.navigation);
    e->SetForwardTabKey(c.tab);
    e->SetMultiLine(c.multi);
    // A new spy for each row keeps the messages of earlier rows out of the count.
    t::MessageSpy spy;
    MSG msg{e->GetHwnd(), c.message, c.vk, c.lParam, 0, {0, 0}};
    // The result is false for the forwarded keys too: the panel is asked but nobody in this window
    // tree claims the key. Whether it was asked shows only in the spy.
    EXPECT_FALSE(e->TranslateAcceleratorUp(&msg, true));
    EXPECT_EQ(spy.Of(m_panel.GetHwnd(), {WM_VRN_TRANSLATE_ACCELERATOR}).size(), c.offered ? 1u : 0u);
  }
}

TEST_F(VrnRichEditTest, LinesMeasureTheTextHeight) {
  // The preferred height of 10 is far too small for four lines, so the measure has to follow the
  // line count instead.
  CVrnRichEdit* e = Make(L"", +[](CVrnRichEdit& r) {
    r.SetMultiLine(true);
    r.SetLines(4);
    r.SetPreferredHeight(10);
  });
  // Both calls come first so that GetMeasuredSize works out the size with the current settings and
  // does not answer from an earlier pass.
  e->InvalidateLayout();
  e->ResetMeasure();
  SIZE size{};
  e->GetMeasuredSize(&size);
  HDC dc = GetWindowDC(e->GetHwnd());
  // The expected height comes from the edit's own font, so the check holds on systems with other
  // default fonts. The old font goes back before the DC is released.
  HGDIOBJ old = SelectObject(dc, e->FontResource().GetFont());
  SIZE s{};
  GetTextExtentPoint32W(dc, L"Tgi", 3, &s);
  SelectObject(dc, old);
  ReleaseDC(e->GetHwnd(), dc);
  // Four lines, each one pixel taller than the text, plus the top and bottom border. With a text
  // height of 16 and a border of 1 that is 4 * 17 + 2 = 70 at least.
  EXPECT_GE(size.cy, 4 * (s.cy + 1) + 2 * GetSystemMetrics(SM_CYBORDER));
}

// The library cannot load: no window, but the held text stays the control's.
TEST_F(VrnRichEditTest, WithoutTheLibraryThereIsNoWindowAndTheTextIsKept) {
  // The failure is switched on before the library is forgotten; an earlier test may have loaded
  // it, and a remembered library would never hit the failure.
  plat::comctl::test::FailRichEditLoad(true);
  CVrnRichEdit::ForgetLibrary();
  {
    CVrnRichEdit e;
    e.SetText(L"held");
    EXPECT_EQ(e.CreateAndInit(m_top), nullptr);
    EXPECT_EQ(e.GetHwnd(), nullptr);
    e.SetText(L"still held");
    EXPECT_EQ(e.GetText(), L"still held");
    e.SetAutoUrlDetect(true);
    e.SetReadOnly(true);
    e.ReplaceSel(L"x", false);
    // Without a window ReplaceSel leaves the held text alone, and the selected text is the whole
    // held text.
    EXPECT_EQ(e.GetSelectedText(), L"still held");
  }
  // The switch outlives this test, so it must go back or later rich edits could not be created
  // either.
  plat::comctl::test::FailRichEditLoad(false);
  CVrnRichEdit again;  // the next construction tries again
  EXPECT_NE(again.CreateAndInit(m_top), nullptr);
}

}  // namespace
