// How the automation objects hand out what they hold: texts as new BSTRs, an element of a collection
// by position, and the release of the references a collection keeps.
#pragma once

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/unknown.h"

namespace q7::automation {

inline HRESULT GiveText(const std::wstring& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The element at the position, through the interface; S_FALSE, the result untouched, out of range.
template <class Element, class Interface>
HRESULT GiveAt(const std::vector<Element*>& items, LONG index, Interface** out) {
  if (!out) return E_POINTER;
  if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return S_FALSE;
  return items[static_cast<std::size_t>(index)]->QueryInterface(uuidof<Interface>(), reinterpret_cast<void**>(out));
}

template <class Element>
void ReleaseAll(std::vector<Element*>& items) {
  for (Element* item : std::exchange(items, {})) item->Release();
}

// A new object with no reference yet; null when memory ran out.
template <class T>
com::CComObject<T>* MakeObject() {
  try {
    return com::CComObject<T>::CreateInstance();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace q7::automation
