// The edit control driven as a user drives it: keys and the mouse through the input translator, the
// clipboard, the context menu, what the parent is told, and what the field looks like.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/edit.h"
#include "platform/comctl/tooltips.h"
#include "platform/ui/caret.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/ui_test.h"
#include "tests/ui/clipboard_text.h"

namespace t = plat::ui::test;

namespace {

// One global record for the parent window, because ParentProc is a plain function and cannot reach
// the fixture. Tests set a brush here to have the parent answer a colour message with it, then
// read back what the edit sent. The two brushes belong to this record until TearDown deletes them.
struct Parent {
  std::vector<UINT> notes;  // WM_COMMAND codes from the edit
  std::vector<UINT> colorMessages;
  int wheels = 0;
  HBRUSH editBrush = nullptr;
  HBRUSH staticBrush = nullptr;
};
Parent g_parent;

// Records what the edit sends its parent. A colour message is recorded even when no brush is set;
// it then falls through to DefWindowProcW, which supplies the default colours. The wheel message
// is counted and ends here.
LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // The high word of wParam is the notification code; the low word, the control's id, is not
      // kept.
      g_parent.notes.push_back(HIWORD(wParam));
      return 0;
    case WM_CTLCOLOREDIT:
      g_parent.colorMessages.push_back(message);
      if (g_parent.editBrush) return reinterpret_cast<LRESULT>(g_parent.editBrush);
      break;
    case WM_CTLCOLORSTATIC:
      g_parent.colorMessages.push_back(message);
      if (g_parent.staticBrush) return reinterpret_cast<LRESULT>(g_parent.staticBrush);
      break;
    case WM_MOUSEWHEEL:
      ++g_parent.wheels;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The length excludes the terminator, so the buffer has one character more, and the final resize
// drops it again. For "abc" the buffer holds 4, 3 are copied, and the string ends with size 3; an
// empty window gives size 0.
std::wstring TextOf(HWND h) {
  std::wstring s(static_cast<std::size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
  s.resize(static_cast<std::size_t>(GetWindowTextW(h, s.data(), static_cast<int>(s.size()))));
  return s;
}

// Reads the selection through the two pointers, which carry full 32-bit positions, where the
// message's return value packs each into 16 bits. The lower position comes first, so the result
// does not tell at which end the caret stands.
std::pair<DWORD, DWORD> Sel(HWND h) {
  DWORD a = 0, b = 0;
  SendMessageW(h, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  return {a, b};
}


class EditTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The parent class has to be registered by then,
  // since SetUp creates a window of it for each test.
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = L"EditTestParent";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    // The reset comes before the window is created. TearDown deletes the brushes but leaves their
    // handles in the record, and a colour message to the new parent must not be answered with a
    // deleted one.
    g_parent = Parent{};
    parent_ = CreateWindowExW(0, L"EditTestParent", L"", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    // Destroying the parent destroys its child edits too. The brushes go last, so no window that
    // may still ask for one to paint with is left.
    DestroyWindow(parent_);
    t::Pump();
    for (HBRUSH b : {g_parent.editBrush, g_parent.staticBrush})
      if (b) DeleteObject(b);
  }
  // At (10, 10) of the parent, focused.
  HWND Edit(DWORD style, const wchar_t* text = L"", int width = 200, int height = 24) {
    HWND h = CreateWindowExW(0, WC_EDITW, text, WS_CHILD | WS_VISIBLE | style, 10, 10, width, height, parent_,
                             reinterpret_cast<HMENU>(static_cast<std::intptr_t>(7)), nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    SetFocus(h);
    t::Pump();
    // Focusing the edit can itself notify the parent, so the notes are dropped once the queue is
    // empty and a test sees only what its own actions cause. The colour messages and the wheel
    // count are kept.
    g_parent.notes.clear();
    return h;
  }
  // Mouse helpers take screen points, while the tests reckon in the edit's client area. The point
  // is passed by value, so the caller's copy stays as it was.
  POINT ScreenOf(HWND h, POINT client) {
    ClientToScreen(h, &client);
    return client;
  }
  // The client point of the character's left edge.
  POINT CharPoint(HWND h, int index) {
    // Each half is cast to short so that a character scrolled out on the left keeps its negative
    // position. The 3 added to y moves the point from the line's top edge down into the line,
    // where a click lands on the text.
    const auto packed = static_cast<DWORD>(SendMessageW(h, EM_POSFROMCHAR, static_cast<WPARAM>(index), 0));
    return POINT{static_cast<short>(LOWORD(packed)), static_cast<short>(HIWORD(packed)) + 3};
  }
  HWND parent_ = nullptr;
};

// One key, typed text, or a message, then the text and selection it leaves.
struct KeyCase {
  const char* name;
  DWORD style;
  const wchar_t* text;
  DWORD selFrom, selTo;
  std::vector<std::pair<UINT, std::vector<UINT>>> keys;  // vk and modifiers
  // Typed after all the keys have been pressed; an empty string types nothing.
  const wchar_t* typed;
  const wchar_t* wantText;
  DWORD wantFrom, wantTo;
};

// Each row gets an edit of its own, sets the selection, presses the keys in order, types the text,
// and then compares text and selection. A row that expects nothing to change is checked by the
// same two comparisons.
TEST_F(EditTest, KeysLeaveTextAndSelection) {
  // Positions count CR and LF as two characters. In "aaaa\r\naaaa" the second line starts at 6, so
  // Down from column 2 lands on 8. In the cut and paste row, "hello" loses "he", End puts the
  // caret at 3 of "llo", and the paste gives "llohe" with the caret at 5.
  const KeyCase cases[] = {
      {"select all then delete empties", 0, L"hello world", 3, 3, {{'A', {VK_CONTROL}}, {VK_DELETE, {}}}, L"", L"",
       0, 0},
      {"undo restores what delete took", 0, L"hello world", 0, 11, {{VK_DELETE, {}}, {'Z', {VK_CONTROL}}}, L"",
       L"hello world", 0, 11},
      {"undo a second time redoes", 0, L"abc", 0, 3, {{VK_DELETE, {}}, {'Z', {VK_CONTROL}}, {'Z', {VK_CONTROL}}},
       L"", L"", 0, 0},
      {"shift home selects to the start", 0, L"hello world", 11, 11, {{VK_HOME, {VK_SHIFT}}}, L"", L"hello world", 0,
       11},
      {"shift end stops at the line end", ES_MULTILINE, L"ab\r\ncd", 0, 0, {{VK_END, {VK_SHIFT}}}, L"", L"ab\r\ncd", 0,
       2},
      {"ctrl end goes to the text end", ES_MULTILINE, L"ab\r\ncd", 0, 0, {{VK_END, {VK_CONTROL}}}, L"", L"ab\r\ncd", 6,
       6},
      {"down keeps the column", ES_MULTILINE, L"aaaa\r\naaaa", 2, 2, {{VK_DOWN, {}}}, L"", L"aaaa\r\naaaa", 8, 8},
      {"right steps over a line break at once", ES_MULTILINE, L"ab\r\ncd", 2, 2, {{VK_RIGHT, {}}}, L"", L"ab\r\ncd", 4,
       4},
      {"ctrl left goes to the word start", 0, L"hello big world", 15, 15, {{VK_LEFT, {VK_CONTROL}}}, L"",
       L"hello big world", 10, 10},
      {"ctrl right goes to the next word", 0, L"hello big world", 0, 0, {{VK_RIGHT, {VK_CONTROL}}}, L"",
       L"hello big world", 6, 6},
      {"backspace erases before the caret", 0, L"hello", 5, 5, {{VK_BACK, {}}}, L"", L"hell", 4, 4},
      {"backspace at the start does nothing", 0, L"hello", 0, 0, {{VK_BACK, {}}}, L"", L"hello", 0, 0},
      {"delete erases after the caret", 0, L"hello", 0, 0, {{VK_DELETE, {}}}, L"", L"ello", 0, 0},
      {"typing replaces the selection", 0, L"hello", 1, 4, {}, L"X", L"hXo", 2, 2},
      {"left ends a selection at its start", 0, L"hello", 1, 4, {{VK_LEFT, {}}}, L"", L"hello", 1, 1},
      {"enter breaks a multi-line edit", ES_MULTILINE, L"ab", 1, 1, {{VK_RETURN, {}}}, L"", L"a\r\nb", 3, 3},
      {"enter does nothing in a single line", 0, L"ab", 1, 1, {{VK_RETURN, {}}}, L"", L"ab", 1, 1},
      {"a number field refuses letters", ES_NUMBER, L"12", 2, 2, {}, L"a3b", L"123", 3, 3},
      {"read-only refuses typing", ES_READONLY, L"fixed", 5, 5, {{VK_BACK, {}}, {VK_DELETE, {}}}, L"z", L"fixed", 5,
       5},
      {"cut and paste back", 0, L"hello", 0, 2, {{'X', {VK_CONTROL}}, {VK_END, {}}, {'V', {VK_CONTROL}}}, L"",
       L"llohe", 5, 5},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    HWND h = Edit(c.style, c.text);
    SendMessageW(h, EM_SETSEL, c.selFrom, static_cast<LPARAM>(c.selTo));
    for (const auto& [vk, mods] : c.keys) {
      // Only rows with no modifier or exactly one press their key, so a row that needs Ctrl and
      // Shift together needs another branch here.
      if (mods.empty()) t::Key(vk);
      else if (mods.size() == 1) t::Key(vk, {mods[0]});
    }
    if (*c.typed) t::Type(c.typed);
    EXPECT_EQ(TextOf(h), c.wantText);
    EXPECT_EQ(Sel(h), std::make_pair(c.wantFrom, c.wantTo));
    DestroyWindow(h);
  }
}

// The edit holds one undo step, and undoing swaps it with the present text, so a second undo is a
// redo. Typing and erasing are separate runs: after "xabc" loses its "c", the first undo brings
// back only that "c".
TEST_F(EditTest, ARunOfTypingIsOneUndoStep) {
  HWND h = Edit(0, L"x");
  SendMessageW(h, EM_SETSEL, 1, 1);
  t::Type(L"abc");
  t::Key(VK_BACK);
  EXPECT_EQ(TextOf(h), L"xab");
  t::Key('Z', {VK_CONTROL});  // the erasing run
  EXPECT_EQ(TextOf(h), L"xabc");
  t::Key('Z', {VK_CONTROL});  // undone again: redone
  EXPECT_EQ(TextOf(h), L"xab");
  t::Key(VK_HOME);  // a move ends the run
  // The text is now "12xab". A single undo must remove both digits and leave the earlier erasing
  // alone, which shows that Home started a new run.
  t::Type(L"12");
  EXPECT_TRUE(SendMessageW(h, EM_CANUNDO, 0, 0));
  SendMessageW(h, WM_UNDO, 0, 0);
  EXPECT_EQ(TextOf(h), L"xab");
  SetWindowTextW(h, L"new");
  EXPECT_FALSE(SendMessageW(h, EM_CANUNDO, 0, 0)) << "a text set anew has nothing to undo";
}

TEST_F(EditTest, EveryChangeTellsTheParentUpdateThenChange) {
  // The single-line and the multi-line edit must notify alike, also when the text is set by code.
  for (DWORD style : {DWORD{0}, DWORD{ES_MULTILINE}}) {
    SCOPED_TRACE(style);
    HWND h = Edit(style);
    t::Type(L"ab");
    t::Key(VK_BACK);
    // Three changes, the two typed characters and the Backspace, give three pairs. A change that
    // sent one pair for the whole run, or the two codes in the other order, would fail here.
    const std::vector<UINT> typed{EN_UPDATE, EN_CHANGE, EN_UPDATE, EN_CHANGE, EN_UPDATE, EN_CHANGE};
    EXPECT_EQ(g_parent.notes, typed);
    g_parent.notes.clear();
    t::Key(VK_LEFT);
    t::Key(VK_HOME, {VK_SHIFT});
    EXPECT_TRUE(g_parent.notes.empty()) << "moving the caret changes no text";
    SetWindowTextW(h, L"set by code");
    EXPECT_EQ(g_parent.notes, (std::vector<UINT>{EN_UPDATE, EN_CHANGE}));
    EXPECT_EQ(TextOf(h), L"set by code");
    // Setting the text puts the caret back at the start with nothing selected.
    EXPECT_EQ(Sel(h), std::make_pair(DWORD{0}, DWORD{0}));
    DestroyWindow(h);
  }
}

TEST_F(EditTest, APasteIsCutToTheLimit) {
  HWND h = Edit(0);
  SendMessageW(h, EM_LIMITTEXT, 10, 0);
  // 1 << 20 is 1,048,576 characters, of which 10 fit. The paste still counts as one change, so
  // there is one pair of notes, followed by the one that tells of the limit.
  ASSERT_TRUE(q7test::PutClipboardText(std::wstring(1 << 20, L'x')));
  t::Key('V', {VK_CONTROL});
  EXPECT_EQ(GetWindowTextLengthW(h), 10);
  EXPECT_EQ(g_parent.notes, (std::vector<UINT>{EN_UPDATE, EN_CHANGE, EN_MAXTEXT}));
  g_parent.notes.clear();
  t::Type(L"y");
  EXPECT_EQ(GetWindowTextLengthW(h), 10);
  // With the field full, the refused character changes nothing, so neither the update nor the
  // change note is sent.
  EXPECT_EQ(g_parent.notes, (std::vector<UINT>{EN_MAXTEXT}));
  // 0 is the largest limit, not none.
  SendMessageW(h, EM_LIMITTEXT, 0, 0);
  EXPECT_EQ(static_cast<UINT>(SendMessageW(h, EM_GETLIMITTEXT, 0, 0)), kEditMaxLimit);
  // The same character that was refused at the limit of 10 now goes in, making 11.
  t::Type(L"y");
  EXPECT_EQ(GetWindowTextLengthW(h), 11);
  // A single line takes a pasted text up to its first line break.
  SetWindowTextW(h, L"");
  ASSERT_TRUE(q7test::PutClipboardText(L"first\r\nsecond"));
  t::Key('V', {VK_CONTROL});
  EXPECT_EQ(TextOf(h), L"first");
}

TEST_F(EditTest, CopyWorksReadOnlyAndCutDoesNot) {
  HWND h = Edit(ES_READONLY, L"read only");
  ASSERT_TRUE(q7test::PutClipboardText(L"before"));
  t::Key('A', {VK_CONTROL});
  t::Key('C', {VK_CONTROL});
  EXPECT_EQ(q7test::ClipboardText(), L"read only");
  // The clipboard gets a known text again, because it already holds "read only" from the copy.
  // Without this, a cut that wrongly copied would leave the same text and go unnoticed.
  ASSERT_TRUE(q7test::PutClipboardText(L"before"));
  t::Key('X', {VK_CONTROL});
  EXPECT_EQ(q7test::ClipboardText(), L"before");
  EXPECT_EQ(TextOf(h), L"read only");
  EXPECT_TRUE(g_parent.notes.empty());
  // EM_SETREADONLY lifts it.
  SendMessageW(h, EM_SETREADONLY, FALSE, 0);
  // The selection made with Ctrl+A still stands, so the cut takes the whole text once the field
  // can be changed.
  t::Key('X', {VK_CONTROL});
  EXPECT_EQ(q7test::ClipboardText(), L"read only");
  EXPECT_EQ(TextOf(h), L"");
}

TEST_F(EditTest, TheMouseSelectsByClickDragAndDoubleClick) {
  HWND h = Edit(0, L"alpha beta gamma");
  // A double click takes the word under it.
  POINT inBeta = CharPoint(h, 8);
  // In "alpha beta gamma" the word "beta" spans 6 to 10, and index 8 lies in its middle. The space
  // after it is not taken.
  t::DoubleClick(ScreenOf(h, inBeta));
  EXPECT_EQ(Sel(h), std::make_pair(DWORD{6}, DWORD{10}));
  // A click puts the caret; a drag under capture selects from there.
  t::Click(ScreenOf(h, CharPoint(h, 2)));
  EXPECT_EQ(Sel(h), std::make_pair(DWORD{2}, DWORD{2}));
  t::Drag(ScreenOf(h, CharPoint(h, 0)), ScreenOf(h, CharPoint(h, 5)));
  EXPECT_EQ(Sel(h), std::make_pair(DWORD{0}, DWORD{5}));
  EXPECT_EQ(GetCapture(), nullptr) << "the release ends the capture";
  // Dragged outside the window to the right, the selection runs to the end.
  t::Drag(ScreenOf(h, CharPoint(h, 6)), ScreenOf(h, POINT{400, 5}));
  // The drag ends at client x 400, past the field's width of 200. Only a captured mouse still
  // reaches the edit there, and the selection stops at the text's length, 16.
  EXPECT_EQ(Sel(h), std::make_pair(DWORD{6}, DWORD{16}));
  // Shift+click extends from the anchor.
  t::Click(ScreenOf(h, CharPoint(h, 1)));
  t::KeyDown(VK_SHIFT);
  // The plain click before this set the anchor at 1. With Shift held, the click moves only the
  // other end, to 3.
  t::Click(ScreenOf(h, CharPoint(h, 3)));
  t::KeyUp(VK_SHIFT);
  EXPECT_EQ(Sel(h), std::make_pair(DWORD{1}, DWORD{3}));
}

TEST_F(EditTest, TheContextMenuSendsItsCommandsAsMessages) {
  HWND h = Edit(0, L"menu text");
  ASSERT_TRUE(q7test::PutClipboardText(L"pasted"));
  SendMessageW(h, EM_SETSEL, 0, 4);
  // The answer is set before the click, because the menu opens and waits for its choice while the
  // click is being handled. The commands are numbered as the messages they stand for, here
  // WM_PASTE, which replaces the selected "menu".
  t::ChooseNextMenuCommand(WM_PASTE);
  t::Click(ScreenOf(h, POINT{5, 5}), plat::ui::input::Button::Right);
  EXPECT_EQ(TextOf(h), L"pasted text");
  const plat::ui::test::TrackedMenu menu = t::LastTrackedMenu();
  EXPECT_EQ(menu.owner, h);
  // With TPM_RETURNCMD the choice comes back to the edit as the return value of the tracking call,
  // instead of being sent to the owner as WM_COMMAND.
  EXPECT_NE(menu.flags & TPM_RETURNCMD, 0u);
  // Undo, Cut, Copy, Paste, Delete, Select All, with separators.
  EXPECT_EQ(GetMenuItemCount(menu.menu), -1) << "the menu is gone after its command";
  t::ChooseNextMenuCommand(EM_SETSEL);
  t::Click(ScreenOf(h, POINT{5, 5}), plat::ui::input::Button::Right);
  // Select All covers the 11 characters of "pasted text".
  EXPECT_EQ(Sel(h), std::make_pair(DWORD{0}, DWORD{11}));
  t::ChooseNextMenuCommand(WM_UNDO);
  // A position of (-1, -1) is how WM_CONTEXTMENU says that it came from the keyboard, so the edit
  // has to find a place for the menu itself. The undo takes back the earlier paste.
  SendMessageW(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), MAKELPARAM(-1, -1));  // from the keyboard
  EXPECT_EQ(TextOf(h), L"menu text");
}

TEST_F(EditTest, LineBreaksAreCrLfOnly) {
  struct {
    const wchar_t* text;
    LRESULT lines;
  } cases[] = {{L"a\r\nb", 2}, {L"a\nb", 1}, {L"a\rb", 1}, {L"a\r\n\nb", 2}, {L"a\r\n", 2}, {L"", 1}};
  // A lone CR or LF stays a character within its line. So "a\r\n\nb" has 2 lines, the second
  // starting with the spare LF, while "a\r\n" also has 2, the last one empty. An empty text still
  // counts as one line.
  for (const auto& c : cases) {
    HWND h = Edit(ES_MULTILINE, c.text, 200, 100);
    EXPECT_EQ(SendMessageW(h, EM_GETLINECOUNT, 0, 0), c.lines) << static_cast<int>(std::wstring(c.text).size());
    DestroyWindow(h);
  }
  // Without ES_AUTOHSCROLL a multi-line edit wraps at its width, after the last space that fits.
  HWND h = Edit(ES_MULTILINE, L"one two three four five six seven eight nine ten", 80, 100);
  EXPECT_GT(SendMessageW(h, EM_GETLINECOUNT, 0, 0), 2);
  // The index of the second line's first character. The character just before it is the last of
  // the first line, and it must be the space at which the line was wrapped.
  const LRESULT second = SendMessageW(h, EM_LINEINDEX, 1, 0);
  EXPECT_GT(second, 0);
  wchar_t before = 0;
  std::wstring t = TextOf(h);
  before = t[static_cast<std::size_t>(second) - 1];
  EXPECT_EQ(before, L' ');
}

TEST_F(EditTest, OutOfRangeArgumentsAreSafe) {
  HWND h = Edit(0, L"hello");
  SendMessageW(h, EM_SETSEL, 4, 1);  // reversed: the caret at the end given
  EXPECT_EQ(Sel(h), std::make_pair(DWORD{1}, DWORD{4}));
  SendMessageW(h, EM_SETSEL, 2, 1000);
  EXPECT_EQ(Sel(h), std::make_pair(DWORD{2}, DWORD{5}));
  // The start -5 becomes 5, the end of "hello". With the end at 3 the pair is reversed, so it is
  // put in order as 3 to 5.
  SendMessageW(h, EM_SETSEL, static_cast<WPARAM>(-5), 3);
  EXPECT_EQ(Sel(h), std::make_pair(DWORD{3}, DWORD{5})) << "another negative start is the text's end";
  SendMessageW(h, EM_SETSEL, 0, -1);
  EXPECT_EQ(Sel(h), std::make_pair(DWORD{0}, DWORD{5}));
  SendMessageW(h, EM_SETSEL, static_cast<WPARAM>(-1), 0);  // no selection left
  EXPECT_EQ(Sel(h).first, Sel(h).second);
  // With both pointers null, the selection comes back only in the packed return value.
  EXPECT_EQ(SendMessageW(h, EM_GETSEL, 0, 0), MAKELONG(Sel(h).first, Sel(h).second));

  // The filler letters show which places were written. The size passed to WM_GETTEXT includes the
  // terminator: 0 writes nothing, 1 writes only the terminator, and 3 writes "he" and the
  // terminator but returns 2.
  wchar_t buf[4] = {L'q', L'q', L'q', L'q'};
  EXPECT_EQ(SendMessageW(h, WM_GETTEXT, 0, reinterpret_cast<LPARAM>(buf)), 0);
  EXPECT_EQ(buf[0], L'q') << "nothing is written for no room";
  EXPECT_EQ(SendMessageW(h, WM_GETTEXT, 1, reinterpret_cast<LPARAM>(buf)), 0);
  EXPECT_EQ(buf[0], L'\0');
  EXPECT_EQ(buf[1], L'q');
  EXPECT_EQ(SendMessageW(h, WM_GETTEXT, 3, reinterpret_cast<LPARAM>(buf)), 2);
  EXPECT_EQ(std::wstring(buf), L"he");
  EXPECT_EQ(SendMessageW(h, WM_GETTEXT, 3, 0), 0);
  EXPECT_EQ(SendMessageW(h, WM_SETTEXT, 0, 0), TRUE);  // null: empty
  EXPECT_EQ(GetWindowTextLengthW(h), 0);

  EXPECT_EQ(SendMessageW(h, EM_SHOWBALLOONTIP, 0, 0), FALSE);
  // A structure size one byte short is refused, while one of full size with null title and text is
  // accepted.
  EDITBALLOONTIP shortTip{sizeof(EDITBALLOONTIP) - 1, L"t", L"x", 0};
  EXPECT_EQ(SendMessageW(h, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&shortTip)), FALSE);
  EDITBALLOONTIP nulls{sizeof(EDITBALLOONTIP), nullptr, nullptr, 3};
  EXPECT_EQ(SendMessageW(h, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&nulls)), TRUE);
  EXPECT_EQ(SendMessageW(h, EM_HIDEBALLOONTIP, 0, 0), TRUE);
  EXPECT_EQ(SendMessageW(h, EM_GETCUEBANNER, 0, 10), FALSE);
  EXPECT_EQ(SendMessageW(h, EM_LINEINDEX, 99, 0), -1);
}

