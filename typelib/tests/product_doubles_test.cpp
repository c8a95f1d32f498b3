// Late binding on the product's interfaces from another process: the doubles' server, registered
// in a temporary hive with q7's library, called as scripts call (names to DISPIDs, the default
// member, for-each, optional arguments left out) from C++ and from a Python peer that speaks the
// transport's wire.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/connection_point.h"
#include "platform/com/guid_text.h"
#include "platform/com/remote/local_server.h"
#include "platform/com/remote/socket_dir.h"
#include "platform/registry/registry.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"
#include "tests/wait.h"
#include "typelib/q7.h"
#include "typelib/tests/product/double_ids.h"
#include "typelib/type_library.h"

namespace {

// Both flags at once, as scripting clients pass when the syntax doesn't show whether a member is a
// method or a property with arguments.
constexpr WORD kGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// Sets the tag and the member by hand so the argument travels as exactly VT_I2, which the tests
// use for 16-bit parameters and for a conversion to an enumeration.
CComVariant Short(std::int16_t x) {
  CComVariant v;
  v.vt = VT_I2;
  v.iVal = x;
  return v;
}

// Needs the temporary hive in place first; both users construct a TempHome before calling it. It
// writes the path under the class id, then the name that leads to the class id. ASSERT macros
// return from the function, so it has to be void.
void RegisterDouble() {
  const std::wstring clsid = com::GuidText(productdouble::kClsid);
  const std::string path = Q7_PRODUCT_DOUBLE;
  plat::RegKey server;
  ASSERT_EQ(server.Create(plat::RegHive::ClassesRoot, L"CLSID\\" + clsid + L"\\LocalServer32"), ERROR_SUCCESS);
  server.SetString(L"", std::wstring(path.begin(), path.end()));
  plat::RegKey prog;
  ASSERT_EQ(prog.Create(plat::RegHive::ClassesRoot, std::wstring(productdouble::kProgId) + L"\\CLSID"), ERROR_SUCCESS);
  prog.SetString(L"", clsid);
  // Late-bound calls answer only while the library is registered.
  ASSERT_EQ(q7::typelib::RegisterModuleTypeLib(std::wstring(path.begin(), path.end()), true), S_OK);
}

// A late-bound call by name, arguments in declaration order.
HRESULT CallByName(IDispatch* target, const wchar_t* name, std::vector<CComVariant> args, VARIANT* result,
                   WORD flags = kGet, UINT* argErr = nullptr) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  // An unknown name fails here and its result goes back unchanged, without an Invoke.
  if (const HRESULT hr = target->GetIDsOfNames(IID{}, names, 1, 0, &id); FAILED(hr)) return hr;
  // Invoke wants the last argument first: Add("Weather", "dry") travels as rgvarg[0] = "dry",
  // rgvarg[1] = "Weather". The copies are shallow; args still owns the texts and lives until the
  // call has returned.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  return target->Invoke(id, IID{}, 0, flags, &params, result, nullptr, argErr);
}

HRESULT CallById(IDispatch* target, DISPID id, std::vector<CComVariant> args, VARIANT* result, UINT* argErr = nullptr) {
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  return target->Invoke(id, IID{}, 0, kGet, &params, result, nullptr, argErr);
}

// The object a late-bound member gives; null (with a failure recorded) otherwise.
CComPtr<IDispatch> Object(IDispatch* target, const wchar_t* name, std::vector<CComVariant> args = {}) {
  CComVariant out;
  const HRESULT hr = CallByName(target, name, std::move(args), &out);
  EXPECT_EQ(S_OK, hr) << std::string(name, name + std::wcslen(name));
  if (hr != S_OK || out.vt != VT_DISPATCH) return nullptr;
  // Takes a reference of its own, because out gives up its when the function returns.
  return CComPtr<IDispatch>(out.pdispVal);
}

