// The editing core without windows: undo steps over runs, and the layout laid out again only where a change
// touched it, always equal to laying out the whole text anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/comctl/edit_text.h"

namespace {

using plat::comctl::edit::Advances;
using plat::comctl::edit::Change;
using plat::comctl::edit::EditText;
using plat::comctl::edit::Layout;
using plat::comctl::edit::Line;

Advances Widths(const std::wstring& text) {
  Advances adv;
  adv.tabWidth = 40;
  for (wchar_t c : text) adv.of.push_back(c == L' ' ? 3 : 7);
  return adv;
}

bool Same(const std::vector<Line>& a, const std::vector<Line>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].start != b[i].start || a[i].end != b[i].end || a[i].next != b[i].next || a[i].width != b[i].width)
      return false;
  return true;
}

TEST(EditText, ChangesLaidOutInPlaceEqualTheWholeLayout) {
  const wchar_t pieces[][8] = {L"a", L"bc ", L"\r\n", L" ", L"word ", L"\r", L"\n", L"\r\n\r\n", L"\t", L"xyzzy"};
  std::mt19937 random(7);
  for (int wrap : {-1, 60}) {
    EditText text;
    text.SetText(L"first line\r\nsecond one here\r\n\r\nlast");
    Advances adv = Widths(text.Text());
    std::vector<Line> lines = Layout(text.Text(), adv, true, wrap);
    for (int step = 0; step < 400; ++step) {
      const std::size_t n = text.Size();
      std::size_t a = text.Fix(random() % (n + 1)), b = text.Fix(random() % (n + 1));
      if (random() % 2) b = a;
      text.Select(a, b);
      const std::size_t from = text.SelMin(), removed = text.SelMax() - from;
      const std::wstring insert = random() % 4 == 0 ? L"" : pieces[random() % std::size(pieces)];
      if (!text.Replace(insert, Change::Other)) continue;
      adv = Widths(text.Text());
      plat::comctl::edit::Relayout(lines, text.Text(), adv, wrap, from, removed, insert.size());
      ASSERT_TRUE(Same(lines, Layout(text.Text(), adv, true, wrap)))
          << "wrap " << wrap << " step " << step << " at " << from << " -" << removed << " +" << insert.size();
    }
  }
}

TEST(EditText, UndoTakesBackRunsAndRedoes) {
  EditText t;
  t.SetText(L"abc");
  t.Select(3, 3);
  for (wchar_t c : std::wstring(L"def")) t.Replace(std::wstring(1, c), Change::Typing);
  t.Select(6, 6, true);
  EXPECT_EQ(t.Text(), L"abcdef");
  EXPECT_TRUE(t.Undo());
  EXPECT_EQ(t.Text(), L"abc");
  EXPECT_EQ(t.Caret(), 3u);
  EXPECT_TRUE(t.Undo());
  EXPECT_EQ(t.Text(), L"abcdef") << "undone again: redone";
  // Backspaces in a row are one step; a replaced selection is one.
  t.Select(6, 6);
  for (int i = 0; i < 3; ++i) {
    t.Select(t.Prev(t.Caret()), t.Caret(), true);
    t.Replace(L"", Change::Erasing);
  }
  EXPECT_EQ(t.Text(), L"abc");
  t.Undo();
  EXPECT_EQ(t.Text(), L"abcdef");
  t.Select(1, 4);
  t.Replace(L"XY", Change::Other);
  EXPECT_EQ(t.Text(), L"aXYef");
  t.Undo();
  EXPECT_EQ(t.Text(), L"abcdef");
  EXPECT_EQ(t.SelMin(), 1u);
  EXPECT_EQ(t.SelMax(), 4u);
  // Typing apart from the run starts a step of its own.
  t.Select(0, 0);
  t.Replace(L"1", Change::Typing);
  t.Select(3, 3, true);
  t.Replace(L"2", Change::Typing);
  t.Undo();
  EXPECT_EQ(t.Text(), L"1abcdef");
}

TEST(EditText, StepsNeverSplitAPairOrALineBreak) {
  EditText t;
  t.SetText(std::wstring(L"a\r\nb") + wchar_t(0xD83D) + wchar_t(0xDE00) + L"c");  // a UTF-16 pair as converted text holds it
  EXPECT_EQ(t.Next(1), 3u);
  EXPECT_EQ(t.Prev(3), 1u);
  EXPECT_EQ(t.Next(4), 6u);
  EXPECT_EQ(t.Prev(6), 4u);
  t.Select(2, 5);
  EXPECT_EQ(t.SelMin(), 1u);
  EXPECT_EQ(t.SelMax(), 4u);
  EXPECT_EQ(t.WordAt(0), std::make_pair(std::size_t{0}, std::size_t{1}));
  EXPECT_EQ(t.WordRight(0), 3u);
  EXPECT_EQ(t.WordLeft(7), 3u);
}

}  // namespace

// A paragraph that fits is one line whatever way it is summed; one advance past the width wraps, and a tab
// goes to its stop (7 a letter, 3 a space, tab stops every 40, lines of 70).
TEST(EditText, AParagraphThatFitsIsOneLineAndOnePastTheWidthWraps) {
  const struct {
    const wchar_t* text;
    std::vector<Line> lines;
  } cases[] = {
      {L"aaaaaaaaaa", {{0, 10, 10, 70}}},
      {L"aaaaaaaaaaa", {{0, 10, 10, 70}, {10, 11, 11, 7}}},
      {L"aaaa aaaaa", {{0, 10, 10, 66}}},
      {L"aaaaa aaaaa", {{0, 6, 6, 38}, {6, 11, 11, 35}}},
      {L"a\taaaa", {{0, 6, 6, 68}}},
      {L"aaaa\taaaaa", {{0, 5, 5, 40}, {5, 10, 10, 35}}},
      {L"aaaaaaaaaa\r\naaaaaaaaaaa", {{0, 10, 12, 70}, {12, 22, 22, 70}, {22, 23, 23, 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + std::wcslen(c.text)));
    const std::wstring text = c.text;
    Advances adv = Widths(text);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == L'\r' || text[i] == L'\n') adv.of[i] = 0;
    EXPECT_TRUE(Same(Layout(text, adv, true, 70), c.lines));
    // Never wrapped, each paragraph is one line of its whole width.
    const std::vector<Line> unwrapped = Layout(text, adv, true, -1);
    EXPECT_EQ(unwrapped.size(), static_cast<std::size_t>(std::count(text.begin(), text.end(), L'\n') + 1));
  }
}
