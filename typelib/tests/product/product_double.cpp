// Doubles of the product's automation objects in a server program of their own, for clients in
// other processes: an application (a source of the application's events) with one configuration
// of three items, their outputs, and an output's metadata with details, channels and enumerations. The collections keep their elements
// in order, find them by exact name or zero-based position (S_FALSE when none), and their Add and
// Remove change them, so a client sees what its calls passed. The library the objects answer
// from is q7's, carried in this program's file for the tests to register.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/com/class_factory.h"
#include "platform/com/connection_point.h"
#include "platform/com/enum_variant.h"
#include "platform/com/remote/local_server.h"
#include "platform/ui/window.h"
#include "tests/on_demand_server.h"
#include "typelib/q7.h"
#include "typelib/tests/product/double_ids.h"

namespace {

using Sta = com::CComObjectRootEx<com::SingleThreadModel>;

// The interface map of T answering I, I's bases and IDispatch, all through I's table.
template <class T, class I, class... Bases>
const com::InterfaceEntry* EntriesOf() {
  // The table is static in each instantiation, so the returned pointer stays valid for the life of
  // the program. The pack adds one row per base: CDetails gives IVrnQ7Details, IVrnCollection,
  // IDispatch and the closing null row. A base answers through I's table, so it has to be a true
  // base of I.
  static const com::InterfaceEntry e[] = {{&uuidof<I>(), &com::CastTo<T, I>},
                                          {&uuidof<Bases>(), &com::CastTo<T, I>}...,
                                          {&uuidof<IDispatch>(), &com::CastTo<T, I>},
                                          {nullptr, nullptr}};
  return e;
}

// A text as the client passed it: a null BSTR stays null.
using Text = std::optional<std::wstring>;

// An empty BSTR becomes an engaged empty string and a null one nullopt, so the difference survives
// a put followed by a get.
Text TextOf(BSTR b) { return b ? Text(std::wstring(BstrView(b))) : std::nullopt; }

HRESULT Give(const Text& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = text ? SysAllocStringLen(text->data(), static_cast<UINT>(text->size())) : nullptr;
  // A null result is success for a null text, but for a present text, even an empty one, it means
  // the allocation failed.
  return !text || *out ? S_OK : E_OUTOFMEMORY;
}

// T is deduced from both parameters, so value and target must have the same type; callers cast
// where they differ, as get_Count does with LONG. For a Text and a BSTR the deduction conflicts
// and the overload above is chosen.
template <class T>
HRESULT Give(T value, T* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// An object handed out with a reference for the caller; S_FALSE, the result untouched, for none.
template <class I>
HRESULT Hand(I* object, I** out) {
  if (!out) return E_POINTER;
  if (!object) return S_FALSE;
  object->AddRef();
  *out = object;
  return S_OK;
}

template <class T, class... Args>
CComPtr<T> Make(Args&&... args) {
  return CComPtr<T>(com::CComObject<T>::CreateInstance(std::forward<Args>(args)...));
}

// What every collection shares: Count, _NewEnum over a snapshot, and the lookups.
template <class I, class E>
class CCollection : public com::IDispatchImpl<I> {
 public:
  HRESULT get_Count(LONG* n) override { return Give(static_cast<LONG>(m_items.size()), n); }
  // Collects an IDispatch reference per element and gives the list to a new enumerator. Because
  // the list is a copy, an Add or Remove during a for-each doesn't disturb the enumeration under
  // way.
  HRESULT _NewEnum(IUnknown** out) override {
    if (!out) return E_POINTER;
    std::vector<IDispatch*> items;
    for (const CComPtr<E>& e : m_items) {
      IDispatch* d = nullptr;
      // QueryInterface has already added the reference that d carries, so the raw pointer goes
      // into the list as it is.
      if (SUCCEEDED(e->QueryInterface(uuidof<IDispatch>(), reinterpret_cast<void**>(&d)))) items.push_back(d);
    }
    CComEnumVariant* en = CComEnumVariant::CreateInstance();
    if (!en) return E_OUTOFMEMORY;
    // The references go to the enumerator along with the list; nothing here releases them
    // afterwards.
    en->Reset(std::move(items));
    *out = static_cast<IEnumVARIANT*>(en);  // the creation's reference
    return S_OK;
  }

  // The stored CComPtr takes a reference of its own, which lets callers pass the pointer of a
  // temporary, as CItem and CConfig do.
  void Append(E* e) { m_items.emplace_back(e); }
  std::vector<CComPtr<E>> m_items;

 protected:
  ~CCollection() = default;

  // The first element whose name is exactly name (a null name matches none).
  std::size_t Find(BSTR name) const {
    // A linear scan, so among duplicate names the lowest position wins. No match is reported as
    // m_items.size(), which ByName and RemoveNamed test for.
    for (std::size_t i = 0; i < m_items.size(); ++i) {
      // Declared inside the loop so each name starts from an empty BSTR that is freed before the
      // next; get_Name overwrites its target without freeing what was there.
      CComBSTR own;
      if (name && m_items[i]->get_Name(&own) == S_OK && own.View() == BstrView(name)) return i;
    }
    return m_items.size();
  }
  HRESULT ByName(BSTR name, E** out) {
    const std::size_t i = Find(name);
    return Hand<E>(i < m_items.size() ? m_items[i].Get() : nullptr, out);
  }
  HRESULT ByIndex(LONG n, E** out) {
    // The sign is tested before the conversion to an unsigned position. With two elements, 0 and 1
    // find something, while -1 and 2 give S_FALSE.
    return Hand<E>(n >= 0 && std::size_t(n) < m_items.size() ? m_items[std::size_t(n)].Get() : nullptr, out);
  }
  HRESULT RemoveNamed(BSTR name) {
    const std::size_t i = Find(name);
    if (i == m_items.size()) return S_FALSE;
    // Later elements move down one position. A client that still holds the removed element keeps
    // it alive through its own reference.
    m_items.erase(m_items.begin() + std::ptrdiff_t(i));
    return S_OK;
  }
};

class CDetail : public Sta, public com::IDispatchImpl<IVrnQ7Detail> {
 public:
  static const com::InterfaceEntry* GetEntries() { return EntriesOf<CDetail, IVrnQ7Detail>(); }
  CDetail(BSTR name, BSTR value, BSTR unit) : m_name(TextOf(name)), m_value(TextOf(value)), m_unit(TextOf(unit)) {}

  // A value that reads whole as a number.
  HRESULT get_IsNumeric(LONG* p) override {
    // Null and empty are settled first: wcstod would stop at once on an empty text, and the end
    // test below would take that for a number.
    bool numeric = false;
    if (m_value && !m_value->empty()) {
      wchar_t* end = nullptr;
      std::wcstod(m_value->c_str(), &end);
      // The text is a number if the parse stopped at its terminator. "12" does and gives 1; "12
      // km" stops at the space and "Ann" at its first letter, so both give 0.
      numeric = *end == L'\0';
    }
    return Give(LONG(numeric ? 1 : 0), p);
  }
  HRESULT get_Name(BSTR* p) override { return Give(m_name, p); }
  HRESULT put_Name(BSTR v) override { return m_name = TextOf(v), S_OK; }
  HRESULT get_Value(BSTR* p) override { return Give(m_value, p); }
  HRESULT put_Value(BSTR v) override { return m_value = TextOf(v), S_OK; }
  HRESULT get_Unit(BSTR* p) override { return Give(m_unit, p); }
  HRESULT put_Unit(BSTR v) override { return m_unit = TextOf(v), S_OK; }

 private:
  Text m_name, m_value, m_unit;
};

// Details are found by position only: Item's parameter is a number.
class CDetails : public Sta, public CCollection<IVrnQ7Details, IVrnQ7Detail> {
 public:
  static const com::InterfaceEntry* GetEntries() { return EntriesOf<CDetails, IVrnQ7Details, IVrnCollection>(); }
  HRESULT get_Item(LONG n, IVrnQ7Detail** p) override { return ByIndex(n, p); }
  HRESULT Add(BSTR name, BSTR value, BSTR unit, IVrnQ7Detail** p) override {
    CComPtr<CDetail> d = Make<CDetail>(name, value, unit);
    Append(d.Get());
    return Hand<IVrnQ7Detail>(d.Get(), p);
  }
  HRESULT Remove(BSTR name) override { return RemoveNamed(name); }
};

class CEnumerationValue : public Sta, public com::IDispatchImpl<IVrnQ7EnumerationValue> {
 public:
  static const com::InterfaceEntry* GetEntries() { return EntriesOf<CEnumerationValue, IVrnQ7EnumerationValue>(); }
  CEnumerationValue(BSTR name, std::int16_t value, EComEnumIndicator indicator)
      : m_name(TextOf(name)), m_value(value), m_indicator(indicator) {}

  HRESULT get_Name(BSTR* p) override { return Give(m_name, p); }
  HRESULT put_Name(BSTR v) override { return m_name = TextOf(v), S_OK; }
  HRESULT get_Value(std::int16_t* p) override { return Give(m_value, p); }
  HRESULT put_Value(std::int16_t v) override { return m_value = v, S_OK; }
  HRESULT get_Indicator(EComEnumIndicator* p) override { return Give(m_indicator, p); }
  HRESULT put_Indicator(EComEnumIndicator v) override { return m_indicator = v, S_OK; }

 private:
  Text m_name;
  std::int16_t m_value;
  EComEnumIndicator m_indicator;
};

// Both a collection and a named element: its get_Name is what the lookup in CEnumerations compares
// against, while its own Item looks among the values.
class CEnumeration : public Sta, public CCollection<IVrnQ7Enumeration, IVrnQ7EnumerationValue> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    return EntriesOf<CEnumeration, IVrnQ7Enumeration, IVrnCollection>();
  }
  explicit CEnumeration(BSTR name) : m_name(TextOf(name)) {}

