/*
 * Finds texts by number; all the functions here go through the two-argument LoadStringResource,
 * which clears the target first so that no old text survives.
 */
#include "common/app/string_res.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/language.h"

std::wstring& LoadStringResource(std::wstring& out, UINT id) {
  out.clear();
  if (id == 0) return out;
  if (auto pack = GetLanguageModule()) {
    std::wstring_view text = pack->FindString(id);
    // The view is copied while pack is still in scope.
    if (!text.empty()) return out.assign(text);
  }
  return out.assign(GetResourceModule().FindString(id));
}

std::wstring LoadStringResource(UINT id) {
  std::wstring text;
  LoadStringResource(text, id);
  return text;
}

std::wstring FormatResourceText(UINT id, const std::wstring& argument) {
  return fmt::format(fmt::runtime(LoadStringResource(id)), argument);
}

void AssignResourceString(std::wstring& target, UINT id) { LoadStringResource(target, id); }
