// The record action over the recorder double: metadata per stream and file, numbered copies, what is
// never recorded, states, FileId in saved configurations, paths in a temporary home, deletion on stop,
// a second Start, and the image route's thread against Start and Stop.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/app/guid_text.h"
#include "common/storage/chunk.h"
#include "server/pipeline/action_factory.h"
#include "server/pipeline/debug_actions.h"
#include "server/pipeline/file_action.h"
#include "server/pipeline/image_recorder.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/pipeline/test_host.h"
#include "tests/pipeline/prefs_scope.h"
#include "tests/pipeline/saved_output.h"
#include "tests/recorder/recorder_double.h"
#include "tests/temp_home.h"

using namespace q7;
using q7::testing::CPrefsScope;
using q7::testing::CRecorderDouble;
using q7::testing::CTestOutputStream;
using q7::testing::CRecordAction;
using q7::testing::PacketPtr;
using q7::testing::StreamIdHex;

namespace {

namespace fs = std::filesystem;

// Drives the record action with the real recorder replaced by a double that logs calls and keeps
// the packets it receives. The fixture hangs the action under a test output and points its
// temporary folder into a home of its own. Tests then call Start, deliver packets and call Stop,
// and compare the double's log with the action's statistics, its path and the files on disk. A
// recorder comes into being in Start, so a test fetches it from the maker scope after that call.
// Most packets travel through the test item and the action tree; a few tests call the handlers
// directly.
constexpr const char* kTempKey = "Voren.QM.Directories.TelemetryTempFolder";
constexpr const char* kImageKey = "Voren.QM.Directories.TelemetryImageFolder";
// File name the recording path ends in while no run is active, both before the first Start and
// after a Stop.
const std::wstring kNullRun = L"00000000-0000-0000-0000-000000000000.q7img";

class FileActionTest : public ::testing::Test {
 protected:
  FileActionTest() {
    prefs->SetString(kTempKey, TempFolder().wstring());
    // Passing the parent to the constructor puts the action into the tree, which then owns it; the
    // fixture keeps a plain pointer and must not delete it.
    file = new CPacketFile(&out.Action());
  }

  fs::path TempFolder() const { return home / "telemetry-temp"; }
  static fs::path PathOf(CPacketFile& action) { return fs::path(action.GetRecordingPath()); }
  // Reads the identifier back from the path, whose layout is temp folder, FileId, run file: the
  // parent folder's name is the FileId.
  static std::string FileIdOf(CPacketFile& action) { return PathOf(action).parent_path().filename().string(); }

  void Deliver(const PacketPtr& packet) { item.Deliver(*packet); }
  void DeliverStream(std::uint8_t seed) { Deliver(q7::testing::MakeStreamInfo(seed)); }
  // Builds a throwaway packet from the seed and copies its stream id out. The same seed gives the
  // same id, which is how a document stored by SetDocument is found for a packet sent by
  // DeliverStream.
  static std::vector<std::uint8_t> IdOf(std::uint8_t seed) {
    auto packet = q7::testing::MakeStreamInfo(seed);
    const std::uint8_t* id = AsStreamInfo(*packet).GetStreamId();
    return std::vector<std::uint8_t>(id, id + kStreamIdSize);
  }
  static std::string Hex(std::uint8_t seed) { return StreamIdHex(IdOf(seed).data()); }
  void SetDocument(std::uint8_t seed, const std::string& text) {
    item.input.metaData[IdOf(seed)] = std::vector<std::uint8_t>(text.begin(), text.end());
  }

  // Members are destroyed in reverse order, so the item with its action tree goes before the
  // recorder maker, the preferences and the home folder that the actions use. Keep this order when
  // adding members.
  q7test::TempHome home;
  CPrefsScope prefs;
  q7::testing::CRecorderMakerScope recorders;
  q7::testing::CTestItem item;
  CTestOutputStream& out = item.AddOutput(L"o");
  CPacketFile* file = nullptr;  // owned by the tree
};

}  // namespace

