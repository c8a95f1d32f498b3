/*
 * Feeds UI descriptions to the builder and checks the window tree, the name lookup and the
 * clean-up that follow. A description is a byte stream: "[" starts a control with name and class,
 * "i" and "s" set a property on it, "]" adds it to the current parent, "p" goes down into it, "o"
 * comes back up and "q" ends the stream. Classes come from the process-wide control table, then
 * from an optional extension factory. Prepare must run before a build, since it fills that table
 * and adds the test descriptions. Later tests put a language pack in front of the program's
 * resources and run the harness program as a child process.
 */
#include "common/ui/core/ui_builder.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/app/language.h"
#include "common/ui/core/char_resource.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/core/layout.h"
#include "res/UICoreTestResources.h"
#include "tests/log_capture/log_capture.h"
#include "tests/command.h"
#include "tests/temp_home.h"
#include "tests/ui_doubles/recording_window.h"
#include "tests/ui_doubles/tree_print.h"

namespace {

using q7test::ui::CRecordingWindow;
using namespace std::string_literals;

// The edit's own stand-in, so a lookup by type can tell it from the statics.
class CEditDouble final : public CRecordingWindow {
 public:
  CEditDouble() : CRecordingWindow("CVrnEdit") {}
};

// Windows go through their own Delete rather than a plain delete. Deleting the root has to take
// its children along, which the fixture's live count confirms.
struct WindowDeleter {
  void operator()(IVrnWindow* w) const { w->Delete(); }
};
using WindowPtr = std::unique_ptr<CRecordingWindow, WindowDeleter>;

// The true makes the root a container, so that controls can be added below it.
WindowPtr MakeRoot() { return WindowPtr(new CRecordingWindow("Root", true)); }

// Stand-ins under every name of the table and the test's descriptions among the program's resources, once.
void Prepare() {
  // A local static runs its initialiser on the first call, however many tests call Prepare.
  static const bool done = [] {
    // Registered ahead of the general doubles. The typed lookup in the worked example relies on
    // RegisterStandIns leaving this entry in place.
    GetCtrlFactory().Register("CVrnEdit", std::make_unique<CVrnWindowFactoryImpl<CEditDouble>>());
    q7test::ui::RegisterStandIns(GetCtrlFactory());
    AddProgramResources(q7res::UICoreTestResources());
    return true;
  }();
  (void)done;
}

// A view, not a copy: the string must outlive every use of the span.
std::span<const unsigned char> Span(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::string ProgramBytes(const char* name) {
  auto bytes = GetResourceModule().FindData("UIFILE", name);
  // Built from pointer and length because descriptions contain zero bytes, at which a plain C
  // string would stop.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The zeros are appended as characters, since one inside a plain literal would end it. Create("A",
// "CVrnStatic") gives 1 + 1 + 1 + 10 + 1 = 14 bytes.
std::string Create(const std::string& name, const std::string& cls) { return "["s + name + '\0' + cls + '\0'; }
// Nine bytes: the tag, then id and value, each with the lowest byte first. The value goes through
// unsigned so that the shifts are well defined: -21 is 0xFFFFFFEB and is written EB FF FF FF.
std::string Int(std::uint32_t id, std::int32_t value) {
  std::string r = "i";
  for (std::uint32_t v : {id, static_cast<std::uint32_t>(value)})
    for (int k = 0; k < 4; ++k) r.push_back(static_cast<char>(v >> (8 * k)));
  return r;
}
// The text runs up to its closing zero and has no length field, so it must not contain a zero
// itself. Str(59, "abc") takes 1 + 4 + 3 + 1 = 9 bytes.
std::string Str(std::uint32_t id, const std::string& text) {
  std::string r = "s";
  for (int k = 0; k < 4; ++k) r.push_back(static_cast<char>(id >> (8 * k)));
  return r + text + '\0';
}

// The worked example's windows below the root, as the listing prints them: stand-ins that list what was set
// on them, or (in the harness, which links the controls) the real panel, labels with their texts and edit.
std::string FilterListing(const std::string& label = "Name:", bool realControls = false) {
  const std::string note = "Allow Channels in the following Groups to pass";
  return std::string(realControls ? "  WP CVrnWindowlessPanel row 0 column 0\n"
                                  : "  WP CVrnWindowlessPanel row 0 column 0: 2=3\n") +
         (realControls ? "    Static2 CVrnStatic row 0 column 0: text=\"" + label + "\"\n"
                       : "    Static2 CVrnStatic row 0 column 0: 59=\"" + label + "\"\n") +
         (realControls ? std::string("    EditName CVrnEdit row 0 column 1\n")
                       : std::string("    EditName CVrnEdit row 0 column 1: 2=3 88=1 109=1\n")) +
         (realControls ? "  Static1 CVrnStatic row 1 column 0: text=\"" + note + "\"\n"
                       : "  Static1 CVrnStatic row 1 column 0: 2=2 88=1 110=1 59=\"" + note + "\"\n") +
         (realControls ? std::string("  LV CVrnListView row 2 column 0\n")
                       : std::string("  LV CVrnListView row 2 column 0: 2=3 3=3 23=1 30=300 31=150 88=1 89=1 110=2\n"));
}

// Null for a null window or one of another class; callers that use the result directly count on
// the lookup having succeeded.
CRecordingWindow* Rec(IVrnWindow* w) { return dynamic_cast<CRecordingWindow*>(w); }

// Counts what the builder asks of it; the controls it makes are containers of class "ext:<name>".
class CountingExtension final : public IVrnCtrlFactoryEx {
 public:
  std::vector<std::string> asked;
  // The counter lives in the test because the factory deletes itself in Release and could not be
  // asked afterwards.
  int* releases;
  bool throwOnCreate = false;
  explicit CountingExtension(int* r) : releases(r) {}
  // Deletes the object, so it must come from new and must not be touched after this call.
  void Release() override {
    ++*releases;
    delete this;
  }
  IVrnWindow* Create(const std::string& className) override {
    // Noted before the throw, so a name counts as asked even when creation fails.
    asked.push_back(className);
    if (throwOnCreate) throw std::runtime_error("no such control");
    // rfind with position 0 tests for the prefix. Names without "q7::" give null, which the
    // builder treats as an unknown class.
    return className.rfind("q7::", 0) == 0 ? new CRecordingWindow("ext:" + className, true) : nullptr;
  }
};

class UIBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Prepare();
    // Compared against a count taken at the start rather than zero, so windows alive from
    // elsewhere do not matter. Roots are locals of the test body and are gone by TearDown.
    baseline_ = CRecordingWindow::Live();
  }
  void TearDown() override { EXPECT_EQ(CRecordingWindow::Live(), baseline_) << "a control was never deleted"; }
  int baseline_ = 0;
};

TEST_F(UIBuilderTest, WorkedExampleBuildsItsTreeAndFindsControlsByExactName) {
  WindowPtr root = MakeRoot();
  CDefaultUIBuilder builder(L"q7_filter_dlg.ui", root.get(), nullptr);  // looked up without case
  const std::string bytes = ProgramBytes("Q7_FILTER_DLG.UI");
  // Pins the size of the resource; the byte test further down relies on the same 306.
  ASSERT_EQ(bytes.size(), 306u);
  EXPECT_EQ(q7test::ui::Outline(root.get(), builder, Span(bytes)), "__Root(WP(Static2,EditName),Static1,LV)");
  EXPECT_EQ(q7test::ui::Listing(root.get(), builder, Span(bytes)), "__Root Root row 0 column 0\n" + FilterListing());
  EXPECT_EQ(builder.FindControl("__Root"), root.get());
  EXPECT_EQ(builder.FindControl("editname"), nullptr) << "names keep their case";
  EXPECT_EQ(builder.FindControl("LV"), root->children[2]);

  // A value that no window has, so that the comparison below proves GetControl wrote the pointer.
  // It is never followed.
  CEditDouble* edit = reinterpret_cast<CEditDouble*>(1);
  EXPECT_NE(builder.GetControl("EditName", edit), nullptr);
  EXPECT_EQ(edit, root->children[0]->GetChild(1));
  // A window of the wrong type counts as a miss, and the miss also resets the pointer left by the
  // successful lookup.
  EXPECT_EQ(builder.GetControl("Static2", edit), nullptr) << "a static is no edit";
  EXPECT_EQ(edit, nullptr);
  EXPECT_NE(builder.FindControl("Static2"), nullptr);
  EXPECT_EQ(builder.GetControl("Nobody", edit), nullptr);
  EXPECT_EQ(builder.GetControl(nullptr, edit), nullptr);
}

// Streams that break the format, each built under a root; what was built stays, nothing leaks or dangles.
TEST_F(UIBuilderTest, MalformedStreamsEndOrSkipCleanly) {
  // S names a class that takes no children, P one that does; the cases depend on the difference.
  const std::string S = "CVrnStatic", P = "CVrnPanel";
  std::string deep;
  // Each round creates a panel, adds it and goes down into it, one level deeper every time, until
  // the stream runs 40 levels past the limit.
  for (std::size_t k = 0; k < kMaxUINesting + 40; ++k) deep += Create("N", P) + "]p";
  // A null outline marks the nesting case, whose tree is measured by depth instead of being
  // compared as text.
  struct Case {
    const char* what;
    std::string stream;
    const char* outline;
    std::vector<const char*> absent;  // names FindControl must not find
  } cases[] = {
      {"only q", "q", "__Root", {"A"}},
      {"empty", "", "__Root", {}},
      {"no final q", Create("A", S) + "]", "__Root(A)", {}},
      {"unknown tag mid-stream", Create("A", S) + "]X" + Create("B", S) + "]q", "__Root(A)", {"B"}},
      {"zero byte where a record starts", Create("A", S) + "]"s + '\0' + Create("B", S) + "]q", "__Root(A)", {"B"}},
      {"unknown class with properties, add, push, two children and pop is skipped",
       Create("U", "CNoSuchClass") + Int(2, 3) + Str(59, "x") + "]p" + Create("C1", S) + "]" + Create("C2", P) +
           "]p" + Create("C3", S) + "]oo" + Create("Next", S) + "]q",
       "__Root(Next)", {"U", "C1", "C2", "C3"}},
      {"unknown class whose subtree never closes", Create("U", "CNoSuchClass") + "]p" + Create("C", S) + "]",
       "__Root", {"U", "C"}},
      {"o at the root is ignored", "oo" + Create("A", S) + "]o" + Create("B", S) + "]q", "__Root(A,B)", {}},
      {"i cut short", Create("A", S) + "]" + Int(9, 7).substr(0, 7), "__Root(A)", {}},
      {"s cut short", Create("A", S) + "]" + Str(59, "abc").substr(0, 7), "__Root(A)", {}},
      {"[ cut short", Create("A", S) + "][B\0CVrnSt"s, "__Root(A)", {"B"}},
      {"a control without ]", Create("A", S) + Create("B", S) + "]q", "__Root(B)", {"A"}},
      {"a container without ] takes its children along", Create("A", P) + "p" + Create("B", S) + "]o" +
                                                              Create("C", S) + "]q",
       "__Root(C)", {"A", "B"}},
      {"the last control without ]", Create("A", S) + "]" + Create("B", S) + "q", "__Root(A)", {"B"}},
      {"a child refused by a parent that is no container", Create("A", S) + "]p" + Create("B", S) + "]oq",
       "__Root(A)", {"B"}},
      {"a duplicate name: first kept, both placed", Create("A", S) + Int(1, 1) + "]" + Create("A", S) + Int(1, 2) +
                                                        "]q",
       "__Root(A,?)", {}},
      {"] twice and ] of the root", "]" + Create("A", S) + "]]q", "__Root(A)", {}},
      {"] of a control into itself", Create("A", P) + "p]o]q", "__Root(A)", {}},
      {"nesting deeper than the limit ends the build", deep + "q", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowPtr root = MakeRoot();
    // The plain builder takes bytes handed to Parse, so a case needs no resource.
    CUIBuilder builder(root.get(), nullptr);
    builder.Parse(Span(c.stream));
    if (c.outline) {
      EXPECT_EQ(q7test::ui::Outline(root.get(), builder, Span(c.stream)), c.outline);
    }
    EXPECT_EQ(builder.FindControl("__Root"), root.get());
    for (const char* name : c.absent) EXPECT_EQ(builder.FindControl(name), nullptr) << name;
    // The wording of a case selects its extra checks: "duplicate" and "cut short" must stay in the
    // text, or the matching check silently stops running.
    const std::string what = c.what;
    if (IVrnWindow* a = builder.FindControl("A"); a && what.find("duplicate") != std::string::npos) {
      // The first A was given 1 and the second 2, so 1 shows that the name still leads to the
      // first.
      EXPECT_EQ(Rec(a)->IntOr(1, 0), 1);
    }
    if (what.find("cut short") != std::string::npos) {
      EXPECT_TRUE(Rec(builder.FindControl("A"))->set.empty()) << "a record cut short is not applied";
    }
    if (!c.outline) {
      int depth = 0;
      // Every level has a single child, so following the first one reaches the bottom. With a
      // limit of 3 the walk would count 4: three descents allowed, then a fourth control added
      // whose "p" is refused.
      for (IVrnWindow* w = root.get(); w->GetChildCount() > 0; w = w->GetChild(0)) ++depth;
      EXPECT_EQ(depth, static_cast<int>(kMaxUINesting) + 1) << "the last control is added, its p ends the build";
    }
  }
}

TEST_F(UIBuilderTest, IntegerValuesAreSignedAndIdsUnsigned) {
  WindowPtr root = MakeRoot();
  CUIBuilder builder(root.get(), nullptr);
  // The first record is spelled out byte by byte so that the sign check does not lean on Int. The
  // s suffix keeps the zeros inside the literal.
  const std::string stream = Create("A", "CVrnStatic") + "i\x07\0\0\0\xEB\xFF\xFF\xFF"s + Int(0xFFFFFFFFu, 5) + "]q";
  builder.Parse(Span(stream));
  CRecordingWindow* a = Rec(builder.FindControl("A"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->IntOr(7, 0), -21);
  EXPECT_EQ(a->IntOr(-1, 0), 5) << "id 0xFFFFFFFF reaches the control as the int it is";
}

TEST_F(UIBuilderTest, AbsentResourceGivesAnEmptyTree) {
  // Numbers under which no description exists, -1 among them to cover a negative argument.
  for (int number : {0, 4711, -1}) {
    WindowPtr root = MakeRoot();
    CDefaultUIBuilder builder(number, root.get(), nullptr);
    EXPECT_EQ(root->children.size(), 0u);
    EXPECT_EQ(builder.FindControl("__Root"), root.get());
  }
  WindowPtr root = MakeRoot();
  CDefaultUIBuilder builder(L"NO_SUCH_DLG.UI", root.get(), nullptr);
  EXPECT_EQ(root->children.size(), 0u);
  EXPECT_EQ(builder.FindControl("LV"), nullptr);
}

TEST_F(UIBuilderTest, ExtensionFactoryIsAskedOnlyForUnknownNamesAndReleasedOnce) {
  int releases = 0;
  // Made with new because the builder takes it over and releases it; the test must not use it once
  // the builder is gone.
  auto* extension = new CountingExtension(&releases);
  {
    WindowPtr root = MakeRoot();
    CDefaultUIBuilder builder(L"EXTENDED.UI", root.get(), extension);
    // The description holds two controls, but Known has a class from the table, so the extension
    // hears about one name.
    EXPECT_EQ(extension->asked, std::vector<std::string>{"q7::CTrackBar"}) << "the built-in name wins";
    ASSERT_EQ(root->children.size(), 2u);
    EXPECT_EQ(Rec(builder.FindControl("Known"))->className, "CVrnStatic");
    CRecordingWindow* track = Rec(builder.FindControl("Track"));
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->className, "ext:q7::CTrackBar");
    EXPECT_EQ(track->IntOr(95, 0), 1);
    EXPECT_EQ(releases, 0);
  }
  // The builder's destruction at the end of the scope gave the factory back, and did so once.
  EXPECT_EQ(releases, 1);

  // A throwing extension: the exception reaches the owner, the factory is released once, and what was added
  // before the throw stays in the tree (the fixture checks that nothing leaks).
  releases = 0;
  auto* throwing = new CountingExtension(&releases);
  throwing->throwOnCreate = true;
  WindowPtr root = MakeRoot();
  // The exception leaves the constructor, so there is no finished builder whose destructor could
  // release the factory; it must be released on the way out all the same.
  EXPECT_THROW(CDefaultUIBuilder(L"EXTENDED.UI", root.get(), throwing), std::runtime_error);
  EXPECT_EQ(releases, 1);
  // Known comes before the failing control and was already added.
  EXPECT_EQ(root->children.size(), 1u);

  // A null extension factory is no extension: unknown names give null.
  WindowPtr other = MakeRoot();
  CDefaultUIBuilder plain(L"EXTENDED.UI", other.get(), nullptr);
  EXPECT_EQ(plain.FindControl("Track"), nullptr);
  EXPECT_EQ(other->children.size(), 1u);
}

TEST_F(UIBuilderTest, LinkedAxesFollowTheNamedContainers) {
  WindowPtr root = MakeRoot();
  // Left and Right name each other, which shows the direction of a link: property 65 enters its
  // owner in the columnLinks of the container it names, and 66 does the same with rowLinks. A name
  // that matches nobody, or the owner itself, adds no link.
  CDefaultUIBuilder builder(L"LINKED_PANELS.UI", root.get(), nullptr);
  CRecordingWindow* left = Rec(builder.FindControl("Left"));
  CRecordingWindow* right = Rec(builder.FindControl("Right"));
  ASSERT_TRUE(left && right);
  EXPECT_EQ(right->columnLinks, std::vector<IVrnWindow*>{left}) << "Left's 65 names Right";
  EXPECT_TRUE(left->columnLinks.empty()) << "Right's 65 names nobody";
  EXPECT_EQ(left->rowLinks, std::vector<IVrnWindow*>{right}) << "Right's 66 names Left";
  EXPECT_EQ(right->rowLinks.size(), 0u) << "Left's 66 names itself";
  EXPECT_TRUE(root->columnLinks.empty() && root->rowLinks.empty());
  CRecordingWindow* label = Rec(builder.FindControl("label one"));
  ASSERT_NE(label, nullptr);
  // The lowest value under the highest id: both ends of the record's range arrive unchanged.
  EXPECT_EQ(label->IntOr(-1, 0), INT32_MIN);
  EXPECT_NE(builder.FindControl(""), nullptr) << "an empty name is a name";
}

TEST(CtrlFactory, RegisterReplacesAndNamesCompareByteForByte) {
  // A table of its own, so the replacing done here does not reach the process-wide one.
  CVrnCtrlFactoryImpl table;
  EXPECT_EQ(table.Create("CVrnStatic"), nullptr);
  // The factory keeps the string and hands it to each window it makes, so className tells which
  // registration answered.
  table.Register("CVrnStatic", std::make_unique<CVrnWindowFactoryImpl<CRecordingWindow, std::string>>("first"));
  // Held across the replacement on purpose: the table must keep replaced factories alive, because
  // callers may still have such a pointer.
  IVrnWindowFactory* first = table.GetFactory("CVrnStatic");
  ASSERT_NE(first, nullptr);
  table.Register("CVrnStatic", std::make_unique<CVrnWindowFactoryImpl<CRecordingWindow, std::string>>("second"));
  table.Register("CVrnStatic", nullptr);  // ignored
  std::unique_ptr<IVrnWindow, WindowDeleter> made(table.Create("CVrnStatic"));
  EXPECT_EQ(Rec(made.get())->className, "second");
  std::unique_ptr<IVrnWindow, WindowDeleter> old(first->Create());  // a replaced factory stays usable
  EXPECT_EQ(Rec(old.get())->className, "first");
  // Other case, a trailing blank, a longer name and an empty one: each misses in both lookups.
  for (const char* name : {"cvrnstatic", "CVRNSTATIC", "CVrnStatic ", "CVrnStaticT", ""}) {
    EXPECT_EQ(table.Create(name), nullptr) << name;
    EXPECT_EQ(table.GetFactory(name), nullptr) << name;
  }
  // Filled beforehand to show that GetClassNames replaces the contents instead of appending.
  std::vector<std::string> names{"stale"};
  table.GetClassNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"CVrnStatic"});
}

