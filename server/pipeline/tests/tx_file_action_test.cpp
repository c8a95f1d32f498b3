// The file transmit action without a network: the factory, what it saves and loads (no FileId), how its
// runs record and leave nothing behind. The multicast side on a real network is in the transports' tests.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/storage/chunk.h"
#include "server/pipeline/action_factory.h"
#include "server/pipeline/debug_actions.h"
#include "server/pipeline/file_action.h"
#include "server/pipeline/tx_file_action.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/pipeline/prefs_scope.h"
#include "tests/pipeline/saved_output.h"
#include "tests/pipeline/test_host.h"
#include "tests/recorder/recorder_double.h"
#include "tests/temp_home.h"

using namespace q7;
using q7::testing::CTestOutputStream;

namespace {

namespace fs = std::filesystem;

// The members are destroyed in reverse order, so the item and its action tree go first, while the
// recorder maker, the preferences and the home folder still exist. Keep this order, because an
// action that is still running deletes its temporary file on release.
class TxFileActionTest : public ::testing::Test {
 protected:
  TxFileActionTest() {
    // The folder must be set before the action is made, so that its recording path lies below the
    // test's own home.
    prefs->SetString("Voren.QM.Directories.TelemetryTempFolder", TempFolder().wstring());
    tx = MakeTxFile(out);
  }

  fs::path TempFolder() const { return home / "telemetry-temp"; }
  static CPacketTxFile* MakeTxFile(CTestOutputStream& stream) {
    // The cast gives null when the factory returns nothing or another type, so a test that doubts
    // this must check tx first.
    auto* made = dynamic_cast<CPacketTxFile*>(CPacketActionFactory::Instance().Create(&stream.Action(), "TxFile"));
    if (made != nullptr) made->SetOutputStream(&stream);
    return made;
  }
  // A recording path is the temporary folder, then a folder named after the FileId, then the file
  // of the run; the id is therefore the name of the parent folder.
  static std::string FileIdOf(CPacketTxFile& action) {
    return fs::path(action.GetRecordingPath()).parent_path().filename().string();
  }

  q7test::TempHome home;
  q7::testing::CPrefsScope prefs;
  q7::testing::CRecorderMakerScope recorders;
  q7::testing::CTestItem item;
  // Refers to an output held by the item, so it must be declared after it.
  CTestOutputStream& out = item.AddOutput(L"o");
  CPacketTxFile* tx = nullptr;  // owned by the tree
};

}  // namespace

TEST_F(TxFileActionTest, TheFactoryMakesAMulticastActionThatVisitorsSeeAsTxFileAlone) {
  ASSERT_NE(tx, nullptr);
  EXPECT_STREQ(tx->GetTypeName(), "TxFile");
  EXPECT_TRUE(out.Action().FindChild(tx));
  EXPECT_EQ(out.multicast, tx);  // the output's image route finds it as its multicast action
  EXPECT_EQ(tx->GetChildCount(), 0u);  // the record action is none of the children
  new CPacketDebug(tx);

  // Each override adds its own word, so the exact trace proves two things: the action is not
  // visited a second time as a multicast or file action, and the walk does not go on to the Debug
  // child added above.
  struct CVisitor final : CPacketActionVisitor {
    void VisitTxFile(CPacketTxFile* visited) override { trace += visited != nullptr ? "TxFile" : "null"; }
    void VisitTxMulticast(CPacketTxMC*) override { trace += "Tx"; }
    void VisitFile(CPacketFile*) override { trace += "File"; }
    void VisitDebug(CPacketDebug*) override { trace += "Debug"; }
    std::string trace;
  } visitor;
  out.Action().Accept(visitor);
  EXPECT_EQ(visitor.trace, "TxFile");
}