TEST_F(FileActionTest, EachStreamsMetaDataOnceAndAReferenceOnReturn) {
  SetDocument(1, "document A");
  SetDocument(2, "document B");
  file->Start();
  std::shared_ptr<CRecorderDouble> recorder = recorders.Last();
  ASSERT_TRUE(recorder);
  // The first 1 and the 2 each bring their document, the return to 1 brings just a reference, and
  // the last 1 repeats the current stream and adds no call. With Start that makes four calls for
  // four packets.
  for (std::uint8_t seed : {1, 2, 1, 1}) DeliverStream(seed);
  EXPECT_EQ(recorder->Calls(), (std::vector<std::string>{"Start", "OnStreamInfo " + Hex(1) + " document A",
                                                         "OnStreamInfo " + Hex(2) + " document B",
                                                         "OnMetaData " + Hex(1)}));
  EXPECT_EQ(recorder->Packets().size(), 4u);  // stream information is recorded too

  // A stream whose metadata is not to be had yet: nothing, and the next stream information asks again.
  DeliverStream(3);
  DeliverStream(3);
  EXPECT_EQ(recorder->Calls().size(), 4u);
  SetDocument(3, "document C");
  DeliverStream(3);
  DeliverStream(3);
  EXPECT_EQ(recorder->Calls().back(), "OnStreamInfo " + Hex(3) + " document C");
  // Of the four deliveries of stream 3, one added a call, 4 + 1 = 5, but all four were recorded as
  // packets, 4 + 4 = 8.
  EXPECT_EQ(recorder->Calls().size(), 5u);
  EXPECT_EQ(recorder->Packets().size(), 8u);
  file->Stop();
}

TEST_F(FileActionTest, AnActionWithoutParentAsksNobodyForMetaData) {
  // Lives on the stack outside any tree, so the handlers are called directly instead of through
  // the item.
  CPacketFile alone(nullptr);
  alone.Start();
  auto info = q7::testing::MakeStreamInfo(1);
  alone.OnStreamInfo(AsStreamInfo(*info));
  alone.OnStreamInfo(AsStreamInfo(*info));
  // With no parent to supply a document, stream information leaves no metadata call behind, yet
  // both packets are still recorded.
  EXPECT_EQ(recorders.Last()->Calls(), (std::vector<std::string>{"Start"}));
  EXPECT_EQ(recorders.Last()->Packets().size(), 2u);
  alone.Stop();
}

TEST_F(FileActionTest, EveryNewFileGetsTheCurrentStreamsMetaDataAgain) {
  SetDocument(1, "document A");
  file->Start();
  DeliverStream(1);
  file->Stop();
  file->Start();  // a new file, which holds no metadata yet
  DeliverStream(1);
  file->Start();  // and again without a Stop in between
  DeliverStream(1);
  const auto made = recorders.Made();
  ASSERT_EQ(made.size(), 3u);
  // Entry 0 is Start, so entry 1 is the first thing the new file receives. A reference in its
  // place would point to metadata this file does not hold.
  for (const auto& recorder : made) EXPECT_EQ(recorder->Calls()[1], "OnStreamInfo " + Hex(1) + " document A");
  file->Stop();
}

TEST_F(FileActionTest, CopiesAreNumberedWhileThePacketsPassedOnStayAsTheyCame) {
  auto* child = new CRecordAction(file);
  child->keepBytes = true;
  file->Start();
  auto recorder = recorders.Last();

  std::vector<PacketPtr> sent;
  sent.push_back(q7::testing::MakeData(1, 2, 100, {1, 2, 3}));
  // Two packets share the number 700 and a later one has 65535, so the expected 0, 1, 2 and so on
  // cannot come from the packets themselves.
  sent.back()->SetSequence(700);
  sent.push_back(q7::testing::MakeData(1, 2, 200, {4, 5}));
  sent.back()->SetSequence(700);
  sent.push_back(q7::testing::MakeType2({9, 9, 9}));
  sent.push_back(q7::testing::MakeRaceControl());
  sent.back()->SetSequence(65535);
  sent.push_back(q7::testing::MakeStreamInfo(4));
  std::uint32_t bytes = 0;
  for (const auto& packet : sent) {
    Deliver(packet);
    bytes += packet->GetLength();
    // The child must see the original bytes, which shows that the renumbering was done on a copy
    // and not on the packet passed on.
    EXPECT_EQ(child->Last(), std::vector<std::uint8_t>(packet->Bytes(), packet->Bytes() + packet->GetLength()));
  }
  // Never recorded, but still passed on.
  Deliver(q7::testing::MakeSilence(3));
  Deliver(q7::testing::MakeEndOfPlayback());
  Deliver(q7::testing::MakeType7());
  // One letter for the start and one for each of the eight packets: the five that are recorded and
  // the three that are not.
  EXPECT_EQ(child->Ops(), "sDDPPSQ47");

  const auto packets = recorder->Packets();
  ASSERT_EQ(packets.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(packets[i].size(), sent[i]->GetLength()) << i;
    // Bytes 5 and 6 hold the sequence number, high byte first. Numbering starts at 0 for the file
    // and rises by one per recorded packet, whatever its type.
    EXPECT_EQ((packets[i][5] << 8) | packets[i][6], static_cast<int>(i)) << i;
    std::vector<std::uint8_t> expected(sent[i]->Bytes(), sent[i]->Bytes() + sent[i]->GetLength());
    // Takes over the two renumbered bytes from the copy, so the comparison demands that all other
    // bytes equal the original.
    expected[5] = packets[i][5];
    expected[6] = packets[i][6];
    EXPECT_EQ(packets[i], expected) << i;
  }
  EXPECT_EQ(file->GetStatistics().GetPackets(), sent.size());
  EXPECT_EQ(file->GetStatistics().GetBytes(), bytes);
  EXPECT_EQ(file->GetStatistics().GetError(1), 0u);

  // A refused write is an error of kind 1 and no packet.
  recorder->refuseWrites = true;
  Deliver(sent[0]);
  EXPECT_EQ(file->GetStatistics().GetError(1), 1u);
  EXPECT_EQ(file->GetStatistics().GetPackets(), sent.size());
  // Five recorded, three not recorded and the refused one make 5 + 4 = 9, so a failed write does
  // not keep a packet from the children.
  EXPECT_EQ(child->Count(), sent.size() + 4);
  file->Stop();
}

