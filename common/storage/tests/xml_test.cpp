/*
 * Checks the XML chunk reader and writer against a stored golden document, against hand-written
 * markup and against each other. The main path reads a document, copies its tree into a writer and
 * compares the printed text byte for byte. Other tests write values, contents or control
 * characters and read them back, or feed the reader empty, broken, very deeply nested or special
 * sources that it must refuse or survive. Reads that might crash or hang run in a child process.
 * The fixture pins the locale because it is printed into the documents.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/storage/chunk.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"

namespace {

using q7test::InChild;

using namespace Storage;

// Built from a compile-time source folder, so the test does not depend on the working directory.
std::string GoldenPath() {
  return std::string(Q7_TEST_SOURCE_DIR) + "/common/storage/tests/data/golden.q7cfg";
}

std::wstring W(const std::filesystem::path& p) { return p.wstring(); }

// Copies every attribute, content and child; the writer adds Locale and
// DefaultLocale to root chunks itself.
void CopyTree(IChunkReader* from, IChunkWriter* to, bool rootChunk) {
  for (std::uint64_t i = 0; i < from->GetAttributeCount(); ++i) {
    std::string name = from->GetAttributeName(i), value;
    // The writer keeps repeated attribute names, so copying these two would print them twice on
    // the chunk.
    if (rootChunk && (name == "Locale" || name == "DefaultLocale")) continue;
    // A failed ASSERT leaves just the current call, and it needs a function that returns void, so
    // the caller goes on with the next sibling.
    ASSERT_TRUE(from->ReadString(name.c_str(), &value));
    to->WriteString(name.c_str(), value);
  }
  std::string content;
  // ReadContent returns false for an element without text; writing nothing then lets an empty
  // element print as a single tag.
  if (from->ReadContent(&content)) to->WriteContent(content);
  // The position among the children is kept in the parent's reader. The recursion moves the
  // child's own position, so this loop continues where it was, and the order of the elements is
  // kept.
  for (IChunkReader* c = from->FirstChild(); c; c = from->NextChild()) CopyTree(c, to->AddChild(c->GetName()), false);
}

// The text is complete only after Commit, and the writer prints into out, so out must live until
// Destroy has returned.
std::string Reprint(IChunkReader* root) {
  std::string out;
  IChunkWriter* w = nullptr;
  EXPECT_TRUE(CreateXMLStringWriter(out, &w));
  for (IChunkReader* c = root->FirstChild(); c; c = root->NextChild()) CopyTree(c, w->AddChild(c->GetName()), true);
  EXPECT_TRUE(w->Commit());
  w->Destroy();
  return out;
}

std::string ReprintFile(const std::filesystem::path& path) {
  IChunkReader* r = nullptr;
  // A marker text makes an unreadable file show up as a mismatch in the comparison.
  if (!CreateXMLFileReader(W(path), &r)) return "<unreadable>";
  std::string out = Reprint(r);
  r->Destroy();
  return out;
}

// Keeps the result of the parse instead of asserting it, since many tests expect a refusal. After
// a failure root is null, hence the check in the destructor.
struct Doc {
  explicit Doc(const std::string& text) { ok = CreateXMLMemoryReader(text.data(), text.size(), &root); }
  ~Doc() {
    if (root) root->Destroy();
  }
  bool ok = false;
  IChunkReader* root = nullptr;
};

// The handler gets no context argument, so the message has to go through a global; a test clears
// it before the parse it wants to observe.
std::wstring g_lastParseError;
void RecordParseError(IChunkReader*, const std::wstring& message) { g_lastParseError = message; }

struct XmlFixture : ::testing::Test {
  // Written documents name the user's locale; pin it.
  q7test::ScopedEnv lc{"LC_ALL", "en_US.UTF-8"};
  q7test::TempDir dir;
};

}  // namespace

TEST_F(XmlFixture, GoldenDocumentReprintsByteForByte) {
  std::string golden = q7test::ReadFile(GoldenPath());
  // Without this check a golden file that could not be read would go on as an empty expectation.
  ASSERT_FALSE(golden.empty()) << GoldenPath();
  EXPECT_EQ(ReprintFile(GoldenPath()), golden);

  // Saved through a file writer it is the same bytes, and a standard parser accepts it.
  IChunkReader* r = nullptr;
  ASSERT_TRUE(CreateXMLFileReader(W(GoldenPath()), &r));
  IChunkWriter* w = nullptr;
  auto saved = dir / "sub" / "saved.q7cfg";
  ASSERT_TRUE(CreateXMLFileWriter(W(saved), &w));  // makes the missing folder
  for (IChunkReader* c = r->FirstChild(); c; c = r->NextChild()) CopyTree(c, w->AddChild(c->GetName()), true);
  // There is no Commit here: destroying the writer is enough to save the file, so it must happen
  // before the file is compared.
  w->Destroy();
  r->Destroy();
  EXPECT_EQ(q7test::ReadFile(saved), golden);
  // The byte comparisons have already run by now; only the outside check is given up.
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(std::system(("xmllint --noout '" + saved.string() + "'").c_str()), 0);
}

TEST_F(XmlFixture, LineEndsByteOrderMarkAndWrapperAreTransparent) {
  std::string golden = q7test::ReadFile(GoldenPath());
  std::string crlf;
  for (char c : golden) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Drops the first line, the XML declaration, which may not stand inside the wrapper element.
  std::string body = golden.substr(golden.find('\n') + 1);
  struct Variant {
    const char* name;
    std::string text;
  } variants[] = {
      {"crlf", crlf},
      {"bom", "\xEF\xBB\xBF" + golden},
      {"bom+crlf", "\xEF\xBB\xBF" + crlf},
      {"wrapper", "<?xml version=\"1.0\"?>\n<!DOCTYPE x>\n<!-- kept out -->\n<voren.STORAGE>\n" + body +
                      "</voren.STORAGE>\n<Ignored/>\n"},
  };
  // The expected text is the golden one for each variant: carriage returns and the byte-order mark
  // vanish, the wrapper's children count as top-level chunks, and the element after the wrapper is
  // left out.
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    auto path = dir / v.name;
    q7test::WriteFile(path, v.text);
    EXPECT_EQ(ReprintFile(path), golden);
  }
}

TEST_F(XmlFixture, ReaderNamesAttributesAndChildren) {
  Doc d(
      "<?xml version=\"1.0\"?>\n<Config a=\"1\" b=\"&quot;q&quot; 'x'\" a=\"2\" config=\"low\">\n"
      "  text one <K/> <![CDATA[ and two ]]>\n <K n=\"2\"/>\n</Config>\n<Second/>");
  ASSERT_TRUE(d.ok);
  // The root is a nameless node above the top-level elements, which is why one document can hold
  // both Config and Second.
  EXPECT_EQ(d.root->GetVersion(), 1);
  EXPECT_STREQ(d.root->GetName(), "");
  EXPECT_EQ(d.root->GetAttributeCount(), 0u);
  IChunkReader* c = d.root->FirstChild();
  ASSERT_NE(c, nullptr);
  // Chunk names match in any letter case, unlike the attribute names below.
  EXPECT_TRUE(c->IsName("config"));
  EXPECT_TRUE(c->IsName(std::string("CONFIG")));
  std::string s;
  EXPECT_FALSE(c->ReadString("Config", &s));  // attribute names are case-sensitive
  EXPECT_TRUE(c->ReadString("a", &s));
  EXPECT_EQ(s, "1");  // the first of two equal names
  EXPECT_TRUE(c->ReadString("b", &s));
  EXPECT_EQ(s, "\"q\" 'x'");
  // Repeated names are counted too: a, b, a, config makes four, so index 3 is config and index 4
  // gives null.
  EXPECT_EQ(c->GetAttributeCount(), 4u);
  EXPECT_STREQ(c->GetAttributeName(3), "config");
  EXPECT_EQ(c->GetAttributeName(4), nullptr);
  std::wstring content;
  EXPECT_TRUE(c->ReadContent(&content));
  // "text one " and " and two " are joined across the child element, which gives the two spaces in
  // the middle, and the white space at both ends is trimmed.
  EXPECT_EQ(content, L"text one  and two");  // the parser drops white space alone before a tag
  std::string markup;
  // With 1 as the second argument the children's markup is part of the content.
  EXPECT_TRUE(c->ReadContent(&markup, 1));
  EXPECT_NE(markup.find("<K n=\"2\"/>"), std::string::npos) << markup;

  IChunkReader* k1 = c->FirstChild();
  IChunkReader* k2 = c->NextChild();
  ASSERT_NE(k2, nullptr);
  // The end is stable: asking again still gives null, and FirstChild starts the walk over.
  EXPECT_EQ(c->NextChild(), nullptr);
  EXPECT_EQ(c->NextChild(), nullptr);
  EXPECT_EQ(c->FirstChild(), k1);  // one reader per element
  EXPECT_EQ(c->NextChild(), k2);
  // A read without content fails but empties the string, which still held the earlier text.
  EXPECT_FALSE(k1->ReadContent(&content));
  EXPECT_EQ(content, L"");
  // Walking Config's children did not move the root's own position, so this continues after
  // Config.
  IChunkReader* second = d.root->NextChild();
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->GetName(), "Second");
  EXPECT_EQ(d.root->NextChild(), nullptr);
}

TEST_F(XmlFixture, BadAndEmptySources) {
  // A pointer that is not null proves that a failed call resets it.
  IChunkReader* r = reinterpret_cast<IChunkReader*>(1);
  EXPECT_FALSE(CreateXMLFileReader(W(dir / "missing.xml"), &r));
  EXPECT_EQ(r, nullptr);
  q7test::WriteFile(dir / "empty.xml", "");
  // An empty file is refused, whereas empty text in memory, below, parses as a document without
  // elements.
  EXPECT_FALSE(CreateXMLFileReader(W(dir / "empty.xml"), &r));
  EXPECT_FALSE(CreateXMLFileReader(W(dir.path()), &r));  // a folder

  Doc empty("");
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.root->FirstChild(), nullptr);
  EXPECT_EQ(empty.root->NextChild(), nullptr);
  Doc noElements("<?xml version=\"1.0\"?>\n<!-- nothing -->\n");
  ASSERT_TRUE(noElements.ok);
  EXPECT_EQ(noElements.root->FirstChild(), nullptr);

  ASSERT_EQ(GetParseErrorHandler(), nullptr);
  Doc silent("<a><b></a");
  EXPECT_FALSE(silent.ok);
  SetParseErrorHandler(&RecordParseError);
  g_lastParseError.clear();
  Doc broken("<a x=\"1></a>");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.root, nullptr);
  // Searching backwards from position 0 tests for a prefix. That prefix is 17 characters long, so
  // the next check asks for some text after it.
  EXPECT_EQ(g_lastParseError.rfind(L"XML Parse error: ", 0), 0u) << g_lastParseError;
  EXPECT_GT(g_lastParseError.size(), 17u);

  // Nesting deep enough to exhaust the parser's stack is refused, not followed.
  std::string deep;
  // The "/>" inside the attribute value must not be taken for the end of an empty element, or the
  // nesting would be counted as flat.
  for (int i = 0; i < 200000; ++i) deep += "<a x=\"/>\">";
  g_lastParseError.clear();
  Doc tooDeep(deep);
  EXPECT_FALSE(tooDeep.ok);
  EXPECT_NE(g_lastParseError.find(L"nest"), std::wstring::npos);
  std::string fine;
  for (int i = 0; i < 500; ++i) fine += "<a>";
  for (int i = 0; i < 500; ++i) fine += "</a>";
  Doc moderate(fine);
  EXPECT_TRUE(moderate.ok);
  // The handler outlives the test, and the check near the start of this one expects it to be null.
  SetParseErrorHandler(nullptr);
}

TEST_F(XmlFixture, WriterPrintsTheDocumentLayout) {
  std::string out = "old";
  IChunkWriter* w = nullptr;
  ASSERT_TRUE(CreateXMLStringWriter(out, &w));
  EXPECT_TRUE(w->IsValid());
  EXPECT_EQ(w->GetVersion(), 1);
  // The root has no tag of its own, so an attribute set on it has nowhere to appear.
  w->WriteString("hidden", "root attributes are not printed");
  IChunkWriter* s = w->AddChild("Settings");
  s->WriteString("q", "a\"b'c&<>");
  s->WriteInt("n", 1);
  // A second write under the same name adds another attribute and does not replace the first;
  // content, below, is replaced.
  s->WriteInt("n", 2);
  IChunkWriter* first = s->AddChild("Item");
  first->WriteBinary("ignored", 3, "abc");
  IChunkWriter* second = s->AddChild("item");
  second->WriteContent(std::string("replaced"));
  second->WriteContent(std::wstring(L"Gr\u00fc\u00dfe"));
  second->AddChild("Leaf")->WriteUInt("u", 4000000000u);
  s->AddChild("Empty");
  // The lookup ignores letter case and returns the first match in order, so "ITEM" finds Item and
  // not item.
  EXPECT_EQ(s->FindChild("ITEM"), first);
  EXPECT_EQ(s->FindChild("nothing"), nullptr);
  EXPECT_EQ(out, "old");  // nothing is printed before the commit
  w->Destroy();
  // Each level indents by one space, but content starts at the left margin. The double quote is
  // escaped and the single quote is not. WriteBinary leaves no trace, so the first item prints as
  // an empty tag. The literal is split after \x9F because the e would otherwise join the hex
  // escape.
  EXPECT_EQ(out,
            "<?xml version=\"1.0\"?>\n"
            "<Settings Locale=\"English_United States.1252\" DefaultLocale=\"C\" q=\"a&quot;b'c&amp;&lt;&gt;\" n=\"1\" "
            "n=\"2\">\n"
            " <Item/>\n"
            " <item>\n"
            "<![CDATA[Gr\xC3\xBC\xC3\x9F" "e]]>\n"
            "  <Leaf u=\"4000000000\"/>\n"
            " </item>\n"
            " <Empty/>\n"
            "</Settings>\n");
}

TEST_F(XmlFixture, ContentWithCDataEndMarkerRoundTrips) {
  // A CDATA section ends at its first "]]>", so text holding that marker cannot go into one
  // section unchanged. The samples put it alone, at the start, twice in a row and between extra
  // brackets.
  const std::string contents[] = {"]]>", "a]]>b", "x]]>]]>y", "]]]]>>", "<![CDATA[ nested ]]> end"};
  for (const std::string& text : contents) {
    SCOPED_TRACE(text);
    std::string out;
    IChunkWriter* w = nullptr;
    ASSERT_TRUE(CreateXMLStringWriter(out, &w));
    w->AddChild("C")->WriteContent(text);
    w->Destroy();
    Doc d(out);
    ASSERT_TRUE(d.ok) << out;
    std::string back;
    EXPECT_TRUE(d.root->FirstChild()->ReadContent(&back));
    EXPECT_EQ(back, text);
  }
}

TEST_F(XmlFixture, TypedValuesRoundTrip) {
  std::string out;
  IChunkWriter* w = nullptr;
  ASSERT_TRUE(CreateXMLStringWriter(out, &w));
  IChunkWriter* c = w->AddChild("V");
  POINT p{10, -4};
  SIZE sz{3, 4};
  RECT rc{1, 2, 3, 4};
  LOGFONTW f{-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, {}};
  std::wcscpy(f.lfFaceName, L"A,B");
  c->WritePoint("p", &p);
  c->WriteSize("s", &sz);
  c->WriteRect("r", &rc);
  c->WriteFont("f", &f);
  c->WriteColour("c", RGB(1, 2, 3));
  c->WriteBool("b", true);
  // Does not fit in 32 bits, so it would come back changed if it passed through an int.
  c->WriteInt64("i64", -9000000000LL);
  // The long form is needed for the exact comparison below; six digits would give 0.333333.
  c->WriteDouble("d", 1.0 / 3.0, true);
  c->WriteWString("w", L"\u00e9t\u00e9");
  c->WriteContent(2.5, false);
  w->Destroy();

  Doc d(out);
  ASSERT_TRUE(d.ok);
  IChunkReader* r = d.root->FirstChild();
  POINT p2{};
  SIZE sz2{};
  RECT rc2{};
  LOGFONTW f2{};
  COLORREF col = 0;
  bool b = false;
  std::int64_t i64 = 0;
  double dv = 0;
  std::wstring ws;
  EXPECT_TRUE(r->ReadPoint("p", &p2));
  EXPECT_EQ(p2, p);
  EXPECT_TRUE(r->ReadSize("s", &sz2));
  EXPECT_EQ(sz2, sz);
  EXPECT_TRUE(r->ReadRect("r", &rc2));
  EXPECT_EQ(rc2, rc);
  EXPECT_TRUE(r->ReadFont("f", &f2));
  EXPECT_EQ(std::wstring(f2.lfFaceName), L"AB");  // a comma in a face name is lost
  EXPECT_EQ(f2.lfWeight, 400);
  EXPECT_TRUE(r->ReadColour("c", &col));
  EXPECT_EQ(col, RGB(1, 2, 3));
  EXPECT_TRUE(r->ReadBool("b", &b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(r->ReadInt64("i64", &i64));
  EXPECT_EQ(i64, -9000000000LL);
  EXPECT_TRUE(r->ReadDouble("d", &dv));
  EXPECT_EQ(dv, 1.0 / 3.0);
  EXPECT_TRUE(r->ReadWString("w", &ws));
  EXPECT_EQ(ws, L"\u00e9t\u00e9");
  std::string content;
  EXPECT_TRUE(r->ReadContent(&content));
  EXPECT_EQ(content, "2.5");
  // ReadBinary returns false even though the document has an attribute b.
  EXPECT_FALSE(r->ReadBinary("b", 1, &b));
}

// Markup that the parser reads past but a naive scan would take for the start of a comment (or lose its
// place in), with elements nested far beyond what the parser's recursion can take behind it.
TEST_F(XmlFixture, NoDocumentCrashesTheReader) {
  const std::string prefixes[] = {
      "",
      "<!DOCTYPE d [ \"x>\" <!-- ]>",           // internal subset holding '>' and a comment opener
      "<!DOCTYPE d [<!ENTITY e \"[<a>]\">]>",    // brackets and a tag inside the subset
      "<?pi > <!-- ?>",                          // processing instruction
      "<?xml version=\"1.0\" x=\"> <!--\"?>",    // declaration attribute
      "<r x='>' y=\"<!--\">",                    // element attributes
      "<!-- > --><![CDATA[ <!-- ]]>",             // a comment and CDATA holding markup
      "\xEF\xBB\xBF<!x <!-- >",                    // byte-order mark, an unknown declaration
  };
  for (const std::string& prefix : prefixes) {
    SCOPED_TRACE(prefix);
    std::string deep = prefix;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    // 0: refused; 1: parsed; a negative status: the reader crashed.
    EXPECT_EQ(InChild([&] {
                Doc d(deep);
                return d.ok ? 1 : 0;
              }, 5),
              0);
    // Moderate nesting behind the same markup still reads.
    std::string fine = prefix;
    for (int i = 0; i < 300; ++i) fine += "<a>";
    for (int i = 0; i < 300; ++i) fine += "</a>";
    // The prefix starting with "<r " leaves its element open, so it needs an end tag to be well
    // formed.
    if (prefix.rfind("<r ", 0) == 0) fine += "</r>";
    Doc moderate(fine);
    EXPECT_TRUE(moderate.ok);
  }
}

TEST_F(XmlFixture, ControlCharactersSurviveASaveAndRead) {
  // The length is given for the first text because the string would otherwise end at its zero
  // byte.
  const std::string contents[] = {std::string("a\0b", 3), "\x01", "x\x1fy]]>z\x0b", "\x02]]>\x03", "tab\tand line\nend"};
  for (const std::string& text : contents) {
    SCOPED_TRACE(testing::PrintToString(text));
    const auto path = dir / "controls.q7cfg";
    IChunkWriter* w = nullptr;
    ASSERT_TRUE(CreateXMLFileWriter(W(path), &w));
    IChunkWriter* first = w->AddChild("First");
    first->WriteContent(text);
    first->WriteString("attr", "a\x01b\x1f");
    first->WriteWString("wide", L"w\x07");
    // A second chunk shows that control characters in the first do not disturb what follows it.
    w->AddChild("Second")->WriteInt("n", 7);
    // Checked here because Destroy is not asked for a result, and a failed save should stop the
    // test at once.
    ASSERT_TRUE(w->Commit());
    w->Destroy();

    IChunkReader* r = nullptr;
    ASSERT_TRUE(CreateXMLFileReader(W(path), &r)) << q7test::ReadFile(path);
    IChunkReader* one = r->FirstChild();
    ASSERT_NE(one, nullptr);
    std::string content, attr;
    std::wstring wide;
    EXPECT_TRUE(one->ReadContent(&content));
    EXPECT_EQ(content, text);
    EXPECT_TRUE(one->ReadString("attr", &attr));
    EXPECT_EQ(attr, "a\x01b\x1f");
    EXPECT_TRUE(one->ReadWString("wide", &wide));
    EXPECT_EQ(wide, L"w\x07");
    IChunkReader* two = r->NextChild();
    ASSERT_NE(two, nullptr);
    std::int32_t n = 0;
    EXPECT_TRUE(two->ReadInt("n", &n, 10));
    EXPECT_EQ(n, 7);
    r->Destroy();
    // No byte the XML character set lacks reaches the file itself.
    for (char c : q7test::ReadFile(path)) {
      // Where char is signed, a byte above 0x7F would be negative and wrongly fall below 0x20.
      auto u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u >= 0x20 || u == '\t' || u == '\n' || u == '\r') << int(u);
    }
  }
}

TEST_F(XmlFixture, SpecialFilesAreRefusedWithoutBlocking) {
  const auto fifo = dir / "config.fifo";
  // Opening a FIFO for reading normally waits for a writer, and /dev/zero never reaches an end, so
  // both must be refused without waiting for data.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::filesystem::path& p : {fifo, std::filesystem::path("/dev/zero")}) {
    SCOPED_TRACE(p.string());
    // The child reports 0 for a refusal and 1 if a reader was made.
    EXPECT_EQ(InChild([&] {
                IChunkReader* r = nullptr;
                return CreateXMLFileReader(W(p), &r) ? 1 : 0;
              }, 5),
              0);
  }
}
