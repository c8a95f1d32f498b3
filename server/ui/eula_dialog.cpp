/*
 * Shows an RTF text file in a dialog's rich edit. The constructor sets the edit up, and
 * OnInitDialog has it pull the file through EulaStream::Read, piece by piece, before the focus
 * goes to the close button.
 */
#include "server/ui/about_dialog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/ui/controls/vrn_rich_edit.h"
#include "platform/base/unicode.h"
#include "platform/comctl/rich_edit.h"
#include "platform/ui/scrollbar.h"

namespace q7::ui {
namespace {

constexpr int kTextCaption = 12224;

// EM_STREAMIN's source: the file opened at the first call, then at most what the edit asks for per call.
struct EulaStream {
  std::string path;
  int fd = -1;
  bool opened = false;

  ~EulaStream() {
    if (fd >= 0) ::close(fd);
  }

  // The edit calls this until it returns nonzero, which ends the stream as an error, or reports
  // zero bytes, which is the end of the file.
  static DWORD Read(DWORD_PTR cookie, BYTE* buffer, LONG wanted, LONG* got) {
    auto* self = reinterpret_cast<EulaStream*>(cookie);
    *got = 0;
    if (!self->opened) {
      // Set before the open, so a file that cannot be opened is not tried again.
      self->opened = true;
      self->fd = ::open(self->path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (self->fd < 0) return 1;
    for (;;) {
      const ssize_t n = ::read(self->fd, buffer, static_cast<std::size_t>(wanted));
      // A read interrupted by a signal is repeated, not taken as a failure.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return 1;
      *got = static_cast<LONG>(n);
      return 0;
    }
  }
};

}  // namespace

CEULADialog::CEULADialog(std::wstring path)
    : CVrnLayoutDialog<CVrnCloseDialog>(L"Q7_EULA_DLG.UI"), m_path(std::move(path)) {
  detail::SetFileDialogProperties(*this, "EULADialog", kTextCaption);
  GetControl("EULAEdit", m_edit);
  // Lines wrap at the edit's width.
  if (m_edit) m_edit->SetAutoHScroll(false);
}

CEULADialog::~CEULADialog() = default;

bool CEULADialog::OnInitDialog() {
  CVrnLayoutDialog<CVrnCloseDialog>::OnInitDialog();
  if (m_edit && m_edit->GetHwnd()) {
    // May live on the stack: EM_STREAMIN makes its callbacks before SendMessageW returns.
    EulaStream source;
    source.path = plat::WideToUtf8String(m_path);
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&source), 0, &EulaStream::Read};
    SendMessageW(m_edit->GetHwnd(), EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
    SendMessageW(m_edit->GetHwnd(), EM_SHOWSCROLLBAR, SB_VERT, TRUE);
  }
  if (CVrnButton* close = GetCloseButton()) close->SetFocus();
  return true;
}

}  // namespace q7::ui
