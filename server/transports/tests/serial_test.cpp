#include <fcntl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/storage/chunk.h"
#include "platform/base/clock.h"
#include "server/transports/device.h"
#include "server/transports/item_modified.h"
#include "server/transports/modem_commands.h"
#include "server/transports/serial_connection.h"
#include "server/transports/serial_transport.h"
#include "server/transports/transport_factory.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/transports/fake_modem.h"
#include "tests/transports/test_transport.h"
#include "tests/threads.h"
#include "tests/wait.h"

using namespace q7;
using q7::testing::CCollectingHandler;
using q7::testing::CFakeModem;
using q7::testing::CTestServerContext;

namespace {

constexpr auto kWait = std::chrono::seconds(10);

std::string Text(const std::uint8_t* bytes, std::size_t count) {
  return std::string(reinterpret_cast<const char*>(bytes), count);
}

std::string PacketText(const CPacket& packet) { return Text(packet.Bytes(), packet.GetLength()); }

// Bytes seen by a callback on another thread, with a bounded wait for more.
class CByteLog {
 public:
  void Add(const std::uint8_t* bytes, std::size_t count) {
    {
      std::lock_guard lock(m_mutex);
      m_bytes.append(reinterpret_cast<const char*>(bytes), count);
    }
    m_cv.notify_all();
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, kWait, [&] { return m_bytes.size() >= count; });
  }
  std::string Get() {
    std::lock_guard lock(m_mutex);
    return m_bytes;
  }
  std::size_t Size() {
    std::lock_guard lock(m_mutex);
    return m_bytes.size();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::string m_bytes;
};

// The device's speed as termios reports it, read through a descriptor of our own.
speed_t DeviceSpeed(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios tio{};
  if (fd < 0 || ::tcgetattr(fd, &tio) != 0) {
    if (fd >= 0) ::close(fd);
    return static_cast<speed_t>(-1);
  }
  ::close(fd);
  return cfgetospeed(&tio);
}

tcflag_t DeviceControlFlags(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios tio{};
  if (fd >= 0) ::tcgetattr(fd, &tio);
  if (fd >= 0) ::close(fd);
  return tio.c_cflag;
}

void SetDeviceSpeed(const std::string& path, speed_t speed) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios tio{};
  ASSERT_EQ(::tcgetattr(fd, &tio), 0);
  cfsetspeed(&tio, speed);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
  ::close(fd);
}

// A payload of 16 bytes: the length field is 0x0010 and the packet 23 bytes long.
q7::testing::PacketPtr Packet16(std::uint8_t fill) {
  return q7::testing::MakePacket(kPacketType2, std::vector<std::uint8_t>(16, fill));
}

// Whether the thread waits in poll(), read from /proc: a write that the device holds back waits there.
bool WaitsInPoll(pid_t thread) {
  const long number = q7test::SyscallOf("/proc/self/task/" + std::to_string(thread));
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

bool WaitUntilWaitsInPoll(const std::atomic<pid_t>& thread) {
  return q7test::WaitUntil(
      [&] {
        const pid_t id = thread.load();
        return id != 0 && WaitsInPoll(id);
      },
      kWait);
}

// ---- The port ------------------------------------------------------------------------------------

TEST(SerialPort, DevicePaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"COM1", "/dev/ttyS0"},      {"COM12", "/dev/ttyS11"},      {"com3", "/dev/ttyS2"},
      {"ttyUSB0", "/dev/ttyUSB0"}, {"ttyACM0", "/dev/ttyACM0"},   {"/dev/pts/7", "/dev/pts/7"},
      {"COM0", "/dev/COM0"},       {"COM", "/dev/COM"},           {"COM1x", "/dev/COM1x"},
      {"COMPORT", "/dev/COMPORT"}, {"/tmp/a b", "/tmp/a b"},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(CSerialConnection::DevicePath(name), path) << name;
}

TEST(SerialPort, OpenChecksEverySettingAndLeavesAnOpenPortAlone) {
  CTestServerContext context;
  CFakeModem modem;
  ASSERT_FALSE(modem.Path().empty());
  struct Case {
    const char* name;
    std::string port;
    int dataBits, parity, stopBits, flow;
    bool untouched;  // refused before the device is touched: its speed stays
  };
  const Case cases[] = {
      {"data bits 9", modem.Path(), 9, 0, 0, 0, true},
      {"data bits 4", modem.Path(), 4, 0, 0, 0, true},
      {"parity 3", modem.Path(), 8, 3, 0, 0, true},
      {"parity -1", modem.Path(), 8, -1, 0, 0, true},
      {"stop bits 3", modem.Path(), 8, 0, 3, 0, true},
      {"flow control 3", modem.Path(), 8, 0, 0, 3, true},
      {"one and a half stop bits", modem.Path(), 8, 0, 1, 0, false},
      {"a missing device", "/dev/q7-no-such-port", 8, 0, 0, 0, true},
      {"not a terminal", "/dev/null", 8, 0, 0, 0, true},
  };
  auto strand = std::make_shared<CSerialConnection::Strand>(context.GetIOService());
  for (const Case& c : cases) {
    SetDeviceSpeed(modem.Path(), B9600);
    auto port = std::make_shared<CSerialConnection>(strand);
    EXPECT_FALSE(port->Open(c.port, 38400, static_cast<std::uint8_t>(c.dataBits), c.parity, c.stopBits, c.flow))
        << c.name;
    EXPECT_FALSE(port->IsOpen()) << c.name;
    if (c.untouched) {
      EXPECT_EQ(DeviceSpeed(modem.Path()), B9600) << c.name;
    }
  }

  auto port = std::make_shared<CSerialConnection>(strand);
  ASSERT_TRUE(port->Open(modem.Path(), 38400, 8, 2, 2, 2));  // a pseudo-terminal refuses 7 data bits
  EXPECT_EQ(DeviceSpeed(modem.Path()), B38400);
  const tcflag_t flags = DeviceControlFlags(modem.Path());
  EXPECT_NE(flags & CSTOPB, 0u);
  EXPECT_NE(flags & CRTSCTS, 0u);
  // Open on an open port changes nothing.
  EXPECT_TRUE(port->Open(modem.Path(), 9600, 8, 0, 0, 0));
  EXPECT_EQ(DeviceSpeed(modem.Path()), B38400);
  port->SetBaudRate(57600);
  EXPECT_EQ(DeviceSpeed(modem.Path()), B57600);
  // A pseudo-terminal has no modem lines.
  std::uint32_t status = 0xDEAD;
  EXPECT_FALSE(port->GetModemStatus(&status));
  EXPECT_EQ(status, 0xDEADu);
  EXPECT_FALSE(port->Close());
  EXPECT_FALSE(port->IsOpen());
  EXPECT_FALSE(port->GetModemStatus(&status));
  EXPECT_FALSE(port->Write("x"));
  EXPECT_FALSE(port->Close());  // a closed port closes with success
}

