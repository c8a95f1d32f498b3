// The discovery service: what browses and announces DNS-SD service types on the network, keeps what it found
// (services with their interface entries, TXT texts, endpoints and properties), a CAN bus bitrate and a
// boolean option per service type, and reports changes to the event sinks joined to it. The discovery
// library is the only caller of the service's main interfaces; the server program reads the found-service,
// interface-entry and announcement objects that it hands out.
//
// Operations keep the numbers the callers count on (1-13 across the three service interfaces); "not used"
// slots stay in the tables as E_NOTIMPL so the order never shifts. Texts are BSTRs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

// The answer of every call once the service went away for good.
inline constexpr HRESULT RPC_S_SERVER_UNAVAILABLE_HR = HRESULT(0x800706BAu);

// An endpoint as the service writes it: 24 bytes.
struct VrnEndpoint {
  std::uint16_t family;  // 0 none, 2 IPv4, 23 IPv6
  std::uint16_t port;    // host order
  std::uint8_t address[16];
  std::uint32_t scopeId;  // the index of the interface on which it was found
};
static_assert(sizeof(VrnEndpoint) == 24);

// In a namespace of its own: the automation type library has an IVrnProperty of its own, and both
// live in one program.
namespace plat::discovery {
struct IVrnProperty : IUnknown {
  Q7_INTERFACE_ID(0xa8bc60b2, 0x6386, 0x4eed, 0x90, 0x2c, 0xc8, 0x5f, 0x4f, 0x5f, 0x0d, 0xe0);
  virtual HRESULT NotUsed1() = 0;
  virtual HRESULT NotUsed2() = 0;
  virtual HRESULT GetValue(VARIANT* value) = 0;  // 3
};
}  // namespace plat::discovery

struct IVrnPropertySet : IUnknown {
  Q7_INTERFACE_ID(0x551f1944, 0x46da, 0x41ed, 0x87, 0x40, 0x7a, 0x9a, 0xa0, 0x6f, 0x4b, 0x72);
  virtual HRESULT NotUsed1() = 0;
  virtual HRESULT NotUsed2() = 0;
  virtual HRESULT GetProperty(BSTR key, IUnknown** property) = 0;  // 3
};

struct IVrnPropertyHolder : IUnknown {
  Q7_INTERFACE_ID(0xcd945b06, 0xf4e1, 0x4365, 0xac, 0xe5, 0x77, 0xb9, 0x2e, 0x69, 0xfa, 0xf7);
  virtual HRESULT NotUsed1() = 0;
  virtual HRESULT NotUsed2() = 0;
  virtual HRESULT NotUsed3() = 0;
  virtual HRESULT GetPropertySet(IUnknown** set) = 0;  // 4
};

struct IVrnInterfaceEntry : IUnknown {
  Q7_INTERFACE_ID(0xcaf85773, 0xb6e4, 0x4721, 0xad, 0x1b, 0xe6, 0x68, 0x49, 0xbe, 0x18, 0xfb);
  virtual HRESULT GetValid(std::int32_t* valid) = 0;          // 1
  virtual HRESULT GetEndpoint(VrnEndpoint* endpoint) = 0;     // 2
  virtual HRESULT GetPropertyHolder(IUnknown** holder) = 0;   // 3
  virtual HRESULT GetTxt(BSTR* txt) = 0;                      // 4
};

struct IVrnInterfaceCollection : IUnknown {
  Q7_INTERFACE_ID(0xa2a4c5d7, 0x948a, 0x4b11, 0xa5, 0x9d, 0x26, 0xcc, 0x8a, 0x8b, 0xc8, 0x26);
  virtual HRESULT GetCount(std::int32_t* count) = 0;                      // 1
  virtual HRESULT NotUsed2() = 0;                                         // 2
  virtual HRESULT GetEntryByKey(BSTR key, IUnknown** entry) = 0;          // 3
  virtual HRESULT GetEntry(std::int32_t index, IUnknown** entry) = 0;     // 4
};

struct IVrnFoundService : IUnknown {
  Q7_INTERFACE_ID(0x2dc9561b, 0xd482, 0x441a, 0xab, 0xc8, 0xf3, 0x97, 0x86, 0x13, 0x52, 0xc9);
  virtual HRESULT GetName(BSTR* name) = 0;                  // 1
  virtual HRESULT GetType(BSTR* type) = 0;                  // 2
  virtual HRESULT GetDomain(BSTR* domain) = 0;              // 3
  virtual HRESULT GetTxt(BSTR* txt) = 0;                    // 4
  virtual HRESULT GetEndpoint(VrnEndpoint* endpoint) = 0;   // 5
  virtual HRESULT GetInterfaces(IUnknown** entries) = 0;    // 6
};