std::wstring TextOf(IDispatch* target, const wchar_t* name) {
  CComVariant out;
  // The two markers keep a failed call apart from a null text, and both apart from an empty one,
  // so a check against L"" can't pass by accident.
  if (CallByName(target, name, {}, &out) != S_OK || out.vt != VT_BSTR) return L"(none)";
  return out.bstrVal ? std::wstring(BstrView(out.bstrVal)) : L"(null)";
}

class ProductDoubles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to precede the lookup of the class by name and the late-bound calls below.
    RegisterDouble();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    m_server.process = q7test::StartWithOutput(Q7_PRODUCT_DOUBLE);
    ASSERT_GT(m_server.process.pid, 0);
    // Activation before the server has announced itself could miss it and start a second one from
    // the registered path.
    ASSERT_TRUE(q7test::ReadOutputUntil(m_server.process.fd, m_server.text, "ready\n")) << m_server.text;
    ASSERT_EQ(S_OK, com::CreateObjectByName(productdouble::kProgId, CLSCTX_LOCAL_SERVER, uuidof<IDispatch>(),
                                            reinterpret_cast<void**>(&m_app)));
    m_config = Object(m_app, L"Config");
    ASSERT_TRUE(m_config);
    m_items = Object(m_config, L"Items");
    ASSERT_TRUE(m_items);
    // Position 0 is "Simulator" among the items and "Live" among its outputs, so the members below
    // belong to that output.
    m_outputs = Object(Object(m_items, L"Index", {CComVariant(LONG(0))}), L"Outputs");
    ASSERT_TRUE(m_outputs);
    m_metaData = Object(Object(m_outputs, L"Index", {CComVariant(LONG(0))}), L"MetaData");
    ASSERT_TRUE(m_metaData);
    m_details = Object(m_metaData, L"Details");
    m_channels = Object(m_metaData, L"Channels");
    m_enumerations = Object(m_metaData, L"Enumerations");
    m_enumeration = Object(m_enumerations, L"Item", {CComVariant(L"Gear")});
    ASSERT_TRUE(m_details && m_channels && m_enumerations && m_enumeration);
  }
  // Releases from the leaves up to the application, ahead of CoUninitialize. std::addressof gives
  // the address of the smart pointer itself, whatever an operator& of its class would do.
  void TearDown() override {
    // The proxies go before the connection closes.
    for (CComPtr<IDispatch>* p : {std::addressof(m_enumeration), std::addressof(m_enumerations),
                                  std::addressof(m_channels), std::addressof(m_details), std::addressof(m_metaData),
                                  std::addressof(m_outputs), std::addressof(m_items), std::addressof(m_config),
                                  std::addressof(m_app)})
      p->Release();
    CoUninitialize();
  }

  // Members are destroyed in reverse order, so the home directory is set up before the server and
  // outlives it.
  q7test::TempHome m_home;
  q7test::ScopedChild m_server;
  CComPtr<IDispatch> m_app, m_config, m_items, m_outputs, m_metaData, m_details, m_channels, m_enumerations,
      m_enumeration;
};

