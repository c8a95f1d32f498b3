/*
 * Tests the binary and UTF-8 stream encodings and the buffer beneath them. Le32, Str and operator+
 * build the expected or malformed bytes by hand, independently of the writers. Capture turns a
 * reader's tree into plain data and Emit writes it back, so trees can be compared across encodings
 * and with XML. The remaining tests feed truncated, oversized and very deep input, and check that
 * the tree stays small and that data after a cut part is still read from the right place.
 */
#include <gtest/gtest.h>

#include "tests/sanitizers.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>

#include "common/app/file_digest.h"
#include "common/storage/chunk.h"
#include "common/storage/chunk_buffer.h"
#include "tests/temp_home.h"

namespace {

using namespace Storage;
using Bytes = std::vector<std::uint8_t>;

// Lowest byte first: 11 gives 0B 00 00 00, and -3 gives FD FF FF FF.
Bytes Le32(std::int32_t v) { return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }
// The left side is taken by value and extended, so a chain of additions leaves its operands
// unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string Md5Text(const Bytes& b) { return GuidToHexText(Md5OfBuffer(b.data(), b.size())); }

// A chunk as plain data, for comparing trees across encodings.
struct Tree {
  std::string name;
  // Sorted by name, so the order in which a reader lists its attributes does not affect the
  // comparison.
  std::map<std::string, std::string> attributes;
  std::string content;
  std::vector<Tree> children;
  bool operator==(const Tree&) const = default;
};

// Copies a reader's whole subtree. The flag leaves out the locale attributes of this one node;
// children are captured with false, so a "Locale" further down still counts.
Tree Capture(IChunkReader* r, bool skipRootLocale) {
  Tree t{r->GetName(), {}, {}, {}};
  for (std::uint64_t i = 0; i < r->GetAttributeCount(); ++i) {
    std::string n = r->GetAttributeName(i), v;
    // The buffer readers list the content as an attribute as well. It is fetched through
    // ReadContent instead, so that trees from XML and from buffers look the same.
    if (n == "__content" || (skipRootLocale && (n == "Locale" || n == "DefaultLocale"))) continue;
    r->ReadString(n.c_str(), &v);
    t.attributes[n] = v;
  }
  r->ReadContent(&t.content);
  for (IChunkReader* c = r->FirstChild(); c; c = r->NextChild()) t.children.push_back(Capture(c, false));
  return t;
}

// The reverse of Capture for everything but the node's own name, which the caller must already
// have given to the writer.
void Emit(const Tree& t, IChunkWriter* w) {
  for (const auto& [n, v] : t.attributes) w->WriteString(n.c_str(), v);
  if (!t.content.empty()) w->WriteContent(t.content);
  for (const Tree& c : t.children) Emit(c, w->AddChild(c.name.c_str()));
}

// Walks everything a reader offers; the count of nodes and stored bytes shows what it allocated.
void WalkAll(IChunkReader* r, std::size_t& nodes, std::size_t& bytes) {
  // Counted on entry, so even a reader over an empty buffer gives one node.
  ++nodes;
  bytes += std::strlen(r->GetName());
  for (std::uint64_t i = 0; i < r->GetAttributeCount(); ++i) {
    std::string v;
    std::wstring w;
    double d;
    LOGFONTW f;
    const char* n = r->GetAttributeName(i);
    // The results are ignored on purpose: most values do not fit most types, and here a decoder
    // only has to cope with them.
    r->ReadString(n, &v);
    r->ReadWString(n, &w);
    r->ReadDouble(n, &d);
    r->ReadFont(n, &f);
    bytes += std::strlen(n) + v.size();
  }
  for (IChunkReader* c = r->FirstChild(); c; c = r->NextChild()) WalkAll(c, nodes, bytes);
}

}  // namespace

