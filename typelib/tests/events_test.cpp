// Event connections between processes: the test server's source, its connection point reached
// through the transport, sinks of this process and of a second client process, one of them killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/com/remote/connection.h"
#include "tests/child_process.h"
#include "tests/wait.h"
#include "typelib/tests/server_fixture.h"
#include "typelib/tests/test_objects.h"

namespace {

// A sink of this process: records the events and, when asked, calls the source back while it is called.
class CRecordingSink : public com::CComObjectRootEx<com::SingleThreadModel>, public com::IDispatchImpl<CTestEventsSink> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<_ITestEvents>(), &com::CastTo<CRecordingSink, CTestEventsSink>},
                                            {&uuidof<IDispatch>(), &com::CastTo<CRecordingSink, CTestEventsSink>},
                                            {nullptr, nullptr}};
    return e;
  }
  HRESULT OnPing() override {
    m_events.push_back(L"ping");
    return S_OK;
  }
  HRESULT OnPair(BSTR first, BSTR second) override {
    m_events.push_back(L"pair " + std::wstring(BstrView(first)) + L" " + std::wstring(BstrView(second)));
    if (m_callBack) m_sinksSeen.push_back(m_callBack->get_Sinks(&m_sinks) == S_OK ? m_sinks : -1);
    return m_fail ? E_FAIL : S_OK;
  }
  bool m_fail = false;
  std::vector<std::wstring> m_events;
  CComPtr<ITestSource> m_callBack;
  LONG m_sinks = 0;
  std::vector<LONG> m_sinksSeen;
};

CComPtr<CRecordingSink> NewSink() { return CComPtr<CRecordingSink>(com::CComObject<CRecordingSink>::CreateInstance()); }
IUnknown* AsUnknown(CRecordingSink* sink) { return static_cast<CTestEventsSink*>(sink); }

class RemoteEvents : public testobjects::TestServerFixture {
 protected:
  void SetUp() override {
    TestServerFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestSource, nullptr, CLSCTX_LOCAL_SERVER, uuidof<ITestSource>(),
                                     reinterpret_cast<void**>(&m_source)));
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(S_OK, m_source->QueryInterface(uuidof<IConnectionPointContainer>(), reinterpret_cast<void**>(&container)));
    ASSERT_EQ(S_OK, container->FindConnectionPoint(uuidof<_ITestEvents>(), &m_point));
  }
  void TearDown() override {
    m_point.Release();
    m_source.Release();
    TestServerFixture::TearDown();
  }
  DWORD Advise(CRecordingSink* sink) {
    DWORD cookie = 0;
    EXPECT_EQ(S_OK, m_point->Advise(AsUnknown(sink), &cookie));
    return cookie;
  }
  std::wstring FirePair(const wchar_t* first, const wchar_t* second) {
    CComBSTR failures;
    EXPECT_EQ(S_OK, m_source->FirePair(CComBSTR(first), CComBSTR(second), &failures));
    return std::wstring(failures.View());
  }
  LONG Sinks() {
    LONG n = -1;
    EXPECT_EQ(S_OK, m_source->get_Sinks(&n));
    return n;
  }

  CComPtr<ITestSource> m_source;
  CComPtr<IConnectionPoint> m_point;
};

TEST_F(RemoteEvents, CookiesAndRefusalsAsInTheServer) {
  IID iid{};
  ASSERT_EQ(S_OK, m_point->GetConnectionInterface(&iid));
  EXPECT_EQ(uuidof<_ITestEvents>(), iid);
  CComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(S_OK, m_point->GetConnectionPointContainer(&container));
  CComPtr<IUnknown> a, b;
  ASSERT_EQ(S_OK, container->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&a)));
  ASSERT_EQ(S_OK, m_source->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&b)));
  EXPECT_EQ(a.Get(), b.Get());
  CComPtr<IConnectionPoint> none;
  EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(uuidof<ITestCalc>(), &none));

  auto first = NewSink(), second = NewSink(), third = NewSink();
  EXPECT_EQ(1u, Advise(first));
  EXPECT_EQ(2u, Advise(second));
  EXPECT_EQ(S_OK, m_point->Unadvise(1));
  EXPECT_EQ(1u, Advise(third));
  EXPECT_EQ(2, Sinks());
  for (DWORD unknown : {0u, 3u, 99u}) EXPECT_EQ(CONNECT_E_NOCONNECTION, m_point->Unadvise(unknown)) << unknown;
  // An object without the event interface: the server's query reaches it here and is refused.
  auto* item = com::CComObject<testobjects::CItem>::CreateInstance();
  CComPtr<ITestItem> deaf(item);
  DWORD cookie = 5;
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, m_point->Advise(deaf, &cookie));
  EXPECT_EQ(0u, cookie);
  EXPECT_EQ(2, Sinks());
  EXPECT_EQ(S_OK, m_point->Unadvise(1));
  EXPECT_EQ(S_OK, m_point->Unadvise(2));
  EXPECT_EQ(0, Sinks());
  // The enumerations stay in the server's process.
  CComPtr<IEnumConnections> connections;
  EXPECT_EQ(E_NOTIMPL, m_point->EnumConnections(&connections));
}