TEST_F(EditTest, TheBalloonShowsAtTheCaretUntilTheNextKey) {
  HWND h = Edit(0, L"12");
  SendMessageW(h, EM_SETSEL, 2, 2);
  EDITBALLOONTIP tip{sizeof tip, L"Invalid characters", L"Digits only", static_cast<int>(TTI_ERROR)};
  ASSERT_EQ(SendMessageW(h, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&tip)), TRUE);
  HWND balloon = plat::comctl::EditBalloonWindow(h);
  ASSERT_NE(balloon, nullptr);
  EXPECT_TRUE(IsWindowVisible(balloon));
  wchar_t title[64] = {};
  TTGETTITLE get{sizeof get, 0, 64, title};
  SendMessageW(balloon, TTM_GETTITLE, 0, reinterpret_cast<LPARAM>(&get));
  EXPECT_EQ(std::wstring(title), L"Invalid characters");
  EXPECT_EQ(get.uTitleBitmap, static_cast<UINT>(TTI_ERROR));
  // The caret is already at the end, so Right cannot move it. The balloon goes because of the key
  // itself, not because of a caret move.
  t::Key(VK_RIGHT);
  EXPECT_EQ(plat::comctl::EditBalloonWindow(h), nullptr);
  // A click and the focus leaving take it away too.
  SendMessageW(h, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&tip));
  t::Click(ScreenOf(h, POINT{3, 3}));
  EXPECT_EQ(plat::comctl::EditBalloonWindow(h), nullptr);
  SendMessageW(h, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&tip));
  SetFocus(parent_);
  EXPECT_EQ(plat::comctl::EditBalloonWindow(h), nullptr);
}

