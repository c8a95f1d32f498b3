// Named texts and the expansion of "$(Name)" references in templates; the
// status pages fill a manager from a stream's details and expand its header.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

class CVariableMgr {
 public:
  virtual ~CVariableMgr() = default;
  // Deletes the manager (one made with new).
  virtual void Destroy();
  // Appends the names the manager knows to the list and sorts the whole list
  // (UTF-16 order, case counts) without exact repeats; returns its length.
  virtual std::size_t GetNames(std::vector<std::wstring>& names) = 0;
  // The variable's text; out stays as it was when no variable has the name.
  virtual bool GetValue(const std::wstring& name, std::wstring& out) = 0;
  // Sets a known variable; with create, a name no variable has is added.
  virtual bool SetValue(const std::wstring& name, const std::wstring& text, bool create) = 0;
};

// Its own variables (names ignore case), then providers asked in order for
// names it does not hold. Providers are not owned and must outlive it.
class CSimpleVariableMgr : public CVariableMgr {
 public:
  explicit CSimpleVariableMgr(CVariableMgr* first = nullptr, CVariableMgr* second = nullptr);
  void AddProvider(CVariableMgr* provider);

  std::size_t GetNames(std::vector<std::wstring>& names) override;
  bool GetValue(const std::wstring& name, std::wstring& out) override;
  bool SetValue(const std::wstring& name, const std::wstring& text, bool create) override;

 private:
  struct NameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
  };
  std::map<std::wstring, std::wstring, NameLess> m_variables;
  std::vector<CVariableMgr*> m_providers;
};

struct VariableExpander {
  explicit VariableExpander(CVariableMgr* mgr = nullptr) : manager(mgr) {}
  std::wstring defaultText;  // what an unknown variable expands to
  CVariableMgr* manager;     // not owned; may be null
};

// Appends the template to out with "$(Name)" replaced by the variable's text
// and "$$" by "$". False when a "$" is followed by neither, or a reference is
// unfinished at the end (both are dropped); out then holds the rest expanded.
bool ExpandVariables(const VariableExpander& expander, const std::wstring& text, std::wstring& out);
