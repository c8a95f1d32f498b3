#include "platform/com/remote/advised.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/com/remote/connection.h"

namespace com::remote {

CAdvisedConnections::Listing CAdvisedConnections::ListConnections(IConnectionPoint* point) {
  CComPtr<IEnumConnections> connections;
  if (FAILED(point->EnumConnections(&connections)) || !connections) return std::nullopt;
  std::vector<Listed> out;
  constexpr ULONG kBatch = 64;
  CONNECTDATA batch[kBatch];
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = connections->Next(kBatch, batch, &got);
    if (FAILED(hr)) return std::nullopt;
    got = std::min(got, kBatch);
    for (ULONG i = 0; i < got; ++i) {
      Listed one{batch[i].dwCookie, nullptr};
      one.sink.Attach(batch[i].pUnk);  // the enumerator's reference, now ours
      out.push_back(std::move(one));
    }
    if (hr != S_OK || got == 0) return out;
  }
}

bool CAdvisedConnections::Current(const Entry& entry, const Listing& listed) {
  if (!listed) return true;
  return std::any_of(listed->begin(), listed->end(), [&](const Listed& c) {
    return c.cookie == entry.cookie && (!entry.held || c.sink.Get() == entry.held.Get());
  });
}

HRESULT CAdvisedConnections::Advise(IConnectionPoint* point, IUnknown* sink, DWORD* cookie) {
  *cookie = 0;
  if (m_ended) return RPC_E_DISCONNECTED;
  if (m_entries.size() + m_advising >= kMaxAdvisedPerConnection) {
    Prune();
    if (m_entries.size() + m_advising >= kMaxAdvisedPerConnection) return CONNECT_E_ADVISELIMIT;
  }
  ++m_advising;
  const HRESULT hr = point->Advise(sink, cookie);  // asks the peer's sink for its interface: calls nest
  --m_advising;
  if (FAILED(hr)) return hr;
  if (m_ended) {  // the connection went away while its sink was asked: nobody is left to end it
    point->Unadvise(*cookie);
    *cookie = 0;
    return RPC_E_DISCONNECTED;
  }
  Entry entry{point, *cookie, nullptr};
  if (auto listed = ListConnections(point))
    for (Listed& c : *listed)
      if (c.cookie == *cookie) entry.held = c.sink;
  // An entry for the same cookie is one the source ended itself and has now given out again.
  std::vector<Entry> stale;
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (it->point.Get() == point && it->cookie == *cookie) {
      stale.push_back(std::move(*it));
      it = m_entries.erase(it);
    } else {
      ++it;
    }
  }
  m_entries.push_back(std::move(entry));
  return hr;
}

HRESULT CAdvisedConnections::Unadvise(IConnectionPoint* point, DWORD cookie) {
  auto it = std::find_if(m_entries.begin(), m_entries.end(),
                         [&](const Entry& e) { return e.point.Get() == point && e.cookie == cookie; });
  if (it == m_entries.end()) return CONNECT_E_NOCONNECTION;
  const bool current = Current(*it, ListConnections(point));
  // Out of the books before the point hears of it: the sink's release may run code that comes back here.
  Entry entry = std::move(*it);
  m_entries.erase(it);
  if (!current) return CONNECT_E_NOCONNECTION;  // the source ended it; the cookie may be another's now
  return point->Unadvise(cookie);
}

void CAdvisedConnections::EndAll() {
  m_ended = true;
  std::vector<Entry> entries = std::exchange(m_entries, {});
  std::map<IConnectionPoint*, Listing> listed;
  for (const Entry& e : entries) {
    auto [at, added] = listed.try_emplace(e.point.Get());
    if (added) at->second = ListConnections(e.point);
    if (Current(e, at->second)) e.point->Unadvise(e.cookie);
  }
}

void CAdvisedConnections::Prune() {
  std::map<IConnectionPoint*, Listing> listed;
  std::vector<Entry> ended;  // let go once the books are consistent
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    auto [at, added] = listed.try_emplace(it->point.Get());
    if (added) at->second = ListConnections(it->point);
    if (Current(*it, at->second)) {
      ++it;
    } else {
      ended.push_back(std::move(*it));
      it = m_entries.erase(it);
    }
  }
}

}  // namespace com::remote
