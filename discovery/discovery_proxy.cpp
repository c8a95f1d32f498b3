/*
 * Connects users of the plain IDiscovery interfaces to the discovery service: calls go out with
 * their text turned from UTF-8 into BSTR, and the service's events come back to the sinks as
 * UTF-8. CreateProxy makes and connects the object, and DestroyProxy disconnects it before letting
 * go. Once a call checked by Ok reports the service unavailable, the proxy drops it; later calls
 * do nothing or give 0, and no more service events get through. The gate guards the service
 * pointers, sinks and subscriptions, and is not held during calls to the service.
 */
#include "discovery/discovery_proxy.h"

#include <strings.h>

#include <vector>

#include "platform/base/unicode.h"

namespace vrn::proxy {
namespace {

// Finds the object behind an IDiscovery pointer of this library.
struct IVrnProxyControl : IUnknown {
  Q7_INTERFACE_ID(0x36763285, 0x39d2, 0x4aed, 0xb9, 0x86, 0xdd, 0xe4, 0x14, 0x73, 0xa7, 0x02);
  virtual void Disconnect() = 0;
};

// A null text becomes an empty one.
CComBSTR Bstr(const char* text) { return CComBSTR(plat::Utf8ToWideString(text ? text : "")); }
std::string Narrow(BSTR text) { return plat::WideToUtf8String(BstrView(text)); }

class CVrnDiscoveryProxy : public com::CComObjectRootEx<com::MultiThreadModel>,
                           public IDiscovery3,
                           public IVrnDiscoveryServiceEvents,
                           public IVrnDiscoveryServiceEvents2,
                           public IVrnProxyControl {
 public:
  // Each IDiscovery version extends the one before, so the IDiscovery3 base serves all three
  // identifiers.
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {
        {&uuidof<IDiscovery>(), &com::CastTo<CVrnDiscoveryProxy, IDiscovery3>},
        {&uuidof<IDiscovery2>(), &com::CastTo<CVrnDiscoveryProxy, IDiscovery3>},
        {&uuidof<IDiscovery3>(), &com::CastTo<CVrnDiscoveryProxy, IDiscovery3>},
        {&uuidof<IVrnDiscoveryServiceEvents>(), &com::CastTo<CVrnDiscoveryProxy, IVrnDiscoveryServiceEvents>},
        {&uuidof<IVrnDiscoveryServiceEvents2>(), &com::CastTo<CVrnDiscoveryProxy, IVrnDiscoveryServiceEvents2>},
        {&uuidof<IVrnProxyControl>(), &com::CastTo<CVrnDiscoveryProxy, IVrnProxyControl>},
        {nullptr, nullptr}};
    return e;
  }

  // A failure here is not reported: m_service stays null, and the proxy still works as an object
  // whose calls find no service. A service without an event source can still be called but raises
  // nothing here.
  void Connect() {
    CComPtr<IVrnDiscoveryService> service;
    if (FAILED(plat::discovery::CreateService(&service)) || !service) return;
    CComPtr<IVrnEventSource> source;
    if (SUCCEEDED(service.QueryInterface(&source))) {
      source->Advise(uuidof<IVrnDiscoveryServiceEvents>(), static_cast<IVrnDiscoveryServiceEvents*>(this), &m_cookie1);
      source->Advise(uuidof<IVrnDiscoveryServiceEvents2>(), static_cast<IVrnDiscoveryServiceEvents2*>(this),
                     &m_cookie2);
    }
    // The service is stored last, so events that arrive during Advise find m_service null and are
    // dropped.
    auto lock = m_gate.Hold();
    m_service = service;
  }

