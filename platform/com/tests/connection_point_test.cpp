// Connection points in one process: the cookie rules, the refusals, and the firing walk over sinks
// that fail, do not answer IDispatch, or change the connections while they are called.
#include "platform/com/connection_point.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr IID kEventsIid{0x5b0c3a61, 0x2f4e, 0x4d1a, {0x9e, 0x33, 0x71, 0x0b, 0x52, 0xc8, 0x44, 0x10}};
constexpr IID kOtherIid{0x5b0c3a61, 0x2f4e, 0x4d1a, {0x9e, 0x33, 0x71, 0x0b, 0x52, 0xc8, 0x44, 0x11}};

class CSource : public com::CComObjectRootEx<com::SingleThreadModel>,
                public com::IConnectionPointContainerImpl<CSource>,
                public com::IConnectionPointImpl<CSource, &kEventsIid> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {
        {&uuidof<IConnectionPointContainer>(), &com::CastTo<CSource, IConnectionPointContainer>}, {nullptr, nullptr}};
    return e;
  }
  static const com::ConnectionPointEntry* GetConnectionPoints() {
    static const com::ConnectionPointEntry e[] = {{&kEventsIid, &com::PointOf<CSource, &kEventsIid>}, {nullptr, nullptr}};
    return e;
  }
  long Count() const { return m_refCount; }
};

// The reference count of this file's test objects; the last release frees the object.
template <class I>
class CCounted : public I {
 public:
  ULONG AddRef() override { return ULONG(++m_refs); }
  ULONG Release() override {
    const long n = --m_refs;
    if (n == 0) delete this;
    return ULONG(n);
  }
  long Count() const { return m_refs; }

 protected:
  virtual ~CCounted() = default;

 private:
  long m_refs = 0;
};

// The connection a sink of another process stands on: it closes when told, and can be closed
// already (its watch then fails with the error a closed connection gives).
class CPeer final : public CCounted<com::IPeerBound> {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != uuidof<IUnknown>() && riid != uuidof<com::IPeerBound>()) return E_NOINTERFACE;
    *ppv = static_cast<com::IPeerBound*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT WatchPeer(std::function<void()> gone, std::uint64_t* token) override {
    *token = 0;
    if (m_closed) return kClosed;
    *token = ++m_last;
    m_watches.emplace(*token, std::move(gone));
    return S_OK;
  }
  void UnwatchPeer(std::uint64_t token) override { m_watches.erase(token); }
  void Close() {
    m_closed = true;
    while (!m_watches.empty()) {
      auto gone = std::move(m_watches.begin()->second);
      m_watches.erase(m_watches.begin());
      gone();
    }
  }

  static constexpr HRESULT kClosed = HRESULT(0x80010108u);
  std::map<std::uint64_t, std::function<void()>> m_watches;
  bool m_closed = false;

 private:
  std::uint64_t m_last = 0;
};

// A sink that records each call as "<dispid>(<args as passed>)" and can be told to withhold an
// interface, fail, or run code while it is called.
class CSink final : public CCounted<IDispatch> {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == uuidof<com::IPeerBound>() && m_peer) return m_peer->QueryInterface(riid, ppv);
    const bool answers = riid == uuidof<IUnknown>() || (riid == kEventsIid && m_answerEvents) ||
                         (riid == uuidof<IDispatch>() && m_answerDispatch);
    if (!answers) return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    std::wstring call = std::to_wstring(id) + L"(";
    for (UINT i = 0; i < params->cArgs; ++i)
      call += (i ? L"," : L"") + std::wstring(params->rgvarg[i].vt == VT_BSTR ? BstrView(params->rgvarg[i].bstrVal) : L"?");
    call += L")";
    if (riid != GUID_NULL || lcid != 0x0400 || flags != DISPATCH_METHOD || params->cNamedArgs) call += L" badly";
    m_calls.push_back(call);
    if (m_during) std::exchange(m_during, nullptr)();
    return m_fail || m_failCall == static_cast<int>(m_calls.size()) - 1 ? E_FAIL : S_OK;
  }

  bool m_answerEvents = true;
  bool m_answerDispatch = true;
  bool m_fail = false;
  int m_failCall = -1;  // the one call (counted from 0) that fails
  std::function<void()> m_during;  // once
  std::vector<std::wstring> m_calls;
  CComPtr<CPeer> m_peer;  // set: a sink of another process, on this connection
};

