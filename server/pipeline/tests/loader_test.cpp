/*
 * Exercises how a tree of packet actions is built from XML, saved and loaded again, and how
 * messages about unknown types reach the application log. LoadOutput wraps a fragment and loads it
 * into a new output of the shared test item; Shape then flattens the resulting tree into a short
 * text that one comparison can check. The log capture runs alongside, so silence is tested as well
 * as messages. Two plain tests at the end cover message trimming and name loading without the
 * fixture.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/storage/chunk.h"
#include "server/pipeline/action_factory.h"
#include "server/pipeline/action_log.h"
#include "server/pipeline/debug_actions.h"
#include "tests/log_capture/log_capture.h"
#include "tests/pipeline/saved_output.h"
#include "tests/pipeline/test_host.h"
#include "tests/temp_home.h"

using namespace q7;
using q7::testing::CTestItem;
using q7::testing::CTestOutputStream;
using q7::testing::CTraceVisitor;

namespace {

// The application log goes to a capturing sink for the test's lifetime.
struct LoaderFixture : ::testing::Test {
  // Loads <Output Name="o"><DAQ>{actions}</DAQ></Output> into a new output of the item.
  CTestOutputStream& LoadOutput(const std::string& actions) {
    // The reader's root sits one level above the document element, so FirstChild below yields the
    // Output element itself.
    const std::string xml = "<Output Name=\"o\"><DAQ>" + actions + "</DAQ></Output>";
    // A failed EXPECT does not leave the function, so root starts as null and is tested again
    // before use.
    IChunkReader* root = nullptr;
    EXPECT_TRUE(Storage::CreateXMLMemoryReader(xml.data(), xml.size(), &root));
    CTestOutputStream& out = item.AddOutput(L"unnamed");
    if (root != nullptr) {
      if (IChunkReader* element = root->FirstChild()) out.Load(element);
      // The elements belong to the reader, so the loaded tree has to stand on its own once root is
      // destroyed.
      root->Destroy();
    }
    return out;
  }

  // The action passed in adds nothing to the trace itself; its children appear in parentheses,
  // with grandchildren nested inside.
  std::string Shape(IPacketAction& action) {
    CTraceVisitor visitor;
    action.Accept(visitor);
    return visitor.trace;
  }

  // Declared before item and therefore destroyed after it, so the capture outlives the whole
  // action tree.
  q7::testing::CLogCapture log;
  CTestItem item;
};

const std::wstring kUnknownTx = L"Unknown action type (\"tx\"). Configuration may not work as expected";

}  // namespace

TEST_F(LoaderFixture, LoadsTheShapeAndSavesItBack) {
  CTestOutputStream& out = LoadOutput(
      "<Actions><Debug Name=\"outer\"><Rx Name=\"r\"/><Debug Name=\"inner\"/></Debug><Debug/></Actions>");
  EXPECT_EQ(out.GetName(), L"o");
  EXPECT_EQ(Shape(out.Action()), "(Debug(Rx)(Debug))(Debug)");
  // An ASSERT, because the lines below dereference the children.
  ASSERT_EQ(out.Action().GetChildCount(), 2u);
  IPacketAction* outer = out.Action().GetChild(0);
  EXPECT_EQ(outer->GetName(), L"outer");
  EXPECT_EQ(outer->GetChild(0)->GetName(), L"r");
  EXPECT_EQ(out.Action().GetChild(1)->GetName(), L"");
  // The root of a nested action is the item's root, above the output's own action, so the chain of
  // parents runs on past the output.
  EXPECT_EQ(outer->GetChild(1)->GetRoot(), &item.Root());
  EXPECT_TRUE(log.Lines().empty());

  q7test::TempDir dir;
  const std::wstring path = (dir / "output.xml").wstring();
  ASSERT_TRUE(q7::testing::SaveOutputFile(out, dir / "output.xml"));

  auto xpath = [&](const std::string& expr) { return q7::testing::XPath(dir / "output.xml", expr); };
  EXPECT_EQ(xpath("string(//Output/DAQ/Actions/Debug[1]/@Name)"), "outer");
  EXPECT_EQ(xpath("string(//Output/DAQ/Actions/Debug[1]/Rx/@Name)"), "r");
  EXPECT_EQ(xpath("string(//Output/DAQ/Actions/Debug[1]/Debug/@Name)"), "inner");
  EXPECT_EQ(xpath("count(//Output/DAQ/Actions/Debug[2]/@Name)"), "0");  // an empty name is not written
  EXPECT_EQ(xpath("count(//Output/DAQ/Actions/*)"), "2");

  // What was saved loads back into the same tree.
  IChunkReader* reader = nullptr;
  ASSERT_TRUE(Storage::CreateXMLFileReader(path, &reader));
  IChunkReader* element = reader->FirstChild();
  ASSERT_NE(element, nullptr);
  CTestOutputStream& again = item.AddOutput(L"again");
  again.Load(element);
  reader->Destroy();
  EXPECT_EQ(Shape(again.Action()), Shape(out.Action()));
  EXPECT_EQ(again.Action().GetChild(0)->GetChild(1)->GetName(), L"inner");
}

TEST_F(LoaderFixture, UnknownTypesAreLoggedAndSkippedWithTheirChildren) {
  // The container is accepted as "actions" too, but type names are case-sensitive: "debug" is
  // unknown while "Debug" is built. The Debug inside tx goes with its parent and causes no message
  // of its own.
  CTestOutputStream& out = LoadOutput("<actions><tx><Debug/></tx><Debug/><debug/><Rx/></actions>");
  EXPECT_EQ(Shape(out.Action()), "(Debug)(Rx)");
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(log.Lines()[0].level, 2);
  EXPECT_EQ(log.Lines()[0].text, kUnknownTx);
  EXPECT_EQ(log.Lines()[1].text, L"Unknown action type (\"debug\"). Configuration may not work as expected");
}

TEST_F(LoaderFixture, OtherElementsBuildNothingSilently) {
  struct Case {
    // In turn: a container without children, a known type under another element, and an empty DAQ.
    const char* daq;
  } cases[] = {{"<Actions/>"}, {"<Filters><Debug/></Filters>"}, {""}};
  for (const Case& c : cases) {
    CTestOutputStream& out = LoadOutput(c.daq);
    EXPECT_EQ(out.Action().GetChildCount(), 0u) << c.daq;
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(LoaderFixture, NestedRootIsSkippedWithoutALeak) {
  // Under ASan a leaked root or subtree fails the binary at exit.
  CTestOutputStream& out = LoadOutput("<Actions><root><Debug/><Rx/></root><Debug><root/></Debug></Actions>");
  EXPECT_EQ(Shape(out.Action()), "(Debug)");
  // One message for each of the two nested roots; the Debug and Rx inside the first are dropped
  // without any.
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(log.Lines()[0].text, L"Unknown action type (\"root\"). Configuration may not work as expected");
}

TEST_F(LoaderFixture, LoadedActionsKnowTheirOutputStream) {
  CTestOutputStream& out = LoadOutput("<Actions><Debug><Rx/></Debug></Actions>");
  auto* debug = static_cast<CPacketAction*>(out.Action().GetChild(0));
  EXPECT_EQ(debug->GetOutputStream(), &out);
  EXPECT_EQ(static_cast<CPacketAction*>(debug->GetChild(0))->GetOutputStream(), &out);
}

TEST_F(LoaderFixture, RegisteringReplacesAndNullCreatorsAreUnknown) {
  // The factory is one instance for the whole process, so whatever is registered here outlasts the
  // test.
  auto& factory = CPacketActionFactory::Instance();
  int made = 0;
  factory.Register("Debug", [&made](IPacketAction* parent) -> IPacketAction* {
    ++made;
    // Builds another type than the name says, so the trace shows which creator ran.
    return new CPacketRxMC(parent);
  });
  factory.Register("Nothing", [](IPacketAction*) -> IPacketAction* { return nullptr; });
  CTestOutputStream& out = LoadOutput("<Actions><Debug/><Nothing><Debug/></Nothing></Actions>");
  // Restored before the first check, as a failing ASSERT would return early and leave a creator
  // that refers to the dead local made.
  factory.Register("Debug", [](IPacketAction* parent) -> IPacketAction* { return new CPacketDebug(parent); });
  // One, not two: the Debug under Nothing is not created once its parent's creator has returned
  // null.
  EXPECT_EQ(made, 1);
  EXPECT_EQ(Shape(out.Action()), "(Rx)");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].text, L"Unknown action type (\"Nothing\"). Configuration may not work as expected");
}

TEST(LogActionMessage, TrimsLineFeedsAndNeedsALogManager) {
  GetAppContext()->SetLogMgr(nullptr);
  LogActionMessage(2, "nobody hears {}", "this");  // no manager: nothing happens

  std::vector<q7::testing::LogLine> lines;
  {
    q7::testing::CLogCapture log;
    LogActionMessage(0, "\n\nfilter \"{}\" gone\n\n", "Ä1");
    // The text becomes "x\n\n" after formatting, so both line feeds go only if trimming follows
    // the insertion of the arguments.
    LogActionMessage(1, "{}\n", "x\n");
    // Copied out while the capture still exists.
    lines = log.Lines();
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 0);
  EXPECT_EQ(lines[0].text, L"filter \"\u00c41\" gone");
  EXPECT_EQ(lines[1].text, L"x");
}

TEST(LoadSettings, AnEmptyOrMissingNameLeavesTheNameAsItWas) {
  struct Case {
    const char* xml;
    const wchar_t* expected;
  } cases[] = {{"<Debug Name=\"\"/>", L"kept"}, {"<Debug/>", L"kept"}, {"<Debug Name=\"new\"/>", L"new"}};
  for (const Case& c : cases) {
    IChunkReader* root = nullptr;
    ASSERT_TRUE(Storage::CreateXMLMemoryReader(c.xml, std::strlen(c.xml), &root));
    CPacketDebug action(nullptr);
    // Set beforehand, so that an empty attribute overwriting the name would show.
    action.SetName(L"kept");
    EXPECT_TRUE(action.Load(root->FirstChild()));
    EXPECT_EQ(action.GetName(), c.expected) << c.xml;
    root->Destroy();
  }
}
