// The logged-data player on the manual playback clock: slots paced one per tick, pause, seek, repeat,
// the opening and closing packets, and files that play as empty.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/app/conversion.h"
#include "server/pipeline/packet.h"
#include "server/playback/log_file_player.h"
#include "tests/ld_fixture.h"
#include "tests/log_capture/log_capture.h"
#include "tests/pipeline/test_context.h"
#include "tests/temp_home.h"
#include "tests/clock/manual_playback_clock.h"
#include "tests/threads.h"
#include "tests/wait.h"

using namespace q7;

namespace {

using State = IMediaControl::EPlaybackState;

// What the player delivered: each packet's type, payload, time stamp (data) and the clock when it came.
struct Delivered {
  std::uint8_t type;
  std::vector<std::uint8_t> payload;
  std::uint32_t time;
  std::uint64_t clockMs;
};

TEST(LogSlotAdvance, ASecondIsCoveredByWholeTicks) {
  struct Case {
    std::uint64_t duration, advance;
  } cases[] = {{100, 100}, {20, 20}, {5, 5}, {333, 334}, {300, 400}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(LogSlotAdvance(c.duration), c.advance) << c.duration;
}

class LogFilePlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPlaybackClock(clock_); }
  void TearDown() override {
    player_.reset();
    SetPlaybackClock(nullptr);
  }

  // A file of `seconds` at 10 samples a second of one 16-bit channel whose sample i is i.
  std::string Write(int seconds, const std::string& extra = "", int rate = 10) {
    std::string samples;
    for (int i = 0; i < seconds * rate; ++i) samples += (i ? "," : "") + std::to_string(i % 30000);
    const std::string path = (dir_ / "run.ld").string();
    EXPECT_EQ(q7test::WriteLdFixtures({{path, "{\"header_rate\": " + std::to_string(rate) + extra +
                                                  ", \"channels\": [{\"code\": 1, \"rate\": " + std::to_string(rate) +
                                                  ", \"samples\": [" + samples + "]}]}"}}),
              "");
    return path;
  }

  void MakePlayer(const std::string& path) {
    player_ = std::make_shared<CLogFilePlayer>();
    player_->Open(Utf8ToWide(path));
    player_->MarkOpen();
    player_->SetPacketCallback([this](CPacket* packet) {
      Delivered d{packet->GetType(), {packet->Payload(), packet->Payload() + packet->GetPayloadLength()}, 0,
                  clock_->NowMs()};
      if (d.type == kPacketData) d.time = AsData(*packet).GetTimeStamp();
      ReleasePacket(packet);
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      delivered_.push_back(std::move(d));
      return true;
    });
    player_->SetProgressCallback([this](float percent) {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      progress_.push_back({percent, DataCount()});
    });
    player_->SetStateCallback([this](State before, State after) {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      if (before != after) states_.push_back(after);
      ++notifies_;
    });
  }

  std::size_t DataCount() const {  // mutex held
    std::size_t n = 0;
    for (const Delivered& d : delivered_) n += d.type == kPacketData;
    return n;
  }

  // Moves the clock to each waiting deadline until the condition holds (bounded in real time).
  template <class Condition>
  bool Drive(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (condition()) return true;
      }
      std::uint64_t deadline = 0;
      if (clock_->WaitForSleeper(&deadline, std::chrono::milliseconds(20))) clock_->Set(deadline);
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return condition();
  }
  // Waits in real time (bounded) without moving the clock.
  template <class Condition>
  bool WaitFor(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (condition()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  bool Stopped() const { return !states_.empty() && states_.back() == IMediaControl::eStopped; }

  std::vector<Delivered> Data() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<Delivered> out;
    for (const Delivered& d : delivered_)
      if (d.type == kPacketData) out.push_back(d);
    return out;
  }
  std::size_t Count(std::uint8_t type) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::size_t n = 0;
    for (const Delivered& d : delivered_) n += d.type == type;
    return n;
  }
  static int Sample(const Delivered& d) { return d.payload[16] << 8 | d.payload[17]; }

  std::shared_ptr<q7test::ManualPlaybackClock> clock_ = std::make_shared<q7test::ManualPlaybackClock>(1000);
  q7test::TempDir dir_;
  std::shared_ptr<CLogFilePlayer> player_;
  std::recursive_mutex mutex_;  // Drive's conditions read under it too
  std::vector<Delivered> delivered_;
  std::vector<std::pair<float, std::size_t>> progress_;  // percent, data packets before it
  std::vector<State> states_;
  std::size_t notifies_ = 0;  // every state report, changes or not
  // Last: its pool runs what is still posted while everything above is alive.
  q7::testing::CTestServerContext context_;
};