TEST_F(EditTest, DialogCodesAndTheWheel) {
  HWND single = Edit(0);
  EXPECT_EQ(SendMessageW(single, WM_GETDLGCODE, VK_TAB, 0), DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS);
  // Created last, so this edit has the focus, and the first turn of the wheel below goes to it.
  HWND multi = Edit(ES_MULTILINE, L"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12", 200, 60);
  const LRESULT lines = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
  EXPECT_EQ(SendMessageW(multi, WM_GETDLGCODE, VK_TAB, 0), lines | DLGC_WANTALLKEYS);
  EXPECT_EQ(SendMessageW(multi, WM_GETDLGCODE, VK_ESCAPE, 0), lines) << "Escape cancels the dialog";
  EXPECT_EQ(SendMessageW(multi, WM_GETDLGCODE, VK_RETURN, 0), lines) << "Enter is the default button's";
  // The key may also arrive in the message that lParam points to. With wParam 0, the edit has to
  // find the Enter key there and give the same answer.
  MSG enter{multi, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
  EXPECT_EQ(SendMessageW(multi, WM_GETDLGCODE, 0, reinterpret_cast<LPARAM>(&enter)), lines);
  // The style is switched on after creation, so the edit must go by its present style when asked,
  // not by the one it was created with.
  SetWindowLongW(multi, GWL_STYLE, GetWindowLongW(multi, GWL_STYLE) | static_cast<LONG>(ES_WANTRETURN));
  EXPECT_EQ(SendMessageW(multi, WM_GETDLGCODE, VK_RETURN, 0), lines | DLGC_WANTALLKEYS);
  // The wheel scrolls a multi-line edit, and goes to the parent from a single line.
  RECT r{};
  GetWindowRect(multi, &r);
  t::Wheel(POINT{r.left + 5, r.top + 5}, -1);
  EXPECT_EQ(SendMessageW(multi, EM_GETFIRSTVISIBLELINE, 0, 0), 3);
  EXPECT_EQ(g_parent.wheels, 0);
  SetFocus(single);  // the wheel goes to the focus
  GetWindowRect(single, &r);
  t::Wheel(POINT{r.left + 5, r.top + 5}, -1);
  EXPECT_EQ(g_parent.wheels, 1);
}

TEST_F(EditTest, AScrollBarSwitchedOnTakesItsPlace) {
  HWND h = Edit(ES_MULTILINE, L"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8", 200, 60);
  RECT before{}, after{};
  GetClientRect(h, &before);
  SetWindowLongW(h, GWL_STYLE, GetWindowLongW(h, GWL_STYLE) | static_cast<LONG>(WS_VSCROLL));
  GetClientRect(h, &after);
  EXPECT_EQ(after.right, before.right - GetSystemMetrics(SM_CXVSCROLL));
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(h, SB_VERT, &si));
  // Eight lines are numbered from 0, so the range ends at 7.
  EXPECT_EQ(si.nMax, 7);
  SetWindowLongW(h, GWL_STYLE, GetWindowLongW(h, GWL_STYLE) & ~static_cast<LONG>(WS_VSCROLL));
  GetClientRect(h, &after);
  EXPECT_EQ(after.right, before.right);
}

