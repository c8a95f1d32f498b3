// What the headless engine shows of a document: title, lines and links,
// colours; never the text of scripts; bounded whatever the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/gdi/gdi.h"
#include "platform/web/page_text.h"

namespace {

using plat::web::PageText;

// Joins the runs of each line so that a case can compare plain strings; link boundaries and
// heading flags are lost, and need checks of their own.
std::vector<std::wstring> Lines(const PageText& page) {
  std::vector<std::wstring> out;
  for (const auto& l : page.lines) out.push_back(PageText::LineText(l));
  return out;
}

TEST(WebPageText, TitleLinesAndEntities) {
  // Beyond ordinary markup, the cases cover broken input. Malformed entities stay as written, a
  // lone "<" is text, an open link keeps its text, and an unclosed quote or comment swallows the
  // rest and leaves no lines.
  struct Case {
    const char* html;
    const wchar_t* title;
    std::vector<std::wstring> lines;
  } cases[] = {
      {"<html><head><title>  Lap\n Times </title></head><body><h1>Best</h1><p>1:31.207 &amp; 1:32</p></body></html>",
       L"Lap Times", {L"Best", L"1:31.207 & 1:32"}},
      {"one<br>two<BR/>three", L"", {L"one", L"two", L"three"}},
      {"<p>a   b\n\tc</p><div>  d </div>", L"", {L"a b c", L"d"}},
      {"<script>document.write('no')</script><style>p{}</style><p>shown</p>", L"", {L"shown"}},
      {"<!-- <p>hidden</p> --><!DOCTYPE html><p>&lt;tag&gt; &#65;&#x42; &quot;q&quot; &nbsp;x</p>", L"", {L"<tag> AB \"q\" x"}},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", L"", {L"a b", L"c"}},
      {"<pre>x  y\n\nz</pre>", L"", {L"x  y", L"", L"z"}},
      {"<p>caf\xc3\xa9 <img src=x alt=\"[logo]\"></p>", L"", {L"caf\u00e9 [logo]"}},
      {"bad &#xZZ; &unknown; &#0; & end", L"", {L"bad &#xZZ; &unknown; &#0; & end"}},
      {"<p>open <a href=\"x\">link", L"", {L"open link"}},
      {"<", L"", {L"<"}},
      {"<a href='", L"", {}},
      {"<!-- never closed", L"", {}},
  };
  for (const Case& c : cases) {
    const PageText page = plat::web::ParseHtml(c.html);
    // The HTML is printed with a failure to tell which case it was.
    EXPECT_EQ(page.title, c.title) << c.html;
    EXPECT_EQ(Lines(page), c.lines) << c.html;
  }
}

TEST(WebPageText, LinksAndColours) {
  const PageText page = plat::web::ParseHtml(
      "<body bgcolor='#30A050' text=\"#ffffff\"><p>See <a href=\"a.htm\">this</a> or "
      "<A HREF=b.htm TARGET=_blank>that</A>.</p></body>");
  ASSERT_EQ(page.lines.size(), 1u);
  const auto& runs = page.lines[0].runs;
  // The runs are "See ", "this", " or ", "that" and ".": the spaces beside the links fall into the
  // plain runs. The assertion stops the test before the indexing below.
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[1].text, L"this");
  EXPECT_EQ(runs[1].href, L"a.htm");
  EXPECT_FALSE(runs[1].newWindow);
  EXPECT_EQ(runs[3].href, L"b.htm");
  EXPECT_TRUE(runs[3].newWindow);
  EXPECT_EQ(runs[4].href, L"");
  EXPECT_EQ(page.background, RGB(0x30, 0xA0, 0x50));
  EXPECT_EQ(page.text, RGB(255, 255, 255));
  // No bgcolor here, so the colour comes from the style attribute, after another declaration.
  EXPECT_EQ(plat::web::ParseHtml("<body style=\"margin:0; background-color: #102030\">x").background, RGB(0x10, 0x20, 0x30));
  // A colour name isn't six hex digits, so the background keeps the value that means "not set".
  EXPECT_EQ(plat::web::ParseHtml("<body bgcolor=red>x").background, CLR_INVALID);
}

TEST(WebPageText, HugeInputsStayBounded) {
  std::string many;
  // Four times kMaxLines, so the limit is what stops the output.
  for (int i = 0; i < 20000; ++i) many += "x<br>";
  EXPECT_EQ(plat::web::ParseHtml(many).lines.size(), plat::web::kMaxLines);
  // One unbroken line of 100000 characters must be cut, not wrapped onto further lines.
  const PageText wide = plat::web::ParseHtml(std::string(100000, 'y'));
  ASSERT_EQ(wide.lines.size(), 1u);
  EXPECT_EQ(PageText::LineText(wide.lines[0]).size(), plat::web::kMaxLineChars);
  const PageText plain = plat::web::ParsePlainText("first\r\nsecond\n\nfourth");
  // The carriage return goes with its line ending, and the empty line between the two newlines is
  // kept.
  EXPECT_EQ(Lines(plain), (std::vector<std::wstring>{L"first", L"second", L"", L"fourth"}));
}

}  // namespace