TEST_F(FileActionTest, StateIsTheRecordersAloneAndErrorWithoutOne) {
  auto* child = new CRecordAction(file);
  child->state = kActionError;  // children do not count
  EXPECT_EQ(file->GetState(), kActionError);  // before Start: no recorder
  file->Start();
  auto recorder = recorders.Last();
  // The child reports kActionError throughout, so the kActionOk row can pass only if its state is
  // left out. The bare 7 checks that a value given outside the named states ends as an error.
  const struct {
    int recorderState;
    int expected;
  } cases[] = {{kRecorderStopped, kActionError}, {kRecorderIdle, kActionWarning}, {kRecorderWriting, kActionOk},
               {7, kActionError}};
  for (const auto& c : cases) {
    recorder->state = c.recorderState;
    EXPECT_EQ(file->GetState(), c.expected) << c.recorderState;
  }
  file->Stop();
  EXPECT_EQ(file->GetState(), kActionError);
}

TEST_F(FileActionTest, WithoutARecordingLayerStartMakesNoRecorderAndPacketsAreErrors) {
  // Overrides the maker installed by the fixture's scope. Start then has nothing to build a
  // recorder with, but must still start the children.
  SetImageRecorderMaker(nullptr);
  auto* child = new CRecordAction(file);
  file->Start();
  EXPECT_EQ(child->Ops(), "s");
  DeliverStream(1);
  Deliver(q7::testing::MakeData(1, 2, 3, {4}));
  // Has to be harmless without a recorder, since the calls that follow still expect a valid path
  // and working counters.
  file->NewSegment();
  EXPECT_EQ(PathOf(*file).parent_path(), TempFolder() / FileIdOf(*file));
  EXPECT_EQ(file->GetState(), kActionError);
  // The stream information and the data packet count one error each; both still reach the child.
  EXPECT_EQ(file->GetStatistics().GetError(1), 2u);
  EXPECT_EQ(file->GetStatistics().GetPackets(), 0u);
  EXPECT_EQ(child->Ops(), "sSD");
  file->Stop();
  EXPECT_EQ(child->Ops(), "sSDx");
  EXPECT_TRUE(recorders.Made().empty());
}

TEST_F(FileActionTest, PacketsOutsideStartAndStopTouchNoRecorder) {
  Deliver(q7::testing::MakeData(1, 2, 3, {4}));
  file->Start();
  file->Stop();
  Deliver(q7::testing::MakeData(1, 2, 3, {4}));
  // One packet came before Start and one after Stop. The total of 2 also shows that Start does not
  // reset the statistics.
  EXPECT_EQ(file->GetStatistics().GetError(1), 2u);
  // Zero refusals mean the stopped recorder was not even asked; the errors were counted by the
  // action itself.
  EXPECT_EQ(recorders.Last()->Refused(), 0u);
  EXPECT_TRUE(recorders.Last()->Packets().empty());
}

