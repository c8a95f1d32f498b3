// The frame rules on one process: a raw peer's bad frames close its own connection only, and the
// time-out of a server's call into a sink, on the replaceable clock.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/com/remote/connection.h"
#include "platform/com/remote/tests/echo_object.h"
#include "platform/com/remote/tests/remote_fixture.h"
#include "platform/com/remote/wire.h"
#include "platform/ui/window.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"
#include "tests/wait.h"

namespace {

using com::remote::Connection;
using com::remote::Op;
using com::remote::Writer;
using namespace remotetest;

HRESULT MakeEcho(REFIID iid, void** ppv) { return echo::CreateEcho(nullptr, iid, ppv); }

std::vector<std::uint8_t> Frame(Op op, std::uint32_t callId, const std::function<void(Writer&)>& body) {
  Writer w;
  com::remote::WriteHeader(w, op, callId);
  if (body) body(w);
  return w.Frame();
}

std::vector<std::uint8_t> Hello() {
  return Frame(Op::kHello, 0, [](Writer& w) {
    w.U32(com::remote::kMagic);
    w.U16(com::remote::kProtocolVersion);
  });
}

std::vector<std::uint8_t> Create(std::uint32_t callId) {
  return Frame(Op::kCreate, callId, [](Writer& w) { w.Guid(uuidof<IDispatch>()); });
}

// An Invoke of Echo on the handle with one argument written by arg.
std::vector<std::uint8_t> InvokeEcho(std::uint64_t handle, const std::function<void(Writer&)>& arg) {
  return Frame(Op::kInvoke, 7, [&](Writer& w) {
    w.U64(handle);
    w.I32(echo::kEcho);
    w.U16(DISPATCH_METHOD);
    w.U32(0);
    w.U32(1);
    arg(w);
    w.U32(0);
  });
}

// A server connection on this thread with a raw socket as its peer.
struct RawPeer {
  int fd = -1;
  std::shared_ptr<Connection> server;
  RawPeer() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    server = Connection::Open(pair[0], Connection::Side::kServer, &MakeEcho);
    fd = pair[1];
  }
  ~RawPeer() {
    if (fd >= 0) ::close(fd);
  }
  void Send(const std::vector<std::uint8_t>& bytes) const { ASSERT_EQ(ssize_t(bytes.size()), ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)); }
  // What the server sends until it goes quiet (it is served meanwhile); eof is set when it closed.
  std::vector<std::uint8_t> Read(bool& eof) const {
    std::vector<std::uint8_t> got;
    eof = false;
    for (int i = 0; i < 50 && !eof; ++i) {
      server->OnReadable();
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, got.empty() ? 20 : 5) != 1) {
        if (!got.empty()) break;
        continue;
      }
      std::uint8_t buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0)
        eof = true;
      else
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }
};

TEST(WireRules, AWellFormedPeerIsAnswered) {
  RawPeer peer;
  bool eof = false;
  EXPECT_EQ(15u, peer.Read(eof).size());  // the server's hello
  peer.Send(Hello());
  peer.Send(Create(1));
  const auto reply = peer.Read(eof);
  EXPECT_FALSE(eof);
  ASSERT_GE(reply.size(), 9u);
  EXPECT_EQ(static_cast<std::uint8_t>(Op::kReply), reply[4]);
  EXPECT_EQ(1u, reply[5]);  // its call id
  EXPECT_EQ(1u, peer.server->ExportCount());
  peer.Send(InvokeEcho(1, [](Writer& w) {
    w.U16(VT_BSTR);
    w.Text(L"x\U0001F600");
  }));
  peer.Read(eof);
  EXPECT_FALSE(eof);
  EXPECT_FALSE(peer.server->Closed());
}

