// The framework's message box: the system box (MessageBoxW) centred over its
// owner by a CBT hook and registered as the application's modal dialog while
// it is up, and the presenter that q7 installs under a display backend for
// every VrnMessageBox form. A box with a detail text goes to the question
// dialog that SetDetailDialogMaker installs; without one, the system box shows
// it without the detail.
#pragma once

#include <functional>
#include <string>

#include "common/app/msgbox.h"
#include "common/app/services_fwd.h"

class CVrnMsgBox : public IVrnDialog {
 public:
  explicit CVrnMsgBox(HWND owner) : m_owner(owner) {}
  virtual ~CVrnMsgBox() = default;

  // IVrnDialog: a box has no window of the framework's.
  HWND GetHwnd() override { return nullptr; }
  IVrnWindow* GetWindow() override { return nullptr; }
  void Delete() override {}
  void SetDefaultButton(IVrnPushButton*) override {}
  void RunModal() override {}
  void Hook() override {}

  // MessageBoxW for the owner, centred on it; the pressed button's id.
  int Show(const wchar_t* text, const wchar_t* caption, UINT type);

  HWND GetOwner() const { return m_owner; }

 private:
  HWND m_owner;
};

namespace vrn::ui {

// Shows a box with a detail text: owner, caption (the title), text (the heading), detail, the icon
// (a system icon id), the buttons and the default buttons; the pressed button's id.
using DetailDialogMaker = std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption,
                                            const std::wstring& detail, int iconId, int buttons, int defaults)>;
void SetDetailDialogMaker(DetailDialogMaker maker);

// The owner a box without one gets: the modal dialog's window, else the main window.
HWND ResolveMessageBoxOwner(HWND owner);

// The presenter of vrn::msgbox under a display backend (any thread: the box shows on the owner's thread).
int PresentMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, const std::wstring* detail,
                      UINT style, int extraButtons);

}  // namespace vrn::ui