  HRESULT get_Item(BSTR name, IVrnQ7EnumerationValue** p) override { return ByName(name, p); }
  HRESULT get_Index(LONG n, IVrnQ7EnumerationValue** p) override { return ByIndex(n, p); }
  HRESULT Add(BSTR name, std::int16_t value, EComEnumIndicator indicator, IVrnQ7EnumerationValue** p) override {
    CComPtr<CEnumerationValue> v = Make<CEnumerationValue>(name, value, indicator);
    Append(v.Get());
    return Hand<IVrnQ7EnumerationValue>(v.Get(), p);
  }
  HRESULT Remove(BSTR name) override { return RemoveNamed(name); }
  HRESULT get_Name(BSTR* p) override { return Give(m_name, p); }

 private:
  Text m_name;
};

class CEnumerations : public Sta, public CCollection<IVrnQ7Enumerations, IVrnQ7Enumeration> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    return EntriesOf<CEnumerations, IVrnQ7Enumerations, IVrnCollection>();
  }
  HRESULT get_Item(BSTR name, IVrnQ7Enumeration** p) override { return ByName(name, p); }
  HRESULT get_Index(LONG n, IVrnQ7Enumeration** p) override { return ByIndex(n, p); }
  HRESULT Add(BSTR name, IVrnQ7Enumeration** p) override {
    CComPtr<CEnumeration> e = Make<CEnumeration>(name);
    Append(e.Get());
    return Hand<IVrnQ7Enumeration>(e.Get(), p);
  }
  HRESULT Remove(BSTR name) override { return RemoveNamed(name); }
};