struct IVrnServiceCollection : IUnknown {
  Q7_INTERFACE_ID(0x9baed1d3, 0xc946, 0x4e0a, 0xad, 0x1a, 0xd3, 0xe0, 0x38, 0x89, 0xa6, 0x2b);
  virtual HRESULT GetCount(std::int32_t* count) = 0;                   // 1
  virtual HRESULT NotUsed2() = 0;                                      // 2
  virtual HRESULT GetItem(std::int32_t index, IUnknown** service) = 0; // 3
};

struct IVrnDiscoveryService : IUnknown {
  Q7_INTERFACE_ID(0x172e0ea0, 0xd679, 0x4209, 0x9a, 0xa7, 0xd4, 0xe3, 0x01, 0xca, 0x0a, 0x3c);
  virtual HRESULT GetServices(IUnknown** collection) = 0;                     // 1
  virtual HRESULT FindService(BSTR type, BSTR name, IUnknown** service) = 0;  // 2
  virtual HRESULT Browse(BSTR type) = 0;                                      // 3
  virtual HRESULT StopBrowse(BSTR type) = 0;                                  // 4
  virtual HRESULT Query(BSTR type, BSTR name) = 0;                            // 5: resolves every entry of the service
  virtual HRESULT NotUsed6() = 0;                                             // 6
  virtual HRESULT Enable(std::int32_t on) = 0;                                // 7
};

struct IVrnDiscoveryService2 : IVrnDiscoveryService {
  Q7_INTERFACE_ID(0x7531fbae, 0x4e1c, 0x43a3, 0x9d, 0x96, 0x2f, 0x32, 0x7a, 0xbc, 0x68, 0x46);
  virtual HRESULT GetCanBitrate(std::uint8_t* index) = 0;                    // 8
  virtual HRESULT SetCanBitrate(std::uint8_t index) = 0;                     // 9
  virtual HRESULT GetTypeOption(BSTR type, VARIANT_BOOL* value) = 0;         // 10
  virtual HRESULT SetTypeOption(BSTR type, VARIANT_BOOL value) = 0;          // 11
  virtual HRESULT ResolveEntry(BSTR type, BSTR name, BSTR key) = 0;          // 12
};

struct IVrnDiscoveryService3 : IVrnDiscoveryService2 {
  Q7_INTERFACE_ID(0x8e186c69, 0x0998, 0x4513, 0xae, 0x92, 0x99, 0x93, 0xca, 0xeb, 0xb6, 0xdb);
  virtual HRESULT GetAnnouncer(IUnknown** announcer) = 0;  // 13
};

// The first event interface: 1 something changed, 2 a notice about one service.
struct IVrnDiscoveryServiceEvents : IUnknown {
  Q7_INTERFACE_ID(0x3bb1752a, 0x891a, 0x487f, 0xb8, 0xba, 0x32, 0x59, 0x24, 0x41, 0x10, 0x13);
  virtual HRESULT OnChanged() = 0;
  virtual HRESULT OnServiceNotify(BSTR type, BSTR name) = 0;
};

// The second: services and their interface entries coming and going.
struct IVrnDiscoveryServiceEvents2 : IUnknown {
  Q7_INTERFACE_ID(0x6c89177f, 0x049d, 0x45ff, 0xae, 0x04, 0x3b, 0x14, 0xc5, 0x0b, 0x43, 0xdb);
  virtual HRESULT OnServiceAdded(BSTR type, BSTR name) = 0;
  virtual HRESULT OnServiceRemoved(BSTR type, BSTR name) = 0;
  virtual HRESULT OnInterfaceAdded(BSTR type, BSTR name, BSTR key) = 0;
  virtual HRESULT OnInterfaceChanged(BSTR type, BSTR name, BSTR key) = 0;
  virtual HRESULT OnInterfaceRemoved(BSTR type, BSTR name, BSTR key) = 0;
};

// Joins a sink to the service's events: the sink is asked for the event interface by QueryInterface and
// held until Unadvise. Events arrive on the service's own thread.
struct IVrnEventSource : IUnknown {
  Q7_INTERFACE_ID(0x09734f91, 0xc2c4, 0x4a01, 0x98, 0x35, 0xba, 0xe3, 0x34, 0xe1, 0x12, 0x65);
  virtual HRESULT Advise(REFIID events, IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
};

namespace plat::discovery {

// Makes a connection to the discovery service; fails (with no object) when no service answers.
HRESULT CreateService(IVrnDiscoveryService** service);

class CBackend;
// Replaces what CreateService connects to (a test's fake backend); an empty function restores the network's.
void SetBackendMaker(std::function<std::shared_ptr<CBackend>()> maker);

// Where the service's own messages go (a name collision, a lost daemon); standard error by default.
void SetLogHandler(std::function<void(const std::string& line)> handler);
void LogLine(const std::string& line);

}  // namespace plat::discovery