  // Clears the sinks and waits for calls in progress before it touches the connections, so the
  // caller can free its sinks afterwards. Unadvise runs after the gate is released, because it
  // calls into the service, which may be raising an event into this object at that moment.
  void Disconnect() override {
    CComPtr<IVrnDiscoveryService> service;
    {
      auto lock = m_gate.Hold();
      m_sink = nullptr;
      m_sink2 = nullptr;
      m_gate.WaitForOthers(lock);
      // The swap leaves m_service null for later calls. A second Disconnect finds neither pointer
      // set and returns early.
      service.Swap(m_service);
      if (!service) service = m_lostService;  // its event connections are still in place
      m_lostService.Release();
    }
    if (!service) return;
    CComPtr<IVrnEventSource> source;
    if (SUCCEEDED(service.QueryInterface(&source))) {
      if (m_cookie1) source->Unadvise(m_cookie1);
      if (m_cookie2) source->Unadvise(m_cookie2);
    }
    m_cookie1 = m_cookie2 = 0;
  }

  // ---- IDiscovery
  void SetEventSink(IDiscoveryEvents* sink) override {
    // Waiting for calls in progress keeps the old sink from being used after this returns. The new
    // sink then gets one OnChanged at once, even when no service is connected.
    auto lock = m_gate.Hold();
    m_sink = sink;
    m_gate.WaitForOthers(lock);
    if (sink) m_gate.CallOut(lock, [&] { sink->OnChanged(); });
  }
  void Enable(std::int32_t on) override {
    if (auto service = Service()) service->Enable(on);
  }
  int Subscribe(const char* type) override { return ChangeSubscription(type, true); }
  int Unsubscribe(const char* type) override { return ChangeSubscription(type, false); }

  std::size_t GetServices(IUnknown** services, std::size_t capacity) override {
    // An array receives only subscribed types, while a null array counts every readable type, so
    // the count can be higher than the number filled in later.
    return Collect(services, capacity, [&](const std::string& type) { return services ? IsSubscribed(type) : true; });
  }
  std::size_t GetServicesOfType(const char* type, IUnknown** services, std::size_t capacity) override {
    const std::string wanted = type ? type : "";
    // Letter case is ignored here, but subscriptions are keyed by exact text: "ABC" and "abc"
    // match each other in this list yet are two separate subscriptions.
    return Collect(services, capacity,
                   [&](const std::string& t) { return strcasecmp(t.c_str(), wanted.c_str()) == 0; });
  }
  int GetService(const char* type, const char* name, IUnknown** service) override {
    auto s = Service();
    if (!s || !service) return 0;
    return Ok(s->FindService(Bstr(type), Bstr(name), service));
  }
  int QueryService(const char* type, const char* name) override {
    auto s = Service();
    return s ? Ok(s->Query(Bstr(type), Bstr(name))) : 0;
  }

  // ---- IDiscovery2
  int GetCanBitrate(std::uint8_t* index) override {
    auto s = Service2();
    return s && index ? Ok(s->GetCanBitrate(index)) : 0;
  }
  int SetCanBitrate(std::uint8_t index) override {
    auto s = Service2();
    return s ? Ok(s->SetCanBitrate(index)) : 0;
  }
  // Unlike SetEventSink, this makes no first call to the new sink.
  void SetEventSink2(IDiscoveryEvents2* sink) override {
    auto lock = m_gate.Hold();
    m_sink2 = sink;
    m_gate.WaitForOthers(lock);
  }
  int GetTypeOption(const char* type, int* value) override {
    auto s = Service2();
    VARIANT_BOOL on = VARIANT_FALSE;
    // On failure *value is left as it was.
    if (!s || !value || !Ok(s->GetTypeOption(Bstr(type), &on))) return 0;
    *value = on != VARIANT_FALSE ? 1 : 0;
    return 1;
  }
  int SetTypeOption(const char* type, int value) override {
    auto s = Service2();
    return s ? Ok(s->SetTypeOption(Bstr(type), value ? VARIANT_TRUE : VARIANT_FALSE)) : 0;
  }
  int ResolveInterface(const char* type, const char* name, const char* key) override {
    auto s = Service2();
    return s ? Ok(s->ResolveEntry(Bstr(type), Bstr(name), Bstr(key))) : 0;
  }

  // ---- IDiscovery3
  int GetAnnouncer(IUnknown** announcer) override {
    if (!announcer) return 0;
    CComPtr<IVrnDiscoveryService3> s;
    if (auto service = Service()) service.QueryInterface(&s);
    return s && SUCCEEDED(s->GetAnnouncer(announcer)) ? 1 : 0;
  }