// A channel keeps what it was given; it has no display or encoding objects.
class CChannel : public Sta, public com::IDispatchImpl<IVrnQ7Channel> {
 public:
  static const com::InterfaceEntry* GetEntries() { return EntriesOf<CChannel, IVrnQ7Channel>(); }
  // Every channel gets a details collection of its own, so adding a detail to one doesn't show on
  // another.
  CChannel(BSTR name, EComDataType type, double rate, LONG id)
      : m_name(TextOf(name)), m_type(type), m_rate(rate), m_id(id), m_details(Make<CDetails>()) {}

  HRESULT get_Name(BSTR* p) override { return Give(m_name, p); }
  HRESULT put_Name(BSTR v) override { return m_name = TextOf(v), S_OK; }
  HRESULT get_DataType(EComDataType* p) override { return Give(m_type, p); }
  HRESULT put_DataType(EComDataType v) override { return m_type = v, S_OK; }
  HRESULT get_Enumeration(IVrnQ7Enumeration** p) override { return Hand<IVrnQ7Enumeration>(m_enumeration.Get(), p); }
  // The channel holds a reference to the object it is given and doesn't look it up in
  // CEnumerations, so removing the enumeration there leaves this one set.
  HRESULT put_Enumeration(IVrnQ7Enumeration* v) override { return m_enumeration = v, S_OK; }
  HRESULT get_SampleRate(double* p) override { return Give(m_rate, p); }
  HRESULT put_SampleRate(double v) override { return m_rate = v, S_OK; }
  HRESULT get_MasterChannelId(std::int16_t* p) override { return Give(m_master, p); }
  HRESULT put_MasterChannelId(std::int16_t v) override { return m_master = v, S_OK; }
  HRESULT get_Details(IVrnQ7Details** p) override { return Hand<IVrnQ7Details>(m_details.Get(), p); }
  HRESULT get_RealTimeValueId(LONG* p) override { return Give(m_id, p); }
  // Passing null makes Hand answer S_FALSE, so a client sees a missing object and not an error.
  HRESULT get_Display(IVrnQ7ChannelDisplay** p) override { return Hand<IVrnQ7ChannelDisplay>(nullptr, p); }
  HRESULT get_Encoding(IVrnQ7ChannelEncoding** p) override { return Hand<IVrnQ7ChannelEncoding>(nullptr, p); }