// Looks up "item" in three spellings, then calls the id without a name. The keys cover a hit, a
// case mismatch, an unknown name and a position past the end.
TEST_F(ProductDoubles, ItemIsEveryCollectionsDefaultMemberReachedByNameOrNumber) {
  struct Case {
    const char* what;
    IDispatch* collection;
    CComVariant key;
    const wchar_t* found;  // the element's name; null: S_FALSE and nothing
  };
  const Case cases[] = {
      {"items", m_items, CComVariant(L"Logger"), L"Logger"},
      {"items, exact case", m_items, CComVariant(L"simulator"), L"simulator"},
      {"items, other case", m_items, CComVariant(L"LOGGER"), nullptr},
      {"outputs", m_outputs, CComVariant(L"Archive"), L"Archive"},
      {"channels", m_channels, CComVariant(L"Gear"), L"Gear"},
      {"enumerations", m_enumerations, CComVariant(L"Gear"), L"Gear"},
      {"enumeration", m_enumeration, CComVariant(L"Reverse"), L"Reverse"},
      {"enumeration, unknown", m_enumeration, CComVariant(L"Sixth"), nullptr},
      {"details by number", m_details, CComVariant(LONG(1)), L"Laps"},
      {"details past the end", m_details, CComVariant(LONG(2)), nullptr},
  };
  for (const Case& c : cases) {
    for (const wchar_t* spelling : {L"item", L"Item", L"ITEM"}) {
      LPOLESTR names[] = {const_cast<LPOLESTR>(spelling)};
      // A start value other than DISPID_VALUE, so a lookup that wrote nothing would show.
      DISPID id = 7;
      EXPECT_EQ(S_OK, c.collection->GetIDsOfNames(IID{}, names, 1, 0, &id)) << c.what;
      EXPECT_EQ(DISPID_VALUE, id) << c.what;
    }
    CComVariant element;
    const HRESULT hr = CallById(c.collection, DISPID_VALUE, {c.key}, &element);
    if (!c.found) {
      EXPECT_EQ(S_FALSE, hr) << c.what;
      // Two forms of nothing are accepted, an untouched result and an object variant holding null.
      EXPECT_TRUE(element.vt == VT_EMPTY || (element.vt == VT_DISPATCH && !element.pdispVal)) << c.what;  // Nothing
      continue;
    }
    ASSERT_EQ(S_OK, hr) << c.what;
    ASSERT_EQ(VT_DISPATCH, element.vt) << c.what;
    EXPECT_EQ(c.found, TextOf(element.pdispVal, L"Name")) << c.what;
  }
}

// The names for-each sees through _NewEnum, one Next at a time.
std::vector<std::wstring> ForEach(IDispatch* collection) {
  CComVariant enumerator;
  // The enumerator comes back as a plain IUnknown. Failures give a list with one marker, which
  // can't equal an expected list and shows the reason in the message.
  if (CallById(collection, DISPID_NEWENUM, {}, &enumerator) != S_OK || enumerator.vt != VT_UNKNOWN) return {L"(no enum)"};
  CComPtr<IEnumVARIANT> e;
  if (enumerator.punkVal->QueryInterface(uuidof<IEnumVARIANT>(), reinterpret_cast<void**>(&e)) != S_OK) return {L"(no IEnumVARIANT)"};
  std::vector<std::wstring> names;
  for (;;) {
    CComVariant item;
    ULONG fetched = 0;
    if (e->Next(1, &item, &fetched) != S_OK || fetched != 1) break;
    names.push_back(item.vt == VT_DISPATCH ? TextOf(item.pdispVal, L"Name") : L"(not an object)");
  }
  return names;
}

// The names Index gives for 0 .. Count - 1.
std::vector<std::wstring> ByIndex(IDispatch* collection, const wchar_t* index) {
  // The member's name is a parameter since details take a position through Item and the other
  // collections through Index.
  CComVariant count;
  if (CallByName(collection, L"Count", {}, &count) != S_OK || count.vt != VT_I4) return {L"(no count)"};
  std::vector<std::wstring> names;
  for (LONG i = 0; i < count.lVal; ++i) {
    CComVariant item;
    names.push_back(CallByName(collection, index, {CComVariant(i)}, &item) == S_OK && item.vt == VT_DISPATCH
                        ? TextOf(item.pdispVal, L"Name")
                        : L"(none)");
  }
  return names;
}

