/*
 * Shows the traffic of one item's transport in a read-only terminal and keeps the two threads
 * involved apart. SetItem moves the view from one transport to the next; while the check box is
 * ticked, ConnectObservers has the transport hand its bytes to OnTransportBytes, which turns them
 * into printable runs in m_pending. The window's timer then calls FlushTerminal, which takes the
 * runs over, wraps and colours them and trims old lines. Both threads use m_pending, so it is
 * touched under m_pendingLock. A UI description may lack the check box or the terminal, so their
 * pointers are tested before use.
 */
#include "server/ui/transport_view.h"

#include <cstring>

#include "common/app/event.h"
#include "common/app/string_res.h"
#include "common/ui/bars/menu.h"
#include "common/ui/controls/checkable_button.h"
#include "common/ui/core/ui_builder.h"
#include "common/ui/core/window_interfaces.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/global_memory.h"
#include "platform/ui/input.h"
#include "platform/ui/scrollbar.h"
#include "server/core/context.h"
#include "server/core/input_stream.h"
#include "server/core/item.h"
#include "server/transports/transport.h"

namespace q7 {

CDefaultTransportView::CDefaultTransportView(const wchar_t* description) {
  SetAlignX(kAlignFill);
  SetAlignY(kAlignFill);
  SetCellSpacing(2);
  SetWeightX(1);
  SetWeightY(1);
  // The actions come before the controls, because CreateControls looks them up with FindAction to
  // build the context menu.
  CreateActions();
  CreateControls(description ? description : L"Q7_DEFAULT.UI");
  InitCharFormats();
  SetActionHandler(this);
}

CDefaultTransportView::~CDefaultTransportView() {
  // The observers call into this object from the transport's thread: they go before it does (this class's
  // DetachTransport: a derived view's part is gone already).
  CDefaultTransportView::DetachTransport();
  SetActionHandler(nullptr);
}

void CDefaultTransportView::CreateActions() {
  CVrnAction* copy = NewAction(GetActions(), kCopyAction, kCopyImageId, false);
  copy->SetText(LoadStringResource(kCopyTextId));
  copy->SetHandler([this](CVrnAction* action) { OnCopy(action); });
  CVrnAction* clear = NewAction(GetActions(), kClearAction, 0, false);
  clear->SetHandler([this](CVrnAction* action) { OnClear(action); });
}

void CDefaultTransportView::CreateControls(const wchar_t* description) {
  m_builder = std::make_unique<CDefaultUIBuilder>(std::wstring(description), this, nullptr);
  if (m_builder->GetControl("TerminalCB", m_liveUpdate)) {
    // Unticked at the start, so AttachTransport connects no observers until the user ticks the
    // box.
    m_liveUpdate->SetCheck(false);
    m_liveUpdate->ClickEvent.Add(new vrn::CEventHandlerImplT<CDefaultTransportView, CWin32Args>(
        this, &CDefaultTransportView::OnLiveUpdateClicked));
  }
  if (m_builder->GetControl("Terminal", m_terminal)) {
    m_terminal->SetAutoVScroll(true);
    m_terminal->SetReadOnly(true);
    m_terminal->SetStyle(m_terminal->GetStyle() | WS_VSCROLL);
    m_terminal->SetExStyle((m_terminal->GetExStyle() | WS_EX_STATICEDGE) & ~static_cast<DWORD>(WS_EX_CLIENTEDGE));
    m_terminal->OnContextMenu.Add(new vrn::CEventHandlerImplT<CDefaultTransportView, CWin32PosArgs>(
        this, &CDefaultTransportView::OnTerminalContextMenu));
  }
  m_contextMenu = std::make_unique<CVrnPopupMenu>(0);
  auto* copy = new CVrnMenuItem(FindAction(kCopyAction), kCopyAction);
  copy->separatorAfter = true;
  m_contextMenu->AddChild(copy, false);
  m_contextMenu->AddChild(new CVrnMenuItem(FindAction(kClearAction), kClearAction), true);
}

void CDefaultTransportView::InitCharFormats() {
  // cbSize tells the rich edit which structure it is given, and dwMask which members count:
  // without CFM_BACKCOLOR the value in crBackColor is ignored. So received text brings its own
  // black background, while sent and overflow text set just the text colour.
  auto fill = [](CHARFORMAT2W& format, COLORREF text, bool background) {
    std::memset(&format, 0, sizeof(format));
    format.cbSize = sizeof(format);
    format.dwMask = CFM_COLOR | (background ? CFM_BACKCOLOR : 0);
    format.crTextColor = text;
    format.crBackColor = RGB(0, 0, 0);
  };
  fill(m_receivedFormat, kReceivedColor, true);
  fill(m_sentFormat, kSentColor, false);
  fill(m_overflowFormat, kOverflowColor, false);
  m_sentFormat.crBackColor = m_overflowFormat.crBackColor = 0;
}

void CDefaultTransportView::OnCreated() {
  CVrnPanel::OnCreated();
  // The formats below go to the rich edit as window messages, so they need its handle and are sent
  // here, not in the constructor.
  if (!m_terminal || !m_terminal->GetHwnd()) return;
  m_terminal->SetNormalCharFormat(m_receivedFormat);
  ::SendMessageW(m_terminal->GetHwnd(), EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&m_receivedFormat));
  ::SendMessageW(m_terminal->GetHwnd(), EM_SETBKGNDCOLOR, 0, RGB(0, 0, 0));
}

