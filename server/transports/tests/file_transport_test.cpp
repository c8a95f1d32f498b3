/*
 * Checks the image-file and logged-data inputs against fake players. CPlayers installs the
 * creators an input gets its player from; the player's own thread then hands byte runs or whole
 * packets to the callback the input installed, and they end up in the collecting handler behind
 * the device. CPlayers must exist before an input that needs a player, and it keeps the players so
 * that a test can drive them and wait for them. Other tests cover the XML settings, path
 * resolution, visitors, and inputs for which no creator is installed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/app/conversion.h"
#include "common/storage/chunk.h"
#include "server/runtime/config_folder.h"
#include "server/runtime/item_visitor.h"
#include "server/transports/device.h"
#include "server/transports/file_players.h"
#include "server/transports/file_transports.h"
#include "server/transports/transport_factory.h"
#include "tests/log_capture/log_capture.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/temp_home.h"
#include "tests/transports/test_transport.h"

using namespace q7;
using q7::testing::CCollectingHandler;
using q7::testing::CTestServerContext;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The range and open-mark rules every player follows, and a playing thread the subclasses fill.
template <class Interface>
class CFakePlayer : public Interface {
 public:
  ~CFakePlayer() override { Stop(); }

  // Stores the path and answers true whether or not the file exists, so an Open that fails in
  // these tests is the input's decision, not the player's.
  bool Open(const std::wstring& path) override {
    std::lock_guard lock(m_mutex);
    m_path = path;
    return true;
  }
  std::wstring GetFileName() override {
    std::lock_guard lock(m_mutex);
    return m_path;
  }
  void MarkOpen() override { m_open = true; }
  void MarkClosed() override { m_open = false; }
  bool IsOpen() override { return m_open; }
  void SetAutoPlay(bool on) override { m_playOnStart = on; }
  bool GetAutoPlay() override { return m_playOnStart; }
  // Keeps the range as begin and end. From (5000, 7) the end is 5007. A duration of 0 leaves the
  // old end: on a fresh player that is 0, so begin 5000 lies past it and both go back to 0, while
  // after (5000, 7) a call with (100, 0) would give 100 to 5007.
  void SetRange(std::uint64_t begin, std::uint64_t duration) override {
    if (m_thread.joinable()) return;  // applied only while stopped
    if (duration != 0) m_end = begin + duration;
    m_begin = begin;
    if (m_begin >= m_end) m_begin = m_end = 0;
  }
  // Returns the duration first and the begin second, the reverse of SetRange's arguments.
  std::pair<std::uint64_t, std::uint64_t> GetRange() override { return {m_end - m_begin, m_begin}; }
  // What the inputs do not use of the media control.
  void SetSpeed(int) override {}
  int GetSpeed() override { return 0; }
  void SetRepeat(bool) override {}
  bool GetRepeat() override { return false; }
  void SetSkipBlanks(std::uint64_t) override {}
  void NotifyStatus() override {}
  void Pause() override {}
  void Seek(std::uint64_t) override {}
  void SetProgressCallback(IMediaControl::ProgressCallback) override {}
  void SetStateCallback(IMediaControl::StateCallback) override {}
  // A thread that has finished is still joinable, so after playing to the end Play does nothing
  // until Stop has joined it.
  void Play() override {
    if (m_thread.joinable()) return;
    // The flag and the state are set before the thread starts. Set afterwards, the state could
    // overwrite the eStopped of a thread that had already finished.
    m_stop = false;
    m_state = IMediaControl::ePlaying;
    m_thread = std::thread([this] {
      PlayAll(m_stop);
      m_state = IMediaControl::eStopped;
      {
        // Changed under the mutex so that the wake-up cannot fall between a waiter's check of the
        // flag and its going to sleep.
        std::lock_guard lock(m_doneMutex);
        m_done = true;
      }
      m_doneCv.notify_all();
    });
  }
  // Raises the flag before joining, because the playing thread looks at it between deliveries and
  // would otherwise play to its end first. After the join, Play and SetRange work again.
  void Stop() override {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    m_state = IMediaControl::eStopped;
  }
  IMediaControl::EPlaybackState GetState() override { return m_state; }
  // The image player's: true while Stop ends the playing thread.
  bool IsStopping() { return m_stop; }

  // Waits (bounded) until the playing thread has delivered everything.
  bool WaitUntilPlayed() {
    std::unique_lock lock(m_doneMutex);
    return m_doneCv.wait_for(lock, std::chrono::seconds(10), [&] { return m_done; });
  }

 protected:
  // Runs on the playing thread. It must return soon after stop becomes true, because Stop waits
  // for it, and it must take m_mutex per delivery. GetFileName locks the same non-recursive mutex,
  // so it must not be called while that is held.
  virtual void PlayAll(const std::atomic<bool>& stop) = 0;
  std::mutex m_mutex;  // the player's lock: the path and the callback; every delivery holds it

 private:
  std::wstring m_path;
  // Atomic because the playing thread and the test's thread both use the stop flag and the state
  // without a common lock.
  std::atomic<bool> m_open{false}, m_playOnStart{false}, m_stop{false};
  std::atomic<IMediaControl::EPlaybackState> m_state{IMediaControl::eStopped};
  // The range is stored and reported but does not limit what is played: neither PlayAll here reads
  // it.
  std::uint64_t m_begin = 0, m_end = 0;
  std::thread m_thread;
  std::mutex m_doneMutex;
  std::condition_variable m_doneCv;
  // Play does not clear it, so WaitUntilPlayed is meaningful for a player's first playing.
  bool m_done = false;
};

// Plays the bytes of its file in runs of random length (some of them empty).
class CFakeImagePlayer final : public CFakePlayer<IImagePlayer> {
 public:
  // Takes the lock a delivery holds, so once this returns no run is still inside the old callback.
  // It must therefore not be called from within the callback. Clearing the callback leaves
  // m_lastCallback as it was.
  void SetDataCallback(DataCallback callback) override {
    std::lock_guard lock(m_mutex);
    if (callback) m_lastCallback = callback;
    m_callback = std::move(callback);
  }
  // The callback installed last that was not empty: a run delivered through it after the input
  // stopped stands for one that was on its way.
  DataCallback LastCallback() {
    std::lock_guard lock(m_mutex);
    return m_lastCallback;
  }

 private:
  void PlayAll(const std::atomic<bool>& stop) override {
    std::ifstream in(WideToUtf8(GetFileName()), std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A fixed seed, so the file is cut at the same places on each run and a failure can be
    // repeated.
    std::mt19937 rng(33);
    for (std::size_t at = 0; at < bytes.size() && !stop;) {
      // About one run in five is made empty on purpose; the others draw 0 to 699 bytes, capped at
      // what is left. With 1000 bytes and 900 already played, a draw of 650 becomes 100. An empty
      // run does not move the position, so the loop just draws again.
      const std::size_t n = std::min<std::size_t>(rng() % 5 == 0 ? 0 : rng() % 700, bytes.size() - at);
      // Held for one run at a time, so the callback can be replaced or cleared between runs.
      // Without a callback the position still advances and the bytes are lost.
      std::lock_guard lock(m_mutex);
      if (m_callback) m_callback(bytes.data() + at, n);
      at += n;
    }
  }

  DataCallback m_callback, m_lastCallback;
};

// Plays a list of packets, each in a pool buffer of its own.
class CFakeLogFilePlayer final : public CFakePlayer<ILogFilePlayer> {
 public:
  explicit CFakeLogFilePlayer(std::vector<Bytes> packets = {}) : m_packets(std::move(packets)) {}
  std::wstring GetDisplayName() override { return ResolveLogFilePath(GetFileName()); }
  void SetPacketCallback(PacketCallback callback) override {
    std::lock_guard lock(m_mutex);
    m_callback = std::move(callback);
  }

 private:
  void PlayAll(const std::atomic<bool>& stop) override {
    for (const Bytes& bytes : m_packets) {
      if (stop) return;
      CPacket* packet = AllocPacket();
      // Copies as many bytes as the test built, whatever length the packet's header claims, so the
      // bytes built must fit a pool buffer.
      std::copy(bytes.begin(), bytes.end(), packet->Bytes());
      std::lock_guard lock(m_mutex);
      // A callback that answers true has taken the packet over. On false, or with no callback
      // installed, the packet still belongs to the player and goes back to the pool here.
      if (!m_callback || !m_callback(packet)) ReleasePacket(packet);
    }
  }

  std::vector<Bytes> m_packets;
  PacketCallback m_callback;
};

// Installs player creators for the test's lifetime; the players made are kept for the test to reach.
struct CPlayers {
  explicit CPlayers(std::vector<Bytes> logPackets = {}) {
    // The creators hold a pointer to this object, so it must stay in place while they are
    // installed.
    SetImagePlayerCreator([this] {
      auto player = std::make_shared<CFakeImagePlayer>();
      image.push_back(player);
      return player;
    });
    // The packets are captured by copy because the creator runs after the constructor's argument
    // is gone.
    SetLogFilePlayerCreator([this, logPackets] {
      auto player = std::make_shared<CFakeLogFilePlayer>(logPackets);
      logFile.push_back(player);
      return player;
    });
  }
  // Takes the creators out again: they would otherwise point to a destroyed object, and a later
  // test that expects no playback would still find a player.
  ~CPlayers() {
    SetImagePlayerCreator({});
    SetLogFilePlayerCreator({});
  }
  // Shared ownership lets a test look at a player whether or not the input still holds it.
  std::vector<std::shared_ptr<CFakeImagePlayer>> image;
  std::vector<std::shared_ptr<CFakeLogFilePlayer>> logFile;
};

// Makes the given folder the configuration folder for the scope of this object and removes the
// source at its end.
struct CConfigFolder {
  explicit CConfigFolder(std::wstring folder) {
    SetConfigFolderSource([folder] { return folder; });
  }
  ~CConfigFolder() { SetConfigFolderSource({}); }
};

// The whole packet as bytes, header included, so that comparing two of them also compares sequence
// and length.
Bytes Of(const q7::testing::PacketPtr& p) { return Bytes(p->Bytes(), p->Bytes() + p->GetLength()); }

// Loads the root element of `xml` into the transport.
void Load(CTransport& transport, const std::string& xml) {
  IChunkReader* root = nullptr;
  ASSERT_TRUE(Storage::CreateXMLMemoryReader(xml.data(), xml.size(), &root));
  IChunkReader* element = root->FirstChild();
  ASSERT_NE(element, nullptr);
  EXPECT_TRUE(transport.Load(element));
  root->Destroy();
}

// Returns a value, so ASSERT, which needs a void function, cannot be used; the null check below
// does its work. The text is returned after the writer is destroyed.
std::string Save(CTransport& transport) {
  std::string xml;
  IChunkWriter* root = nullptr;
  EXPECT_TRUE(Storage::CreateXMLStringWriter(xml, &root));
  if (root == nullptr) return xml;
  if (IChunkWriter* element = root->AddChild("Transport")) transport.Save(element);
  root->Destroy();
  return xml;
}

// Writes 1000 packets into one file with garbage between some of them, plays it in random runs,
// and expects exactly those packets in their order. Packets are thus split across runs, and
// several can share one.
TEST(ImageFileInput, PlaysAFileOfPacketsAndGarbageOnceAndInOrder) {
  CTestServerContext context;
  CPlayers players;
  q7test::TempDir dir;
  std::mt19937 rng(1000);
  std::vector<Bytes> sent;
  std::string file;
  for (int i = 0; i < 1000; ++i) {
    // About a third of the packets get up to 29 bytes of garbage in front.
    const std::size_t garbage = rng() % 3 == 0 ? rng() % 30 : 0;
    for (std::size_t k = 0; k < garbage; ++k) {
      char b;
      do b = char(rng()); while (b == 0x71);  // nothing that could begin a header
      file.push_back(b);
    }
    Bytes values(1 + rng() % 60, std::uint8_t(i));  // a data packet holds one value at least
    // Each hundredth packet is a stream info numbered 0 to 9, the rest are data. The value bytes
    // keep the low eight bits of i, so packet 300 is filled with 44.
    auto packet = i % 100 == 0 ? q7::testing::MakeStreamInfo(std::uint8_t(i / 100))
                               : q7::testing::MakeData(1, std::uint8_t(i), std::uint32_t(i * 10), values);
    // Set before the bytes are copied, so the expected packet and the one in the file carry the
    // same number, and a swap or repeat shows up.
    packet->SetSequence(std::uint16_t(i));
    sent.push_back(Of(packet));
    file.append(sent.back().begin(), sent.back().end());
  }
  q7test::WriteFile(dir / "run1.q7img", file);

  CCollectingHandler handler;
  CDevice device;
  device.SetPacketHandler(&handler);
  auto owned = std::make_unique<CImageFileTransport>();
  CImageFileTransport* transport = owned.get();
  device.SetTransport(std::move(owned));
  transport->OpenFile((dir / "run1.q7img").wstring());
  ASSERT_EQ(players.image.size(), 1u);
  CFakeImagePlayer& player = *players.image[0];
  EXPECT_EQ(transport->GetPlayer().get(), &player);
  // Must come before Start: with it on, starting the device also starts the playing, and the test
  // makes no Play call of its own.
  player.SetAutoPlay(true);
  std::vector<std::uint32_t> states;
  transport->SetStateCallback([&](std::uint32_t, std::uint32_t state) { states.push_back(state); });

  ASSERT_TRUE(device.Start());
  ASSERT_TRUE(player.WaitUntilPlayed());
  // The player being done says nothing about the handler, so the handler's count is awaited as
  // well.
  ASSERT_TRUE(handler.WaitFor(sent.size()));
  EXPECT_EQ(handler.Packets(), sent);
  // Garbage counts as received too, so the total is the file's size and not the sum of the
  // packets.
  EXPECT_EQ(device.GetStatus()->RxBytes.GetTotal(), file.size());

  device.Stop();
  EXPECT_EQ(states, (std::vector<std::uint32_t>{1, 0}));
  EXPECT_FALSE(transport->IsOpen());
  EXPECT_EQ(player.GetFileName(), (dir / "run1.q7img").wstring());  // closing keeps the path

  // A run still on its way when the input stopped finds no framing buffer: refused, not framed.
  auto late = player.LastCallback();
  ASSERT_TRUE(late);
  // A complete, valid packet: had it been framed, the handler would have one packet more than was
  // sent.
  const Bytes run = sent[1];
  // Delivered from a thread other than the test's, as a player would, and joined before the
  // counters are read.
  std::thread([&] { late(run.data(), run.size()); }).join();
  EXPECT_EQ(device.GetStatus()->RxDroppedBytes.GetTotal(), run.size());
  // This total stood at the file's size before Stop and is 0 now, so the late run went into the
  // dropped bytes alone.
  EXPECT_EQ(device.GetStatus()->RxBytes.GetTotal(), 0u);
  EXPECT_EQ(handler.Packets().size(), sent.size());
}

// Plays packets with 1 to 981 values and an end-of-playback packet, with one bad packet among
// them. The good ones must arrive unchanged and in order, and the bad one must not stop those
// behind it.
TEST(LogFileInput, DeliversEachPacketWholeAndCountsItsLength) {
  CTestServerContext context;
  std::vector<Bytes> packets;
  std::size_t total = 0;
  for (int i = 0; i < 50; ++i) {
    packets.push_back(Of(q7::testing::MakeData(2, std::uint8_t(i), std::uint32_t(i), Bytes(1 + i * 20, 0xA5))));
    total += packets.back().size();
  }
  packets.push_back(Of(q7::testing::MakeEndOfPlayback()));
  // The end-of-playback packet is 8 bytes in all: the 7 that come on top of a payload, and a
  // payload of one.
  total += 8;
  // A built packet whose header claims more than a pool buffer holds is refused unread.
  std::vector<Bytes> played = packets;
  Bytes oversized = Of(q7::testing::MakeType2(Bytes(10, 1)));
  // Overwrites the big-endian length field at offset 3, so the header claims 2000 bytes while the
  // packet really carries 10.
  vrn::stream::StoreBe16(oversized.data() + 3, 2000);
  played.insert(played.begin() + 10, oversized);
  CPlayers players(played);
  q7test::TempDir dir;
  // The content does not matter, as the fake plays its list, but the file must be there for the
  // input to open.
  q7test::WriteFile(dir / "lap.ld", "x");

  CCollectingHandler handler;
  CDevice device;
  device.SetPacketHandler(&handler);
  auto owned = std::make_unique<CLDFileTransport>();
  CLDFileTransport* transport = owned.get();
  device.SetTransport(std::move(owned));
  transport->OpenFile((dir / "lap.ld").wstring());
  CFakeLogFilePlayer& player = *players.logFile.at(0);
  ASSERT_TRUE(device.Start());
  EXPECT_EQ(player.GetState(), IMediaControl::eStopped);  // play-on-start is off: nothing plays yet
  player.Play();
  ASSERT_TRUE(player.WaitUntilPlayed());
  ASSERT_TRUE(handler.WaitFor(packets.size()));
  EXPECT_EQ(handler.Packets(), packets);
  EXPECT_EQ(device.GetStatus()->RxBytes.GetTotal(), total);  // payload length + 7 each
  EXPECT_EQ(device.GetStatus()->Packets.GetTotal(), 0u);     // counted by the item's producer, not here
  // The refused packet is counted as kPacketSize bytes, not as the length its header claims.
  EXPECT_EQ(device.GetStatus()->RxDroppedBytes.GetTotal(), kPacketSize);
  device.Stop();
  EXPECT_FALSE(transport->IsOpen());
}

// Watchdog ticks of a file input: counted, at a short period.
template <class Base>
class CTickingInput final : public Base {
 public:
  CTickingInput() { this->SetWatchdogPeriod(20); }
  // Stops the input while this class's mutex and counters still exist, because a tick uses them.
  ~CTickingInput() override { this->Stop(); }
  // The state is noted at the moment of the tick, so a brief change between two ticks' checks by
  // the test is not lost.
  void OnWatchdogTick() override {
    {
      std::lock_guard lock(m_mutex);
      ++m_ticks;
      m_states.push_back(this->GetState());
    }
    m_cv.notify_all();
  }
  // Returns the first n states and leaves out later ones, since more ticks may have come before
  // the lock was taken.
  std::vector<std::uint32_t> WaitForTicks(int n) {
    std::unique_lock lock(m_mutex);
    EXPECT_TRUE(m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_ticks >= n; }));
    return {m_states.begin(), m_states.begin() + n};
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_ticks = 0;
  std::vector<std::uint32_t> m_states;
};

// Opens the input without playing anything, so no data comes while six ticks pass. The state must
// still be connected at each tick, and no packet may reach the handler.
template <class Input>
void ExpectNoSilence(const std::wstring& path) {
  CCollectingHandler handler;
  CDevice device;
  device.SetPacketHandler(&handler);
  auto owned = std::make_unique<CTickingInput<Input>>();
  auto* input = owned.get();
  device.SetTransport(std::move(owned));
  input->OpenFile(path);
  ASSERT_TRUE(device.Start());
  EXPECT_EQ(input->WaitForTicks(6), std::vector<std::uint32_t>(6, kTransportConnected));
  EXPECT_TRUE(handler.Packets().empty());  // no silence packet
  EXPECT_FALSE(input->IsSilenceMonitored());
  device.Stop();
}

TEST(FileInputs, NeverSilentAndNoSilencePackets) {
  CTestServerContext context;
  CPlayers players;
  q7test::TempDir dir;
  q7test::WriteFile(dir / "a.q7img", "");
  q7test::WriteFile(dir / "a.ld", "");
  ExpectNoSilence<CImageFileTransport>((dir / "a.q7img").wstring());
  ExpectNoSilence<CLDFileTransport>((dir / "a.ld").wstring());
}

// Loads each File element into a fresh input and checks the path, the range and the text saved
// again. Begin counts only together with a positive duration: Begin 5000 with Duration 0 reads
// back as 0 and 0, and neither attribute is saved, while Duration 9 alone is saved with Begin 0.
TEST(ImageFileInput, FileSettings) {
  CTestServerContext context;
  CPlayers players;
  struct Case {
    const char* name;
    std::string file;      // the "File" element(s)
    std::wstring path;     // the player's path afterwards
    std::int64_t begin, duration;
    std::string saved;     // what Save writes back
  };
  const Case cases[] = {
      {"duration 0 sets no range", R"(<File name="/rec/a.q7img" Begin="5000" Duration="0"/>)", L"/rec/a.q7img", 0, 0,
       R"(<File name="/rec/a.q7img"/>)"},
      {"a range", R"(<File name="/rec/a.q7img" Begin="5000" Duration="7"/>)", L"/rec/a.q7img", 5000, 7,
       R"(<File name="/rec/a.q7img" Begin="5000" Duration="7"/>)"},
      {"duration without begin", R"(<File name="/a.q7img" Duration="9"/>)", L"/a.q7img", 0, 9,
       R"(<File name="/a.q7img" Begin="0" Duration="9"/>)"},
      {"an absolute path is normalised", R"(<File name="/rec/./x/../b.q7img"/>)", L"/rec/b.q7img", 0, 0,
       R"(<File name="/rec/b.q7img"/>)"},
      {"a relative path is kept", R"(<File name="../rec/./c.q7img"/>)", L"../rec/./c.q7img", 0, 0,
       R"(<File name="../rec/./c.q7img"/>)"},
      {"no File element", R"(<Other name="/x"/>)", L"", 0, 0, R"(<File name=""/>)"},
      {"a negative duration means the whole file", R"(<File name="/a" Begin="10" Duration="-5"/>)", L"/a", 0, 0,
       R"(<File name="/a"/>)"},
      {"non-numeric values count as absent", R"(<File name="/a" Begin="x" Duration="y"/>)", L"/a", 0, 0,
       R"(<File name="/a"/>)"},
  };
  for (const Case& c : cases) {
    CImageFileTransport t;
    Load(t, "<Transport id=\"Voren.File\">" + c.file + "</Transport>");
    EXPECT_EQ(t.GetFileName(), c.path) << c.name;
    // The last player made belongs to this case's input, so the path is checked on both sides.
    EXPECT_EQ(players.image.back()->GetFileName(), c.path) << c.name;
    // Starts from -1, a value no case expects, so a GetRange that wrote nothing would be noticed.
    std::int64_t begin = -1, duration = -1;
    t.GetRange(begin, duration);
    EXPECT_EQ(begin, c.begin) << c.name;
    EXPECT_EQ(duration, c.duration) << c.name;
    const std::string saved = Save(t);
    EXPECT_NE(saved.find("id=\"Voren.File\""), std::string::npos) << saved;
    EXPECT_NE(saved.find(c.saved), std::string::npos) << c.name << ": " << saved;
  }
}

TEST(FileInputs, OpenCloseAndDescriptions) {
  CTestServerContext context;
  CPlayers players;
  q7test::TempDir dir;
  q7test::WriteFile(dir / "run1.q7img", "q7");
  q7test::WriteFile(dir / "other.q7img", "q7");
  std::filesystem::create_directory(dir / "folder.q7img");

  CImageFileTransport image;
  EXPECT_EQ(image.GetKind(), L"TelemetryImage");
  // Setting the path does not look at the disk; a missing file or a folder shows up at Open.
  image.OpenFile((dir / "missing.q7img").wstring());
  EXPECT_FALSE(image.Open());
  EXPECT_EQ(image.GetState(), kTransportClosed);
  image.OpenFile((dir / "folder.q7img").wstring());
  EXPECT_FALSE(image.Open());  // a folder is no file

  image.OpenFile((dir / "run1.q7img").wstring());
  EXPECT_EQ(image.GetDescription(), L"run1.q7img");
  ASSERT_TRUE(image.Open());
  EXPECT_EQ(image.GetState(), kTransportConnected);
  image.OpenFile((dir / "other.q7img").wstring());  // refused while open
  // The fake would accept this range, as it is not playing. A duration of 0 below therefore shows
  // that the input itself refused it.
  image.SetRange(100, 50);
  EXPECT_EQ(image.GetFileName(), (dir / "run1.q7img").wstring());
  std::int64_t begin = -1, duration = -1;
  image.GetRange(begin, duration);
  EXPECT_EQ(duration, 0);
  image.Close();
  EXPECT_EQ(image.GetState(), kTransportClosed);
  EXPECT_FALSE(image.IsOpen());
  EXPECT_TRUE(image.Open());  // the path stayed with the player
  image.Close();
  image.OpenFile((dir / "other.q7img").wstring());  // taken once closed
  EXPECT_EQ(image.GetDescription(), L"other.q7img");

  // A relative logged-data name is found in the configuration folder; an image name is not.
  std::filesystem::create_directory(dir / "cfg");
  q7test::WriteFile(dir / "cfg" / "lap.ld", "ld");
  CConfigFolder folder((dir / "cfg").wstring());
  CLDFileTransport ld;
  EXPECT_EQ(ld.GetKind(), L"LogFile");
  // The name is kept as given and only the resolved path is tidied. The folder "sub" does not
  // exist, so "sub/.." must be removed from the text without asking the disk.
  ld.OpenFile(L"./sub/../lap.ld");
  EXPECT_EQ(ld.GetFileName(), L"./sub/../lap.ld");
  EXPECT_EQ(ld.GetResolvedPath(), (dir / "cfg" / "lap.ld").wstring());
  EXPECT_EQ(ld.GetDescription(), L"lap.ld");
  ASSERT_TRUE(ld.Open());
  ld.OpenFile(L"/elsewhere.ld");
  EXPECT_EQ(ld.GetFileName(), L"./sub/../lap.ld");
  ld.Close();
  EXPECT_EQ(ld.GetState(), kTransportClosed);
  ld.OpenFile(L"missing.ld");
  EXPECT_FALSE(ld.Open());

  CImageFileTransport relativeImage;
  relativeImage.OpenFile(L"lap.ld");  // resolved against the process's folder, not the configuration's
  EXPECT_FALSE(relativeImage.Open());

  CLDFileTransport loaded;
  // Loading turns an absolute name into its shortest form, and that form is what gets saved. The
  // file need not exist, since nothing is opened.
  Load(loaded, R"(<Transport id="Voren.LdFile"><File name="/data/./x/../lap.ld"/></Transport>)");
  EXPECT_EQ(loaded.GetFileName(), L"/data/lap.ld");
  const std::string saved = Save(loaded);
  EXPECT_NE(saved.find("id=\"Voren.LdFile\""), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"(<File name="/data/lap.ld"/>)"), std::string::npos) << saved;
}

// Resolution works on the text alone: "../x/./lap.ld" under /cfg/sub climbs to /cfg and becomes
// /cfg/x/lap.ld. An empty name stays empty and does not turn into the folder itself.
TEST(FileInputs, ResolvingLogFileNames) {
  struct Case {
    std::wstring folder, path, resolved;
  };
  const Case cases[] = {
      {L"/cfg", L"lap.ld", L"/cfg/lap.ld"},
      {L"/cfg/sub", L"../x/./lap.ld", L"/cfg/x/lap.ld"},
      {L"/cfg", L"/abs/lap.ld", L"/abs/lap.ld"},
      {L"/cfg", L"/abs/../lap.ld", L"/abs/../lap.ld"},  // an absolute name is used as stored
      {L"", L"lap.ld", L"lap.ld"},                       // no configuration folder yet
      {L"/cfg", L"", L""},
      {L"/cfg", std::wstring(5000, L'a'), L"/cfg/" + std::wstring(5000, L'a')},  // too long: no other file
  };
  for (const Case& c : cases) {
    CConfigFolder folder(c.folder);
    EXPECT_EQ(ResolveLogFilePath(c.path), c.resolved) << WideToUtf8(c.path);
  }
  // The last case's folder object has been destroyed by now and has removed its source.
  EXPECT_EQ(GetConfigFolder(), L"");  // nothing installed
}

// No CPlayers here, so an input gets no player. It must keep the path and range itself, so that
// loading and saving a configuration loses nothing, and opening must fail.
TEST(FileInputs, WithoutPlaybackSettingsSurviveAndOpenFailsLoggingOnce) {
  CTestServerContext context;
  q7::testing::CLogCapture log;
  q7test::TempDir dir;
  q7test::WriteFile(dir / "run1.q7img", "q7");
  const std::string path = WideToUtf8((dir / "run1.q7img").wstring());
  const std::string xml = "<Transport id=\"Voren.File\"><File name=\"" + path + "\" Begin=\"12\" Duration=\"34\"/></Transport>";
  CTransportFactory::RegisterBuiltIns();
  // Two inputs of the same type, each opened twice, tell one log line per input from one per
  // process or one per attempt.
  for (int input = 0; input < 2; ++input) {
    std::unique_ptr<CTransport> t = CTransportFactory::Instance().Create("Voren.File");
    ASSERT_NE(t, nullptr);
    auto& image = dynamic_cast<CImageFileTransport&>(*t);
    EXPECT_EQ(image.GetPlayer(), nullptr);
    Load(image, xml);
    EXPECT_EQ(image.GetDescription(), L"run1.q7img");
    EXPECT_FALSE(image.Open());
    EXPECT_FALSE(image.Open());
    EXPECT_EQ(image.GetState(), kTransportClosed);
    const std::string saved = Save(image);
    EXPECT_NE(saved.find("<File name=\"" + path + "\" Begin=\"12\" Duration=\"34\"/>"), std::string::npos) << saved;
  }
  CLDFileTransport ld;
  Load(ld, R"(<Transport><File name="/x/lap.ld"/></Transport>)");
  EXPECT_FALSE(ld.Open());
  EXPECT_NE(Save(ld).find(R"(<File name="/x/lap.ld"/>)"), std::string::npos);
  const auto lines = log.Lines();
  // Two lines from the image inputs and one from the logged-data input, which comes last and is
  // therefore lines[2].
  ASSERT_EQ(lines.size(), 3u);  // one per input, however often it is opened
  EXPECT_NE(lines[0].text.find(L"playback is not available in this build"), std::wstring::npos);
  EXPECT_NE(lines[0].text.find(L"run1.q7img"), std::wstring::npos);
  EXPECT_NE(lines[2].text.find(L"/x/lap.ld"), std::wstring::npos);
}

TEST(FileInputs, VisitorsAndTheFactory) {
  CTestServerContext context;
  CTransportFactory::RegisterBuiltIns();
  // Notes whether the input passed itself or null. Both visits answer true, and the end mark must
  // follow each of them before the next input is visited.
  struct CTracingVisitor final : CItemVisitor {
    bool VisitImageFile(CImageFileTransport* t) override {
      trace += t ? "image " : "null ";
      return true;
    }
    bool VisitLDFile(CLDFileTransport* t) override {
      trace += t ? "ld " : "null ";
      return true;
    }
    void EndVisit() override { trace += "end "; }
    std::string trace;
  } visitor;
  auto image = CTransportFactory::Instance().Create("Voren.File");
  auto ld = CTransportFactory::Instance().Create("Voren.LdFile");
  ASSERT_NE(dynamic_cast<CImageFileTransport*>(image.get()), nullptr);
  ASSERT_NE(dynamic_cast<CLDFileTransport*>(ld.get()), nullptr);
  EXPECT_EQ(CTransportFactory::Instance().Create("voren.file"), nullptr);
  image->Accept(visitor);
  ld->Accept(visitor);
  EXPECT_EQ(visitor.trace, "image end ld end ");
}

}  // namespace
