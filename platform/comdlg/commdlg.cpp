/*
 * Checks a colour request, offers it to the installed provider and runs the built-in dialog if the
 * provider declines. Failures leave a code in a per-thread variable that CommDlgExtendedError
 * reads; the provider pointer is shared by all threads.
 */
#include "platform/comdlg/commdlg.h"

#include <atomic>

#include "platform/comdlg/color_dialog.h"

namespace {
thread_local DWORD t_lastError = 0;
std::atomic<plat::comdlg::IDialogProvider*> g_provider{nullptr};

BOOL Fail(DWORD error) {
  t_lastError = error;
  return FALSE;
}
}  // namespace

BOOL ChooseColorW(CHOOSECOLORW* cc) {
  if (!cc || cc->lStructSize != sizeof(CHOOSECOLORW)) return Fail(CDERR_STRUCTSIZE);
  if (!cc->lpCustColors) return Fail(CDERR_INITIALIZATION);
  if ((cc->Flags & CC_ENABLEHOOK) && !cc->lpfnHook) return Fail(CDERR_NOHOOK);
  if (cc->hwndOwner && !IsWindow(cc->hwndOwner)) return Fail(CDERR_INITIALIZATION);
  t_lastError = 0;
  BOOL result = FALSE;
  if (plat::comdlg::IDialogProvider* provider = g_provider.load()) {
    if (provider->ChooseColor(*cc, result)) return result;
  }
  const int answer = plat::comdlg::detail::RunColorDialog(*cc);
  // Cancel and failure both return FALSE; only the failure sets a code, so a caller tells them
  // apart by CommDlgExtendedError being 0.
  if (answer < 0) return Fail(CDERR_INITIALIZATION);
  return answer == 1 ? TRUE : FALSE;
}

DWORD CommDlgExtendedError() { return t_lastError; }

namespace plat::comdlg {
IDialogProvider* SetDialogProvider(IDialogProvider* provider) { return g_provider.exchange(provider); }
IDialogProvider* GetDialogProvider() { return g_provider.load(); }
void detail::SetDialogError(DWORD error) { t_lastError = error; }
}  // namespace plat::comdlg