TEST_F(LogFilePlayerTest, SixtySecondsPlayAsSixHundredSlotsOnePerTick) {
  MakePlayer(Write(60));
  EXPECT_EQ(player_->GetRange(), (std::pair<std::uint64_t, std::uint64_t>{60000, 0}));
  EXPECT_EQ(context_.stores.load(), 1);  // the metadata went to the cache
  const std::uint64_t start = clock_->NowMs();
  player_->Play();
  ASSERT_TRUE(Drive([&] { return Stopped(); })) << DataCount();

  const std::vector<Delivered> data = Data();
  ASSERT_EQ(data.size(), 600u);
  EXPECT_EQ(Count(kPacketStreamInfo), 60u);
  for (std::size_t i = 0; i < data.size(); ++i) {
    ASSERT_EQ(data[i].time, i * 100) << i;
    ASSERT_EQ(Sample(data[i]), int(i)) << i;
    ASSERT_EQ(data[i].clockMs - start, i * 100) << i;  // never ahead of the clock, never late on it
  }
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ASSERT_GE(delivered_.size(), 2u);
    EXPECT_EQ(delivered_.front().type, kPacketSilence);  // the opening packet, payload zero
    EXPECT_EQ(delivered_.front().payload, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(delivered_.back().type, kPacketEndOfPlayback);  // the closing one, its byte written
    EXPECT_EQ(delivered_.back().payload, (std::vector<std::uint8_t>{0}));
    // Progress after every second slot of the pass, then the final report.
    std::size_t inPass = 0;
    for (const auto& [percent, slots] : progress_) {
      if (slots == 600) continue;
      ++inPass;
      EXPECT_EQ(slots % 2, 0u) << slots;
      EXPECT_FLOAT_EQ(percent, slots * 100.0f / 600);
    }
    EXPECT_EQ(inPass, 299u);
    EXPECT_FLOAT_EQ(progress_.back().first, 100.0f);
    EXPECT_EQ(states_, (std::vector<State>{IMediaControl::ePlaying, IMediaControl::eStopped}));
  }
  EXPECT_EQ(player_->GetState(), IMediaControl::eStopped);
}

TEST_F(LogFilePlayerTest, SeekPlaysFromTheWholeSecondAndPastTheEndEndsThePass) {
  MakePlayer(Write(20));
  player_->Seek(12345);
  ASSERT_TRUE(Drive([&] { return !progress_.empty(); }));
  EXPECT_EQ(player_->GetPosition(), 12000u);
  player_->Play();
  ASSERT_TRUE(Drive([&] { return Stopped(); }));
  std::vector<Delivered> data = Data();
  ASSERT_EQ(data.size(), 80u);
  EXPECT_EQ(data.front().time, 12000u);
  EXPECT_EQ(Sample(data.front()), 120);

  // Seeking while playing starts a new thread there without a closing packet for the old one.
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    delivered_.clear();
    states_.clear();
  }
  player_->Stop();
  player_->Play();
  ASSERT_TRUE(Drive([&] { return DataCount() >= 3; }));
  player_->Seek(5000);
  ASSERT_TRUE(Drive([&] { return Count(kPacketSilence) == 2 && DataCount() >= 6; }));
  player_->Seek(999999);  // beyond the end
  ASSERT_TRUE(Drive([&] { return Count(kPacketEndOfPlayback) == 1; }));
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::size_t openings = 0;
    for (const Delivered& d : delivered_) {
      openings += d.type == kPacketSilence;
      if (openings == 2 && d.type == kPacketData) {
        EXPECT_EQ(d.time, 5000u);  // the first slot after the seek
        break;
      }
    }
  }
  EXPECT_EQ(Count(kPacketSilence), 3u);        // one opening packet per thread
  EXPECT_EQ(Count(kPacketEndOfPlayback), 1u);  // only the last thread's
  EXPECT_EQ(player_->GetState(), IMediaControl::eStopped);
}