TEST(SerialPort, ReadLoopWritesAndStop) {
  CTestServerContext context;
  CFakeModem modem;
  auto strand = std::make_shared<CSerialConnection::Strand>(context.GetIOService());
  auto port = std::make_shared<CSerialConnection>(strand);
  CByteLog received;
  std::atomic<int> errors{0};
  std::atomic<int> ignored{0};

  port->Start([&](const std::uint8_t*, std::size_t) { ++ignored; }, [&](const auto&) { ++ignored; });
  EXPECT_FALSE(port->IsStarted());  // not open: nothing subscribed
  ASSERT_TRUE(port->Open(modem.Path(), 19200, 8, 0, 0, 0));
  port->Start([&](const std::uint8_t* bytes, std::size_t count) { received.Add(bytes, count); },
              [&](const auto&) { ++errors; });
  port->Start([&](const std::uint8_t*, std::size_t) { ++ignored; }, [&](const auto&) { ++ignored; });

  // More than one read's worth arrives whole and in order.
  std::string burst;
  for (int i = 0; i < 3000; ++i) burst.push_back(static_cast<char>(i * 7));
  ASSERT_TRUE(modem.Send(burst));
  ASSERT_TRUE(received.WaitFor(burst.size()));
  EXPECT_EQ(received.Get(), burst);

  auto packet = Packet16(0x42);
  ASSERT_TRUE(packet->IsValid());
  EXPECT_TRUE(port->WritePacket(*packet));
  // A length field beyond the buffer writes the buffer and no further.
  auto oversized = Packet16(0x43);
  oversized->SetPayloadLength(0xFFFF);
  EXPECT_EQ(CSerialConnection::PacketWriteLength(*oversized), 1024u);
  EXPECT_TRUE(port->WritePacket(*oversized));
  EXPECT_TRUE(port->Write(""));
  EXPECT_TRUE(port->Write("AT\r"));
  const std::string got = modem.WaitReceived(23 + 1024 + 3);
  ASSERT_EQ(got.size(), 23u + 1024u + 3u);
  EXPECT_EQ(got.substr(0, 23), PacketText(*packet));
  EXPECT_EQ(got.substr(23, 1024), Text(oversized->Bytes(), 1024));
  EXPECT_EQ(got.substr(23 + 1024), "AT\r");

  port->Stop();
  port->Stop();
  EXPECT_FALSE(port->IsStarted());
  ASSERT_TRUE(modem.Send("after stop"));
  // Started again, the loop reads what came meanwhile; the stopped loop delivered nothing.
  CByteLog again;
  port->Start([&](const std::uint8_t* bytes, std::size_t count) { again.Add(bytes, count); },
              [&](const auto&) { ++errors; });
  ASSERT_TRUE(again.WaitFor(10));
  EXPECT_EQ(again.Get(), "after stop");
  EXPECT_EQ(received.Size(), burst.size());
  port->Stop();
  port->Close();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(ignored.load(), 0);
}

TEST(SerialPort, AReadErrorIsReportedOnceAndEndsTheLoop) {
  CTestServerContext context;
  CFakeModem modem;
  auto strand = std::make_shared<CSerialConnection::Strand>(context.GetIOService());
  auto port = std::make_shared<CSerialConnection>(strand);
  ASSERT_TRUE(port->Open(modem.Path(), 19200, 8, 0, 0, 0));
  std::mutex mutex;
  std::condition_variable cv;
  int errors = 0;
  port->Start([](const std::uint8_t*, std::size_t) {},
              [&](const boost::system::error_code& error) {
                EXPECT_TRUE(error);
                std::lock_guard lock(mutex);
                ++errors;
                cv.notify_all();
              });
  ASSERT_TRUE(modem.Close());
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return errors > 0; }));
  lock.unlock();
  EXPECT_TRUE(port->IsStarted());  // started, but no read outstanding
  EXPECT_TRUE(port->IsOpen());     // open until Close
  // Flush the strand: anything queued behind the error has run.
  std::promise<void> flushed;
  boost::asio::post(*strand, [&] { flushed.set_value(); });
  flushed.get_future().wait();
  EXPECT_EQ(errors, 1);
  port->Stop();
  port->Close();
}

TEST(SerialPort, AnErrorSubscriberMayUnsubscribeDuringItsNotification) {
  CErrorSubscribers list;
  std::vector<std::string> calls;
  std::uint32_t first = 0;
  std::uint32_t third = 0;
  first = list.Add([&](const auto&) {
    calls.push_back("first");
    list.Remove(first);
    list.Remove(third);  // one not yet notified in this round
  });
  list.Add([&](const auto&) { calls.push_back("second"); });
  third = list.Add([&](const auto&) { calls.push_back("third"); });
  list.Fire(boost::asio::error::eof);
  list.Fire(boost::asio::error::eof);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "second"}));
}

// ---- The transport -------------------------------------------------------------------------------

// The serial transport with the modem tick driven by the test and a replaceable modem-status read.
class CTestSerial final : public CSerialIOTransport {
 public:
  CTestSerial() { SetWatchdogPeriod(3600000); }  // the test ticks
  ~CTestSerial() override { Stop(); }

  // None reads the real lines; a value stands for lines that report it.
  std::optional<std::uint32_t> modemStatus;

 protected:
  bool ReadModemStatus(CSerialConnection& port, std::uint32_t* status) override {
    if (!modemStatus) return CSerialIOTransport::ReadModemStatus(port, status);
    *status = *modemStatus;
    return true;
  }
};

std::vector<CItem*> g_marked;
void RecordMarked(CItem* item) { g_marked.push_back(item); }

CItem* FakeItem() {
  static int tag;
  return reinterpret_cast<CItem*>(&tag);
}

