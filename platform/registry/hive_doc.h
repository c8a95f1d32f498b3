// The in-memory form of one hive and its text file format.
//
//   Q7 REGISTRY 1
//   [SOFTWARE\Voren\Q7\1.1\Preferences]
//   "ControlPort"=dword:000022b8
//   "Name"="text"                        REG_SZ
//   "Path"=expand:"%APPDATA%/x"           REG_EXPAND_SZ
//   "Blob"=hex:01,02,ff                   REG_BINARY
//   @="..."                               the key's unnamed value
//   "Odd"=hex(1):41,00                    any type or data that has no text form
//
// Texts are UTF-8 with the escapes \\ \" \n \r \t and \u{hex code point}.
// Long hex data continues on the next line after a trailing backslash.
// Lines starting with ";" are comments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace plat::reg_detail {

// Case folding for names: the same in every process, whatever its locale.
wchar_t FoldChar(wchar_t c);
bool NameEquals(std::wstring_view a, std::wstring_view b);
bool NameLess(std::wstring_view a, std::wstring_view b);

struct Value {
  std::wstring name;
  DWORD type = 0;
  std::string data;  // raw bytes; texts as UTF-16LE with their terminating zero
};

struct Key {
  std::wstring name;
  std::vector<Value> values;  // in the order first set
  std::vector<Key> subkeys;   // sorted with NameLess

  Key* FindSubkey(std::wstring_view n);
  const Key* FindSubkey(std::wstring_view n) const;
  Key& AddSubkey(std::wstring_view n);  // finds or inserts in order
  bool RemoveSubkey(std::wstring_view n);
  Value* FindValue(std::wstring_view n);
  const Value* FindValue(std::wstring_view n) const;
};

// Walks a path of names from root; null when a key is missing.
const Key* FindPath(const Key& root, const std::vector<std::wstring>& path);
Key* FindPath(Key& root, const std::vector<std::wstring>& path);

std::string Serialize(const Key& root);
// Parses a whole file; on failure returns false with "line N: what" in error.
bool Parse(std::string_view text, Key& root, std::string& error);

}  // namespace plat::reg_detail
