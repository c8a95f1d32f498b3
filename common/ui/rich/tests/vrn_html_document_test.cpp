// The HTML view's document operations over the headless engine, which records what it is asked and
// answers from its tables: program text and its pending rule, the body, script calls, the find logic,
// editing commands with their values and VARIANT answers, and pictures as data URLs (read back by
// python3). The class-attribute quoting is held against std::regex on small inputs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/ui/rich/html_document.h"
#include "common/ui/rich/tests/recording_drop_target.h"
#include "common/ui/rich/vrn_html.h"
#include "platform/base/unicode.h"
#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/ui/drop_files.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"
#include "platform/web/engine.h"
#include "tests/command.h"

namespace {

using namespace vrn::html;
using plat::ui::test::Pump;
using plat::web::HeadlessDocument;

// Serves the message loop until done holds, or gives up after 30 seconds. The condition is tested
// before the clock, so one that already holds returns true without pumping a message.
template <class Pred>
bool Serve(Pred done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    plat::ui::WaitForInput(10);
    Pump();
  }
  return true;
}

// Counts the guard events and leaves the arguments alone, so it never clears Cancel for a
// navigation.
struct Guard {
  int before = 0;
  void Before(CVrnHTML::CNavigateArgs*) { ++before; }
};

class HtmlDocumentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"HtmlDocTestTop";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    m_top = CreateWindowExW(0, L"HtmlDocTestTop", nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                            nullptr, nullptr);
    // mkdtemp writes the final name into its argument, so this has to be a writable array and not
    // a string literal.
    char folder[] = "/tmp/q7-htmldoc-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_dir = folder;
  }
  void TearDown() override {
    // The view goes before its parent window and while m_guard, which its handler points to, is
    // still alive. What the destruction left in the queue is pumped before the folder is removed.
    m_view.reset();
    DestroyWindow(m_top);
    plat::ui::PumpMessages();
    std::filesystem::remove_all(m_dir);
  }
  CVrnHTML& MakeView() {
    m_view = std::make_unique<CVrnHTML>();
    // Subscribed before Create, so a guard event raised by the first document would be counted
    // too.
    m_view->OnBeforeNavigate.Add(new vrn::CEventHandlerImplT<Guard, CVrnHTML::CNavigateArgs>(&m_guard, &Guard::Before));
    EXPECT_NE(m_view->Create(m_top), nullptr);
    return *m_view;
  }
  // A view whose first document (about:blank) is ready.
  CVrnHTML& ReadyView() {
    CVrnHTML& view = MakeView();
    EXPECT_TRUE(Serve([&] { return view.IsReady(); }));
    return view;
  }
  // Needs a view made by MakeView, as the pointer is used unchecked. The reference is to the live
  // recording: tests read what was asked from it and write the answers into it.
  HeadlessDocument& Doc() { return *plat::web::HeadlessDocumentOf(m_view->GetEngine()); }
  // Writes size bytes of a fixed pattern starting 7, 138, 13. As 131 is odd, the pattern runs
  // through all 256 byte values before it repeats, so zeros and line ends occur in larger files.
  // The extension in name matters to the picture tests.
  std::string File(const std::string& name, std::size_t size) {
    const std::string path = m_dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 131 + 7) & 0xFF));
    return path;
  }

  HWND m_top = nullptr;
  std::unique_ptr<CVrnHTML> m_view;
  Guard m_guard;
  std::string m_dir;
};

// Two texts are set before the first document is ready. The second replaces the first, and one
// load follows when the engine can take it.
TEST_F(HtmlDocumentTest, TextBeforeReadyWaitsAndOnlyTheLastLoadsWithoutAGuardEvent) {
  CVrnHTML& view = MakeView();
  ASSERT_FALSE(view.IsReady());
  view.SetHtml(L"<p>first</p>");
  view.SetHtml(L"<p class=x>second</p>");
  std::wstring pending;
  // Asked before the loop is served, while the text is still pending and no document could answer.
  view.QuoteClassAttributes(pending);
  EXPECT_EQ(pending, L"<p class=\"x\">second</p>") << "the pending text is what is quoted";
  ASSERT_TRUE(Serve([&] { return !Doc().loads.empty() && view.IsReady(); }));
  // The load carries the text as it was given, without quotes: quoting filled the caller's string
  // and left the pending text alone.
  EXPECT_EQ(Doc().loads, std::vector<std::string>{"<p class=x>second</p>"});
  std::wstring body;
  EXPECT_EQ(view.GetBody(body), S_OK);
  EXPECT_EQ(body, L"<p class=x>second</p>");
  EXPECT_EQ(m_guard.before, 0) << "program text raises no OnBeforeNavigate";
}