TEST(ChunkStream, EmptyRootWriterBytes) {
  CChunkBuffer buf;
  IChunkWriter* w = nullptr;
  ASSERT_TRUE(CreateBinaryStreamWriter("credentials", buf, &w, true));
  EXPECT_EQ(w->GetVersion(), 0);
  EXPECT_TRUE(buf.IsEmpty());  // nothing before the commit
  w->Destroy();
  // Name length, name, no attributes and no children: 4 + 11 + 4 + 4 = 23 bytes.
  EXPECT_EQ(buf.GetBytes(), Le32(11) + Str("credentials") + Le32(0) + Le32(0));
  EXPECT_EQ(buf.GetBytes().size(), 23u);
  EXPECT_EQ(Md5Text(buf.GetBytes()), "a856d7a022ffd6d64743ada6b41fe13a");
}

TEST(ChunkStream, GoldenBufferLayout) {
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "utf8" : "binary");
    CChunkBuffer buf;
    IChunkWriter* w = nullptr;
    if (utf8)
      CreateUTF8StreamWriter("R", buf, &w, true);
    else
      CreateBinaryStreamWriter("R", buf, &w, true);
    // Written as b and then a, to show that the output is sorted by name and not by time of
    // writing.
    w->WriteString("b", "2");
    w->WriteInt("a", 7);
    w->WriteInt("a", 1);  // replaces
    IChunkWriter* c = w->AddChild("K");
    c->WriteWString("w", L"ab");
    c->WriteContent(std::string("x"));
    w->AddChild("L");
    // The child was added as "K", so this pins the lookup that ignores case.
    EXPECT_EQ(w->FindChild("k"), c);
    w->Destroy();
    // The integer 1 is one character of text in UTF-8 but four bytes in binary, so the length in
    // front of it differs as well.
    Bytes a = utf8 ? Str("1") : Le32(1);
    Bytes wide = utf8 ? Str("ab") : Bytes{0x61, 0x00, 0x62, 0x00};
    // The count that ends the "b" line is the root's child count. Within K, "__content" comes
    // before "w" because an underscore sorts below the lower-case letters.
    Bytes expected = Le32(1) + Str("R") + Le32(2) +                               //
                     Le32(1) + Str("a") + Le32(int(a.size())) + a +               // a before b
                     Le32(1) + Str("b") + Le32(1) + Str("2") + Le32(2) +          //
                     Le32(1) + Str("K") + Le32(2) +                               //
                     Le32(9) + Str("__content") + Le32(1) + Str("x") +            //
                     Le32(1) + Str("w") + Le32(int(wide.size())) + wide + Le32(0) +  //
                     Le32(1) + Str("L") + Le32(0) + Le32(0);
    EXPECT_EQ(buf.GetBytes(), expected);
    EXPECT_EQ(Md5Text(buf.GetBytes()), utf8 ? "65b9acad79d9f8e7be7acd3676202710" : "f70294faea140e98e1aa5b7c2e47f098");
  }
}