TEST(CtrlFactory, ProcessTableServesEveryBuildAndReRegistrationWins) {
  Prepare();
  IVrnCtrlFactory& table = GetCtrlFactory();
  EXPECT_EQ(&table, &GetCtrlFactory());
  std::vector<std::string> names;
  table.GetClassNames(names);
  // Equal counts mean that the separately registered edit did not add a second entry for its name.
  EXPECT_EQ(names.size(), q7test::ui::TableClassNames().size());
  const int before = CRecordingWindow::Live();
  // Changes the table that the whole process shares, so the entry is put back below; otherwise
  // later tests would get windows of class "replaced".
  table.Register("CVrnStatic", std::make_unique<CVrnWindowFactoryImpl<CRecordingWindow, std::string>>("replaced"));
  {
    WindowPtr root = MakeRoot();
    CDefaultUIBuilder builder(L"Q7_FILTER_DLG.UI", root.get(), nullptr);
    EXPECT_EQ(Rec(builder.FindControl("Static1"))->className, "replaced");
  }
  table.Register("CVrnStatic", std::make_unique<CVrnWindowFactoryImpl<CRecordingWindow, std::string>>("CVrnStatic"));
  // This test has no fixture to watch for leaks, so it compares the live count itself.
  EXPECT_EQ(CRecordingWindow::Live(), before);
}