TEST_F(RemoteEvents, FiringReachesEveryClientOnceAndSurvivesAKilledOne) {
  q7test::ScopedChild other;
  other.process = q7test::StartWithOutput(Q7_TYPELIB_TEST_SERVER, {"sink"});
  ASSERT_GT(other.process.pid, 0);
  ASSERT_TRUE(q7test::ReadOutputUntil(other.process.fd, other.text, "advised 1\n")) << other.text;
  auto mine = NewSink();
  mine->m_callBack = m_source;  // served by the server while it waits on our sink
  EXPECT_EQ(2u, Advise(mine));

  EXPECT_EQ(L"", FirePair(L"car7", L"export"));
  EXPECT_EQ((std::vector<std::wstring>{L"pair car7 export"}), mine->m_events);
  EXPECT_EQ((std::vector<LONG>{2}), mine->m_sinksSeen);
  ASSERT_EQ(S_OK, m_source->FirePing());
  EXPECT_EQ((std::vector<std::wstring>{L"pair car7 export", L"ping"}), mine->m_events);
  ASSERT_TRUE(q7test::ReadOutputUntil(other.process.fd, other.text, "ping\n")) << other.text;
  EXPECT_EQ("advised 1\npair car7 export\nping\n", other.text);

  // Its client gone without an Unadvise, the server ends that client's connection itself; this
  // process's sink still gets every later event, and no call goes to the dead one.
  q7test::KillChild(other.process.pid);
  other.process.pid = -1;
  EXPECT_TRUE(q7test::WaitUntil([&] { return Sinks() == 1; }));
  EXPECT_EQ(L"", FirePair(L"car8", L"export"));
  EXPECT_EQ(L"", FirePair(L"car9", L"export"));
  EXPECT_EQ((std::vector<std::wstring>{L"pair car7 export", L"ping", L"pair car8 export", L"pair car9 export"}),
            mine->m_events);
  EXPECT_EQ((std::vector<LONG>{2, 1, 1}), mine->m_sinksSeen);
  EXPECT_EQ(CONNECT_E_NOCONNECTION, m_point->Unadvise(1));  // the dead client's cookie is nobody's
  EXPECT_EQ(S_OK, m_point->Unadvise(2));
  mine->m_callBack.Release();
}

// A connection to a client's sink that the client did not make itself (the source joined it, or this
// process advised the sink, handed on by the source) ends when that client goes, as the client's own
// do, with no event fired to find it dead; a live client's joined sink and this process's own stay,
// and every later event reaches them once.
TEST_F(RemoteEvents, ASinkAdvisedForAClientEndsWithThatClient) {
  auto mine = NewSink(), joined = NewSink();
  EXPECT_EQ(1u, Advise(mine));
  LONG joinedCookie = 0;
  ASSERT_EQ(S_OK, m_source->Join(AsUnknown(joined), &joinedCookie));
  EXPECT_EQ(2, joinedCookie);

  q7test::ScopedChild other;
  other.process = q7test::StartWithOutput(Q7_TYPELIB_TEST_SERVER, {"joined"});
  ASSERT_GT(other.process.pid, 0);
  ASSERT_TRUE(q7test::ReadOutputUntil(other.process.fd, other.text, "joined 3 4\n")) << other.text;
  CComPtr<IUnknown> theirs;
  ASSERT_EQ(S_OK, m_source->get_Joined(&theirs));
  ASSERT_TRUE(theirs);
  DWORD relayed = 0;
  ASSERT_EQ(S_OK, m_point->Advise(theirs, &relayed));
  EXPECT_EQ(5u, relayed);
  EXPECT_EQ(5, Sinks());
  EXPECT_EQ(L"", FirePair(L"car1", L"export"));
  ASSERT_TRUE(q7test::ReadOutputUntil(other.process.fd, other.text,
                                      "pair car1 export\npair car1 export\npair car1 export\n"))
      << other.text;

  q7test::KillChild(other.process.pid);
  other.process.pid = -1;
  EXPECT_TRUE(q7test::WaitUntil([&] { return Sinks() == 2; })) << Sinks();
  EXPECT_EQ(CONNECT_E_NOCONNECTION, m_point->Unadvise(relayed));  // the source ended it
  EXPECT_EQ(L"", FirePair(L"car2", L"export"));  // no call went to a dead sink
  const std::vector<std::wstring> both{L"pair car1 export", L"pair car2 export"};
  EXPECT_EQ(both, mine->m_events);
  EXPECT_EQ(both, joined->m_events);
  // The joined connection is the source's, not this client's to end; this client's own is.
  EXPECT_EQ(CONNECT_E_NOCONNECTION, m_point->Unadvise(2));
  EXPECT_EQ(S_OK, m_point->Unadvise(1));
  EXPECT_EQ(1, Sinks());
}