TEST_F(FileActionTest, PathIsTheTempFolderTheFileIdAndANewRunIdentifierPerStart) {
  // Taken once before the first run: the FileId must stay the same over all runs while the file
  // name changes.
  const std::string fileId = FileIdOf(*file);
  GUID parsed;
  ASSERT_TRUE(GuidFromUtf8(fileId, parsed));
  EXPECT_EQ(PathOf(*file), TempFolder() / fileId / fs::path(kNullRun));

  std::set<fs::path> paths;
  for (int run = 0; run < 3; ++run) {
    file->Start();
    const fs::path path = PathOf(*file);
    EXPECT_EQ(path.parent_path(), TempFolder() / fileId);
    EXPECT_EQ(path.extension(), ".q7img");
    ASSERT_TRUE(GuidFromUtf8(path.stem().string(), parsed)) << path;
    EXPECT_NE(path.filename(), fs::path(kNullRun));
    EXPECT_EQ(fs::path(recorders.Last()->Path()), path);  // the recorder records where the route looks
    EXPECT_TRUE(fs::exists(path));
    paths.insert(path);
    file->Stop();
    EXPECT_EQ(PathOf(*file).filename(), fs::path(kNullRun));
  }
  // A set drops duplicates, so three entries prove three different run identifiers.
  EXPECT_EQ(paths.size(), 3u);
  for (const auto& path : paths) EXPECT_TRUE(fs::exists(path)) << path;  // a record action keeps its files
}

TEST_F(FileActionTest, TheDefaultTempFolderLiesUnderTheCommonDataFolder) {
  // Must be set before LoadAll, which expands the variable. The expected path shows that LoadAll
  // also drops the folder stored by the fixture's constructor.
  q7test::ScopedEnv common("CommonAppData", (home / "common").string());
  prefs->LoadAll();  // defaults expanded afresh
  EXPECT_EQ(PathOf(*file), home / "common/Voren/Q7/Temp" / FileIdOf(*file) / fs::path(kNullRun));
}

TEST_F(FileActionTest, RecordingPathsExpandAndCanonicaliseTheirFolder) {
  q7test::ScopedEnv variable("Q7_RECORDING_TEST", (home / "var").string());
  GUID first;
  GUID second;
  ASSERT_TRUE(GuidFromUtf8("0123abcd-4567-89ef-0123-456789abcdef", first));
  ASSERT_TRUE(GuidFromUtf8("fedcba98-7654-3210-fedc-ba9876543210", second));
  // The identifiers are parsed from lower case but appear in the path in upper case, first as the
  // folder and then as the file name.
  const std::wstring names = L"0123ABCD-4567-89EF-0123-456789ABCDEF/FEDCBA98-7654-3210-FEDC-BA9876543210.q7img";
  // The flag selects which of the two folders counts, and "/elsewhere" fills the other to expose a
  // mix-up. With the variable set to home/var, "/a/../temp/" becomes home/var/temp, and
  // "//images/." becomes home/var/images. An unset variable stays in the text as written.
  const struct {
    const wchar_t* tempFolder;
    const wchar_t* imageFolder;
    bool temporary;
    std::wstring expectedFolder;
  } cases[] = {
      {L"%Q7_RECORDING_TEST%/a/../temp/", L"/elsewhere", true, (home / "var/temp").wstring()},
      {L"/elsewhere", L"%Q7_RECORDING_TEST%//images/.", false, (home / "var/images").wstring()},
      {L"%UNSET_Q7_VARIABLE%/t", L"", true, L"%UNSET_Q7_VARIABLE%/t"},
      {L"", L"", true, L""},  // relative: opened in the current folder
  };
  for (const auto& c : cases) {
    prefs->SetString(kTempKey, c.tempFolder);
    prefs->SetString(kImageKey, c.imageFolder);
    // An empty folder must not leave a leading slash, which would turn the relative path into an
    // absolute one.
    const std::wstring expected = c.expectedFolder.empty() ? names : c.expectedFolder + L"/" + names;
    EXPECT_EQ(MakeRecordingPath(first, second, c.temporary), expected) << c.tempFolder;
  }
}

