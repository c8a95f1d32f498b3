// The image recorder on replaceable clocks and a real I/O pool, its files read back by the
// independent Python reader.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>

#include "server/runtime/io_service.h"
#include "server/playback/image_items.h"
#include "server/playback/image_recorder.h"
#include "server/playback/tests/image_test_util.h"
#include "tests/log_capture/log_capture.h"
#include "tests/temp_home.h"

namespace fs = std::filesystem;
using q7::CImageRecorder;
using q7::CImageRecorderOptions;
using q7::testing::MakeTime;
using q7::testing::Only;
using q7::testing::PythonRead;

namespace {

// A packet of type 2 whose one payload byte tells it apart.
std::vector<std::uint8_t> Packet(std::uint8_t tag) { return {0x71, 0x37, 2, 0, 1, 0, 0, tag}; }
// Covers the whole eight-byte packet, seven header bytes and the tag, so an expected line is built
// by appending this text to the reader's "packet <time> <offset> 2 ".
std::string PacketHex(std::uint8_t tag) { return q7::testing::HexOf(Packet(tag).data(), 8); }

// A recorder made in a test body is destroyed before the fixture's destructor stops the pool, so
// the io pointer in its options stays valid for its whole life. Keep recorders local to the test
// for that reason.
class ImageRecorderTest : public ::testing::Test {
 protected:
  ImageRecorderTest() {
    q7::stream::RegisterImageFileItems();
    io.Start();
  }
  ~ImageRecorderTest() override { io.Stop(); }

  // Wall time: 2026-07-01 08:00:00.000 plus the manual clock.
  CImageRecorderOptions Options() {
    CImageRecorderOptions options;
    options.io = &io;
    options.tickClock = ticks;
    // The lambda reads the fixture's clock through this, so the options must not outlive the
    // fixture.
    options.wallClock = [this] {
      CSystemTime now = MakeTime(2026, 7, 1, 8, 0, 0, 0);
      // Subtracts the clock's start value, so an untouched clock reads 08:00:00.000 and ticks of
      // 1'010'000 read 08:00:10.000. Setting the ticks back moves the wall time back as well.
      now.AddMilliseconds(static_cast<std::int64_t>(ticks->NowMs()) - 1'000'000);
      return now;
    };
    // A short check interval lets the idle test see the change soon after it moves the manual
    // clock.
    options.idleCheckMs = 2;
    return options;
  }

  // Waits until the recorder's queued file operations have run.
  static void Drain(CImageRecorder& recorder) {
    // Shared with the callback, so the promise still exists if the callback runs after the wait
    // has timed out and this function has returned.
    auto done = std::make_shared<std::promise<void>>();
    recorder.WhenWritten([done] { done->set_value(); });
    // A timeout here ends Drain but not the calling test, which goes on to its own checks.
    ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }

