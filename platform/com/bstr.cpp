/*
 * Allocates and frees BSTRs, and implements the copying parts of their owner class. A block from
 * malloc holds a header, the characters and a terminator, and callers get the address of the first
 * character. Such pointers must therefore be released with SysFreeString, not with free.
 */
#include "platform/com/bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

#include "platform/com/com_error.h"

namespace {

// The header keeps the characters aligned as malloc aligns the block; its last
// four bytes hold the byte length.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// Gives a reference for both reading and writing; text must be non-null and come from
// SysAllocStringLen.
std::uint32_t& ByteLength(BSTR text) {
  return *reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - sizeof(std::uint32_t));
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // Leaves room for the header and terminator, so that the byte length also fits its 32-bit field.
  constexpr std::size_t kMaxChars = (std::numeric_limits<std::uint32_t>::max() - kHeader) / sizeof(OLECHAR) - 1;
  if (length > kMaxChars) return nullptr;
  auto* block = static_cast<char*>(std::malloc(kHeader + (std::size_t(length) + 1) * sizeof(OLECHAR)));
  if (!block) return nullptr;
  auto* chars = reinterpret_cast<OLECHAR*>(block + kHeader);
  // The terminator is not counted: three 4-byte characters store 12.
  ByteLength(chars) = std::uint32_t(length * sizeof(OLECHAR));
  if (text)
    std::memcpy(chars, text, length * sizeof(OLECHAR));
  else
    std::wmemset(chars, L'\0', length);
  chars[length] = L'\0';
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  std::size_t n = std::wcslen(text);
  if (n > std::numeric_limits<UINT>::max()) return nullptr;
  return SysAllocStringLen(text, UINT(n));
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<char*>(text) - kHeader);
}

UINT SysStringLen(BSTR text) { return text ? ByteLength(text) / sizeof(OLECHAR) : 0; }

CComBSTR::CComBSTR(std::wstring_view text) {
  if (text.size() > std::numeric_limits<UINT>::max()) com::Throw(E_OUTOFMEMORY);
  m_str = SysAllocStringLen(text.data(), UINT(text.size()));
  if (!m_str) com::Throw(E_OUTOFMEMORY);
}

// An empty owner yields a newly allocated empty text, not null, so a null result can only mean
// that allocation failed.
HRESULT CComBSTR::CopyTo(BSTR* out) const {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(m_str, Length());
  return *out ? S_OK : E_OUTOFMEMORY;
}