// The language pack beside the program: its copy of a description wins, names only the program has still load.
class UIResourceTest : public UIBuilderTest {
 protected:
  // Offers neither a stored language nor a locale, so the pack is the one that SetUp loads by
  // name. The program path decides where packs are looked for: "q7" leads to q7.lang-fr.txt and
  // the directory q7.lang-fr.
  class Host final : public ILanguageHost {
   public:
    std::filesystem::path program;
    std::optional<std::wstring> ReadLanguageValue(const std::wstring&) override { return std::nullopt; }
    std::string UserLocaleLanguage() override { return {}; }
    std::filesystem::path ProgramPath() override { return program; }
  };
  void SetUp() override {
    // Must come first, because Prepare adds the resources that ProgramBytes reads below.
    UIBuilderTest::SetUp();
    auto host = std::make_shared<Host>();
    host->program = dir_ / "q7";
    SetLanguageHost(host);
    q7test::WriteFile(dir_ / "q7.lang-fr.txt", "12286 \"Erreur\"\n");
    std::filesystem::create_directories(dir_ / "q7.lang-fr" / "UIFILE");
    std::string bytes = ProgramBytes("Q7_FILTER_DLG.UI");
    // Both labels are five bytes long, so the rest of the stream keeps its place and its size.
    bytes.replace(bytes.find("Name:"), 5, "Nom :");
    q7test::WriteFile(dir_ / "q7.lang-fr" / "UIFILE" / "Q7_FILTER_DLG.UI", bytes);
    // A zero in the middle, five bytes in all, to catch a copy that stops at the first zero.
    q7test::WriteFile(dir_ / "q7.lang-fr" / "UIFILE" / "nuls.ui", "ab\0cd"s);
    // A file named by a number serves as the resource with that number.
    q7test::WriteFile(dir_ / "q7.lang-fr" / "UIFILE" / "12", "q");
    ASSERT_TRUE(TryLoadLanguageLibrary(L"fr"));
  }
  void TearDown() override {
    // The pack and host are process-wide, so both are taken away before the next test; the leak
    // check of the base runs last.
    vrn::language_detail::UnloadLanguageModule();
    SetLanguageHost(nullptr);
    UIBuilderTest::TearDown();
  }
  q7test::TempDir dir_;
};

