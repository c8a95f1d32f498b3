/*
 * Runs a registration script in stages: markers are replaced in the text, Parser turns the result
 * into a tree of roots, keys and values, and Register or Unregister walks that tree. The registry
 * is opened only after the whole script has parsed, so a syntax error changes nothing. The walk
 * stops at the first failing status, which discards the batch; otherwise the batch is committed
 * once at the end.
 */
#include "platform/com/registrar.h"

#include <cwctype>
#include <memory>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/registry/registry.h"

namespace com {

namespace {

// number tells which field counts: dword when it is set, text otherwise.
struct Value {
  std::wstring name;  // empty: the key's default value
  bool number = false;
  std::wstring text;
  DWORD dword = 0;
};

struct Key {
  std::wstring name;
  bool forceRemove = false;
  bool noRemove = false;
  std::vector<Value> values;
  std::vector<Key> keys;
};

struct Root {
  plat::RegHive hive;
  std::vector<Key> keys;
};

class Parser {
 public:
  explicit Parser(std::wstring text) : m_text(std::move(text)) {}

  // White space alone gives no roots and still succeeds. After a failure roots may hold the part
  // parsed so far.
  bool Parse(std::vector<Root>& roots) {
    while (Skip()) {
      Root root;
      const std::wstring name = Word();
      if (!HiveOf(name, root.hive)) return Fail("unknown root key");
      if (!Expect(L'{') || !Keys(root.keys)) return false;
      roots.push_back(std::move(root));
    }
    return true;
  }
  const std::string& Error() const { return m_error; }

 private:
  static bool HiveOf(const std::wstring& name, plat::RegHive& hive) {
    std::wstring upper;
    for (wchar_t c : name) upper += wchar_t(std::towupper(c));
    if (upper == L"HKCR" || upper == L"HKEY_CLASSES_ROOT") hive = plat::RegHive::ClassesRoot;
    else if (upper == L"HKCU" || upper == L"HKEY_CURRENT_USER") hive = plat::RegHive::CurrentUser;
    else if (upper == L"HKLM" || upper == L"HKEY_LOCAL_MACHINE") hive = plat::RegHive::LocalMachine;
    else return false;
    return true;
  }

  // Keys and values up to the closing brace, which it takes.
  bool Keys(std::vector<Key>& keys, std::vector<Value>* values = nullptr) {
    // Directly below a root values is null, so a val entry is refused there; inside a key both
    // lists belong to that key.
    for (;;) {
      if (!Skip()) return Fail("missing '}'");
      if (m_text[m_at] == L'}') {
        ++m_at;
        return true;
      }
      std::wstring word = Word();
      if (word.empty()) return Fail("a key name expected");
      if (word == L"val") {
        if (!values) return Fail("a value outside a key");
        Value v;
        v.name = Word();
        if (v.name.empty() || !Expect(L'=') || !ReadValue(v)) return Fail("a value expected");
        values->push_back(std::move(v));
        continue;
      }
      Key key;
      if (word == L"ForceRemove" || word == L"NoRemove") {
        key.forceRemove = word == L"ForceRemove";
        key.noRemove = word == L"NoRemove";
        word = Word();
        if (word.empty()) return Fail("a key name expected");
      }
      key.name = std::move(word);
      if (Skip() && m_text[m_at] == L'=') {
        ++m_at;
        // The name stays empty, which makes this the key's default value.
        Value v;
        if (!ReadValue(v)) return false;
        key.values.push_back(std::move(v));
      }
      if (Skip() && m_text[m_at] == L'{') {
        ++m_at;
        if (!Keys(key.keys, &key.values)) return false;
      }
      keys.push_back(std::move(key));
    }
  }

  bool ReadValue(Value& v) {
    const std::wstring type = Word();
    if (type != L"s" && type != L"d") return Fail("a value type (s or d) expected");
    if (!Skip() || m_text[m_at] != L'\'') return Fail("a quoted value expected");
    std::wstring text;
    for (++m_at;; ++m_at) {
      if (m_at >= m_text.size()) return Fail("an unterminated text");
      if (m_text[m_at] == L'\'') {
        // A doubled quote stands for one: 'it''s' reads as it's. This step and the loop's own pass
        // both quotes.
        if (m_at + 1 < m_text.size() && m_text[m_at + 1] == L'\'') {
          text += L'\'';
          ++m_at;
          continue;
        }
        ++m_at;
        break;
      }
      text += m_text[m_at];
    }
    if (type == L"d") {
      std::size_t used = 0;
      unsigned long n = 0;
      // Base 0 takes the base from the prefix, so 0x10 gives 16. stoul throws when there are no
      // digits or the number is too large, which ends as used == 0; comparing used with the size
      // refuses trailing text such as 12x.
      try {
        n = std::stoul(text, &used, 0);
      } catch (...) {
        used = 0;
      }
      if (used == 0 || used != text.size() || n > 0xFFFFFFFFul) return Fail("a number expected");
      v.number = true;
      v.dword = DWORD(n);
    } else {
      v.text = std::move(text);
    }
    return true;
  }