std::vector<std::string> SavedAttributes(CSerialIOTransport& transport, std::string* xml = nullptr) {
  std::string text;
  IChunkWriter* root = nullptr;
  EXPECT_TRUE(Storage::CreateXMLStringWriter(text, &root));
  transport.Save(root->AddChild("Transport"));
  root->Destroy();
  if (xml) *xml = text;
  std::vector<std::string> names;
  IChunkReader* reader = nullptr;
  EXPECT_TRUE(Storage::CreateXMLMemoryReader(text.data(), text.size(), &reader));
  IChunkReader* element = reader->FirstChild();
  std::string id;
  EXPECT_TRUE(element->ReadString("id", &id));
  EXPECT_EQ(id, "Voren.Serial");
  for (IChunkReader* child = element->FirstChild(); child != nullptr; child = element->NextChild()) {
    EXPECT_TRUE(child->IsName("Settings"));
    for (std::uint64_t i = 0; i < child->GetAttributeCount(); ++i) names.emplace_back(child->GetAttributeName(i));
  }
  reader->Destroy();
  return names;
}

void LoadXml(CSerialIOTransport& transport, const std::string& xml) {
  IChunkReader* reader = nullptr;
  ASSERT_TRUE(Storage::CreateXMLMemoryReader(xml.data(), xml.size(), &reader));
  EXPECT_TRUE(transport.Load(reader->FirstChild()));
  reader->Destroy();
}

TEST(SerialTransport, DefaultsKindAndDescription) {
  CTestServerContext context;
  CSerialIOTransport transport;
  EXPECT_EQ(transport.GetKind(), L"Serial Port");
  EXPECT_EQ(transport.GetDescription(), L":19200");
  EXPECT_EQ(transport.GetPortName(), "");
  EXPECT_EQ(transport.GetBaudRate(), 19200);
  EXPECT_EQ(transport.GetDataBits(), 8);
  EXPECT_EQ(transport.GetParity(), 0);
  EXPECT_EQ(transport.GetStopBits(), 0);
  EXPECT_EQ(transport.GetFlowControl(), 0);
  EXPECT_EQ(transport.GetNumber(), "");
  EXPECT_FALSE(transport.GetAutoRedial());
  EXPECT_EQ(transport.GetAutoRedialTimeout(), 5000u);
  EXPECT_EQ(transport.GetModemFlags(), 0u);
  EXPECT_EQ(transport.GetWatchdogPeriod(), 500u);
  EXPECT_FALSE(transport.IsSilenceMonitored());
  EXPECT_FALSE(transport.IsOpen());
  transport.SetPortName("COM3");
  transport.SetBaudRate(9600);
  EXPECT_EQ(transport.GetDescription(), L"COM3:9600");
}

TEST(SerialTransport, SaveWritesWhatDiffersAndLoadReadsItBack) {
  CTestServerContext context;
  const std::vector<std::string> six = {"port", "baud", "databits", "parity", "stopbits", "flowcontrol"};
  struct Case {
    const char* name;
    std::function<void(CSerialIOTransport&)> set;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"defaults with a port", [](auto& t) { t.SetPortName("COM1"); }, {}},
      {"defaults", [](auto&) {}, {}},
      {"a number", [](auto& t) { t.SetNumber("0049 123"); }, {"number"}},
      {"auto redial at 5000", [](auto& t) { t.SetAutoRedial(true); }, {"autoredial"}},
      {"auto redial at 8000",
       [](auto& t) {
         t.SetAutoRedial(true);
         t.SetAutoRedialTimeout(8000);
       },
       {"autoredial", "autoredial.timeout"}},
      {"a time-out without auto redial", [](auto& t) { t.SetAutoRedialTimeout(8000); }, {}},
      {"every setting",
       [](auto& t) {
         t.SetPortName("ttyUSB0");
         t.SetBaudRate(115200);
         t.SetDataBits(7);
         t.SetParity(2);
         t.SetStopBits(2);
         t.SetFlowControl(1);
         t.SetNumber("5551234");
         t.SetAutoRedial(true);
         t.SetAutoRedialTimeout(12000);
       },
       {"number", "autoredial", "autoredial.timeout"}},
  };
  for (const Case& c : cases) {
    CSerialIOTransport saved;
    c.set(saved);
    std::vector<std::string> expected = six;
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    std::string xml;
    EXPECT_EQ(SavedAttributes(saved, &xml), expected) << c.name;
    CSerialIOTransport loaded;
    LoadXml(loaded, xml.substr(xml.find("<Transport")));
    EXPECT_EQ(loaded.GetPortName(), saved.GetPortName()) << c.name;
    EXPECT_EQ(loaded.GetBaudRate(), saved.GetBaudRate()) << c.name;
    EXPECT_EQ(loaded.GetDataBits(), saved.GetDataBits()) << c.name;
    EXPECT_EQ(loaded.GetParity(), saved.GetParity()) << c.name;
    EXPECT_EQ(loaded.GetStopBits(), saved.GetStopBits()) << c.name;
    EXPECT_EQ(loaded.GetFlowControl(), saved.GetFlowControl()) << c.name;
    EXPECT_EQ(loaded.GetNumber(), saved.GetNumber()) << c.name;
    EXPECT_EQ(loaded.GetAutoRedial(), saved.GetAutoRedial()) << c.name;
    EXPECT_EQ(SavedAttributes(loaded), expected) << c.name;
  }
}

TEST(SerialTransport, LoadTakesWhatIsPresentAndMarksNothing) {
  CTestServerContext context;
  g_marked.clear();
  SetItemModifiedMarker(&RecordMarked);
  CSerialIOTransport t;
  t.SetItem(FakeItem());
  t.SetPortName("COM2");
  t.SetNumber("77");
  g_marked.clear();
  LoadXml(t, R"(<Transport id="Voren.Serial"><Settings port="" number="" baud="4800" databits="263"/>)"
             R"(<Other port="COM9"/><Settings parity="1" autoredial="true" autoredial.timeout="9000"/></Transport>)");
  EXPECT_EQ(t.GetPortName(), "COM2");  // an empty port leaves the name
  EXPECT_EQ(t.GetNumber(), "77");
  EXPECT_EQ(t.GetBaudRate(), 4800);
  EXPECT_EQ(t.GetDataBits(), 7);  // the low 8 bits
  EXPECT_EQ(t.GetParity(), 1);    // a later element adds to the earlier one
  EXPECT_TRUE(t.GetAutoRedial());
  EXPECT_EQ(t.GetAutoRedialTimeout(), 9000u);
  EXPECT_TRUE(g_marked.empty());
  SetItemModifiedMarker(nullptr);
}