TEST_F(TxFileActionTest, ItSavesTheSettingsOfTxAndEveryConstructionRecordsUnderANewFileId) {
  tx->SetName(L"backup");
  tx->SetInterface(L"v0");
  new CPacketDebug(tx);
  const std::string fileId = FileIdOf(*tx);
  q7test::TempDir dir;
  const fs::path saved = dir / "output.xml";
  ASSERT_TRUE(q7::testing::SaveOutputFile(out, saved));
  auto xpath = [&](const std::string& expression) { return q7::testing::XPath(saved, expression); };
  EXPECT_EQ(xpath("string(//Output/DAQ/Actions/TxFile/@Name)"), "backup");
  EXPECT_EQ(xpath("string(//Output/DAQ/Actions/TxFile/@Interface)"), "v0");
  // Neither the FileId nor an element for the inner record action is written; the one child
  // element is the Debug action.
  EXPECT_EQ(xpath("count(//Output/DAQ/Actions/TxFile/@FileId)"), "0");
  EXPECT_EQ(xpath("count(//File)"), "0");
  EXPECT_EQ(xpath("count(//Output/DAQ/Actions/TxFile/*)"), "1");  // its Debug child

  // A FileId written by hand is not read either.
  const std::string element = "<Output Name=\"again\"><DAQ><Actions><TxFile Name=\"backup\" Interface=\"v0\" "
                              "FileId=\"" + fileId + "\"/></Actions></DAQ></Output>";
  // Starts with the id of the first action, which the hand-written element also carries. A loaded
  // action that took it over, or two loads that shared one, would make the insert below fail.
  std::set<std::string> fileIds{fileId};
  for (int load = 0; load < 2; ++load) {
    IChunkReader* root = nullptr;
    ASSERT_TRUE(Storage::CreateXMLMemoryReader(element.data(), element.size(), &root));
    // A new output for each load, so that exactly one child is expected in it.
    CTestOutputStream& again = item.AddOutput(L"again" + std::to_wstring(load));
    again.Load(root->FirstChild());
    // The reader is destroyed before the checks, so the loaded action has to stand without it.
    root->Destroy();
    ASSERT_EQ(again.Action().GetChildCount(), 1u);
    auto* loaded = dynamic_cast<CPacketTxFile*>(again.Action().GetChild(0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetName(), L"backup");
    EXPECT_EQ(loaded->GetInterface(), L"v0");
    EXPECT_TRUE(fileIds.insert(FileIdOf(*loaded)).second) << load;
  }
}

TEST_F(TxFileActionTest, EveryRunRecordsIntoATemporaryFileThatStopDeletesWithItsFolder) {
  // Taken before the first Start: the FileId belongs to the action and stays the same over its
  // runs, while the file name changes with each run.
  const fs::path folder = TempFolder() / FileIdOf(*tx);
  std::set<fs::path> runs;
  for (int run = 0; run < 2; ++run) {
    tx->Start();
    EXPECT_EQ(out.renewals.size(), 1u);  // the race-control side started too
    auto recorder = recorders.Last();
    const fs::path path = tx->GetRecordingPath();
    // The path the action reports and the one its recorder was given must be the same, since the
    // file is looked up by the former.
    EXPECT_EQ(fs::path(recorder->Path()), path);
    EXPECT_EQ(path.parent_path(), folder);
    ASSERT_TRUE(fs::exists(path));
    runs.insert(path);
    item.Deliver(*q7::testing::MakeData(1, 2, 3, {4}));
    EXPECT_EQ(recorder->Packets().size(), 1u);  // recorded though nothing could be sent
    tx->NewSegment();  // the image route closes the segment before it serves the file
    tx->Stop();
    EXPECT_EQ(recorder->Calls(), (std::vector<std::string>{"Start", "StartNewSegment", "Stop"}));
    // Stop takes back the renewal that Start added, so the next round again finds exactly one.
    EXPECT_TRUE(out.renewals.empty());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(folder));
    // Once stopped, the path carries the nil GUID as its file name and no longer points to a run.
    EXPECT_EQ(fs::path(tx->GetRecordingPath()).stem(), "00000000-0000-0000-0000-000000000000");
  }
  // Two entries mean that the second run did not reuse the first file name.
  EXPECT_EQ(runs.size(), 2u);
  tx->Stop();  // nothing left: silently nothing
  // Only the folder of the FileId is removed; the configured folder above it stays.
  EXPECT_TRUE(fs::exists(TempFolder()));
}

TEST_F(TxFileActionTest, ReleasingARunningTreeLeavesNoTemporaryFile) {
  tx->Start();
  // Path and recorder are fetched while the action runs, because tx must not be used after
  // Release.
  const fs::path path = tx->GetRecordingPath();
  auto recorder = recorders.Last();
  ASSERT_TRUE(fs::exists(path));
  out.Action().RemoveChild(tx);
  // There is no Stop before this: the release has to end the recording, delete the file with its
  // folder and clear the output's multicast pointer.
  tx->Release();
  EXPECT_EQ(out.multicast, nullptr);
  EXPECT_EQ(recorder->Calls().back(), "Stop");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path.parent_path()));
}

TEST_F(TxFileActionTest, ASecondStartRemovesTheFirstRunsTemporaryFile) {
  tx->Start();
  const fs::path first = tx->GetRecordingPath();
  // Must be fetched before the second Start, after which Last would give the recorder of the new
  // run.
  auto firstRecorder = recorders.Last();
  ASSERT_TRUE(fs::exists(first));
  tx->Start();  // the running file is finished first, and being temporary it goes
  EXPECT_EQ(firstRecorder->Calls().back(), "Stop");
  EXPECT_FALSE(fs::exists(first));
  const fs::path second = tx->GetRecordingPath();
  EXPECT_NE(second, first);
  ASSERT_TRUE(fs::exists(second));
  tx->Stop();
  EXPECT_FALSE(fs::exists(second));
  // Both runs share this folder, so it can go only when the second one has stopped.
  EXPECT_FALSE(fs::exists(first.parent_path()));
}