TEST_F(UIResourceTest, PackCopyWinsAndProgramOnlyNamesStillLoad) {
  WindowPtr root = MakeRoot();
  CDefaultUIBuilder builder(L"q7_filter_dlg.ui", root.get(), nullptr);
  const CRecordingWindow::Value* label = Rec(builder.FindControl("Static2"))->Find(59);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(std::get<std::string>(*label), "Nom :");
  WindowPtr other = MakeRoot();
  // The pack has no file of this name, so the lookup goes on to the program.
  CDefaultUIBuilder linked(L"LINKED_PANELS.UI", other.get(), nullptr);
  EXPECT_NE(linked.FindControl("Right"), nullptr);
}

// A language pack's description with a cell, span or size no layout can hold (a column of 2,000,000,000 made
// the layout set aside 2,000,000,000 axes and ended q7) is refused at that record, with one log line naming
// the description and the record; what came before stays built, nothing after it runs.
TEST_F(UIResourceTest, CellsSpansAndSizesPastTheirBoundsRefuseTheDescriptionNamingIt) {
  const std::string S = "CVrnStatic";
  // The accepted and refused values mark the bounds. A cell (109, 110) may go up to
  // kMaxLayoutCells - 1 and may be negative; a span (86, 87) may be 0 to kMaxLayoutCells; a size
  // (30, 31) may be 0 to kMaxUISize. One step past the upper bound is refused.
  struct Case {
    std::uint32_t id;
    std::int32_t value;
    bool refused;
  } cases[] = {
      {109, 2000000000, true}, {110, kMaxLayoutCells, true}, {86, kMaxLayoutCells + 1, true},
      {87, 2147483647, true},  {30, -1, true},               {31, kMaxUISize + 1, true},
      {30, -2147483647 - 1, true},
      {109, kMaxLayoutCells - 1, false}, {110, -5, false},   {86, kMaxLayoutCells, false},
      {87, 0, false},          {30, kMaxUISize, false},      {31, 0, false},
      {2, 2000000000, false},  // not a cell: the control's own business
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " = " << c.value);
    // The tested record sits in B, with A complete before it and C after it, so the outcome shows
    // what is kept, what is dropped and whether parsing went on.
    const std::string stream = Create("A", S) + "]" + Create("B", S) + Int(c.id, c.value) + "]" + Create("C", S) + "]q";
    q7test::WriteFile(dir_ / "q7.lang-fr" / "UIFILE" / "HOSTILE.UI", stream);
    // The pack is loaded afresh after each rewrite, so that the build reads this round's file.
    vrn::language_detail::UnloadLanguageModule();
    ASSERT_TRUE(TryLoadLanguageLibrary(L"fr"));
    // Starts after the reload, so that the line count covers the build alone.
    q7::testing::CLogCapture log;
    WindowPtr root = MakeRoot();
    CDefaultUIBuilder builder(L"hostile.ui", root.get(), nullptr);
    EXPECT_NE(builder.FindControl("A"), nullptr);
    if (c.refused) {
      // The refused record comes before B's "]", so B was never added and its name must not be
      // found.
      EXPECT_EQ(builder.FindControl("B"), nullptr);
      EXPECT_EQ(builder.FindControl("C"), nullptr) << "nothing after the refused record runs";
      ASSERT_EQ(log.Lines().size(), 1u) << log.Text();
      const std::string line = log.Text();
      EXPECT_NE(line.find("UI description \"hostile.ui\""), std::string::npos) << line;
      char offset[16];
      // The expected offset is that of the record's tag: 14 bytes for A, 1 for its "]" and 14 for
      // the start of B make 29, printed as 0x1D.
      std::snprintf(offset, sizeof offset, "0x%zX", Create("A", S).size() + 1 + Create("B", S).size());
      EXPECT_NE(line.find(offset), std::string::npos) << line;
      EXPECT_NE(line.find(std::to_string(c.value)), std::string::npos) << line;
    } else {
      ASSERT_NE(builder.FindControl("B"), nullptr);
      // 12345 is what comes back for an id that was never set. A fallback of 0 would hide a lost
      // record in the cases whose value is 0.
      EXPECT_EQ(Rec(builder.FindControl("B"))->IntOr(static_cast<int>(c.id), 12345), c.value);
      EXPECT_NE(builder.FindControl("C"), nullptr);
      EXPECT_TRUE(log.Lines().empty()) << log.Text();
    }
  }
}

