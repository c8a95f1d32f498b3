// The nodes of the preference tree: groups and integer, text and byte values,
// each with its registered default, and the actions that visit them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Hive flags: the current user's part of the registry, the machine's part.
inline constexpr std::uint32_t kPrefHiveUser = 1;
inline constexpr std::uint32_t kPrefHiveMachine = 2;

class CPrefAction;
class CIntegerPref;
class CStringPref;
class CBinaryPref;

class CPref {
 public:
  using Children = std::map<std::string, std::unique_ptr<CPref>>;

  // A null registry name means the empty name.
  CPref(std::string name, const wchar_t* registryName);
  CPref(const CPref&) = delete;
  CPref& operator=(const CPref&) = delete;
  virtual ~CPref();

  virtual void Load(std::uint32_t hives);
  virtual void Reset();
  virtual bool Save(std::uint32_t hives);
  virtual bool Delete(std::uint32_t hives);
  // Groups: Enter, each child in name order, Leave. Values: the matching Visit.
  virtual void Accept(CPrefAction& action);

  const std::string& GetName() const { return m_name; }
  const std::wstring& GetRegistryName() const { return m_registryName; }
  CPref* GetParent() const { return m_parent; }
  void SetParent(CPref* parent) { m_parent = parent; }
  const Children& GetChildren() const { return m_children; }
  bool IsValue() const { return m_isValue; }

  // Takes ownership of a parentless child. A null child, one that has a parent
  // or one whose name a sibling already has is refused (false; the caller keeps it).
  bool AddChild(CPref* child);
  // Hands a child back to the caller; false when it is not this node's child.
  bool RemoveChild(CPref* child);
  // The node of a dotted key relative to this one; null when there is none.
  CPref* Find(std::string_view key);

  std::wstring GetRegistryKeyPath() const;
  std::wstring GetRegistryValueName() const;

 protected:
  CPref(std::string name, const wchar_t* registryName, bool isValue);

 private:
  std::string m_name;
  CPref* m_parent = nullptr;
  std::wstring m_registryName;
  Children m_children;
  bool m_isValue = false;
};

class CIntegerPref : public CPref {
 public:
  CIntegerPref(std::string name, const wchar_t* registryName, std::int32_t defaultValue);
  void Load(std::uint32_t hives) override;
  void Reset() override;
  bool Save(std::uint32_t hives) override;
  bool Delete(std::uint32_t hives) override;
  void Accept(CPrefAction& action) override;

  std::int32_t GetDefault() const { return m_default; }
  std::int32_t GetValue() const { return m_value; }
  void SetValue(std::int32_t value) { m_value = value; }

 private:
  std::int32_t m_default;
  std::int32_t m_value;
};

class CStringPref : public CPref {
 public:
  // The default text must outlive the node (a literal); null means "".
  CStringPref(std::string name, const wchar_t* registryName, const wchar_t* defaultText);
  void Load(std::uint32_t hives) override;
  void Reset() override;  // the expanded default; unchanged when expansion fails
  bool Save(std::uint32_t hives) override;
  bool Delete(std::uint32_t hives) override;
  void Accept(CPrefAction& action) override;

  const wchar_t* GetDefault() const { return m_default; }
  const std::wstring& GetValue() const { return m_value; }
  void SetValue(std::wstring value) { m_value = std::move(value); }

 private:
  const wchar_t* m_default;
  std::wstring m_value;
};

class CBinaryPref : public CPref {
 public:
  CBinaryPref(std::string name, const wchar_t* registryName);
  void Load(std::uint32_t hives) override;
  bool Save(std::uint32_t hives) override;
  bool Delete(std::uint32_t hives) override;
  void Accept(CPrefAction& action) override;

  const std::vector<std::uint8_t>& GetValue() const { return m_value; }
  void SetValue(const void* bytes, std::size_t size);

 private:
  std::vector<std::uint8_t> m_value;
};

class CPrefAction {
 public:
  virtual void Enter(CPref& pref) = 0;
  virtual void Leave(CPref& pref) = 0;
  virtual void VisitBinary(CBinaryPref& pref) = 0;
  virtual void VisitInteger(CIntegerPref& pref) = 0;
  virtual void VisitString(CStringPref& pref) = 0;

 protected:
  ~CPrefAction() = default;
};

// Reads a value in every form: a number's decimal text, a text's leading decimal number.
class CGetValueAction final : public CPrefAction {
 public:
  void Enter(CPref&) override {}
  void Leave(CPref&) override {}
  void VisitBinary(CBinaryPref& pref) override;
  void VisitInteger(CIntegerPref& pref) override;
  void VisitString(CStringPref& pref) override;

  std::wstring text;
  std::int32_t integer = 0;
  std::vector<std::uint8_t> bytes;
};

class CGetDefaultValueAction final : public CPrefAction {
 public:
  void Enter(CPref&) override {}
  void Leave(CPref&) override {}
  void VisitBinary(CBinaryPref&) override {}
  void VisitInteger(CIntegerPref& pref) override;
  void VisitString(CStringPref& pref) override;  // expanded; the raw default when that fails

  std::int32_t integer = 0;
  std::wstring text;
};

class CSetValueAction final : public CPrefAction {
 public:
  // integer := the whole text as decimal, else as hexadecimal ("0x" optional), else 0.
  explicit CSetValueAction(std::wstring value);
  explicit CSetValueAction(std::int32_t value);
  CSetValueAction(const void* bytes, std::size_t size);

  void Enter(CPref&) override {}
  void Leave(CPref&) override {}
  void VisitBinary(CBinaryPref& pref) override;
  void VisitInteger(CIntegerPref& pref) override;
  void VisitString(CStringPref& pref) override;

  std::wstring text;
  std::int32_t integer = 0;
  const void* bytes = nullptr;
  std::size_t size = 0;
};

namespace vrn::prefs_detail {
// Leading white space, a sign and the digits up to the first other character; 0 without digits.
std::int32_t ParseLeadingDecimal(std::wstring_view text);
// True when the whole text is one number in the base (16 accepts "0x"); clamped to 32 bits.
bool ParseWholeNumber(std::wstring_view text, int base, std::int32_t& out);
// Scans count integers separated by "," as "%i" does (0x hexadecimal, leading 0 octal).
bool ScanIntegers(std::wstring_view text, std::int32_t* out, int count);
}  // namespace vrn::prefs_detail
