/*
 * Serves texts by number and data by type and name from two sources: tables compiled into the
 * program, and a language pack made of a text file and a folder beside it. LoadLanguagePack parses
 * the whole text file through ParseStringTable, which decodes and checks it line by line, and
 * builds a PackModule only if every line is good. Texts are therefore in memory from the start,
 * while the pack's data files are looked up on first request and cached under a mutex. Lookups
 * return views into storage that the module holds or points to, and an empty view when nothing
 * matches.
 */
#include "platform/res/resource.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "platform/base/unicode.h"
#include "platform/fs/file_system.h"

namespace plat::res {

namespace {

bool SameName(std::string_view a, const char* b) {
  // Lengths are compared first, so strncasecmp stays inside the view, which need not be
  // zero-terminated. A null b matches nothing.
  return b && a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// Strict UTF-8 decoding of one line: a pack with broken bytes is refused rather than shown garbled.
bool DecodeUtf8(std::string_view in, std::wstring& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size();) {
    auto c = static_cast<unsigned char>(in[i]);
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
    // line fails here.
    if (extra < 0 || i + extra >= in.size()) return false;
    // The shifted mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra
    // bytes. E2 82 AC starts as 2 and becomes 0x20AC.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past Unicode's end. C0 80 decodes to 0, below
    // the 0x80 that a two-byte form must reach.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.push_back(static_cast<wchar_t>(cp));
    i += extra + 1;
  }
  return true;
}

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Parses one non-blank line into id and text; gives an empty message on success.
std::string ParseLine(const std::wstring& line, UINT& id, std::wstring& text) {
  std::size_t i = 0;
  unsigned long value = 0;
  while (i < line.size() && line[i] >= L'0' && line[i] <= L'9') {
    value = value * 10 + (line[i] - L'0');
    // Checked after each digit, so a long run of digits stops here before value can overflow.
    if (value > 65535) return "string number out of range (1 to 65535)";
    ++i;
  }
  if (i == 0) return "expected a string number";
  if (value == 0) return "string number out of range (1 to 65535)";
  id = static_cast<UINT>(value);
  while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
  if (i >= line.size() || line[i] != L'"') return "expected a quoted text after the number";
  ++i;
  text.clear();
  for (;;) {
    if (i >= line.size()) return "unterminated text";
    wchar_t c = line[i++];
    if (c == L'"') break;
    if (c != L'\\') {
      text.push_back(c);
      continue;
    }
    if (i >= line.size()) return "unterminated text";
    wchar_t e = line[i++];
    switch (e) {
      case L'\\': text.push_back(L'\\'); break;
      case L'"': text.push_back(L'"'); break;
      case L'n': text.push_back(L'\n'); break;
      case L'r': text.push_back(L'\r'); break;
      case L't': text.push_back(L'\t'); break;
      case L'u': {
        if (i + 4 > line.size()) return "\\u needs four hexadecimal digits";
        char32_t cp = 0;
        for (int k = 0; k < 4; ++k) {
          int h = HexValue(line[i + k]);
          if (h < 0) return "\\u needs four hexadecimal digits";
          cp = cp * 16 + h;
        }
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return "\\u names no character";
        text.push_back(static_cast<wchar_t>(cp));
        i += 4;
        break;
      }
      default: return "unknown escape";
    }
  }
  while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
  if (i < line.size() && line[i] != L'#') return "unexpected text after the closing quote";
  return {};
}

// The bytes of a pack file: at most kMaxPackFile, read from what is a regular file when opened.
bool ReadPackFile(const std::filesystem::path& path, std::string& out) {
  UniqueFd fd = OpenRegularFile(path.string());
  if (!fd.Valid()) return false;
  struct stat st;
  // Turns away an oversized file before reading; the check in the loop still counts the bytes
  // really read.
  if (::fstat(fd.Get(), &st) != 0 || st.st_size > static_cast<off_t>(kMaxPackFile)) return false;
  out.clear();
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() + std::size_t(n) > kMaxPackFile) return false;  // grew while read
    out.append(buf, std::size_t(n));
  }
}

// The entry of the folder whose name equals the name without case, of the kind asked for.
std::optional<std::filesystem::path> FindEntry(const std::filesystem::path& folder, std::string_view name,
                                               bool wantFolder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (const auto& entry : it) {
    const std::string entryName = entry.path().filename().string();
    if (!SameName(name, entryName.c_str())) continue;
    std::error_code kindError;
    // Anything that is not a directory passes as a file here; ReadPackFile then decides whether it
    // can be read. If several names differ only in case, the directory's order picks the one
    // returned.
    if (wantFolder ? entry.is_directory(kindError) : !entry.is_directory(kindError)) return entry.path();
  }
  return std::nullopt;
}

