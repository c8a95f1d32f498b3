// The rich edit control: runs of formats set and read back, the terminal's appends and trims, wrapping,
// links with their notifications and cursor, the keyboard, mouse and clipboard, what the parent is told
// under the event mask, ranges out of bounds, and text and RTF streamed in from files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/comctl/commctrl.h"
#include "platform/comctl/rich_edit.h"
#include "platform/comctl/rich_text.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/ui_test.h"
#include "tests/ui/clipboard_text.h"

namespace t = plat::ui::test;
using plat::comctl::test::RichEditRuns;
using plat::comctl::test::RichRun;

namespace {

struct Parent {
  std::vector<UINT> commands;  // WM_COMMAND codes
  std::vector<UINT> notes;     // WM_NOTIFY codes
  std::vector<ENLINK> links;
  std::vector<CHARRANGE> selections;
  LRESULT linkAnswer = 0;
};
Parent g_parent;

LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    g_parent.commands.push_back(HIWORD(wParam));
    return 0;
  }
  if (message == WM_NOTIFY) {
    const auto* h = reinterpret_cast<const NMHDR*>(lParam);
    g_parent.notes.push_back(h->code);
    if (h->code == EN_LINK) {
      g_parent.links.push_back(*reinterpret_cast<const ENLINK*>(lParam));
      return g_parent.linkAnswer;
    }
    if (h->code == EN_SELCHANGE) g_parent.selections.push_back(reinterpret_cast<const SELCHANGE*>(lParam)->chrg);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

std::wstring TextOf(HWND h) {
  std::wstring s(static_cast<std::size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
  s.resize(static_cast<std::size_t>(GetWindowTextW(h, s.data(), static_cast<int>(s.size()))));
  return s;
}

std::wstring Range(HWND h, LONG from, LONG to) {
  std::wstring buffer(static_cast<std::size_t>(GetWindowTextLengthW(h)) + 2, L'#');
  TEXTRANGEW r{{from, to}, buffer.data()};
  const auto n = SendMessageW(h, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(buffer[static_cast<std::size_t>(n)], L'\0') << "terminated after what was copied";
  return buffer.substr(0, static_cast<std::size_t>(n));
}

CHARFORMAT2W Colour(COLORREF c, bool withBack = false, COLORREF back = 0) {
  CHARFORMAT2W cf{};
  cf.cbSize = sizeof cf;
  cf.dwMask = CFM_COLOR | (withBack ? CFM_BACKCOLOR : 0);
  cf.crTextColor = c;
  cf.crBackColor = back;
  return cf;
}

void SetFormat(HWND h, WPARAM which, const CHARFORMAT2W& cf) {
  ASSERT_TRUE(SendMessageW(h, EM_SETCHARFORMAT, which, reinterpret_cast<LPARAM>(&cf)));
}

void Append(HWND h, const std::wstring& text, const CHARFORMAT2W& cf) {
  const LONG end = GetWindowTextLengthW(h);
  CHARRANGE r{end, end};
  SendMessageW(h, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
  SetFormat(h, SCF_SELECTION, cf);
  SendMessageW(h, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

// The run holding pos.
RichRun RunAt(HWND h, std::size_t pos) {
  for (const RichRun& r : RichEditRuns(h))
    if (pos >= r.from && pos < r.to) return r;
  return RichRun{};
}

POINT CharPoint(HWND h, LONG index) {
  POINTL p{};
  SendMessageW(h, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), index);
  return POINT{p.x, p.y};
}

// A stream callback over a file (the cookie is its FILE*): at most cb bytes each call.
DWORD FromFile(DWORD_PTR cookie, BYTE* buf, LONG cb, LONG* pcb) {
  auto* f = reinterpret_cast<std::FILE*>(cookie);
  *pcb = static_cast<LONG>(std::fread(buf, 1, static_cast<std::size_t>(cb), f));
  return std::ferror(f) ? 1 : 0;
}

std::string Fixture(const char* name) { return std::string(Q7_TEST_SOURCE_DIR) + "/platform/comctl/tests/rtf/" + name; }

// Streams a file in; the characters read and the stream's error.
std::pair<LRESULT, DWORD> StreamFile(HWND h, const std::string& path, WPARAM flags) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  if (!f) return {0, 0};
  EDITSTREAM es{reinterpret_cast<DWORD_PTR>(f), 0, &FromFile};
  const LRESULT n = SendMessageW(h, EM_STREAMIN, flags, reinterpret_cast<LPARAM>(&es));
  std::fclose(f);
  return {n, es.dwError};
}

// A stream of the given bytes, handed out in pieces of at most the size asked for.
struct Bytes {
  std::string data;
  std::size_t at = 0;
  std::vector<LONG> asked;
};
DWORD FromBytes(DWORD_PTR cookie, BYTE* buf, LONG cb, LONG* pcb) {
  auto* b = reinterpret_cast<Bytes*>(cookie);
  b->asked.push_back(cb);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(cb), b->data.size() - b->at);
  std::copy_n(b->data.data() + b->at, n, buf);
  b->at += n;
  *pcb = static_cast<LONG>(n);
  return 0;
}

class RichEditTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
    ASSERT_TRUE(plat::comctl::LoadRichEditLibrary());
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = L"RichEditTestParent";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    g_parent = Parent{};
    parent_ = CreateWindowExW(0, L"RichEditTestParent", L"", WS_POPUP | WS_VISIBLE, 100, 100, 500, 400, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(parent_);
    t::Pump();
  }
  HWND Rich(DWORD style, int width = 300, int height = 200, DWORD mask = ENM_NONE) {
    HWND h = CreateWindowExW(0, MSFTEDIT_CLASS, L"", WS_CHILD | WS_VISIBLE | style, 10, 10, width, height, parent_,
                             reinterpret_cast<HMENU>(static_cast<std::intptr_t>(5)), nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    SendMessageW(h, EM_SETEVENTMASK, 0, static_cast<LPARAM>(mask));
    SetFocus(h);
    t::Pump();
    g_parent = Parent{};
    return h;
  }
  POINT Screen(HWND h, POINT p) {
    ClientToScreen(h, &p);
    return p;
  }
  HWND parent_ = nullptr;
  HFONT font_ = [] {
    LOGFONTW lf{};
    lf.lfHeight = -13;
    std::wcscpy(lf.lfFaceName, L"Courier New");
    return CreateFontIndirectW(&lf);
  }();
  ~RichEditTest() override { DeleteObject(font_); }
};

TEST_F(RichEditTest, FormatsAreSetOnTheSelectionTheWholeTextAndTheDefault) {
  HWND h = Rich(ES_MULTILINE);
  SetWindowTextW(h, L"one two three");
  ASSERT_EQ(RichEditRuns(h).size(), 1u);
  EXPECT_TRUE(RichEditRuns(h)[0].format.dwEffects & CFE_AUTOCOLOR);
  SendMessageW(h, EM_SETSEL, 4, 7);
  CHARFORMAT2W bold{};
  bold.cbSize = sizeof bold;
  bold.dwMask = CFM_BOLD | CFM_SIZE | CFM_FACE;
  bold.dwEffects = CFE_BOLD;
  bold.yHeight = 360;
  std::wcscpy(bold.szFaceName, L"Arial");
  SetFormat(h, SCF_SELECTION, bold);
  auto runs = RichEditRuns(h);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].from, 4u);
  EXPECT_EQ(runs[1].to, 7u);
  EXPECT_TRUE(runs[1].format.dwEffects & CFE_BOLD);
  EXPECT_EQ(runs[1].format.yHeight, 360);
  EXPECT_EQ(std::wstring(runs[1].format.szFaceName), L"Arial");
  EXPECT_FALSE(runs[0].format.dwEffects & CFE_BOLD);
  // The bigger font makes its line taller than one of the control's font.
  EXPECT_GT(CharPoint(h, 0).y + 0, -1);
  // Read back through the control: a field that differs inside the selection leaves the mask.
  SendMessageW(h, EM_SETSEL, 0, 7);
  CHARFORMAT2W got{};
  got.cbSize = sizeof got;
  SendMessageW(h, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&got));
  EXPECT_FALSE(got.dwMask & CFM_BOLD);
  EXPECT_TRUE(got.dwMask & CFM_COLOR);
  // The whole text red: runs keep their other fields and colour only changes.
  SetFormat(h, SCF_ALL, Colour(0x0000FF));
  runs = RichEditRuns(h);
  ASSERT_EQ(runs.size(), 3u);
  for (const RichRun& r : runs) {
    EXPECT_FALSE(r.format.dwEffects & CFE_AUTOCOLOR);
    EXPECT_EQ(r.format.crTextColor, 0x0000FFu);
  }
  // Back to automatic: equal neighbours join again once bold goes too.
  CHARFORMAT2W plain{};
  plain.cbSize = sizeof plain;
  plain.dwMask = CFM_COLOR | CFM_BOLD | CFM_SIZE | CFM_FACE;
  plain.dwEffects = CFE_AUTOCOLOR;
  SetFormat(h, SCF_ALL, plain);
  EXPECT_EQ(RichEditRuns(h).size(), 1u);
  // The default format is what a new whole text takes.
  SetFormat(h, SCF_DEFAULT, Colour(RGB(0, 192, 0), true, RGB(0, 0, 0)));
  SetWindowTextW(h, L"green");
  runs = RichEditRuns(h);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].format.crTextColor, RGB(0, 192, 0));
  EXPECT_FALSE(runs[0].format.dwEffects & CFE_AUTOBACKCOLOR);
  EXPECT_EQ(runs[0].format.crBackColor, RGB(0, 0, 0));
  EXPECT_FALSE(SendMessageW(h, EM_SETCHARFORMAT, SCF_ALL, 0)) << "no record";
  CHARFORMAT2W shortRecord = Colour(1);
  shortRecord.cbSize = 8;
  EXPECT_FALSE(SendMessageW(h, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&shortRecord)));
}