// A cookie is its connection's own: another client cannot end it, not even after the source gave a
// dropped one out again; one connection holds a bounded number; a client that goes leaves none.
TEST_F(RemoteEvents, AClientEndsOnlyItsOwnConnectionsAndHoldsABoundedNumber) {
  auto mine = NewSink(), failing = NewSink();
  failing->m_fail = true;
  EXPECT_EQ(1u, Advise(mine));
  EXPECT_EQ(2u, Advise(failing));
  EXPECT_EQ(L"2:80004005", FirePair(L"car6", L"export"));  // the failing one is dropped: cookie 2 is free
  EXPECT_EQ(1, Sinks());

  q7test::ScopedChild rival;
  rival.process = q7test::StartWithOutput(Q7_TYPELIB_TEST_SERVER, {"rival", "1"});
  ASSERT_GT(rival.process.pid, 0);
  ASSERT_TRUE(q7test::ReadOutputUntil(rival.process.fd, rival.text, "done\n")) << rival.text;
  const unsigned cap = unsigned(com::remote::kMaxAdvisedPerConnection);
  EXPECT_EQ("advised 2\n"                                            // the slot this process's failed sink left
            "unadvise 1 80040200\n"                                  // this process's cookie: refused
            "refused after " + std::to_string(cap) + ": 80040201 cookie 0\n"
            "again 00000000 00000000\n"                              // its own it may end, and take the place again
            "done\n",
            rival.text);
  EXPECT_EQ(LONG(cap) + 1, Sinks());
  // Cookie 2 was this process's, but is the rival's now.
  EXPECT_EQ(CONNECT_E_NOCONNECTION, m_point->Unadvise(2));
  EXPECT_EQ(LONG(cap) + 1, Sinks());

  rival.text.clear();
  EXPECT_EQ(L"", FirePair(L"car7", L"export"));
  ASSERT_TRUE(q7test::ReadOutputUntil(rival.process.fd, rival.text, "pair car7 export " + std::to_string(cap) + "\n"))
      << rival.text.substr(rival.text.size() > 200 ? rival.text.size() - 200 : 0);

  q7test::KillChild(rival.process.pid);
  rival.process.pid = -1;
  EXPECT_TRUE(q7test::WaitUntil([&] { return Sinks() == 1; }));
  EXPECT_EQ(L"", FirePair(L"car8", L"export"));
  EXPECT_EQ((std::vector<std::wstring>{L"pair car6 export", L"pair car7 export", L"pair car8 export"}), mine->m_events);
  EXPECT_EQ((std::vector<std::wstring>{L"pair car6 export"}), failing->m_events);
  // Its freed places are this process's to take again, within the same bound.
  std::vector<CComPtr<CRecordingSink>> more;
  for (unsigned i = 1; i < cap; ++i) {
    more.push_back(NewSink());
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, m_point->Advise(AsUnknown(more.back()), &cookie)) << i;
  }
  DWORD cookie = 7;
  EXPECT_EQ(CONNECT_E_ADVISELIMIT, m_point->Advise(AsUnknown(NewSink()), &cookie));
  EXPECT_EQ(0u, cookie);
  EXPECT_EQ(LONG(cap), Sinks());
  EXPECT_EQ(S_OK, m_point->Unadvise(1));
}

}  // namespace
