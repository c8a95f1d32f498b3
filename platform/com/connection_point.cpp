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

namespace {

template <class Slot>
void LetGo(const Slot& slot) {
  if (slot.peer) {
    slot.peer->UnwatchPeer(slot.watch);
    slot.peer->Release();
  }
  if (slot.sink) slot.sink->Release();
}

}  // namespace

CConnectionList::~CConnectionList() {
  m_alive.reset();
  for (const Slot& slot : std::exchange(m_slots, {})) LetGo(slot);
}

void CConnectionList::Free(std::size_t slot) {
  // The slot is free before the sink hears of it: its release may advise again.
  LetGo(std::exchange(m_slots[slot], Slot{}));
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
  auto slot = std::find_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return !s.sink; });
  if (slot == m_slots.end()) slot = m_slots.insert(m_slots.end(), Slot{});
  const std::size_t index = static_cast<std::size_t>(slot - m_slots.begin());
  const std::uint64_t advise = ++m_advises;
  *slot = Slot{events, advise, nullptr, 0};
  // Not every connection to a sink of another process goes through that process's own Advise (the
  // source's code may advise an object the peer passed it): the list itself ends it when the peer goes.
  IPeerBound* peer = nullptr;
  if (SUCCEEDED(events->QueryInterface(uuidof<IPeerBound>(), reinterpret_cast<void**>(&peer))) && peer) {
    std::uint64_t watch = 0;
    const HRESULT watched = peer->WatchPeer(
        [this, index, advise] {
          if (index < m_slots.size() && m_slots[index].sink && m_slots[index].advise == advise) Free(index);
        },
        &watch);
    if (FAILED(watched)) {
      peer->Release();
      Free(index);
      return watched;
    }
    m_slots[index].peer = peer;
    m_slots[index].watch = watch;
  }
  *cookie = static_cast<DWORD>(index) + 1;
  return S_OK;
}

HRESULT CConnectionList::Unadvise(DWORD cookie) {
  if (cookie == 0 || cookie > m_slots.size() || !m_slots[cookie - 1].sink) return CONNECT_E_NOCONNECTION;
  Free(cookie - 1);
  return S_OK;
}

HRESULT CConnectionList::EnumConnections(IEnumConnections** out) {
  if (!out) return E_POINTER;
  std::vector<CONNECTDATA> items;
  for (std::size_t i = 0; i < m_slots.size(); ++i)
    if (IUnknown* sink = m_slots[i].sink) {
      sink->AddRef();
      items.push_back({sink, static_cast<DWORD>(i) + 1});
    }
  *out = CSnapshotEnum<IEnumConnections, CONNECTDATA>::Create(std::move(items));
  return *out ? S_OK : E_OUTOFMEMORY;
}

std::size_t CConnectionList::Connected() const {
  return static_cast<std::size_t>(std::count_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.sink; }));
}

HRESULT CConnectionList::FireEvent(DISPID id, const VARIANT* args, UINT count,
                                   std::vector<std::pair<DWORD, HRESULT>>* failures) {
  std::vector<VARIANT> reversed(count);
  for (UINT i = 0; i < count; ++i) reversed[i] = args[count - 1 - i];  // views: the caller owns the values
  const std::size_t slots = m_slots.size();
  std::vector<std::pair<std::size_t, std::uint64_t>> failed;  // the slot and the Advise that filled it
  for (std::size_t i = 0; i < slots; ++i) {
    if (i >= m_slots.size() || !m_slots[i].sink) continue;
    const std::uint64_t advise = m_slots[i].advise;
    CComPtr<IUnknown> sink(m_slots[i].sink);
    CComPtr<IDispatch> dispatch;
    if (FAILED(sink->QueryInterface(uuidof<IDispatch>(), reinterpret_cast<void**>(&dispatch))) || !dispatch) continue;
    if (IPeerBound* peer = m_queued ? m_slots[i].peer : nullptr) {
      std::weak_ptr<CConnectionList*> alive = m_alive;
      const bool droppable = std::find(m_droppable.begin(), m_droppable.end(), id) != m_droppable.end();
      const HRESULT queued = peer->QueueInvoke(id, count ? reversed.data() : nullptr, count, droppable,
                                               [alive, i, advise](HRESULT hr) {
                                                 const auto list = alive.lock();
                                                 if (!list || SUCCEEDED(hr)) return;
                                                 CConnectionList& self = **list;
                                                 if (i < self.m_slots.size() && self.m_slots[i].sink &&
                                                     self.m_slots[i].advise == advise)
                                                   self.Unadvise(static_cast<DWORD>(i) + 1);
                                               });
      if (queued != E_NOTIMPL) {
        if (FAILED(queued)) failed.emplace_back(i, advise);
        continue;
      }
    }
    // Each call gets its own array of views: a callee may overwrite its entries.
    std::vector<VARIANT> given = reversed;
    DISPPARAMS params{count ? given.data() : nullptr, nullptr, count, 0};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = dispatch->Invoke(id, GUID_NULL, 0x0400, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    VariantClear(&result);
    if (FAILED(hr)) {
      if (failures) failures->emplace_back(static_cast<DWORD>(i) + 1, hr);
      failed.emplace_back(i, advise);
    }
  }
  // A connection that ended meanwhile (its slot free, or taken by a later Advise) is left alone.
  for (const auto& [slot, advise] : failed)
    if (slot < m_slots.size() && m_slots[slot].sink && m_slots[slot].advise == advise)
      Unadvise(static_cast<DWORD>(slot) + 1);
  return S_OK;
}

}  // namespace com
