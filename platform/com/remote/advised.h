// The event connections a peer made through one connection: the cookies it may end, how many it
// may hold at once, and the ones that end with the connection. Cookies are small numbers any peer
// could guess, and each connection costs the source a call per event, so neither is left to the
// peer's good will.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/com/connection_point.h"

namespace com::remote {

// Far above what a client needs (one connection per source and event interface), yet it bounds
// what one peer can make a source keep and call on every event.
inline constexpr std::size_t kMaxAdvisedPerConnection = 1024;

class CAdvisedConnections {
 public:
  CAdvisedConnections() = default;
  CAdvisedConnections(const CAdvisedConnections&) = delete;
  CAdvisedConnections& operator=(const CAdvisedConnections&) = delete;
  ~CAdvisedConnections() { EndAll(); }

  // point->Advise for the peer, unless it holds the most it may (CONNECT_E_ADVISELIMIT, cookie 0).
  HRESULT Advise(IConnectionPoint* point, IUnknown* sink, DWORD* cookie);
  // point->Unadvise of a cookie this peer got from point and still holds; CONNECT_E_NOCONNECTION
  // for any other (another peer's, one the source already ended, one never given), unchanged.
  HRESULT Unadvise(IConnectionPoint* point, DWORD cookie);
  // Ends every connection the peer still holds (the connection went away); later Advise calls fail.
  void EndAll();

 private:
  struct Entry {
    CComPtr<IConnectionPoint> point;
    DWORD cookie;
    // What the point keeps under the cookie: a later connection under the same cookie holds
    // something else. Held, so its address stays its own. Null when the point does not list its
    // connections (a point of a third process, which keeps its own books).
    CComPtr<IUnknown> held;
  };
  struct Listed {
    DWORD cookie;
    CComPtr<IUnknown> sink;
  };
  using Listing = std::optional<std::vector<Listed>>;

  // The point's connections now, or nothing when it does not list them.
  static Listing ListConnections(IConnectionPoint* point);
  // Whether the entry's connection is still the one it recorded, given its point's listing.
  static bool Current(const Entry& entry, const Listing& listed);
  // Drops the entries whose connection the source ended itself (a sink whose call failed).
  void Prune();

  std::vector<Entry> m_entries;
  std::size_t m_advising = 0;  // Advise calls under way (a sink's query may nest another one)
  bool m_ended = false;
};

}  // namespace com::remote
