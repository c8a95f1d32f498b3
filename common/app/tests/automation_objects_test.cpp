/*
 * Tests the automation objects for property collections and recent files the way a script would
 * use them, by name and id through IDispatch, and compares that with direct interface calls.
 * Client turns a name into an id and passes the arguments to Invoke. The fixtures register the
 * type library before each test, since late binding depends on it, and afterwards check that no
 * object is left alive. PropertiesTest works on a CComProperties with a change callback,
 * RecentFilesTest on objects wrapped around a CRecentFileList whose entries the tests also read
 * and change directly.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <cwchar>
#include <string>
#include <vector>

#include "common/app/automation_objects.h"
#include "common/app/conversion.h"
#include "platform/com/enum_variant.h"
#include "platform/registry/registry.h"
#include "tests/command.h"
#include "tests/temp_home.h"

using plat::RegHive;
using plat::RegKey;

namespace {

// A late-binding client: names to ids through GetIDsOfNames, calls through Invoke only.
struct Client {
  // Borrowed, with no reference taken: whoever fills it must keep the object alive while the
  // client is used.
  IDispatch* target;

  HRESULT Id(const wchar_t* name, DISPID* id) const {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    return target->GetIDsOfNames(GUID_NULL, &n, 1, 0, id);
  }
  // args in declaration order; result may be null.
  HRESULT Call(const wchar_t* name, WORD flags, std::vector<CComVariant> args, CComVariant* result) const {
    // A failed name lookup is returned as it is, so a test sees the same error whether it comes
    // from the lookup or from the call.
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = Id(name, &id);
    if (FAILED(hr)) return hr;
    return CallId(id, flags, std::move(args), result);
  }
  HRESULT CallId(DISPID id, WORD flags, std::vector<CComVariant> args, CComVariant* result) const {
    // DISPPARAMS wants the last argument first. For a put of Property("Driver") = "Kim", the array
    // becomes Kim, Driver, so the new value is at index 0, where the single named argument
    // DISPID_PROPERTYPUT refers to it.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());  // borrowed: args keep ownership
    DISPID put = DISPID_PROPERTYPUT;
    bool isPut = (flags & DISPATCH_PROPERTYPUT) != 0;
    DISPPARAMS params{reversed.data(), isPut ? &put : nullptr, UINT(reversed.size()), isPut ? 1u : 0u};
    // Empties the result before the call, so a value from an earlier call cannot pass for the
    // answer of one that failed.
    if (result) result->Clear();
    UINT argErr = 0;
    return target->Invoke(id, GUID_NULL, 0, flags, &params, result, nullptr, &argErr);
  }
  HRESULT Get(const wchar_t* name, std::vector<CComVariant> args, CComVariant* result) const {
    return Call(name, DISPATCH_PROPERTYGET, std::move(args), result);
  }
  HRESULT Put(const wchar_t* name, std::vector<CComVariant> args) const {
    return Call(name, DISPATCH_PROPERTYPUT, std::move(args), nullptr);
  }
};

CComVariant Text(const wchar_t* s) { return CComVariant(s); }

// A wrong type is recorded as a failure and gives an empty string, so the union is not read as a
// BSTR when it holds something else.
std::wstring Bstr(const VARIANT& v) {
  EXPECT_EQ(v.vt, VT_BSTR);
  return v.vt == VT_BSTR ? std::wstring(BstrView(v.bstrVal)) : std::wstring();
}

// Compares the module lock count at the end with the one taken when the fixture was built. A
// reference leaked by a test therefore shows up in that same test. Derived fixtures must release
// what they hold before they call this TearDown.
class AutomationTest : public ::testing::Test {
 protected:
  void SetUp() override { Register(true); }
  void TearDown() override { EXPECT_EQ(com::ModuleLockCount(), m_locks) << "an object was left alive"; }

  // Creating the key is enough to make late binding work in these tests. Switching off removes the
  // library's whole subtree, including anything a registration tool added below it.
  static void Register(bool on) {
    RegKey key;
    if (on) {
      ASSERT_EQ(key.Create(RegHive::ClassesRoot, kCommonTypeLibKey), ERROR_SUCCESS);
    } else {
      ASSERT_EQ(key.Open(RegHive::ClassesRoot, L"TypeLib", plat::RegAccess::ReadWrite), ERROR_SUCCESS);
      ASSERT_EQ(key.DeleteTree(L"{6E375A0F-C601-4D60-ACC1-04CFDEE2401B}"), ERROR_SUCCESS);
    }
  }

  q7test::TempHome m_home;
  long m_locks = com::ModuleLockCount();
};

// ---- properties

class PropertiesTest : public AutomationTest {
 protected:
  void SetUp() override {
    AutomationTest::SetUp();
    m_props = CComProperties::Create();
    ASSERT_NE(m_props, nullptr);
    // The names are copied into strings, so the record stays valid after the property itself has
    // gone.
    m_props->SetChangeCallback([this](CComProperty* p) { m_changed.push_back(AnsiToWide(p->GetNarrowName())); });
    m_client.target = static_cast<IVrnProperties*>(m_props);
  }
  void TearDown() override {
    // The test may already have released the collection and set the pointer to null. The release
    // has to come before the base class compares lock counts.
    if (m_props) m_props->Release();
    AutomationTest::TearDown();
  }
  // The property object of a result, as a client of it.
  static Client Of(const CComVariant& v) {
    EXPECT_EQ(v.vt, VT_DISPATCH);
    return Client{v.pdispVal};
  }

  CComProperties* m_props = nullptr;
  Client m_client{nullptr};
  std::vector<std::wstring> m_changed;
};

TEST_F(PropertiesTest, LateBoundAddItemCountIndexRemove) {
  CComVariant speed, dup, item, value, count;
  ASSERT_EQ(m_client.Call(L"Add", DISPATCH_METHOD, {Text(L"Speed"), CComVariant(LONG(1))}, &speed), S_OK);
  // Names are compared without regard to case, so SPEED collides with Speed. The refused call
  // hands back no object and leaves the first value, 1, in place, as the next reads show.
  EXPECT_EQ(m_client.Call(L"add", DISPATCH_METHOD, {Text(L"SPEED"), CComVariant(LONG(2))}, &dup), E_FAIL);
  EXPECT_EQ(dup.vt, VT_EMPTY);
  ASSERT_EQ(m_client.Get(L"Item", {Text(L"speed")}, &item), S_OK);
  EXPECT_EQ(item.pdispVal, speed.pdispVal);
  ASSERT_EQ(Of(item).Get(L"Value", {}, &value), S_OK);
  ASSERT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 1);
  ASSERT_EQ(Of(item).Get(L"Name", {}, &value), S_OK);
  EXPECT_EQ(Bstr(value), L"Speed");

  ASSERT_EQ(m_client.Call(L"Add", DISPATCH_METHOD, {Text(L"Gear"), Text(L"3rd")}, nullptr), S_OK);
  ASSERT_EQ(m_client.Get(L"Count", {}, &count), S_OK);
  EXPECT_EQ(count.lVal, 2);
  // Index counts from 0 in the order of adding, so 1 is Gear.
  ASSERT_EQ(m_client.Get(L"Index", {CComVariant(LONG(1))}, &item), S_OK);
  ASSERT_EQ(Of(item).Get(L"Name", {}, &value), S_OK);
  EXPECT_EQ(Bstr(value), L"Gear");
  // The default member (id 0) is Item.
  ASSERT_EQ(m_client.CallId(DISPID_VALUE, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {Text(L"GEAR")}, &item), S_OK);
  EXPECT_EQ(Bstr([&] { CComVariant v; Of(item).Get(L"Value", {}, &v); return v; }()), L"3rd");

  // With two properties the valid range is 0 to 1; these are the nearest values outside it on
  // either side.
  for (LONG bad : {-1, 2}) {
    CComVariant r;
    EXPECT_EQ(m_client.Get(L"Index", {CComVariant(bad)}, &r), E_FAIL) << bad;
    // A failed call may leave the result empty or as a null object pointer. What it must not do is
    // return an object.
    EXPECT_TRUE(r.vt == VT_EMPTY || (r.vt == VT_DISPATCH && !r.pdispVal)) << bad;
  }
  EXPECT_EQ(m_client.Call(L"Remove", DISPATCH_METHOD, {Text(L"gear")}, nullptr), S_OK);
  EXPECT_EQ(m_client.Call(L"Remove", DISPATCH_METHOD, {Text(L"gear")}, nullptr), E_FAIL);
  EXPECT_EQ(m_client.Get(L"Item", {Text(L"Gear")}, &item), E_FAIL);
  ASSERT_EQ(m_client.Get(L"Count", {}, &count), S_OK);
  EXPECT_EQ(count.lVal, 1);
}

TEST_F(PropertiesTest, NamePutFailsAndValuePutCallsBackUntilRemoved) {
  CComVariant speed, value;
  ASSERT_EQ(m_client.Call(L"Add", DISPATCH_METHOD, {Text(L"Speed"), CComVariant(LONG(1))}, &speed), S_OK);
  Client prop = Of(speed);
  // Name can be put as far as the dispatch layer is concerned, but the property refuses with
  // E_FAIL, keeps its name and reports no change.
  EXPECT_EQ(prop.Put(L"Name", {Text(L"Other")}), E_FAIL);
  ASSERT_EQ(prop.Get(L"Name", {}, &value), S_OK);
  EXPECT_EQ(Bstr(value), L"Speed");
  EXPECT_TRUE(m_changed.empty());

  ASSERT_EQ(prop.Put(L"Value", {CComVariant(2.5)}), S_OK);
  // The value changed type from integer to double, and one put made exactly one callback.
  ASSERT_EQ(m_changed, std::vector<std::wstring>{L"Speed"});
  ASSERT_EQ(prop.Get(L"Value", {}, &value), S_OK);
  EXPECT_EQ(value.vt, VT_R8);
  EXPECT_EQ(value.dblVal, 2.5);

  ASSERT_EQ(m_client.Call(L"Remove", DISPATCH_METHOD, {Text(L"SPEED")}, nullptr), S_OK);
  // The client's reference keeps a free-standing property that reaches nobody.
  ASSERT_EQ(prop.Put(L"Value", {Text(L"x")}), S_OK);
  // Still the one entry from the earlier put: removal cut the link to the collection, while the
  // value can still be written and read.
  EXPECT_EQ(m_changed.size(), 1u);
  ASSERT_EQ(prop.Get(L"Value", {}, &value), S_OK);
  EXPECT_EQ(Bstr(value), L"x");
}

TEST_F(PropertiesTest, PropertyOutlivesItsCollection) {
  CComVariant speed;
  ASSERT_EQ(m_client.Call(L"Add", DISPATCH_METHOD, {Text(L"Speed"), Text(L"fast")}, &speed), S_OK);
  // Drops the fixture's reference and clears the pointer so that TearDown does not release it
  // again. From here m_client holds a stale address; only the property, kept alive by speed, may
  // be used.
  m_props->Release();
  m_props = nullptr;
  CComVariant value;
  ASSERT_EQ(Of(speed).Put(L"Value", {CComVariant(LONG(7))}), S_OK);
  ASSERT_EQ(Of(speed).Get(L"Value", {}, &value), S_OK);
  EXPECT_EQ(value.lVal, 7);
  // The put above succeeded without a callback, so a property left behind does not reach back into
  // a collection that has gone.
  EXPECT_TRUE(m_changed.empty());
}

TEST_F(PropertiesTest, NewEnumIsASnapshotInAddOrder) {
  for (const wchar_t* n : {L"a", L"b", L"c"})
    ASSERT_EQ(m_client.Call(L"Add", DISPATCH_METHOD, {Text(n), Text(n)}, nullptr), S_OK);
  CComVariant en;
  ASSERT_EQ(m_client.CallId(DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &en), S_OK);
  ASSERT_EQ(en.vt, VT_UNKNOWN);
  CComPtr<IEnumVARIANT> e;
  ASSERT_EQ(en.punkVal->QueryInterface(uuidof<IEnumVARIANT>(), reinterpret_cast<void**>(&e)), S_OK);
  // Later changes do not reach it.
  ASSERT_EQ(m_client.Call(L"Remove", DISPATCH_METHOD, {Text(L"b")}, nullptr), S_OK);
  ASSERT_EQ(m_client.Call(L"Add", DISPATCH_METHOD, {Text(L"d"), Text(L"d")}, nullptr), S_OK);

  // Fetches up to count properties and joins their names. The start value 99 shows that Next
  // writes the number fetched even when it is 0. Each fetched variant carries a reference, which
  // VariantClear gives back; without it the lock check in TearDown would fail.
  auto names = [](IEnumVARIANT* from, ULONG count, HRESULT expect, ULONG expectFetched) {
    std::vector<VARIANT> v(count);
    ULONG fetched = 99;
    EXPECT_EQ(from->Next(count, v.data(), &fetched), expect);
    EXPECT_EQ(fetched, expectFetched);
    std::wstring got;
    for (ULONG i = 0; i < fetched; ++i) {
      CComVariant name;
      EXPECT_EQ(Client{v[i].pdispVal}.Get(L"Name", {}, &name), S_OK);
      got += Bstr(name);
      VariantClear(&v[i]);
    }
    return got;
  };
  // Three elements read in twos: a and b with S_OK, then c alone with S_FALSE because fewer than
  // asked were left, then none. Removing b and adding d changed nothing here.
  EXPECT_EQ(names(e, 2, S_OK, 2), L"ab");
  EXPECT_EQ(names(e, 2, S_FALSE, 1), L"c");
  EXPECT_EQ(names(e, 2, S_FALSE, 0), L"");
  EXPECT_EQ(e->Reset(), S_OK);
  // Skipping 5 of 3 stops at the end and says so with S_FALSE, so the next read finds nothing
  // until Reset.
  EXPECT_EQ(e->Skip(5), S_FALSE);
  EXPECT_EQ(names(e, 1, S_FALSE, 0), L"");
  e->Reset();
  EXPECT_EQ(names(e, 1, S_OK, 1), L"a");
  CComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  // The clone starts where the original stood, after a, and then moves on its own: it reads b and
  // c, and the original still gets b next.
  EXPECT_EQ(names(clone, 3, S_FALSE, 2), L"bc");
  EXPECT_EQ(names(e, 1, S_OK, 1), L"b");
}

TEST_F(PropertiesTest, EmptyCollectionEnumeratesNothing) {
  CComPtr<IUnknown> unk;
  ASSERT_EQ(m_props->_NewEnum(&unk), S_OK);
  CComPtr<IEnumVARIANT> e;
  ASSERT_EQ(unk.QueryInterface(&e), S_OK);
  VARIANT v;
  VariantInit(&v);
  // Any start value but 0 will do; it shows that Next sets the count when there is nothing to
  // return.
  ULONG fetched = 5;
  EXPECT_EQ(e->Next(1, &v, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST_F(PropertiesTest, LateBindingNeedsTheLibraryRegisteredVtableCallsDoNot) {
  Register(false);
  DISPID id = 123;
  EXPECT_EQ(m_client.Id(L"Add", &id), TYPE_E_LIBNOTREGISTERED);
  // Calling by a known id is refused as well, so a client that remembered its ids gains nothing
  // while the library is unregistered.
  EXPECT_EQ(m_client.CallId(0x60030002, DISPATCH_METHOD, {Text(L"a"), Text(L"b")}, nullptr), TYPE_E_LIBNOTREGISTERED);
  // A non-null start value, never dereferenced, shows that the failing call sets the pointer to
  // null.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(this);
  EXPECT_EQ(m_props->GetTypeInfo(0, 0, &info), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(info, nullptr);

  CComPtr<IVrnProperty> p;
  CComBSTR name(L"Speed");
  CComVariant one(LONG(1));
  // Direct calls need no type information, so the collection stays fully usable from C++ without
  // the registration.
  ASSERT_EQ(m_props->Add(name, one, &p), S_OK);
  LONG count = 0;
  EXPECT_EQ(m_props->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
  Register(true);
  // The same object works again as soon as the key is back: the earlier failure is not remembered.
  EXPECT_EQ(m_client.Id(L"Add", &id), S_OK);
  EXPECT_EQ(id, 0x60030002);
}

TEST_F(PropertiesTest, LateBindingWorksWhileVorenCommonIsRegistered) {
  // SetUp has already registered the library, so it is taken away first; otherwise the tool's
  // registration would prove nothing.
  Register(false);
  DISPID id = 123;
  EXPECT_EQ(m_client.Id(L"Add", &id), TYPE_E_LIBNOTREGISTERED);
  // The registration is done by a separate program with a limit of 30 seconds, so the object under
  // test has to notice a change made outside its own process.
  const std::string regsvr = "timeout 30 " + q7test::ShellQuote(Q7_REGSVR) + " ";
  ASSERT_EQ(q7test::RunCommand(regsvr + q7test::ShellQuote(Q7_VOREN_COMMON)),
            std::string(Q7_VOREN_COMMON) + ": DllRegisterServer succeeded");
  ASSERT_EQ(m_client.Id(L"Add", &id), S_OK);
  EXPECT_EQ(id, 0x60030002);
  EXPECT_EQ(m_client.Call(L"Add", DISPATCH_METHOD, {Text(L"Speed"), CComVariant(LONG(1))}, nullptr), S_OK);
  ASSERT_EQ(q7test::RunCommand(regsvr + "-u " + q7test::ShellQuote(Q7_VOREN_COMMON)),
            std::string(Q7_VOREN_COMMON) + ": DllUnregisterServer succeeded");
  EXPECT_EQ(m_client.Id(L"Add", &id), TYPE_E_LIBNOTREGISTERED);
}

// Calls the dispatch layer refuses, each with its error.
TEST_F(PropertiesTest, MalformedLateBoundCalls) {
  // One property named Speed with value 1 is the state that every refused call below must leave as
  // it was.
  ASSERT_EQ(m_client.Call(L"Add", DISPATCH_METHOD, {Text(L"Speed"), CComVariant(LONG(1))}, nullptr), S_OK);
  struct Case {
    const char* what;
    DISPID id;
    WORD flags;
    std::vector<CComVariant> args;
    HRESULT expect;
  };
  // Arguments are in declaration order. Id 0 is Item, which takes text, and 0x60030001 is Index,
  // which takes a number. The text "0" is not converted for Index, and 1e12 does not fit the
  // 32-bit index, so it is an overflow, not a wrong type.
  const Case cases[] = {
      {"unknown id", 0x60039999, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {"Count has no put", 0x60020000, DISPATCH_PROPERTYPUT, {CComVariant(LONG(1))}, DISP_E_MEMBERNOTFOUND},
      {"Add without its value", 0x60030002, DISPATCH_METHOD, {Text(L"x")}, DISP_E_BADPARAMCOUNT},
      {"Count with an argument", 0x60020000, DISPATCH_PROPERTYGET, {CComVariant(LONG(1))}, DISP_E_BADPARAMCOUNT},
      {"Item by number", 0, DISPATCH_PROPERTYGET, {CComVariant(LONG(0))}, DISP_E_TYPEMISMATCH},
      {"Index by text", 0x60030001, DISPATCH_PROPERTYGET, {Text(L"0")}, DISP_E_TYPEMISMATCH},
      {"Index out of range as double", 0x60030001, DISPATCH_PROPERTYGET, {CComVariant(1e12)}, DISP_E_OVERFLOW},
  };
  for (const Case& c : cases) {
    CComVariant r;
    EXPECT_EQ(m_client.CallId(c.id, c.flags, c.args, &r), c.expect) << c.what;
    EXPECT_EQ(r.vt, VT_EMPTY) << c.what;
  }
  // A number is brought to the declared type: Index(0.4) is Index(0).
  CComVariant r;
  EXPECT_EQ(m_client.CallId(0x60030001, DISPATCH_PROPERTYGET, {CComVariant(0.4)}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_DISPATCH);

  // A value that cannot be copied fails Add and Value put with the copy's error; nothing changes.
  VARIANT bad;
  VariantInit(&bad);
  // No variant has type 99, so copying it fails. It stays a plain VARIANT, since the test itself
  // must not try to copy it through a wrapper.
  bad.vt = 99;
  CComVariant newName(L"Bad");
  // Last argument first: Add takes name, then value, so the bad value comes before the name.
  VARIANT addArgs[] = {bad, newName};
  DISPPARAMS addParams{addArgs, nullptr, 2, 0};
  EXPECT_EQ(m_props->Invoke(0x60030002, GUID_NULL, 0, DISPATCH_METHOD, &addParams, nullptr, nullptr, nullptr),
            DISP_E_BADVARTYPE);
  CComVariant count;
  ASSERT_EQ(m_client.Get(L"Count", {}, &count), S_OK);
  EXPECT_EQ(count.lVal, 1);
  CComVariant speedItem, speedValue;
  ASSERT_EQ(m_client.Get(L"Item", {Text(L"Speed")}, &speedItem), S_OK);
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS putParams{&bad, &putId, 1, 1};
  EXPECT_EQ(speedItem.pdispVal->Invoke(0x60020002, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &putParams, nullptr, nullptr,
                                       nullptr),
            DISP_E_BADVARTYPE);
  ASSERT_EQ(Client{speedItem.pdispVal}.Get(L"Value", {}, &speedValue), S_OK);
  EXPECT_EQ(speedValue.vt, VT_I4);
  EXPECT_EQ(speedValue.lVal, 1);
  EXPECT_TRUE(m_changed.empty());

  LPOLESTR names[] = {const_cast<LPOLESTR>(L"ADD"), const_cast<LPOLESTR>(L"value"), const_cast<LPOLESTR>(L"nope")};
  // One member name followed by parameter names: ADD gives the id of Add, value gives 1 as the
  // second parameter counted from 0, and nope gives DISPID_UNKNOWN. One unknown name fails the
  // call, but the ids that were found are still filled in.
  DISPID ids[3];
  EXPECT_EQ(m_props->GetIDsOfNames(GUID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 0x60030002);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);
  LPOLESTR missing = const_cast<LPOLESTR>(L"Missing");
  EXPECT_EQ(m_props->GetIDsOfNames(GUID_NULL, &missing, 1, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  // The interface id argument is reserved and must be GUID_NULL, even when the names are good.
  EXPECT_EQ(m_props->GetIDsOfNames(uuidof<IUnknown>(), names, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
  // A put must name its value as DISPID_PROPERTYPUT.
  CComPtr<IVrnProperty> speed;
  CComBSTR speedName(L"Speed");
  ASSERT_EQ(m_props->get_Item(speedName, &speed), S_OK);
  VARIANT v = CComVariant(LONG(1));
  DISPPARAMS noName{&v, nullptr, 1, 0};
  EXPECT_EQ(speed->Invoke(0x60020002, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &noName, nullptr, nullptr, nullptr),
            DISP_E_PARAMNOTOPTIONAL);
  EXPECT_TRUE(m_changed.empty());
}

TEST_F(PropertiesTest, InterfacesAnswerTheirIdentifiers) {
  for (const IID* iid : {&uuidof<IUnknown>(), &uuidof<IDispatch>(), &uuidof<IVrnCollection>(), &uuidof<IVrnProperties>()}) {
    IUnknown* p = nullptr;
    EXPECT_EQ(m_props->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK);
    // Each successful query added a reference, which has to be given back for the lock check at
    // the end.
    if (p) p->Release();
  }
  IUnknown* p = nullptr;
  EXPECT_EQ(m_props->QueryInterface(uuidof<IVrnRecentFiles>(), reinterpret_cast<void**>(&p)), E_NOINTERFACE);
}

// ---- recent files

class RecentFilesTest : public AutomationTest {
 protected:
  void SetUp() override {
    AutomationTest::SetUp();
    std::filesystem::create_directories(m_home / "cfg");
    for (const char* f : {"a.q7cfg", "b.q7cfg", "c.q7cfg"}) q7test::WriteFile(m_home / "cfg" / f, "x");
  }
  std::wstring File(const char* name) const { return Utf8ToWide((m_home / "cfg" / name).string()); }
  std::wstring Folder() const { return Utf8ToWide((m_home / "cfg").string()); }

  // Holds at most three entries. The base class part, with m_home, is built before this list and
  // destroyed after it.
  CRecentFileList m_list{L"Software\\Voren\\Q7\\1.1\\RecentConfigs", 3};
};

TEST_F(RecentFilesTest, PropertiesAndIndexThroughLateBinding) {
  // The latest addition comes first, so after these two calls Alpha is entry 0 and Beta entry 1.
  m_list.Add(L"Beta", File("b.q7cfg"));
  m_list.Add(L"Alpha", File("a.q7cfg"));
  m_list.GetEntry(0)->properties[L"Car"] = L"7";
  CComPtr<CComRecentFiles> files;
  // Create hands over a reference that Attach adopts without adding another, so the smart
  // pointer's release is the one that balances it.
  files.Attach(CComRecentFiles::Create(m_list));
  Client c{static_cast<IVrnRecentFiles*>(files.Get())};

  CComVariant count, first, v;
  ASSERT_EQ(c.Get(L"Count", {}, &count), S_OK);
  EXPECT_EQ(count.lVal, 2);
  ASSERT_EQ(c.Get(L"Index", {CComVariant(LONG(0))}, &first), S_OK);
  Client alpha{first.pdispVal};
  struct Case {
    const wchar_t* name;
    HRESULT hr;
    std::wstring text;
  };
  // Built-in names such as Location.Full are matched in any case. Stored ones are matched exactly,
  // so Car is found and car is not; a miss is S_FALSE with an empty result, not an error.
  const Case cases[] = {
      {L"NAME", S_OK, L"Alpha"},
      {L"Location.Full", S_OK, File("a.q7cfg")},
      {L"location.FOLDER", S_OK, Folder()},
      {L"Car", S_OK, L"7"},
      {L"car", S_FALSE, L""},  // stored properties are found by their exact name
      {L"Missing", S_FALSE, L""},
  };
  for (const Case& k : cases) {
    CComVariant r;
    // The default member of this collection is Index and takes a number, where the property
    // collection's takes a name.
    EXPECT_EQ(c.CallId(0, DISPATCH_PROPERTYGET, {CComVariant(LONG(0))}, &r), S_OK);
    EXPECT_EQ(Client{r.pdispVal}.Get(L"Property", {Text(k.name)}, &v), k.hr) << WideToUtf8(k.name);
    if (k.hr == S_OK)
      EXPECT_EQ(Bstr(v), k.text) << WideToUtf8(k.name);
    else
      EXPECT_EQ(v.vt, VT_EMPTY) << WideToUtf8(k.name);
  }
  ASSERT_EQ(alpha.Get(L"Path", {}, &v), S_OK);
  EXPECT_EQ(Bstr(v), File("a.q7cfg"));
  ASSERT_EQ(alpha.Get(L"Dir", {}, &v), S_OK);
  EXPECT_EQ(Bstr(v), Folder());
  ASSERT_EQ(alpha.Get(L"Name", {}, &v), S_OK);
  EXPECT_EQ(Bstr(v), L"Alpha");

  // Text puts land in the live entry; other types change nothing.
  EXPECT_EQ(alpha.Put(L"Property", {Text(L"Driver"), Text(L"Kim")}), S_OK);
  // Read straight from the list, which shows that the object writes to the entry itself and not to
  // a copy.
  EXPECT_EQ(m_list.GetEntry(0)->properties.at(L"Driver"), L"Kim");
  EXPECT_EQ(alpha.Put(L"Property", {Text(L"Lap"), CComVariant(LONG(4))}), S_FALSE);
  EXPECT_EQ(m_list.GetEntry(0)->properties.count(L"Lap"), 0u);
  // A reserved name is stored but never read back.
  EXPECT_EQ(alpha.Put(L"Property", {Text(L"name"), Text(L"shadow")}), S_OK);
  // The put of name succeeded, yet the read still gives Alpha, because the built-in name is looked
  // at before the stored properties.
  ASSERT_EQ(alpha.Get(L"Property", {Text(L"name")}, &v), S_OK);
  EXPECT_EQ(Bstr(v), L"Alpha");

  CComVariant none;
  // An index outside the list is S_FALSE with a null object here, where the property collection
  // answers E_FAIL. With two entries, -1 and 2 are the nearest bad values.
  EXPECT_EQ(c.Get(L"Index", {CComVariant(LONG(-1))}, &none), S_FALSE);
  EXPECT_EQ(none.vt, VT_DISPATCH);
  EXPECT_EQ(none.pdispVal, nullptr);
  EXPECT_EQ(c.Get(L"Index", {CComVariant(LONG(2))}, &none), S_FALSE);
  EXPECT_EQ(c.CallId(DISPID_NEWENUM, DISPATCH_METHOD, {}, &none), E_NOTIMPL);
  // Again a non-null start value: the refusal must also clear the pointer, so the caller cannot
  // release garbage.
  IUnknown* unk = reinterpret_cast<IUnknown*>(this);
  EXPECT_EQ(files->_NewEnum(&unk), E_NOTIMPL);
  EXPECT_EQ(unk, nullptr);
}

TEST_F(RecentFilesTest, LastUsedIsTheLocalTimeInTheUsersFormat) {
  m_list.Add(L"Alpha", File("a.q7cfg"));
  m_list.GetEntry(0)->lastOpened = 1700000000;
  CComPtr<CComRecentFiles> files;
  files.Attach(CComRecentFiles::Create(m_list));
  CComPtr<IVrnRecentFile> f;
  ASSERT_EQ(files->get_Index(0, &f), S_OK);

  // The expected text is worked out with the same time zone and locale as the running process, so
  // no fixed string is needed and the test holds on machines set up differently.
  std::time_t t = 1700000000;
  std::tm local{};
  ASSERT_NE(localtime_r(&t, &local), nullptr);
  wchar_t expect[256];
  std::wcsftime(expect, 256, L"%c", &local);
  CComBSTR text;
  ASSERT_EQ(f->get_LastUsed(&text), S_OK);
  EXPECT_EQ(text.View(), expect);
  Client c{f};
  CComVariant v;
  ASSERT_EQ(c.Get(L"Property", {Text(L"TIME.full")}, &v), S_OK);
  EXPECT_EQ(Bstr(v), expect);

  // A time beyond what the local calendar can hold cannot be converted.
  m_list.GetEntry(0)->lastOpened = INT64_MAX;
  // A recognisable address that is only compared, never used as a string. On S_FALSE the getter
  // leaves the caller's variable alone.
  BSTR untouched = reinterpret_cast<BSTR>(this);
  EXPECT_EQ(f->get_LastUsed(&untouched), S_FALSE);
  EXPECT_EQ(untouched, reinterpret_cast<BSTR>(this));
  // The same failed conversion looks different through Property: success with an empty text, so a
  // caller cannot rely on the result code here.
  ASSERT_EQ(c.Get(L"Property", {Text(L"time.full")}, &v), S_OK);
  EXPECT_EQ(Bstr(v), L"");
}

TEST_F(RecentFilesTest, ObjectsKeepTheirEntriesWhenTheListDropsThem) {
  m_list.Add(L"A", File("a.q7cfg"));
  m_list.Add(L"B", File("b.q7cfg"));
  m_list.Add(L"C", File("c.q7cfg"));
  CComPtr<CComRecentFiles> files;
  files.Attach(CComRecentFiles::Create(m_list));
  std::vector<CComPtr<IVrnRecentFile>> objects(3);
  // The objects follow list order, newest first: 0 is C, 1 is B and 2 is A.
  for (LONG i = 0; i < 3; ++i) ASSERT_EQ(files->get_Index(i, &objects[std::size_t(i)]), S_OK);
  auto name = [](IVrnRecentFile* f) {
    CComBSTR b;
    EXPECT_EQ(f->get_Name(&b), S_OK);
    return std::wstring(b.View());
  };
  auto path = [](IVrnRecentFile* f) {
    CComBSTR b;
    EXPECT_EQ(f->get_Path(&b), S_OK);
    return std::wstring(b.View());
  };

  // Another name for C's file drops C's entry; D pushes A past the maximum; then all go.
  m_list.Add(L"C2", File("c.q7cfg"));
  m_list.Add(L"D", File("b.q7cfg"));
  q7test::WriteFile(m_home / "cfg" / "e.q7cfg", "x");
  m_list.Add(L"E", File("e.q7cfg"));
  m_list.Truncate();
  m_list.Clear();
  EXPECT_EQ(m_list.GetCount(), 0u);
  files.Release();  // the collection goes; the client's objects stay

  // The object still says C although its file was added again as C2: it holds the old entry, and
  // the new name did not reach it.
  EXPECT_EQ(name(objects[0]), L"C");
  EXPECT_EQ(path(objects[0]), File("c.q7cfg"));
  EXPECT_EQ(name(objects[1]), L"B");
  EXPECT_EQ(name(objects[2]), L"A");
  EXPECT_EQ(path(objects[2]), File("a.q7cfg"));
  Client c{objects[2]};
  CComVariant v;
  // Late-bound reads also work from the kept entry, after both the list and the collection have
  // let go of it.
  ASSERT_EQ(c.Get(L"Property", {Text(L"location.full")}, &v), S_OK);
  EXPECT_EQ(Bstr(v), File("a.q7cfg"));
}

TEST_F(RecentFilesTest, LateBindingNeedsTheLibrary) {
  m_list.Add(L"A", File("a.q7cfg"));
  CComPtr<CComRecentFiles> files;
  files.Attach(CComRecentFiles::Create(m_list));
  Register(false);
  Client c{static_cast<IVrnRecentFiles*>(files.Get())};
  DISPID id;
  // The collection and the file object each need the library for names, while their direct calls
  // below work without it.
  EXPECT_EQ(c.Id(L"Count", &id), TYPE_E_LIBNOTREGISTERED);
  LONG count = 0;
  EXPECT_EQ(files->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
  CComPtr<IVrnRecentFile> f;
  ASSERT_EQ(files->get_Index(0, &f), S_OK);
  EXPECT_EQ(Client{f}.Id(L"Name", &id), TYPE_E_LIBNOTREGISTERED);
  CComBSTR n;
  EXPECT_EQ(f->get_Name(&n), S_OK);
  EXPECT_EQ(n.View(), L"A");
}

}  // namespace
