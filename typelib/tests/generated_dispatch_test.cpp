/*
 * Exercises late-bound calls through the generated dispatch tables. A name becomes an id by
 * GetIDsOfNames, Invoke converts the VARIANT arguments to the declared types, calls the virtual
 * member and packs its result. The last test goes the opposite way: a proxy turns virtual calls
 * into Invoke on a real object. The calls need the library's registry key, which the fixture
 * creates first, and the fixture compares the module lock count at the end, so an object left
 * alive by a test makes it fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"
#include "tests/temp_home.h"
#include "typelib/test_interfaces.h"
#include "typelib/tests/test_objects.h"

namespace {

using namespace testobjects;

// A plain IDispatch that is not an ITestItem.
class COther : public com::CComObjectRootEx<com::SingleThreadModel>, public IDispatch {
 public:
  // Only IDispatch is listed, so a query for ITestItem fails; the refusal in the Describe test
  // rests on that.
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<IDispatch>(), &com::CastTo<COther, IDispatch>}, {nullptr, nullptr}};
    return e;
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// Holds one calculator per test. m_home is declared first, so the temporary home is in place
// before SetUp writes to the registry.
class GeneratedDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::RegKey key;
    // Late-bound calls look for this key each time; without it they return
    // TYPE_E_LIBNOTREGISTERED, as the end of the last test shows.
    ASSERT_EQ(key.Create(plat::RegHive::ClassesRoot, kTestLibTypeLibKey), ERROR_SUCCESS);
    m_calc = com::CComObject<CCalc>::CreateInstance();
    // CreateInstance hands out an object that nobody holds yet. This reference is the one TearDown
    // gives back; elsewhere a CComPtr or CComVariant takes the first one.
    m_calc->AddRef();
  }
  void TearDown() override {
    m_calc->Release();
    // Runs after the test body's smart pointers are gone, so a count above the starting one means
    // a leaked reference.
    EXPECT_EQ(com::ModuleLockCount(), m_locks);
  }
  // Arguments come in DISPPARAMS order, last one first, and argErr is an index into that same
  // order. The vector holds shallow copies of the VARIANTs: strings and objects stay the caller's
  // to free, and a VT_BYREF entry still points at the caller's variable. A name that is not found
  // returns its error without an Invoke.
  HRESULT Call(const wchar_t* name, std::vector<VARIANT> reversed, VARIANT* result, UINT* argErr = nullptr) {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    DISPID id;
    HRESULT hr = m_calc->GetIDsOfNames(GUID_NULL, &n, 1, 0, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS p{reversed.data(), nullptr, UINT(reversed.size()), 0};
    // Both flags are passed so that one helper serves methods and property gets alike.
    return m_calc->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &p, result, nullptr, argErr);
  }

  q7test::TempHome m_home;
  // Read when the fixture is built, before SetUp creates the calculator, so it is the count
  // without any object of this test.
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
  // The lower-case name finds Scale, as names match without regard to case. The factor 2.0 is the
  // last argument and so stands first; 3 times 2.0 comes back as a double in what was a LONG.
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
  // Scale has no return value, so a successful call leaves the result empty.
  EXPECT_EQ(result.vt, VT_EMPTY);
  UINT argErr = 99;
  EXPECT_EQ(Call(L"Scale", {CComVariant(L"x"), ref}, &result, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);  // the factor, last argument, sits first
}

TEST_F(GeneratedDispatch, ValueTypesInterfacesAndFailures) {
  CComVariant result;
  // Flag returns the opposite of its argument: true gives VARIANT_FALSE, and the number 0,
  // converted to a boolean, gives VARIANT_TRUE.
  ASSERT_EQ(Call(L"Flag", {CComVariant(true)}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_FALSE);
  result.Clear();
  ASSERT_EQ(Call(L"Flag", {CComVariant(LONG(0))}, &result), S_OK);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  result.Clear();

  auto* item = com::CComObject<CItem>::CreateInstance();
  // The variant takes the item's first reference and keeps it alive for the second Describe at the
  // end of the test.
  CComVariant itemArg(static_cast<IDispatch*>(static_cast<ITestItem*>(item)));
  ASSERT_EQ(Call(L"Describe", {itemArg}, &result), S_OK);
  EXPECT_EQ(BstrView(result.bstrVal), L"item wing");
  result.Clear();
  // A null object is a valid argument for an interface parameter and reaches the member as null.
  CComVariant nullItem(static_cast<IDispatch*>(nullptr));
  ASSERT_EQ(Call(L"Describe", {nullItem}, &result), S_OK);
  EXPECT_EQ(BstrView(result.bstrVal), L"none");
  result.Clear();
  // An object that is not the declared interface is refused.
  auto* other = com::CComObject<COther>::CreateInstance();
  // The argument is an IDispatch as far as its VARIANT type goes; only asking it for ITestItem can
  // show that it does not fit.
  CComVariant otherArg(static_cast<IDispatch*>(other));
  EXPECT_EQ(Call(L"Describe", {otherArg}, &result), DISP_E_TYPEMISMATCH);

  ASSERT_EQ(Call(L"Total", {}, &result), S_OK);
  EXPECT_EQ(result.dblVal, 12.5);
  result.Clear();
  // An exception must not leave Invoke: it comes back as the HRESULT it carries, with no result
  // stored.
  m_calc->m_throw = true;
  EXPECT_EQ(Call(L"Total", {}, &result), E_OUTOFMEMORY);  // the member's ComError
  EXPECT_EQ(result.vt, VT_EMPTY);
  EXPECT_EQ(Call(L"Any", {}, &result), E_FAIL);
  EXPECT_EQ(result.vt, VT_EMPTY);

  // Without a result the value is dropped, not leaked.
  EXPECT_EQ(Call(L"Describe", {itemArg}, nullptr), S_OK);
}

}  // namespace

namespace {

// A list whose interface extends IVrnCollection from the Common library: Count and _NewEnum are
// declared there, Item in ITestList itself. The fixed answers, 4 and a null item with S_FALSE, are
// what the tests below look for.
class CList : public com::CComObjectRootEx<com::SingleThreadModel>, public com::IDispatchImpl<ITestList> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<ITestList>(), &com::CastTo<CList, ITestList>},
                                            {&uuidof<IVrnCollection>(), &com::CastTo<CList, IVrnCollection>},
                                            {&uuidof<IDispatch>(), &com::CastTo<CList, ITestList>},
                                            {nullptr, nullptr}};
    return e;
  }
  HRESULT get_Count(LONG* count) override {
    *count = 4;
    return S_OK;
  }
  HRESULT _NewEnum(IUnknown**) override { return E_NOTIMPL; }
  HRESULT get_Item(LONG, ITestItem** item) override {
    *item = nullptr;
    return S_FALSE;
  }
};

// Wraps a pointer to the caller's variable. The VARIANT owns nothing, so it must not be cleared,
// the variable must outlive the call, and vt must name its real type, since the void pointer hides
// a mismatch from the compiler.
VARIANT ByRef(VARTYPE vt, void* where) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | vt;
  v.byref = where;
  return v;
}

// The same two steps as the fixture's Call, with the same reversed arguments, for an object other
// than the calculator.
HRESULT CallOn(IDispatch* d, const wchar_t* name, std::vector<VARIANT> reversed, VARIANT* result,
               UINT* argErr = nullptr) {
  LPOLESTR n = const_cast<LPOLESTR>(name);
  DISPID id;
  HRESULT hr = d->GetIDsOfNames(GUID_NULL, &n, 1, 0, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS p{reversed.data(), nullptr, UINT(reversed.size()), 0};
  return d->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &p, result, nullptr, argErr);
}

TEST_F(GeneratedDispatch, OutsReachTheCallerByTheirTypeOrThroughAVariantOnSuccessOnly) {
  auto* extra = com::CComObject<CExtra>::CreateInstance();
  CComPtr<IDispatch> d(static_cast<ITestExtra*>(extra));
  // Starts with a real string, so the call has an old value to replace.
  BSTR name = SysAllocString(L"old");
  CComVariant count;
  SAFEARRAY* parts = SafeArrayCreateVector(VT_VARIANT, 0, 1);  // the old array is freed when replaced
  CComVariant all;
  // Measure takes the mode, then name, count and parts, listed here backwards; its return value is
  // the array in all. The mode arrives as a 16-bit number and is converted to the enumeration.
  // count is reached through a VARIANT, which takes on the type of the value stored, VT_I4.
  ASSERT_EQ(CallOn(d, L"Measure",
                   {ByRef(VT_ARRAY | VT_VARIANT, &parts), ByRef(VT_VARIANT, &count), ByRef(VT_BSTR, &name),
                    CComVariant(std::int16_t(eLate))},
                   &all),
            S_OK);
  EXPECT_EQ(BstrView(name), L"late");
  EXPECT_EQ(count.vt, VT_I4);
  EXPECT_EQ(count.lVal, 2);
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(parts->rgsabound[0].cElements, 2u);
  ASSERT_EQ(all.vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(all.parray->rgsabound[0].cElements, 3u);
  // S_FALSE: nothing changes, and the result stays empty (no array).
  CComVariant none;
  // S_FALSE is a success code by its sign, yet nothing is copied out. name and parts still hold
  // what the first call stored, so they are still to be freed below.
  ASSERT_EQ(CallOn(d, L"Measure",
                   {ByRef(VT_ARRAY | VT_VARIANT, &parts), ByRef(VT_VARIANT, &count), ByRef(VT_BSTR, &name),
                    CComVariant(LONG(eNever))},
                   &none),
            S_FALSE);
  EXPECT_EQ(BstrView(name), L"late");
  EXPECT_EQ(parts->rgsabound[0].cElements, 2u);
  EXPECT_EQ(none.vt, VT_EMPTY);
  // An out passed by value, or by reference to another type, is refused at its slot.
  UINT argErr = 99;
  LONG wrong = 0;
  EXPECT_EQ(CallOn(d, L"Measure",
                   {ByRef(VT_ARRAY | VT_VARIANT, &parts), CComVariant(LONG(1)), ByRef(VT_BSTR, &name),
                    CComVariant(LONG(eOnce))},
                   &none, &argErr),
            DISP_E_TYPEMISMATCH);
  // Slot 0 is parts, 1 is count and 2 is name, counted from the last argument; the mode would be
  // 3.
  EXPECT_EQ(argErr, 1u);
  EXPECT_EQ(CallOn(d, L"Measure",
                   {ByRef(VT_ARRAY | VT_VARIANT, &parts), ByRef(VT_VARIANT, &count), ByRef(VT_I4, &wrong),
                    CComVariant(LONG(eOnce))},
                   &none, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 2u);
  SysFreeString(name);
  SafeArrayDestroy(parts);

  // Interfaces and variants as outs, an enumeration as the result.
  auto* item = com::CComObject<CItem>::CreateInstance();
  CComPtr<ITestItem> held(item);
  extra->m_item = item;
  // An ITestItem pointer can be filled through VT_DISPATCH because the interface derives from
  // IDispatch. The pointer received carries its own reference, hence the Release.
  ITestItem* got = nullptr;
  CComVariant any(L"replaced");
  CComVariant mode;
  ASSERT_EQ(CallOn(d, L"Give", {ByRef(VT_DISPATCH, &got), ByRef(VT_VARIANT, &any)}, &mode), S_OK);
  EXPECT_EQ(got, static_cast<ITestItem*>(item));
  got->Release();
  EXPECT_EQ(any.vt, VT_I2);
  // An enumeration travels as a 32-bit integer, whatever its C++ type.
  EXPECT_EQ(mode.vt, VT_I4);
  EXPECT_EQ(mode.lVal, eLate);
}

TEST_F(GeneratedDispatch, OptionalParametersTakeTheirDefaultsWhenLeftOutOrMissing) {
  auto* extra = com::CComObject<CExtra>::CreateInstance();
  CComPtr<IDispatch> d(static_cast<ITestExtra*>(extra));
  SAFEARRAY* values = SafeArrayCreateVector(VT_R8, 0, 2);
  static_cast<double*>(values->pvData)[0] = 1.5;
  static_cast<double*>(values->pvData)[1] = 2;
  VARIANT array;
  VariantInit(&array);
  array.vt = VT_ARRAY | VT_R8;
  // The VARIANT only borrows the array. It is never cleared, and SafeArrayDestroy below frees the
  // array once.
  array.parray = values;
  VARIANT missing;
  VariantInit(&missing);
  // VT_ERROR with DISP_E_PARAMNOTFOUND is how Automation marks an argument that is skipped but
  // still takes up a place.
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  CComVariant sum;
  ASSERT_EQ(CallOn(d, L"Sum", {array}, &sum), S_OK);
  // Sum adds its second parameter, 10 by default, to the elements: 1.5 + 2 + 10 = 13.5. With 2.0
  // passed for it further down, the total is 5.5.
  EXPECT_EQ(sum.dblVal, 13.5);
  EXPECT_EQ(extra->lastExtra, -1);  // a left-out VARIANT without default arrives as VT_ERROR
  // Skipping the middle parameter needs the marker, since the last one is given and position alone
  // says which is which.
  ASSERT_EQ(CallOn(d, L"Sum", {CComVariant(L"x"), missing, array}, &sum), S_OK);
  EXPECT_EQ(sum.dblVal, 13.5);
  EXPECT_EQ(extra->lastExtra, VT_BSTR);
  ASSERT_EQ(CallOn(d, L"Sum", {CComVariant(2.0), array}, &sum), S_OK);
  EXPECT_EQ(sum.dblVal, 5.5);
  // The array must be of the declared element type; the required one cannot be left out.
  array.vt = VT_ARRAY | VT_VARIANT;
  UINT argErr = 9;
  // Only the type tag has changed, the elements are still doubles: the tag must match exactly, and
  // no conversion of elements is tried.
  EXPECT_EQ(CallOn(d, L"Sum", {array}, &sum, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
  EXPECT_EQ(CallOn(d, L"Sum", {}, &sum), DISP_E_BADPARAMCOUNT);
  // Sum has three parameters, so four arguments are too many even when each is marked as missing.
  EXPECT_EQ(CallOn(d, L"Sum", {missing, missing, missing, missing}, &sum), DISP_E_BADPARAMCOUNT);
  SafeArrayDestroy(values);

  CComVariant text;
  ASSERT_EQ(CallOn(d, L"Label", {}, &text), S_OK);
  EXPECT_EQ(BstrView(text.bstrVal), L"no. 1");
  text.Clear();
  ASSERT_EQ(CallOn(d, L"Label", {CComVariant(LONG(eLate)), CComVariant(L"#")}, &text), S_OK);
  EXPECT_EQ(BstrView(text.bstrVal), L"#-3");
  text.Clear();
  // A single argument belongs to the first parameter, the prefix; the mode is left out entirely,
  // and both defaults apply.
  ASSERT_EQ(CallOn(d, L"Label", {missing}, &text), S_OK);
  EXPECT_EQ(BstrView(text.bstrVal), L"no. 1");

  // int, short and DATE convert from other numbers, with their ranges.
  CComVariant later;
  // Read backwards: 2 days, 12 hours and the date 45000 give 45000 + 2 + 12/24 = 45002.5.
  ASSERT_EQ(CallOn(d, L"Later", {CComVariant(45000.0), CComVariant(LONG(12)), CComVariant(2.0)}, &later), S_OK);
  EXPECT_EQ(later.vt, VT_DATE);
  EXPECT_EQ(later.dblVal, 45002.5);
  // The hours are a 16-bit short, so 40000 is above its limit of 32767. It is refused rather than
  // cut down, and slot 1 is reported.
  EXPECT_EQ(CallOn(d, L"Later", {CComVariant(0.0), CComVariant(LONG(40000)), CComVariant(1.0)}, &later, &argErr),
            DISP_E_OVERFLOW);
  EXPECT_EQ(argErr, 1u);
}

// ITestList's table has to carry the members of a base that was generated for another library, so
// that names of both resolve on one object.
TEST_F(GeneratedDispatch, AnImportedBaseAnswersThroughTheDerivedInterface) {
  auto* list = com::CComObject<CList>::CreateInstance();
  CComPtr<IDispatch> d(static_cast<ITestList*>(list));
  CComVariant count;
  ASSERT_EQ(CallOn(d, L"Count", {}, &count), S_OK);
  EXPECT_EQ(count.lVal, 4);
  CComVariant item;
  EXPECT_EQ(CallOn(d, L"Item", {CComVariant(LONG(0))}, &item), S_FALSE);
  // One declaration: the imported interface is Common's own, with Common's identifier and table.
  static_assert(std::is_base_of_v<IVrnCollection, ITestList>);
  EXPECT_EQ(uuidof<IVrnCollection>(), IVrnCollection::kIID);
  // Compares addresses, not contents: both tables point to the same parameter data. The count of 3
  // is the base's two members plus Item.
  EXPECT_EQ(ITestList::DispatchTable().members[0].params, IVrnCollection::DispatchTable().members[0].params);
  EXPECT_EQ(ITestList::DispatchTable().count, 3u);
  EXPECT_EQ(CLSID_TestCalc, (CLSID{0x2D6F7C3A, 0x1B8E, 0x4F10, {0x9A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70, 0x86}}));
}

}  // namespace

namespace {

// A proxy over an object's own IDispatch: every virtual call goes through Invoke and back.
TEST_F(GeneratedDispatch, AProxyTurnsEachVirtualCallIntoALateBoundOne) {
  auto* extra = com::CComObject<CExtra>::CreateInstance();
  CComPtr<ITestExtra> real(extra);
  CComPtr<ITestExtra> proxy;
  // Attach takes over the reference that CreateDispProxy returns; assigning it instead would add
  // another and leak the proxy.
  proxy.Attach(com::CreateDispProxy<ITestExtra>(real.Get()));
  ASSERT_NE(proxy.Get(), nullptr);
  EXPECT_EQ(com::CreateDispProxy<ITestExtra>(nullptr), nullptr);

  // Outs and the result; S_FALSE leaves the outs as the proxy set them: empty.
  BSTR name = nullptr;
  LONG count = -1;
  SAFEARRAY* parts = nullptr;
  SAFEARRAY* all = nullptr;
  ASSERT_EQ(proxy->Measure(eLate, &name, &count, &parts, &all), S_OK);
  EXPECT_EQ(BstrView(name), L"late");
  EXPECT_EQ(count, 2);
  ASSERT_NE(parts, nullptr);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->rgsabound[0].cElements, 3u);
  SysFreeString(name);
  SafeArrayDestroy(parts);
  SafeArrayDestroy(all);
  name = SysAllocString(L"kept by nobody");
  SysFreeString(name);  // an [out]'s old value is never read: the proxy clears it first
  // parts and all also still point to arrays already destroyed above. Had the proxy treated these
  // outs as in/out values, it would read or free dead memory here.
  ASSERT_EQ(proxy->Measure(eNever, &name, &count, &parts, &all), S_FALSE);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(all, nullptr);
  EXPECT_EQ(proxy->Measure(eOnce, nullptr, &count, &parts, &all), E_POINTER);

  // Values of each kind, and interfaces out and in.
  SAFEARRAY* values = SafeArrayCreateVector(VT_R8, 0, 1);
  static_cast<double*>(values->pvData)[0] = 4;
  VARIANT extraArg;
  VariantInit(&extraArg);
  extraArg.vt = VT_I4;
  double sum = 0;
  ASSERT_EQ(proxy->Sum(values, 1, extraArg, &sum), S_OK);
  EXPECT_EQ(sum, 5);
  EXPECT_EQ(extra->lastExtra, VT_I4);
  SafeArrayDestroy(values);
  DATE later = 0;
  ASSERT_EQ(proxy->Later(1, 12, 10.0, &later), S_OK);
  EXPECT_EQ(later, 11.5);
  BSTR text = nullptr;
  CComBSTR prefix(L"#");
  ASSERT_EQ(proxy->Label(prefix, eLate, &text), S_OK);
  EXPECT_EQ(BstrView(text), L"#-3");
  SysFreeString(text);
  auto* item = com::CComObject<CItem>::CreateInstance();
  CComPtr<ITestItem> held(item);
  extra->m_item = item;
  // Needs no VariantInit, since an out is set by the proxy and not read first. It ends as a VT_I2,
  // which owns nothing to clear.
  VARIANT any;
  ITestItem* got = nullptr;
  ETestMode mode = eOnce;
  ASSERT_EQ(proxy->Give(&any, &got, &mode), S_OK);
  EXPECT_EQ(any.vt, VT_I2);
  EXPECT_EQ(got, static_cast<ITestItem*>(item));
  EXPECT_EQ(mode, eLate);
  got->Release();

  // The calculator's proxy: in/out, gets and an interface argument passed through.
  CComPtr<ITestCalc> calc;
  // The proxy keeps a reference to the calculator. calc goes out of scope at the end of the test,
  // before TearDown compares the lock count.
  calc.Attach(com::CreateDispProxy<ITestCalc>(static_cast<ITestCalc*>(m_calc)));
  CComVariant v(LONG(3));
  // The in/out value makes the whole trip: 3 goes out by reference, Invoke changes it, and 6 is in
  // v afterwards.
  ASSERT_EQ(calc->Scale(&v, 2), S_OK);
  EXPECT_EQ(v.dblVal, 6);
  double total = 0;
  ASSERT_EQ(calc->get_Total(&total), S_OK);
  EXPECT_EQ(total, 12.5);
  BSTR described = nullptr;
  ASSERT_EQ(calc->Describe(item, &described), S_OK);
  EXPECT_EQ(BstrView(described), L"item wing");
  SysFreeString(described);
  // This address is no COM object, so a proxy that released or called the old value would crash.
  // It has to be overwritten with null even though the call fails.
  IUnknown* unknown = reinterpret_cast<IUnknown*>(this);
  EXPECT_EQ(calc->get_Any(&unknown), E_FAIL);  // the member's failure, its value not leaked
  EXPECT_EQ(unknown, nullptr);
  // A derived interface's proxy answers its imported base's members and identifiers.
  auto* list = com::CComObject<CList>::CreateInstance();
  CComPtr<ITestList> listProxy;
  // Nobody else holds the list, so the proxy's reference alone keeps it alive until listProxy
  // goes.
  listProxy.Attach(com::CreateDispProxy<ITestList>(static_cast<ITestList*>(list)));
  LONG n = 0;
  ASSERT_EQ(listProxy->get_Count(&n), S_OK);
  EXPECT_EQ(n, 4);
  CComPtr<IVrnCollection> asCollection;
  EXPECT_EQ(listProxy->QueryInterface(uuidof<IVrnCollection>(), reinterpret_cast<void**>(&asCollection)), S_OK);
  CComPtr<ITestCalc> notCalc;
  EXPECT_EQ(listProxy->QueryInterface(uuidof<ITestCalc>(), reinterpret_cast<void**>(&notCalc)), E_NOINTERFACE);
  // Without the library registered, the late-bound call fails as the object says.
  plat::RegKey root;
  // The empty subkey name opens the hive's root. The same calc proxy succeeded a moment ago, so
  // the failure after the deletion shows that registration is looked up per call and not
  // remembered.
  ASSERT_EQ(root.Open(plat::RegHive::ClassesRoot, L"", plat::RegAccess::ReadWrite), ERROR_SUCCESS);
  ASSERT_EQ(root.DeleteTree(L"TypeLib"), ERROR_SUCCESS);
  EXPECT_EQ(calc->get_Total(&total), TYPE_E_LIBNOTREGISTERED);
}

}  // namespace
