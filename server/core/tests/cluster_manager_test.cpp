// The cluster manager's state machine, driven tick by tick on a manual clock, with members that meet on an
// in-memory bus whose strands run only when the test polls them; the message and group formats.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstring>
#include <set>
#include <thread>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/clock.h"
#include "platform/base/unicode.h"
#include "server/core/cluster_manager.h"
#include "server/core/server.h"
#include "server/net/network_adapters.h"
#include "tests/command.h"
#include "tests/core/core_fixtures.h"
#include "tests/hex.h"
#include "tests/log_capture/log_capture.h"
#include "tests/net_namespace.h"
#include "tests/python_peer.h"
#include "tests/wait.h"

using q7::CClient;
using q7::CClusterManager;
using q7::CServer;
namespace cm = q7::cm;
namespace udp = q7::udp;

namespace {

// Delivers every message sent to each connection open on the same group, the sender's own included (as
// the multicast loop does). While split, members hear only those of their own side.
class CBus {
 public:
  struct Sent {
    int member;
    int tick;
    cm::CMessage message;
  };

  class CConnection final : public cm::IConnection {
   public:
    CConnection(CBus& bus, int member) : m_bus(bus), m_member(member) {}
    ~CConnection() override { Close(); }
    bool Open(const udp::CLocalEndpoint&, const udp::Endpoint& group, cm::ReceiveCallable callable) override {
      std::lock_guard lock(m_bus.m_mutex);
      m_group = group;
      m_callable = std::move(callable);
      m_bus.m_open.push_back(this);
      return true;
    }
    bool Send(const cm::MessageBytes& bytes) override {
      std::lock_guard lock(m_bus.m_mutex);
      cm::CMessage message;
      EXPECT_TRUE(cm::DecodeMessage(bytes.data(), bytes.size(), message));
      m_bus.sent.push_back({m_member, m_bus.tick, message});
      for (CConnection* to : m_bus.m_open)
        if (to->m_group == m_group && (!m_bus.split || m_bus.side(to->m_member) == m_bus.side(m_member)))
          to->m_callable({}, bytes.data(), bytes.size(), udp::Endpoint());
      return true;
    }
    void Close() override {
      std::lock_guard lock(m_bus.m_mutex);
      std::erase(m_bus.m_open, this);
      m_callable = nullptr;
    }

   private:
    friend class CBus;
    CBus& m_bus;
    const int m_member;
    udp::Endpoint m_group;
    cm::ReceiveCallable m_callable;
  };

  // To every open connection, as from a host outside the cluster.
  void Inject(const std::uint8_t* bytes, std::size_t count, const udp::ErrorCode& error = {}) {
    std::lock_guard lock(m_mutex);
    for (CConnection* to : m_open) to->m_callable(error, bytes, count, udp::Endpoint());
  }
  void Inject(const cm::CMessage& message) {
    const cm::MessageBytes bytes = cm::EncodeMessage(message);
    Inject(bytes.data(), bytes.size());
  }
  // A receive error on the member's connection.
  void Fail(int member) {
    std::lock_guard lock(m_mutex);
    for (CConnection* to : m_open)
      if (to->m_member == member) to->m_callable(boost::asio::error::connection_refused, nullptr, 0, udp::Endpoint());
  }
  std::size_t OpenCount() {
    std::lock_guard lock(m_mutex);
    return m_open.size();
  }
  // The types member sent at tick, in order ("0" join, "1" leave, "2" heartbeat, "3" election).
  std::string TypesAt(int member, int at) {
    std::lock_guard lock(m_mutex);
    std::string types;
    for (const Sent& s : sent)
      if (s.member == member && s.tick == at) types += static_cast<char>('0' + s.message.type);
    return types;
  }

  std::vector<Sent> sent;
  int tick = 0;
  bool split = false;
  std::function<int(int)> side = [](int member) { return member % 2; };

 private:
  std::mutex m_mutex;
  std::vector<CConnection*> m_open;
};

class ClusterManager : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kStartMs = 5'000'000;

  ClusterManager() : m_clock(std::make_shared<plat::ManualClock>(kStartMs)) { plat::SetClock(m_clock); }
  ~ClusterManager() override {
    members.clear();
    plat::SetClock(nullptr);
  }