struct ConnectionPoints : ::testing::Test {
  ConnectionPoints() {
    source = com::CComObject<CSource>::CreateInstance();
    EXPECT_EQ(S_OK, source->FindConnectionPoint(kEventsIid, &point));
  }
  CComPtr<CSink> NewSink() {
    return CComPtr<CSink>(new CSink);
  }
  DWORD Advise(CSink* sink) {
    DWORD cookie = 0;
    EXPECT_EQ(S_OK, point->Advise(static_cast<IDispatch*>(sink), &cookie));
    return cookie;
  }
  HRESULT Fire(const wchar_t* item, const wchar_t* output) {
    CComVariant args[2] = {CComVariant(item), CComVariant(output)};  // declaration order
    return source->FireEvent(2, args, 2);
  }

  CComPtr<CSource> source;
  CComPtr<IConnectionPoint> point;
};

TEST_F(ConnectionPoints, CookiesAreSlotsThatFreedOnesReuseAndNothingCompacts) {
  auto a = NewSink(), b = NewSink(), c = NewSink(), d = NewSink();
  EXPECT_EQ(1u, Advise(a));
  EXPECT_EQ(2u, Advise(b));
  EXPECT_EQ(2, a->Count());  // ours and the list's, nothing else
  EXPECT_EQ(S_OK, point->Unadvise(1));
  EXPECT_EQ(1, a->Count());
  EXPECT_EQ(1u, Advise(c));  // the freed slot
  EXPECT_EQ(3u, Advise(d));
  EXPECT_EQ(S_OK, point->Unadvise(2));
  EXPECT_EQ(3u, source->Connections().Slots());  // slot 2 stays, free: cookie 3 still names d
  ASSERT_EQ(S_OK, Fire(L"item", L"out"));
  EXPECT_TRUE(b->m_calls.empty());
  EXPECT_EQ(1u, c->m_calls.size());
  EXPECT_EQ(1u, d->m_calls.size());
  EXPECT_EQ(S_OK, point->Unadvise(3));
  EXPECT_EQ(1, d->Count());
  for (DWORD unknown : {0u, 2u, 3u, 4u, 0xFFFFFFFFu}) EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(unknown)) << unknown;
  EXPECT_EQ(2u, Advise(b));
}

TEST_F(ConnectionPoints, RefusalsAndThePointsOwnIdentity) {
  auto deaf = NewSink();
  deaf->m_answerEvents = false;
  DWORD cookie = 77;
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point->Advise(static_cast<IDispatch*>(deaf.Get()), &cookie));
  EXPECT_EQ(0u, cookie);
  EXPECT_EQ(1, deaf->Count());
  EXPECT_EQ(0u, source->Connections().Slots());
  EXPECT_EQ(E_POINTER, point->Advise(nullptr, &cookie));

  CComPtr<IConnectionPoint> other;
  EXPECT_EQ(CONNECT_E_NOCONNECTION, source->FindConnectionPoint(kOtherIid, &other));
  EXPECT_FALSE(other);
  IID iid{};
  ASSERT_EQ(S_OK, point->GetConnectionInterface(&iid));
  EXPECT_EQ(kEventsIid, iid);
  // The point counts on its owner but is not one of the owner's interfaces.
  const long before = source->Count();
  CComPtr<IUnknown> pointUnknown;
  ASSERT_EQ(S_OK, point->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&pointUnknown)));
  EXPECT_EQ(static_cast<IUnknown*>(point.Get()), pointUnknown.Get());
  EXPECT_EQ(before + 1, source->Count());
  CComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(S_OK, point->GetConnectionPointContainer(&container));
  EXPECT_EQ(static_cast<IConnectionPointContainer*>(source.Get()), container.Get());
  CComPtr<IConnectionPoint> fromOwner;
  EXPECT_EQ(E_NOINTERFACE, source->QueryInterface(uuidof<IConnectionPoint>(), reinterpret_cast<void**>(&fromOwner)));
}

TEST_F(ConnectionPoints, FiringPassesTheArgumentsReversedAndDropsOnlySinksThatFailed) {
  auto good = NewSink(), failing = NewSink(), plain = NewSink(), late = NewSink();
  failing->m_fail = true;
  plain->m_answerDispatch = false;  // passed over, but stays connected
  EXPECT_EQ(1u, Advise(good));
  EXPECT_EQ(2u, Advise(failing));
  EXPECT_EQ(3u, Advise(plain));
  ASSERT_EQ(S_OK, Fire(L"car 7", L"export"));
  ASSERT_EQ(S_OK, source->FireEvent(1, nullptr, 0));
  EXPECT_EQ((std::vector<std::wstring>{L"2(export,car 7)", L"1()"}), good->m_calls);
  EXPECT_EQ((std::vector<std::wstring>{L"2(export,car 7)"}), failing->m_calls);  // once, then disconnected
  EXPECT_TRUE(plain->m_calls.empty());
  EXPECT_EQ(1, failing->Count());
  EXPECT_EQ(2u, source->Connections().Connected());
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(2));
  EXPECT_EQ(2u, Advise(late));
  EXPECT_EQ(S_OK, point->Unadvise(3));
}