  // ---- The service's events
  HRESULT OnChanged() override {
    auto lock = m_gate.Hold();
    // The m_service test silences a service that was dropped or is not stored yet. The event
    // carries no type, so no subscription is checked.
    if (IDiscoveryEvents* sink = m_sink; sink && m_service) m_gate.CallOut(lock, [&] { sink->OnChanged(); });
    return S_OK;
  }
  HRESULT OnServiceNotify(BSTR type, BSTR name) override {
    // The converted texts are temporaries that last only for this call, so a sink must copy what
    // it wants to keep.
    Deliver(m_sink, type, [&](IDiscoveryEvents* s) { s->OnServiceNotify(Narrow(type).c_str(), Narrow(name).c_str()); });
    return S_OK;
  }
  HRESULT OnServiceAdded(BSTR type, BSTR name) override {
    Deliver(m_sink2, type, [&](IDiscoveryEvents2* s) { s->OnServiceAdded(Narrow(type).c_str(), Narrow(name).c_str()); });
    return S_OK;
  }
  HRESULT OnServiceRemoved(BSTR type, BSTR name) override {
    Deliver(m_sink2, type,
            [&](IDiscoveryEvents2* s) { s->OnServiceRemoved(Narrow(type).c_str(), Narrow(name).c_str()); });
    return S_OK;
  }
  HRESULT OnInterfaceAdded(BSTR type, BSTR name, BSTR key) override {
    Deliver(m_sink2, type, [&](IDiscoveryEvents2* s) {
      s->OnInterfaceAdded(Narrow(type).c_str(), Narrow(name).c_str(), Narrow(key).c_str());
    });
    return S_OK;
  }
  HRESULT OnInterfaceChanged(BSTR type, BSTR name, BSTR key) override {
    Deliver(m_sink2, type, [&](IDiscoveryEvents2* s) {
      s->OnInterfaceChanged(Narrow(type).c_str(), Narrow(name).c_str(), Narrow(key).c_str());
    });
    return S_OK;
  }
  HRESULT OnInterfaceRemoved(BSTR type, BSTR name, BSTR key) override {
    Deliver(m_sink2, type, [&](IDiscoveryEvents2* s) {
      s->OnInterfaceRemoved(Narrow(type).c_str(), Narrow(name).c_str(), Narrow(key).c_str());
    });
    return S_OK;
  }

 private:
  // Returns a counted copy, so the service stays alive for the caller even if another thread drops
  // it meanwhile.
  CComPtr<IVrnDiscoveryService> Service() {
    auto lock = m_gate.Hold();
    return m_service;
  }
  // Null when there is no service or when it lacks this interface; callers answer 0 either way.
  CComPtr<IVrnDiscoveryService2> Service2() {
    CComPtr<IVrnDiscoveryService2> s;
    if (auto service = Service()) service.QueryInterface(&s);
    return s;
  }

  // The availability rule: the service's "unavailable" answer drops it for good.
  int Ok(HRESULT hr) {
    if (hr == RPC_S_SERVER_UNAVAILABLE_HR) {
      auto lock = m_gate.Hold();
      // The lost service is kept because Disconnect still needs it for Unadvise. The test stops a
      // second late failure from overwriting it with null.
      if (m_service) m_lostService = m_service;
      m_service.Release();
      return 0;
    }
    return SUCCEEDED(hr) ? 1 : 0;
  }

  bool IsSubscribed(const std::string& type) {
    auto lock = m_gate.Hold();
    // Uses find rather than [], so that asking about a type does not add it.
    auto it = m_subscriptions.find(type);
    return it != m_subscriptions.end() && it->second;
  }

  // The choice is stored first, even without a service, so Deliver already lets the type through
  // when Browse starts raising events. The sink then hears OnChanged whatever the result was.
  int ChangeSubscription(const char* type, bool on) {
    const std::string t = type ? type : "";
    {
      auto lock = m_gate.Hold();
      m_subscriptions[t] = on;
    }
    int result = 0;
    if (auto s = Service()) result = Ok(on ? s->Browse(Bstr(type)) : s->StopBrowse(Bstr(type)));
    auto lock = m_gate.Hold();
    if (IDiscoveryEvents* sink = m_sink) m_gate.CallOut(lock, [&] { sink->OnChanged(); });
    return result;
  }