TEST(WireRules, ABadFrameClosesOnlyItsConnection) {
  auto nested = [](int depth) {
    return [depth](Writer& w) {
      for (int i = 0; i < depth; ++i) {
        w.U16(VT_ARRAY | VT_VARIANT);
        w.I32(0);
        w.U32(1);
      }
      w.U16(VT_EMPTY);
    };
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> oversize{0x01, 0x00, 0x00, 0x01};  // 16 MiB + 1
  std::vector<std::uint8_t> tooShort{0x02, 0x00, 0x00, 0x00, 0x06, 0x00};
  std::vector<std::uint8_t> unknownOp = Frame(Op::kHello, 0, nullptr);
  unknownOp[4] = 99;
  std::vector<std::uint8_t> trailing = InvokeEcho(1, [](Writer& w) { w.U16(VT_EMPTY); });
  trailing.push_back(0);
  trailing[0] += 1;
  const Case cases[] = {
      {"oversize length", oversize},
      {"length under the header", tooShort},
      {"unknown frame type", unknownOp},
      {"a second hello", Hello()},
      {"a handle never given", InvokeEcho(99, [](Writer& w) { w.U16(VT_EMPTY); })},
      {"values nested too deep", InvokeEcho(1, nested(com::remote::kMaxValueDepth + 2))},
      {"an array longer than its frame", InvokeEcho(1, [](Writer& w) {
         w.U16(VT_ARRAY | VT_R8);
         w.I32(0);
         w.U32(1000);
       })},
      {"an odd text length", InvokeEcho(1, [](Writer& w) {
         w.U16(VT_BSTR);
         w.U32(3);
         w.U8(0);
         w.U8(0);
         w.U8(0);
       })},
      {"an unknown value type", InvokeEcho(1, [](Writer& w) { w.U16(16); })},
      {"bytes after the content", trailing},
      {"a release below zero", Frame(Op::kRefs, 0, [](Writer& w) {
         w.U32(1);
         w.U64(1);
         w.I32(-2);
       })},
      {"a reply to no call", Frame(Op::kReply, 5, [](Writer& w) {
         w.I32(0);
         w.U32(0);
         w.U16(VT_EMPTY);
         w.U32(0);
         w.U8(0);
       })},
      {"an object of an interface without a proxy", InvokeEcho(1, [](Writer& w) {
         w.U16(VT_UNKNOWN);
         w.U8(1);
         w.U64(5);
         w.Guid(uuidof<IClassFactory>());
       })},
  };
  RawPeer bystander;  // a second connection that goes on
  bool eof = false;
  bystander.Read(eof);
  bystander.Send(Hello());
  bystander.Send(Create(1));
  bystander.Read(eof);
  for (const Case& c : cases) {
    RawPeer peer;
    peer.Read(eof);
    peer.Send(Hello());
    peer.Send(Create(1));
    peer.Read(eof);
    ASSERT_FALSE(eof) << c.name;
    peer.Send(c.bytes);
    peer.Read(eof);
    EXPECT_TRUE(eof) << c.name;
    EXPECT_TRUE(peer.server->Closed()) << c.name;
    EXPECT_EQ(0u, peer.server->ExportCount()) << c.name;  // what it held is released
  }
  // The limit itself is fine: values nested exactly as deep as allowed are answered.
  bystander.Send(InvokeEcho(1, nested(com::remote::kMaxValueDepth)));
  const auto answer = bystander.Read(eof);
  EXPECT_FALSE(eof);
  EXPECT_FALSE(answer.empty());
  EXPECT_FALSE(bystander.server->Closed());
}

TEST(WireRules, AFrameBeforeTheHelloIsRefused) {
  RawPeer peer;
  bool eof = false;
  peer.Read(eof);
  peer.Send(Create(1));
  peer.Read(eof);
  EXPECT_TRUE(eof);
}

// The in-process pair: a server connection served by its own thread, a client on this one.
class InProcessPair : public ::testing::Test {
 protected:
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    // Raw peers of the same server connect here.
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(m_listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(m_socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
    ASSERT_EQ(0, ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, ::listen(m_listener, 4));
    m_serverThread = std::thread([this, fd = pair[0]] {
      auto server = Connection::Open(fd, Connection::Side::kServer, &MakeEcho);
      plat::ui::WatchFd(m_listener, [this] {
        const int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) Connection::Open(peer, Connection::Side::kServer, &MakeEcho);
      });
      m_serving = true;
      com::remote::WaitServing([this] { return m_stop.load(); });
      plat::ui::UnwatchFd(m_listener);
      for (std::size_t n = com::remote::ThreadConnectionCount(); n > 0; --n) com::remote::CloseThreadConnection();
    });
    ASSERT_TRUE(q7test::WaitUntil([this] { return m_serving.load(); }));
    m_client = Connection::Open(pair[1], Connection::Side::kClient, nullptr);
    ASSERT_EQ(S_OK, m_client->Create(uuidof<IDispatch>(), reinterpret_cast<void**>(&m_echo)));
  }
  void TearDown() override {
    m_echo.Release();
    m_stop = true;
    m_serverThread.join();
    plat::SetClock(nullptr);
    m_client->Close();
    if (m_listener >= 0) ::close(m_listener);
  }

  q7test::TempDir m_dir;
  const std::string m_socketPath = (m_dir / "server").string();
  int m_listener = -1;
  std::atomic<bool> m_serving{false};
  std::atomic<bool> m_stop{false};
  std::thread m_serverThread;
  std::shared_ptr<Connection> m_client;
  CComPtr<IDispatch> m_echo;
};

class CBlockingSink : public com::CComObjectRootEx<com::SingleThreadModel>, public IDispatch {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<IDispatch>(), &com::CastTo<CBlockingSink, IDispatch>},
                                            {nullptr, nullptr}};
    return e;
  }
  std::function<void()> onCall;
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    onCall();
    return S_OK;
  }
};