 private:
  Text m_name;
  EComDataType m_type;
  double m_rate;
  std::int16_t m_master = -1;
  // Fixed at construction: there is no setter, and removing an earlier channel doesn't renumber
  // the rest.
  LONG m_id;
  CComPtr<CDetails> m_details;
  CComPtr<IVrnQ7Enumeration> m_enumeration;
};

class CChannels : public Sta, public CCollection<IVrnQ7Channels, IVrnQ7Channel> {
 public:
  static const com::InterfaceEntry* GetEntries() { return EntriesOf<CChannels, IVrnQ7Channels, IVrnCollection>(); }
  HRESULT get_Item(BSTR name, IVrnQ7Channel** p) override { return ByName(name, p); }
  HRESULT get_Index(LONG n, IVrnQ7Channel** p) override { return ByIndex(n, p); }
  HRESULT Add(BSTR name, EComDataType type, LONG rate, IVrnQ7Channel** p) override {
    // The id is the channel's position, read before Append: the first channel gets 0, the second
    // 1. The rate arrives as a LONG and is kept as a double, so 100 is read back as 100.0.
    CComPtr<CChannel> c = Make<CChannel>(name, type, double(rate), LONG(m_items.size()));
    Append(c.Get());
    return Hand<IVrnQ7Channel>(c.Get(), p);
  }
  HRESULT Remove(BSTR name) override { return RemoveNamed(name); }
};

