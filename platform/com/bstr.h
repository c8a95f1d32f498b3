// BSTR: a length-prefixed, zero-terminated wide text that automation calls
// pass around. The pointer addresses the first character; the byte length
// sits just before it. A null BSTR is the empty text everywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/hresult.h"
#include "platform/base/types.h"

using OLECHAR = wchar_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

// A copy of the zero-terminated text (null gives null); null when memory runs out.
BSTR SysAllocString(const OLECHAR* text);
// length characters of text (null text: that many zero characters), plus a terminator.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
// The length in characters; 0 for null.
UINT SysStringLen(BSTR text);

// An owned BSTR.
class CComBSTR {
 public:
  CComBSTR() = default;
  // Throws com::ComError(E_OUTOFMEMORY) when the copy cannot be made.
  CComBSTR(std::wstring_view text);
  CComBSTR(const OLECHAR* text) : CComBSTR(text ? std::wstring_view(text) : std::wstring_view()) {}
  CComBSTR(const CComBSTR& other) : CComBSTR(other.View()) {}
  CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
  ~CComBSTR() { SysFreeString(m_str); }
  CComBSTR& operator=(CComBSTR other) noexcept {
    std::swap(m_str, other.m_str);
    return *this;
  }

  void Attach(BSTR text) {
    SysFreeString(m_str);
    m_str = text;
  }
  BSTR Detach() { return std::exchange(m_str, nullptr); }
  // A new copy for an out parameter; E_POINTER for a null target, E_OUTOFMEMORY.
  HRESULT CopyTo(BSTR* out) const;
  BSTR* operator&() {
    Attach(nullptr);
    return &m_str;
  }
  operator BSTR() const { return m_str; }
  UINT Length() const { return SysStringLen(m_str); }
  std::wstring_view View() const { return m_str ? std::wstring_view(m_str, Length()) : std::wstring_view(); }

 private:
  BSTR m_str = nullptr;
};

// The text of a BSTR argument; null is empty.
inline std::wstring_view BstrView(BSTR text) {
  return text ? std::wstring_view(text, SysStringLen(text)) : std::wstring_view();
}
