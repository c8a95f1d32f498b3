/*
 * Enumerates a list of IDispatch objects as VT_DISPATCH values. The list owns one reference to
 * each item, and m_position is the index of the next one to hand out. Clone gives the copy its own
 * references and the same position.
 */
#include "platform/com/enum_variant.h"

#include <algorithm>
#include <utility>

CEnumVariant::~CEnumVariant() {
  for (IDispatch* item : m_items) item->Release();
}

HRESULT CEnumVariant::Next(ULONG count, VARIANT* values, ULONG* fetched) {
  if (count > 0 && !values) return E_POINTER;
  ULONG given = 0;
  while (given < count && m_position < m_items.size()) {
    IDispatch* item = m_items[m_position++];
    // The caller gets its own reference and must release it. The slot is overwritten without being
    // cleared, so anything it held before is not released.
    item->AddRef();
    values[given].vt = VT_DISPATCH;
    values[given].pdispVal = item;
    ++given;
  }
  if (fetched) *fetched = given;
  return given == count ? S_OK : S_FALSE;
}

HRESULT CEnumVariant::Skip(ULONG count) {
  // With 5 items and position 2, Skip(10) finds 3 remaining, moves to 5 and returns S_FALSE.
  std::size_t remaining = m_position < m_items.size() ? m_items.size() - m_position : 0;
  // Past the end every position behaves alike; stopping at the end keeps the sum from wrapping.
  m_position += std::min<std::size_t>(count, remaining);
  return count <= remaining ? S_OK : S_FALSE;
}

HRESULT CEnumVariant::Reset() {
  m_position = 0;
  return S_OK;
}

HRESULT CEnumVariant::Clone(IEnumVARIANT** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComEnumVariant* copy = CComEnumVariant::CreateInstance();
  if (!copy) return E_OUTOFMEMORY;
  // The list overload of Reset takes over references without adding any, so the copy's share is
  // added first.
  for (IDispatch* item : m_items) item->AddRef();
  copy->Reset(m_items);
  // Set after Reset, which puts the position back to 0.
  copy->m_position = m_position;
  HRESULT hr = copy->QueryInterface(uuidof<IEnumVARIANT>(), reinterpret_cast<void**>(out));
  // Drops the reference from CreateInstance; if QueryInterface failed, this was the last one.
  copy->Release();
  return hr;
}

const com::InterfaceEntry* CComEnumVariant::GetEntries() {
  static const com::InterfaceEntry entries[] = {{&uuidof<IEnumVARIANT>(), &com::CastTo<CComEnumVariant, IEnumVARIANT>},
                                                {nullptr, nullptr}};
  return entries;
}

CComEnumVariant* CComEnumVariant::CreateInstance() {
  CComEnumVariant* object = com::CComObject<CComEnumVariant>::CreateInstance();
  if (object) object->AddRef();
  return object;
}

void CComEnumVariant::Reset(std::vector<IDispatch*> items) {
  std::vector<IDispatch*> old = std::exchange(m_items, std::move(items));
  // Nulls are removed because Next, Clone and the destructor call through each item without
  // testing it.
  std::erase(m_items, nullptr);
  m_position = 0;
  // Old items are released last, when the new list and position are already in place, since a
  // Release may run an object's own code.
  for (IDispatch* item : old) item->Release();
}