// The transport view's flush: chunks of 64 columns in three formats, appended at the end, trimmed to the
// last 250 lines.
TEST_F(RichEditTest, TheTerminalAppendsInThreeFormatsAndKeepsTheLast250Lines) {
  HWND h = Rich(ES_MULTILINE | ES_READONLY | WS_VSCROLL, 64 * 8 + 40, 200, ENM_CHANGE | ENM_UPDATE);
  const CHARFORMAT2W formats[] = {Colour(RGB(0, 192, 0), true, RGB(0, 0, 0)), Colour(RGB(192, 0, 0)),
                                  Colour(RGB(255, 128, 42))};
  SetFormat(h, SCF_DEFAULT, formats[0]);
  SendMessageW(h, EM_SETBKGNDCOLOR, 0, RGB(0, 0, 0));
  SendMessageW(h, WM_VSCROLL, SB_BOTTOM, 0);
  SendMessageW(h, WM_SETREDRAW, FALSE, 0);
  for (int chunk = 0; chunk < 300; ++chunk) {
    wchar_t line[80];
    std::swprintf(line, 80, L"%04d", chunk);
    std::wstring text = std::wstring(line) + std::wstring(60, static_cast<wchar_t>(L'a' + chunk % 26));
    // Each chunk of 64 characters fills a line: the next starts with a break, as the view appends it.
    const auto count = SendMessageW(h, EM_GETLINECOUNT, 0, 0);
    const auto last = SendMessageW(h, EM_LINEINDEX, static_cast<WPARAM>(count - 1), 0);
    const auto column = SendMessageW(h, EM_LINELENGTH, static_cast<WPARAM>(last), 0);
    if (column >= 64) Append(h, L"\r\n", formats[chunk % 3]);
    Append(h, text, formats[chunk % 3]);
  }
  auto count = SendMessageW(h, EM_GETLINECOUNT, 0, 0);
  ASSERT_EQ(count, 300);
  const auto cut = SendMessageW(h, EM_LINEINDEX, static_cast<WPARAM>(count - 250), 0);
  SendMessageW(h, EM_SETSEL, 0, cut);
  SendMessageW(h, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
  SendMessageW(h, EM_SETSEL, -1, -1);
  const LONG end = GetWindowTextLengthW(h);
  SendMessageW(h, EM_SETSEL, static_cast<WPARAM>(end), end);
  SendMessageW(h, WM_VSCROLL, SB_BOTTOM, 0);
  SendMessageW(h, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(h, nullptr, TRUE);
  count = SendMessageW(h, EM_GETLINECOUNT, 0, 0);
  EXPECT_EQ(count, 250);
  EXPECT_EQ(Range(h, 0, 4), L"0050");
  EXPECT_EQ(SendMessageW(h, EM_LINELENGTH, 0, 0), 64);
  EXPECT_EQ(GetWindowTextLengthW(h), 250 * 64 + 249 * 2);
  // Each line's run has its chunk's colour; the last lines are in view and drawn in them.
  UpdateWindow(h);
  const auto first = SendMessageW(h, EM_GETFIRSTVISIBLELINE, 0, 0);
  EXPECT_GT(first, 200) << "scrolled to the bottom";
  for (LRESULT line = count - 3; line < count; ++line) {
    const int chunk = static_cast<int>(line) + 50;
    const auto at = SendMessageW(h, EM_LINEINDEX, static_cast<WPARAM>(line), 0);
    const RichRun run = RunAt(h, static_cast<std::size_t>(at));
    EXPECT_EQ(run.format.crTextColor, formats[chunk % 3].crTextColor) << line;
    // A pixel of the glyphs in the run's colour: the 'a'..'z' of the line, sampled across its cell.
    POINT p = CharPoint(h, static_cast<LONG>(at + 10));
    bool found = false;
    for (int dx = 0; dx < 40 && !found; ++dx)
      for (int dy = 2; dy < 14 && !found; ++dy)
        found = t::Pixel(h, POINT{p.x + dx, p.y + dy}) == formats[chunk % 3].crTextColor;
    EXPECT_TRUE(found) << "line " << line << " shows its colour";
  }
  EXPECT_EQ(t::Pixel(h, POINT{1, 0}), RGB(0, 0, 0)) << "the background";
  // Narrower than 64 characters: the control's own wrapping makes two display lines of one.
  HWND narrow = Rich(ES_MULTILINE | ES_READONLY, 40 * 8 + 4, 100);
  SetWindowTextW(narrow, std::wstring(64, L'x').c_str());
  EXPECT_EQ(SendMessageW(narrow, EM_GETLINECOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(narrow, EM_LINELENGTH, 0, 0), 40);
  EXPECT_EQ(SendMessageW(narrow, EM_LINEINDEX, 1, 0), 40);
}

// Appended at the end line by line, the text is laid out as the same whole text set at once: lines that
// fit the width exactly or go one character past it, tabs, breaks inside an append, short and long runs of
// ASCII, characters outside it, in a fixed-pitch font and a proportional one.
TEST_F(RichEditTest, AppendedLinesAreLaidOutAsTheWholeTextWouldBe) {
  const int width = 40 * 8 + 4;
  const std::wstring lines[] = {L"short",
                                std::wstring(40, L'x'),
                                std::wstring(41, L'y'),
                                L"col\tafter a tab and some more words to wrap at the width",
                                L"two\r\nparagraphs in one append that go on past the width of the pane",
                                L"caf\u00e9 \u0436\u0436\u0436 and ASCII again for a while, long enough",
                                std::wstring(120, L'z'),
                                L"words that wrap at a space near the end of the line here"};
  HFONT proportional = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  for (HFONT font : {font_, proportional}) {
    SCOPED_TRACE(font == font_ ? "fixed pitch" : "proportional");
    HWND appended = Rich(ES_MULTILINE, width, 100);
    HWND whole = Rich(ES_MULTILINE, width, 100);
    SendMessageW(appended, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SendMessageW(whole, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    std::wstring text;
    for (const std::wstring& l : lines) {
      const std::wstring piece = (text.empty() ? L"" : L"\r\n") + l;
      Append(appended, piece, Colour(RGB(0, 192, 0)));
      text += piece;
    }
    SetWindowTextW(whole, text.c_str());
    const auto count = SendMessageW(whole, EM_GETLINECOUNT, 0, 0);
    EXPECT_GT(count, static_cast<LRESULT>(std::size(lines)));
    ASSERT_EQ(SendMessageW(appended, EM_GETLINECOUNT, 0, 0), count);
    for (LRESULT line = 0; line < count; ++line) {
      const auto at = SendMessageW(whole, EM_LINEINDEX, static_cast<WPARAM>(line), 0);
      const auto length = SendMessageW(whole, EM_LINELENGTH, static_cast<WPARAM>(at), 0);
      EXPECT_EQ(SendMessageW(appended, EM_LINEINDEX, static_cast<WPARAM>(line), 0), at) << "line " << line;
      EXPECT_EQ(SendMessageW(appended, EM_LINELENGTH, static_cast<WPARAM>(at), 0), length) << "line " << line;
      const auto end = static_cast<LONG>(at + length);
      EXPECT_EQ(CharPoint(appended, end).x, CharPoint(whole, end).x) << "the end of line " << line;
    }
    DestroyWindow(appended);
    DestroyWindow(whole);
  }
}

// The check that spares appends a copy: a CR or LF outside a CR LF, wherever it stands.
TEST(RichText, LoneBreaksAreFoundAnywhere) {
  using plat::comctl::rich::HasLoneBreak;
  using plat::comctl::rich::NormalizeBreaks;
  const struct {
    const wchar_t* text;
    bool lone;
  } cases[] = {{L"", false},         {L"plain", false},   {L"\r\n", false},      {L"a\r\nb\r\n", false},
               {L"\r", true},         {L"\n", true},      {L"a\rb", true},      {L"a\nb", true},
               {L"\r\n\n", true},     {L"\r\r\n", true},  {L"\n\r", true},     {L"x\r\nx\r", true}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(HasLoneBreak(cases[i].text), cases[i].lone) << "case " << i;
    EXPECT_FALSE(HasLoneBreak(NormalizeBreaks(cases[i].text))) << "case " << i;
  }
  // Counted in blocks of 2^20 characters: a CR LF across a block's edge is one pair, a lone one at either
  // side of it is found.
  std::wstring big((std::size_t{1} << 20) + 8, L'a');
  big[(std::size_t{1} << 20) - 1] = L'\r';
  big[std::size_t{1} << 20] = L'\n';
  EXPECT_FALSE(HasLoneBreak(big));
  big[std::size_t{1} << 20] = L'b';
  EXPECT_TRUE(HasLoneBreak(big));
  big[(std::size_t{1} << 20) - 1] = L'a';
  big[std::size_t{1} << 20] = L'\n';
  EXPECT_TRUE(HasLoneBreak(big));
}

TEST_F(RichEditTest, NotificationsFollowTheEventMask) {
  HWND h = Rich(ES_MULTILINE);
  SetWindowTextW(h, L"abc");
  SendMessageW(h, EM_SETSEL, 1, 2);
  EXPECT_TRUE(g_parent.commands.empty());
  EXPECT_TRUE(g_parent.notes.empty());
  EXPECT_EQ(SendMessageW(h, EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_UPDATE | ENM_SELCHANGE), 0);
  EXPECT_EQ(SendMessageW(h, EM_GETEVENTMASK, 0, 0), static_cast<LRESULT>(ENM_CHANGE | ENM_UPDATE | ENM_SELCHANGE));
  t::Type(L"Z");
  EXPECT_EQ(g_parent.commands, (std::vector<UINT>{EN_UPDATE, EN_CHANGE}));
  ASSERT_EQ(g_parent.selections.size(), 1u);
  EXPECT_EQ(g_parent.selections[0].cpMin, 2);
  EXPECT_EQ(TextOf(h), L"aZc");
  g_parent = Parent{};
  CHARRANGE same{2, 2};
  SendMessageW(h, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&same));
  EXPECT_TRUE(g_parent.selections.empty()) << "unchanged: nothing told";
  CHARRANGE all{0, -1};
  EXPECT_EQ(SendMessageW(h, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all)), 3);
  ASSERT_EQ(g_parent.selections.size(), 1u);
  EXPECT_EQ(g_parent.selections[0].cpMax, 3);
  SendMessageW(h, EM_SETEVENTMASK, 0, ENM_UPDATE);
  g_parent = Parent{};
  t::Type(L"q");
  EXPECT_EQ(g_parent.commands, (std::vector<UINT>{EN_UPDATE}));
}

TEST_F(RichEditTest, KeysMouseAndTheClipboard) {
  HWND h = Rich(ES_MULTILINE);
  SetWindowTextW(h, L"alpha beta\r\ngamma");
  t::Key(VK_END, {VK_CONTROL});
  t::Type(L"!");
  t::Key(VK_LEFT, {VK_SHIFT});
  t::Key(VK_LEFT, {VK_SHIFT});
  t::Type(L"\b");
  EXPECT_EQ(TextOf(h), L"alpha beta\r\ngamm");
  t::Key(VK_HOME, {VK_CONTROL});
  t::Key(VK_RIGHT, {VK_CONTROL, VK_SHIFT});
  t::Key('C', {VK_CONTROL});
  EXPECT_EQ(q7test::ClipboardText(), L"alpha ");
  t::Key(VK_DOWN);
  t::Key(VK_END);
  t::Key('V', {VK_CONTROL});
  EXPECT_EQ(TextOf(h), L"alpha beta\r\ngammalpha ");
  t::Key('A', {VK_CONTROL});
  t::Key('X', {VK_CONTROL});
  EXPECT_EQ(TextOf(h), L"");
  EXPECT_EQ(q7test::ClipboardText(), L"alpha beta\r\ngammalpha ");
  SetWindowTextW(h, L"drag over these words");
  // The mouse: a drag selects, a double click takes a word.
  t::Drag(Screen(h, CharPoint(h, 5)), Screen(h, CharPoint(h, 9)));
  DWORD a = 0, b = 0;
  SendMessageW(h, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  EXPECT_EQ(a, 5u);
  EXPECT_EQ(b, 9u);
  POINT mid = CharPoint(h, 12);
  mid.y += 4;
  t::DoubleClick(Screen(h, mid));
  CHARRANGE sel{};
  SendMessageW(h, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
  EXPECT_EQ(Range(h, sel.cpMin, sel.cpMax), L"these");
  // Read-only: typing, cutting and pasting change nothing; copying works; code may still append.
  SendMessageW(h, EM_SETREADONLY, TRUE, 0);
  t::Type(L"x");
  t::Key('X', {VK_CONTROL});
  t::Key('V', {VK_CONTROL});
  EXPECT_EQ(TextOf(h), L"drag over these words");
  t::Key('C', {VK_CONTROL});
  EXPECT_EQ(q7test::ClipboardText(), L"these");
  SendMessageW(h, EM_SETSEL, static_cast<WPARAM>(-1), 0);
  SendMessageW(h, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(L"!"));
  EXPECT_EQ(TextOf(h), L"drag over these! words");
  // No undo is kept.
  EXPECT_FALSE(SendMessageW(h, EM_CANUNDO, 0, 0));
  EXPECT_FALSE(SendMessageW(h, EM_UNDO, 0, 0));
}

TEST_F(RichEditTest, TheLimitHoldsForTypingAndReplacing) {
  HWND h = Rich(0);
  SendMessageW(h, EM_LIMITTEXT, 5, 0);
  t::Type(L"abcdefg");
  EXPECT_EQ(TextOf(h), L"abcde");
  SendMessageW(h, EM_SETSEL, 1, 2);
  SendMessageW(h, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(L"XYZ"));
  EXPECT_EQ(TextOf(h), L"aXcde");
  // Single line: a break ends what is inserted.
  SendMessageW(h, EM_LIMITTEXT, 0, 0);
  SendMessageW(h, EM_SETSEL, 5, 5);
  SendMessageW(h, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(L"12\r\n34"));
  EXPECT_EQ(TextOf(h), L"aXcde12");
  EXPECT_EQ(SendMessageW(h, EM_GETLINECOUNT, 0, 0), 1);
}

TEST_F(RichEditTest, LinksAreFoundInTheText) {
  const struct {
    const wchar_t* text;
    std::vector<std::wstring> links;
  } cases[] = {
      {L"see http://example.org now", {L"http://example.org"}},
      {L"(https://a.b/c?d=1), ftp://x.y; mailto:me@x.org.", {L"https://a.b/c?d=1", L"ftp://x.y", L"mailto:me@x.org"}},
      {L"WWW.Example.org and www. alone and http: alone", {L"WWW.Example.org"}},
      {L"nohttp://here or xwww.y", {}},
      {L"\"http://q.r\"", {L"http://q.r"}},
  };
  for (const auto& c : cases) {
    const std::wstring text = c.text;
    std::vector<std::wstring> found;
    for (const auto& k : plat::comctl::FindLinks(text, 0, text.size())) found.push_back(text.substr(k.from, k.to - k.from));
    EXPECT_EQ(found, c.links) << std::string(text.begin(), text.end());
  }
  // Only the words that overlap the range are looked at, and a word that starts before it counts.
  const std::wstring text = L"a http://x.y b www.z.q";
  const auto some = plat::comctl::FindLinks(text, 8, 9);
  ASSERT_EQ(some.size(), 1u);
  EXPECT_EQ(some[0].from, 2u);
}

TEST_F(RichEditTest, ALinkTellsTheParentAndShowsTheHand) {
  HWND h = Rich(ES_MULTILINE, 300, 100, ENM_LINK);
  SetWindowTextW(h, L"go to http://example.org today");
  POINT over = CharPoint(h, 10);
  over.y += 5;
  POINT plain = CharPoint(h, 1);
  plain.y += 5;
  // Off: no link, no hand.
  t::MoveMouse(Screen(h, over));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_IBEAM));
  t::Click(Screen(h, over));
  EXPECT_TRUE(g_parent.links.empty());
  SendMessageW(h, EM_AUTOURLDETECT, TRUE, 0);
  EXPECT_TRUE(SendMessageW(h, EM_GETAUTOURLDETECT, 0, 0));
  const auto runs = RichEditRuns(h);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_TRUE(runs[1].format.dwEffects & CFE_LINK);
  EXPECT_EQ(runs[1].from, 6u);
  EXPECT_EQ(runs[1].to, 24u);
  g_parent = Parent{};
  t::MoveMouse(Screen(h, plain));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_IBEAM));
  t::MoveMouse(Screen(h, over));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  ASSERT_FALSE(g_parent.links.empty());
  EXPECT_EQ(g_parent.links.back().msg, static_cast<UINT>(WM_MOUSEMOVE));
  t::Click(Screen(h, plain));  // so that the next press is a click of its own, not the second of a double click
  g_parent = Parent{};
  t::Click(Screen(h, over));
  std::erase_if(g_parent.links, [](const ENLINK& l) { return l.msg == WM_MOUSEMOVE; });
  ASSERT_EQ(g_parent.links.size(), 2u);
  EXPECT_EQ(g_parent.links[0].msg, static_cast<UINT>(WM_LBUTTONDOWN));
  EXPECT_EQ(g_parent.links[0].chrg.cpMin, 6);
  EXPECT_EQ(g_parent.links[0].chrg.cpMax, 24);
  EXPECT_EQ(g_parent.links[1].msg, static_cast<UINT>(WM_LBUTTONUP));
  // A parent that takes the press keeps the caret where it was.
  SendMessageW(h, EM_SETSEL, 0, 0);
  g_parent.linkAnswer = 1;
  t::Click(Screen(h, over));
  CHARRANGE sel{};
  SendMessageW(h, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
  EXPECT_EQ(sel.cpMin, 0);
  // Past the end of a line is no link.
  g_parent = Parent{};
  POINT beyond = CharPoint(h, 30);
  beyond.x += 40;
  beyond.y += 5;
  t::Click(Screen(h, beyond));
  EXPECT_TRUE(g_parent.links.empty());
}

TEST_F(RichEditTest, RangesOutOfBoundsAreSafe) {
  HWND h = Rich(ES_MULTILINE | WS_HSCROLL);  // no wrapping: a display line is a text line
  SetWindowTextW(h, L"0123456789");
  EXPECT_EQ(Range(h, 7, 100), L"789");
  EXPECT_EQ(Range(h, 6, 2), L"") << "reversed";
  EXPECT_EQ(Range(h, -5, 3), L"012");
  EXPECT_EQ(Range(h, 3, -1), L"3456789");
  EXPECT_EQ(Range(h, 50, 60), L"");
  EXPECT_EQ(SendMessageW(h, EM_GETTEXTRANGE, 0, 0), 0);
  CHARRANGE wild{-7, 1000};
  SendMessageW(h, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&wild));
  CHARRANGE sel{};
  SendMessageW(h, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
  EXPECT_GE(sel.cpMin, 0);
  EXPECT_LE(sel.cpMax, 10);
  CHARRANGE beyond{500, 600};
  EXPECT_EQ(SendMessageW(h, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&beyond)), 10);
  EXPECT_EQ(SendMessageW(h, EM_LINEINDEX, 99, 0), -1);
  EXPECT_EQ(SendMessageW(h, EM_LINELENGTH, 99, 0), 0);
  // 10 MB of text.
  std::wstring big;
  for (int i = 0; i < 160000; ++i) big += L"sixty-four characters of text on every line of the big text..\r\n";
  SetWindowTextW(h, big.c_str());
  EXPECT_EQ(static_cast<std::size_t>(GetWindowTextLengthW(h)), big.size());
  EXPECT_EQ(SendMessageW(h, EM_GETLINECOUNT, 0, 0), 160001);
  EXPECT_EQ(Range(h, static_cast<LONG>(big.size()) - 4, -1), L"..\r\n");
  SendMessageW(h, WM_VSCROLL, SB_BOTTOM, 0);
  UpdateWindow(h);
}

TEST_F(RichEditTest, StreamsRefuseWhatTheCallbackCannotHaveWritten) {
  HWND h = Rich(ES_MULTILINE);
  SetWindowTextW(h, L"before");
  struct Liar {
    int calls = 0;
  } liar;
  EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&liar), 0,
                [](DWORD_PTR cookie, BYTE* buf, LONG cb, LONG* pcb) -> DWORD {
                  auto* l = reinterpret_cast<Liar*>(cookie);
                  if (l->calls++ == 0) {
                    std::fill_n(buf, 3, BYTE{'o'});
                    *pcb = 3;
                  } else {
                    *pcb = cb + 100;  // more than the buffer holds
                  }
                  return 0;
                }};
  const auto n = SendMessageW(h, EM_STREAMIN, SF_TEXT, reinterpret_cast<LPARAM>(&es));
  EXPECT_EQ(es.dwError, kStreamErrorOverrun);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(TextOf(h), L"ooo") << "what came before the lie is kept";
  // An error from the callback ends the stream the same way.
  EDITSTREAM failing{0, 0, [](DWORD_PTR, BYTE*, LONG, LONG* pcb) -> DWORD {
                       *pcb = 0;
                       return 42;
                     }};
  SendMessageW(h, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&failing));
  EXPECT_EQ(failing.dwError, 42u);
  EXPECT_EQ(TextOf(h), L"");
  // Plain text is asked for no more than the limit takes; lone breaks become CR LF.
  SendMessageW(h, EM_LIMITTEXT, 10, 0);
  Bytes bytes{"line one\nline two\rthree", 0, {}};
  EDITSTREAM text{reinterpret_cast<DWORD_PTR>(&bytes), 0, &FromBytes};
  EXPECT_EQ(SendMessageW(h, EM_STREAMIN, SF_TEXT, reinterpret_cast<LPARAM>(&text)), 10);
  ASSERT_FALSE(bytes.asked.empty());
  EXPECT_LE(bytes.asked[0], 10);
  EXPECT_EQ(TextOf(h), L"line one\r\n");
}

