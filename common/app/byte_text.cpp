/*
 * Writes bytes as hexadecimal text and decodes hexadecimal and Base64 text. The strict decoders
 * collect into a local vector and move it out only once the whole text has passed, so a failure
 * leaves the output empty. HexToBytes writes straight to the output and so keeps what precedes a
 * bad pair. Both Base64 decoders share one loop and differ in how they trim the text and in the
 * strict flag.
 */
#include "common/app/byte_text.h"

#include <algorithm>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict: false at the first character outside the alphabet; otherwise such characters are skipped.
bool DecodeBase64Run(std::string_view text, bool strict, std::vector<std::uint8_t>& out) {
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = Base64Value(c);
    if (value < 0) {
      if (strict) return false;
      continue;
    }
    // The mask drops bits already written. "TWFu" has the values 19, 22, 5 and 46: two characters
    // hold 12 bits, 0x4D goes out and 4 bits stay, then 0x61 and 0x6E follow.
    accumulator = (accumulator << 6 | static_cast<std::uint32_t>(value)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
    }
  }
  return true;
}

}  // namespace

bool HexEncodeBytes(const std::vector<std::uint8_t>& bytes, std::string& text, std::size_t maxBytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  text.clear();
  if (bytes.empty()) return true;
  const std::size_t n = maxBytes != 0 && maxBytes < bytes.size() ? maxBytes : bytes.size();
  text.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text.size() == 2 * n;
}

bool HexDecodeText(std::string_view text, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (text.size() % 2 != 0) return false;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]), low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  bytes = std::move(out);
  return true;
}

bool HexToBytes(std::string_view text, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  // Testing i + 1 keeps the pair inside the text: "4A7" gives 0x4A, and the size check at the end
  // returns false.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = HexValue(text[i]), low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return text.size() % 2 == 0;
}

bool Base64DecodeText(std::string_view text, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  std::size_t end = text.size();
  // "QQ==" ends with end 2 and padding 2, a whole group; "QQ=" adds up to 3 and is refused, while
  // bare "QQ" passes.
  std::size_t padding = 0;
  while (end > 0 && text[end - 1] == '=') {
    --end;
    ++padding;
  }
  // A padded text is whole groups of four; a group carries at least two characters.
  if (padding > 2 || (padding && (end + padding) % 4 != 0) || end % 4 == 1) return false;
  std::vector<std::uint8_t> out;
  if (!DecodeBase64Run(text.substr(0, end), true, out)) return false;
  bytes = std::move(out);
  return true;
}

std::vector<std::uint8_t> Base64DecodeLenient(std::string_view text) {
  std::vector<std::uint8_t> out;
  // Without a NUL, find gives npos, which min turns into the full length.
  DecodeBase64Run(text.substr(0, std::min(text.find('\0'), text.size())), false, out);
  return out;
}
