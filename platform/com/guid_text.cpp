/*
 * Converts a GUID to its 38-character braced text and back. Parsing checks the length and the
 * punctuation at fixed offsets first, so that the digit reader can index the text without bounds
 * checks of its own. It fills a local GUID and copies that out only when every group was read, so
 * a failed parse leaves the caller's value as it was.
 */
#include "platform/com/guid_text.h"

#include <cstdio>
#include <cwchar>

namespace com {

std::wstring GuidText(const GUID& g) {
  // Room for two braces, four hyphens, 32 digits and the terminating null: 39.
  wchar_t text[39];
  std::swprintf(text, 39, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1), unsigned(g.Data2),
                unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

namespace {

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// count digits at text[at...] into value; false on a non-digit.
bool Hex(std::wstring_view text, std::size_t at, std::size_t count, unsigned long long& value) {
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int d = HexDigit(text[at + i]);
    if (d < 0) return false;
    value = value * 16 + unsigned(d);
  }
  return true;
}

}  // namespace

bool ParseGuidText(std::wstring_view t, GUID& guid) {
  if (t.size() != 38 || t[0] != L'{' || t[37] != L'}' || t[9] != L'-' || t[14] != L'-' || t[19] != L'-' ||
      t[24] != L'-')
    return false;
  GUID g{};
  unsigned long long v = 0;
  if (!Hex(t, 1, 8, v)) return false;
  g.Data1 = static_cast<decltype(g.Data1)>(v);
  if (!Hex(t, 10, 4, v)) return false;
  g.Data2 = static_cast<decltype(g.Data2)>(v);
  if (!Hex(t, 15, 4, v)) return false;
  g.Data3 = static_cast<decltype(g.Data3)>(v);
  // Where the digit pairs of Data4 start; the step from 22 to 25 passes the hyphen at 24.
  static constexpr std::size_t kBytes[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!Hex(t, kBytes[i], 2, v)) return false;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  guid = g;
  return true;
}

}  // namespace com

HRESULT CLSIDFromString(const wchar_t* text, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  if (!text || !com::ParseGuidText(text, *clsid)) return CO_E_CLASSSTRING;
  return S_OK;
}