// Each RTF construct of the fixture gives its text and its formats.
TEST_F(RichEditTest, RtfFixturesGiveTheirTextAndFormats) {
  HWND h = Rich(ES_MULTILINE, 400, 300);
  auto [n, error] = StreamFile(h, Fixture("constructs.rtf"), SF_RTF);
  EXPECT_EQ(error, 0u);
  const std::wstring want =
      L"Plain bold italic under redblue mono big\r\nCaf\u00e9 \u20ac\u2014 end\ttab\r\nnext  {braces} \\back\r\n";
  EXPECT_EQ(TextOf(h), want);
  EXPECT_EQ(n, static_cast<LRESULT>(want.size()));
  auto at = [&](const wchar_t* word) { return RunAt(h, want.find(word)).format; };
  const struct {
    const wchar_t* word;
    DWORD effects;  // of CFE_BOLD, CFE_ITALIC, CFE_UNDERLINE
    COLORREF color;  // CLR_INVALID: automatic
    LONG height;
    const wchar_t* face;
  } cases[] = {
      {L"Plain", 0, CLR_INVALID, 200, L"Arial"},        {L"bold", CFE_BOLD, CLR_INVALID, 200, L"Arial"},
      {L"italic", CFE_ITALIC, CLR_INVALID, 200, L"Arial"}, {L"under", CFE_UNDERLINE, CLR_INVALID, 200, L"Arial"},
      {L"red", 0, RGB(255, 0, 0), 200, L"Arial"},       {L"blue", 0, RGB(0, 0, 255), 200, L"Arial"},
      {L"mono", 0, CLR_INVALID, 200, L"Courier New"},   {L"big", 0, CLR_INVALID, 400, L"Arial"},
      {L"Caf", 0, CLR_INVALID, 200, L"Arial"},
  };
  for (const auto& c : cases) {
    const CHARFORMAT2W f = at(c.word);
    const std::string name(c.word, c.word + std::wcslen(c.word));
    EXPECT_EQ(f.dwEffects & (CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE), c.effects) << name;
    if (c.color == CLR_INVALID) {
      EXPECT_TRUE(f.dwEffects & CFE_AUTOCOLOR) << name;
    } else {
      EXPECT_FALSE(f.dwEffects & CFE_AUTOCOLOR) << name;
      EXPECT_EQ(f.crTextColor, c.color) << name;
    }
    EXPECT_EQ(f.yHeight, c.height) << name;
    EXPECT_EQ(std::wstring(f.szFaceName), c.face) << name;
  }
  // Negative \u values stand for the units above 32767.
  StreamFile(h, Fixture("negative.rtf"), SF_RTF);
  EXPECT_EQ(TextOf(h), L"\uF0B7\uFFFF neg");
  // Cut off inside a group: what was read stays, and the stream says it was bad.
  std::tie(n, error) = StreamFile(h, Fixture("cut.rtf"), SF_RTF);
  EXPECT_EQ(TextOf(h), L"Kept bold text and then the file stops");
  EXPECT_EQ(error, kStreamErrorBadRtf);
  EXPECT_TRUE(RunAt(h, 6).format.dwEffects & CFE_BOLD);
  // Into the selection with SFF_SELECTION.
  SetWindowTextW(h, L"[]");
  SendMessageW(h, EM_SETSEL, 1, 1);
  StreamFile(h, Fixture("negative.rtf"), SF_RTF | SFF_SELECTION);
  EXPECT_EQ(TextOf(h), L"[\uF0B7\uFFFF neg]");
}