TEST(SerialTransport, SettersMarkTheConfigurationModifiedOnlyWhenAValueChanges) {
  CTestServerContext context;
  SetItemModifiedMarker(&RecordMarked);
  struct Case {
    const char* name;
    std::function<void(CSerialIOTransport&)> set;
  };
  const Case cases[] = {
      {"port", [](auto& t) { t.SetPortName("COM4"); }},
      {"baud", [](auto& t) { t.SetBaudRate(57600); }},
      {"data bits", [](auto& t) { t.SetDataBits(7); }},
      {"parity", [](auto& t) { t.SetParity(1); }},
      {"stop bits", [](auto& t) { t.SetStopBits(2); }},
      {"flow control", [](auto& t) { t.SetFlowControl(2); }},
      {"number", [](auto& t) { t.SetNumber("12"); }},
      {"auto redial", [](auto& t) { t.SetAutoRedial(true); }},
      {"time-out", [](auto& t) { t.SetAutoRedialTimeout(6000); }},
  };
  for (const Case& c : cases) {
    CSerialIOTransport t;
    g_marked.clear();
    c.set(t);  // no item yet: nothing marked
    EXPECT_TRUE(g_marked.empty()) << c.name;
    CSerialIOTransport u;
    u.SetItem(FakeItem());
    c.set(u);
    c.set(u);  // the same value again
    EXPECT_EQ(g_marked, std::vector<CItem*>{FakeItem()}) << c.name;
  }
  SetItemModifiedMarker(nullptr);
  g_marked.clear();
}

TEST(SerialTransport, TheBaudRateSetterAppliesToAnOpenPortAtOnce) {
  CTestServerContext context;
  CFakeModem modem;
  SetItemModifiedMarker(&RecordMarked);
  g_marked.clear();
  CSerialIOTransport t;
  t.SetPortName(modem.Path());
  t.SetItem(FakeItem());
  g_marked.clear();
  ASSERT_TRUE(t.Open());
  EXPECT_EQ(DeviceSpeed(modem.Path()), B19200);
  SetDeviceSpeed(modem.Path(), B9600);
  t.SetBaudRate(19200);  // unchanged, still applied
  EXPECT_EQ(DeviceSpeed(modem.Path()), B19200);
  EXPECT_TRUE(g_marked.empty());
  t.SetBaudRate(38400);
  EXPECT_EQ(DeviceSpeed(modem.Path()), B38400);
  EXPECT_EQ(g_marked.size(), 1u);
  t.SetStopBits(2);  // at the next open
  EXPECT_EQ(DeviceControlFlags(modem.Path()) & CSTOPB, 0u);
  t.Close();
  ASSERT_TRUE(t.Open());
  EXPECT_NE(DeviceControlFlags(modem.Path()) & CSTOPB, 0u);
  t.Close();
  SetItemModifiedMarker(nullptr);
  g_marked.clear();
}

TEST(SerialTransport, FactoryAndModemControl) {
  CTestServerContext context;
  CTransportFactory::RegisterBuiltIns();
  auto created = CTransportFactory::Instance().Create("Voren.Serial");
  ASSERT_NE(created, nullptr);
  EXPECT_NE(dynamic_cast<CSerialIOTransport*>(created.get()), nullptr);
  EXPECT_NE(CSerialIOTransport::GetModemControl(created.get()), nullptr);
  q7::testing::CRecordingTransport other;
  EXPECT_EQ(CSerialIOTransport::GetModemControl(&other), nullptr);
  EXPECT_EQ(CSerialIOTransport::GetModemControl(nullptr), nullptr);
  EXPECT_EQ(CTransportFactory::Instance().Create("VOREN.SERIAL"), nullptr);
}

// A transport on the fake modem's pseudo-terminal inside a device, on a manual clock.
class SerialModem : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetClock(m_clock);
    ASSERT_FALSE(modem.Path().empty());
    device.SetPacketHandler(&handler);
    auto owned = std::make_unique<CTestSerial>();
    t = owned.get();
    device.SetTransport(std::move(owned));
    t->SetPortName(modem.Path());
    t->SetNumber("123");
    t->SetAutoRedial(true);
    t->SetStateCallback([this](std::uint32_t, std::uint32_t state) {
      std::lock_guard lock(m_stateMutex);
      m_states.push_back(state);
      m_stateCv.notify_all();
    });
    t->ConnectRxObserver([this](const std::uint8_t* b, std::size_t n) { rx.Add(b, n); });
    t->ConnectTxObserver([this](const std::uint8_t* b, std::size_t n) { tx.Add(b, n); });
    t->ConnectStatusObserver([this](std::uint32_t flags) { m_flags.push_back(flags); });
  }
  void TearDown() override {
    device.Stop();
    plat::SetClock(nullptr);
  }

  void OpenAndStart() {
    ASSERT_TRUE(t->Open());
    t->Start();
  }
  // One modem tick, 500 ms after the previous one.
  void Tick() {
    m_clock->Advance(500);
    t->OnWatchdogTick();
  }
  // Waits until the transport has received `count` bytes in all.
  // The test's observer hears the bytes before a dial command does: the read completion that
  // delivered them has run to its end once a job posted to the transport's strand behind it has run.
  void WaitRx(std::size_t count) {
    ASSERT_TRUE(rx.WaitFor(count)) << "received " << rx.Size();
    std::promise<void> flushed;
    boost::asio::post(*t->GetStrand(), [&] { flushed.set_value(); });
    flushed.get_future().wait();
  }
  // The flag words the status observers saw since the last call.
  std::vector<std::uint32_t> TakeFlags() { return std::exchange(m_flags, {}); }
  bool WaitForState(std::uint32_t state) {
    std::unique_lock lock(m_stateMutex);
    return m_stateCv.wait_for(lock, kWait, [&] { return !m_states.empty() && m_states.back() == state; });
  }
  std::uint64_t Now() const { return m_clock->NowMs(); }

  CTestServerContext context;
  std::shared_ptr<plat::ManualClock> m_clock = std::make_shared<plat::ManualClock>(1000000);
  CFakeModem modem;
  CCollectingHandler handler;
  CDevice device;
  CTestSerial* t = nullptr;
  CByteLog rx;
  CByteLog tx;

 private:
  std::vector<std::uint32_t> m_flags;  // written under the transport's modem lock, read by the test thread
  std::mutex m_stateMutex;
  std::condition_variable m_stateCv;
  std::vector<std::uint32_t> m_states;
};