TEST_F(ProductDoubles, ForEachThroughNewEnumKeepsTheCollectionsOrder) {
  EXPECT_EQ(ForEach(m_items), (std::vector<std::wstring>{L"Simulator", L"simulator", L"Logger"}));
  EXPECT_EQ(ForEach(m_outputs), (std::vector<std::wstring>{L"Live", L"Archive"}));
  EXPECT_EQ(ForEach(m_channels), (std::vector<std::wstring>{L"Speed", L"Gear"}));
  EXPECT_EQ(ForEach(m_details), (std::vector<std::wstring>{L"Driver", L"Laps"}));
  EXPECT_EQ(ForEach(m_enumeration), (std::vector<std::wstring>{L"Neutral", L"Reverse"}));
  // Details are left out of this loop as they have no Index; the next check uses Item for them.
  for (IDispatch* c : {m_items.Get(), m_outputs.Get(), m_channels.Get(), m_enumeration.Get()})
    EXPECT_EQ(ForEach(c), ByIndex(c, L"Index"));
  EXPECT_EQ(ForEach(m_details), ByIndex(m_details, L"Item"));
  // An element added late is enumerated last; one removed is gone.
  CComVariant added;
  // "Track" is added without a unit to [Driver, Laps], giving [Driver, Laps, Track]; removing
  // "Driver" then leaves [Laps, Track]. The check takes a new enumerator, as an earlier snapshot
  // would not show the change.
  ASSERT_EQ(S_OK, CallByName(m_details, L"Add", {CComVariant(L"Track"), CComVariant(L"North")}, &added, DISPATCH_METHOD));
  ASSERT_EQ(S_OK, CallByName(m_details, L"Remove", {CComVariant(L"Driver")}, nullptr, DISPATCH_METHOD));
  EXPECT_EQ(ForEach(m_details), (std::vector<std::wstring>{L"Laps", L"Track"}));
}

TEST_F(ProductDoubles, OptionalArgumentsLeftOutTakeTheLibrarysDefaults) {
  // Details' Unit: "" when left out, not a null text; what was given otherwise.
  CComVariant twoArgs, threeArgs;
  // "Weather" passes two of three arguments, so the unit has to be filled in from the type library
  // before the call reaches the object; "Air" passes a unit to show that the default doesn't
  // override it.
  ASSERT_EQ(S_OK, CallByName(m_details, L"Add", {CComVariant(L"Weather"), CComVariant(L"dry")}, &twoArgs, DISPATCH_METHOD));
  ASSERT_EQ(S_OK, CallByName(m_details, L"Add", {CComVariant(L"Air"), CComVariant(L"21"), CComVariant(L"C")}, &threeArgs,
                             DISPATCH_METHOD));
  ASSERT_EQ(VT_DISPATCH, twoArgs.vt);
  // A null text would come back from TextOf as "(null)" and fail.
  EXPECT_EQ(L"", TextOf(twoArgs.pdispVal, L"Unit"));
  EXPECT_EQ(L"C", TextOf(threeArgs.pdispVal, L"Unit"));
  // An enumeration value's Indicator: eNone when left out.
  for (const auto& [args, indicator] : std::vector<std::pair<std::vector<CComVariant>, LONG>>{
           {{CComVariant(L"First"), Short(1)}, eNone},
           {{CComVariant(L"Limiter"), Short(9), CComVariant(LONG(eFault))}, eFault}}) {
    CComVariant value;
    // "First" leaves the indicator out and must read back as eNone; "Limiter" gives eFault and
    // must keep it. Were the default always used, the second case would fail.
    ASSERT_EQ(S_OK, CallByName(m_enumeration, L"Add", args, &value, DISPATCH_METHOD));
    ASSERT_EQ(VT_DISPATCH, value.vt);
    CComVariant got;
    ASSERT_EQ(S_OK, CallByName(value.pdispVal, L"Indicator", {}, &got));
    // An enumeration type travels as a 32-bit integer, so lVal is the member to read.
    EXPECT_EQ(VT_I4, got.vt);
    EXPECT_EQ(indicator, got.lVal);
  }
  // A required argument stays required.
  CComVariant none;
  // One argument is given and Value is missing: the library has no default for it, so the count is
  // refused.
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, CallByName(m_details, L"Add", {CComVariant(L"Lonely")}, &none, DISPATCH_METHOD));
}

