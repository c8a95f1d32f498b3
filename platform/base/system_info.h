// System facts in the form the program's Windows-shaped code expects: the
// version the system reports, processor count, address-space size and the
// message texts of the error codes this layer defines.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/types.h"

namespace plat {

// The version reported to the program: fixed at 10.0, the generation whose
// behaviour the layer gives.
struct SystemVersion {
  DWORD major = 0;
  DWORD minor = 0;
};
bool QuerySystemVersion(SystemVersion& out);

// Processors online, at least 1.
unsigned ProcessorCount();

// The address space a process may use: RLIMIT_AS when one is set, else the
// 2^47 bytes of the user half of the x86-64 address space.
std::uint64_t AddressSpaceLimit();

// The English message of a Win32 error code or HRESULT that the layer defines
// (an HRESULT carrying a defined Win32 code included), ending in one line
// feed; empty for any other code.
std::wstring SystemMessageText(DWORD code);

}  // namespace plat
