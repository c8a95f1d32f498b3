// A close or OK/Cancel dialog whose content comes from a UI description
// resource: the constructor builds every control of the description into a
// content panel in row 1 of the root panel, so a derived constructor finds
// them by name (FindControl, GetControl<T>). A class that no factory knows is
// left out and the dialog still opens. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "common/app/async_execute.h"
#include "common/ui/controls/std_dialogs.h"
#include "common/ui/controls/windowless_panel.h"
#include "common/ui/core/ui_builder.h"

template <class TBase>
class CVrnLayoutDialog : public TBase {
 public:
  // The name is not copied (callers pass a literal); the extension factory (may be null) goes to the builder,
  // which releases it.
  explicit CVrnLayoutDialog(const wchar_t* resourceName, IVrnCtrlFactoryEx* extension = nullptr)
      : m_resourceName(resourceName) {
    m_content = new CVrnWindowlessPanel();
    m_content->SetWeightX(1);
    m_content->SetWeightY(1);
    m_content->SetAlignX(kAlignFill);
    m_content->SetAlignY(kAlignFill);
    m_content->SetLayoutRow(1);
    this->GetRootPanel().AddChild(m_content);
    m_builder = new CDefaultUIBuilder(std::wstring(resourceName ? resourceName : L""), m_content, extension);
  }
  // The builder goes first; the root panel then deletes the controls.
  ~CVrnLayoutDialog() override { delete m_builder; }

  // Runs the work on the dialog's thread once the current message is done; false (nothing runs) without a window.
  bool PostAsync(std::function<void()> work) {
    if (!this->m_hWnd) return false;
    this->PostExecute(new CVrnAsyncLambda(std::move(work)));
    return true;
  }

  IVrnWindow* FindControl(std::string_view name) const { return m_builder->FindControl(name); }
  template <class T>
  T* GetControl(const char* name, T*& out) const {
    return m_builder->GetControl(name, out);
  }

  const wchar_t* GetResourceName() const { return m_resourceName; }
  CVrnWindowlessPanel* GetContentPanel() const { return m_content; }
  CDefaultUIBuilder& GetBuilder() const { return *m_builder; }

 private:
  const wchar_t* m_resourceName;
  CVrnWindowlessPanel* m_content;  // owned by the root panel
  CDefaultUIBuilder* m_builder;    // owned
};

extern template class CVrnLayoutDialog<CVrnCloseDialog>;
extern template class CVrnLayoutDialog<CVrnOkCancelDialog>;