  struct Member {
    std::unique_ptr<CServer> server;
    std::unique_ptr<CClusterManager> own;  // a manager made apart from the server (no cluster name)
    CClusterManager* manager = nullptr;     // the server's, or own
    std::vector<std::pair<bool, CClient::ClusterStateE>> told;  // OnClusterStateChanged, in order
    std::deque<std::uint16_t> draws;  // priorities to draw first; then 1000 + member
  };

  CClusterManager::Settings SettingsFor(int index) {
    CClusterManager::Settings settings;
    settings.tickPeriodMs = 0;
    settings.io = &io;
    settings.makeConnection = [this, index](boost::asio::io_context&) {
      return std::make_shared<CBus::CConnection>(bus, index);
    };
    settings.drawPriority = [this, index] {
      Member& m = *members[index];
      if (m.draws.empty()) return static_cast<std::uint16_t>(1000 + index);
      const std::uint16_t next = m.draws.front();
      m.draws.pop_front();
      return next;
    };
    return settings;
  }

  // A server with the cluster name and interface, and its manager.
  Member& Add(const std::wstring& name = L"Pit", const std::wstring& interfaceName = L"",
              std::deque<std::uint16_t> draws = {}, bool randomPriority = false) {
    const int index = static_cast<int>(members.size());
    members.push_back(std::make_unique<Member>());
    Member& m = *members.back();
    m.draws = std::move(draws);
    m.server = std::make_unique<CServer>();
    m.server->OnClusterStateChanged = [&m](bool on, CClient::ClusterStateE state) { m.told.push_back({on, state}); };
    CClusterManager::Settings settings = SettingsFor(index);
    if (randomPriority) settings.drawPriority = nullptr;
    m.server->SetClusterInterface(interfaceName);
    if (name.empty()) {
      m.own = std::make_unique<CClusterManager>(*m.server, std::move(settings));
      m.manager = m.own.get();
      return m;
    }
    // The server makes its manager as it does in q7, through the installed creator.
    CServer::SetClusterManagerCreator([&](CServer& server) -> std::unique_ptr<q7::IClusterManager> {
      auto made = std::make_unique<CClusterManager>(server, std::move(settings));
      m.manager = made.get();
      return made;
    });
    m.server->SetClusterName(name);
    CServer::SetClusterManagerCreator(nullptr);
    EXPECT_TRUE(m.server->HasClusterManager());
    return m;
  }

  void Poll() {
    io.restart();
    io.poll();
  }
  // One second: every member ticks, then everything sent meanwhile is heard.
  void Step(int seconds = 1) {
    for (int i = 0; i < seconds; ++i) {
      m_clock->Advance(1000);
      ++bus.tick;
      for (auto& m : members) m->manager->Tick();
      Poll();
    }
  }
  std::string States() {
    std::string states;
    for (auto& m : members) states += static_cast<char>('0' + m->manager->GetState());
    return states;
  }
  // Members whose server has the master role (in state 4, or 2 for the tick of a re-join).
  int Masters() {
    int masters = 0;
    for (auto& m : members) masters += m->server->GetClusterState() == CClient::Master;
    return masters;
  }
  std::string Roles() {
    std::string roles;
    for (auto& m : members) roles += m->server->GetClusterState() == CClient::Master ? 'M' : 's';
    return roles;
  }
  cm::CMessage Foreign(std::uint16_t type, std::uint16_t priority = 0) {
    cm::CMessage message;
    message.type = type;
    message.sender.fill(0xAB);
    message.priority = priority;
    return message;
  }

  q7::testing::CContextFixture fixture;
  q7::testing::CLogCapture log;
  boost::asio::io_context io;
  CBus bus;
  std::vector<std::unique_ptr<Member>> members;

 private:
  std::shared_ptr<plat::ManualClock> m_clock;
};