TEST_F(FileActionTest, FileIdIsAlwaysSavedAndLoadsBack) {
  file->SetName(L"disk");
  // A child is added so that the round trip also covers nested actions; the parent owns it.
  new q7::CPacketDebug(file);
  const std::string fileId = FileIdOf(*file);
  q7test::TempDir dir;
  const fs::path saved = dir / "output.xml";
  ASSERT_TRUE(q7::testing::SaveOutputFile(out, saved));
  auto xpath = [&](const std::string& expression) { return q7::testing::XPath(saved, expression); };
  EXPECT_EQ(xpath("string(//Output/DAQ/Actions/File/@FileId)"), fileId);
  EXPECT_EQ(xpath("string(//Output/DAQ/Actions/File/@Name)"), "disk");
  EXPECT_EQ(xpath("count(//Output/DAQ/Actions/File/Debug)"), "1");

  IChunkReader* reader = nullptr;
  ASSERT_TRUE(Storage::CreateXMLFileReader(saved.wstring(), &reader));
  CTestOutputStream& again = item.AddOutput(L"again");
  // Loads into a second output of the same item, so the original action stays untouched and its
  // FileId can be compared. The reader is destroyed by hand once loading is done.
  again.Load(reader->FirstChild());
  reader->Destroy();
  ASSERT_EQ(again.Action().GetChildCount(), 1u);
  auto* loaded = dynamic_cast<CPacketFile*>(again.Action().GetChild(0));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(FileIdOf(*loaded), fileId);
  EXPECT_EQ(loaded->GetName(), L"disk");
  EXPECT_EQ(loaded->GetChildCount(), 1u);
}

TEST_F(FileActionTest, FileIdTextsThatAreNoIdentifierGiveANewOne) {
  // Parses one element from memory and loads it into the existing action, so state carries over
  // from call to call. A failing ASSERT leaves just this lambda, not the test.
  auto load = [&](const std::string& element) {
    IChunkReader* root = nullptr;
    ASSERT_TRUE(Storage::CreateXMLMemoryReader(element.data(), element.size(), &root));
    EXPECT_TRUE(file->LoadSettings(root->FirstChild()));
    root->Destroy();
  };
  // Braces and lower case are accepted on input, but the path shows the plain upper-case form.
  load("<File FileId=\"{0123abcd-4567-89ef-0123-456789abcdef}\"/>");
  EXPECT_EQ(FileIdOf(*file), "0123ABCD-4567-89EF-0123-456789ABCDEF");
  load("<File Name=\"n\"/>");  // absent: kept
  EXPECT_EQ(FileIdOf(*file), "0123ABCD-4567-89EF-0123-456789ABCDEF");
  // Starts with the current identifier, so the insert below fails if a bad text keeps the old one
  // or yields one already seen.
  std::set<std::string> seen{FileIdOf(*file)};
  // The last text has the right shape but ends in g, which is no hexadecimal digit.
  for (const char* text : {"", "not an id", "0123abcd-4567-89ef-0123-456789abcdeg"}) {
    load(std::string("<File FileId=\"") + text + "\"/>");
    GUID parsed;
    EXPECT_TRUE(GuidFromUtf8(FileIdOf(*file), parsed)) << text;
    EXPECT_TRUE(seen.insert(FileIdOf(*file)).second) << text;
  }
}

TEST_F(FileActionTest, DeleteOnStopTakesTheRunsFileAndAnEmptyFolder) {
  file->Start();
  const fs::path kept = PathOf(*file);
  file->Stop();
  ASSERT_TRUE(fs::exists(kept));

  // Set between two runs: it affects the file of the next run and leaves the one already kept
  // alone.
  file->SetDeleteOnStop(true);
  file->Start();
  const fs::path removed = PathOf(*file);
  ASSERT_TRUE(fs::exists(removed));
  file->Stop();
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_TRUE(fs::exists(kept));  // the folder holds another run's file, so it stays

  // With the kept file gone, the next run's file is the last one in the folder. Deleting it on
  // Stop empties the FileId folder, which is removed too, while the temp folder above it stays.
  fs::remove(kept);
  file->Start();
  file->Stop();
  EXPECT_FALSE(fs::exists(kept.parent_path()));
  EXPECT_TRUE(fs::exists(TempFolder()));
  file->Stop();  // nothing left to delete: silently nothing
}

TEST_F(FileActionTest, ASecondStartStopsTheRunningRecorderFirst) {
  file->Start();
  Deliver(q7::testing::MakeData(1, 2, 3, {4}));
  const fs::path first = PathOf(*file);
  file->Start();
  Deliver(q7::testing::MakeData(1, 2, 3, {5}));
  // The number before each entry tells the recorders apart. The old one has to stop before the new
  // one starts, so the two never run at once.
  EXPECT_EQ(recorders.Journal(), (std::vector<std::string>{"0 Start", "0 Stop", "1 Start"}));
  const auto made = recorders.Made();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]->Packets().size(), 1u);
  EXPECT_EQ(made[1]->Packets().size(), 1u);
  EXPECT_NE(PathOf(*file), first);
  EXPECT_TRUE(fs::exists(first));
  file->Stop();
  EXPECT_EQ(recorders.Journal().back(), "1 Stop");
}

