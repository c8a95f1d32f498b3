// The start page: the HTML view in the main window's client area while no configuration is shown. It
// opens the program's page "main.htm"; window.external is the frame's application object. UI thread only.
#pragma once

#include "common/ui/rich/vrn_html.h"

namespace q7::ui {

class CMainHTML : public CVrnHTML {
 public:
  static constexpr const wchar_t* kPage = L"main.htm";

  // The owner is the window whose actions the page's keys reach when the page does not take them.
  explicit CMainHTML(IVrnWindow* owner);

  void GetTypeName(std::string& name) override { name = "CMainHTML"; }
  IVrnWindow* GetOwner() const { return m_owner; }

 private:
  IVrnWindow* m_owner;
};

}  // namespace q7::ui
