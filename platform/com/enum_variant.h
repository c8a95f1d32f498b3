// The enumerator behind every automation collection's _NewEnum: a snapshot of
// the collection's items, handed out one IDispatch VARIANT at a time.
// Reference counting is single-threaded: enumerators live on the thread that
// serves automation calls.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

class CEnumVariant : public com::CComObjectRootEx<com::SingleThreadModel>, public IEnumVARIANT {
 public:
  CEnumVariant() = default;
  CEnumVariant(const CEnumVariant&) = delete;
  CEnumVariant& operator=(const CEnumVariant&) = delete;

  // Items from the position on go into values as VT_DISPATCH, each with a
  // reference the caller owns; values past the number handed out are not
  // touched. S_OK when count items were handed out, else S_FALSE.
  HRESULT Next(ULONG count, VARIANT* values, ULONG* fetched) override;
  // S_OK when count items remained, else S_FALSE (the position is then past the end).
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  // A new enumerator over the same items at the same position.
  HRESULT Clone(IEnumVARIANT** out) override;

 protected:
  ~CEnumVariant();  // releases the enumerator's own reference to every item

  std::vector<IDispatch*> m_items;
  std::size_t m_position = 0;
};

class CComEnumVariant : public CEnumVariant {
 public:
  static const com::InterfaceEntry* GetEntries();

  // A new enumerator with no items and one reference, which the caller owns.
  static CComEnumVariant* CreateInstance();
  // Takes over the items' references (the caller does not release them) and
  // starts from the first one. Null items are dropped, with nothing to release.
  void Reset(std::vector<IDispatch*> items);
  using CEnumVariant::Reset;
};