TEST_F(ProductDoubles, AnArgumentOfTheWrongTypeIsRefusedWithItsIndex) {
  struct Case {
    const char* what;
    IDispatch* target;
    const wchar_t* member;
    std::vector<CComVariant> args;
    UINT argErr;  // rgvarg index: the last argument is 0
  };
  // The second case is Add("Rpm", "real", 5): reversed, 5 is at 0, "real" at 1 and "Rpm" at 2, so
  // the index is 1. The texts "5" and "0" are refused although they read as numbers.
  const Case cases[] = {
      {"details' Item by text", m_details, L"Item", {CComVariant(L"Laps")}, 0},
      {"channel type as text", m_channels, L"Add", {CComVariant(L"Rpm"), CComVariant(L"real"), CComVariant(LONG(5))}, 1},
      {"sample rate as text", m_channels, L"Add", {CComVariant(L"Rpm"), CComVariant(LONG(tReal)), CComVariant(L"5")}, 0},
      {"index as text", m_items, L"Index", {CComVariant(L"0")}, 0},
  };
  for (const Case& c : cases) {
    UINT argErr = 99;
    CComVariant out;
    EXPECT_EQ(DISP_E_TYPEMISMATCH, CallByName(c.target, c.member, c.args, &out, kGet, &argErr)) << c.what;
    EXPECT_EQ(c.argErr, argErr) << c.what;
  }
  // Numbers convert: a channel added with a double rate and a short type.
  CComVariant added;
  // The short becomes the channel type and 50.0 the LONG rate that Add takes; the channel keeps it
  // as a double, so SampleRate returns 50.0 again.
  ASSERT_EQ(S_OK, CallByName(m_channels, L"Add", {CComVariant(L"Rpm"), Short(tInt), CComVariant(50.0)},
                             &added, DISPATCH_METHOD));
  CComVariant rate;
  ASSERT_EQ(S_OK, CallByName(added.pdispVal, L"SampleRate", {}, &rate));
  EXPECT_EQ(50.0, rate.dblVal);
}

// A client that knows only the common library's IVrnApplication uses the application through it.
TEST_F(ProductDoubles, AClientOfTheCommonApplicationInterfaceCallsTheApplication) {
  // Asks for the common interface directly at creation, so this client gets an application of its
  // own and not the fixture's m_app.
  CComPtr<IVrnApplication> common;
  ASSERT_EQ(S_OK, CoCreateInstance(productdouble::kClsid, nullptr, CLSCTX_LOCAL_SERVER, uuidof<IVrnApplication>(),
                                   reinterpret_cast<void**>(&common)));
  CComBSTR name;
  ASSERT_EQ(S_OK, common->get_Name(&name));
  EXPECT_EQ(L"Q7 double", std::wstring(name.View()));
  ASSERT_EQ(S_OK, common->put_Visible(VARIANT_TRUE));
  VARIANT_BOOL visible = VARIANT_FALSE;
  ASSERT_EQ(S_OK, common->get_Visible(&visible));
  EXPECT_EQ(VARIANT_TRUE, visible);
  BSTR untouched = nullptr;
  EXPECT_EQ(S_FALSE, common->get_PkgVersion(&untouched));
  // Its members keep the common DISPIDs on the product's interface.
  LPOLESTR exit = const_cast<LPOLESTR>(L"Exit");
  DISPID id = 0;
  ASSERT_EQ(S_OK, common->GetIDsOfNames(IID{}, &exit, 1, 0, &id));
  EXPECT_EQ(0x60020008, id);
  // The same object as the product's interface, through the virtual table.
  CComPtr<IVrnQ7Application> product;
  ASSERT_EQ(S_OK, common->QueryInterface(uuidof<IVrnQ7Application>(), reinterpret_cast<void**>(&product)));
  ASSERT_EQ(S_OK, product->ConfigLoad(CComBSTR(L"/races/monza.q7cfg")));
  CComPtr<IVrnConfig> config;
  ASSERT_EQ(S_OK, product->get_Config(&config));
  CComBSTR configName;
  ASSERT_EQ(S_OK, config->get_Name(&configName));
  EXPECT_EQ(L"monza.q7cfg", std::wstring(configName.View()));
  CComPtr<IVrnQ7Items> items;
  ASSERT_EQ(S_OK, config->get_Items(&items));
  CComPtr<IVrnQ7Item> item;
  EXPECT_EQ(S_FALSE, items->get_Item(CComBSTR(L"LOGGER"), &item));
  ASSERT_EQ(S_OK, items->get_Item(CComBSTR(L"Logger"), &item));
  ASSERT_TRUE(item);
  CComPtr<IVrnApplication> again;
  ASSERT_EQ(S_OK, product->QueryInterface(uuidof<IVrnApplication>(), reinterpret_cast<void**>(&again)));
  CComPtr<IUnknown> id1, id2;
  // COM identity is defined on IUnknown alone: pointers to other interfaces of one object may
  // differ. The two queries start from different interfaces and must meet in the same pointer,
  // also across the connection.
  ASSERT_EQ(S_OK, common->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&id1)));
  ASSERT_EQ(S_OK, again->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(&id2)));
  EXPECT_EQ(id1.Get(), id2.Get());
}