  // Polls in real time, about a millisecond a round, because the manual clock does not move by
  // itself. After some 20 seconds it gives up, and the state is read once more for the result.
  static bool WaitForState(CImageRecorder& recorder, int state) {
    for (int i = 0; i < 20000 && recorder.GetState() != state; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return recorder.GetState() == state;
  }

  void Write(CImageRecorder& recorder, std::uint8_t tag, bool expected = true) {
    const std::vector<std::uint8_t> p = Packet(tag);
    // The tag is printed as a number, since a uint8_t would be streamed as a character.
    EXPECT_EQ(recorder.Write(p.data(), p.size()), expected) << int(tag);
  }

  q7::CIOService io{4};
  // Both clocks in Options use this one object, so a single Advance moves ticks and wall time
  // together. The start value must equal the constant subtracted there.
  std::shared_ptr<plat::ManualClock> ticks = std::make_shared<plat::ManualClock>(1'000'000);
  q7test::TempDir dir;
};

// Five accepted packets give three segments: 1 and 2, then 3 and 4, then 5. A segment is left when
// a packet comes more than 10000 ms after its begin, or when the clock reads earlier than before.
TEST_F(ImageRecorderTest, SegmentsSpanAtMostTenSecondsAndAClockSetBackStartsOne) {
  const fs::path file = dir / "a" / "b.q7img";
  CImageRecorder recorder(file.wstring(), Options());
  Write(recorder, 0, false);  // before Start
  recorder.Start();
  Write(recorder, 1);
  ticks->Advance(10000);
  Write(recorder, 2);  // 10000 ms after the begin: same segment
  ticks->Advance(1);
  Write(recorder, 3);  // 10001 ms: a new one at offset 0
  ticks->Advance(500);
  Write(recorder, 4);
  ticks->Set(1'000'000 + 2000);  // the clock goes back
  Write(recorder, 5);
  recorder.Stop();
  Write(recorder, 6, false);  // after Stop
  // Written segments reach the file through queued operations, so the queue must run before the
  // reader opens the file.
  Drain(recorder);
  EXPECT_EQ(recorder.GetState(), q7::kRecorderStopped);

  const std::vector<std::string> lines = PythonRead(file);
  // The end time follows the clock at Stop, 08:00:02, although packets 3 and 4 carry later times.
  EXPECT_EQ(Only(lines, "prop"), (std::vector<std::string>{"prop version 2", "prop begin_time 2026-07-01T08:00:00.000",
                                                            "prop end_time 2026-07-01T08:00:02.000"}));
  // Skips the root line and the three prop lines. A data line ends with its packet count, and a
  // packet line carries its offset from the segment's begin: 10501 - 10001 = 500 for packet 4. A
  // segment ends where the next begins, so the second one ends before its own begin.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
            (std::vector<std::string>{
                "data 2026-07-01T08:00:00.000 2026-07-01T08:00:10.001 2",
                "packet 2026-07-01T08:00:00.000 0 2 " + PacketHex(1),
                "packet 2026-07-01T08:00:10.000 10000 2 " + PacketHex(2),
                "data 2026-07-01T08:00:10.001 2026-07-01T08:00:02.000 2",
                "packet 2026-07-01T08:00:10.001 0 2 " + PacketHex(3),
                "packet 2026-07-01T08:00:10.501 500 2 " + PacketHex(4),
                "data 2026-07-01T08:00:02.000 2026-07-01T08:00:02.000 1",
                "packet 2026-07-01T08:00:02.000 0 2 " + PacketHex(5),
            }));
}

// The first block leaves a file without segments, and the later ones append to that same file.
// Over three runs the clock moves 3000 ms in total, which gives the expected end time of 08:00:03.
TEST_F(ImageRecorderTest, StartThenStopWritesOnlyTheRootAndRunsAppend) {
  const fs::path file = dir / "r.q7img";
  {
    CImageRecorder recorder(file.wstring(), Options());
    recorder.Start();
    recorder.Stop();
    Drain(recorder);
  }
  // No packet came, so both times are empty and no data line follows. The root's length is the
  // file size less 12.
  EXPECT_EQ(PythonRead(file), (std::vector<std::string>{"root " + std::to_string(fs::file_size(file) - 12) + " " +
                                                            std::to_string(fs::file_size(file)),
                                                        "prop version 2", "prop begin_time ", "prop end_time "}));
  // Two runs of one recorder, then a new recorder: each appends; begin_time stays the first run's.
  const std::uint8_t id[16] = {0xAB};
  const std::vector<std::uint8_t> document = {'<', 'm', '/', '>'};
  {
    CImageRecorder recorder(file.wstring(), Options());
    for (std::uint8_t run = 1; run <= 2; ++run) {
      recorder.Start();
      // In the second run the recorder still knows the id, so the document is not handed over
      // again and both runs share one metadata segment.
      if (!recorder.HasMetaData(id)) recorder.OnStreamInfo(id, document);
      Write(recorder, run);
      ticks->Advance(1000);
      recorder.Stop();
    }
    EXPECT_TRUE(recorder.HasMetaData(id));
    Drain(recorder);
  }
  {
    CImageRecorder recorder(file.wstring(), Options());
    EXPECT_FALSE(recorder.HasMetaData(id));  // a new recorder writes the document again
    recorder.Start();
    recorder.OnStreamInfo(id, document);
    Write(recorder, 3);
    // For an id whose document this recorder has already written, a stream_id segment is enough.
    // It also closes the open data segment, so packet 4 begins a new one at offset 0 although the
    // clock has not moved.
    recorder.OnMetaData(id);
    Write(recorder, 4);
    ticks->Advance(1000);
    recorder.Stop();
    Drain(recorder);
  }
  const std::vector<std::string> lines = PythonRead(file);
  EXPECT_EQ(Only(lines, "prop begin_time"), (std::vector<std::string>{"prop begin_time 2026-07-01T08:00:00.000"}));
  EXPECT_EQ(Only(lines, "prop end_time"), (std::vector<std::string>{"prop end_time 2026-07-01T08:00:03.000"}));
  // One document from each of the two recorders that were given it.
  EXPECT_EQ(Only(lines, "metadata").size(), 2u);
  EXPECT_EQ(Only(lines, "stream_id").size(), 1u);
  EXPECT_EQ(Only(lines, "packet"), (std::vector<std::string>{
                                       "packet 2026-07-01T08:00:00.000 0 2 " + PacketHex(1),
                                       "packet 2026-07-01T08:00:01.000 0 2 " + PacketHex(2),
                                       "packet 2026-07-01T08:00:02.000 0 2 " + PacketHex(3),
                                       "packet 2026-07-01T08:00:02.000 0 2 " + PacketHex(4),
                                   }));
  // Packets before a change of stream sit in segments before its metadata segment.
  std::vector<std::string> kinds;
  // Keeps the first word of each segment line, so the order of segments can be compared without
  // times or lengths.
  for (const std::string& line : lines)
    if (line.rfind("packet", 0) != 0 && line.rfind("prop", 0) != 0 && line.rfind("root", 0) != 0)
      kinds.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(kinds, (std::vector<std::string>{"metadata", "data", "data", "metadata", "data", "stream_id", "data"}));
}

TEST_F(ImageRecorderTest, TenSecondsWithoutPacketsMakeItIdleUntilTheNextSegmentIsWritten) {
  const fs::path file = dir / "idle.q7img";
  CImageRecorder recorder(file.wstring(), Options());
  recorder.Start();
  Write(recorder, 1);
  // The clock may move only once the recorder is seen writing, so that the quiet time is measured
  // from the packet.
  ASSERT_TRUE(WaitForState(recorder, q7::kRecorderWriting));
  // One millisecond short of the limit. The next step makes it exactly 10000, which is enough for
  // idle, whereas a segment is split only beyond 10000.
  ticks->Advance(9999);
  Drain(recorder);
  EXPECT_EQ(recorder.GetState(), q7::kRecorderWriting);
  ticks->Advance(1);
  ASSERT_TRUE(WaitForState(recorder, q7::kRecorderIdle));
  Drain(recorder);
  // The segment with the last packet is written, its end the moment the recorder went idle.
  EXPECT_EQ(Only(PythonRead(file), "data"),
            (std::vector<std::string>{"data 2026-07-01T08:00:00.000 2026-07-01T08:00:10.000 1"}));
  ticks->Advance(3000);
  Write(recorder, 2);  // into the segment that began when the idle check fired
  Drain(recorder);
  // A packet alone does not end the idle state; writing the next segment does, as the call below
  // shows.
  EXPECT_EQ(recorder.GetState(), q7::kRecorderIdle);
  recorder.StartNewSegment();
  EXPECT_EQ(recorder.GetState(), q7::kRecorderWriting);
  recorder.Stop();
  Drain(recorder);
  // The offset shows where the segment began: idle came at 08:00:10.000 and the packet at
  // 08:00:13.000, hence 3000.
  EXPECT_EQ(Only(PythonRead(file), "packet").back(), "packet 2026-07-01T08:00:13.000 3000 2 " + PacketHex(2));
}

TEST_F(ImageRecorderTest, WhatCannotBeOpenedLogsOnceAndRefusesPackets) {
  struct Case {
    const char* name;
    // Run inside the loop, so each obstacle is created just before its own recorder.
    std::function<fs::path()> make;  // the path to record to
    bool leavesNoFile;
  };
  const std::vector<Case> cases = {
      {"a folder that cannot be made",
       [&] {
         // A regular file stands where a folder is needed, so nothing can be created beneath it.
         q7test::WriteFile(dir / "plain", "x");
         return dir / "plain" / "sub" / "r.q7img";
       },
       true},
      {"a FIFO",
       [&] {
         EXPECT_EQ(::mkfifo((dir / "fifo.q7img").c_str(), 0600), 0);
         return dir / "fifo.q7img";
       },
       false},
      {"a file that is not an image file",
       [&] {
         q7test::WriteFile(dir / "text.q7img", "not an image file at all");
         return dir / "text.q7img";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps the counts below from including an earlier case's line.
    q7::testing::CLogCapture log;
    const fs::path path = c.make();
    // Only a regular file is read, because opening the FIFO for reading would block without a
    // writer.
    const std::string before = fs::is_regular_file(path) ? q7test::ReadFile(path) : "";
    CImageRecorder recorder(path.wstring(), Options());
    recorder.Start();
    Drain(recorder);  // returns at once also for the FIFO, which nobody writes
    EXPECT_EQ(recorder.GetState(), q7::kRecorderStopped);
    Write(recorder, 1, false);  // the owner counts what is lost
    recorder.Stop();
    Drain(recorder);
    // Still one line after the refused packet and the Stop, and the total below shows that nothing
    // else was logged.
    EXPECT_EQ(q7::testing::CountLogLines(log, "Can't open file \"" + path.string() + "\" for recording"), 1u);
    EXPECT_EQ(log.Lines().size(), 1u);
    if (c.leavesNoFile) {
      EXPECT_FALSE(fs::exists(path));
    }
    // A file in a foreign format must keep its content byte for byte.
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(q7test::ReadFile(path), before);
    }
  }
}

TEST_F(ImageRecorderTest, ReopeningCutsATornTailAndAnEmptyFileStartsNew) {
  const fs::path file = dir / "t.q7img";
  q7test::WriteFile(file, "");  // an existing empty file is a new recording
  {
    CImageRecorder recorder(file.wstring(), Options());
    recorder.Start();
    Write(recorder, 1);
    recorder.Stop();
    Drain(recorder);
  }
  // What a killed writer leaves: a segment's first bytes past the root's end.
  const std::string whole = q7test::ReadFile(file);
  // The explicit length of 15 keeps the zero bytes, at the first of which a plain C string would
  // end.
  q7test::WriteFile(file, whole + std::string("\x56\x6f\0\0\x03\0\0\x01\0\0\0\0\0\0\x01", 15));
  {
    CImageRecorder recorder(file.wstring(), Options());
    recorder.Start();
    Write(recorder, 2);
    recorder.Stop();
    Drain(recorder);
  }
  const std::vector<std::string> lines = PythonRead(file);
  // The root reaches exactly to the end of the file again, so the 15 stray bytes are gone.
  EXPECT_EQ(lines.at(0), "root " + std::to_string(fs::file_size(file) - 12) + " " + std::to_string(fs::file_size(file)));
  EXPECT_EQ(Only(lines, "packet"), (std::vector<std::string>{"packet 2026-07-01T08:00:00.000 0 2 " + PacketHex(1),
                                                             "packet 2026-07-01T08:00:00.000 0 2 " + PacketHex(2)}));
}

TEST_F(ImageRecorderTest, AFailedWriteIsLoggedOnceAndEndsTheFile) {
  const fs::path file = dir / "full.q7img";
  q7::testing::CLogCapture log;
  CImageRecorder recorder(file.wstring(), Options());
  recorder.Start();
  Write(recorder, 1);
  recorder.StartNewSegment();
  Drain(recorder);
  // The first segment is already in the file, so this size marks the end of what must stay
  // readable.
  const std::uint64_t good = fs::file_size(file);
  // The file may grow no more: the next append fails part way (EFBIG, as a full disk gives ENOSPC).
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // The signal's default action would end the test process; ignored, it lets the write return
  // EFBIG instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Leaves 20 bytes of room, far less than the 600-byte packet, so the append starts but cannot
  // finish.
  small.rlim_cur = good + 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::vector<std::uint8_t> big(600, 0);
  // Bytes 3 and 4 hold the payload length, high byte first: 600 - 7 header bytes = 593 = 0x0251.
  big[0] = 0x71, big[1] = 0x37, big[2] = 2, big[3] = 0x02, big[4] = 0x51;
  // Accepted, because the failure shows only when the segment is written.
  EXPECT_TRUE(recorder.Write(big.data(), big.size()));
  recorder.StartNewSegment();
  Drain(recorder);
  // The limit holds for the whole process and is inherited by children, so it is lifted before the
  // Python reader runs, and before the signal gets its old handler back.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(recorder.GetState(), q7::kRecorderStopped);
  Write(recorder, 3, false);
  recorder.Stop();
  Drain(recorder);
  EXPECT_EQ(q7::testing::CountLogLines(log, "Can't write file \"" + file.string() + "\": File too large"), 1u);
  EXPECT_EQ(log.Lines().size(), 1u);
  // The file reads to its last whole segment.
  EXPECT_EQ(Only(PythonRead(file), "packet"),
            (std::vector<std::string>{"packet 2026-07-01T08:00:00.000 0 2 " + PacketHex(1)}));
}

}  // namespace
