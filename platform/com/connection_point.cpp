#include "platform/com/connection_point.h"

#include <algorithm>

namespace com {

namespace {

// The reference an enumerator's item carries: one per copy.
[[maybe_unused]] IUnknown* Held(IUnknown* item) { return item; }
[[maybe_unused]] IUnknown* Held(const CONNECTDATA& item) { return item.pUnk; }

// A snapshot enumerator over items that each carry one reference the enumerator owns.
template <class IEnum, class Item>
class CSnapshotEnum : public CComObjectRootEx<SingleThreadModel>, public IEnum {
 public:
  explicit CSnapshotEnum(std::vector<Item> items) : m_items(std::move(items)) {}
  CSnapshotEnum(const CSnapshotEnum&) = delete;
  CSnapshotEnum& operator=(const CSnapshotEnum&) = delete;
  ~CSnapshotEnum() {
    for (const Item& item : m_items) Held(item)->Release();
  }

  static const InterfaceEntry* GetEntries() {
    static const InterfaceEntry e[] = {{&uuidof<IEnum>(), &CastTo<CSnapshotEnum, IEnum>}, {nullptr, nullptr}};
    return e;
  }

  // A new enumerator with one reference, which the caller owns; it takes over the items' references.
  static IEnum* Create(std::vector<Item> items, std::size_t position = 0) {
    auto* e = CComObject<CSnapshotEnum>::CreateInstance(std::move(items));
    if (!e) return nullptr;
    e->m_position = position;
    e->AddRef();
    return e;
  }

  HRESULT Next(ULONG count, Item* out, ULONG* fetched) override {
    if (count > 0 && !out) return E_POINTER;
    if (count > 1 && !fetched) return E_POINTER;
    ULONG given = 0;
    while (given < count && m_position < m_items.size()) {
      out[given] = m_items[m_position++];
      Held(out[given])->AddRef();
      ++given;
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    const std::size_t remaining = m_items.size() - std::min(m_position, m_items.size());
    m_position += std::min<std::size_t>(count, remaining);
    return count <= remaining ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_position = 0;
    return S_OK;
  }
  HRESULT Clone(IEnum** out) override {
    if (!out) return E_POINTER;
    for (const Item& item : m_items) Held(item)->AddRef();
    *out = Create(m_items, m_position);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<Item> m_items;
  std::size_t m_position = 0;
};

}  // namespace

HRESULT CreateEnumConnectionPoints(std::vector<IConnectionPoint*> points, IEnumConnectionPoints** out) {
  *out = CSnapshotEnum<IEnumConnectionPoints, IConnectionPoint*>::Create(std::move(points));
  return *out ? S_OK : E_OUTOFMEMORY;
}

CConnectionList::~CConnectionList() {
  for (IUnknown* sink : std::exchange(m_sinks, {}))
    if (sink) sink->Release();
}

HRESULT CConnectionList::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  IUnknown* events = nullptr;
  if (FAILED(sink->QueryInterface(m_iid, reinterpret_cast<void**>(&events))) || !events)
    return CONNECT_E_CANNOTCONNECT;
  // The query may have run other code of this thread (a remote sink's calls nest): the free slot is
  // looked for only now.
  auto slot = std::find(m_sinks.begin(), m_sinks.end(), nullptr);
  if (slot == m_sinks.end()) {
    m_sinks.push_back(events);
    slot = m_sinks.end() - 1;
  } else {
    *slot = events;
  }
  *cookie = static_cast<DWORD>(slot - m_sinks.begin()) + 1;
  return S_OK;
}

HRESULT CConnectionList::Unadvise(DWORD cookie) {
  if (cookie == 0 || cookie > m_sinks.size() || !m_sinks[cookie - 1]) return CONNECT_E_NOCONNECTION;
  // The slot is free before the sink hears of it: its release may advise again.
  IUnknown* sink = std::exchange(m_sinks[cookie - 1], nullptr);
  sink->Release();
  return S_OK;
}

HRESULT CConnectionList::EnumConnections(IEnumConnections** out) {
  if (!out) return E_POINTER;
  std::vector<CONNECTDATA> items;
  for (std::size_t i = 0; i < m_sinks.size(); ++i)
    if (m_sinks[i]) {
      m_sinks[i]->AddRef();
      items.push_back({m_sinks[i], static_cast<DWORD>(i) + 1});
    }
  *out = CSnapshotEnum<IEnumConnections, CONNECTDATA>::Create(std::move(items));
  return *out ? S_OK : E_OUTOFMEMORY;
}

std::size_t CConnectionList::Connected() const {
  return static_cast<std::size_t>(std::count_if(m_sinks.begin(), m_sinks.end(), [](IUnknown* s) { return s; }));
}

HRESULT CConnectionList::FireEvent(DISPID id, const VARIANT* args, UINT count,
                                   std::vector<std::pair<DWORD, HRESULT>>* failures) {
  std::vector<VARIANT> reversed(count);
  for (UINT i = 0; i < count; ++i) reversed[i] = args[count - 1 - i];  // views: the caller owns the values
  const std::size_t slots = m_sinks.size();
  std::vector<IUnknown*> failed;  // identities to look for once the walk is done
  std::vector<CComPtr<IUnknown>> keep;
  for (std::size_t i = 0; i < slots; ++i) {
    if (i >= m_sinks.size() || !m_sinks[i]) continue;
    CComPtr<IUnknown> sink(m_sinks[i]);
    CComPtr<IDispatch> dispatch;
    if (FAILED(sink->QueryInterface(uuidof<IDispatch>(), reinterpret_cast<void**>(&dispatch))) || !dispatch) continue;
    // Each call gets its own array of views: a callee may overwrite its entries.
    std::vector<VARIANT> given = reversed;
    DISPPARAMS params{count ? given.data() : nullptr, nullptr, count, 0};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = dispatch->Invoke(id, GUID_NULL, 0x0400, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    VariantClear(&result);
    if (FAILED(hr)) {
      if (failures) failures->emplace_back(static_cast<DWORD>(i) + 1, hr);
      failed.push_back(sink.Get());
      keep.push_back(sink);  // its identity stays unique until it is searched for
    }
  }
  for (IUnknown* sink : failed) {
    auto at = std::find(m_sinks.begin(), m_sinks.end(), sink);
    if (at != m_sinks.end()) Unadvise(static_cast<DWORD>(at - m_sinks.begin()) + 1);
  }
  return S_OK;
}

}  // namespace com
