#include "common/ui/controls/static_path_edit.h"

#include <climits>
#include <vector>

#include "platform/gdi/path_compact.h"
#include "platform/ui/paint.h"

// ---- static edit

CVrnStaticEdit::CVrnStaticEdit() {
  SetClientEdge(false);
  SetPreferredHeight(60);
  SetLines(3);
  SetMultiLine(true);
  SetReadOnly(true);
  SetTabStop(false);
}

void CVrnStaticEdit::SetText(const std::wstring& text) {
  std::wstring lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;  // CR LF: its LF stays
    lf += text[i];
  }
  std::wstring crlf;
  crlf.reserve(lf.size() + lf.size() / 8);
  for (wchar_t c : lf) {
    if (c == L'\n') crlf += L'\r';
    crlf += c;
  }
  CVrnEdit::SetText(crlf);
  UpdateScrollBar();
}

void CVrnStaticEdit::UpdateScrollBar() {
  if (!m_hWnd) return;
  HDC dc = ::GetDC(m_hWnd);
  if (!dc) return;
  HGDIOBJ old = SelectObject(dc, m_font.GetFont());
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  RECT calc = client;
  const int height = DrawTextW(dc, m_held.c_str(), static_cast<int>(m_held.size()), &calc,
                               DT_EDITCONTROL | DT_CALCRECT | DT_NOPREFIX);
  // An empty text measures 0 high and fits.
  if (height != 0 || m_held.empty()) {
    const bool taller = height != 0 && calc.bottom - calc.top > client.bottom - client.top;
    SetStyle(taller ? (m_style | WS_VSCROLL) : (m_style & ~DWORD{WS_VSCROLL}));
  }
  SelectObject(dc, old);
  ::ReleaseDC(m_hWnd, dc);
}

LRESULT CVrnStaticEdit::OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
  UpdateScrollBar();
  handled = FALSE;
  return 0;
}

// ---- path edit

bool CVrnPathEdit::ShowsWholePath() const { return m_focused && !GetReadOnly(); }

void CVrnPathEdit::SetPath(const std::wstring& path) {
  if (path == m_path) return;
  m_path = path;
  CompactPath();
}

void CVrnPathEdit::ClearPath() {
  if (m_path.empty()) return;
  m_path.clear();
  CompactPath();
}

void CVrnPathEdit::Show(const std::wstring& text) {
  // What it shows already is not written again: a resize to the same picture changes nothing.
  if (m_hWnd && text == GetText()) return;
  const DWORD before = m_flags & kFlagCompacting;
  m_flags |= kFlagCompacting;
  SetText(text);
  m_flags = (m_flags & ~kFlagCompacting) | before;
}

void CVrnPathEdit::CompactPath() {
  if (ShowsWholePath() || m_path.empty()) {
    Show(m_path);
    return;
  }
  // The room for text: the edit's text area, or before there is a window the layout's measure.
  int width = m_measured.cx;
  if (m_hWnd) {
    RECT area{};
    ::SendMessageW(m_hWnd, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
    width = area.right - area.left;
  }
  HDC dc = m_hWnd ? ::GetDC(m_hWnd) : ::GetDC(nullptr);
  std::vector<wchar_t> buffer(m_path.begin(), m_path.end());
  buffer.push_back(L'\0');
  bool compacted = false;
  if (dc) {
    // Measured in the font the edit shows it in, so that what is shown fits.
    HGDIOBJ old = SelectObject(dc, m_font.GetFont());
    compacted = PathCompactPathW(dc, buffer.data(), static_cast<UINT>(std::max(0, width))) != FALSE;
    SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
  }
  Show(compacted ? std::wstring(buffer.data()) : m_path);
}

void CVrnPathEdit::OnEnUpdate() {
  if (!(m_flags & (kFlagCreating | kFlagCompacting))) m_path = GetText();
  CVrnEdit::OnEnUpdate();
}

LRESULT CVrnPathEdit::OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
  CompactPath();
  handled = FALSE;
  return 0;
}

LRESULT CVrnPathEdit::OnReflectedUpdate(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (HIWORD(wParam) != EN_UPDATE) {
    handled = FALSE;
    return 0;
  }
  OnEnUpdate();
  return 0;
}

LRESULT CVrnPathEdit::OnFocus(UINT message, WPARAM, LPARAM, BOOL& handled) {
  // Typing edits the whole path: it shows while the focus is here, shortened again once it leaves.
  m_focused = message == WM_SETFOCUS;
  if (!GetReadOnly()) CompactPath();
  handled = FALSE;
  return 0;
}