// A sink of this process, through the generated sink of the event interface.
class CApplicationSink : public com::CComObjectRootEx<com::SingleThreadModel>,
                         public com::IDispatchImpl<CVrnQ7ApplicationEventsSink> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {
        {&uuidof<_IVrnQ7ApplicationEvents>(), &com::CastTo<CApplicationSink, CVrnQ7ApplicationEventsSink>},
        {&uuidof<IDispatch>(), &com::CastTo<CApplicationSink, CVrnQ7ApplicationEventsSink>},
        {nullptr, nullptr}};
    return e;
  }
  HRESULT OnConfigChanged() override {
    m_events.push_back(L"config");
    return S_OK;
  }
  HRESULT OnItemDataArrived(BSTR item, BSTR output) override {
    // Copies the texts, since the BSTRs belong to the caller and can't be relied on after the
    // call.
    m_events.push_back(L"data " + std::wstring(BstrView(item)) + L" " + std::wstring(BstrView(output)));
    return S_OK;
  }
  std::vector<std::wstring> m_events;
};

// A sink that sees the arguments as IDispatch passes them: "<dispid>" then each rgvarg text by index.
class CRawSink : public com::CComObjectRootEx<com::SingleThreadModel>, public IDispatch {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<_IVrnQ7ApplicationEvents>(), &com::CastTo<CRawSink, IDispatch>},
                                            {&uuidof<IDispatch>(), &com::CastTo<CRawSink, IDispatch>},
                                            {nullptr, nullptr}};
    return e;
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    std::wstring call = std::to_wstring(id) + (flags == DISPATCH_METHOD ? L"" : L" (not a method)");
    // Walks rgvarg from index 0, the last declared argument: an arrival with item "Simulator" and
    // output "Live" is noted as "2 Live Simulator".
    for (UINT i = 0; i < p->cArgs; ++i)
      call += p->rgvarg[i].vt == VT_BSTR ? L" " + std::wstring(BstrView(p->rgvarg[i].bstrVal)) : L" (not a text)";
    m_calls.push_back(call);
    return S_OK;
  }
  std::vector<std::wstring> m_calls;
};

