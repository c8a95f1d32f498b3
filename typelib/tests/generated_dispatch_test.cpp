#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"
#include "tests/temp_home.h"
#include "typelib/test_interfaces.h"

namespace {

class CItem : public com::CComObjectRootEx<com::SingleThreadModel>, public com::IDispatchImpl<ITestItem> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<ITestItem>(), &com::CastTo<CItem, ITestItem>},
                                            {&uuidof<IDispatch>(), &com::CastTo<CItem, ITestItem>},
                                            {nullptr, nullptr}};
    return e;
  }
  HRESULT get_Label(BSTR* p) override { return CComBSTR(L"wing").CopyTo(p); }
};

// A plain IDispatch that is not an ITestItem.
class COther : public com::CComObjectRootEx<com::SingleThreadModel>, public IDispatch {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<IDispatch>(), &com::CastTo<COther, IDispatch>}, {nullptr, nullptr}};
    return e;
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

class CCalc : public com::CComObjectRootEx<com::SingleThreadModel>, public com::IDispatchImpl<ITestCalc> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<ITestCalc>(), &com::CastTo<CCalc, ITestCalc>},
                                            {&uuidof<IDispatch>(), &com::CastTo<CCalc, ITestCalc>},
                                            {nullptr, nullptr}};
    return e;
  }
  HRESULT Scale(VARIANT* value, double factor) override {
    HRESULT hr = VariantChangeTypeInPlace(value, VT_R8);
    if (FAILED(hr)) return hr;
    value->dblVal *= factor;
    return S_OK;
  }
  HRESULT Flag(VARIANT_BOOL on, VARIANT_BOOL* was) override {
    *was = m_flag;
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
    AddRef();
    return E_FAIL;
  }
  bool m_throw = false;

 private:
  VARIANT_BOOL m_flag = VARIANT_FALSE;
};

class GeneratedDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::RegKey key;
    ASSERT_EQ(key.Create(plat::RegHive::ClassesRoot, kTestLibTypeLibKey), ERROR_SUCCESS);
    m_calc = com::CComObject<CCalc>::CreateInstance();
    m_calc->AddRef();
  }
  void TearDown() override {
    m_calc->Release();
    EXPECT_EQ(com::ModuleLockCount(), m_locks);
  }
  HRESULT Call(const wchar_t* name, std::vector<VARIANT> reversed, VARIANT* result, UINT* argErr = nullptr) {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    DISPID id;
    HRESULT hr = m_calc->GetIDsOfNames(GUID_NULL, &n, 1, 0, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS p{reversed.data(), nullptr, UINT(reversed.size()), 0};
    return m_calc->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &p, result, nullptr, argErr);
  }

  q7test::TempHome m_home;
  long m_locks = com::ModuleLockCount();
  com::CComObject<CCalc>* m_calc = nullptr;
};

TEST_F(GeneratedDispatch, InOutValuesReachTheCaller) {
  // By reference: the caller's own VARIANT changes.
  CComVariant target(LONG(3));
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &target;
  CComVariant result;
  ASSERT_EQ(Call(L"scale", {CComVariant(2.0), ref}, &result), S_OK);
  ASSERT_EQ(target.vt, VT_R8);
  EXPECT_EQ(target.dblVal, 6.0);
  // By value: the callee works on a copy; the caller's values stay as they were.
  CComVariant text(L"4");
  EXPECT_EQ(Call(L"Scale", {CComVariant(LONG(3)), text}, &result), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(BstrView(text.bstrVal), L"4");
  CComVariant five(LONG(5));
  ASSERT_EQ(Call(L"Scale", {CComVariant(LONG(3)), five}, &result), S_OK);
  EXPECT_EQ(five.vt, VT_I4);
  EXPECT_EQ(result.vt, VT_EMPTY);
  UINT argErr = 99;
  EXPECT_EQ(Call(L"Scale", {CComVariant(L"x"), ref}, &result, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);  // the factor, last argument, sits first
}

TEST_F(GeneratedDispatch, ValueTypesInterfacesAndFailures) {
  CComVariant result;
  ASSERT_EQ(Call(L"Flag", {CComVariant(true)}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_FALSE);
  result.Clear();
  ASSERT_EQ(Call(L"Flag", {CComVariant(LONG(0))}, &result), S_OK);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  result.Clear();

  auto* item = com::CComObject<CItem>::CreateInstance();
  CComVariant itemArg(static_cast<IDispatch*>(static_cast<ITestItem*>(item)));
  ASSERT_EQ(Call(L"Describe", {itemArg}, &result), S_OK);
  EXPECT_EQ(BstrView(result.bstrVal), L"item wing");
  result.Clear();
  CComVariant nullItem(static_cast<IDispatch*>(nullptr));
  ASSERT_EQ(Call(L"Describe", {nullItem}, &result), S_OK);
  EXPECT_EQ(BstrView(result.bstrVal), L"none");
  result.Clear();
  // An object that is not the declared interface is refused.
  auto* other = com::CComObject<COther>::CreateInstance();
  CComVariant otherArg(static_cast<IDispatch*>(other));
  EXPECT_EQ(Call(L"Describe", {otherArg}, &result), DISP_E_TYPEMISMATCH);

  ASSERT_EQ(Call(L"Total", {}, &result), S_OK);
  EXPECT_EQ(result.dblVal, 12.5);
  result.Clear();
  m_calc->m_throw = true;
  EXPECT_EQ(Call(L"Total", {}, &result), E_OUTOFMEMORY);  // the member's ComError
  EXPECT_EQ(result.vt, VT_EMPTY);
  EXPECT_EQ(Call(L"Any", {}, &result), E_FAIL);
  EXPECT_EQ(result.vt, VT_EMPTY);

  // Without a result the value is dropped, not leaked.
  EXPECT_EQ(Call(L"Describe", {itemArg}, nullptr), S_OK);
}

}  // namespace
