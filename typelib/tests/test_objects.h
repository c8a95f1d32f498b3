// Objects of the test library's interfaces, shared by the tests and the test server program.
#pragma once

#include <string>

#include "typelib/test_interfaces.h"

namespace testobjects {

// An item whose label is "wing" unless set otherwise.
class CItem : public com::CComObjectRootEx<com::SingleThreadModel>, public com::IDispatchImpl<ITestItem> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    // IDispatch is answered with the ITestItem pointer, so late-bound and typed callers reach the
    // same object; the null pair ends the table.
    static const com::InterfaceEntry e[] = {{&uuidof<ITestItem>(), &com::CastTo<CItem, ITestItem>},
                                            {&uuidof<IDispatch>(), &com::CastTo<CItem, ITestItem>},
                                            {nullptr, nullptr}};
    return e;
  }
  HRESULT get_Label(BSTR* p) override { return CComBSTR(m_label).CopyTo(p); }
  std::wstring m_label = L"wing";
};

// The members of each interface, for a class that answers it alone or beside others.
class CalcMembers : public com::IDispatchImpl<ITestCalc> {
 public:
  HRESULT Scale(VARIANT* value, double factor) override {
    // Rewrites the caller's variant: a LONG 3 with factor 2 becomes VT_R8 6.0. A value that cannot
    // become a double fails before the multiplication.
    HRESULT hr = VariantChangeTypeInPlace(value, VT_R8);
    if (FAILED(hr)) return hr;
    value->dblVal *= factor;
    return S_OK;
  }
  HRESULT Flag(VARIANT_BOOL on, VARIANT_BOOL* was) override {
    *was = m_flag;
    // Stored only after the old state is in was; the other order would hand back the new state.
    m_flag = on;
    return S_OK;
  }
  HRESULT Describe(ITestItem* item, BSTR* text) override {
    if (!item) return CComBSTR(L"none").CopyTo(text);
    CComBSTR label;
    HRESULT hr = item->get_Label(&label);
    if (FAILED(hr)) return hr;
    return CComBSTR(L"item " + std::wstring(label.View())).CopyTo(text);
  }
  HRESULT get_Total(double* total) override {
    if (m_throw) com::Throw(E_OUTOFMEMORY);
    *total = 12.5;
    return S_OK;
  }
  HRESULT get_Any(IUnknown** any) override {
    // A failing member that still set its out value: the dispatch layer must not leak it.
    *any = static_cast<ITestCalc*>(this);
    // The out pointer counts as a reference even though the call fails, so whoever drops the value
    // has to release it.
    AddRef();
    return E_FAIL;
  }
  bool m_throw = false;

 protected:
  ~CalcMembers() = default;

 private:
  VARIANT_BOOL m_flag = VARIANT_FALSE;
};

class ExtraMembers : public com::IDispatchImpl<ITestExtra> {
 public:
  // eNever gives S_FALSE and nothing else; the others name the mode and give one part per count.
  HRESULT Measure(ETestMode mode, BSTR* name, LONG* count, SAFEARRAY** parts, SAFEARRAY** all) override {
    if (mode == eNever) return S_FALSE;
    *name = SysAllocString(mode == eLate ? L"late" : L"once");
    *count = 2;
    *parts = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    *all = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    // The caller now owns the string and both arrays, whose elements are still the empty variants
    // they were created with.
    return S_OK;
  }
  HRESULT Sum(SAFEARRAY* values, LONG start, VARIANT extra, double* sum) override {
    *sum = start;
    // Elements are read straight from the data as doubles, so the array has to be a VT_R8 vector;
    // a null array leaves just start. Start 1 with 2 and 3.5 gives 6.5.
    for (ULONG i = 0; values && i < values->rgsabound[0].cElements; ++i) *sum += static_cast<double*>(values->pvData)[i];
    // An omitted optional argument arrives as VT_ERROR and is recorded as -1; otherwise the
    // variant's type is kept.
    lastExtra = extra.vt == VT_ERROR ? -1 : extra.vt;
    return S_OK;
  }
  // A DATE counts days, so hours become a fraction: from 10.0, 2 days and 6 hours give 12.25.
  // Dividing by an integer 24 would lose the 6 hours.
  HRESULT Later(INT days, std::int16_t hours, DATE from, DATE* later) override {
    *later = from + days + hours / 24.0;
    return S_OK;
  }
  HRESULT Label(BSTR prefix, ETestMode mode, BSTR* text) override {
    return CComBSTR(std::wstring(BstrView(prefix)) + std::to_wstring(int(mode))).CopyTo(text);
  }
  HRESULT Give(VARIANT* any, ITestItem** item, ETestMode* mode) override {
    any->vt = VT_I2;
    any->iVal = 7;
    *item = m_item;
    (*item)->AddRef();
    *mode = eLate;
    return S_OK;
  }
  int lastExtra = 0;
  // Not owned: whoever sets it keeps the item alive, and it must be set before Give, which calls
  // AddRef on it.
  ITestItem* m_item = nullptr;

 protected:
  ~ExtraMembers() = default;
};

class CCalc : public com::CComObjectRootEx<com::SingleThreadModel>, public CalcMembers {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<ITestCalc>(), &com::CastTo<CCalc, ITestCalc>},
                                            {&uuidof<IDispatch>(), &com::CastTo<CCalc, ITestCalc>},
                                            {nullptr, nullptr}};
    return e;
  }
};

class CExtra : public com::CComObjectRootEx<com::SingleThreadModel>, public ExtraMembers {
 public:
  static const com::InterfaceEntry* GetEntries() {
    // On its own the extra interface answers IDispatch too; in the test server's combined class
    // that goes to ITestCalc.
    static const com::InterfaceEntry e[] = {{&uuidof<ITestExtra>(), &com::CastTo<CExtra, ITestExtra>},
                                            {&uuidof<IDispatch>(), &com::CastTo<CExtra, ITestExtra>},
                                            {nullptr, nullptr}};
    return e;
  }
};

}  // namespace testobjects