TEST(ClusterMessage, TwentyNineLittleEndianBytesAndOnlyThoseAreTaken) {
  cm::CMessage message;
  message.type = cm::eElection;
  for (std::size_t i = 0; i < 16; ++i) message.sender[i] = static_cast<std::uint8_t>(0x10 + i);
  message.priority = 0x1234;
  message.tickCount = 0xA1B2C3D4;
  const cm::MessageBytes bytes = cm::EncodeMessage(message);
  EXPECT_EQ(q7test::Hex(std::vector<std::uint8_t>(bytes.begin(), bytes.end())),
            "6d633771" "0300" "01" "101112131415161718191a1b1c1d1e1f" "3412" "d4c3b2a1");
  cm::CMessage back;
  ASSERT_TRUE(cm::DecodeMessage(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back.type, message.type);
  EXPECT_EQ(back.sender, message.sender);
  EXPECT_EQ(back.priority, message.priority);
  EXPECT_EQ(back.tickCount, message.tickCount);

  std::vector<std::uint8_t> longer(bytes.begin(), bytes.end());
  longer.push_back(0);
  cm::MessageBytes wrongMagic = bytes, version2 = bytes;
  wrongMagic[3] = 0x72;
  version2[6] = 2;
  EXPECT_FALSE(cm::DecodeMessage(bytes.data(), 28, back));
  EXPECT_FALSE(cm::DecodeMessage(longer.data(), longer.size(), back));
  EXPECT_FALSE(cm::DecodeMessage(wrongMagic.data(), wrongMagic.size(), back));
  EXPECT_FALSE(cm::DecodeMessage(version2.data(), version2.size(), back));
  EXPECT_FALSE(cm::DecodeMessage(nullptr, 29, back));
}

TEST(ClusterGroup, IsTheFixedPrefixAndTheFirstNineBytesOfTheKeysMd5AsPythonMakesIt) {
  const std::string script =
      "import hashlib, ipaddress, sys\n"
      "for key in sys.argv[1:]:\n"
      "    d = hashlib.md5(key.encode('utf-8')).digest()\n"
      "    print(ipaddress.IPv6Address(bytes.fromhex('ff18566f72656e') + d[:9]))\n";
  for (const std::string key : {"Pit.1", "Car 1.3", "Grübe.2"}) {
    SCOPED_TRACE(key);
    const std::string python = q7test::RunCommand("python3 -c " + q7test::ShellQuote(script) + " " +
                                                  q7test::ShellQuote(key));
    EXPECT_EQ(cm::MakeGroupAddress(key).to_string(), python);
    EXPECT_EQ(cm::MakeGroupText(key).rfind("FF18:566f:7265:6e", 0), 0u);
  }
}

TEST_F(ClusterManager, OneMemberSlavesElectsAndMastersReJoiningEvery16sAsMaster) {
  Member& m = Add();
  EXPECT_EQ(States(), "1");
  EXPECT_EQ(m.server->GetClusterState(), CClient::Slave);
  EXPECT_EQ(bus.OpenCount(), 0u);  // the first tick connects
  std::string states;
  std::string roles;
  for (int t = 1; t <= 47; ++t) {
    Step();
    states += States();
    roles += m.server->GetClusterState() == CClient::Master ? 'M' : 's';
  }
  EXPECT_EQ(states, std::string(6, '3') + std::string(6, '5') + std::string(16, '4') + "2" +
                        std::string(16, '4') + "24");
  EXPECT_EQ(roles, std::string(12, 's') + std::string(35, 'M'));

  // Join at the connect, elections while electing but not at the tick that ends it, a heartbeat at every
  // master tick, and a leave before each re-join.
  EXPECT_EQ(bus.TypesAt(0, 1), "0");
  for (int t = 2; t <= 6; ++t) EXPECT_EQ(bus.TypesAt(0, t), "") << t;
  for (int t = 8; t <= 12; ++t) EXPECT_EQ(bus.TypesAt(0, t), "3") << t;
  EXPECT_EQ(bus.TypesAt(0, 13), "2");
  for (int t = 14; t <= 28; ++t) EXPECT_EQ(bus.TypesAt(0, t), "2") << t;
  EXPECT_EQ(bus.TypesAt(0, 29), "21");
  EXPECT_EQ(bus.TypesAt(0, 30), "02");
  for (const CBus::Sent& s : bus.sent) {
    EXPECT_EQ(s.message.priority, s.message.type == cm::eElection ? 1000 : 0);
    EXPECT_EQ(s.message.sender, m.manager->GetIdentifier());
  }
  // Once master, every report says master with clustering on.
  std::size_t first = 0;
  while (first < m.told.size() && m.told[first].second != CClient::Master) ++first;
  ASSERT_LT(first, m.told.size());
  for (std::size_t i = first; i < m.told.size(); ++i) EXPECT_EQ(m.told[i], std::make_pair(true, CClient::Master)) << i;
  EXPECT_GE(m.told.size() - first, 35u);  // at least one per master tick
  EXPECT_EQ(m.manager->GetDroppedDatagrams(), 0u);  // its own messages came back and were passed over
}

TEST_F(ClusterManager, MembersStartedTogetherEndWithExactlyOneMaster) {
  for (int count : {2, 3}) {
    SCOPED_TRACE(count);
    members.clear();
    for (int i = 0; i < count; ++i) Add(L"Pit", L"", {}, true);
    Step(30);
    EXPECT_EQ(Masters(), 1) << States();
    const std::string settled = Roles();
    for (int t = 0; t < 20; ++t) {  // and it stays so, through the master's re-joins
      Step();
      EXPECT_EQ(Roles(), settled) << States();
      for (std::size_t i = 0; i < members.size(); ++i)
        if (settled[i] == 's') {
          EXPECT_EQ(States()[i], '3') << States();
        }
    }
  }
}

TEST_F(ClusterManager, EqualPrioritiesAreDrawnAgainAndTheHigherDrawWins) {
  Member& a = Add(L"Pit", L"", {100, 50});
  Member& b = Add(L"Pit", L"", {100, 60});
  Step(7);
  EXPECT_EQ(States(), "55");
  EXPECT_EQ(a.manager->GetPriority(), 100);
  Step();  // each hears the other's 100
  EXPECT_EQ(a.manager->GetPriority(), 50);
  EXPECT_EQ(b.manager->GetPriority(), 60);
  Step();
  EXPECT_EQ(States(), "65");
  // The window restarted when b first heard a: master five seconds after that.
  Step(4);
  EXPECT_EQ(States(), "65");
  Step();
  EXPECT_EQ(States(), "34");
  EXPECT_EQ(a.server->GetClusterState(), CClient::Slave);
  EXPECT_EQ(b.server->GetClusterState(), CClient::Master);
}

// Each run of this binary is a process of its own: its first draw and the draw after a tie.
TEST_F(ClusterManager, EveryProcessDrawsPrioritiesOfItsOwnInOneToFFFE) {
  if (std::getenv("Q7_CLUSTER_DRAWS") != nullptr) {
    Member& m = Add(L"Pit", L"", {}, true);
    Step(7);
    ASSERT_EQ(States(), "5");
    const unsigned first = m.manager->GetPriority();
    bus.Inject(Foreign(cm::eElection, static_cast<std::uint16_t>(first)));
    Poll();
    std::printf("DRAWS %u %u\n", first, static_cast<unsigned>(m.manager->GetPriority()));
    return;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::set<std::string> runs;
  for (int i = 0; i < 3; ++i) {
    const std::string out = q7test::RunCommand("Q7_CLUSTER_DRAWS=1 " + q7test::ShellQuote(self) +
                                               " --gtest_filter=ClusterManager.EveryProcessDrawsPrioritiesOfItsOwnInOneToFFFE");
    const std::size_t at = out.find("DRAWS ");
    ASSERT_NE(at, std::string::npos) << out;
    unsigned first = 0, second = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "DRAWS %u %u", &first, &second), 2) << out;
    for (unsigned draw : {first, second}) {
      EXPECT_GE(draw, 1u);
      EXPECT_LE(draw, 65534u);
    }
    runs.insert(std::to_string(first) + " " + std::to_string(second));
  }
  EXPECT_EQ(runs.size(), 3u);  // the same pair twice would be one in 4e9
}