TEST_F(EditTest, TheParentsBrushPaintsTheFieldAndTheCueShowsOnlyEmptyAndUnfocused) {
  // The brushes are set before the edit exists, so even its first painting gets them. TearDown
  // deletes both.
  g_parent.editBrush = CreateSolidBrush(RGB(10, 200, 30));
  g_parent.staticBrush = CreateSolidBrush(RGB(200, 10, 30));
  HWND h = Edit(0, L"");
  SendMessageW(h, EM_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(L"WWWW"));
  SetFocus(parent_);
  UpdateWindow(h);
  EXPECT_EQ(g_parent.colorMessages.back(), WM_CTLCOLOREDIT);
  EXPECT_EQ(t::Pixel(h, POINT{190, 20}), RGB(10, 200, 30));
  // The cue is drawn in grey while empty and unfocused.
  // Text pixels: anything but the field's colour.
  auto greyIn = [&](int from, int to) {
    // Counts the pixels in rows 2 to 17 that differ from the field's brush, whatever their colour.
    int n = 0;
    for (int x = from; x < to; ++x)
      for (int y = 2; y < 18; ++y)
        if (t::Pixel(h, POINT{x, y}) != RGB(10, 200, 30)) ++n;
    return n;
  };
  // Columns 14 to 39 cross the cue's letters, and columns 70 to 179 lie beyond its end. Starting
  // at 14 also leaves room on the left for the single "x" set later, which must not be counted as
  // a cue.
  EXPECT_GT(greyIn(14, 40), 10);
  EXPECT_EQ(greyIn(70, 180), 0);
  SetFocus(h);
  UpdateWindow(h);
  EXPECT_EQ(greyIn(14, 40), 0) << "focused: no cue";
  SetFocus(parent_);
  SetWindowTextW(h, L"x");
  UpdateWindow(h);
  EXPECT_EQ(greyIn(14, 40), 0) << "not empty: no cue";
  // Read-only and disabled fields ask with WM_CTLCOLORSTATIC.
  SendMessageW(h, EM_SETREADONLY, TRUE, 0);
  UpdateWindow(h);
  EXPECT_EQ(g_parent.colorMessages.back(), WM_CTLCOLORSTATIC);
  EXPECT_EQ(t::Pixel(h, POINT{190, 20}), RGB(200, 10, 30));
  SendMessageW(h, EM_SETREADONLY, FALSE, 0);
  EnableWindow(h, FALSE);
  UpdateWindow(h);
  EXPECT_EQ(g_parent.colorMessages.back(), WM_CTLCOLORSTATIC);
}