TEST_F(HtmlDocumentTest, TextOnAReadyDocumentLoadsAtOnceAndTheViewIsDisabledUntilReady) {
  CVrnHTML& view = ReadyView();
  ASSERT_TRUE(view.IsEnabled());
  // UTF-8 without a byte-order mark, up to a first zero.
  view.SetHtml(std::wstring(L"Gr\u00fc\u00dfe \u20ac") + L'\0' + L"lost");
  ASSERT_EQ(Doc().loads.size(), 1u) << "loaded at once";
  // The literal is split after \x9f because the following e is a hexadecimal digit and would be
  // read as part of the escape.
  EXPECT_EQ(Doc().loads[0], "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac");
  EXPECT_FALSE(view.IsEnabled());
  // The view comes back by itself once the loop has delivered the completed document; nothing here
  // calls SetEnabled.
  ASSERT_TRUE(Serve([&] { return view.IsReady() && view.IsEnabled(); }));
  std::wstring body;
  view.GetBody(body);
  EXPECT_EQ(body, L"Gr\u00fc\u00dfe \u20ac");
}

// The view is never created, so it has neither a window nor an engine. Its operations must still
// return: a failure code, false or an empty string, with the caller's string untouched by the
// quoting.
TEST_F(HtmlDocumentTest, WithoutAWindowTextIsDroppedAndOperationsAnswerNothing) {
  CVrnHTML view;
  view.SetHtml(L"<p class=kept>never</p>");
  std::wstring out = L"unchanged";
  view.QuoteClassAttributes(out);
  EXPECT_EQ(out, L"unchanged") << "nothing was kept";
  EXPECT_EQ(view.GetBody(out), E_FAIL);
  EXPECT_EQ(view.Bold(), E_FAIL);
  EXPECT_FALSE(view.IsBold());
  EXPECT_EQ(view.GetBlockFormat(), L"");
  EXPECT_FALSE(view.LoadHtml(L"x"));
  view.SetEnabled(true);
  EXPECT_TRUE(view.IsEnabled()) << "a failed load leaves the view enabled";
}

TEST_F(HtmlDocumentTest, AnEmptyDocumentGetsABody) {
  CVrnHTML& view = ReadyView();  // about:blank: no body text
  std::wstring body;
  // Success even though the document has no text: the answer is an empty element pair, not an
  // empty string.
  EXPECT_EQ(view.GetBody(body), S_OK);
  EXPECT_EQ(body, L"<BODY></BODY>");
}

TEST_F(HtmlDocumentTest, CallScriptCallsOnlyIdentifiers) {
  CVrnHTML& view = ReadyView();
  // An accepted name is made of ASCII letters, digits, _ and $, and does not start with a digit.
  // The accented name is refused although JavaScript itself would allow it.
  struct Case {
    const wchar_t* name;
    bool called;
  } cases[] = {{L"refresh", true},   {L"_x$9", true},   {L"$", true},          {L"9lives", false},
               {L"", false},         {L"a b", false},   {L"a();evil()", false}, {L"a\"]", false},
               {L"\u00e9t\u00e9", false}};
  for (const Case& c : cases) {
    // Cleared for each name, so the count below belongs to this call alone.
    Doc().evaluations.clear();
    view.CallScript(c.name);
    EXPECT_EQ(Doc().evaluations.size(), c.called ? 1u : 0u) << plat::WideToUtf8String(c.name);
    if (c.called && !Doc().evaluations.empty()) {
      // The name is put between quotes inside the script text. A name with a quote or bracket
      // could end that string early, which is why such names must not get this far.
      EXPECT_NE(Doc().evaluations[0].find(L"window[\"" + std::wstring(c.name) + L"\"]()"), std::wstring::npos);
    }
  }
  view.CallScript(nullptr);
  EXPECT_TRUE(Doc().evaluations.empty() || Doc().evaluations.size() == 1u);
}

TEST_F(HtmlDocumentTest, FindHighlightsANewTextOnceWrapsAndAnEmptyTextClears) {
  CVrnHTML& view = ReadyView();
  // Counts the evaluated scripts that call the given page function, whatever their arguments.
  auto count = [&](const std::wstring& fn) {
    int n = 0;
    for (const auto& e : Doc().evaluations) n += e.find(L"__vrnHtml." + fn + L"(") != std::wstring::npos;
    return n;
  };
  // The answer table is keyed by the whole script text, so these two strings must match what the
  // view builds character for character. The last argument is false for a search from the top and
  // true for one that goes on from the bookmark.
  const std::wstring findFwd = L"window.__vrnHtml ? String(window.__vrnHtml.find(\"abc\",1,false)) : \"\"";
  const std::wstring findFwdMark = L"window.__vrnHtml ? String(window.__vrnHtml.find(\"abc\",1,true)) : \"\"";
  Doc().answers[findFwd] = L"true";
  // The first search for a text marks its occurrences once and needs a single find, since the
  // engine answers true.
  view.FindNext(L"abc");
  EXPECT_EQ(count(L"highlight"), 1);
  EXPECT_EQ(count(L"find"), 1);
  // The same text again: no new highlight, the search goes on from the bookmark; at the end it wraps.
  Doc().answers[findFwdMark] = L"false";
  Doc().evaluations.clear();
  view.FindNext(L"abc");
  EXPECT_EQ(count(L"highlight"), 0);
  // An assertion rather than an expectation, because front() and back() below need the entries to
  // exist.
  ASSERT_EQ(count(L"find"), 2);
  EXPECT_EQ(Doc().evaluations.front(), findFwdMark);
  EXPECT_EQ(Doc().evaluations.back(), findFwd) << "the wrap searches again from the top";
  // Not found anywhere, with wrap: two tries, no loop.
  Doc().answers.clear();
  Doc().evaluations.clear();
  // With no answers left both tries fail: one from the bookmark and one after wrapping. The search
  // has to stop there.
  view.FindPrevious(L"abc");
  EXPECT_EQ(count(L"find"), 2);
  Doc().evaluations.clear();
  // Empty text is a request to remove the highlights, so no find is sent at all.
  view.FindText(L"", 1, true);
  EXPECT_EQ(count(L"clear"), 1);
  EXPECT_EQ(count(L"find"), 0);
}