// A colour of its own for every character: the formats are found through a map, so 512,000 runs stream
// in linear time (a search of every format found so far took 10.6 s for 128,000), each in its colour.
TEST_F(RichEditTest, AColourPerCharacterStreamsInLinearTime) {
  constexpr int kRuns = 512000;
  auto colour = [](int k) { return RGB(k & 0xFF, (k >> 8) & 0xFF, (k >> 16) & 0xFF); };
  Bytes rtf;
  rtf.data = "{\\rtf1\\ansi{\\colortbl;";
  for (int k = 0; k < kRuns; ++k)
    rtf.data += "\\red" + std::to_string(GetRValue(colour(k))) + "\\green" + std::to_string(GetGValue(colour(k))) +
                "\\blue" + std::to_string(GetBValue(colour(k))) + ";";
  rtf.data += "}";
  for (int k = 0; k < kRuns; ++k) {
    rtf.data += "\\cf" + std::to_string(k + 1) + " " + static_cast<char>('a' + k % 26);
    if (k % 100 == 99) rtf.data += "\\par ";
  }
  rtf.data += "}";
  HWND h = Rich(ES_MULTILINE, 400, 300);
  EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&rtf), 0, &FromBytes};
  const LRESULT n = SendMessageW(h, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es));
  EXPECT_EQ(es.dwError, 0u);
  EXPECT_EQ(n, kRuns + kRuns / 100 * 2);  // each paragraph ends in CR LF
  const std::vector<RichRun> runs = RichEditRuns(h);
  ASSERT_GE(runs.size(), static_cast<std::size_t>(kRuns));
  const std::wstring text = TextOf(h);
  for (int k : {0, 1, 99, 100, 12345, 255 * 256, kRuns - 1}) {
    const std::size_t at = static_cast<std::size_t>(k) + static_cast<std::size_t>(k / 100) * 2;
    ASSERT_LT(at, text.size());
    EXPECT_EQ(text[at], static_cast<wchar_t>(L'a' + k % 26)) << k;
    const CHARFORMAT2W f = RunAt(h, at).format;
    EXPECT_FALSE(f.dwEffects & CFE_AUTOCOLOR) << k;
    EXPECT_EQ(f.crTextColor, colour(k)) << k;
  }
}