TEST_F(UIResourceTest, BytesAreCopiedWholeWithOneZeroAppendedAndLoadedOnce) {
  CCHARResource nuls(L"NULS.UI");
  const unsigned char* data = nuls.GetData();
  // The size leaves out the appended zero; the comparison below takes six bytes to include it.
  ASSERT_EQ(nuls.GetSize(), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 6), "ab\0cd\0"s);
  // With the pack gone, the same pointer shows that the object holds its own copy.
  vrn::language_detail::UnloadLanguageModule();
  EXPECT_EQ(nuls.GetData(), data) << "the second call searches nothing";

  CCHARResource program(L"Q7_FILTER_DLG.UI");  // the pack is gone: the program's copy
  const unsigned char* bytes = program.GetData();
  ASSERT_EQ(program.GetSize(), 306u);
  EXPECT_EQ(bytes[0], '[');
  EXPECT_EQ(bytes[305], 'q');
  EXPECT_EQ(bytes[306], 0);

  CCHARResource absent(L"ABSENT.UI");
  // A missing resource still yields a readable empty string, so callers need no null check after
  // GetData; the size of 0 tells it apart.
  ASSERT_NE(absent.GetData(), nullptr);
  EXPECT_EQ(absent.GetData()[0], 0);
  EXPECT_EQ(absent.GetSize(), 0u);
  EXPECT_EQ(absent.LoadFrom(nullptr), absent.GetData()) << "loaded data stays";
}