TEST_F(HtmlDocumentTest, CommandsSendTheirNamesAndValues) {
  CVrnHTML& view = ReadyView();
  using Sent = std::pair<std::wstring, std::optional<std::wstring>>;
  // An operation and what it must send: the command name and its value, where an empty optional
  // means that no value goes with it. Numbers, booleans and colours travel as text: -2 becomes
  // "-2" and RGB(255, 0, 16) becomes "#ff0010".
  struct Case {
    std::function<HRESULT()> op;
    Sent sent;
  } cases[] = {
      {[&] { return view.SelectAll(); }, {L"selectAll", {}}},
      {[&] { return view.Cut(); }, {L"cut", {}}},
      {[&] { return view.Copy(); }, {L"copy", {}}},
      {[&] { return view.Paste(); }, {L"paste", {}}},
      {[&] { return view.DeleteText(); }, {L"delete", {}}},
      {[&] { return view.Undo(); }, {L"undo", {}}},
      {[&] { return view.Redo(); }, {L"redo", {}}},
      {[&] { return view.Bold(); }, {L"bold", {}}},
      {[&] { return view.Italic(); }, {L"italic", {}}},
      {[&] { return view.Superscript(); }, {L"superscript", {}}},
      {[&] { return view.Subscript(); }, {L"subscript", {}}},
      {[&] { return view.Indent(); }, {L"indent", {}}},
      {[&] { return view.Outdent(); }, {L"outdent", {}}},
      {[&] { return view.InsertOrderedList(); }, {L"insertOrderedList", {}}},
      {[&] { return view.InsertUnorderedList(); }, {L"insertUnorderedList", {}}},
      {[&] { return view.RemoveFormat(); }, {L"removeFormat", {}}},
      {[&] { return view.InsertHorizontalLine(); }, {L"insertHorizontalRule", {}}},
      {[&] { return view.SetFontSize(5); }, {L"fontSize", L"5"}},
      {[&] { return view.SetFontSize(L"7"); }, {L"fontSize", L"7"}},
      {[&] { return view.SetForeColor(RGB(1, 2, 3)); }, {L"foreColor", L"#010203"}},
      {[&] { return view.SetTextBackColor(RGB(255, 0, 16)); }, {L"backColor", L"#ff0010"}},
      {[&] { return view.SetBlockFormat(L"Heading 2"); }, {L"formatBlock", L"Heading 2"}},
      {[&] { return view.Justify(0); }, {L"justifyLeft", {}}},
      {[&] { return view.Justify(1); }, {L"justifyRight", {}}},
      {[&] { return view.Justify(2); }, {L"justifyCenter", {}}},
      {[&] { return view.ExecWithBool(IDM_BOLD, true); }, {L"bold", L"true"}},
      {[&] { return view.ExecWithShort(IDM_FONTSIZE, -2); }, {L"fontSize", L"-2"}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Doc().commands.clear();
    EXPECT_EQ(cases[i].op(), S_OK) << i;
    // One operation sends exactly one command. The assertion also protects the element access that
    // follows.
    ASSERT_EQ(Doc().commands.size(), 1u) << i;
    EXPECT_EQ(Doc().commands[0], cases[i].sent) << i << ": " << plat::WideToUtf8String(Doc().commands[0].first);
  }
  Doc().commands.clear();
  // From here on come calls that the view must answer itself. Each has its own code: an alignment
  // out of range, a mode the engine lacks, an unknown id and an unknown command group.
  EXPECT_EQ(view.Justify(3), S_FALSE);
  EXPECT_EQ(view.ToggleOverwrite(), E_NOTIMPL) << "the engine has no overwrite mode";
  EXPECT_EQ(view.ExecHtmlCommand(9999, 0, nullptr, nullptr), OLECMDERR_E_NOTSUPPORTED);
  GUID other = kCgidMshtml;
  // Flipping one bit is enough to make it another group, while the id stays a valid one.
  other.Data1 ^= 1;
  EXPECT_EQ(view.ExecCommand(&other, IDM_BOLD, 0, nullptr, nullptr), OLECMDERR_E_UNKNOWNGROUP);
  // Checked before Bold is called again below, since that call does reach the engine and is
  // recorded.
  EXPECT_TRUE(Doc().commands.empty());
  Doc().results[L"bold"] = E_ACCESSDENIED;
  EXPECT_EQ(view.Bold(), E_ACCESSDENIED) << "the engine's result is the result";
  EXPECT_EQ(view.Print(), S_OK);
  EXPECT_EQ(view.PrintPreview(), S_OK);
  // The recorded flag tells the two apart: false for plain printing and true for the preview.
  EXPECT_EQ(Doc().prints, (std::vector<bool>{false, true}));
}

// Runs the typed getters over the VARIANT kinds an engine can answer: the fitting type, null,
// empty, an error and a wrong type. All of them ask for the same command, so one slot of the
// output table serves the whole test.
TEST_F(HtmlDocumentTest, ExecGetAnswersFollowTheVariantRules) {
  CVrnHTML& view = ReadyView();
  auto answer = [&](CComVariant v) { Doc().outputs[L"formatBlock"] = v; };
  CComVariant i2;
  // The type tag and the value are set by hand, so that the variant has exactly this type.
  i2.vt = VT_I2;
  i2.iVal = -3;
  CComVariant err;
  err.vt = VT_ERROR;
  err.scode = E_ACCESSDENIED;
  CComVariant null;
  null.vt = VT_NULL;
  CComVariant r8(2.5);
  // A value wider than 16 bits: the int getter returns it whole, and the short getter keeps
  // 0x2345.
  CComVariant i4(LONG(0x12345));

  std::wstring s = L"old";
  answer(CComVariant(L"Heading 1"));
  EXPECT_EQ(view.ExecGetString(IDM_BLOCKFMT, s), S_OK);
  EXPECT_EQ(s, L"Heading 1");
  EXPECT_EQ(view.GetBlockFormat(), L"Heading 1");
  answer(null);
  // Null counts as a success with no text. The old value has to go, or the caller would take
  // "Heading 1" for the answer.
  EXPECT_EQ(view.ExecGetString(IDM_BLOCKFMT, s), S_OK);
  EXPECT_EQ(s, L"") << "cleared first";
  answer(err);
  // An error variant turns into the call's own result: its scode comes back in place of S_OK.
  EXPECT_EQ(view.ExecGetString(IDM_BLOCKFMT, s), E_ACCESSDENIED);
  answer(r8);
  // A number is not converted to text; a type that does not fit is E_UNEXPECTED.
  EXPECT_EQ(view.ExecGetString(IDM_BLOCKFMT, s), E_UNEXPECTED);

  bool b = true;
  answer(CComVariant(false));
  EXPECT_EQ(view.ExecGetBool(IDM_BLOCKFMT, b), S_OK);
  EXPECT_FALSE(b);
  // Set back to true, so that an output left untouched can be told from one written as false.
  b = true;
  answer(CComVariant());
  EXPECT_EQ(view.ExecGetBool(IDM_BLOCKFMT, b), S_OK);
  EXPECT_TRUE(b) << "VT_EMPTY leaves the output untouched";
  answer(err);
  EXPECT_EQ(view.ExecGetBool(IDM_BLOCKFMT, b), E_ACCESSDENIED);
  answer(i2);
  // An integer is not taken as a boolean, even though -3 is not zero.
  EXPECT_EQ(view.ExecGetBool(IDM_BLOCKFMT, b), E_UNEXPECTED);

  int n = 7;
  answer(i2);
  EXPECT_EQ(view.ExecGetInt(IDM_BLOCKFMT, n), S_OK);
  EXPECT_EQ(n, -3) << "VT_I2 sign-extended";
  answer(i4);
  EXPECT_EQ(view.ExecGetInt(IDM_BLOCKFMT, n), S_OK);
  EXPECT_EQ(n, 0x12345);
  // 7 is a value no answer here holds, so the zero below must have been written by the call: null
  // gives 0.
  n = 7;
  answer(null);
  EXPECT_EQ(view.ExecGetInt(IDM_BLOCKFMT, n), S_OK);
  EXPECT_EQ(n, 0);
  answer(CComVariant(L"5"));
  // The text "5" is not parsed into a number.
  EXPECT_EQ(view.ExecGetInt(IDM_BLOCKFMT, n), E_UNEXPECTED);
  short sh = 9;
  answer(i4);
  EXPECT_EQ(view.ExecGetShort(IDM_BLOCKFMT, sh), S_OK);
  EXPECT_EQ(sh, 0x2345) << "the low 16 bits";
  sh = 9;
  answer(err);
  EXPECT_EQ(view.ExecGetShort(IDM_BLOCKFMT, sh), E_ACCESSDENIED);
  EXPECT_EQ(sh, 9) << "untouched on failure";

  std::vector<std::wstring> formats;
  // The list arrives as an array and must equal the module's own table, from "Normal" to "Heading
  // 6", in the same order.
  ASSERT_TRUE(view.GetBlockFormats(formats));
  EXPECT_EQ(formats, BlockFormatNames());
  EXPECT_EQ(formats.size(), 9u);
  EXPECT_EQ(formats.front(), L"Normal");
  EXPECT_EQ(formats.back(), L"Heading 6");
}

TEST_F(HtmlDocumentTest, GetBlockFormatsIsFalseWithoutAnArray) {
  // The failure must also leave the list empty, so a caller that ignores the result has nothing to
  // walk through.
  CVrnHTML view;  // no window: the command fails and answers nothing
  std::vector<std::wstring> formats;
  EXPECT_FALSE(view.GetBlockFormats(formats));
  EXPECT_TRUE(formats.empty());
}

TEST_F(HtmlDocumentTest, QueriesUseTheCommandNamesAndAnswerFalseForIdsWithoutOne) {
  CVrnHTML& view = ReadyView();
  // Queries use names that start with a capital, while the commands sent by the operations start
  // with a small letter. The table is keyed by this exact spelling.
  for (const wchar_t* name : {L"Bold", L"Italic", L"InsertOrderedList", L"InsertUnorderedList", L"JustifyLeft",
                              L"JustifyCenter", L"JustifyRight"})
    Doc().states[name] = true;
  for (const wchar_t* name : {L"Cut", L"Copy", L"Paste", L"Undo", L"Redo"}) Doc().enabled[name] = true;
  EXPECT_TRUE(view.IsBold() && view.IsItalic() && view.IsOrderedList() && view.IsUnorderedList() &&
              view.IsJustifyLeft() && view.IsJustifyCenter() && view.IsJustifyRight());
  EXPECT_TRUE(view.CanCut() && view.CanCopy() && view.CanPaste() && view.CanUndo() && view.CanRedo());
  // Changing one entry changes the next answer, so the state is asked again and not remembered.
  Doc().states[L"Bold"] = false;
  EXPECT_FALSE(view.IsBold());
  // The entry under the empty name is a trap: an id without a name that was still passed on to the
  // engine would find true here.
  Doc().states[L""] = true;
  EXPECT_FALSE(view.QueryCommandState(IDM_SUPERSCRIPT)) << "an id without a name answers false";
  Doc().values[L"Indent"] = L"2";
  EXPECT_EQ(view.QueryCommandValue(IDM_INDENT), L"2");
  EXPECT_EQ(view.QueryCommandValue(IDM_OUTDENT), L"");
  // The query names are not the command names: deleting sends "delete" as a command, but
  // IDM_DELETE has no name to query by.
  EXPECT_EQ(CVrnHTML::GetCommandName(IDM_ORDERLIST), L"InsertOrderedList");
  EXPECT_EQ(CVrnHTML::GetCommandName(IDM_DELETE), L"");
}

TEST_F(HtmlDocumentTest, PastesAndPicturesOnlyInEditMode) {
  CVrnHTML& view = ReadyView();
  const std::string png = File("p.png", 100);
  // The same two calls are made in both modes. Here they must leave no trace, and after
  // SetEditMode(true) they must both paste.
  view.PasteHtml(L"<b>x</b>", true);
  view.InsertPicture(plat::Utf8ToWideString(png));
  EXPECT_TRUE(Doc().pastes.empty()) << "browse mode pastes nothing";
  view.SetEditMode(true);
  EXPECT_TRUE(view.IsEditMode());
  EXPECT_TRUE(Doc().designMode);
  view.PasteHtml(L"<b>x</b>", true);
  view.InsertPicture(plat::Utf8ToWideString(png));
  // 40000 bytes is over the picture limit, so three calls in edit mode leave two pastes.
  view.InsertPicture(plat::Utf8ToWideString(File("big.png", 40000)));
  ASSERT_EQ(Doc().pastes.size(), 2u);
  EXPECT_EQ(Doc().pastes[0], (std::pair<std::wstring, bool>{L"<b>x</b>", true}));
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test
  // that ignores the encoded data.
  EXPECT_EQ(Doc().pastes[1].first.rfind(L"<img src=\"data:image/png;base64,", 0), 0u);
  // The flag is the second argument of the paste: PasteHtml passed true on, while a picture goes
  // in with false.
  EXPECT_FALSE(Doc().pastes[1].second);
  view.SetEditMode(false);
  EXPECT_FALSE(Doc().designMode);
}

TEST_F(HtmlDocumentTest, PictureTagsAreCheckedAndDecodeToTheFile) {
  // 32767 bytes is the largest picture accepted. It is 3 * 10922 + 1, so the encoding ends in a
  // partial group: 43690 characters without padding, where two padding signs would otherwise
  // follow.
  const std::string limit = File("limit.png", 32767);
  std::wstring tag;
  ASSERT_TRUE(MakeImageTag(plat::Utf8ToWideString(limit), tag));
  const std::string prefix = "<img src=\"data:image/png;base64,";
  const std::string utf8 = plat::WideToUtf8String(tag);
  ASSERT_EQ(utf8.rfind(prefix, 0), 0u);
  // The closing part, from the quote to the end of the tag, is 8 characters; it is cut off below
  // together with the prefix to leave the bare base64.
  ASSERT_EQ(utf8.substr(utf8.size() - 8), "\"></img>");
  const std::string base64 = utf8.substr(prefix.size(), utf8.size() - prefix.size() - 8);
  EXPECT_EQ(base64.find('='), std::string::npos) << "no padding";
  const std::string b64file = m_dir + "/b64.txt";
  std::ofstream(b64file) << base64;
  // The script puts the missing padding back, here two signs, and decodes strictly, so a character
  // outside the alphabet raises an error rather than being skipped.
  const std::string same = q7test::RunCommand(
      "python3 -c 'import base64,sys; t=open(sys.argv[1]).read(); t+=\"=\"*(-len(t)%4); "
      "print(base64.b64decode(t, validate=True)==open(sys.argv[2],\"rb\").read())' " +
      q7test::ShellQuote(b64file) + " " + q7test::ShellQuote(limit));
  EXPECT_EQ(same, "True");

  // Opening a pipe for reading blocks until somebody writes. The check must therefore refuse it
  // before any open, or the test would hang.
  mkfifo((m_dir + "/pipe.png").c_str(), 0600);
  std::filesystem::create_directory(m_dir + "/folder.png");
  // The type and the tag are judged apart: the pipe, the folder and the file one byte too long do
  // have a type but give no tag. The upper-case extension and the missing file have no type at
  // all. An empty file is accepted.
  struct Case {
    std::string path;
    bool ok;
    std::wstring mime;
  } cases[] = {
      {File("over.png", 32768), false, L"image/png"},
      {File("X.PNG", 10), false, L""},
      {m_dir + "/missing.png", false, L""},
      {m_dir + "/pipe.png", false, L"image/png"},
      {m_dir + "/folder.png", false, L"image/png"},
      {File("a.jpg", 10), true, L"image/jpeg"},
      {File("a.jpeg", 10), true, L"image/jpeg"},
      {File("a.gif", 10), true, L"image/gif"},
      {File("a.bmp", 10), false, L""},
      {File("noext", 10), false, L""},
      {File("empty.png", 0), true, L"image/png"},
  };
  // Fresh strings for each path, so an empty type means that none was found and not that an old
  // one was cleared.
  for (const Case& c : cases) {
    std::wstring out, mime;
    EXPECT_EQ(MakeImageTag(plat::Utf8ToWideString(c.path), out), c.ok) << c.path;
    GetImageMimeType(plat::Utf8ToWideString(c.path), mime);
    EXPECT_EQ(mime, c.mime) << c.path;
    if (c.ok) {
      EXPECT_EQ(plat::WideToUtf8String(out).rfind("<img src=\"data:" + plat::WideToUtf8String(c.mime) + ";base64,", 0),
                0u);
    }
  }
  std::wstring empty;
  ASSERT_TRUE(MakeImageTag(plat::Utf8ToWideString(m_dir + "/empty.png"), empty));
  // Nothing to encode still gives a complete tag, with the prefix and the closing part side by
  // side.
  EXPECT_EQ(empty, L"<img src=\"data:image/png;base64,\"></img>");
  // -1 marks a file that is not there, which keeps it apart from an empty file of length 0.
  EXPECT_EQ(GetFileLength(plat::Utf8ToWideString(m_dir + "/missing.png")), -1);
}

TEST_F(HtmlDocumentTest, APictureIsCheckedOnTheBytesReadAndFoundByItsFileName) {
  // Files of the process's own that say size 0 and read longer: the second check is on what was read.
  std::size_t smaps = 0;
  {
    // The bytes are counted by reading, since a file under /proc reports size 0 whatever it holds.
    std::ifstream in("/proc/self/smaps", std::ios::binary);
    for (char c; in.get(c);) ++smaps;
  }
  // The test needs a source longer than the limit; with a shorter map the refusal below would not
  // be reached.
  if (smaps <= 32767) GTEST_SKIP() << "the process's map reads only " << smaps << " bytes";
  const std::string grown = m_dir + "/grown.png", short_ = m_dir + "/short.png";
  // The links give the /proc files a .png name, which is what the type is taken from.
  ASSERT_EQ(symlink("/proc/self/smaps", grown.c_str()), 0);
  ASSERT_EQ(symlink("/proc/self/stat", short_.c_str()), 0);
  ASSERT_EQ(GetFileLength(plat::Utf8ToWideString(grown)), 0) << "the size said at the check";
  std::wstring tag;
  EXPECT_FALSE(MakeImageTag(plat::Utf8ToWideString(grown), tag)) << "more than 32767 bytes read";
  // A refusal after the reading must not leave half a tag behind.
  EXPECT_TRUE(tag.empty());
  ASSERT_TRUE(MakeImageTag(plat::Utf8ToWideString(short_), tag));
  // The fixed parts take 40 characters, 32 in front and 8 behind, so a longer tag holds encoded
  // bytes.
  EXPECT_GT(tag.size(), 40u) << "what was read, not the size said";

  // A name that is no UTF-8 (a dropped file:///...%FF.png): found as the file-system name it stands for.
  const std::string odd = File("odd\xff.png", 10);
  // The byte 0xff cannot occur in UTF-8, so the name goes through NativePathToWide. The picture
  // and its length of 10 can be found if the conversion back restores that very byte.
  tag.clear();
  EXPECT_TRUE(MakeImageTag(plat::NativePathToWide(odd), tag)) << odd;
  EXPECT_EQ(GetFileLength(plat::NativePathToWide(odd)), 10);
}

TEST_F(HtmlDocumentTest, DroppedPicturesGoInInEditModeAndOtherDropsToTheForwardingTarget) {
  CVrnHTML& view = ReadyView();
  richtest::RecordingDropTarget forward(DROPEFFECT_LINK);
  view.SetDropTarget(&forward);
  // One reference is the test's own, the other the view's; the last line of the test checks that
  // the view gives its reference back.
  EXPECT_EQ(forward.refs, 2u) << "the view holds one reference";
  IDataObject* data = plat::ui::MakeFileDropData(
      {plat::Utf8ToWideString(File("small.png", 30 * 1024)), plat::Utf8ToWideString(File("large.png", 40 * 1024))});
  IDropTarget* target = view.GetDropTarget();
  // The effect goes both ways: the source's allowed effects on the way in, the target's choice on
  // the way out.
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;

  // Browse mode: everything to the forwarding target.
  EXPECT_EQ(target->DragEnter(data, 0, POINTL{5, 5}, &effect), S_OK);
  // LINK is what the recording target is set to answer, so the value shows that its choice came
  // through unchanged.
  EXPECT_EQ(effect, DROPEFFECT_LINK);
  EXPECT_EQ(target->Drop(data, 0, POINTL{5, 5}, &effect), S_OK);
  EXPECT_EQ(forward.calls, (std::vector<std::string>{"enter", "drop"}));
  EXPECT_TRUE(Doc().pastes.empty());

  // Edit mode: the files are the view's; the one small enough is inserted.
  view.SetEditMode(true);
  forward.calls.clear();
  // Only MOVE is offered, yet the view answers COPY: inserting a picture leaves the dropped file
  // where it is.
  effect = DROPEFFECT_MOVE;
  EXPECT_EQ(target->DragEnter(data, 0, POINTL{5, 5}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  EXPECT_EQ(target->DragOver(0, POINTL{6, 6}, &effect), S_OK);
  EXPECT_EQ(target->Drop(data, 0, POINTL{6, 6}, &effect), S_OK);
  EXPECT_TRUE(forward.calls.empty());
  // 30 * 1024 is 30720 bytes and under the limit of 32767; 40960 is over it. The large file is
  // passed over without spoiling the drop of the other.
  ASSERT_EQ(Doc().pastes.size(), 1u);
  EXPECT_EQ(Doc().pastes[0].first.rfind(L"<img src=\"data:image/png;base64,", 0), 0u);
  // 30720 bytes encode to 40960 characters; with 32 in front and 8 behind the tag is 41000 long.
  EXPECT_EQ(Doc().pastes[0].first.size(), 32u + (30 * 1024 * 4 + 2) / 3 + 8);

  // Data without files in edit mode still goes on.
  IDataObject* empty = plat::ui::MakeFileDropData({});
  // Being in edit mode is not enough to claim a drag: without files in the data the forwarding
  // target gets it.
  EXPECT_EQ(target->DragEnter(empty, 0, POINTL{1, 1}, &effect), S_OK);
  EXPECT_EQ(forward.calls, std::vector<std::string>{"enter"});
  empty->Release();
  data->Release();
  view.SetDropTarget(nullptr);
  EXPECT_EQ(forward.refs, 1u);
}

TEST(DroppedFiles, NamesComeCanonicalFromEveryFileEntry) {
  IDataObject* data = plat::ui::MakeFileDropData({L"/tmp/a/../b.png", L"/tmp/./c.gif"});
  // The stale entry shows that the list is replaced and not added to.
  std::vector<std::wstring> files{L"stale"};
  ASSERT_TRUE(GetDroppedFiles(data, files));
  EXPECT_EQ(files, (std::vector<std::wstring>{L"/tmp/b.png", L"/tmp/c.gif"}));
  data->Release();
  IDataObject* none = plat::ui::MakeFileDropData({});
  // Without files the answer is false and the list is emptied too, so names from the call before
  // cannot be used by mistake.
  EXPECT_FALSE(GetDroppedFiles(none, files));
  EXPECT_TRUE(files.empty());
  none->Release();
  EXPECT_FALSE(GetDroppedFiles(nullptr, files));
}

TEST(QuoteClassAttributes, Table) {
  // A value runs up to a space, a double quote or >, so a single quote is an ordinary character:
  // 'a b' turns into "'a" b'. The tag must be closed, and at least one character must stand
  // between < and class=. With data-class=x before it, the later class is the one quoted.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<p class=a>", "<p class=\"a\">"},
      {"<p class=\"a\">", "<p class=\"a\">"},
      {"<p class='a b'>", "<p class=\"'a\" b'>"},
      {"<p class=a><i class=b>x</i><b class=\"c\">", "<p class=\"a\"><i class=\"b\">x</i><b class=\"c\">"},
      {"<p id=1 class=a title=t>", "<p id=1 class=\"a\" title=t>"},
      {"<p class=>", "<p class=>"},
      {"<p class=a", "<p class=a"},
      {"text class=a>", "text class=a>"},
      {"<class=a>", "<class=a>"},
      {"<p data-class=x class=y>", "<p data-class=x class=\"y\">"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteClassAttributesUtf8(c.in), c.out) << c.in;
}

// Holds the hand-written scanner against the regular expression that defines its result, on short
// texts built from the pieces that matter to it.
TEST(QuoteClassAttributes, AgreesWithTheRegexOnGeneratedText) {
  // The first group is greedy and so takes the last class= of a tag that still has a value. The
  // dot does not match a line end, so the closing > must be on the line where the value ends; the
  // newline piece tests this.
  const std::regex pattern(R"((<[^>]+class=)([^ >"]+)(.*?>))");
  const std::string pieces[] = {"<", ">", "class=", " ", "\"", "'", "a", "p", "\n", "=", "c"};
  // The fixed seed gives the same texts in every run, so a failure can be repeated.
  std::mt19937 random(97);
  for (int round = 0; round < 50000; ++round) {
    std::string text;
    // Between 1 and 12 pieces: long enough for several tags, and short enough for the expression
    // to stay quick.
    const int n = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < n; ++i) text += pieces[random() % std::size(pieces)];
    // Stops at the first difference and prints the text that caused it.
    ASSERT_EQ(QuoteClassAttributesUtf8(text), std::regex_replace(text, pattern, "$1\"$2\"$3")) << text;
  }
}

