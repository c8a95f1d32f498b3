// Thread identities and names.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

using ThreadId = std::uint32_t;

// The kernel's id of the calling thread (as a Win32 thread id would be).
ThreadId CurrentThreadId();

// Names the calling thread. The kernel keeps at most 15 bytes (cut on a UTF-8
// character boundary); the whole name is kept for the log.
void SetCurrentThreadName(const std::string& utf8Name);
// As above, but the kernel gets `kernelName` (cut the same way), a short form that keeps what
// tells threads apart (a pool thread's number) within the 15 bytes.
void SetCurrentThreadName(const std::string& utf8Name, const std::string& kernelName);
void SetCurrentThreadName(const std::wstring& name);
// The whole name given to SetCurrentThreadName, else the kernel's name.
std::string CurrentThreadName();
// The name as the kernel holds it.
std::string KernelThreadName();

// Applies the user's locale from the environment to the C library and to
// std::locale::global; falls back to "C" when the environment names a locale
// that is not installed. Returns the name applied.
std::string ApplyUserLocale();

// Floating-point rounding to nearest.
void SetRoundToNearest();

}  // namespace plat