TEST_F(EditTest, TheSelectionIsDrawnInTheHighlightWhileFocused) {
  HWND h = Edit(0, L"MMMMMMMMMM");
  SendMessageW(h, EM_SETSEL, 0, 5);
  UpdateWindow(h);
  const POINT inside{CharPoint(h, 1).x, CharPoint(h, 1).y + 2};
  const POINT after{CharPoint(h, 8).x, inside.y};
  auto highlighted = [&](POINT p) {
    // Looks at four neighbouring pixels, as a stroke of the letter may cover the highlight at any
    // one of them.
    for (int dx = 0; dx < 4; ++dx)
      if (t::Pixel(h, POINT{p.x + dx, p.y}) == GetSysColor(COLOR_HIGHLIGHT)) return true;
    return false;
  };
  EXPECT_TRUE(highlighted(inside));
  EXPECT_FALSE(highlighted(after));
  // The selected characters are drawn over the highlight in its text colour.
  int glyph = 0;
  // Goes through the five selected characters only. A pixel with both red and blue above 200
  // counts as part of a letter, as the highlight's text colour is light.
  for (int px = CharPoint(h, 0).x; px < CharPoint(h, 5).x; ++px)
    for (int py = 2; py < 18; ++py)
      if (GetBValue(t::Pixel(h, POINT{px, py})) > 200 && GetRValue(t::Pixel(h, POINT{px, py})) > 200) ++glyph;
  EXPECT_GT(glyph, 10);
  SetFocus(parent_);
  UpdateWindow(h);
  EXPECT_FALSE(highlighted(inside)) << "hidden without the focus";
}