TEST_F(ClusterManager, AHeartbeatHeardMakesAnElectingOrYieldedMemberSlaveAndKeepsASlaveListening) {
  Member& m = Add();
  Step(7);
  ASSERT_EQ(States(), "5");
  bus.Inject(Foreign(cm::eHeartbeat));
  Poll();
  EXPECT_EQ(States(), "3");
  EXPECT_EQ(m.told.back(), std::make_pair(true, CClient::Slave));
  // Heard every few seconds, it stays slave however long it runs.
  for (int i = 0; i < 10; ++i) {
    Step(4);
    bus.Inject(Foreign(cm::eHeartbeat));
    Poll();
  }
  EXPECT_EQ(States(), "3");
  // An election message of a higher priority yields; the new master's heartbeat then makes it slave.
  Step(6);
  ASSERT_EQ(States(), "5");
  bus.Inject(Foreign(cm::eElection, 65535));
  Poll();
  EXPECT_EQ(States(), "6");
  bus.Inject(Foreign(cm::eHeartbeat));
  Poll();
  EXPECT_EQ(States(), "3");
  // Yielded and never hearing a master: back to listening after more than 10 s.
  Step(6);
  bus.Inject(Foreign(cm::eElection, 65535));
  Poll();
  ASSERT_EQ(States(), "6");
  Step(10);
  EXPECT_EQ(States(), "6");
  Step();
  EXPECT_EQ(States(), "3");
}

