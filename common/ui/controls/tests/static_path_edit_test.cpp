// The static edit (line breaks, its scroll bar as the text and the control change) and the path edit
// (shortened to its width, the whole path while typed into, never taking its own shortened text).
#include <gtest/gtest.h>

#include <string>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/static_path_edit.h"
#include "common/ui/controls/tests/test_windows.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;

// Drives a static edit and a path edit, mostly as real child windows, and reads the results back
// through messages, window styles and measured text. Make puts a control into a shared panel,
// whose window is created on first use and destroyed in TearDown before the top-level's own
// teardown. The tests change text, size or focus, then compare what a control shows with what it
// stores, since the path edit keeps the whole path apart from its shortened text.
class EditsTest : public controlstest::TopLevelTest {
 protected:
  template <class Edit>
  Edit* Make(int width, int height) {
    auto* e = new Edit();
    m_panel.AddChild(e);
    // The first control is added before the panel has a window, so creating the panel creates the
    // control's window too. A later control finds the panel already there and has to be created by
    // itself.
    if (!m_panel.GetHwnd()) {
      EXPECT_NE(m_panel.Create(m_top), nullptr);
      m_panel.SetWindowRect(RECT{0, 0, 300, 300});
    } else {
      EXPECT_NE(e->Create(m_panel.GetHwnd()), nullptr);
    }
    ::SetWindowPos(e->GetHwnd(), nullptr, 10, 10, width, height, SWP_NOZORDER);
    t::Pump();
    return e;
  }
  void TearDown() override {
    m_panel.DestroyWindow();
    TopLevelTest::TearDown();
  }
  // Reads the live window's style, not the control's stored copy, which one test checks
  // separately.
  static bool HasBar(CVrnWindow* e) { return (GetWindowLongW(e->GetHwnd(), GWL_STYLE) & WS_VSCROLL) != 0; }
  static int TextWidth(CVrnEdit* e, const std::wstring& text) {
    HDC dc = GetDC(e->GetHwnd());
    // A fresh DC holds the default font, so the control's own font must be selected or the width
    // would be that of other glyphs.
    HGDIOBJ old = SelectObject(dc, e->FontResource().GetFont());
    SIZE s{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &s);
    SelectObject(dc, old);
    ReleaseDC(e->GetHwnd(), dc);
    return s.cx;
  }
  // The formatting rectangle is the area the edit lays text out in, which can be narrower than the
  // client area, so this is the width a shortened path must fit.
  static int Room(CVrnEdit* e) {
    RECT r{};
    SendMessageW(e->GetHwnd(), EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
    return r.right - r.left;
  }
  CVrnPanel m_panel;
};

TEST_F(EditsTest, TheStaticEditMakesEveryLineBreakCrLf) {
  auto* e = Make<CVrnStaticEdit>(200, 60);
  EXPECT_TRUE(e->GetReadOnly());
  EXPECT_TRUE(e->GetMultiLine());
  EXPECT_FALSE(e->HasClientEdge());
  EXPECT_FALSE(e->IsTabStop());
  EXPECT_EQ(e->GetLines(), 3);
  // Only a line feed without a carriage return before it gains one: in "a\r\n\nb" the first break
  // stays and the second is completed, giving three lines. A lone carriage return is left as it is
  // and does not count as a break.
  struct {
    const wchar_t* in;
    const wchar_t* out;
    LRESULT lines;
  } cases[] = {
      {L"a\r\nb", L"a\r\nb", 2},
      {L"a\nb", L"a\r\nb", 2},
      {L"a\rb", L"a\rb", 1},
      {L"a\r\n\nb", L"a\r\n\r\nb", 3},
      {L"\n\n", L"\r\n\r\n", 3},
  };
  for (const auto& c : cases) {
    e->SetText(c.in);
    EXPECT_EQ(e->GetText(), c.out);
    EXPECT_EQ(SendMessageW(e->GetHwnd(), EM_GETLINECOUNT, 0, 0), c.lines);
  }
}

TEST_F(EditsTest, TheStaticEditsBarComesWithTallTextAndGoes) {
  auto* e = Make<CVrnStaticEdit>(200, 60);
  e->SetText(L"one line");
  EXPECT_FALSE(HasBar(e));
  std::wstring text = L"line";
  // Growing the text until the bar appears avoids assuming a line height. Each round adds 5
  // characters to the first 4, so the limit of 400 ends the loop after at most 80 rounds.
  while (!HasBar(e) && text.size() < 400) {
    text += L"\nline";
    e->SetText(text);
  }
  ASSERT_TRUE(HasBar(e)) << "no bar after " << text.size() << " characters";
  EXPECT_NE(e->GetStyle() & WS_VSCROLL, 0u) << "kept in the stored style too";
  RECT client{};
  GetClientRect(e->GetHwnd(), &client);
  EXPECT_LT(client.right, 200) << "the bar takes its room";
  // The control grows: the bar goes.
  ::SetWindowPos(e->GetHwnd(), nullptr, 0, 0, 200, 280, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_FALSE(HasBar(e));
  ::SetWindowPos(e->GetHwnd(), nullptr, 0, 0, 200, 60, SWP_NOMOVE | SWP_NOZORDER);
  // No text was set between the two resizes, so the change of size alone must bring the bar back.
  EXPECT_TRUE(HasBar(e));
  // The text shrinks: the bar goes.
  e->SetText(L"short");
  EXPECT_FALSE(HasBar(e));
  e->SetText(L"");
  EXPECT_FALSE(HasBar(e));
}

TEST_F(EditsTest, ThePathFitsItsWidthAndEndsWithTheFileName) {
  const std::wstring path = L"/srv/telemetry/2026/season/round-14/practice-2/car-07/session-0003.ld";
  auto* e = Make<CVrnPathEdit>(400, 24);
  e->SetReadOnly(true);
  e->SetPath(path);
  std::wstring wider;
  // The widths must go from wide to narrow: the first leaves 20 px beyond the whole path, and each
  // later text may not be longer than the one before. An empty "wider" marks the first round.
  for (int width : {TextWidth(e, path) + 20, 220, 140}) {
    SCOPED_TRACE(width);
    ::SetWindowPos(e->GetHwnd(), nullptr, 0, 0, width, 24, SWP_NOMOVE | SWP_NOZORDER);
    const std::wstring shown = e->GetText();
    EXPECT_LE(TextWidth(e, shown), Room(e));
    EXPECT_TRUE(shown.ends_with(L"session-0003.ld")) << std::string(shown.begin(), shown.end());
    if (wider.empty()) {
      EXPECT_EQ(shown, path) << "a path that fits is shown whole";
    } else {
      EXPECT_NE(shown.find(L"..."), std::wstring::npos);
      EXPECT_LE(shown.size(), wider.size());
    }
    wider = shown;
    EXPECT_EQ(e->GetPath(), path) << "its own shortened text never becomes the path";
  }
  // Longer than the classic 260 characters: shortened all the same, the name kept.
  std::wstring deep = L"/data";
  while (deep.size() < 400) deep += L"/folder";
  // The loop stops at 404 characters, so the finished path has 412.
  deep += L"/last.ld";
  e->SetPath(deep);
  EXPECT_EQ(e->GetPath(), deep);
  EXPECT_TRUE(e->GetText().ends_with(L"/last.ld"));
  EXPECT_LE(TextWidth(e, e->GetText()), Room(e));
}

TEST_F(EditsTest, TheSamePathTwiceWritesNothing) {
  auto* e = Make<CVrnPathEdit>(150, 24);
  e->SetPath(L"/a/b/c.ld");
  // The spy starts after the first SetPath, so that call's write is not counted.
  t::MessageSpy spy;
  e->SetPath(L"/a/b/c.ld");
  EXPECT_TRUE(spy.Of(e->GetHwnd(), {WM_SETTEXT}).empty());
  e->ClearPath();
  EXPECT_EQ(spy.Of(e->GetHwnd(), {WM_SETTEXT}).size(), 1u);
  EXPECT_EQ(e->GetText(), L"");
  // Dropping the counted write lets the next check show that clearing an empty path writes
  // nothing.
  spy.Clear();
  e->ClearPath();
  EXPECT_TRUE(spy.Of(e->GetHwnd(), {WM_SETTEXT}).empty());
}

TEST_F(EditsTest, TypedTextBecomesThePath) {
  const std::wstring path = L"/srv/telemetry/2026/season/round-14/practice-2/session.ld";
  auto* e = Make<CVrnPathEdit>(150, 24);
  e->SetPath(path);
  const std::wstring compacted = e->GetText();
  // If the path fitted into 150 px, the focus checks below would prove nothing.
  ASSERT_NE(compacted, path);
  // With the focus the whole path shows, so a typed character goes onto the path.
  ::SetFocus(e->GetHwnd());
  EXPECT_EQ(e->GetText(), path);
  // Equal start and end make an empty selection, so the typed character is appended and replaces
  // nothing.
  SendMessageW(e->GetHwnd(), EM_SETSEL, static_cast<WPARAM>(path.size()), static_cast<LPARAM>(path.size()));
  t::Type(L"x");
  EXPECT_EQ(e->GetPath(), path + L"x");
  // Leaving compacts again, and the path stays whole.
  ::SetFocus(m_top);
  EXPECT_NE(e->GetText(), path + L"x");
  EXPECT_NE(e->GetText().find(L"..."), std::wstring::npos);
  EXPECT_EQ(e->GetPath(), path + L"x");
  // A read-only one keeps showing the shortened text while focused.
  e->SetReadOnly(true);
  ::SetFocus(e->GetHwnd());
  EXPECT_NE(e->GetText().find(L"..."), std::wstring::npos);
}

TEST_F(EditsTest, APathSetBeforeTheWindowIsShortenedToTheMeasure) {
  auto* e = new CVrnPathEdit();
  // There is no window to measure here, so the preferred width is what limits the text.
  e->SetPreferredWidth(120);
  e->ResetMeasure();
  e->SetPath(L"/srv/telemetry/2026/season/round-14/practice-2/session.ld");
  EXPECT_NE(e->GetText().find(L"..."), std::wstring::npos);
  EXPECT_EQ(e->GetPath(), L"/srv/telemetry/2026/season/round-14/practice-2/session.ld");
  // This control was never added to the panel, so the test deletes it itself.
  delete e;
}

}  // namespace