TEST_F(EditTest, AlignmentAndScrollingKeepTheCaretInView) {
  auto x = [&](HWND h, int index) { return static_cast<short>(LOWORD(SendMessageW(h, EM_POSFROMCHAR, index, 0))); };
  struct {
    DWORD align;
    const char* name;
  } aligns[] = {{ES_LEFT, "left"}, {ES_CENTER, "centre"}, {ES_RIGHT, "right"}};
  for (const auto& a : aligns) {
    SCOPED_TRACE(a.name);
    HWND h = Edit(a.align | ES_AUTOHSCROLL, L"abc", 200, 24);
    RECT area{};
    SendMessageW(h, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
    const int width = x(h, 3) - x(h, 0);
    // The expected left edge of the text. With an area from 0 to 200 and a text 20 wide, that is 0
    // for left, 180 for right and 90 for centre.
    const int want = a.align == ES_LEFT ? area.left
                     : a.align == ES_RIGHT ? area.right - width
                                           : area.left + (area.right - area.left - width) / 2;
    EXPECT_EQ(x(h, 0), want);
    DestroyWindow(h);
  }
  // A line longer than the field scrolls sideways as it is typed, the caret always inside.
  HWND line = Edit(ES_AUTOHSCROLL, L"", 80, 24);
  t::Type(L"a long line of text typed into a narrow field");
  RECT client{};
  GetClientRect(line, &client);
  // The position just past the last character is where the caret stands after typing, so it must
  // lie within the client area.
  const int end = x(line, GetWindowTextLengthW(line));
  EXPECT_GE(end, 0);
  EXPECT_LT(end, client.right);
  EXPECT_LT(x(line, 0), 0) << "the start scrolled out on the left";
  t::Key(VK_HOME);
  EXPECT_GE(x(line, 0), 0) << "and back";
  // Lines below the field scroll it down as they are typed.
  HWND lines = Edit(ES_MULTILINE | ES_AUTOVSCROLL, L"", 120, 40);
  for (int i = 0; i < 6; ++i) t::Key(VK_RETURN);
  EXPECT_GT(SendMessageW(lines, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  EXPECT_EQ(SendMessageW(lines, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0), 6);
  t::Key(VK_HOME, {VK_CONTROL});
  EXPECT_EQ(SendMessageW(lines, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
}

// The sideways range follows the widest line as edits change it, as a fresh layout of the same text has it:
// the widest line narrowed, a narrow one widened past it, a line break joining two.
TEST_F(EditTest, TheSidewaysRangeFollowsTheWidestLine) {
  const DWORD style = ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL | WS_HSCROLL | WS_VSCROLL;
  auto range = [](HWND h) {
    SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
    GetScrollInfo(h, SB_HORZ, &si);
    return si.nMax;
  };
  // Lays out the same text in a new edit of the same style and size and returns its range, as the
  // measure for the edited one. Edit() moves the focus to that new window, which is then
  // destroyed.
  auto fresh = [&](HWND h) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(h, text.data(), static_cast<int>(text.size()))));
    HWND again = Edit(style, text.c_str(), 120, 80);
    const int r = range(again);
    DestroyWindow(again);
    return r;
  };
  HWND h = Edit(style, L"short\r\nthe widest line of them all\r\nmiddling line", 120, 80);
  const int widest = range(h);
  EXPECT_EQ(widest, fresh(h));
  struct {
    const char* what;
    WPARAM from, to;
    const wchar_t* with;
  } steps[] = {
      {"the widest line narrowed", 7, 34, L"x"},
      {"a narrow line widened past every other", 0, 5, L"a line now wider than any of the others"},
      {"two lines joined by removing the break", 39, 41, L""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // The comparison edit took the focus and is gone, so it is given back before the next change.
    SetFocus(h);
    SendMessageW(h, EM_SETSEL, step.from, step.to);
    SendMessageW(h, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(step.with));
    EXPECT_EQ(range(h), fresh(h));
  }
  EXPECT_NE(range(h), widest);
}

TEST_F(EditTest, TheFocusedEditsCaretBlinksOnTheClock) {
  auto clock = std::make_shared<plat::ManualClock>(1000);
  // The manual clock goes in before the edit is created and focused, so that the caret's blinking
  // is timed by it from the start.
  plat::SetClock(clock);
  HWND h = Edit(0, L"abc");
  SendMessageW(h, EM_SETSEL, 3, 3);
  POINT at{};
  ASSERT_TRUE(GetCaretPos(&at));
  const POINT c = CharPoint(h, 3);
  // CharPoint lies 3 below the line's top, while the caret's position is at the top, so the 3 is
  // taken off again.
  EXPECT_EQ(at, (POINT{c.x, c.y - 3})) << "at the character's left edge";
  EXPECT_TRUE(t::CaretDrawn());
  // Time passes only through Advance, and the pump then lets the due blink happen. Each full blink
  // time turns the caret over once: drawn, gone, drawn.
  clock->Advance(GetCaretBlinkTime());
  t::Pump();
  EXPECT_FALSE(t::CaretDrawn());
  clock->Advance(GetCaretBlinkTime());
  t::Pump();
  EXPECT_TRUE(t::CaretDrawn());
  SetFocus(parent_);
  EXPECT_FALSE(GetCaretPos(&at)) << "the caret goes with the focus";
  // The clock is shared by the whole program, so later tests would stand still in time if the
  // manual one stayed.
  plat::SetClock(nullptr);
}

TEST_F(EditTest, WmPrintClientDrawsTheText) {
  HWND h = Edit(0, L"WWWW");
  SetFocus(parent_);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 200, 24);
  HGDIOBJ old = SelectObject(mem, bmp);
  // The bitmap starts out white, so the dark pixels counted later can come only from what the edit
  // draws into it.
  PatBlt(mem, 0, 0, 200, 24, WHITENESS);
  SendMessageW(h, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT);
  int dark = 0;
  for (int x = 0; x < 40; ++x)
    for (int y = 0; y < 20; ++y)
      if (GetRValue(GetPixel(mem, x, y)) < 128) ++dark;
  EXPECT_GT(dark, 10);
  // The old bitmap is selected back first, since a bitmap cannot be deleted while a device context
  // holds it.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

}  // namespace

// The balloon's stem ends at the line it points at and never covers its characters: above the line (where there
// is room) its tip is at the line's top, below it (at the top of the screen) at the line's bottom.
TEST_F(EditTest, TheBalloonsStemLeavesTheLinesCharactersFree) {
  HWND h = Edit(0, L"42");
  SendMessageW(h, EM_SETSEL, 0, 0);
  EDITBALLOONTIP tip{sizeof tip, L"Invalid characters", L"Valid characters are 0 - 9", static_cast<int>(TTI_ERROR)};
  struct Case {
    int top;  // the parent's top on the screen
    bool above;
  } cases[] = {{300, true}, {0, false}};
  // With the parent at 300 there is room above the edit for the balloon. With it at 0 the edit is
  // only 10 below the top of the screen, so the balloon has to go below the line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    SetWindowPos(parent_, nullptr, 100, c.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_EQ(SendMessageW(h, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&tip)), TRUE);
    HWND balloon = plat::comctl::EditBalloonWindow(h);
    ASSERT_NE(balloon, nullptr);
    RECT b{};
    GetWindowRect(balloon, &b);
    // The text line: from the caret's top, a line of the edit's font high.
    TEXTMETRICW tm{};
    HDC dc = GetDC(h);
    // The font must be selected for the metrics to be those of the edit's text; a fresh device
    // context has the system font.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)));
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    POINT caret{};
    GetCaretPos(&caret);
    ClientToScreen(h, &caret);
    // The bottom of a window rectangle is exclusive, so the 1 allows the stem's last row to touch
    // the line's top row and no more. Below the line, the balloon must start at least half a line
    // height under the caret's top.
    if (c.above)
      EXPECT_LE(b.bottom, caret.y + 1) << "the stem reaches into the line";
    else
      EXPECT_GE(b.top, caret.y + tm.tmHeight / 2) << "the balloon covers the line";
    // Hidden before the parent moves again, so that the next case shows and places the balloon
    // anew.
    SendMessageW(h, EM_HIDEBALLOONTIP, 0, 0);
  }
}