TEST_F(UIResourceTest, NumbersNameResourcesByTheirLow16Bits) {
  // 0x10000 + 12 is 0x1000C, whose low 16 bits are 12 again, so both numbers find the one-byte
  // file.
  for (int number : {12, 0x10000 + 12}) {
    CCHARResource resource(number);
    resource.GetData();
    EXPECT_EQ(resource.GetSize(), 1u) << number;
  }
  // The low 16 bits are 0 here, and nothing is stored under that number.
  CCHARResource zero(0x10000);
  zero.GetData();
  EXPECT_EQ(zero.GetSize(), 0u);
  CCHARResource fresh(12);
  // A null module gives null while nothing is loaded and does not count as a load, so the next
  // call can still fetch the data.
  EXPECT_EQ(fresh.LoadFrom(nullptr), nullptr);
  EXPECT_NE(fresh.LoadFrom(GetLanguageModule().get()), nullptr);
}

// The harness program builds a description by name and prints its tree; a pack beside it changes the label.
TEST(UIHarness, PrintsTheTreeOfANamedDescription) {
  const std::filesystem::path harness = std::filesystem::path(Q7_TEST_BINARY_DIR) / "tests/ui_harness/q7-ui-harness";
  q7test::TempHome home;  // no "Language" value: the locale chooses
  const std::string listing = "__Root top-level row 0 column 0\n" + FilterListing("Name:", true);
  // The time limit turns a harness that hangs into a failed comparison.
  EXPECT_EQ(q7test::RunCommand("LC_ALL=C timeout 20 " + harness.string() + " ui Q7_FILTER_DLG.UI"),
            listing.substr(0, listing.size() - 1));
  const std::string missing = q7test::RunCommand("LC_ALL=C timeout 20 " + harness.string() + " ui NO_SUCH.UI");
  // RunCommand adds the exit status to the output of a failed command; it is cut off so that the
  // message alone is compared.
  EXPECT_EQ(missing.substr(0, missing.find(" (exit")), "q7-ui-harness: no UI description \"NO_SUCH.UI\"");

  q7test::TempDir dir;
  // The harness is copied because a pack is found beside the program and by the program's file
  // name; this way nothing is written into the build tree.
  std::filesystem::copy_file(harness, dir / "q7-ui-harness");
  q7test::WriteFile(dir / "q7-ui-harness.lang-fr.txt", "12286 \"Erreur\"\n");
  // Directory and file are in lower case here, unlike in the fixture's pack, so the lookup has to
  // ignore case in both.
  std::filesystem::create_directories(dir / "q7-ui-harness.lang-fr" / "uifile");
  // Called by hand, since this test has no fixture and ProgramBytes needs the added resources.
  Prepare();
  std::string bytes = ProgramBytes("Q7_FILTER_DLG.UI");
  bytes.replace(bytes.find("Name:"), 5, "Nom :");
  q7test::WriteFile(dir / "q7-ui-harness.lang-fr" / "uifile" / "q7_filter_dlg.ui", bytes);
  const std::string translated = "__Root top-level row 0 column 0\n" + FilterListing("Nom :", true);
  EXPECT_EQ(q7test::RunCommand("LC_ALL=fr_FR.UTF-8 timeout 20 " + (dir / "q7-ui-harness").string() +
                               " ui Q7_FILTER_DLG.UI"),
            translated.substr(0, translated.size() - 1));
}