TEST_F(LogFilePlayerTest, PauseHoldsAtASlotAndPlayResumes) {
  MakePlayer(Write(10));
  player_->Play();
  ASSERT_TRUE(Drive([&] { return DataCount() >= 5; }));
  player_->Pause();
  ASSERT_TRUE(Drive([&] { return !states_.empty() && states_.back() == IMediaControl::ePaused; }));
  // The thread settles in its pause: moved on by seconds, the clock releases at most the slot it was at,
  // and the thread is then seen waiting on its state event, in no clock wait.
  ASSERT_TRUE(q7test::WaitUntil([&] {
    clock_->Advance(500);
    return q7test::CountThreadsNamed("Q7 ld play", SYS_futex) == 1 && clock_->Sleeping() == 0;
  })) << q7test::CountThreadsNamed("Q7 ld play") << " threads, " << clock_->Sleeping() << " in a clock wait";
  const std::size_t held = Data().size();
  std::size_t progressAtPause = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    progressAtPause = progress_.size();
  }
  clock_->Advance(5000);
  EXPECT_EQ(Data().size(), held);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    EXPECT_EQ(progress_.size(), progressAtPause);  // reported once on pausing, not again
  }
  player_->Play();
  ASSERT_TRUE(Drive([&] { return Stopped(); }));
  const std::vector<Delivered> data = Data();
  ASSERT_EQ(data.size(), 100u);
  for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(Sample(data[i]), int(i)) << i;
}

TEST_F(LogFilePlayerTest, RepeatOffsetsTheTimesAndStaysPlaying) {
  MakePlayer(Write(2, "", 10));
  player_->SetRepeat(true);
  player_->Play();
  ASSERT_TRUE(Drive([&] { return DataCount() >= 45; }));
  player_->Stop();
  ASSERT_TRUE(Drive([&] { return Stopped(); }));
  const std::vector<Delivered> data = Data();
  ASSERT_GE(data.size(), 45u);
  for (std::size_t i = 0; i < 45; ++i) {
    EXPECT_EQ(data[i].time, i * 100) << i;  // log time runs on across the passes
    EXPECT_EQ(Sample(data[i]), int(i % 20)) << i;
  }
  EXPECT_EQ(Count(kPacketStreamInfo), (data.size() + 9) / 10);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  EXPECT_EQ(states_.front(), IMediaControl::ePlaying);
  EXPECT_EQ(std::count(states_.begin(), states_.end(), IMediaControl::eStopped), 1);  // none between passes
}

TEST_F(LogFilePlayerTest, ARepeatedPassStartsOnAWholeSecond) {
  const std::string path = (dir_ / "short.ld").string();
  ASSERT_EQ(q7test::WriteLdFixtures({{path, R"({"header_rate": 10, "channels": [{"code": 1, "rate": 10,
      "samples": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]}]})"}}), "");
  MakePlayer(path);
  EXPECT_EQ(player_->GetRange().first, 1300u);
  player_->SetRepeat(true);
  player_->Play();
  ASSERT_TRUE(Drive([&] { return DataCount() >= 14; }));
  player_->Stop();
  const std::vector<Delivered> data = Data();
  ASSERT_GE(data.size(), 14u);
  EXPECT_EQ(data[12].time, 1200u);
  EXPECT_EQ(data[13].time, 2000u);  // the next whole second, so the pass has its stream information
  EXPECT_EQ(Sample(data[13]), 0);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<std::uint8_t> kinds;
  for (const Delivered& d : delivered_) kinds.push_back(d.type);
  EXPECT_EQ(std::vector<std::uint8_t>(kinds.begin() + 14, kinds.begin() + 18),
            (std::vector<std::uint8_t>{kPacketData, kPacketData, kPacketStreamInfo, kPacketData}));
}

