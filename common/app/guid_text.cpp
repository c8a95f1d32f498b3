/*
 * Makes random identifiers, copies them and turns them to and from text. The wide functions do the
 * formatting and parsing; the UTF-8 ones only convert around them. Nothing is shared between
 * calls, and a failed parse leaves the caller's identifier as it was.
 */
#include "common/app/guid_text.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/conversion.h"

// Fills the 16 bytes with random data, then overwrites the six bits that mark version and variant.
// The loop goes on after a short read and repeats an interrupted call; another error makes
// random_device fill the rest.
GUID CreateGuid() {
  GUID g{};
  auto* bytes = reinterpret_cast<unsigned char*>(&g);
  std::size_t got = 0;
  while (got < sizeof g) {
    ssize_t n = ::getrandom(bytes + got, sizeof g - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      std::random_device rd;  // getrandom is missing only on very old kernels
      for (; got < sizeof g; ++got) bytes[got] = static_cast<unsigned char>(rd());
    }
  }
  // A random 0xABCD becomes 0x4BCD here; in the next step 0xFF becomes 0xBF.
  g.Data3 = static_cast<std::uint16_t>((g.Data3 & 0x0FFF) | 0x4000);           // version 4
  g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);          // RFC 4122 variant
  return g;
}

void SetGuid(GUID& target, const GUID& source) { std::memcpy(&target, &source, sizeof(GUID)); }

bool AssignGuid(GUID& target, const GUID& source) {
  if (target == source) return false;
  SetGuid(target, source);
  return true;
}

bool ResetGuid(GUID& target) { return AssignGuid(target, GUID_NULL); }

// The pointer aims into guid itself and is valid only as long as guid is. The first three fields
// lie in the machine's byte order, which may differ from the order in the text.
const BYTE* GuidBytes(const GUID& guid, std::size_t& length) {
  length = sizeof(GUID);
  return reinterpret_cast<const BYTE*>(&guid);
}

std::wstring GuidToString(const GUID& g) {
  return fmt::format(L"{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", g.Data1, g.Data2,
                     g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                     g.Data4[7]);
}

bool GuidFromString(const std::wstring& text, GUID& guid) {
  std::size_t begin = text.find_first_not_of(L'{');
  std::size_t end = text.find_last_not_of(L'}');
  // For "{}" begin is 1 and end is 0, so nothing is left between them.
  if (begin == std::wstring::npos || end == std::wstring::npos || end < begin) return false;
  std::wstring_view s(text.data() + begin, end - begin + 1);
  if (s.size() != 36) return false;
  unsigned char digits[16];
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != L'-') return false;
      continue;
    }
    wchar_t c = s[i];
    int v = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
    if (v < 0) return false;
    // The high digit must come first: it sets the whole byte, which starts uninitialised, and the
    // low digit is merged in. "A5" gives 0xA0, then 0xA5.
    if (n % 2 == 0)
      digits[n / 2] = static_cast<unsigned char>(v << 4);
    else
      digits[n / 2] |= static_cast<unsigned char>(v);
    ++n;
  }
  // The text lists the fields most significant byte first.
  guid.Data1 = (std::uint32_t(digits[0]) << 24) | (std::uint32_t(digits[1]) << 16) | (std::uint32_t(digits[2]) << 8) |
               digits[3];
  guid.Data2 = static_cast<std::uint16_t>((digits[4] << 8) | digits[5]);
  guid.Data3 = static_cast<std::uint16_t>((digits[6] << 8) | digits[7]);
  std::memcpy(guid.Data4, digits + 8, 8);
  return true;
}

std::string GuidToUtf8(const GUID& guid) { return WideToUtf8(GuidToString(guid)); }

bool GuidFromUtf8(const std::string& text, GUID& guid) { return GuidFromString(Utf8ToWide(text), guid); }
