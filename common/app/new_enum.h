// _NewEnum of the automation collections: a snapshot enumerator over those of the collection's elements
// that answer IDispatch, in the collection's order.
#pragma once

#include <utility>
#include <vector>

#include "platform/com/dispatch_impl.h"
#include "platform/com/enum_variant.h"

namespace vrn::COM {

// Derived gives Elements(): a range of pointers to its element objects, each with QueryInterface.
template <class Derived, class Interface>
class CComNewEnumImpl : public com::IDispatchImpl<Interface> {
 public:
  HRESULT _NewEnum(IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<IDispatch*> items;
    for (auto* element : static_cast<Derived*>(this)->Elements()) {
      IDispatch* dispatch = nullptr;
      if (element && SUCCEEDED(element->QueryInterface(uuidof<IDispatch>(), reinterpret_cast<void**>(&dispatch))))
        items.push_back(dispatch);
    }
    CComEnumVariant* enumerator = CComEnumVariant::CreateInstance();
    if (!enumerator) {
      for (IDispatch* dispatch : items) dispatch->Release();
      return E_OUTOFMEMORY;
    }
    enumerator->Reset(std::move(items));
    const HRESULT hr = enumerator->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(out));
    enumerator->Release();
    return hr;
  }

 protected:
  ~CComNewEnumImpl() = default;
};

}  // namespace vrn::COM
