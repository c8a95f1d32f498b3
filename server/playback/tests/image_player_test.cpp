// The image player on recordings written by the independent Python writer, paced by a manual clock:
// a test moves the clock to each wait's deadline, so every delivery time is exact and no test waits
// for real time to pass.
#include <gtest/gtest.h>

#include "tests/log_capture/log_capture.h"
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/app/file_digest.h"
#include "common/stream/src/byte_order.h"
#include "server/metadata/metadata_cache.h"
#include "server/pipeline/packet.h"
#include "server/playback/image_player.h"
#include "server/playback/tests/image_test_util.h"
#include "tests/pipeline/test_context.h"
#include "tests/temp_home.h"
#include "tests/clock/manual_playback_clock.h"
#include "tests/threads.h"
#include "tests/wait.h"

namespace fs = std::filesystem;
using namespace q7;
using State = IMediaControl::EPlaybackState;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint64_t kMs = 10000;  // file-time units per millisecond

// 2026-03-14 12:00:00, the time the Python fixtures begin at, as a file time.
std::uint64_t Base() { return q7::testing::MakeTime(2026, 3, 14, 12, 0, 0, 0).ToFileTime(); }

struct Delivery {
  std::uint64_t at;  // the manual clock's ms when it arrived
  Bytes bytes;
  int Type() const { return bytes.size() > 2 ? bytes[2] & 0x1F : -1; }
  // The number a fixture's data packet carries.
  std::uint32_t Number() const { return vrn::stream::LoadBe32(bytes.data() + 7); }
};

class ImagePlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stream::RegisterImageFileItems();
    context.GetIOService().Start();
  }

  // A player of the named fixture, open and marked open, its three callbacks recording.
  void Make(const std::string& fixture) {
    const fs::path file = dir / (fixture + ".q7img");
    ASSERT_TRUE(q7::testing::PythonFixture(fixture, file)) << fixture;
    MakeOn(file);
  }
  void MakeOn(const fs::path& file) {
    player = std::make_shared<CImagePlayer>(L"", CImagePlayerOptions{&context.GetIOService(), clock});
    player->Open(file.wstring());
    player->MarkOpen();
    player->SetDataCallback([this](const std::uint8_t* bytes, std::size_t count) {
      std::lock_guard lock(mutex);
      got.push_back({clock->NowMs(), Bytes(bytes, bytes + count)});
      cv.notify_all();
    });
    player->SetStateCallback([this](State before, State after) {
      std::function<void(State, State)> hook;
      {
        std::lock_guard lock(mutex);
        states.emplace_back(before, after);
        hook = onState;
        cv.notify_all();
      }
      if (hook) hook(before, after);
    });
    player->SetProgressCallback([this](float percent) {
      std::lock_guard lock(mutex);
      progress.push_back(percent);
      cv.notify_all();
    });
  }

  // Waits (bounded) until pred holds, without moving the clock.
  bool WaitUntil(const std::function<bool()>& pred) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), pred);
  }
  // Moves the clock to the deadline of each blocked wait until pred holds (bounded).
  bool DriveUntil(const std::function<bool()>& pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mutex);
        if (pred()) return true;
      }
      std::uint64_t deadline = 0;
      if (!clock->WaitForSleeper(&deadline, std::chrono::milliseconds(20))) continue;
      {
        // A thread in a wait has delivered what came before it: look again before moving on.
        std::lock_guard lock(mutex);
        if (pred()) return true;
      }
      clock->Set(deadline);
    }
    std::lock_guard lock(mutex);
    return pred();
  }
  // Waits until the playback thread blocks in a pacing wait; its deadline.
  std::uint64_t Sleeper() {
    std::uint64_t deadline = 0;
    EXPECT_TRUE(clock->WaitForSleeper(&deadline));
    return deadline;
  }

  // Under the mutex.
  std::vector<Delivery> Records() const {
    std::vector<Delivery> out;
    for (const Delivery& d : got)
      if (d.Type() == kPacketType2) out.push_back(d);
    return out;
  }
  std::size_t CountType(int type) const {
    std::size_t n = 0;
    for (const Delivery& d : got) n += d.Type() == type;
    return n;
  }
  bool Closed() const { return CountType(kPacketEndOfPlayback) != 0; }
  // The arrival times of the records, from the first one's.
  std::vector<std::uint64_t> Offsets() {
    std::lock_guard lock(mutex);
    std::vector<std::uint64_t> out;
    const std::vector<Delivery> records = Records();
    for (const Delivery& d : records) out.push_back(d.at - records.front().at);
    return out;
  }
  std::vector<std::uint32_t> Numbers() {
    std::lock_guard lock(mutex);
    std::vector<std::uint32_t> out;
    for (const Delivery& d : Records()) out.push_back(d.Number());
    return out;
  }
  std::vector<int> Types() {
    std::lock_guard lock(mutex);
    std::vector<int> out;
    for (const Delivery& d : got) out.push_back(d.Type());
    return out;
  }
  // Stops a running playback and waits for its closing packet.
  void StopAndWait() {
    std::size_t closings;
    {
      std::lock_guard lock(mutex);
      closings = CountType(kPacketEndOfPlayback);
    }
    player->Stop();
    EXPECT_TRUE(WaitUntil([&] {
      return CountType(kPacketEndOfPlayback) > closings && player->GetState() == IMediaControl::eStopped;
    }));
  }

  void TearDown() override {
    if (player) {
      player->SetStateCallback({});
      player.reset();
    }
    // Handlers of earlier players may still be running: they record into this fixture, which goes first.
    context.GetIOService().Stop();
  }

  static constexpr int kPacketType2 = 2;

  q7test::TempDir dir;
  q7::testing::CTestServerContext context{(dir / "meta").wstring()};
  std::shared_ptr<q7test::ManualPlaybackClock> clock = std::make_shared<q7test::ManualPlaybackClock>(1000);
  std::shared_ptr<CImagePlayer> player;
  std::function<void(State, State)> onState;  // on the thread that changed the state
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Delivery> got;
  std::vector<std::pair<State, State>> states;
  std::vector<float> progress;
};