// Senders made up by the hundred each second, all of a lower priority: past the bound of members one
// election counts they no longer restart its window, and the member becomes master five seconds later.
TEST_F(ClusterManager, AFloodOfMadeUpMembersNeitherGrowsTheElectionWithoutBoundNorHoldsItOpen) {
  Add();
  Step(7);
  ASSERT_EQ(States(), "5");
  std::uint32_t next = 0;
  const auto madeUp = [&] {
    cm::CMessage message = Foreign(cm::eElection, 1);
    std::memcpy(message.sender.data(), &++next, sizeof next);
    return message;
  };
  // The bound is reached within the first seconds; the window then closes 5 s after the last member counted.
  const int seconds = static_cast<int>(cm::kMaxElectionPeers / 100) + 7;
  for (int s = 0; s < seconds && States() == "5"; ++s) {
    for (int i = 0; i < 100; ++i) bus.Inject(madeUp());
    Poll();
    Step();
  }
  EXPECT_EQ(States(), "4") << next << " members made up";
  EXPECT_EQ(Masters(), 1);
}

TEST_F(ClusterManager, TwoMastersAfterASplitHealEndAsOne) {
  bus.split = true;
  Add(L"Pit", L"", {}, true);
  Add(L"Pit", L"", {}, true);
  Step(14);
  ASSERT_EQ(States(), "44");
  bus.split = false;
  Step();
  EXPECT_EQ(States(), "55");  // each heard the other's heartbeat
  Step(20);
  EXPECT_EQ(Masters(), 1) << States();
  EXPECT_TRUE(States() == "34" || States() == "43") << States();
  const std::string roles = Roles();
  Step(20);
  EXPECT_EQ(Roles(), roles) << States();
}

TEST_F(ClusterManager, WithoutAnInterfaceThatIsUpOrItsAddressItLogsEachAttemptAndWorksAloneAfter10s) {
  // In the test network: there, cl1 is an interface that is up and has no address.
  Q7_IN_TEST_NETWORK();
  ASSERT_TRUE(q7test::AddTestInterface("cl1"));
  ASSERT_TRUE(q7test::WaitUntil([&] {
    q7::CNetworkAdapters::Instance().CheckForChange();
    std::int32_t index = -1;
    CServer probe;
    probe.SetClusterInterface(L"cl1");
    return probe.FindClusterInterfaceIndex(index);
  }));
  struct Case {
    std::wstring clusterName;
    std::wstring interfaceName;
    std::wstring line;  // logged at every attempt; empty: none
  } cases[] = {
      {L"Pit", L"q7-absent0", L"Cluster manager connect: Can't get cluster network interface"},
      {L"Pit", L"cl1", L"Cluster manager connect: Can't find IP address for interface 'cl1'"},
      {L"", L"", L""},  // no cluster key: the same, silently
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interfaceName);
    members.clear();
    Member& m = Add(c.clusterName, c.interfaceName);
    std::string states;
    std::vector<int> lines;
    for (int t = 1; t <= 14; ++t) {
      log.Clear();
      Step();
      states += States();
      // The line at level 1, and nothing else.
      int count = 0;
      for (const auto& l : log.Lines()) count += l.level == 1 && l.text == c.line ? 1 : 100;
      lines.push_back(count);
    }
    EXPECT_EQ(states, std::string(10, '1') + "2222");
    const int n = c.line.empty() ? 0 : 1;
    EXPECT_EQ(lines, (std::vector<int>{n, n, n, n, n, n, n, n, n, n, 0, n, n, n}));
    EXPECT_EQ(m.server->GetClusterState(), CClient::Master);
    EXPECT_EQ(bus.OpenCount(), 0u);
  }
}