// Two details, a real and an enumerated channel, and the enumeration the latter uses.
class CMetaData : public Sta, public com::IDispatchImpl<IVrnQ7MetaData> {
 public:
  static const com::InterfaceEntry* GetEntries() { return EntriesOf<CMetaData, IVrnQ7MetaData>(); }
  HRESULT FinalConstruct() {
    // The three collections must exist before the Add calls below go through them.
    m_details = Make<CDetails>();
    m_channels = Make<CChannels>();
    m_enumerations = Make<CEnumerations>();
    CComPtr<IVrnQ7Detail> detail;
    // The unit is passed as an empty text, not null, so get_Unit returns an empty BSTR for the
    // built-in details.
    m_details->Add(CComBSTR(L"Driver"), CComBSTR(L"Ann"), CComBSTR(L""), &detail);
    m_details->Add(CComBSTR(L"Laps"), CComBSTR(L"12"), CComBSTR(L""), &detail);
    CComPtr<IVrnQ7Enumeration> gear;
    m_enumerations->Add(CComBSTR(L"Gear"), &gear);
    CComPtr<IVrnQ7EnumerationValue> value;
    gear->Add(CComBSTR(L"Neutral"), 0, eNone, &value);
    gear->Add(CComBSTR(L"Reverse"), -1, eWarning, &value);
    CComPtr<IVrnQ7Channel> channel;
    m_channels->Add(CComBSTR(L"Speed"), tReal, 100, &channel);
    m_channels->Add(CComBSTR(L"Gear"), tEnum, 10, &channel);
    // The variable now points to the channel added last, "Gear", so that is the one bound to the
    // enumeration; swapping the two Add calls would bind "Speed" instead.
    return channel->put_Enumeration(gear);
  }

  HRESULT get_Identity(BSTR* p) override { return Give(Text(L"0123456789abcdef0123456789abcdef"), p); }
  HRESULT get_Details(IVrnQ7Details** p) override { return Hand<IVrnQ7Details>(m_details.Get(), p); }
  HRESULT get_Channels(IVrnQ7Channels** p) override { return Hand<IVrnQ7Channels>(m_channels.Get(), p); }
  HRESULT get_Enumerations(IVrnQ7Enumerations** p) override {
    return Hand<IVrnQ7Enumerations>(m_enumerations.Get(), p);
  }

 private:
  CComPtr<CDetails> m_details;
  CComPtr<CChannels> m_channels;
  CComPtr<CEnumerations> m_enumerations;
};

// Filled by position in CConfig. As the four members have one type, changing their order would
// compile and silently swap the mutex, metadata and values names.
struct OutputNames {
  std::wstring name, mutex, metadata, values;
};

class COutput : public Sta, public com::IDispatchImpl<IVrnQ7Output> {
 public:
  static const com::InterfaceEntry* GetEntries() { return EntriesOf<COutput, IVrnQ7Output>(); }
  // The metadata is made per output, so what a client adds to the channels of "Live" isn't seen in
  // "Archive".
  explicit COutput(OutputNames names) : m_names(std::move(names)), m_metaData(Make<CMetaData>()) {}

  HRESULT get_Name(BSTR* p) override { return Give(Text(m_names.name), p); }
  HRESULT get_MutexName(BSTR* p) override { return Give(Text(m_names.mutex), p); }
  HRESULT get_MetaDataFileName(BSTR* p) override { return Give(Text(m_names.metadata), p); }
  HRESULT get_RealTimeValuesFileName(BSTR* p) override { return Give(Text(m_names.values), p); }
  HRESULT get_MetaData(IVrnQ7MetaData** p) override { return Hand<IVrnQ7MetaData>(m_metaData.Get(), p); }

 private:
  OutputNames m_names;
  CComPtr<CMetaData> m_metaData;
};

class COutputs : public Sta, public CCollection<IVrnQ7Outputs, IVrnQ7Output> {
 public:
  static const com::InterfaceEntry* GetEntries() { return EntriesOf<COutputs, IVrnQ7Outputs, IVrnCollection>(); }
  HRESULT get_Item(BSTR name, IVrnQ7Output** p) override { return ByName(name, p); }
  HRESULT get_Index(LONG n, IVrnQ7Output** p) override { return ByIndex(n, p); }
};

class CItem : public Sta, public com::IDispatchImpl<IVrnQ7Item> {
 public:
  static const com::InterfaceEntry* GetEntries() { return EntriesOf<CItem, IVrnQ7Item>(); }
  CItem(std::wstring name, const std::vector<OutputNames>& outputs) : m_name(std::move(name)) {
    m_outputs = Make<COutputs>();
    for (const OutputNames& o : outputs) m_outputs->Append(Make<COutput>(o).Get());
  }

