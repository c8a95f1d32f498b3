// The discovery library's interface: three exports that make and take apart a discovery object and check
// that the PC can use IPv6, and the object's interfaces. Texts are NUL-terminated UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/unknown.h"

// Plain sinks: no reference counting; the caller keeps them alive while they are set.
struct IDiscoveryEvents {
  virtual void OnChanged() = 0;
  virtual void OnServiceNotify(const char* type, const char* name) = 0;

 protected:
  ~IDiscoveryEvents() = default;
};

struct IDiscoveryEvents2 {
  virtual void OnServiceAdded(const char* type, const char* name) = 0;
  virtual void OnServiceRemoved(const char* type, const char* name) = 0;
  virtual void OnInterfaceAdded(const char* type, const char* name, const char* key) = 0;
  virtual void OnInterfaceChanged(const char* type, const char* name, const char* key) = 0;
  virtual void OnInterfaceRemoved(const char* type, const char* name, const char* key) = 0;

 protected:
  ~IDiscoveryEvents2() = default;
};

struct IDiscovery : IUnknown {
  Q7_INTERFACE_ID(0x41ac4314, 0xfd6e, 0x4bf8, 0xbe, 0xec, 0xd9, 0x3b, 0x93, 0x03, 0x5a, 0x01);
  virtual void SetEventSink(IDiscoveryEvents* sink) = 0;
  virtual void Enable(std::int32_t on) = 0;
  virtual int Subscribe(const char* type) = 0;
  virtual int Unsubscribe(const char* type) = 0;
  // Found services of subscribed types, each with one reference for the caller; a null array counts every
  // found service whose type could be read.
  virtual std::size_t GetServices(IUnknown** services, std::size_t capacity) = 0;
  // Found services whose type equals type, whatever the case of its letters.
  virtual std::size_t GetServicesOfType(const char* type, IUnknown** services, std::size_t capacity) = 0;
  virtual int GetService(const char* type, const char* name, IUnknown** service) = 0;
  virtual int QueryService(const char* type, const char* name) = 0;
};

struct IDiscovery2 : IDiscovery {
  Q7_INTERFACE_ID(0x94e8d345, 0xb716, 0x4785, 0x94, 0x55, 0xee, 0xd9, 0x4c, 0x08, 0xcc, 0xad);
  virtual int GetCanBitrate(std::uint8_t* index) = 0;
  virtual int SetCanBitrate(std::uint8_t index) = 0;
  virtual void SetEventSink2(IDiscoveryEvents2* sink) = 0;
  virtual int GetTypeOption(const char* type, int* value) = 0;
  virtual int SetTypeOption(const char* type, int value) = 0;
  virtual int ResolveInterface(const char* type, const char* name, const char* key) = 0;
};

struct IDiscovery3 : IDiscovery2 {
  Q7_INTERFACE_ID(0xc4b91a8e, 0x9b97, 0x4390, 0xa5, 0xe4, 0xf3, 0x50, 0x6a, 0x0e, 0xe9, 0x72);
  virtual int GetAnnouncer(IUnknown** announcer) = 0;
};

extern "C" {
// 1 with an object (one reference) in *object, also when no discovery service answers; else 0.
int VrnDiscoveryCreate(IDiscovery** object);
// Always 1; *object becomes null.
int VrnDiscoveryDestroy(IDiscovery** object);
void VrnDiscoveryIPv6Check(const char16_t* applicationName);
}