TEST_F(ClusterManager, AReceiveErrorReconnectsThroughJoiningOrAloneAsTheStateHas) {
  struct Case {
    int seconds;          // run before the error
    const char* before;   // states then
    const char* after;    // right after the error
    const char* settled;  // at the next tick
  } cases[] = {
      {3, "3", "1", "3"},
      {8, "5", "1", "3"},
      {14, "4", "2", "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    members.clear();
    Add();
    Step(c.seconds);
    ASSERT_EQ(States(), c.before);
    bus.Fail(0);
    Poll();
    EXPECT_EQ(States(), c.after);
    EXPECT_EQ(bus.OpenCount(), 0u);
    Step();
    EXPECT_EQ(States(), c.settled);
    EXPECT_EQ(bus.OpenCount(), 1u);
  }
  // Yielded: through joining too.
  members.clear();
  Add();
  Step(7);
  bus.Inject(Foreign(cm::eElection, 65535));
  Poll();
  ASSERT_EQ(States(), "6");
  bus.Fail(0);
  Poll();
  EXPECT_EQ(States(), "1");
}

TEST_F(ClusterManager, ALostInterfaceOrAChangedNetworkReconnectsAsTheStateHasAtTheNextTick) {
  Q7_IN_TEST_NETWORK();
  const std::wstring lost = L"Cluster manager connect: Can't get cluster network interface";
  struct Case {
    int seconds;
    const char* before;
    bool removed;       // the interface goes; else only the network changed
    const char* after;  // at the next tick
    const char* later;  // at the tick after that
  } cases[] = {
      {3, "3", true, "1", "1"},  {8, "5", true, "1", "1"},  {14, "4", true, "2", "2"},
      {3, "3", false, "1", "3"}, {8, "5", false, "1", "3"}, {14, "4", false, "2", "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + (c.removed ? " removed" : " changed"));
    members.clear();
    ASSERT_TRUE(q7test::AddTestInterface("cl0"));
    ASSERT_TRUE(q7test::Ip("addr add fd01::1/64 dev cl0 nodad"));
    std::wstring address;
    ASSERT_TRUE(q7test::WaitUntil([&] {
      q7::CNetworkAdapters::Instance().CheckForChange();
      return q7::CNetworkAdapters::Instance().FindAddress(L"cl0", address, false);
    }));
    Member& m = Add(L"Pit", L"cl0");
    Step(c.seconds);
    ASSERT_EQ(States(), c.before);
    if (c.removed) {
      ASSERT_TRUE(q7test::Ip("link del cl0"));
      ASSERT_TRUE(q7test::WaitUntil([&] {
        q7::CNetworkAdapters::Instance().CheckForChange();
        std::int32_t index = 0;
        return !m.server->FindClusterInterfaceIndex(index);
      }));
    }
    m.manager->OnAdaptersChanged();  // as the server's tick does when its adapter listener fired
    EXPECT_EQ(States(), c.before);   // nothing happens before the tick
    log.Clear();
    Step();
    EXPECT_EQ(States(), c.after);
    Step();
    EXPECT_EQ(States(), c.later);
    int lines = 0;
    for (const auto& l : log.Lines()) lines += l.text == lost;
    EXPECT_EQ(lines, c.removed ? 1 : 0);  // the reconnect that failed
    EXPECT_EQ(bus.OpenCount(), c.removed ? 0u : 1u);
    if (!c.removed) {
      EXPECT_TRUE(q7test::Ip("link del cl0"));
    }
  }
}

TEST_F(ClusterManager, WhatIsNoMessageOfAnotherMemberChangesNothingAndIsCountedOnce) {
  Member& m = Add();
  Step(8);
  ASSERT_EQ(States(), "5");
  const cm::MessageBytes valid = cm::EncodeMessage(Foreign(cm::eHeartbeat));
  std::vector<std::vector<std::uint8_t>> junk;
  junk.emplace_back(valid.begin(), valid.begin() + 28);
  junk.emplace_back(valid.begin(), valid.end());
  junk.back().push_back(0);
  junk.emplace_back(1500, 0x6d);
  junk.emplace_back(valid.begin(), valid.end());
  junk.back()[0] = 0;  // magic
  junk.emplace_back(valid.begin(), valid.end());
  junk.back()[6] = 2;  // version
  for (const auto& bytes : junk) bus.Inject(bytes.data(), bytes.size());
  // A datagram longer than the socket's buffer arrives as message_size, not as a failing socket.
  bus.Inject(nullptr, 0, boost::asio::error::message_size);
  for (std::uint16_t type : {0, 1, 7}) bus.Inject(Foreign(type));
  cm::CMessage own = Foreign(cm::eHeartbeat);
  own.sender = m.manager->GetIdentifier();
  bus.Inject(own);
  Poll();
  EXPECT_EQ(States(), "5");
  EXPECT_EQ(m.manager->GetDroppedDatagrams(), 6u);
  int logged = 0;
  for (const auto& l : log.Lines()) logged += l.text.find(L"no cluster message") != std::wstring::npos;
  EXPECT_EQ(logged, 1);
  // Counted once more per connection: after a re-connect the next one is logged again.
  bus.Fail(0);
  Poll();
  Step();
  bus.Inject(junk[0].data(), junk[0].size());
  Poll();
  logged = 0;
  for (const auto& l : log.Lines()) logged += l.text.find(L"no cluster message") != std::wstring::npos;
  EXPECT_EQ(logged, 2);
}

TEST_F(ClusterManager, WorkArrivingAfterTheManagerHasGoneDoesNothing) {
  Member& m = Add();
  Step(8);
  ASSERT_EQ(States(), "5");
  bus.Inject(Foreign(cm::eHeartbeat));  // posted, not yet run
  m.server->SetClusterName(L"");        // the server deletes its manager
  m.manager = nullptr;
  EXPECT_EQ(bus.OpenCount(), 0u);
  EXPECT_EQ(bus.TypesAt(0, bus.tick).back(), '1');  // the leave message
  const std::size_t told = m.told.size(), sent = bus.sent.size();
  Poll();
  EXPECT_EQ(m.told.size(), told);
  EXPECT_EQ(bus.sent.size(), sent);
}

}  // namespace

namespace {

// A server of the cluster "Pit" on the test network's v0, with the manual clock its managers read. No
// creator is installed: the tests make the managers.
struct CRealSocketCluster {
  CRealSocketCluster() {
    server.SetClusterInterface(L"v0");
    server.SetClusterName(L"Pit");
  }
  ~CRealSocketCluster() { plat::SetClock(nullptr); }
  q7::testing::CContextFixture fixture;
  std::shared_ptr<plat::ManualClock> clock = std::make_shared<plat::ManualClock>(1'000'000);
  const bool clockSet = (plat::SetClock(clock), true);  // before the server
  CServer server;
};

// The real socket: a port another socket holds without address reuse keeps the group closed. Every
// attempt says so with the system's reason, as the interface's failures do; once the port is free the
// next attempt connects and nothing more is logged.
TEST(ClusterManagerSocket, AGroupThatCannotBeOpenedIsLoggedWithWhyAtEachAttemptUntilItOpens) {
  Q7_IN_TEST_NETWORK();
  q7::testing::CLogCapture log;
  {
    CRealSocketCluster cluster;
    CServer& server = cluster.server;
    const auto& clock = cluster.clock;
    const int holder = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(cm::kDefaultPort);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);

    CClusterManager::Settings settings;
    settings.tickPeriodMs = 0;
    CClusterManager manager(server, std::move(settings));
    const std::string line = "Cluster manager connect: Can't open the cluster group " +
                             cm::MakeGroupAddress("Pit.1").to_string() + " port " +
                             std::to_string(cm::kDefaultPort);
    for (int t = 1; t <= 3; ++t) {
      clock->Advance(1000);
      manager.Tick();
      EXPECT_EQ(q7::testing::CountLogLines(log, line), static_cast<std::size_t>(t)) << log.Text();
    }
    EXPECT_EQ(q7::testing::CountLogLines(log, std::strerror(EADDRINUSE)), 3u) << log.Text();
    for (const auto& l : log.Lines()) EXPECT_EQ(l.level, 1) << plat::WideToUtf8String(l.text);
    EXPECT_EQ(manager.GetState(), CClusterManager::eJoining);

    ::close(holder);
    log.Clear();
    clock->Advance(1000);
    manager.Tick();
    EXPECT_EQ(manager.GetState(), CClusterManager::eSlave);
    EXPECT_EQ(q7::testing::CountLogLines(log, "Cluster manager"), 0u) << log.Text();
  }
}

// The real socket and pool: managers made and destroyed while another socket floods the group with
// heartbeats and election messages and a thread runs the clock fast, so every state is passed through.
TEST(ClusterManagerThreads, DestroyedWhileDatagramsArriveAndTicksRunLeavesNoWorkBehind) {
  Q7_IN_TEST_NETWORK();
  CRealSocketCluster cluster;
  q7::testing::CContextFixture& fixture = cluster.fixture;
  const auto& clock = cluster.clock;
  CServer& server = cluster.server;
  std::atomic<int> told{0};
  server.OnClusterStateChanged = [&](bool, CClient::ClusterStateE) { ++told; };

  std::wstring address;
  ASSERT_TRUE(q7::CNetworkAdapters::Instance().FindAddress(L"v0", address, false));
  udp::CLocalEndpoint local;
  ASSERT_TRUE(udp::MakeEndpoint(local, address, cm::kDefaultPort));
  const udp::Endpoint group(cm::MakeGroupAddress("Pit.1"), cm::kDefaultPort);
  auto sender = std::make_shared<cm::CConnection>(fixture.Context().GetIOService());
  ASSERT_TRUE(sender->Open(local, group, [](const udp::ErrorCode&, const std::uint8_t*, std::size_t,
                                            const udp::Endpoint&) {}));
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    cm::CMessage message;
    message.sender.fill(0x5A);
    for (std::uint32_t i = 0; !stop; ++i) {
      message.type = i % 3 == 0 ? cm::eHeartbeat : cm::eElection;
      message.priority = static_cast<std::uint16_t>(i * 7919u % 65535u);
      sender->Send(cm::EncodeMessage(message));
      if (i % 4 == 0) clock->Advance(1000);
      std::this_thread::yield();
    }
  });

  std::set<int> seen;
  for (int round = 0; round < 20; ++round) {
    CClusterManager::Settings settings;
    settings.tickPeriodMs = 1;
    auto manager = std::make_unique<CClusterManager>(server, std::move(settings));
    const int before = told.load();
    // Connected, and hearing the flood (every heartbeat heard as a slave is told to the server).
    ASSERT_TRUE(q7test::WaitUntil([&] { return told.load() > before + 20; })) << manager->GetState();
    seen.insert(manager->GetState());
    manager.reset();  // while datagrams arrive and ticks are due
  }
  stop = true;
  flood.join();
  sender->Close();
  const int after = told.load();
  // Whatever the pool still held for the managers runs before these markers do.
  std::atomic<int> markers{0};
  for (int i = 0; i < 64; ++i) boost::asio::post(fixture.Context().GetIOService(), [&] { ++markers; });
  ASSERT_TRUE(q7test::WaitUntil([&] { return markers.load() == 64; }));
  EXPECT_EQ(told.load(), after);
  plat::SetClock(nullptr);
  EXPECT_FALSE(seen.empty());
}

}  // namespace