const std::string kConnect = "\r\nCONNECT 9600\r\n";

TEST_F(SerialModem, DialCompletesAtTheFirstTickAfterAResultLine) {
  auto p1 = Packet16(0x11);
  auto p2 = Packet16(0x22);
  const std::string packets = PacketText(*p1) + PacketText(*p2);
  struct Case {
    const char* name;
    bool echo;
    std::string answer;  // sent as the dial line arrives
    std::string later;   // sent after a tick that must leave the dial pending
    bool autoRedial;
    bool connected;
    std::size_t packets;
  };
  const Case cases[] = {
      {"connect", false, kConnect, "", true, true, 0},
      {"connect without auto redial", false, kConnect, "", false, false, 0},
      {"echo waits for the result line", true, "", kConnect, true, true, 0},
      {"a tick between the leading CR LF and the rest", false, "\r\n", "CONNECT 9600\r\n", true, true, 0},
      {"no carrier", false, "\r\nNO CARRIER\r\n", "", true, false, 0},
      {"packets right after connect", false, kConnect + packets, "", true, true, 2},
      {"connect with protocol", false, "\r\nCONNECT 115200/V42\r\n", "", true, true, 0},
  };
  std::size_t received = 0;
  std::size_t sent = 0;
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(modem.SetEcho(c.echo));
    ASSERT_TRUE(modem.SetAnswer(c.answer));
    t->SetAutoRedial(c.autoRedial);
    if (first) OpenAndStart();
    first = false;
    t->HangUp();  // clears the armed redial of the previous case
    t->SendCommand("AT");
    sent += 3;
    TakeFlags();

    t->Dial();
    EXPECT_EQ(TakeFlags(), (std::vector<std::uint32_t>{2}));
    Tick();
    sent += 8;
    const std::string modemGot = modem.WaitReceived(sent);
    EXPECT_EQ(modemGot.substr(modemGot.size() - 11), "AT\rATDT123\r");
    received += (c.echo ? 8 : 0) + c.answer.size();
    WaitRx(received);
    if (!c.later.empty()) {
      Tick();
      EXPECT_EQ(t->GetModemFlags(), 2u);
      ASSERT_TRUE(modem.Send(c.later));
      received += c.later.size();
      WaitRx(received);
    }
    Tick();
    EXPECT_EQ(TakeFlags(), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(t->IsRedialArmed(), c.connected);
    if (c.packets > 0) {
      ASSERT_TRUE(handler.WaitFor(c.packets));
      const auto got = handler.Packets();
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(std::string(got[0].begin(), got[0].end()), PacketText(*p1));
      EXPECT_EQ(std::string(got[1].begin(), got[1].end()), PacketText(*p2));
    }
    // A finished dial hears nothing more; later ticks leave the flags alone.
    Tick();
    EXPECT_TRUE(TakeFlags().empty());
  }
}

TEST_F(SerialModem, DialNeedsANumberAndIsNotRepeatedWhilePending) {
  ASSERT_TRUE(modem.SetAnswer(""));  // the modem never answers
  OpenAndStart();
  t->SetNumber("");
  t->Dial();
  EXPECT_EQ(t->GetModemFlags(), 0u);
  t->SetNumber("123");
  t->Dial();
  t->Dial();
  EXPECT_EQ(TakeFlags(), (std::vector<std::uint32_t>{2}));
  for (int i = 0; i < 20; ++i) Tick();  // no time-out while subscribed
  EXPECT_EQ(t->GetModemFlags(), 2u);
  EXPECT_EQ(tx.Get(), "ATDT123\r");
  // Data without a result line keeps it pending, also past the answer bound; a CR LF then ends it.
  ASSERT_TRUE(modem.Send(std::string(10000, 'x') + "CONNECT"));
  WaitRx(10007);
  Tick();
  EXPECT_EQ(t->GetModemFlags(), 2u);
  ASSERT_TRUE(modem.Send("\r\n"));
  WaitRx(10009);
  Tick();
  EXPECT_EQ(t->GetModemFlags(), 0u);
  EXPECT_TRUE(t->IsRedialArmed());
}