// One sink advised under two cookies, beside another sink: a failed call ends the connection it was
// made through, whichever of the two that is, and no other.
TEST_F(ConnectionPoints, AFailedCallEndsTheConnectionItWasMadeThrough) {
  for (const int failing : {0, 1}) {  // the twice-advised sink's call through cookie 1, or cookie 2
    SCOPED_TRACE(failing);
    point.Release();
    source = com::CComObject<CSource>::CreateInstance();
    ASSERT_EQ(S_OK, source->FindConnectionPoint(kEventsIid, &point));
    auto twice = NewSink(), other = NewSink();
    EXPECT_EQ(1u, Advise(twice));
    EXPECT_EQ(2u, Advise(twice));
    EXPECT_EQ(3u, Advise(other));
    twice->m_failCall = failing;
    std::vector<std::pair<DWORD, HRESULT>> failures;
    ASSERT_EQ(S_OK, source->Connections().FireEvent(1, nullptr, 0, &failures));
    const DWORD gone = DWORD(failing) + 1, kept = 3 - gone;
    EXPECT_EQ((std::vector<std::pair<DWORD, HRESULT>>{{gone, E_FAIL}}), failures);
    EXPECT_EQ(2u, twice->m_calls.size());
    EXPECT_EQ(2u, source->Connections().Connected());
    EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(gone));
    ASSERT_EQ(S_OK, source->FireEvent(1, nullptr, 0));
    EXPECT_EQ(3u, twice->m_calls.size());  // through the kept cookie only
    EXPECT_EQ(2u, other->m_calls.size());
    EXPECT_EQ(S_OK, point->Unadvise(kept));
    EXPECT_EQ(S_OK, point->Unadvise(3));
    EXPECT_EQ(1, twice->Count());
    EXPECT_EQ(1, other->Count());
  }

  // The sink ends the failing connection itself and advises again into the same slot: the new
  // connection is not the one that failed, and stays.
  auto twice = NewSink();
  EXPECT_EQ(1u, Advise(twice));
  EXPECT_EQ(2u, Advise(twice));
  DWORD again = 0;
  twice->m_during = [&] {  // during its first call, arms the second
    twice->m_during = [&] {
      EXPECT_EQ(S_OK, point->Unadvise(2));
      again = Advise(twice);
    };
  };
  twice->m_failCall = 1;
  ASSERT_EQ(S_OK, source->FireEvent(1, nullptr, 0));
  EXPECT_EQ(2u, again);
  EXPECT_EQ(2u, source->Connections().Connected());
  ASSERT_EQ(S_OK, source->FireEvent(1, nullptr, 0));
  EXPECT_EQ(4u, twice->m_calls.size());
  EXPECT_EQ(S_OK, point->Unadvise(1));
  EXPECT_EQ(S_OK, point->Unadvise(2));
}

// A sink of another process goes when its connection closes, and only the connection made to it:
// one unadvised, or made later in its slot, or of a list that ended, is not touched; a sink whose
// connection is gone already is refused, and nothing keeps it.
TEST_F(ConnectionPoints, ASinkOfAnotherProcessIsLetGoWhenItsConnectionCloses) {
  CComPtr<CPeer> peer(new CPeer), other(new CPeer);
  auto remote = NewSink(), unadvised = NewSink(), elsewhere = NewSink(), local = NewSink();
  remote->m_peer = unadvised->m_peer = peer;
  elsewhere->m_peer = other;
  EXPECT_EQ(1u, Advise(remote));
  EXPECT_EQ(2u, Advise(unadvised));
  EXPECT_EQ(3u, Advise(elsewhere));
  EXPECT_EQ(4u, Advise(local));
  EXPECT_EQ(2u, peer->m_watches.size());
  EXPECT_EQ(S_OK, point->Unadvise(2));
  EXPECT_EQ(1u, peer->m_watches.size());
  EXPECT_EQ(2u, Advise(local));  // slot 2 again, a sink of this process

  peer->Close();
  EXPECT_EQ(3u, source->Connections().Connected());
  EXPECT_EQ(1, remote->Count());
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(1));
  ASSERT_EQ(S_OK, Fire(L"item", L"out"));
  EXPECT_TRUE(remote->m_calls.empty());
  EXPECT_EQ(2u, local->m_calls.size());  // through cookies 2 and 4
  EXPECT_EQ(1u, elsewhere->m_calls.size());

  auto late = NewSink();
  late->m_peer = peer;
  DWORD cookie = 9;
  EXPECT_EQ(CPeer::kClosed, point->Advise(static_cast<IDispatch*>(late.Get()), &cookie));
  EXPECT_EQ(0u, cookie);
  EXPECT_EQ(1, late->Count());
  EXPECT_EQ(3u, source->Connections().Connected());

  // The list goes first: its watch goes with it, and a later close calls nothing of it.
  point.Release();
  source.Release();
  EXPECT_TRUE(other->m_watches.empty());
  EXPECT_EQ(1, elsewhere->Count());
  other->Close();
}