  HRESULT get_Name(BSTR* p) override { return Give(Text(m_name), p); }
  HRESULT get_Input(IVrnQ7Input** p) override { return Hand<IVrnQ7Input>(nullptr, p); }
  // An item without outputs still has a collection: "simulator" gives S_OK and a Count of 0, not
  // S_FALSE.
  HRESULT get_Outputs(IVrnQ7Outputs** p) override { return Hand<IVrnQ7Outputs>(m_outputs.Get(), p); }

 private:
  std::wstring m_name;
  CComPtr<COutputs> m_outputs;
};

class CItems : public Sta, public CCollection<IVrnQ7Items, IVrnQ7Item> {
 public:
  static const com::InterfaceEntry* GetEntries() { return EntriesOf<CItems, IVrnQ7Items, IVrnCollection>(); }
  HRESULT get_Item(BSTR name, IVrnQ7Item** p) override { return ByName(name, p); }
  HRESULT get_Index(LONG n, IVrnQ7Item** p) override { return ByIndex(n, p); }
};

// A variable that is set but empty counts as set; the default stands in only for an unset one.
// Read again for each CConfig, thus for each application created.
std::wstring FromEnvironment(const char* name, const wchar_t* otherwise) {
  const char* value = std::getenv(name);
  return value ? plat::Utf8ToWideString(value) : otherwise;
}

// Items "Simulator" (outputs "Live", with the environment's names, and "Archive"), "simulator"
// (none) and "Logger" (one "Live" of its own), in that order.
class CConfig : public Sta, public com::IDispatchImpl<IVrnConfig> {
 public:
  static const com::InterfaceEntry* GetEntries() { return EntriesOf<CConfig, IVrnConfig>(); }
  HRESULT FinalConstruct() {
    m_items = Make<CItems>();
    const OutputNames live{L"Live", FromEnvironment("Q7DOUBLE_MUTEX", L"double.live.mutex"),
                           FromEnvironment("Q7DOUBLE_METADATA", L"double.live.metadata"),
                           FromEnvironment("Q7DOUBLE_VALUES", L"double.live.values")};
    const OutputNames archive{L"Archive", L"double.archive.mutex", L"double.archive.metadata",
                              L"double.archive.values"};
    const OutputNames logger{L"Live", L"double.logger.mutex", L"double.logger.metadata", L"double.logger.values"};
    m_items->Append(Make<CItem>(L"Simulator", std::vector{live, archive}).Get());
    // Differs from the first item in case alone, so a lookup that ignored case would be caught.
    // The element type is spelled out because an empty list gives the compiler nothing to deduce
    // it from.
    m_items->Append(Make<CItem>(L"simulator", std::vector<OutputNames>{}).Get());
    m_items->Append(Make<CItem>(L"Logger", std::vector{logger}).Get());
    return S_OK;
  }
  HRESULT get_Name(BSTR* p) override { return Give(m_name, p); }
  HRESULT get_Path(BSTR* p) override { return Give(m_path, p); }
  HRESULT get_Items(IVrnQ7Items** p) override { return Hand<IVrnQ7Items>(m_items.Get(), p); }
  const std::vector<CComPtr<IVrnQ7Item>>& Items() const { return m_items->m_items; }

  Text m_name = L"default", m_path = L"/double/default.q7cfg";

 private:
  CComPtr<CItems> m_items;
};

