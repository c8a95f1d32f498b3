// Dialog objects: a C++ object that owns a dialog's procedure, beside the
// window objects of window_impl.h. Its message map answers for the dialog:
// a message it takes has its result stored in DWLP_MSGRESULT (or returned
// itself, for the messages that answer so); what it leaves goes to the
// default dialog processing of "#32770".
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/window_impl.h"

template <class TBase = CWindow>
class CDialogImplBaseT : public CWindowImplRoot<TBase> {
 public:
  CDialogImplBaseT() = default;
  CDialogImplBaseT(const CDialogImplBaseT&) = delete;
  CDialogImplBaseT& operator=(const CDialogImplBaseT&) = delete;
  ~CDialogImplBaseT() override {
    if (this->m_hWnd && plat::ui::detail::FindObject(this->m_hWnd, &s_kind) == static_cast<void*>(this))
      plat::ui::detail::UnbindObject(this->m_hWnd, &s_kind);
    this->m_hWnd = nullptr;
  }

  virtual DLGPROC GetDialogProc() { return &DialogProc; }
  // After the last message of a destroyed dialog, with its old handle.
  virtual void OnFinalMessage(HWND) {}

  // The procedure CreateDialogParamW is given: binds the creating object on
  // the first message, then hands over to GetDialogProc's procedure.
  static LONG_PTR StartDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CDialogImplBaseT*>(plat::ui::detail::BindPendingObject(hWnd, &s_kind));
    if (!self) return FALSE;
    self->m_hWnd = hWnd;
    DLGPROC proc = self->GetDialogProc();
    ::SetWindowLongPtrW(hWnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    return proc(hWnd, uMsg, wParam, lParam);
  }
  static LONG_PTR DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CDialogImplBaseT*>(plat::ui::detail::FindObject(hWnd, &s_kind));
    if (!self) return FALSE;
    MSG msg{hWnd, uMsg, wParam, lParam, 0, {0, 0}};
    const MSG* outer = self->m_pCurrentMsg;
    self->m_pCurrentMsg = &msg;
    LRESULT result = 0;
    BOOL handled = self->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result, 0);
    self->m_pCurrentMsg = outer;
    LONG_PTR answer = FALSE;
    if (handled) {
      if (plat::ui::detail::DialogAnswersDirectly(uMsg)) {
        answer = result;
      } else {
        if (::IsWindow(hWnd)) ::SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, result);
        answer = TRUE;
      }
    }
    if (uMsg == WM_NCDESTROY) self->m_dwState |= plat::ui::detail::kWindowDestroyed;
    if ((self->m_dwState & plat::ui::detail::kWindowDestroyed) && !outer) {
      HWND old = self->m_hWnd;
      self->m_hWnd = nullptr;
      self->m_dwState &= ~plat::ui::detail::kWindowDestroyed;
      plat::ui::detail::UnbindObject(old, &s_kind);
      self->OnFinalMessage(old);
    }
    return answer;
  }

  // Makes the dialog from template id of the module; null when it could not be made.
  HWND Create(HINSTANCE module, int templateId, HWND parent, LPARAM init = 0) {
    if (this->m_hWnd) return plat::ui::detail::RefuseSecondWindow();
    if (!plat::ui::detail::PushPendingObject(this, &s_kind)) return nullptr;
    HWND made = ::CreateDialogParamW(module, reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(templateId)),
                                     parent, &StartDialogProc, init);
    plat::ui::detail::DropPendingObject(this);
    return made;
  }
  BOOL DestroyWindow() { return ::DestroyWindow(this->m_hWnd); }

  // The default dialog processing of the message being processed.
  LRESULT DefWindowProc() {
    const MSG* m = this->m_pCurrentMsg;
    return m ? DefWindowProc(m->message, m->wParam, m->lParam) : 0;
  }
  // The default dialog processing, without the dialog's own procedure.
  LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return plat::ui::DefDialogProcessing(this->m_hWnd, uMsg, wParam, lParam);
  }

 private:
  static inline const char s_kind = 0;
};

template <class T, class TBase = CWindow>
class CDialogImpl : public CDialogImplBaseT<TBase> {
 public:
  // T names its template: enum { IDD = ... }, or overrides Create's id.
  HWND Create(HWND parent, LPARAM init = 0) { return CDialogImplBaseT<TBase>::Create(nullptr, T::IDD, parent, init); }
  using CDialogImplBaseT<TBase>::Create;
};