TEST_F(ConnectionPoints, SinksThatChangeTheConnectionsWhileCalled) {
  auto first = NewSink(), second = NewSink(), third = NewSink(), added = NewSink();
  EXPECT_EQ(1u, Advise(first));
  EXPECT_EQ(2u, Advise(second));
  EXPECT_EQ(3u, Advise(third));
  DWORD addedCookie = 0;
  // The first sink drops the second and itself and adds another: the second is not called, the
  // new one (in the first's freed slot, behind the walk) only from the next event on.
  first->m_during = [&] {
    EXPECT_EQ(S_OK, point->Unadvise(2));
    EXPECT_EQ(S_OK, point->Unadvise(1));
    addedCookie = Advise(added);
  };
  ASSERT_EQ(S_OK, source->FireEvent(1, nullptr, 0));
  EXPECT_EQ(1u, addedCookie);
  EXPECT_EQ(1u, first->m_calls.size());
  EXPECT_TRUE(second->m_calls.empty());
  EXPECT_EQ(1u, third->m_calls.size());
  EXPECT_TRUE(added->m_calls.empty());

  // The third lets go of the source's last references while it is called: the walk goes on, and
  // the source goes once it is done, releasing its sinks.
  third->m_during = [&] {
    point.Release();
    source.Release();
  };
  CSource* raw = source.Get();
  ASSERT_EQ(S_OK, raw->FireEvent(1, nullptr, 0));
  EXPECT_EQ(1u, first->m_calls.size());
  EXPECT_EQ(1u, added->m_calls.size());
  EXPECT_EQ(2u, third->m_calls.size());
  EXPECT_EQ(1, added->Count());
  EXPECT_EQ(1, third->Count());
}

TEST_F(ConnectionPoints, EnumeratorsListTheConnectionsAndThePoints) {
  auto a = NewSink(), b = NewSink(), c = NewSink();
  Advise(a);
  Advise(b);
  Advise(c);
  ASSERT_EQ(S_OK, point->Unadvise(2));
  CComPtr<IEnumConnections> connections;
  ASSERT_EQ(S_OK, point->EnumConnections(&connections));
  CONNECTDATA got[3]{};
  ULONG fetched = 0;
  EXPECT_EQ(S_FALSE, connections->Next(3, got, &fetched));
  ASSERT_EQ(2u, fetched);
  EXPECT_EQ(1u, got[0].dwCookie);
  EXPECT_EQ(static_cast<IUnknown*>(static_cast<IDispatch*>(a.Get())), got[0].pUnk);
  EXPECT_EQ(3u, got[1].dwCookie);
  EXPECT_EQ(static_cast<IUnknown*>(static_cast<IDispatch*>(c.Get())), got[1].pUnk);
  for (ULONG i = 0; i < fetched; ++i) got[i].pUnk->Release();
  ASSERT_EQ(S_OK, connections->Reset());
  EXPECT_EQ(S_OK, connections->Skip(1));
  CComPtr<IEnumConnections> clone;
  ASSERT_EQ(S_OK, connections->Clone(&clone));
  EXPECT_EQ(S_OK, clone->Next(1, got, nullptr));
  EXPECT_EQ(3u, got[0].dwCookie);
  got[0].pUnk->Release();
  EXPECT_EQ(S_FALSE, clone->Skip(1));
  connections.Release();
  clone.Release();
  EXPECT_EQ(2, a->Count());  // ours and the list's: the snapshots let go of theirs

  CComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(S_OK, source->EnumConnectionPoints(&points));
  IConnectionPoint* listed[2]{};
  EXPECT_EQ(S_FALSE, points->Next(2, listed, &fetched));
  ASSERT_EQ(1u, fetched);
  EXPECT_EQ(point.Get(), listed[0]);
  listed[0]->Release();
}

}  // namespace