TEST_F(ProductDoubles, TheApplicationFiresBothEventsIntoAClientsSinks) {
  CComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(S_OK, m_app->QueryInterface(uuidof<IConnectionPointContainer>(), reinterpret_cast<void**>(&container)));
  CComPtr<IConnectionPoint> point;
  ASSERT_EQ(S_OK, container->FindConnectionPoint(uuidof<_IVrnQ7ApplicationEvents>(), &point));
  CComPtr<CApplicationSink> typed(com::CComObject<CApplicationSink>::CreateInstance());
  CComPtr<CRawSink> raw(com::CComObject<CRawSink>::CreateInstance());
  DWORD typedCookie = 0, rawCookie = 0;
  ASSERT_EQ(S_OK, point->Advise(static_cast<CVrnQ7ApplicationEventsSink*>(typed.Get()), &typedCookie));
  ASSERT_EQ(S_OK, point->Advise(static_cast<IDispatch*>(raw.Get()), &rawCookie));
  // Cookies count from 1 per application; m_app is new for each test, so the numbers are
  // predictable.
  EXPECT_EQ(1u, typedCookie);
  EXPECT_EQ(2u, rawCookie);

  // The events reach the sinks while the loading call waits for its answer.
  ASSERT_EQ(S_OK, CallByName(m_app, L"ConfigLoad", {CComVariant(L"/races/spa.q7cfg")}, nullptr, DISPATCH_METHOD));
  // "simulator" is missing because it has no outputs. Order matters: the change comes first, then
  // the outputs item by item.
  EXPECT_EQ(typed->m_events, (std::vector<std::wstring>{L"config", L"data Simulator Live", L"data Simulator Archive",
                                                        L"data Logger Live"}));
  // The output's name is argument 0, the item's 1.
  EXPECT_EQ(raw->m_calls, (std::vector<std::wstring>{L"1", L"2 Live Simulator", L"2 Archive Simulator", L"2 Live Logger"}));

  // A sink unadvised hears no more; the other still does.
  ASSERT_EQ(S_OK, point->Unadvise(typedCookie));
  // The cookie is spent after the first call, so using it again is an error and not a silent
  // success.
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(typedCookie));
  ASSERT_EQ(S_OK, CallByName(m_app, L"ConfigLoad", {CComVariant(L"/races/monza.q7cfg")}, nullptr, DISPATCH_METHOD));
  // The typed sink stays at the four calls of the first load; the raw one gets four more, 4 + 4 =
  // 8.
  EXPECT_EQ(4u, typed->m_events.size());
  EXPECT_EQ(8u, raw->m_calls.size());
  ASSERT_EQ(S_OK, point->Unadvise(rawCookie));
}

// A handler of this process; it has no files.
class CFolderHandler : public com::CComObjectRootEx<com::SingleThreadModel>,
                         public com::IDispatchImpl<IVrnQ7VirtualFolderHandler> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {
        {&uuidof<IVrnQ7VirtualFolderHandler>(), &com::CastTo<CFolderHandler, IVrnQ7VirtualFolderHandler>},
        {&uuidof<IDispatch>(), &com::CastTo<CFolderHandler, IVrnQ7VirtualFolderHandler>},
        {nullptr, nullptr}};
    return e;
  }
  HRESULT Get(BSTR, SAFEARRAY**) override { return E_NOTIMPL; }
  HRESULT GetDefault(SAFEARRAY**) override { return E_NOTIMPL; }
};

// The handlers a client registered go with its connection: its application, its own, goes at the close
// and lets go of them; another client's registration of the same path is that client's and stays.
TEST_F(ProductDoubles, AClientsVirtualFolderHandlersAreLetGoWhenItsConnectionCloses) {
  CComPtr<IVrnQ7Application> app;
  ASSERT_EQ(S_OK, m_app->QueryInterface(uuidof<IVrnQ7Application>(), reinterpret_cast<void**>(&app)));
  q7test::ScopedChild client;
  // Runs the same program in its client role, in a process whose connection can be cut without
  // touching this one's.
  client.process = q7test::StartWithOutput(Q7_PRODUCT_DOUBLE, {"folders", "/gone", "/taken"});
  ASSERT_GT(client.process.pid, 0);
  // The line appears after the last registration, so both paths are in place before the kill.
  ASSERT_TRUE(q7test::ReadOutputUntil(client.process.fd, client.text, "registered 00000000\n")) << client.text;
  CComPtr<CFolderHandler> mine(com::CComObject<CFolderHandler>::CreateInstance());
  ASSERT_EQ(S_OK, app->RegisterVirtualFolder(CComBSTR(L"/taken"), mine));
  ASSERT_EQ(S_OK, app->RegisterVirtualFolder(CComBSTR(L"/mine"), mine));

  // Killed, not asked to stop: the client gets no chance to revoke or release, so the server has
  // to notice the closed connection.
  q7test::KillChild(client.process.pid);
  client.process.pid = -1;
  // The lines come in path order because the application keeps its handlers in a map. Waiting for
  // both also puts the checks below after the end of the other client's application.
  ASSERT_TRUE(q7test::ReadOutputUntil(m_server.process.fd, m_server.text,
                                      "let go of the handler of /gone\nlet go of the handler of /taken\n"))
      << m_server.text;
  EXPECT_EQ(S_FALSE, app->RevokeVirtualFolder(CComBSTR(L"/gone")));  // never this client's
  EXPECT_EQ(S_OK, app->RevokeVirtualFolder(CComBSTR(L"/taken")));
  EXPECT_EQ(S_OK, app->RevokeVirtualFolder(CComBSTR(L"/mine")));
}