TEST(ChunkStream, BinaryValuesAndFailures) {
  CChunkBuffer buf;
  IChunkWriter* w = nullptr;
  CreateBinaryStreamWriter("V", buf, &w, true);
  RECT rc{1, -2, 3, 4};
  LOGFONTW f{-12, 0, 0, 0, 700, 1, 0, 0, 0, 0, 0, 0, 34, {}};
  // The last character lies outside the basic plane and needs two UTF-16 units, so the face name
  // tests the surrogate pairs as well.
  std::wcscpy(f.lfFaceName, L"Caf\u00e9 \U0001F600");
  w->WriteRect("r", &rc);
  w->WriteFont("f", &f);
  w->WriteDouble("d", 0.1);
  w->WriteBool("b", true);
  w->WriteInt64("i", -5);
  w->WriteBinary("three", 3, "abc");
  w->WriteBinary("empty", 0, nullptr);
  w->WriteContent(std::wstring(L"wide"));
  w->Destroy();
  IChunkReader* r = nullptr;
  ASSERT_TRUE(CreateBinaryStreamReader(buf, &r, true));
  EXPECT_STREQ(r->GetName(), "V");  // the very first operation already parses
  RECT rc2{};
  LOGFONTW f2{};
  double d = 0;
  bool b = false;
  std::int64_t i = 0;
  // The presets show what a failed read does to its output: the integer must keep 42, while the
  // wide string is emptied.
  std::int32_t n = 42;
  std::string s = "preset";
  std::wstring ws = L"preset";
  EXPECT_TRUE(r->ReadRect("r", &rc2));
  EXPECT_EQ(rc2, rc);
  EXPECT_TRUE(r->ReadFont("f", &f2));
  EXPECT_EQ(std::wstring(f2.lfFaceName), L"Caf\u00e9 \U0001F600");
  EXPECT_EQ(f2.lfWeight, 700);
  EXPECT_EQ(f2.lfPitchAndFamily, 34);
  EXPECT_TRUE(r->ReadDouble("d", &d));
  EXPECT_EQ(d, 0.1);
  EXPECT_TRUE(r->ReadBool("b", &b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(r->ReadInt64("i", &i));
  EXPECT_EQ(i, -5);
  EXPECT_FALSE(r->ReadInt("three", &n));  // size mismatch
  EXPECT_EQ(n, 42);
  EXPECT_TRUE(r->ReadString("three", &s));
  EXPECT_EQ(s, "abc");
  EXPECT_FALSE(r->ReadInt("empty", &n));
  // An empty value counts as present; it is refused just when the caller asks for a non-empty one.
  EXPECT_TRUE(r->ReadString("empty", &s));
  EXPECT_FALSE(r->ReadString("empty", &s, true));
  EXPECT_FALSE(r->ReadWString("missing", &ws));
  EXPECT_EQ(ws, L"");  // emptied
  EXPECT_TRUE(r->ReadContent(&ws));
  EXPECT_EQ(ws, L"wide");
  // With no children both calls give null, so a caller may ask for the next child without having
  // had a first.
  EXPECT_EQ(r->FirstChild(), nullptr);
  EXPECT_EQ(r->NextChild(), nullptr);
  r->Destroy();

  CChunkBuffer empty;
  CreateBinaryStreamReader(empty, &r, false);
  // A reader over an empty buffer can still be used: it is not valid, but it answers with an empty
  // name and no attributes.
  EXPECT_FALSE(r->IsValid());
  EXPECT_STREQ(r->GetName(), "");
  EXPECT_EQ(r->GetAttributeCount(), 0u);
  r->Destroy();
}

TEST(ChunkStream, Utf8ValuesAndFailures) {
  CChunkBuffer buf;
  IChunkWriter* w = nullptr;
  CreateUTF8StreamWriter("V", buf, &w, true);
  w->WriteDouble("d", 0.1, true);
  w->WriteBool("b", true);
  w->WriteString("hex", "1F");
  w->WriteString("empty", "");
  w->WriteColour("c", RGB(255, 0, 0));
  w->Destroy();
  IChunkReader* r = nullptr;
  CreateUTF8StreamReader(buf, &r, true);
  EXPECT_EQ(r->GetVersion(), 1);
  double d = 0;
  bool b = false;
  std::int32_t n = 42;
  COLORREF c = 0;
  std::wstring ws = L"kept";
  std::string s;
  EXPECT_TRUE(r->ReadString("d", &s));
  // 17 decimals are enough to get the identical double back, which the exact comparison below
  // depends on.
  EXPECT_EQ(s, "1.00000000000000006e-01");
  EXPECT_TRUE(r->ReadDouble("d", &d));
  EXPECT_EQ(d, 0.1);
  EXPECT_TRUE(r->ReadBool("b", &b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(r->ReadInt("hex", &n));
  // Read as hexadecimal by default: 1 * 16 + 15 = 31.
  EXPECT_EQ(n, 31);
  // Set again, because the successful read above has overwritten the preset.
  n = 42;
  EXPECT_FALSE(r->ReadInt("empty", &n));  // the UTF-8 rules refuse empty values
  EXPECT_EQ(n, 42);
  EXPECT_FALSE(r->ReadWString("missing", &ws));
  // Unlike the binary reader, this one does not touch the output when the attribute is missing.
  EXPECT_EQ(ws, L"kept");
  EXPECT_TRUE(r->ReadColour("c", &c));
  // A COLORREF has red in its lowest byte, so pure red is 0x0000FF and not 0xFF0000.
  EXPECT_EQ(c, 0x0000FFu);
  r->Destroy();
}

TEST(ChunkStream, XmlToBinaryToXmlKeepsEverything) {
  q7test::ScopedEnv lc("LC_ALL", "en_US.UTF-8");
  std::string golden = q7test::ReadFile(std::string(Q7_TEST_SOURCE_DIR) +
                                        "/common/storage/tests/data/golden.q7cfg");
  IChunkReader* xml = nullptr;
  ASSERT_TRUE(CreateXMLMemoryReader(golden.data(), golden.size(), &xml));
  // An unnamed node that stands for the document, so the top-level elements can be handled as its
  // children.
  Tree original{"", {}, {}, {}};
  for (IChunkReader* c = xml->FirstChild(); c; c = xml->NextChild()) original.children.push_back(Capture(c, true));
  xml->Destroy();
  ASSERT_EQ(original.children.size(), 1u);
  ASSERT_EQ(original.children[0].children.size(), 4u);

  for (bool utf8 : {false, true}) {
    CChunkBuffer buf;
    IChunkWriter* w = nullptr;
    if (utf8)
      CreateUTF8StreamWriter("", buf, &w, true);
    else
      CreateBinaryStreamWriter("", buf, &w, true);
    Emit(original, w);
    w->Destroy();
    IChunkReader* r = nullptr;
    // The binary reader serves for both encodings here: Emit writes strings only, and narrow text
    // has the same bytes in either one.
    CreateBinaryStreamReader(buf, &r, true);
    Tree viaBuffer = Capture(r, false);
    r->Destroy();
    EXPECT_EQ(viaBuffer, original);

    std::string out;
    CreateXMLStringWriter(out, &w);
    // The writer stands for the document itself, so the children are emitted and not the unnamed
    // root.
    for (const Tree& c : viaBuffer.children) Emit(c, w->AddChild(c.name.c_str()));
    w->Destroy();
    ASSERT_TRUE(CreateXMLMemoryReader(out.data(), out.size(), &xml));
    Tree back{"", {}, {}, {}};
    for (IChunkReader* c = xml->FirstChild(); c; c = xml->NextChild()) back.children.push_back(Capture(c, true));
    xml->Destroy();
    EXPECT_EQ(back, original);
  }
}

TEST(ChunkStream, HostileBuffersGiveSmallShortenedTrees) {
  // A fixed seed, so a failing input comes up again on the next run.
  std::mt19937 rng(12345);
  // Reads the same bytes with both encodings. A failed ASSERT leaves just this lambda, so the
  // inputs after it are still tried.
  auto check = [](const Bytes& data) {
    CChunkBuffer buf;
    buf.Assign(data);
    for (int enc = 0; enc < 2; ++enc) {
      IChunkReader* r = nullptr;
      if (enc == 0)
        CreateBinaryStreamReader(buf, &r, true);
      else
        CreateUTF8StreamReader(buf, &r, true);
      std::size_t nodes = 0, bytes = 0;
      WalkAll(r, nodes, bytes);
      r->Destroy();
      // The limits depend on the real size of the data, not on the sizes it declares. The extra
      // one allows for the root of an empty buffer.
      ASSERT_LE(nodes, data.size() + 1);
      ASSERT_LE(bytes, 2 * data.size());
    }
  };
  // Declared sizes far beyond the data, and deep nesting.
  check(Le32(0x7FFFFFFF));
  check(Le32(0) + Le32(0x7FFFFFFF) + Le32(0x7FFFFFFF));
  check(Le32(0) + Le32(0) + Le32(0x7FFFFFFF));
  // The value claims nearly 2 GiB while three bytes follow.
  check(Le32(1) + Str("n") + Le32(1) + Le32(1) + Str("a") + Le32(0x7FFFFFF0) + Str("xyz"));
  Bytes deep;
  // An empty name, no attributes and one child: 12 bytes a level. At 100000 levels, plain
  // recursion would risk running out of stack.
  Bytes level = Le32(0) + Le32(0) + Le32(1);
  for (int i = 0; i < 100000; ++i) deep.insert(deep.end(), level.begin(), level.end());
  check(deep);
  for (int i = 0; i < 10000; ++i) {
    Bytes data(rng() % 200);
    // Purely random lengths are mostly huge or negative and would end the parse at once, which is
    // why small ones are put in below.
    for (auto& b : data) b = std::uint8_t(rng());
    // Small lengths now and then, so the trees get some shape.
    for (std::size_t at = 0; at + 4 <= data.size(); at += 4 + rng() % 8)
      if (rng() % 2) std::memcpy(data.data() + at, Le32(int(rng() % 6)).data(), 4);
    check(data);
  }
}

// A chain deeper than the reader follows is cut below the limit; its own siblings and the chunks after it
// read from their own bytes.
TEST(ChunkStream, TreesDeeperThanTheLimitLoseOnlyTheDeepPart) {
  for (int enc = 0; enc < 2; ++enc) {
    // The depths lie on both sides of 256, with 5000 far beyond it.
    for (int depth : {255, 256, 257, 300, 5000}) {
      SCOPED_TRACE(testing::Message() << "encoding " << enc << " depth " << depth);
      CChunkBuffer buf;
      IChunkWriter* w = nullptr;
      if (enc == 0)
        ASSERT_TRUE(CreateBinaryStreamWriter("Root", buf, &w, true));
      else
        CreateUTF8StreamWriter("Root", buf, &w, true);
      IChunkWriter* level = w->AddChild("Deep");
      for (int i = 1; i < depth; ++i) {
        // Added before "Deep", so the chain goes on through the last child, which the loop over
        // the captured tree follows.
        level->AddChild("Side")->WriteString("s", "side");  // a sibling at every level, skipped or read
        level = level->AddChild("Deep");
      }
      level->WriteString("bottom", "yes");
      w->AddChild("After")->WriteString("v", "after");
      w->AddChild("Last")->WriteString("v", "last");
      ASSERT_TRUE(w->Commit());
      // The tree has already been committed, so destroying the writer must not add a second copy.
      w->Destroy();

      IChunkReader* r = nullptr;
      if (enc == 0)
        ASSERT_TRUE(CreateBinaryStreamReader(buf, &r, true));
      else
        CreateUTF8StreamReader(buf, &r, true);
      Tree t = Capture(r, true);
      r->Destroy();
      // "After" and "Last" come out right only if the part that was cut has been skipped to its
      // exact end, since nodes carry no total size.
      ASSERT_EQ(t.children.size(), 3u);
      EXPECT_EQ(t.children[1].name, "After");
      EXPECT_EQ(t.children[1].attributes["v"], "after");
      EXPECT_EQ(t.children[2].name, "Last");
      EXPECT_EQ(t.children[2].attributes["v"], "last");
      int reached = 0;
      for (const Tree* n = &t.children[0]; n; ++reached) {
        EXPECT_EQ(n->name, "Deep");
        if (n->children.empty()) break;
        // Near the cut a node may have lost a child, so the sibling is checked just where both are
        // there.
        if (n->children.size() == 2) {
          EXPECT_EQ(n->children[0].attributes.at("s"), "side");
        }
        n = &n->children.back();
      }
      // The loop breaks before counting the last node, hence the minus one: a chain of 255 read in
      // full gives 254, and at least 249 is asked for. The margins leave the exact limit to the
      // reader.
      EXPECT_GE(reached, std::min(depth, 250) - 1);
      EXPECT_LT(reached, 260);
    }
  }
}

TEST(ChunkStream, TruncatedDataGivesZeroBytesAndAShortenedTree) {
  // In the first case "b" claims 5 bytes with 3 left, and gives three zero bytes instead of "xyz".
  // In the last, negative lengths and counts work as zero: one attribute with an empty name and
  // value, and no children.
  struct Case {
    const char* what;
    Bytes data;
    std::string name;
    std::map<std::string, std::string> attributes;
  } cases[] = {
      {"value runs past the end",
       Le32(1) + Str("n") + Le32(2) + Le32(1) + Str("a") + Le32(2) + Str("ok") + Le32(1) + Str("b") + Le32(5) + Str("xyz"),
       "n",
       {{"a", "ok"}, {"b", std::string(3, '\0')}}},
      {"name runs past the end", Le32(4) + Str("ab"), "", {}},
      {"negative lengths and counts", Le32(-3) + Le32(1) + Le32(-1) + Le32(-7) + Le32(-2), "", {{"", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CChunkBuffer buf;
    buf.Assign(c.data);
    IChunkReader* r = nullptr;
    CreateBinaryStreamReader(buf, &r, true);
    EXPECT_STREQ(r->GetName(), c.name.c_str());
    Tree t = Capture(r, false);
    EXPECT_EQ(t.attributes, c.attributes);
    EXPECT_TRUE(t.children.empty());
    // A read that asks for too much still moves the cursor to the end, so nothing after it is
    // parsed from the leftover bytes.
    EXPECT_EQ(buf.GetCursor(), std::int64_t(c.data.size()));
    r->Destroy();
  }
}

// Present when the AddressSanitizer runtime is linked in, whose shadow memory
// does not fit a limit on address space.
extern "C" void __asan_init() __attribute__((weak));

TEST(ChunkStream, HostileLengthsStayWithinAMemoryLimit) {
  // The weak symbol has a null address unless the runtime is linked in.
  if (&__asan_init != nullptr) GTEST_SKIP() << "AddressSanitizer covers allocations in this build";
  Q7_SKIP_UNDER_TSAN("its shadow memory does not fit under an address-space limit");
  // The limit cannot be raised again by an ordinary process, so it is set in a child that ends
  // with the check.
  pid_t pid = ::fork();
  if (pid == 0) {
    // 512 MiB of address space, well below a single one of the lengths declared next.
    rlimit lim{512u << 20, 512u << 20};
    ::setrlimit(RLIMIT_AS, &lim);
    Bytes data = Le32(0) + Le32(3);
    // Three attributes that each claim 2 GiB less one byte. Allocating by the declared length
    // would fail under the limit and end the child abnormally.
    for (int i = 0; i < 3; ++i) data = data + Le32(1) + Str(std::string(1, char('a' + i))) + Le32(0x7FFFFFFF);
    CChunkBuffer buf;
    buf.Assign(data);
    IChunkReader* r = nullptr;
    CreateBinaryStreamReader(buf, &r, true);
    std::size_t nodes = 0, bytes = 0;
    WalkAll(r, nodes, bytes);
    r->Destroy();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ChunkBuffer, CursorRulesAndClipboardForm) {
  CChunkBuffer buf;
  buf.WriteInt32(7);
  buf.WriteBytes(3, "abc");
  buf.WriteBytes(0, nullptr);
  // 4 bytes for the integer and 3 for the text; the empty write adds nothing.
  EXPECT_EQ(buf.GetCursor(), 7);
  buf.Rewind();
  std::int32_t v = 0;
  buf.ReadInt32(&v);
  EXPECT_EQ(v, 7);
  char out[8] = "zzzzzzz";
  // A read that does not fit copies nothing, not even the 3 bytes there are, but still moves the
  // cursor to the end at 7.
  buf.ReadBytes(4, out);  // only 3 remain
  EXPECT_STREQ(out, "zzzzzzz");
  EXPECT_EQ(buf.GetCursor(), 7);
  EXPECT_EQ(buf.Append("de", 2), 9);

  Bytes block = buf.ToGlobal();
  // An 8-byte length stands before the 9 bytes of data, lowest byte first, so block[0] holds the
  // 9.
  ASSERT_EQ(block.size(), 17u);
  EXPECT_EQ(block[0], 9);
  CChunkBuffer copy;
  copy.FromGlobal(block.data(), block.size());
  EXPECT_EQ(copy.GetBytes(), buf.GetBytes());
  block[0] = 200;  // a length beyond the block is cut to it
  copy.FromGlobal(block.data(), block.size());
  EXPECT_EQ(copy.GetBytes().size(), 9u);

  buf.Assign(Bytes{});
  EXPECT_TRUE(buf.IsEmpty());
  // Assign also puts the cursor back to 0, so the writes below start at the beginning.
  EXPECT_EQ(buf.GetCursor(), 0);
  // Growth is geometric: a million small writes stay cheap.
  for (int i = 0; i < 1000000; ++i) buf.WriteInt32(i);
  EXPECT_EQ(buf.GetBytes().size(), 4000000u);
}