  // Walks the service's collection and skips items that cannot be read or do not qualify. With an
  // array it returns the number written, not the number found: five matches and a capacity of 3
  // give 3.
  template <class Qualifies>
  std::size_t Collect(IUnknown** services, std::size_t capacity, Qualifies&& qualifies) {
    auto s = Service();
    if (!s) return 0;
    CComPtr<IUnknown> unknown;
    if (!Ok(s->GetServices(&unknown))) return 0;
    CComPtr<IVrnServiceCollection> collection;
    std::int32_t count = 0;
    if (FAILED(unknown.QueryInterface(&collection)) || !Ok(collection->GetCount(&count))) return 0;
    std::size_t n = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      CComPtr<IUnknown> item;
      if (!Ok(collection->GetItem(i, &item)) || !item) continue;
      CComPtr<IVrnFoundService> found;
      CComBSTR type;
      if (FAILED(item.QueryInterface(&found)) || !Ok(found->GetType(&type))) continue;
      if (!qualifies(Narrow(type))) continue;
      if (!services) {
        ++n;
      } else if (n < capacity) {
        // Detach passes the item's reference on to the caller; otherwise the smart pointer would
        // release it at the end of the round.
        services[n++] = item.Detach();
      }
    }
    return n;
  }

  // The sink arrives as a reference to the member, so its value is read under the gate and not
  // when the event handler passes it.
  template <class Sink, class F>
  void Deliver(Sink* const& member, BSTR type, F&& call) {
    auto lock = m_gate.Hold();
    Sink* sink = member;
    if (!sink || !m_service) return;  // a lost service raises nothing more
    // A type not seen before is entered as false and so counts as not subscribed. The text must
    // match the subscribed one exactly, letter case included.
    auto [it, added] = m_subscriptions.try_emplace(Narrow(type), false);
    if (!it->second) return;
    m_gate.CallOut(lock, [&] { call(sink); });
  }

  plat::CCallGate m_gate;  // guards everything below
  CComPtr<IVrnDiscoveryService> m_service;
  CComPtr<IVrnDiscoveryService> m_lostService;  // kept only to undo its event connections
  IDiscoveryEvents* m_sink = nullptr;
  IDiscoveryEvents2* m_sink2 = nullptr;
  // Unsubscribing stores false and leaves the entry in place.
  std::map<std::string, bool> m_subscriptions;
  // A cookie of 0 means no connection, and Disconnect skips it.
  DWORD m_cookie1 = 0;
  DWORD m_cookie2 = 0;
};

}  // namespace

int CreateProxy(IDiscovery** object) {
  auto* proxy = com::CComObject<CVrnDiscoveryProxy>::CreateInstance();
  if (!proxy) return 0;
  // Holds the object during Connect, where the service may take and drop references of its own;
  // without this one, the count could fall to 0 and delete the proxy.
  proxy->AddRef();
  proxy->Connect();
  IDiscovery* discovery = nullptr;
  const HRESULT hr = proxy->QueryInterface(uuidof<IDiscovery>(), reinterpret_cast<void**>(&discovery));
  proxy->Release();
  if (FAILED(hr) || !object) {
    if (discovery) discovery->Release();
    return 0;
  }
  *object = discovery;
  return 1;
}

// Release alone would leave the service's event connections in place, so Disconnect comes first.
// It is reached by QueryInterface because IDiscovery has no such method. A null object or an
// already empty one also gives 1.
int DestroyProxy(IDiscovery** object) {
  if (!object) return 1;
  if (IDiscovery* discovery = *object) {
    IVrnProxyControl* control = nullptr;
    if (SUCCEEDED(discovery->QueryInterface(uuidof<IVrnProxyControl>(), reinterpret_cast<void**>(&control)))) {
      control->Disconnect();
      control->Release();
    }
    discovery->Release();
  }
  *object = nullptr;
  return 1;
}

}  // namespace vrn::proxy