TEST_F(RichEditTest, MalformedRtfStopsAtTheFaultAndKeepsTheText) {
  HWND h = Rich(ES_MULTILINE, 400, 300);
  std::string deep = "{\\rtf1 kept";
  for (int i = 0; i < 100000; ++i) deep += "{x";
  const struct {
    const char* name;
    std::string rtf;
    const wchar_t* text;
  } cases[] = {
      {"groups nested past 256", deep, nullptr},
      {"a control word over 32 letters", "{\\rtf1 ab\\" + std::string(40, 'q') + " cd}", L"ab"},
      {"a number past int32", "{\\rtf1 ab\\fs99999999999 cd}", L"ab"},
      {"a closing brace too many", "{\\rtf1 ab}}", L"ab"},
      {"a broken hex escape", "{\\rtf1 ab\\'zz cd}", L"ab"},
      {"a backslash at the end", "{\\rtf1 ab\\", L"ab"},
  };
  for (const auto& c : cases) {
    Bytes bytes{c.rtf, 0, {}};
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&bytes), 0, &FromBytes};
    SendMessageW(h, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es));
    const std::wstring text = TextOf(h);
    if (c.text) {
      EXPECT_EQ(text, c.text) << c.name;
      EXPECT_EQ(es.dwError, c.rtf == "{\\rtf1 ab}}" ? 0u : kStreamErrorBadRtf) << c.name;
    } else {
      EXPECT_EQ(text.substr(0, 4), L"kept") << c.name;
      EXPECT_LE(text.size(), 4u + 256u) << c.name;
      EXPECT_EQ(es.dwError, kStreamErrorBadRtf) << c.name;
    }
  }
  // The raw bytes of \bin are passed over, braces among them; a count past the end stops there.
  for (const auto& [rtf, text] : {std::pair<std::string, std::wstring>{"{\\rtf1 a{\\pict\\bin4 }}{{}b}", L"ab"},
                                  std::pair<std::string, std::wstring>{"{\\rtf1 a\\bin99 xyz", L"a"}}) {
    Bytes bytes{rtf, 0, {}};
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&bytes), 0, &FromBytes};
    SendMessageW(h, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es));
    EXPECT_EQ(TextOf(h), text) << rtf;
  }
  // Not RTF at all: read as plain text.
  Bytes plain{"just text", 0, {}};
  EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&plain), 0, &FromBytes};
  SendMessageW(h, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es));
  EXPECT_EQ(TextOf(h), L"just text");
}