TEST_F(FileActionTest, ReleasingARunningTreeFinishesItsFile) {
  file->Start();
  // This shared pointer keeps the double alive, so its log can still be read after the action has
  // been released.
  auto recorder = recorders.Last();
  // Detached first, so the tree no longer holds the action when it is released. The fixture's file
  // pointer must not be used after this.
  out.Action().RemoveChild(file);
  file->Release();
  EXPECT_EQ(recorder->Calls().back(), "Stop");
}

TEST_F(FileActionTest, TheFactoryMakesItAndVisitorsSeeItAlone) {
  IPacketAction* made = CPacketActionFactory::Instance().Create(&out.Action(), "File");
  auto* action = dynamic_cast<CPacketFile*>(made);
  ASSERT_NE(action, nullptr);
  // The factory attaches the new action to the parent it was given; the test does not add it by
  // hand.
  EXPECT_TRUE(out.Action().FindChild(made));
  EXPECT_STREQ(action->GetTypeName(), "File");
  new q7::CPacketDebug(action);

  struct CVisitor final : CPacketActionVisitor {
    void VisitFile(CPacketFile* visited) override { files.push_back(visited); }
    void VisitDebug(CPacketDebug*) override { ++debugs; }
    std::vector<CPacketFile*> files;
    int debugs = 0;
  } visitor;
  made->Accept(visitor);
  EXPECT_EQ(visitor.files, std::vector<CPacketFile*>{action});
  // The Debug child stays uncounted, so Accept calls the visitor for the action itself and does
  // not descend into its children.
  EXPECT_EQ(visitor.debugs, 0);
}

TEST_F(FileActionTest, TheImageRouteMeetsStartAndStopOnlyThroughLiveRecorders) {
  constexpr int kRuns = 100;
  std::atomic<bool> done{false};
  std::atomic<int> delivered{0};
  std::atomic<int> routed{0};
  // Plays the image route: it asks for a new segment, the path and the state without pause while
  // the main thread replaces recorders. The folder two levels up must be the temp folder at any
  // moment, with a run active or not.
  std::thread route([&] {
    while (!done.load()) {
      file->NewSegment();
      const fs::path path = PathOf(*file);
      EXPECT_EQ(path.parent_path().parent_path(), TempFolder());
      (void)file->GetState();
      routed.fetch_add(1);
    }
  });
  std::thread packets([&] {
    auto data = q7::testing::MakeData(1, 2, 3, {4, 5, 6});
    while (!done.load()) {
      // Calls the handler directly, past the item and the tree. Packets also arrive between a Stop
      // and the next Start and then count as errors.
      file->OnData(AsData(*data));
      delivered.fetch_add(1);
    }
  });
  for (int run = 0; run < kRuns; ++run) {
    file->Start();
    // Each run overlaps a packet and a route call at least.
    const int packetsBefore = delivered.load();
    // Both counters are read after Start, and Stop waits until each has moved on, so a run cannot
    // end before the two threads have made progress.
    const int routesBefore = routed.load();
    while (delivered.load() == packetsBefore || routed.load() == routesBefore) std::this_thread::yield();
    file->Stop();
  }
  // Has to come before the joins, because both loops end on this flag. The totals below are read
  // after the joins, when no thread can change them any more.
  done = true;
  route.join();
  packets.join();

  const auto made = recorders.Made();
  ASSERT_EQ(made.size(), static_cast<std::size_t>(kRuns));
  std::size_t recorded = 0;
  for (const auto& recorder : made) {
    const auto calls = recorder->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Start");
    // Exactly one Start and one Stop per recorder, even though other threads were using the action
    // during the change.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Start"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Stop"), 1);
    recorded += recorder->Packets().size();
  }
  // Every packet was either recorded or counted as an error: none went missing in a change of recorder.
  EXPECT_EQ(recorded, file->GetStatistics().GetPackets());
  // If, say, 500 packets were delivered and 480 recorded, the error count must be 20.
  EXPECT_EQ(recorded + file->GetStatistics().GetError(1), static_cast<std::size_t>(delivered.load()));
}