// Loading a configuration reports it to the application's sinks, then one arrival of data on each
// output of each item, in order.
class CApplication : public Sta,
                     public com::IDispatchImpl<IVrnQ7Application>,
                     public com::IConnectionPointContainerImpl<CApplication>,
                     public CVrnQ7ApplicationEventsSource<CApplication> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    // Written out rather than taken from EntriesOf because IConnectionPointContainer lies in a
    // different base with its own table. The common IVrnApplication is answered with the product
    // interface's table, so that table must begin with the common members.
    static const com::InterfaceEntry e[] = {
        {&uuidof<IVrnQ7Application>(), &com::CastTo<CApplication, IVrnQ7Application>},
        {&uuidof<IVrnApplication>(), &com::CastTo<CApplication, IVrnQ7Application>},
        {&uuidof<IDispatch>(), &com::CastTo<CApplication, IVrnQ7Application>},
        {&uuidof<IConnectionPointContainer>(), &com::CastTo<CApplication, IConnectionPointContainer>},
        {nullptr, nullptr}};
    return e;
  }
  static const com::ConnectionPointEntry* GetConnectionPoints() {
    static const com::ConnectionPointEntry e[] = {
        {&_IVrnQ7ApplicationEvents::kIID, &com::PointOf<CApplication, &_IVrnQ7ApplicationEvents::kIID>},
        {nullptr, nullptr}};
    return e;
  }
  // Each client has an application of its own: it goes when its client lets go of it (at the latest when
  // the client's connection closes), and the handlers registered with it go with it, said on the output.
  ~CApplication() {
    // The map iterates in path order, so "/gone" is reported before "/taken" however they were
    // registered. The body runs before the members are destroyed, so the references are dropped
    // just after these lines.
    for (const auto& [path, handler] : m_folders)
      std::printf("let go of the handler of %s\n", plat::WideToUtf8String(path).c_str());
    // Output to a pipe is buffered, and a reader waiting for these lines would not see them while
    // the server runs on.
    std::fflush(stdout);
  }
  HRESULT FinalConstruct() {
    // Each application gets its own configuration, so a load or an added channel by one client
    // doesn't reach another's.
    m_config = Make<CConfig>();
    return S_OK;
  }

  HRESULT get_Name(BSTR* p) override { return Give(Text(L"Q7 double"), p); }
  HRESULT get_Version(BSTR* p) override { return Give(Text(L"1.0"), p); }
  HRESULT get_PkgVersion(BSTR*) override { return S_FALSE; }  // no installer version known
  HRESULT ShowHelp() override { return E_NOTIMPL; }
  HRESULT ShowHelpAbout() override { return E_NOTIMPL; }
  HRESULT HelpSendFeedback() override { return E_NOTIMPL; }
  HRESULT get_Visible(VARIANT_BOOL* p) override { return Give(m_visible, p); }
  HRESULT put_Visible(VARIANT_BOOL v) override { return m_visible = v, S_OK; }
  HRESULT Exit() override { return E_NOTIMPL; }
  HRESULT ConfigNew() override { return E_NOTIMPL; }
  HRESULT ConfigOpen() override { return E_NOTIMPL; }
  // The configuration takes the file's name and path; its items stay.
  HRESULT ConfigLoad(BSTR file) override {
    if (!file || !*file) return E_INVALIDARG;
    const std::wstring path(BstrView(file));
    m_config->m_path = path;
    // For "/races/monza.q7cfg" the last slash is at 6 and the name starts at 7. Without a slash
    // find_last_of gives npos, which wraps to 0 when 1 is added, so the whole text is the name.
    m_config->m_name = path.substr(path.find_last_of(L'/') + 1);
    // Fired after both fields are set, so a sink that reads the configuration back from its
    // handler sees the new one.
    FireOnConfigChanged();
    for (const CComPtr<IVrnQ7Item>& item : m_config->Items()) {
      CComBSTR itemName;
      CComPtr<IVrnQ7Outputs> outputs;
      LONG count = 0;
      item->get_Name(&itemName);
      if (item->get_Outputs(&outputs) != S_OK || outputs->get_Count(&count) != S_OK) continue;
      // "simulator" has a count of 0 and produces no event. One load therefore fires four: the
      // change, then Simulator Live, Simulator Archive and Logger Live.
      for (LONG i = 0; i < count; ++i) {
        CComPtr<IVrnQ7Output> output;
        CComBSTR outputName;
        if (outputs->get_Index(i, &output) == S_OK && output->get_Name(&outputName) == S_OK)
          FireOnItemDataArrived(itemName, outputName);
      }
    }
    return S_OK;
  }
  HRESULT get_RecentConfigs(IVrnRecentFiles** p) override { return Hand<IVrnRecentFiles>(nullptr, p); }
  HRESULT get_Config(IVrnConfig** p) override { return Hand<IVrnConfig>(m_config.Get(), p); }
  HRESULT get_Options(IVrnProperties** p) override { return Hand<IVrnProperties>(nullptr, p); }
  HRESULT ShowOptions() override { return E_NOTIMPL; }
  HRESULT CheckForUpdates() override { return E_NOTIMPL; }
  HRESULT RegisterVirtualFolder(BSTR path, IVrnQ7VirtualFolderHandler* handler) override {
    if (!path || !handler) return E_INVALIDARG;
    // Registering a path again replaces the handler and drops the reference to the former one.
    m_folders[std::wstring(BstrView(path))] = handler;
    return S_OK;
  }
  HRESULT RevokeVirtualFolder(BSTR path) override { return m_folders.erase(std::wstring(BstrView(path))) ? S_OK : S_FALSE; }

 private:
  VARIANT_BOOL m_visible = VARIANT_FALSE;
  CComPtr<CConfig> m_config;
  // Belongs to one application, so two clients can register the same path independently. The
  // entries keep the clients' handlers referenced until they go.
  std::map<std::wstring, CComPtr<IVrnQ7VirtualFolderHandler>> m_folders;
};

