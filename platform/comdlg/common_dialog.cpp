/*
 * Keeps the last failure code per thread and one provider pointer for the process, which is atomic
 * so that threads can replace and read it.
 */
#include "platform/comdlg/common_dialog.h"

#include <atomic>

namespace {
thread_local DWORD g_extendedError = 0;
std::atomic<plat::comdlg::IDialogProvider*> g_provider{nullptr};
}  // namespace

DWORD CommDlgExtendedError() { return g_extendedError; }

namespace plat::comdlg {
void SetDialogProvider(IDialogProvider* provider) { g_provider.store(provider); }
IDialogProvider* GetDialogProvider() { return g_provider.load(); }
namespace detail {
void SetExtendedError(DWORD code) { g_extendedError = code; }
}  // namespace detail
}  // namespace plat::comdlg