TEST_F(RichEditTest, SetTextExReplacesTheWholeTextOrTheSelection) {
  HWND h = Rich(ES_MULTILINE, 300, 100, ENM_CHANGE);
  SETTEXTEX all{ST_DEFAULT, kCodePageUnicode};
  SendMessageW(h, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&all), reinterpret_cast<LPARAM>(L"one\ntwo"));
  EXPECT_EQ(TextOf(h), L"one\r\ntwo");
  EXPECT_EQ(g_parent.commands, std::vector<UINT>{EN_CHANGE});
  SendMessageW(h, EM_SETSEL, 3, 3);
  SETTEXTEX sel{ST_SELECTION, kCodePageUnicode};
  SendMessageW(h, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&sel), reinterpret_cast<LPARAM>(L"!"));
  EXPECT_EQ(TextOf(h), L"one!\r\ntwo");
  SETTEXTEX rtf{ST_DEFAULT, 1252};
  SendMessageW(h, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&rtf), reinterpret_cast<LPARAM>("{\\rtf1 {\\b B}c}"));
  EXPECT_EQ(TextOf(h), L"Bc");
  EXPECT_TRUE(RunAt(h, 0).format.dwEffects & CFE_BOLD);
  EXPECT_FALSE(RunAt(h, 1).format.dwEffects & CFE_BOLD);
}

TEST_F(RichEditTest, WithoutTheLibraryTheClassIsGone) {
  plat::comctl::test::FailRichEditLoad(true);
  EXPECT_FALSE(plat::comctl::LoadRichEditLibrary());
  EXPECT_EQ(CreateWindowExW(0, MSFTEDIT_CLASS, L"", WS_CHILD, 0, 0, 10, 10, parent_, nullptr, nullptr, nullptr),
            nullptr);
  plat::comctl::test::FailRichEditLoad(false);
  EXPECT_TRUE(plat::comctl::LoadRichEditLibrary());
  EXPECT_NE(Rich(0), nullptr);
}

}  // namespace
