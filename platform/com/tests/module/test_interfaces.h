// The class the test module serves, as its clients see it.
#pragma once

#include "platform/com/unknown.h"

// {7D3C1B52-64A1-4E0B-9C7F-2B5E8A41D901}
inline constexpr CLSID CLSID_TestCounter{0x7D3C1B52, 0x64A1, 0x4E0B, {0x9C, 0x7F, 0x2B, 0x5E, 0x8A, 0x41, 0xD9, 0x01}};

struct ITestCounter : IUnknown {
  Q7_INTERFACE_ID(0x7D3C1B52, 0x64A1, 0x4E0B, 0x9C, 0x7F, 0x2B, 0x5E, 0x8A, 0x41, 0xD9, 0x02);
  // One more than the last call answered, from 1; every object counts on its own.
  virtual HRESULT Increment(LONG* value) = 0;

 protected:
  ~ITestCounter() = default;
};