CTransport* CDefaultTransportView::GetTransport(const std::shared_ptr<CItem>& item) {
  if (!item) return nullptr;
  CInputStream* input = item->GetInputStream();
  return input ? input->GetDevice().GetTransport() : nullptr;
}

void CDefaultTransportView::SetItem(std::weak_ptr<CItem> item) {
  // The old transport is found through m_item, so it must be detached before m_item changes. The
  // reset then drops what the old item left in the pending list and in the terminal.
  DetachTransport();
  m_item = std::move(item);
  AttachTransport();
  ResetView();
}

void CDefaultTransportView::DetachTransport() {
  // The local reference keeps the item alive until the observers are off its transport. If the
  // item is already gone, the transport is null and just the ids are reset.
  const std::shared_ptr<CItem> item = m_item.lock();
  DisconnectObservers(GetTransport(item));
  if (m_hWnd) ::KillTimer(m_hWnd, kTimerId);
}

void CDefaultTransportView::AttachTransport() {
  const std::shared_ptr<CItem> item = m_item.lock();
  CTransport* transport = GetTransport(item);
  if (m_liveUpdate && m_liveUpdate->GetCheck()) ConnectObservers(transport);
  // The timer runs whether or not the box is ticked; OnTimerMessage looks at the box on each tick.
  // Setting it again with the same id replaces the running timer, so repeated calls don't add up.
  if (m_hWnd) ::SetTimer(m_hWnd, kTimerId, kTimerPeriodMs, nullptr);
}

void CDefaultTransportView::ResetView() { OnClear(); }

// Overwrites both ids, so an earlier pair has to be disconnected first, or its ids are lost and it
// can't be removed. The callbacks hold a bare pointer to this view, not a reference that keeps it
// alive.
void CDefaultTransportView::ConnectObservers(CTransport* transport) {
  if (!transport) return;
  m_txObserverId = transport->ConnectTxObserver(
      [this](const std::uint8_t* bytes, std::size_t count) { OnTransportBytes(false, bytes, count); });
  m_rxObserverId = transport->ConnectRxObserver(
      [this](const std::uint8_t* bytes, std::size_t count) { OnTransportBytes(true, bytes, count); });
}

void CDefaultTransportView::DisconnectObservers(CTransport* transport) {
  if (transport) {
    // Removal takes the list's lock: once it returns no callback runs or will start.
    transport->DisconnectTxObserver(m_txObserverId);
    transport->DisconnectRxObserver(m_rxObserverId);
  }
  m_txObserverId = m_rxObserverId = 0;
}

void CDefaultTransportView::OnTransportBytes(bool received, const std::uint8_t* bytes, std::uint64_t length) {
  // The text starts as all dots and the printable bytes are written over them: 'A', carriage
  // return, 'B' becomes "A.B". This is done before taking the lock, which then covers just the
  // list change.
  std::string text(static_cast<std::size_t>(length), '.');
  for (std::uint64_t i = 0; i < length; ++i)
    if (bytes[i] >= 32 && bytes[i] < 127) text[static_cast<std::size_t>(i)] = static_cast<char>(bytes[i]);
  plat::CriticalSectionLock lock(m_pendingLock);
  // Blocks in the same direction join the last run; a change of direction starts a new one, which
  // keeps the order of the traffic.
  if (m_pending.empty() || m_pending.back().received != received) {
    m_pending.push_back(CTerminalChunk{std::move(text), received, false});
  } else if (m_pending.back().text.size() > kRunCap) {
    m_pending.back().overflow = true;
  } else {
    m_pending.back().text += text;
  }
}

std::list<CDefaultTransportView::CTerminalChunk> CDefaultTransportView::GetPending() {
  plat::CriticalSectionLock lock(m_pendingLock);
  return m_pending;
}

void CDefaultTransportView::Append(const std::wstring& piece, const CHARFORMAT2W& format) {
  m_terminal->AppendText(piece, format);
}