HRESULT CreateApplication(IUnknown* outer, REFIID riid, void** ppv) {
  return com::CreateObject<CApplication, com::Aggregation::kRefused>(outer, riid, ppv);
}

// A client's handler of a virtual folder: it has no files.
class CFolderHandler : public Sta, public com::IDispatchImpl<IVrnQ7VirtualFolderHandler> {
 public:
  static const com::InterfaceEntry* GetEntries() { return EntriesOf<CFolderHandler, IVrnQ7VirtualFolderHandler>(); }
  HRESULT Get(BSTR, SAFEARRAY**) override { return E_NOTIMPL; }
  HRESULT GetDefault(SAFEARRAY**) override { return E_NOTIMPL; }
};

// "folders <path>...": a client in its own process that registers a handler of its own for each path
// with the running double, prints "registered <result>" and serves its connection until it is killed.
int RunFolderClient(int count, char** paths) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CComPtr<IVrnQ7Application> app;
  HRESULT hr = CoCreateInstance(productdouble::kClsid, nullptr, CLSCTX_LOCAL_SERVER, uuidof<IVrnQ7Application>(),
                                reinterpret_cast<void**>(&app));
  CComPtr<CFolderHandler> handler = Make<CFolderHandler>();
  // Stops at the first failure, and hr then holds that failure for the line printed below.
  for (int i = 0; i < count && SUCCEEDED(hr); ++i)
    hr = app->RegisterVirtualFolder(CComBSTR(plat::Utf8ToWideString(paths[i]).c_str()), handler);
  // S_OK prints as 00000000; a test waits for that exact text before it goes on.
  std::printf("registered %08x\n", static_cast<unsigned>(hr));
  std::fflush(stdout);
  // The process has to stay: its end closes the connection and the server drops the application
  // with its handlers.
  return FAILED(hr) ? 1 : plat::ui::RunMessageLoop();
}

}  // namespace

int main(int argc, char** argv) {
  // Without a path after "folders" the program falls through and runs as the server.
  if (argc >= 3 && std::strcmp(argv[1], "folders") == 0) return RunFolderClient(argc - 2, argv + 2);
  const bool embedded = q7test::StartedOnDemand(argc, argv);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto* factory = new com::CComClassFactory(&CreateApplication);
  // A reference of main's own, kept until after the revoke so the factory outlives its
  // registration.
  factory->AddRef();
  DWORD cookie = 0;
  // Multiple use keeps the class available after the first client, so one server process can serve
  // several at a time.
  const HRESULT hr = CoRegisterClassObject(productdouble::kClsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                           &cookie);
  if (FAILED(hr)) {
    std::printf("register failed %08x\n", static_cast<unsigned>(hr));
    return 1;
  }
  const int code = q7test::ServeClassObjects(embedded);
  // Undone in reverse: the class is withdrawn while the apartment still exists, and the factory
  // goes last.
  CoRevokeClassObject(cookie);
  CoUninitialize();
  factory->Release();
  return code;
}