TEST_F(InProcessPair, AServersCallIntoASinkTimesOutOnTheReplaceableClock) {
  auto clock = std::make_shared<plat::ManualClock>(1000);
  plat::SetClock(clock);
  echo::g_fireResult = S_OK;
  CComPtr<com::CComObject<CBlockingSink>> sink(com::CComObject<CBlockingSink>::CreateInstance());
  // The sink does not answer until the server has given up on it: 30 s pass on the clock, not for real.
  sink->onCall = [&] {
    clock->Advance(com::remote::kServerCallTimeoutMs - 1);
    std::thread([clock] {
      for (int i = 0; i < 20; ++i) std::this_thread::yield();
      clock->Advance(2);
    }).detach();
    EXPECT_TRUE(com::remote::WaitServing([] { return echo::g_fireResult.load() == RPC_E_TIMEOUT; }, 0xFFFFFFFFu));
  };
  CComVariant result;
  EXPECT_EQ(RPC_E_TIMEOUT,
            Call(m_echo, echo::kFire, {CComVariant(static_cast<IDispatch*>(sink.Get())), CComVariant(LONG(0))}, &result));
  // The sink's late answer is dropped; the connection goes on.
  CComVariant back;
  EXPECT_EQ(S_OK, Call(m_echo, echo::kEcho, {CComVariant(LONG(5))}, &back));
  EXPECT_EQ(5, back.lVal);
}

TEST_F(InProcessPair, ClientsCallsDoNotTimeOut) {
  auto clock = std::make_shared<plat::ManualClock>(1000);
  plat::SetClock(clock);
  // While the server runs the client's call (Block), ten server time-outs pass on the clock: the client waits on.
  echo::g_unblocked = true;
  std::thread mover([clock] {
    ASSERT_TRUE(q7test::WaitUntil([] { return !echo::g_unblocked.load(); }));  // the server is in the call
    clock->Advance(10 * com::remote::kServerCallTimeoutMs);
    echo::g_unblocked = true;
  });
  CComVariant result;
  EXPECT_EQ(S_OK, Call(m_echo, echo::kBlock, {}, &result));
  mover.join();
}

// A client that calls and stops reading while the server sends it a reply: the send waits for room at
// most kServerSendTimeoutMs (on the replaceable clock: here it passes in a moment), then that one
// connection is closed, and the server serves its other client on.
TEST_F(InProcessPair, AClientThatStopsReadingIsDroppedAtTheSendBoundAndTheOthersGoOn) {
  auto clock = std::make_shared<plat::ManualClock>(1000);
  plat::SetClock(clock);
  q7test::ScopedChild peer;
  peer.process = q7test::StartWithOutput("/usr/bin/timeout", {"30", "/usr/bin/python3", Q7_COM_PEER_PY, m_socketPath, "stall"});
  ASSERT_GT(peer.process.pid, 0);
  auto ended = std::async(std::launch::async, [&] { return peer.Wait(); });
  // Time goes on for the server's clock until the peer sees its end (or gives up waiting for it).
  for (int i = 0; i < 3000 && ended.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++i)
    clock->Advance(1000);
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ended.get();
  EXPECT_EQ("dropped\n", peer.text);
  CComVariant back;
  EXPECT_EQ(S_OK, Call(m_echo, echo::kEcho, {CComVariant(LONG(9))}, &back));
  EXPECT_EQ(9, back.lVal);
}

}  // namespace