void CDefaultTransportView::FlushTerminal() {
  std::list<CTerminalChunk> chunks;
  {
    // Swapping takes the whole list in one short step, so the transport's thread isn't held up
    // while the rich edit works. Without a terminal window the runs taken here are dropped.
    plat::CriticalSectionLock lock(m_pendingLock);
    chunks.swap(m_pending);
  }
  if (!m_terminal) return;
  HWND edit = m_terminal->GetHwnd();
  if (!edit) return;
  ::SendMessageW(edit, WM_VSCROLL, SB_BOTTOM, 0);
  ::SendMessageW(edit, WM_SETREDRAW, FALSE, 0);
  for (const CTerminalChunk& chunk : chunks) {
    // A run continues on the terminal's last line, whatever its direction, so its column is that
    // line's present length. EM_LINELENGTH wants a character index, not a line number, hence the
    // detour through EM_LINEINDEX.
    const LRESULT lines = ::SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
    const LRESULT start = ::SendMessageW(edit, EM_LINEINDEX, static_cast<WPARAM>(lines > 0 ? lines - 1 : 0), 0);
    int column = static_cast<int>(::SendMessageW(edit, EM_LINELENGTH, static_cast<WPARAM>(start), 0));
    // Only the characters 32 to 126 were kept: the UTF-8 text is its own UTF-16 form.
    std::wstring rest(chunk.text.begin(), chunk.text.end());
    const CHARFORMAT2W& format = chunk.overflow ? m_overflowFormat : chunk.received ? m_receivedFormat : m_sentFormat;
    std::size_t at = 0;
    while (at < rest.size()) {
      int room = kColumns - column;
      // The break is written when the next character needs it, so a full line leaves no empty one
      // behind it. With 60 characters on the line and 10 to add, 4 fill it to 64, then comes the
      // break, and the other 6 start the new line.
      if (room <= 0) {
        Append(L"\r\n", format);
        column = 0;
        room = kColumns;
      }
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(room), rest.size() - at);
      Append(rest.substr(at, n), format);
      column += static_cast<int>(n);
      at += n;
    }
  }
  const LRESULT lines = ::SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
  if (lines > kKeptLines) {
    // Selects from the start up to the first line to keep, then replaces that with nothing: with
    // 260 lines the cut is at the start of line index 10, so the 10 oldest go and 250 stay.
    const LRESULT cut = ::SendMessageW(edit, EM_LINEINDEX, static_cast<WPARAM>(lines - kKeptLines), 0);
    CHARRANGE range{0, static_cast<LONG>(cut)};
    ::SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    m_terminal->ReplaceSel(std::wstring(), false);
    // Puts the caret back at the end, since the cut left it at the top.
    const LONG end = ::GetWindowTextLengthW(edit);
    range = CHARRANGE{end, end};
    ::SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
  }
  ::SendMessageW(edit, WM_VSCROLL, SB_BOTTOM, 0);
  ::SendMessageW(edit, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(edit, nullptr, TRUE);
}

LRESULT CDefaultTransportView::OnTimerMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // Every timer of this window ends here; only the terminal's does something.
  if (wParam == kTimerId && m_liveUpdate && m_liveUpdate->GetCheck()) FlushTerminal();
  return 0;
}

void CDefaultTransportView::OnLiveUpdateClicked(CWin32Args*) {
  CTransport* transport = GetTransport(m_item.lock());
  // Disconnecting first serves both cases: an unticked box is done here, and a ticked one gets a
  // fresh pair of ids.
  DisconnectObservers(transport);
  if (m_liveUpdate && m_liveUpdate->GetCheck()) ConnectObservers(transport);
}

void CDefaultTransportView::UpdateActions() {
  const bool text = m_terminal && !m_terminal->GetText().empty();
  for (int id : {kCopyAction, kClearAction})
    if (IVrnAction* action = FindAction(id)) action->SetEnabled(text);
}

void CDefaultTransportView::OnTerminalContextMenu(CWin32PosArgs*) {
  UpdateActions();
  POINT at{0, 0};
  ::GetCursorPos(&at);
  m_contextMenu->TrackPopup(m_hWnd, at, false, false);
}

void CDefaultTransportView::OnCopy(CVrnAction*) {
  if (!m_terminal) return;
  HWND owner = m_terminal->GetHwnd();
  // Opening fails while another window has the clipboard open; the copy is then skipped.
  if (!::OpenClipboard(owner)) return;
  const std::wstring text = m_terminal->GetText();
  // CF_UNICODETEXT must end in a null character, so one more is counted and copied: "ab" takes 3
  // characters, 6 bytes. The whole terminal text is copied, not the selection.
  const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
  // SetClipboardData requires movable memory. The clipboard is emptied after the block has been
  // filled, so a failed allocation leaves its old content in place.
  if (HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* memory = ::GlobalLock(block)) {
      std::memcpy(memory, text.c_str(), bytes);
      ::GlobalUnlock(block);
      ::EmptyClipboard();
      // On success the system owns the block and it must not be freed here; on failure it is still
      // ours.
      if (!::SetClipboardData(CF_UNICODETEXT, block)) ::GlobalFree(block);
    } else {
      ::GlobalFree(block);
    }
  }
  ::CloseClipboard();
}

void CDefaultTransportView::OnClear(CVrnAction*) {
  {
    // The waiting runs go too, or the next timer tick would write old traffic into the emptied
    // terminal.
    plat::CriticalSectionLock lock(m_pendingLock);
    m_pending.clear();
  }
  if (m_terminal) m_terminal->SetText(std::wstring());
}

void CDefaultTransportView::SetColorTheme(int theme) {
  // Just the check box's text follows the theme; the terminal keeps the fixed colours from
  // InitCharFormats.
  if (m_liveUpdate) m_liveUpdate->SetTextColor(CContext::Instance().GetPalette().GetTextColor(theme));
}

}  // namespace q7