class PackModule final : public IResourceModule {
 public:
  PackModule(std::vector<StringDef> defs, std::filesystem::path folder) : m_folder(std::move(folder)) {
    for (auto& d : defs) m_strings.emplace(d.id, std::move(d.text));
  }
  std::wstring_view FindString(UINT id) const override {
    auto it = m_strings.find(id);
    return it == m_strings.end() ? std::wstring_view{} : std::wstring_view(it->second);
  }
  // Files are read on first use and kept, so the bytes stay put for the pack's life.
  std::span<const unsigned char> FindData(std::string_view type, const ResourceName& name) const override {
    // A nonzero id takes precedence over the name and has to be the complete file name: id 12
    // matches "12", not "12.png".
    const std::string fileName = name.id != 0 ? std::to_string(name.id) : name.name;
    if (type.empty() || fileName.empty()) return {};
    std::string key = std::string(type) + '/' + fileName;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::lock_guard<std::mutex> lock(m_mutex);
    // The new entry starts out empty, which also records a failed lookup, so a file added later is
    // not noticed. The lock is held through the read, so a second caller for the same key waits
    // and finds the finished entry.
    auto [it, added] = m_files.try_emplace(key);
    if (added) {
      std::string bytes;
      if (auto typeFolder = FindEntry(m_folder, type, true))
        if (auto file = FindEntry(*typeFolder, fileName, false))
          if (ReadPackFile(*file, bytes)) it->second = std::move(bytes);
    }
    if (!it->second) return {};
    // Stays valid after the lock is released: map nodes do not move when others are inserted, and
    // an entry is not changed after its first lookup.
    return {reinterpret_cast<const unsigned char*>(it->second->data()), it->second->size()};
  }

 private:
  std::map<UINT, std::wstring> m_strings;
  std::filesystem::path m_folder;
  mutable std::mutex m_mutex;
  mutable std::map<std::string, std::optional<std::string>> m_files;  // absent files too, by upper-case key
};

}  // namespace

EmbeddedModule::EmbeddedModule(const ModuleData& data) : m_data(data) {
  m_strings.reserve(data.stringCount);
  for (std::size_t i = 0; i < data.stringCount; ++i) m_strings.push_back(&data.strings[i]);
  // FindString's binary search depends on this order. Only pointers are sorted, so the caller's
  // string array must outlive the module.
  std::sort(m_strings.begin(), m_strings.end(), [](auto* a, auto* b) { return a->id < b->id; });
}

std::wstring_view EmbeddedModule::FindString(UINT id) const {
  auto it = std::lower_bound(m_strings.begin(), m_strings.end(), id, [](auto* e, UINT v) { return e->id < v; });
  if (it == m_strings.end() || (*it)->id != id) return {};
  return {(*it)->text, (*it)->length};
}

std::span<const unsigned char> EmbeddedModule::FindData(std::string_view type, const ResourceName& name) const {
  for (std::size_t i = 0; i < m_data.dataCount; ++i) {
    const DataEntry& e = m_data.data[i];
    if (!SameName(type, e.type)) continue;
    // With a nonzero id only ids are compared. A lookup by name considers only entries whose own
    // id is 0, and the first match in table order wins.
    if (name.id != 0 ? e.id == name.id : (e.id == 0 && SameName(name.name, e.name))) return {e.bytes, e.size};
  }
  return {};
}

bool ParseStringTable(std::string_view utf8, std::vector<StringDef>& out, std::string& error) {
  out.clear();
  error.clear();
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  std::set<UINT> seen;
  std::size_t lineNo = 0;
  std::wstring line;
  while (!utf8.empty()) {
    // Counted before blank and comment lines are skipped, so the number in an error message is the
    // line's position in the file.
    ++lineNo;
    std::size_t end = utf8.find('\n');
    std::string_view raw = utf8.substr(0, end);
    utf8.remove_prefix(end == std::string_view::npos ? utf8.size() : end + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (!DecodeUtf8(raw, line)) {
      error = fmt::format("line {}: invalid UTF-8", lineNo);
      return false;
    }
    std::size_t first = line.find_first_not_of(L" \t");
    if (first == std::wstring::npos || line[first] == L'#') continue;
    StringDef def{};
    std::string message = ParseLine(line.substr(first), def.id, def.text);
    // A number enters the set only if its line parsed, and a repeat is an error, so PackModule's
    // emplace never has to drop a text.
    if (message.empty() && !seen.insert(def.id).second) message = fmt::format("string number {} appears twice", def.id);
    if (!message.empty()) {
      error = fmt::format("line {}: {}", lineNo, message);
      return false;
    }
    // On a later error the entries gathered so far stay in out, so callers must go by the return
    // value.
    out.push_back(std::move(def));
  }
  return true;
}

std::unique_ptr<IResourceModule> LoadLanguagePack(const std::filesystem::path& path, std::string& error) {
  error.clear();
  std::error_code ec;
  // Null with an empty error means there is no such file; null with a message means that the pack
  // exists but cannot be used.
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  if (in.is_open()) content << in.rdbuf();
  if (!in.is_open() || in.bad()) {
    error = fmt::format("{}: cannot be read", path.string());
    return nullptr;
  }
  std::vector<StringDef> defs;
  if (!ParseStringTable(content.str(), defs, error)) {
    error = path.string() + ": " + error;
    return nullptr;
  }
  std::filesystem::path folder = path;
  // The data folder is the pack's path without its extension: "de.txt" goes with "de". It is not
  // checked here, so a pack without one loads and its FindData returns nothing.
  folder.replace_extension();
  return std::make_unique<PackModule>(std::move(defs), std::move(folder));
}

std::filesystem::path ProgramPath() { return ExecutablePath(); }

}  // namespace plat::res