TEST_F(SerialModem, HangUpWritesItsTwoLinesAndDiscardsAPendingDial) {
  OpenAndStart();
  t->Dial();
  t->HangUp();
  EXPECT_EQ(TakeFlags(), (std::vector<std::uint32_t>{2, 0, 4}));
  t->HangUp();  // pending already
  EXPECT_TRUE(TakeFlags().empty());
  const std::uint64_t start = Now() + 500;
  std::vector<std::pair<std::uint64_t, std::string>> writes;
  std::uint64_t done = 0;
  for (int i = 0; i < 12 && done == 0; ++i) {
    const std::size_t before = tx.Size();
    Tick();
    if (tx.Size() != before) writes.emplace_back(Now() - start, tx.Get().substr(before));
    if (t->GetModemFlags() == 0) done = Now() - start;
  }
  EXPECT_EQ(writes, (std::vector<std::pair<std::uint64_t, std::string>>{{0, "+++"}, {3000, "ATH0\r"}}));
  EXPECT_EQ(done, 4500u);
  EXPECT_EQ(TakeFlags(), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(modem.WaitReceived(8), "+++ATH0\r");  // the discarded dial never wrote its line
}

TEST_F(SerialModem, SendCommandAddsACarriageReturnAndDiscardsPendingCommands) {
  OpenAndStart();
  struct Case {
    const char* command;
    const char* written;
    std::uint32_t flagsAfter;  // with a dial pending before
  };
  const Case cases[] = {{"ATZ", "ATZ\r", 0}, {"ATZ\r", "ATZ\r", 0}, {"", "", 2}, {"AT&F\n", "AT&F\n\r", 0}};
  std::string all;
  for (const Case& c : cases) {
    t->Dial();
    const std::size_t before = tx.Size();
    t->SendCommand(c.command);
    EXPECT_EQ(tx.Get().substr(before), c.written) << c.command;
    EXPECT_EQ(t->GetModemFlags(), c.flagsAfter) << c.command;
    Tick();  // a discarded dial writes nothing
    EXPECT_EQ(tx.Size(), before + std::string(c.written).size() + (c.flagsAfter == 2 ? 8 : 0)) << c.command;
    all = tx.Get();
    t->SendCommand("AT");  // ends the dial of the empty case
    all += "AT\r";
  }
  EXPECT_EQ(modem.WaitReceived(all.size()), all);
}

TEST_F(SerialModem, AutoRedialAfterSilenceWithTheCarrierOff) {
  const std::size_t kOk = std::string("\r\nOK\r\n").size();
  std::size_t expectRx = 0;
  ASSERT_TRUE(modem.SetAnswer(kConnect));
  OpenAndStart();
  for (const std::uint32_t timeout : {5000u, 8000u}) {
    SCOPED_TRACE(timeout);
    t->SetAutoRedialTimeout(timeout);
    t->Dial();
    Tick();
    expectRx += kConnect.size();
    WaitRx(expectRx);
    const std::uint64_t lastBytes = Now();  // stamped as they came
    Tick();
    ASSERT_TRUE(t->IsRedialArmed());
    TakeFlags();
    const std::size_t sent = tx.Size();
    // The modem falls silent; a pseudo-terminal has no carrier line, so the flag stays off.
    while (t->GetModemFlags() == 0 && Now() - lastBytes < 60000) Tick();
    EXPECT_EQ(Now() - lastBytes, timeout + 500);  // the first tick more than the time-out after
    EXPECT_EQ(TakeFlags(), (std::vector<std::uint32_t>{6}));
    EXPECT_EQ(tx.Get().substr(sent), "+++");
    // The hang-up runs to its end, then the dial follows at the next tick and connects again.
    for (int i = 0; i < 9; ++i) Tick();
    EXPECT_EQ(TakeFlags(), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(tx.Get().substr(sent), "+++ATH0\r");
    Tick();
    EXPECT_EQ(tx.Get().substr(sent), "+++ATH0\rATDT123\r");
    expectRx += 2 * kOk + kConnect.size();
    WaitRx(expectRx);
    Tick();
    EXPECT_EQ(TakeFlags(), (std::vector<std::uint32_t>{0}));
    EXPECT_TRUE(t->IsRedialArmed());
    const std::string got = modem.WaitReceived(sent + 16);
    EXPECT_EQ(got.substr(got.size() - 16), "+++ATH0\rATDT123\r");
    // A hang-up disarms it: silence after it redials nothing.
    t->HangUp();
    EXPECT_FALSE(t->IsRedialArmed());
    for (int i = 0; i < 40; ++i) Tick();
    expectRx += 2 * kOk;
    WaitRx(expectRx);
    EXPECT_EQ(TakeFlags(), (std::vector<std::uint32_t>{4, 0}));
  }
}

TEST_F(SerialModem, ASilentLinkWithTheCarrierOnIsNeverRedialled) {
  t->SetAutoRedialTimeout(5000);
  ASSERT_TRUE(modem.SetAnswer(kConnect));
  OpenAndStart();
  t->modemStatus = kModemCarrierDetect | kModemDataSetReady;
  t->Dial();
  Tick();
  WaitRx(kConnect.size());
  Tick();
  ASSERT_TRUE(t->IsRedialArmed());
  EXPECT_EQ(TakeFlags(), (std::vector<std::uint32_t>{2, 3, 1}));
  const std::size_t sent = tx.Size();
  for (int i = 0; i < 120; ++i) Tick();
  EXPECT_EQ(tx.Size(), sent);
  EXPECT_EQ(t->GetModemFlags(), 1u);
  // The carrier drops: the silence is long past the time-out, so the redial starts at that tick.
  t->modemStatus = kModemDataSetReady;
  Tick();
  EXPECT_EQ(TakeFlags(), (std::vector<std::uint32_t>{0, 6}));
  EXPECT_EQ(tx.Get().substr(sent), "+++");
}

TEST_F(SerialModem, QueuedCommandsRunInOrderAndClearRunsNoCompletion) {
  ASSERT_TRUE(modem.SetAnswer(kConnect));
  OpenAndStart();
  std::vector<std::string> log;
  {
    CSerialIOTransport::CCommandQueue empty(nullptr, nullptr, [&] { log.push_back("never"); });
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_TRUE(empty.Process());
  }
  EXPECT_TRUE(log.empty());

  CSerialIOTransport::CCommandQueue queue(
      std::make_unique<CSerialIOTransport::CHangupCommand>(t, [&] { log.push_back("hangup@" + std::to_string(Now())); }),
      std::make_unique<CSerialIOTransport::CDialCommand>(
          t, [&](CSerialIOTransport::CDialCommand& d) {
            log.push_back(std::string(d.IsConnected() ? "connected@" : "failed@") + std::to_string(Now()));
          }),
      [&] { log.push_back("queue@" + std::to_string(Now())); });
  const std::uint64_t start = Now();
  auto at = [&](std::uint64_t ms) { return std::to_string(start + ms); };
  int ticks = 0;
  auto step = [&] {
    m_clock->Advance(500);
    ++ticks;
    return queue.Process();
  };
  while (tx.Size() < 3 + 5 + 8) ASSERT_FALSE(step());
  EXPECT_EQ(tx.Get(), "+++ATH0\rATDT123\r");
  EXPECT_EQ(log, (std::vector<std::string>{"hangup@" + at(5000)}));  // 4500 ms after the first step
  EXPECT_EQ(ticks, 11);  // the dial wrote at the tick after
  WaitRx(12 + kConnect.size());  // two OKs, then the answer
  EXPECT_TRUE(step());
  EXPECT_EQ(log, (std::vector<std::string>{"hangup@" + at(5000), "connected@" + at(6000), "queue@" + at(6000)}));

  // Cleared, nothing completes, and a dial that was listening hears nothing after its end.
  log.clear();
  queue.Push(std::make_unique<CSerialIOTransport::CHangupCommand>(t, [&] { log.push_back("cleared hangup"); }));
  queue.Push(std::make_unique<CSerialIOTransport::CDialCommand>(t, [&](auto&) { log.push_back("cleared dial"); }));
  EXPECT_FALSE(queue.IsEmpty());
  queue.Clear();
  EXPECT_TRUE(queue.IsEmpty());
  ASSERT_TRUE(modem.Send("\r\nRING\r\n"));
  WaitRx(12 + kConnect.size() + 8);
  EXPECT_TRUE(queue.Process());
  EXPECT_TRUE(log.empty());
}

TEST_F(SerialModem, AReadErrorLeavesTheStateSilentUntilClose) {
  OpenAndStart();
  EXPECT_EQ(t->GetState(), kTransportConnected);
  ASSERT_TRUE(modem.Close());
  ASSERT_TRUE(WaitForState(kTransportSilent));
  for (int i = 0; i < 4; ++i) Tick();
  EXPECT_EQ(t->GetState(), kTransportSilent);
  EXPECT_TRUE(t->IsOpen());
  EXPECT_TRUE(t->Open());  // open already: nothing changes
  EXPECT_EQ(t->GetState(), kTransportSilent);
  t->Stop();
  t->Close();
  EXPECT_EQ(t->GetState(), kTransportClosed);

  CFakeModem second;
  t->SetPortName(second.Path());
  ASSERT_TRUE(t->Open());
  t->Start();
  EXPECT_EQ(t->GetState(), kTransportConnected);
  auto packet = Packet16(0x5A);
  EXPECT_TRUE(t->Send(*packet));
  EXPECT_EQ(second.WaitReceived(23), PacketText(*packet));
  EXPECT_EQ(device.GetStatus()->TxBytes.GetTotal(), 23u);
  // And it receives again.
  auto back = Packet16(0x5B);
  ASSERT_TRUE(second.Send(PacketText(*back)));
  ASSERT_TRUE(handler.WaitFor(1));
  EXPECT_EQ(handler.Packets().back(), std::vector<std::uint8_t>(back->Bytes(), back->Bytes() + 23));
}

TEST_F(SerialModem, StopOrCloseEndsAWriteTheDeviceHoldsBack) {
  t->SetFlowControl(CSerialConnection::kFlowSoftware);
  // So slow a line that the write's own bound (23 bytes at 50 baud, plus the margin) lies far beyond
  // the stop: it is the stop or close that ends the write here.
  t->SetBaudRate(50);
  ASSERT_GT(CSerialConnection::WriteBoundMs(23, 50, 20), 5000u);
  auto packet = Packet16(0x33);
  std::vector<std::unique_ptr<CFakeModem>> modems;
  std::size_t received = 0;
  for (const bool stopFirst : {true, false}) {
    SCOPED_TRACE(stopFirst ? "stop, then close" : "close alone");
    CFakeModem& peer = *modems.emplace_back(std::make_unique<CFakeModem>());
    t->SetPortName(peer.Path());
    OpenAndStart();
    // The device sends XOFF: the port holds its output back until an XON that does not come.
    ASSERT_TRUE(peer.Send("\x13" "x"));
    WaitRx(++received);
    std::atomic<pid_t> writer{0};
    auto sending = std::async(std::launch::async, [&] {
      writer = static_cast<pid_t>(::syscall(SYS_gettid));
      return t->Send(*packet);
    });
    ASSERT_TRUE(WaitUntilWaitsInPoll(writer));
    // The modem tick waits for the port behind the writer.
    auto ticking = std::async(std::launch::async, [&] { t->OnWatchdogTick(); });

    auto stopping = std::async(std::launch::async, [&] {
      if (stopFirst) t->Stop();
      t->Close();
    });
    const bool ended = stopping.wait_for(kWait) == std::future_status::ready;
    if (!ended) peer.Send("\x11");  // XON: lets the blocked calls finish so the test can end
    EXPECT_TRUE(ended);
    EXPECT_FALSE(sending.get());
    ticking.get();
    stopping.get();
    EXPECT_EQ(t->GetState(), kTransportClosed);
    t->Stop();
  }

  // Opened and started again, the port writes as before.
  CFakeModem last;
  t->SetPortName(last.Path());
  OpenAndStart();
  EXPECT_TRUE(t->Send(*packet));
  EXPECT_EQ(last.WaitReceived(23), PacketText(*packet));
}

// The bound of a write is the time its bytes take on the line at the configured rate, plus the margin.
TEST(SerialPort, AWritesBoundIsItsLineTimePlusTheMargin) {
  const std::uint64_t margin = CSerialConnection::kWriteMarginMs;
  struct Case {
    std::uint64_t bytes;
    std::uint32_t baud;
    std::uint32_t halfBits;
    std::uint64_t lineMs;
  } cases[] = {
      {1024, 1200, 20, 8534},    // 8N1: ten bits a byte, 8533.3 ms rounded up
      {1024, 115200, 20, 89},    // 88.9 ms
      {23, 19200, 20, 12},       // 11.98 ms
      {1000, 9600, 24, 1250},    // 8E2: twelve bits a byte
      {1000, 9600, 19, 990},     // 7N1.5: nine and a half
      {0, 9600, 20, 0},          // nothing to write: the margin alone
      {65536, 50, 20, 13107200}, // whatever the driver holds goes first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(CSerialConnection::WriteBoundMs(c.bytes, c.baud, c.halfBits), c.lineMs + margin);
  }
}

// A device that holds its output back (XOFF that no XON follows) fails the write within its bound,
// without a stop or close: counted as failed, the link stays up, and once the device takes bytes
// again the next write goes out whole (nothing of the failed one was taken).
TEST_F(SerialModem, AWriteTheDeviceHoldsBackFailsWithinItsBoundAndTheLinkGoesOn) {
  t->SetFlowControl(CSerialConnection::kFlowSoftware);
  OpenAndStart();
  ASSERT_TRUE(modem.Send("\x13" "x"));
  WaitRx(1);
  auto held = Packet16(0x44);
  auto sending = std::async(std::launch::async, [&] { return t->Send(*held); });
  const bool returned = sending.wait_for(kWait) == std::future_status::ready;
  if (!returned) modem.Send("\x11");  // lets the test end
  ASSERT_TRUE(returned);
  EXPECT_FALSE(sending.get());
  EXPECT_EQ(device.GetStatus()->TxFailedBytes.GetTotal(), 23u);
  EXPECT_EQ(t->GetState(), kTransportConnected);

  ASSERT_TRUE(modem.Send("\x11"));  // XON
  auto next = Packet16(0x55);
  EXPECT_TRUE(t->Send(*next));
  EXPECT_EQ(modem.WaitReceived(23), PacketText(*next));
}

// A device that stops taking bytes in the middle of a packet: the write that is cut off fails within
// its bound, and so does every later one of this opening, so the peer's framing never takes the next
// packet for the rest of the cut one. Reopened, the port writes again.
TEST_F(SerialModem, AWriteCutOffPartWayEndsTheWritesOfThatOpening) {
  OpenAndStart();
  ASSERT_TRUE(modem.Hold(true));
  std::string sent;  // every byte of the packets written whole
  std::string failed;
  for (int i = 0; i < 1000 && failed.empty(); ++i) {
    // 1000 bytes: a size the terminal's buffer is no multiple of, so one write is cut part way.
    auto packet = q7::testing::MakePacket(kPacketType2, std::vector<std::uint8_t>(993, i & 0xFF));
    ASSERT_EQ(packet->GetLength(), 1000u);
    auto sending = std::async(std::launch::async, [&] { return t->Send(*packet); });
    const bool returned = sending.wait_for(kWait) == std::future_status::ready;
    if (!returned) modem.Hold(false);  // lets the test end
    ASSERT_TRUE(returned) << "write " << i << " was held past " << kWait.count() << " s";
    if (sending.get())
      sent += PacketText(*packet);
    else
      failed = PacketText(*packet);
  }
  ASSERT_FALSE(failed.empty()) << "the terminal took a megabyte unread";
  EXPECT_EQ(device.GetStatus()->TxFailedBytes.GetTotal(), 1000u);
  EXPECT_EQ(t->GetState(), kTransportConnected);

  ASSERT_TRUE(modem.Hold(false));
  const std::string got = modem.WaitQuiet(300);
  ASSERT_GE(got.size(), sent.size());
  ASSERT_LT(got.size(), sent.size() + failed.size());
  EXPECT_TRUE(got == sent + failed.substr(0, got.size() - sent.size())) << "the peer read other bytes";
  const bool torn = got.size() > sent.size();
  SCOPED_TRACE(torn ? "cut off part way" : "nothing of it taken");
  auto next = Packet16(0x66);
  // Cut off part way, the stream stays ended; else the next packet goes out whole.
  EXPECT_EQ(t->Send(*next), !torn);
  const std::string after = modem.WaitQuiet(300);
  EXPECT_EQ(after.size(), got.size() + (torn ? 0u : 23u));
  EXPECT_TRUE(after == (torn ? got : got + PacketText(*next))) << "the peer read other bytes";

  t->Stop();
  t->Close();
  OpenAndStart();
  EXPECT_TRUE(t->Send(*next));
  EXPECT_EQ(modem.WaitQuiet(300).size(), got.size() + (torn ? 23u : 46u));
}

TEST_F(SerialModem, WritesWithoutAnOpenPortFailAndCount) {
  auto packet = Packet16(1);
  EXPECT_FALSE(t->Send(*packet));
  EXPECT_FALSE(t->SendToSource(*packet));
  EXPECT_EQ(device.GetStatus()->TxFailedBytes.GetTotal(), 46u);
  t->SendCommand("ATZ");
  EXPECT_EQ(device.GetStatus()->TxFailedBytes.GetTotal(), 50u);
  // A dial with no port fails at its first step; without a number it counts nothing.
  t->Dial();
  Tick();
  EXPECT_EQ(t->GetModemFlags(), 0u);
  EXPECT_EQ(device.GetStatus()->TxFailedBytes.GetTotal(), 58u);
  EXPECT_FALSE(t->IsRedialArmed());
  CSerialIOTransport::CDialCommand noNumber(&*t, nullptr);
  t->SetNumber("");
  EXPECT_TRUE(noNumber.Process());
  EXPECT_EQ(device.GetStatus()->TxFailedBytes.GetTotal(), 58u);
  EXPECT_TRUE(tx.Get().empty());
}

// ---- The collected answer ------------------------------------------------------------------------

TEST(DialAnswer, LinesConnectAndTheBound) {
  CTestServerContext context;
  CSerialIOTransport transport;
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool resultLine;
    bool connected;
    std::string answer;  // empty: not checked
  };
  const Case cases[] = {
      {"control bytes", {std::string("\x00\x41\xFF", 3)}, false, false, ".A."},
      {"only the leading CR LF", {"\r\n"}, false, false, "\r\n"},
      {"an echoed command", {"ATDT123\r"}, false, false, ""},
      {"echo then result", {"ATDT123\r", "\r\nNO CARRIER\r\n"}, true, false, ""},
      {"LF alone ends no result", {"CONNECT\n"}, false, false, ""},
      {"CR alone ends no result", {"CONNECT\r"}, false, false, ""},
      {"connect split over chunks", {"\r\nCONN", "ECT 96", "00\r", "\n"}, true, true, "\r\nCONNECT 9600\r\n"},
      {"connect then another line", {"\r\nCONNECT\r\n", "\r\nOK\r\n"}, true, true, ""},
      {"a result line then connect", {"\r\nBUSY\r\n", "CONNECT"}, true, true, ""},
      {"lower case is no connect", {"\r\nconnect 9600\r\n"}, true, false, ""},
  };
  for (const Case& c : cases) {
    CSerialIOTransport::CDialCommand dial(&transport, nullptr);
    for (const std::string& chunk : c.chunks)
      dial.OnData(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
    EXPECT_EQ(dial.HasResultLine(), c.resultLine) << c.name;
    EXPECT_EQ(dial.IsConnected(), c.connected) << c.name;
    if (!c.answer.empty()) {
      EXPECT_EQ(dial.GetAnswer(), c.answer) << c.name;
    }
  }

  // Packet data after CONNECT: the answer keeps its last 4 KiB, and the connection is remembered.
  CSerialIOTransport::CDialCommand dial(&transport, nullptr);
  const std::string head = "\r\nCONNECT 9600\r\n";
  dial.OnData(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  std::string data;
  for (int i = 0; i < 10000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  for (std::size_t at = 0; at < data.size(); at += 1000)
    dial.OnData(reinterpret_cast<const std::uint8_t*>(data.data() + at), 1000);
  EXPECT_EQ(dial.GetAnswer(), data.substr(data.size() - 4096));
  EXPECT_TRUE(dial.IsConnected());
}

}  // namespace