TEST(QuoteClassAttributes, ATenMegabyteBodyFinishes) {
  const std::string line = "<div class=row><span class=\"v\">12.5</span> text text</div>\n";
  std::string body;
  while (body.size() < 10u * 1024 * 1024) body += line;
  // The expected size is worked out from whole lines: the body is made of complete copies, and
  // each copy gains two characters for the class without quotes, while the quoted one stays as it
  // is.
  const std::string out = QuoteClassAttributesUtf8(body);
  EXPECT_EQ(out.substr(0, 24), "<div class=\"row\"><span c");
  EXPECT_EQ(out.size(), body.size() + 2 * (body.size() / line.size())) << "one pair of quotes a line";
}

// Runs the harness as a user would, without a display. Its printed output must hold the page it
// wrote and the paragraph it read back, and it must leave a picture that is not empty.
TEST(HtmlDocGallery, HeadlessTheWrittenPageIsShownAndReadBack) {
  const std::string harness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";
  char folder[] = "/tmp/q7-htmldocgallery-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string png = std::string(folder) + "/doc.png";
  const std::string out = q7test::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 " + q7test::ShellQuote(harness) +
                                             " html-doc --screenshot " + q7test::ShellQuote(png));
  EXPECT_NE(out.find("written <html><head><title>Summary</title>"), std::string::npos) << out;
  EXPECT_NE(out.find("<p>Fuel used 41.5 l</p>"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::file_size(png) > 0) << out;
  std::filesystem::remove_all(folder);
}

// A COLORREF keeps red in its lowest byte, so RGB(0, 0, 255) is the number 0xFF0000, yet the text
// must be #0000ff. Printing the number as it stands would swap red and blue.
TEST(HtmlColors, ColoursGoAsRedGreenBlue) {
  EXPECT_EQ(ColorText(RGB(1, 2, 3)), L"#010203");
  EXPECT_EQ(ColorText(RGB(255, 255, 255)), L"#ffffff");
  EXPECT_EQ(ColorText(0), L"#000000");
  EXPECT_EQ(ColorText(RGB(0, 0, 255)), L"#0000ff");
}

}  // namespace