// Pool buffers that hold 0xFF: a control packet built in one shows every byte it does not write.
void DirtyThePool() {
  std::vector<CPacket*> packets;
  for (int i = 0; i < 64; ++i) {
    packets.push_back(AllocPacket());
    std::memset(packets.back()->Bytes(), 0xFF, kPacketSize);
  }
  for (CPacket* p : packets) ReleasePacket(p);
}

struct SpeedCase {
  int index;
  std::vector<std::uint64_t> offsets;
};

TEST_F(ImagePlayerTest, PacesRecordsByTheSpeedFactorBetweenAnOpeningAndAClosingPacket) {
  const SpeedCase cases[] = {
      {0, {0, 1000, 2000, 3000, 4000}},
      {7, {0, 2000, 4000, 6000, 8000}},  // factor 0.5
      {6, {0, 0, 0, 0, 0}},              // factor 1000: no wait is 10 ms long
      {42, {0, 1000, 2000, 3000, 4000}},  // outside the table: 1.0
  };
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(c.index);
    got.clear();
    states.clear();
    Make("paced");
    DirtyThePool();
    player->SetSpeed(c.index);
    player->Play();
    ASSERT_TRUE(DriveUntil([&] { return Closed(); }));
    EXPECT_EQ(Offsets(), c.offsets);
    EXPECT_EQ(Numbers(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    std::lock_guard lock(mutex);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(q7::testing::HexOf(got.front().bytes.data(), got.front().bytes.size()), "7137030004000000000000");
    EXPECT_EQ(q7::testing::HexOf(got.back().bytes.data(), got.back().bytes.size()), "7137040001000000");
    EXPECT_EQ(states, (std::vector<std::pair<State, State>>{{IMediaControl::eStopped, IMediaControl::ePlaying},
                                                            {IMediaControl::ePlaying, IMediaControl::eStopped}}));
  }
}

TEST_F(ImagePlayerTest, AGapLongerThanTheSkipBlanksLimitIsNotWaitedOut) {
  const struct {
    std::uint64_t limit;
    std::vector<std::uint64_t> offsets;
  } cases[] = {
      {0, {0, 1000, 21000, 22000}},
      {15000, {0, 1000, 1000, 2000}},  // the default: the record after the gap keeps its pace
      {25000, {0, 1000, 21000, 22000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    got.clear();
    Make("gap");
    player->SetSkipBlanks(c.limit);
    player->Play();
    ASSERT_TRUE(DriveUntil([&] { return Closed(); }));
    EXPECT_EQ(Offsets(), c.offsets);
  }
}

// A speed change re-bases at the next record, which plays at once; the records after it keep the new
// pace from there, without a burst that catches up with the old base or a wait that holds back.
TEST_F(ImagePlayerTest, ASpeedChangeRebasesAtTheNextRecord) {
  const struct {
    int from, to;
    std::vector<std::uint64_t> offsets;
  } cases[] = {
      {7, 3, {0, 2000, 2000, 2100, 2200}},  // 0.5 to 10: no catch-up burst
      {0, 7, {0, 1000, 1000, 3000, 5000}},  // 1 to 0.5
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    got.clear();
    Make("paced");
    player->SetSpeed(c.from);
    player->Play();
    ASSERT_TRUE(WaitUntil([&] { return Records().size() == 1; }));
    Sleeper();  // waiting for the second record at the old speed
    player->SetSpeed(c.to);
    EXPECT_EQ(player->GetSpeed(), c.to);
    ASSERT_TRUE(DriveUntil([&] { return Closed(); }));
    EXPECT_EQ(Offsets(), c.offsets);
  }
}

TEST_F(ImagePlayerTest, PauseHoldsTheRecordAndReportsProgressOnceThenPlayDeliversIt) {
  Make("paced");
  player->Play();
  ASSERT_TRUE(WaitUntil([&] { return Records().size() == 1; }));
  Sleeper();
  player->Pause();
  ASSERT_TRUE(WaitUntil([&] { return player->GetState() == IMediaControl::ePaused; }));
  std::size_t before;
  {
    std::lock_guard lock(mutex);
    before = progress.size();
  }
  // The record already being waited for still arrives; the one after it is held.
  ASSERT_TRUE(DriveUntil([&] { return Records().size() == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return progress.size() == before + 2; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_FLOAT_EQ(progress[before], 25.0f);      // the record at 1 s of 4 s, as delivered
    EXPECT_FLOAT_EQ(progress[before + 1], 50.0f);  // the held one at 2 s, once as the pause took effect
  }
  // The thread holds the record in its pause, seen waiting on its state event and not on the clock:
  // moving the clock on delivers nothing and begins no wait.
  ASSERT_TRUE(q7test::WaitUntil([&] {
    return q7test::CountThreadsNamed("Q7 image play", SYS_futex) == 1 && clock->Sleeping() == 0;
  })) << q7test::CountThreadsNamed("Q7 image play") << " threads, " << clock->Sleeping() << " in a clock wait";
  const std::uint64_t waits = clock->Waits();
  clock->Advance(60000);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(Records().size(), 2u);
    EXPECT_EQ(progress.size(), before + 2);
  }
  EXPECT_EQ(clock->Waits(), waits);
  const std::uint64_t resumedAt = clock->NowMs();
  player->Play();
  ASSERT_TRUE(WaitUntil([&] { return Records().size() == 3; }));
  ASSERT_TRUE(DriveUntil([&] { return Closed(); }));
  std::lock_guard lock(mutex);
  const std::vector<Delivery> records = Records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[2].at, resumedAt);  // at once, from a new base
  EXPECT_EQ(records[3].at, resumedAt + 1000);
  EXPECT_EQ(records[2].Number(), 2u);
}

TEST_F(ImagePlayerTest, StopEndsALongWaitAndTheRecordWaitedForNeverArrives) {
  Make("gap");
  player->SetSkipBlanks(0);
  player->Play();
  ASSERT_TRUE(DriveUntil([&] { return Records().size() == 2; }));
  const std::uint64_t now = clock->NowMs();
  EXPECT_EQ(Sleeper(), now + 20000);
  StopAndWait();
  std::lock_guard lock(mutex);
  EXPECT_EQ(Records().size(), 2u);
  EXPECT_TRUE(Closed());
  EXPECT_EQ(clock->NowMs(), now);
}

TEST_F(ImagePlayerTest, SeekIsClampedIntoTheRangeAndPlaysFromThere) {
  const struct {
    std::uint64_t position;
    std::vector<std::uint32_t> numbers;
  } cases[] = {
      {0, {1, 2, 3}},                     // before the begin: from the begin
      {Base() + 2000 * kMs, {2, 3}},
      {Base() + 2500 * kMs, {3}},
      {Base() + 60000 * kMs, {3}},  // past the end: only what lies at the end time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    got.clear();
    Make("paced");
    player->SetRange(Base() + 1000 * kMs, 2000 * kMs);
    player->Seek(c.position);
    player->Play();
    ASSERT_TRUE(DriveUntil([&] { return Closed(); }));
    EXPECT_EQ(Numbers(), c.numbers);
  }
}

TEST_F(ImagePlayerTest, SeekWhilePlayingRestartsTheThreadWithoutAClosingPacket) {
  Make("paced");
  player->Play();
  ASSERT_TRUE(WaitUntil([&] { return Records().size() == 1; }));
  Sleeper();
  player->Seek(Base() + 3000 * kMs);
  ASSERT_TRUE(WaitUntil([&] { return CountType(3) == 2; }));  // the clock stays until the seek took effect
  ASSERT_TRUE(DriveUntil([&] { return Closed(); }));
  EXPECT_EQ(Types(), (std::vector<int>{3, 2, 3, 2, 2, 4}));
  EXPECT_EQ(Numbers(), (std::vector<std::uint32_t>{0, 3, 4}));
}

TEST_F(ImagePlayerTest, SetRangeIsIgnoredWhilePlayingAndAppliesAfterStop) {
  Make("paced");
  const auto whole = player->GetRange();
  EXPECT_EQ(whole, std::make_pair(4000 * kMs, Base()));
  player->Play();
  ASSERT_TRUE(WaitUntil([&] { return Records().size() == 1; }));
  player->SetRange(Base() + 3000 * kMs, 1000 * kMs);
  EXPECT_EQ(player->GetRange(), whole);
  StopAndWait();
  player->SetRange(Base() + 3000 * kMs, 1000 * kMs);
  EXPECT_EQ(player->GetRange(), std::make_pair(1000 * kMs, Base() + 3000 * kMs));
  {
    std::lock_guard lock(mutex);
    got.clear();
  }
  player->Play();
  ASSERT_TRUE(DriveUntil([&] { return Closed(); }));
  EXPECT_EQ(Numbers(), (std::vector<std::uint32_t>{3, 4}));
}

// Passes of one thread go playing, stopped, playing with one opening packet; a Play while the thread
// is between two passes ends it (it would play on for ever) and starts a new one.
TEST_F(ImagePlayerTest, RepeatPlaysPassAfterPassAndAPlayBetweenPassesRestarts) {
  Make("paced");
  player->SetSpeed(6);
  player->SetRepeat(true);
  const std::thread::id test = std::this_thread::get_id();
  int passEnds = 0;
  std::atomic<bool> between{false};
  {
    std::lock_guard hookLock(mutex);
    onState = [&](State before, State after) {
      if (before != IMediaControl::ePlaying || after != IMediaControl::eStopped || std::this_thread::get_id() == test)
        return;
      if (++passEnds != 2) return;
      between = true;  // hold the thread between its second and third pass until a Play stops it
      std::unique_lock lock(mutex);
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return player->GetState() != IMediaControl::eStopped; });
    };
  }
  player->Play();
  ASSERT_TRUE(WaitUntil([&] { return between.load(); }));
  player->Play();
  ASSERT_TRUE(WaitUntil([&] { return CountType(3) == 2; }));
  {
    std::lock_guard lock(mutex);
    onState = nullptr;
  }
  StopAndWait();
  std::lock_guard lock(mutex);
  std::vector<int> first;
  for (std::size_t i = 0; i < 12 && i < got.size(); ++i) first.push_back(got[i].Type());
  EXPECT_EQ(first, (std::vector<int>{3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4}));
  ASSERT_GE(got.size(), 13u);
  EXPECT_EQ(got[12].Type(), 3);
  ASSERT_GE(states.size(), 6u);
  const std::vector<std::pair<State, State>> firstStates(states.begin(), states.begin() + 6);
  EXPECT_EQ(firstStates, (std::vector<std::pair<State, State>>{{IMediaControl::eStopped, IMediaControl::ePlaying},
                                                               {IMediaControl::ePlaying, IMediaControl::eStopped},
                                                               {IMediaControl::eStopped, IMediaControl::ePlaying},
                                                               {IMediaControl::ePlaying, IMediaControl::eStopped},
                                                               {IMediaControl::eStopped, IMediaControl::eStopping},
                                                               {IMediaControl::eStopping, IMediaControl::ePlaying}}));
}

TEST_F(ImagePlayerTest, DestroyingAPlayingPlayerStopsItsThread) {
  Make("gap");
  player->SetSkipBlanks(0);
  player->Play();
  ASSERT_TRUE(DriveUntil([&] { return Records().size() == 2; }));
  Sleeper();
  player->SetStateCallback({});
  player.reset();  // joins the thread in its 20 s wait
  ASSERT_TRUE(WaitUntil([&] { return Closed(); }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(Records().size(), 2u);
}

TEST_F(ImagePlayerTest, ControlOperationsOfAPlayerNotMarkedOpenDoNothing) {
  Make("paced");
  player->MarkClosed();
  player->Play();
  player->Seek(Base() + 1000 * kMs);
  // A marked player's Play queued behind them on the same strand shows they were never queued.
  player->MarkOpen();
  player->Play();
  ASSERT_TRUE(DriveUntil([&] { return Closed(); }));
  EXPECT_EQ(Numbers(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
}

TEST_F(ImagePlayerTest, OpenNarrowsTheRangeToTheFileAndCachesItsMetaData) {
  const fs::path file = dir / "mixed.q7img";
  ASSERT_TRUE(q7::testing::PythonFixture("mixed", file));
  const std::uint64_t base = Base(), end = base + 11000 * kMs;
  const struct {
    std::uint64_t begin, duration;
    std::pair<std::uint64_t, std::uint64_t> range;
  } cases[] = {
      {0, 0, {end - base, base}},                                       // the whole file
      {base + 1000 * kMs, 2000 * kMs, {2000 * kMs, base + 1000 * kMs}},  // inside: kept
      {base - 5000 * kMs, 60000 * kMs, {end - base, base}},             // wider: narrowed to both ends
      {base + 20000 * kMs, 5000 * kMs, {0, 0}},                         // after the file: nothing left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.begin);
    CImagePlayer p(L"", CImagePlayerOptions{&context.GetIOService(), clock});
    if (c.duration != 0) p.SetRange(c.begin, c.duration);
    EXPECT_TRUE(p.Open((dir / "." / "mixed.q7img").wstring()));
    EXPECT_EQ(p.GetFileName(), file.wstring());  // made canonical
    EXPECT_EQ(p.GetRange(), c.range);
  }
  const std::string doc = "<channels>mixed</channels>";
  const fs::path cached = dir / "meta" / CMetaDataCache::GetFileName(Md5OfBuffer(doc)) ;
  EXPECT_EQ(q7test::ReadFile(cached), doc);
}

TEST_F(ImagePlayerTest, FilesThatCannotBePlayedWholeNeitherCrashNorHang) {
  const fs::path fifo = dir / "pipe.q7img";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path damaged = dir / "damaged.q7img";
  std::mt19937 rng(7);
  std::string noise(5000, '\0');
  for (char& ch : noise) ch = static_cast<char>(rng());
  q7test::WriteFile(damaged, noise);
  const fs::path cut = dir / "cut.q7img";
  ASSERT_TRUE(q7::testing::PythonFixture("cut", cut));
  const struct {
    fs::path file;
    bool opens;
    std::vector<int> types;
    const char* reason;  // of the log line that names a file that does not open
  } cases[] = {
      {dir / "missing.q7img", false, {4}, nullptr},
      {fifo, false, {4}, "it is a FIFO"},
      {"/dev/zero", false, {4}, "it is a device"},
      {dir.path(), false, {4}, "it is a folder"},
      {damaged, false, {3, 4}, "it holds no recording"},
      {cut, true, {3, 1, 1, 4}, nullptr},  // plays to its last whole segment
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    got.clear();
    MakeOn(c.file);
    q7::testing::CLogCapture log;
    EXPECT_EQ(player->OpenFile(c.file.wstring()), c.opens);
    EXPECT_EQ(q7::testing::CountLogLines(log, "Image file '" + c.file.string() + "' cannot be played: " +
                                                  (c.reason ? c.reason : "")),
              c.reason ? 1u : 0u)
        << log.Text();
    EXPECT_EQ(q7::testing::CountLogLines(log, "Image file '" + c.file.string() +
                                                  "' is cut short: it plays to its last whole segment"),
              c.file == cut ? 1u : 0u)
        << log.Text();
    player->Play();
    ASSERT_TRUE(DriveUntil([&] { return Closed(); }));
    EXPECT_EQ(Types(), c.types);
    player->Stop();
  }
}

}  // namespace
