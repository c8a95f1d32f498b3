/*
 * Keeps font resources by name and notifies observers when a setter changes one. BeginUpdate and
 * EndUpdate bracket a group of changes by switching the notifier off and on.
 */
#include "common/ui/core/font_mgr.h"

CVrnFontMgr::~CVrnFontMgr() {
  m_notifier.Reset();  // the observers first, then the fonts they were told of
  m_fonts.clear();
}

void CVrnFontMgr::BeginUpdate() {
  if (INotifier* notifier = m_notifier.Peek()) notifier->Enable(false);
}

void CVrnFontMgr::EndUpdate() {
  if (INotifier* notifier = m_notifier.Peek()) {
    // Enabling comes first so that the notification after it can go out; it is sent even if
    // nothing was set in between.
    notifier->Enable(true);
    Changed();
  }
}

CFontResource& CVrnFontMgr::Replace(const std::string& name) {
  // emplace would keep an existing entry, so the old one is erased first. References to the old
  // resource end here.
  m_fonts.erase(name);
  return *m_fonts.emplace(name, std::make_unique<CFontResource>()).first->second;
}

void CVrnFontMgr::SetFontFromHandle(const std::string& name, HFONT font) {
  Replace(name).SetFromFont(font);
  Changed();
}

void CVrnFontMgr::SetFont(const std::string& name, int pointSize, const std::wstring& faceName) {
  CFontResource& font = Replace(name);
  font.SetPointSize(pointSize);
  font.SetFaceName(faceName);
  Changed();
}

void CVrnFontMgr::SetLogFont(const std::string& name, const LOGFONTW* font) {
  // A null description removes the name.
  if (font != nullptr) Replace(name).SetLogFont(*font);
  else m_fonts.erase(name);
  Changed();
}

std::size_t CVrnFontMgr::RemoveFont(const std::string& name) { return m_fonts.erase(name); }

HFONT CVrnFontMgr::GetFont(const std::string& name) {
  auto it = m_fonts.find(name);
  if (it == m_fonts.end()) it = m_fonts.emplace(name, std::make_unique<CFontResource>()).first;
  return it->second->GetFont();
}