// The Python peer's verdict on the doubles (bounded: it must not hang the suite).
TEST_F(ProductDoubles, APeerWrittenFromTheWireBindsLate) {
  // The peer talks to the socket itself, so it is handed the path and needs no lookup of the
  // class.
  std::string socket;
  ASSERT_EQ(S_OK, com::remote::ClassSocketPath(productdouble::kClsid, socket));
  q7test::ScopedChild peer;
  // The timeout command ends the peer after 30 seconds, and the missing "ok" then fails the test.
  peer.process = q7test::StartWithOutput(
      "/usr/bin/timeout", {"30", "/usr/bin/python3", Q7_TEST_SOURCE_DIR "/typelib/tests/peers/late_binding.py",
                           Q7_COM_PEER_PY, socket});
  peer.Wait();
  EXPECT_EQ("ok\n", peer.text);
}

// No double runs until clients ask for it; the one they start serves them all and ends once idle.
TEST(ProductDoubleOnDemand, EightClientsAtOnceStartOneServerThatEndsAfterTheLastRelease) {
  q7test::TempHome home;
  RegisterDouble();
  const std::filesystem::path starts = home / "starts";
  // Both variables are set before a client can start the server, which inherits this environment.
  // An idle time of 300 ms in place of the default 5000 keeps the final wait short.
  q7test::ScopedEnv startsEnv("Q7TEST_STARTS", starts.string());
  q7test::ScopedEnv idleEnv("Q7TEST_IDLE_MS", "300");
  // One pid per server start, read afresh at each call; the list's length is the number of starts.
  const auto started = [&] {
    std::vector<int> pids;
    std::istringstream lines(q7test::ReadFile(starts));
    for (int pid; lines >> pid;) pids.push_back(pid);
    return pids;
  };
  constexpr int kClients = 8;
  std::atomic<int> holding{0}, ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      {
        // The inner block releases the three pointers before CoUninitialize runs on this thread.
        CComPtr<IVrnQ7Application> app;
        CComPtr<IVrnConfig> config;
        CComPtr<IVrnQ7Items> items;
        LONG count = 0;
        // The calls short-circuit, so a failed step isn't followed by a use of the pointer it
        // didn't fill. Three items is what CConfig builds.
        if (CoCreateInstance(productdouble::kClsid, nullptr, CLSCTX_LOCAL_SERVER, uuidof<IVrnQ7Application>(),
                             reinterpret_cast<void**>(&app)) == S_OK &&
            app->get_Config(&config) == S_OK && config->get_Items(&items) == S_OK && items->get_Count(&count) == S_OK &&
            count == 3)
          ++ok;
        // Counted for a failed client too, so the others aren't left waiting for a number that
        // can't be reached. The counter isn't lowered again, so a thread that checks late still
        // sees 8.
        ++holding;
        // Everybody holds objects at once: none of them may let the server end early.
        q7test::WaitUntil([&] { return holding.load() == kClients; });
      }
      CoUninitialize();
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(kClients, ok.load());
  const std::vector<int> pids = started();
  // A second pid would mean that two clients had raced to start servers. ASSERT, because the next
  // line uses the first entry.
  ASSERT_EQ(1u, pids.size());
  // Signal 0 sends nothing and just tests whether the process exists; a nonzero result means it
  // has gone.
  EXPECT_TRUE(q7test::WaitUntil([&] { return ::kill(pids[0], 0) != 0; })) << "the server stayed after the last release";
}

}  // namespace
