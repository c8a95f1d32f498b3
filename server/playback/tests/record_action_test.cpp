// The record action ("File", and TxFile's record side) over the real recorder: what reaches the
// file, when a temporary file goes, and what a file that cannot be opened costs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <thread>

#include "server/runtime/io_service.h"
#include "server/pipeline/file_action.h"
#include "server/playback/image_items.h"
#include "server/playback/image_recorder.h"
#include "server/playback/tests/image_test_util.h"
#include "tests/log_capture/log_capture.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/pipeline/prefs_scope.h"
#include "tests/pipeline/test_host.h"
#include "tests/temp_home.h"

namespace fs = std::filesystem;
using namespace q7;
using q7::testing::Only;
using q7::testing::PythonRead;

namespace {

constexpr const char* kTempKey = "Voren.QM.Directories.TelemetryTempFolder";

class RecordActionTest : public ::testing::Test {
 protected:
  RecordActionTest() {
    stream::RegisterImageFileItems();
    prefs->SetString(kTempKey, (home / "temp").wstring());
    SetImageRecorderMaker([this](const std::wstring& path) {
      CImageRecorderOptions options;
      options.io = &io;
      return std::make_shared<CImageRecorder>(path, options);
    });
    file = new CPacketFile(&out.Action());
  }
  ~RecordActionTest() override {
    io.Stop();
    SetImageRecorderMaker(nullptr);
  }

  void Deliver(const q7::testing::PacketPtr& packet) { item.Deliver(*packet); }
  // Every queued file operation has run once this returns.
  void Drain() {
    io.Stop();
    io.Start();
  }

  q7::CIOService io{4};  // started by each test when it wants the file operations to run
  q7test::TempHome home;
  q7::testing::CPrefsScope prefs;
  q7::testing::CTestItem item;
  q7::testing::CTestOutputStream& out = item.AddOutput(L"o");
  CPacketFile* file = nullptr;  // owned by the tree
};

TEST_F(RecordActionTest, TheFileHoldsTheDocumentThenThePacketsInOrder) {
  io.Start();
  auto info = q7::testing::MakeStreamInfo(1);
  const std::uint8_t* id = AsStreamInfo(*info).GetStreamId();
  const std::string document = "<channels>one</channels>";
  item.input.metaData[std::vector<std::uint8_t>(id, id + 16)] = std::vector<std::uint8_t>(document.begin(), document.end());
  file->Start();
  Deliver(info);
  for (std::uint8_t i = 0; i < 5; ++i) Deliver(q7::testing::MakeType2({i}));
  const fs::path path(file->GetRecordingPath());
  file->Stop();
  Drain();
  const std::vector<std::string> lines = PythonRead(path);
  ASSERT_GE(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines.at(4).substr(0, 12), "metadata 24 ");
  const std::vector<std::string> packets = Only(lines, "packet");
  ASSERT_EQ(packets.size(), 6u);
  // Copies numbered in recording order: stream information 0, then 1 to 5 with their payloads.
  EXPECT_NE(packets[0].find(" 0 0 71370000"), std::string::npos) << packets[0];
  for (std::size_t i = 1; i < packets.size(); ++i)
    EXPECT_NE(packets[i].find(" 2 713702000100" + fmt::format("{:02x}{:02x}", i, i - 1)), std::string::npos)
        << packets[i];
}

TEST_F(RecordActionTest, ATemporaryFileGoesOnlyOnceItsQueuedCloseHasRun) {
  // The pool starts only after Stop: an open still queued at Stop must not make the file again.
  file->SetDeleteOnStop(true);
  file->Start();
  const fs::path path(file->GetRecordingPath());
  Deliver(q7::testing::MakeType2({1}));
  file->Stop();
  EXPECT_FALSE(fs::exists(path));
  io.Start();
  Drain();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path.parent_path()));
  EXPECT_TRUE(fs::exists(home / "temp"));
}

TEST_F(RecordActionTest, AFileThatCannotBeOpenedCountsEveryPacketAsLost) {
  q7test::WriteFile(home / "temp", "a file where the folder should be");
  q7::testing::CLogCapture log;
  io.Start();
  file->Start();
  for (int i = 0; i < 20000 && q7::testing::CountLogLines(log, "for recording") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (std::uint8_t i = 0; i < 3; ++i) Deliver(q7::testing::MakeType2({i}));
  EXPECT_EQ(file->GetStatistics().GetError(1), 3u);
  EXPECT_EQ(file->GetState(), kActionError);
  file->Stop();
  Drain();
  EXPECT_EQ(q7::testing::CountLogLines(log, "for recording"), 1u);
}

}  // namespace
