// The announcement object of the discovery service: it publishes one service per Announce and hands back
// a registration object that Revoke takes back. Only the server's announcer (on the UI thread) calls it.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

struct IVrnAnnouncer : IUnknown {
  Q7_INTERFACE_ID(0x3a6f1d20, 0x7c4e, 0x4b8a, 0x9e, 0x11, 0x52, 0x0d, 0x6a, 0x3c, 0x91, 0x07);
  // Publishes the service; flag is always 1. On success *registration holds one reference for the caller.
  virtual HRESULT Announce(const wchar_t* serviceName, const wchar_t* serviceType, std::uint16_t port,
                           std::int32_t interfaceIndex, std::int32_t flag, IUnknown** registration) = 0;
  // Withdraws what the registration object stands for; the caller still releases its reference.
  virtual HRESULT Revoke(IUnknown* registration) = 0;
};
