// Text forms of byte strings: upper-case hexadecimal and the decoding side of
// Base64 (Base64EncodeBytes is in helpers.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Clears text, then appends two digits (0-9, A-F, high nibble first) for each
// of the first maxBytes bytes, or for all of them when maxBytes is 0 or larger
// than the input. True when the text holds two digits per byte converted;
// empty input gives true and an empty text.
bool HexEncodeBytes(const std::vector<std::uint8_t>& bytes, std::string& text, std::size_t maxBytes = 0);

// Decodes hexadecimal digits (0-9, A-F, a-f, nothing else, no separators) two
// per byte. Empty text gives no bytes and true; an odd count or any other
// character gives false and no bytes.
bool HexDecodeText(std::string_view text, std::vector<std::uint8_t>& bytes);

// The lenient form for settings such as message delimiters: decodes pair by
// pair and keeps the bytes decoded before the first pair that is not two
// hexadecimal digits, returning false there; an odd last digit is ignored and
// gives false. Empty text gives no bytes and true.
bool HexToBytes(std::string_view text, std::vector<std::uint8_t>& bytes);

// Decodes standard-alphabet Base64 (RFC 4648), with or without "=" padding.
// False and no bytes for any character outside the alphabet (white space
// included), padding anywhere but at the end, more padding than the length
// allows, or a length no encoder produces (one character past a group).
bool Base64DecodeText(std::string_view text, std::vector<std::uint8_t>& bytes);

// The forgiving form for documents that a peer sends: every character outside
// the alphabet ("=", line breaks and other white space included) is skipped,
// and decoding stops at the first NUL. A lone character left after the last
// whole byte is dropped. Never fails.
std::vector<std::uint8_t> Base64DecodeLenient(std::string_view text);
