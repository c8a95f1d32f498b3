// The program's named fonts. Each name holds a font resource whose handle
// comes from the shared font cache; observers attached to the subject (kind
// 11, mask kFontsChanged) hear of every change. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "common/app/services_fwd.h"
#include "common/ui/core/resources.h"
#include "common/ui/core/subject.h"

// The font manager's one change code: the set of fonts changed.
inline constexpr DWORD kFontsChanged = 0x100;

class CVrnFontMgr final : public CSubject, public IFontMgr {
 public:
  CVrnFontMgr() = default;
  CVrnFontMgr(const CVrnFontMgr&) = delete;
  CVrnFontMgr& operator=(const CVrnFontMgr&) = delete;

  int GetKind() override { return kSubjectFontMgr; }
  INotifier* GetNotifier() override { return m_notifier.Get(); }

  // Without a notifier (nobody asked for one yet) both do nothing.
  void BeginUpdate() override;
  void EndUpdate() override;
  // Each setter replaces the name's font resource with a new one, then notifies.
  void SetFontFromHandle(const std::string& name, HFONT font) override;
  void SetFont(const std::string& name, int pointSize, const std::wstring& faceName) override;
  void SetLogFont(const std::string& name, const LOGFONTW* font) override;
  std::size_t RemoveFont(const std::string& name) override;
  // An absent name is added with an all-zero description.
  HFONT GetFont(const std::string& name) override;
  ISubject* GetSubject() override { return this; }
  void Release() override { delete this; }

 private:
  ~CVrnFontMgr();
  CFontResource& Replace(const std::string& name);
  void Changed() { m_notifier.Notify(this, kFontsChanged); }

  std::unordered_map<std::string, std::unique_ptr<CFontResource>> m_fonts;
  CSubjectNotifier m_notifier;
};
