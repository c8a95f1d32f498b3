/*
 * Looks up and stores named texts and expands references to them in templates. A manager's own
 * variables come before its providers, which are asked in the order they were added.
 * ExpandVariables reads a template one character at a time and needs only GetValue from the
 * manager.
 */
#include "common/app/variables.h"

#include <algorithm>
#include <cwchar>

void CVariableMgr::Destroy() { delete this; }

bool CSimpleVariableMgr::NameLess::operator()(const std::wstring& a, const std::wstring& b) const {
  return ::wcscasecmp(a.c_str(), b.c_str()) < 0;
}

CSimpleVariableMgr::CSimpleVariableMgr(CVariableMgr* first, CVariableMgr* second) {
  AddProvider(first);
  AddProvider(second);
}

void CSimpleVariableMgr::AddProvider(CVariableMgr* provider) {
  if (provider) m_providers.push_back(provider);
}

std::size_t CSimpleVariableMgr::GetNames(std::vector<std::wstring>& names) {
  for (const auto& [name, text] : m_variables) names.push_back(name);
  for (CVariableMgr* p : m_providers) p->GetNames(names);
  // Sorting first makes every exact repeat adjacent, so none survives.
  std::sort(names.begin(), names.end());
  // Only exact repeats go: "Name" from one provider and "name" from another both stay, although a
  // lookup here treats them as one.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names.size();
}

bool CSimpleVariableMgr::GetValue(const std::wstring& name, std::wstring& out) {
  if (auto it = m_variables.find(name); it != m_variables.end()) {
    out = it->second;
    return true;
  }
  for (CVariableMgr* p : m_providers)
    if (p->GetValue(name, out)) return true;
  return false;
}

bool CSimpleVariableMgr::SetValue(const std::wstring& name, const std::wstring& text, bool create) {
  if (auto it = m_variables.find(name); it != m_variables.end()) {
    it->second = text;
    return true;
  }
  // Providers are called with create off, so a new name is never added to one of them; it ends up
  // in this manager's own map.
  for (CVariableMgr* p : m_providers)
    if (p->SetValue(name, text, false)) return true;
  if (!create) return false;
  m_variables.emplace(name, text);
  return true;
}

bool ExpandVariables(const VariableExpander& expander, const std::wstring& text, std::wstring& out) {
  enum class State { Text, Dollar, Name } state = State::Text;
  bool ok = true;
  std::wstring name;
  for (wchar_t c : text) {
    switch (state) {
      case State::Text:
        if (c == L'$')
          state = State::Dollar;
        else
          out += c;
        break;
      case State::Dollar:
        if (c == L'$') {
          out += L'$';
          state = State::Text;
        } else if (c == L'(') {
          name.clear();
          state = State::Name;
        } else {
          // The "$" and the character after it are both dropped and expansion goes on: "A$xB"
          // appends "AB" and the result is false.
          ok = false;
          state = State::Text;
        }
        break;
      case State::Name:
        if (c == L')') {
          std::wstring value;
          // An unknown name is no error: the default text stands in and the result stays true.
          if (!expander.manager || !expander.manager->GetValue(name, value)) value = expander.defaultText;
          out += value;
          state = State::Text;
        } else {
          name += c;
        }
        break;
    }
  }
  // Ending in Dollar or Name means the template stopped inside a reference, such as "$(Name"
  // without its bracket.
  return ok && state == State::Text;
}