// With --screenshot the harness shows the tree in a top-level: each window in its parent's grid, inside its
// parent, the stand-ins as boxes whose label strip shows at their top right; it says where each one is.
TEST(UIHarness, ScreenshotShowsTheTreeWithStandInsAsLabelledBoxes) {
  const std::filesystem::path harness = std::filesystem::path(Q7_TEST_BINARY_DIR) / "tests/ui_harness/q7-ui-harness";
  q7test::TempHome home;
  q7test::TempDir dir;
  const std::string png = (dir / "filter.png").string();
  // Both display variables are removed so that the run does not depend on the desktop it is
  // started from.
  const std::string out = q7test::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1 LC_ALL=C timeout 30 " +
                                             harness.string() + " ui Q7_FILTER_DLG.UI --screenshot " + png);
  struct Shown {
    std::string kind;
    RECT r;
  };
  std::map<std::string, Shown> shown;
  RECT top{};
  std::istringstream lines(out);
  // The output is read word by word: "top-level", a word that is skipped and four edges, or
  // "window", name, kind and four edges. This works as long as no name in the description contains
  // a blank.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string what, name, kind;
    words >> what;
    if (what == "top-level") words >> kind >> top.left >> top.top >> top.right >> top.bottom;
    if (what != "window") continue;
    Shown s{};
    words >> name >> s.kind >> s.r.left >> s.r.top >> s.r.right >> s.r.bottom;
    shown[name] = s;
  }
  // Must hold before the lookups below, because the map's [] would quietly add an empty entry for
  // a missing name.
  ASSERT_EQ(shown.size(), 5u) << out;  // the panel, its static and edit, the second static, the list view
  // Also demands a positive width and height, so a window squeezed to nothing fails.
  auto inside = [](const RECT& a, const RECT& b) {
    return a.left >= b.left && a.top >= b.top && a.right <= b.right && a.bottom <= b.bottom && a.left < a.right && a.top < a.bottom;
  };
  for (const auto& [name, s] : shown) EXPECT_TRUE(inside(s.r, top)) << name;
  EXPECT_TRUE(inside(shown["Static2"].r, shown["WP"].r));
  EXPECT_TRUE(inside(shown["EditName"].r, shown["WP"].r));
  // The right and bottom edges lie just outside a window, so neighbours may share the same number
  // without overlapping.
  EXPECT_LE(shown["Static2"].r.right, shown["EditName"].r.left) << "columns 0 and 1";
  EXPECT_LE(shown["WP"].r.bottom, shown["Static1"].r.top) << "rows 0, 1 and 2";
  EXPECT_LE(shown["Static1"].r.bottom, shown["LV"].r.top);
  // A lower bound, as the grid may stretch the list view beyond the 300 by 150 it asks for.
  EXPECT_GE(shown["LV"].r.right - shown["LV"].r.left, 300) << "its preferred width";
  EXPECT_GE(shown["LV"].r.bottom - shown["LV"].r.top, 150) << "its preferred height";

  cairo_surface_t* shot = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS) << out;
  const unsigned char* data = cairo_image_surface_get_data(shot);
  const int stride = cairo_image_surface_get_stride(shot);
  // Rows are stride bytes apart and each pixel takes four bytes; the mask drops the top byte,
  // which is not colour. The printed coordinates are used directly as picture coordinates.
  auto pixel = [&](int x, int y) { return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF; };
  constexpr std::uint32_t kStrip = 0xE0E6F0;  // the label strip's colour
  // Three pixels in from the top right corner lies within the label strip.
  EXPECT_EQ(pixel(top.right - 3, top.top + 3), kStrip) << "the top-level is a box of the harness";
  int standIns = 0;
  for (const auto& [name, s] : shown) {
    if (s.kind != "stand-in") continue;
    ++standIns;
    EXPECT_EQ(pixel(s.r.right - 3, s.r.top + 3), kStrip) << name << " " << png;
  }
  EXPECT_EQ(standIns, 0) << "every control of this description is built";
  EXPECT_EQ(shown["LV"].kind, "control");
  EXPECT_EQ(pixel(top.left - 2, top.top + 20), 0u) << "nothing outside the top-level";
  cairo_surface_destroy(shot);
  // A description that does not exist writes no picture; options it does not know get the usage.
  const std::string none = (dir / "none.png").string();
  EXPECT_NE(q7test::RunCommand("env -u DISPLAY Q7_HEADLESS=1 timeout 20 " + harness.string() +
                               " ui NO_SUCH.UI --screenshot " + none).find("no UI description"),
            std::string::npos);
  // The failure must come before the picture is opened for writing, so not even an empty file may
  // be left.
  EXPECT_FALSE(std::filesystem::exists(none));
  EXPECT_NE(q7test::RunCommand("env -u DISPLAY Q7_HEADLESS=1 timeout 20 " + harness.string() + " ui Q7_FILTER_DLG.UI --bogus")
                .find("usage: q7-ui-harness"),
            std::string::npos);
}

}  // namespace