  // Past white space; false at the end.
  bool Skip() {
    while (m_at < m_text.size() && std::iswspace(m_text[m_at])) ++m_at;
    return m_at < m_text.size();
  }
  bool Expect(wchar_t c) {
    if (!Skip() || m_text[m_at] != c) return Fail(std::string("'") + char(c) + "' expected");
    ++m_at;
    return true;
  }
  // A bare word: a key or value name, a GUID in braces, a keyword. A quoted name is taken as text.
  std::wstring Word() {
    if (!Skip()) return {};
    if (m_text[m_at] == L'\'') {
      std::wstring name;
      for (++m_at; m_at < m_text.size() && m_text[m_at] != L'\''; ++m_at) name += m_text[m_at];
      if (m_at < m_text.size()) ++m_at;
      return name;
    }
    const std::size_t start = m_at;
    if (m_text[m_at] == L'{') {  // {GUID}
      const std::size_t end = m_text.find(L'}', m_at);
      // A GUID's closing brace stands 37 characters after the opening one. Other braces give an
      // empty word with the position unmoved, and the callers report that as an error.
      if (end != std::wstring::npos && end - m_at == 37) {
        m_at = end + 1;
        return m_text.substr(start, 38);
      }
      return {};
    }
    // Braces, the equals sign and quotes end a word too, so a=s'x' needs no spaces.
    while (m_at < m_text.size() && !std::iswspace(m_text[m_at]) && m_text[m_at] != L'{' && m_text[m_at] != L'}' &&
           m_text[m_at] != L'=' && m_text[m_at] != L'\'')
      ++m_at;
    return m_text.substr(start, m_at - start);
  }

  // Keeps the first message only: the innermost failure is reported, and a caller's vaguer one is
  // ignored. The line is one more than the newlines before the position. Returning false lets
  // callers write return Fail(...).
  bool Fail(const std::string& what) {
    if (m_error.empty()) {
      std::size_t line = 1;
      for (std::size_t i = 0; i < m_at && i < m_text.size(); ++i) line += m_text[i] == L'\n';
      m_error = "line " + std::to_string(line) + ": " + what;
    }
    return false;
  }

  std::wstring m_text;
  std::size_t m_at = 0;
  std::string m_error;
};

// Writes the key's own values before going down to its children. The first failing status ends the
// recursion and is passed up unchanged.
DWORD Register(plat::RegKey& parent, const Key& key) {
  if (key.forceRemove) {
    const DWORD rc = parent.DeleteTree(key.name);
    // A key that is not there yet has nothing to remove, so that status is no failure.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
  }
  plat::RegKey k;
  DWORD rc = k.Create(parent, key.name);
  if (rc != ERROR_SUCCESS) return rc;
  for (const Value& v : key.values) {
    rc = v.number ? k.SetDword(v.name, v.dword) : k.SetString(v.name, v.text);
    if (rc != ERROR_SUCCESS) return rc;
  }
  for (const Key& child : key.keys)
    if ((rc = Register(k, child)) != ERROR_SUCCESS) return rc;
  return ERROR_SUCCESS;
}

// A key that is already gone counts as removed, so unregistering twice succeeds. Of a NoRemove key
// only the child keys are walked; the values listed for it stay.
DWORD Unregister(plat::RegKey& parent, const Key& key) {
  if (!key.noRemove) {
    const DWORD rc = parent.DeleteTree(key.name);
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
  }
  plat::RegKey k;
  DWORD rc = k.Open(parent, key.name, plat::RegAccess::ReadWrite);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  for (const Key& child : key.keys)
    if ((rc = Unregister(k, child)) != ERROR_SUCCESS) return rc;
  return ERROR_SUCCESS;
}

}  // namespace

HRESULT RunRegistrationScript(std::string_view script, const std::map<std::wstring, std::wstring>& replacements,
                              bool registering, std::string* error) {
  std::wstring text = plat::Utf8ToWideString(script);
  for (const auto& [name, value] : replacements) {
    const std::wstring marker = L"%" + name + L"%";
    // The search goes on after the inserted value, so a value that contains its own marker is not
    // replaced endlessly.
    for (std::size_t at = 0; (at = text.find(marker, at)) != std::wstring::npos; at += value.size())
      text.replace(at, marker.size(), value);
  }
  Parser parser(std::move(text));
  std::vector<Root> roots;
  if (!parser.Parse(roots)) {
    if (error) *error = parser.Error();
    return E_INVALIDARG;
  }
  plat::RegBatch batch;
  for (const Root& root : roots) {
    plat::RegKey top;
    // A failed open skips the keys through the check in the loop and is reported below in the same
    // way as a failed key.
    DWORD rc = top.Open(root.hive, L"", plat::RegAccess::ReadWrite);
    for (const Key& key : root.keys) {
      if (rc != ERROR_SUCCESS) break;
      rc = registering ? Register(top, key) : Unregister(top, key);
    }
    if (rc != ERROR_SUCCESS) {
      batch.Discard();
      if (error) *error = "the registry refused a change";
      return HRESULT_FROM_WIN32(rc);
    }
  }
  const DWORD rc = batch.Commit();
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

}  // namespace com
