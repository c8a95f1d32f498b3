/*
 * Builds a small dialog with a centred bold message over a moving progress bar, and closes it when
 * the caller's event is set. The constructor only assembles the control tree; frame style, marquee
 * and timer need live windows and follow in OnInitDialog. From then on each timer tick polls the
 * event and ends the dialog through OnOK, although the OK button itself is hidden.
 */
#include "common/ui/controls/wait_dialog.h"

#include "common/ui/controls/panel.h"
#include "platform/ui/dialog.h"

namespace {
// WS_BORDER, WS_SYSMENU, WS_THICKFRAME, DS_MODALFRAME and DS_3DLOOK go; the caption comes back whole.
constexpr DWORD kWaitStyleRemoved = 0x8C0084;
// WS_EX_DLGMODALFRAME and WS_EX_WINDOWEDGE go.
constexpr DWORD kWaitExStyleRemoved = 0x101;
}  // namespace

CWaitEventDialog::CWaitEventDialog(plat::FdEvent& event) : m_event(&event) {
  SetPreferredWidth(320);
  SetPreferredHeight(1);
  SetText(L"Please Wait...");
  CVrnWindowlessPanel& root = GetRootPanel();
  root.SetBorder(0);
  root.SetCellSpacing(0);
  auto* outer = new CVrnPanel();
  outer->SetAlignX(kAlignFill);
  outer->SetAlignY(kAlignFill);
  outer->SetWeightX(1);
  outer->SetWeightY(1);
  outer->SetCellSpacing(0);
  outer->SetBackColor(RGB(0xFF, 0xFF, 0xFF));
  auto* inner = new CVrnPanel();
  inner->SetAlignX(kAlignFill);
  inner->SetAlignY(kAlignFill);
  inner->SetWeightX(1);
  inner->SetWeightY(1);
  // The white outer panel has no spacing of its own, so this border keeps the message and the bar
  // 8 units off its edge.
  inner->SetBorder(8);
  m_message = new CVrnStatic();
  m_message->SetAlignX(kAlignFill);
  m_message->SetWeightX(1);
  m_message->SetTextStyle(SS_CENTER);
  m_message->FontResource().SetBold(true);
  inner->AddChild(m_message);
  m_progress = new CVrnProgressBar();
  m_progress->SetAlignX(kAlignFill);
  m_progress->SetWeightX(1);
  // The marquee only: the other two bits the wait bar was once given mean nothing to a progress bar.
  m_progress->SetStyle(m_progress->GetStyle() | PBS_MARQUEE);
  m_progress->SetLayoutRow(1);
  inner->AddChild(m_progress);
  outer->AddChild(inner);
  root.AddChild(outer);
  auto* rule = new CVrnHorizontalRule();
  rule->SetAlignX(kAlignFill);
  rule->SetWeightX(1);
  // Row 1 puts the line under the white area, between it and the button area.
  rule->SetLayoutRow(1);
  root.AddChild(rule);
  GetBottomArea()->SetBorder(8);
  GetOkButton()->SetVisible(false);
}

CWaitEventDialog::~CWaitEventDialog() { m_event = nullptr; }  // the event stays open: it is the caller's

bool CWaitEventDialog::OnInitDialog() {
  const bool answer = CVrnOkCancelDialog::OnInitDialog();
  // Bits are removed before others are added. WS_BORDER is in the mask but also part of WS_CAPTION
  // (0x800000 | 0x400000), so it ends up set. SWP_FRAMECHANGED makes the window recalculate its
  // frame, which a style change alone does not do.
  CWindow::ModifyStyle(kWaitStyleRemoved, WS_CAPTION, SWP_FRAMECHANGED);
  CWindow::ModifyStyleEx(kWaitExStyleRemoved, WS_EX_TOOLWINDOW, SWP_FRAMECHANGED);
  // The bar moves only if it has PBS_MARQUEE, set in the constructor, and also gets this message;
  // 0 keeps the default speed.
  if (HWND bar = m_progress->GetHwnd()) ::SendMessageW(bar, PBM_SETMARQUEE, TRUE, 0);
  ::SetTimer(m_hWnd, kWaitDialogTimer, kWaitDialogPeriodMs, nullptr);
  return answer;
}

LRESULT CWaitEventDialog::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam != kWaitDialogTimer) {
    handled = FALSE;
    return 0;
  }
  // The wait blocks the UI thread, hence its short limit. An event set 50 ms after a tick is
  // noticed at the next one, about 150 ms later.
  if (m_event && m_event->Wait(kWaitDialogEventWaitMs)) OnOK();
  return 0;
}
