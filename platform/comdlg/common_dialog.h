// What every common dialog of our own shares: the reason of the last failure (CommDlgExtendedError, per
// thread) and the provider seam through which a caller's test answers a dialog instead of showing it.
#pragma once

#include "platform/base/types.h"

struct CHOOSEFONTW;

// CommDlgExtendedError's codes.
inline constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
inline constexpr DWORD CDERR_INITIALIZATION = 0x0002;

// The reason the calling thread's last common dialog failed; 0 after a success or a cancel.
DWORD CommDlgExtendedError();

namespace plat::comdlg {

// Answers common dialogs in place of showing them. Each call returns true when it answered, with the
// answer in *result (and the dialog's structure filled as the dialog would); false lets the dialog run.
class IDialogProvider {
 public:
  virtual ~IDialogProvider() = default;
  virtual bool ChooseFont(CHOOSEFONTW* choose, BOOL* result) = 0;
};

// The provider for every thread (null: none); the caller keeps it alive while it is set.
void SetDialogProvider(IDialogProvider* provider);
IDialogProvider* GetDialogProvider();

namespace detail {
void SetExtendedError(DWORD code);
}  // namespace detail

}  // namespace plat::comdlg