TEST_F(LogFilePlayerTest, FilesWithoutTimePlayAsEmpty) {
  struct Case {
    const char* what;
    const char* json;
  } cases[] = {
      {"header rate 0", R"({"header_rate": 0, "channels": [{"code": 1, "rate": 10, "samples": [1, 2]}]})"},
      {"logger clock 0", R"({"header_rate": 10, "clock": 0, "channels": [{"code": 1, "rate": 10, "samples": [1]}]})"},
      {"no channels", R"({"header_rate": 10})"},
  };
  for (const Case& c : cases) {
    const std::string path = (dir_ / "empty.ld").string();
    ASSERT_EQ(q7test::WriteLdFixtures({{path, c.json}}), "");
    MakePlayer(path);
    EXPECT_EQ(player_->GetRange(), (std::pair<std::uint64_t, std::uint64_t>{0, 0})) << c.what;
    player_->Play();
    player_->Seek(0);  // its status report comes after Play has run
    ASSERT_TRUE(WaitFor([&] { return notifies_ > 0; })) << c.what;
    EXPECT_EQ(player_->GetState(), IMediaControl::eStopped) << c.what;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    EXPECT_TRUE(delivered_.empty()) << c.what;  // no playback thread, not even its opening packet
    notifies_ = 0;
  }
  // No file at all, or a folder: nothing opens and the range stays as it was.
  MakePlayer(Write(3));
  player_->Open((dir_ / "absent.ld").wstring());
  EXPECT_EQ(player_->GetRange().first, 3000u);
  q7::testing::CLogCapture log;
  player_->Open(dir_.path().wstring());
  EXPECT_EQ(player_->GetRange().first, 3000u);
  EXPECT_EQ(q7::testing::CountLogLines(log, "File '" + dir_.path().string() + "' cannot be played: it is a folder"), 1u)
      << log.Text();
}

// A file cut while it plays (to nothing, or in the middle of its samples) ends its playback with a line naming
// it; what was delivered up to there is what the file held, and the closing packet still goes out.
TEST_F(LogFilePlayerTest, AFileCutWhileItPlaysEndsItsPlaybackAndSaysSo) {
  for (const std::uintmax_t cut : {std::uintmax_t{0}, std::uintmax_t{8000}}) {
    SCOPED_TRACE(cut);
    q7::testing::CLogCapture log;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      delivered_.clear();
      states_.clear();
    }
    // 6000 samples of 2 bytes from offset 1886: more than one read of the samples holds.
    const std::string path = Write(600);
    MakePlayer(path);
    player_->Play();
    ASSERT_TRUE(Drive([&] { return DataCount() >= 100; })) << DataCount();
    std::filesystem::resize_file(path, cut);
    ASSERT_TRUE(Drive([&] { return Stopped(); })) << DataCount();
    const std::vector<Delivered> data = Data();
    EXPECT_LT(data.size(), 6000u);
    for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(Sample(data[i]), int(i)) << i;
    EXPECT_EQ(q7::testing::CountLogLines(log, "File '" + path + "' was cut short or replaced while it played"), 1u)
        << log.Text();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ASSERT_FALSE(delivered_.empty());
    EXPECT_EQ(delivered_.back().type, kPacketEndOfPlayback);
    player_.reset();
  }
}

TEST_F(LogFilePlayerTest, ControlsWaitForTheOpenMarkAndTheDestructorStopsTheThread) {
  MakePlayer(Write(30));
  player_->MarkClosed();
  player_->Play();  // dropped: the input has not opened
  player_->MarkOpen();
  player_->Seek(0);
  ASSERT_TRUE(WaitFor([&] { return notifies_ > 0; }));
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    EXPECT_TRUE(states_.empty());
    EXPECT_TRUE(delivered_.empty());
  }
  player_->Play();
  ASSERT_TRUE(Drive([&] { return DataCount() >= 3; }));
  const std::size_t played = Data().size();
  player_.reset();  // joins the playback thread, which waits for its next tick
  EXPECT_TRUE(WaitFor([&] { return Count(kPacketEndOfPlayback) == 1; }));
  EXPECT_EQ(Data().size(), played);
}

}  // namespace
