/*
 * Adapts the common controls' tree view to the framework's window, event and drag interfaces.
 * Messages come in through the message map and notifications through OnReflectedNotify; most are
 * packed into an argument record on the stack, fired as an event, and read back for the answer to
 * the control. The item operations are thin wrappers over TVM_ messages, and the handlers use the
 * same wrappers. m_style, m_images, m_editing and m_dropItem carry state between calls, so style
 * bits and images may be set before the window exists; OnCreated then passes the images on. A
 * label edit begins by hooking the edit control and ends by releasing it, and a drag passes
 * through enter, over, and leave or drop.
 */
#include "common/ui/views/tree.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <utility>

#include "common/app/language.h"
#include "common/ui/core/draw_utils.h"
#include "common/ui/core/drag_rows_image.h"
#include "common/ui/core/theme.h"
#include "platform/comctl/commctrl.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/module.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace {

constexpr COLORREF kImageKey = RGB(0, 255, 255);  // the bitmaps' transparent colour
constexpr int kDragRows = 20;

// The properties, in the order the tree appends them, with their style bits.
constexpr std::pair<int, DWORD> kStyleProperties[] = {
    {44, TVS_HASBUTTONS},    {45, TVS_HASLINES},   {61, TVS_LINESATROOT}, {77, TVS_SHOWSELALWAYS},
    {80, TVS_SINGLEEXPAND},  {102, TVS_TRACKSELECT}, {33, TVS_EDITLABELS}, {55, TVS_INFOTIP},
};

WPARAM AsParam(HTREEITEM item) { return reinterpret_cast<WPARAM>(item); }

}  // namespace

CVrnTree::CVrnTree() : m_editHook(this, 10) {
  SetStyle(GetStyle() | WS_CLIPCHILDREN | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS |
           TVS_TRACKSELECT);
  SetClientEdge(true);
  SetTabStop(true);
  SetPreferredWidth(150);
  SetPreferredHeight(200);
}

CVrnTree::~CVrnTree() {
  // The control does not own a normal image list, so it has to let go of this one before the list
  // is destroyed; otherwise a later paint would use a dead handle.
  if (m_hWnd && ::IsWindow(m_hWnd)) ::SendMessageW(m_hWnd, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
  if (m_images) ImageList_Destroy(m_images);
  m_images = nullptr;
  // The hook is a member, so an edit control still subclassed at this point would go on calling
  // into a destroyed object.
  if (m_editHook.m_hWnd) m_editHook.UnsubclassWindow(TRUE);
  for (auto* e : {&Click, &DoubleClick, &CheckChanged, &ItemPaint, &ContextMenu, &SelectionChanged,
                  &SelectionChanging, &BeginLabelEdit, &EndLabelEdit})
    e->Clear();
  DeleteItem.Clear();
  ItemExpanding.Clear();
  ItemExpanded.Clear();
  InfoTip.Clear();
  BeginDrag.Clear();
  DragOver.Clear();
  Drop.Clear();
}

// ---- style properties

void CVrnTree::SetStyleBit(DWORD bit, bool on) {
  // m_style is what the getters and GetIntProperty read, so it has to change together with the
  // window's own style.
  m_style = on ? (m_style | bit) : (m_style & ~bit);
  ChangeNativeStyle(GWL_STYLE, bit, on);
}

void CVrnTree::SetHasButtons(bool on) { SetStyleBit(TVS_HASBUTTONS, on); }
void CVrnTree::SetHasLines(bool on) { SetStyleBit(TVS_HASLINES, on); }
void CVrnTree::SetLinesAtRoot(bool on) { SetStyleBit(TVS_LINESATROOT, on); }
void CVrnTree::SetShowSelAlways(bool on) { SetStyleBit(TVS_SHOWSELALWAYS, on); }
void CVrnTree::SetSingleExpand(bool on) { SetStyleBit(TVS_SINGLEEXPAND, on); }
void CVrnTree::SetTrackSelect(bool on) { SetStyleBit(TVS_TRACKSELECT, on); }
void CVrnTree::SetEditLabels(bool on) { SetStyleBit(TVS_EDITLABELS, on); }
void CVrnTree::SetInfoTip(bool on) { SetStyleBit(TVS_INFOTIP, on); }

void CVrnTree::SetDoubleBuffered(bool on) {
  m_doubleBuffered = on;
  // The next paint picks its path from m_doubleBuffered, so the whole client area is redrawn once
  // in the new mode.
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// Answers from m_style, so it works without a window too. Ids that are not in the table go to the
// base class.
bool CVrnTree::GetIntProperty(int id, std::int32_t& value) {
  for (const auto& [pid, bit] : kStyleProperties)
    if (pid == id) {
      value = (m_style & bit) ? 1 : 0;
      return true;
    }
  return ImplBase::GetIntProperty(id, value);
}

// Goes through the virtual setters rather than straight to SetStyleBit, so a derived tree's
// override also sees changes made by id. The ids here have to match kStyleProperties, which serves
// reading and listing.
bool CVrnTree::SetIntProperty(int id, std::int32_t value) {
  const bool on = value != 0;
  switch (id) {
    case 44: SetHasButtons(on); return true;
    case 45: SetHasLines(on); return true;
    case 61: SetLinesAtRoot(on); return true;
    case 77: SetShowSelAlways(on); return true;
    case 80: SetSingleExpand(on); return true;
    case 102: SetTrackSelect(on); return true;
    case 33: SetEditLabels(on); return true;
    case 55: SetInfoTip(on); return true;
    default: return ImplBase::SetIntProperty(id, value);
  }
}

void CVrnTree::GetPropertyList(std::vector<VrnPropertyEntry>& list) {
  ImplBase::GetPropertyList(list);
  for (const auto& [pid, bit] : kStyleProperties) list.push_back(VrnPropertyEntry{pid, 'b'});
}

// ---- creation

HWND CVrnTree::CreateWindowHandle(HWND parent) {
  // The superclass needs "SysTreeView32"; registering the common classes is once per process.
  const INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_TREEVIEW_CLASSES};
  if (!InitCommonControlsEx(&init)) return nullptr;
  return ImplBase::CreateWindowHandle(parent);
}

HWND CVrnTree::CreateAndInit(HWND parent) {
  HWND h = ImplBase::CreateAndInit(parent);
  // wParam is the mask of bits to change, so whatever else GetExStyle() holds, only the
  // TVS_EX_MULTISELECT bit can be altered here.
  if (h && GetExStyle()) ::SendMessageW(h, TVM_SETEXTENDEDSTYLE, TVS_EX_MULTISELECT, GetExStyle());
  return h;
}

void CVrnTree::OnCreated() {
  ImplBase::OnCreated();
  CVrnTheme::Instance().SetWindowTheme(m_hWnd, L"explorer", nullptr);
  // Images added before the window existed could not be passed on then, because HandOverImages
  // does nothing without a window.
  HandOverImages();
}

// ---- messages

LRESULT CVrnTree::OnPaint(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Unbuffered, the message is left to the control's own painting.
  if (!m_doubleBuffered) {
    handled = FALSE;
    return 0;
  }
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  if (!dc) return 0;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  CBackBuffer buffer;
  // The control draws into the memory DC and the finished picture is copied in one step, which
  // avoids flicker. PRF_CHILDREN brings in the label edit, which the copy would otherwise paint
  // over. EndPaint runs whether or not the buffer could be made, to match BeginPaint.
  if (buffer.Create(dc, client.right, client.bottom)) {
    ::SendMessageW(m_hWnd, WM_PRINT, reinterpret_cast<WPARAM>(buffer.GetMemDC()), PRF_CLIENT | PRF_CHILDREN);
    buffer.BlitTo(dc, 0, 0);
  }
  ::EndPaint(m_hWnd, &ps);
  return 0;
}

// With the back buffer the copy covers the whole client area; answering 1 says the background is
// dealt with, so nothing is erased visibly beforehand.
LRESULT CVrnTree::OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return m_doubleBuffered ? 1 : 0; }

LRESULT CVrnTree::OnKeyDownMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  // While a label is being edited, a key press that reaches the tree is swallowed: no selection
  // move and no OnKeyDown event.
  if (m_editing) return 1;
  DefWindowProc(message, wParam, lParam);  // the control moves the selection first
  CWin32KeyArgs args;
  args.sender = this;
  args.keyCode = LOWORD(wParam);
  args.repeatCount = LOWORD(static_cast<std::uintptr_t>(lParam));
  args.keyFlags = HIWORD(static_cast<std::uintptr_t>(lParam));
  OnKeyDown.Fire(&args);
  // handled stays set because DefWindowProc has already run above; clearing it would let the
  // control process the same key twice.
  return 0;
}

LRESULT CVrnTree::OnRButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  // Only fills an empty selection. An existing one stays until the context menu handler picks the
  // item under the pointer.
  if (!GetSelectedItem()) SelectItemAtPoint(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  return 0;
}

LRESULT CVrnTree::OnContextMenuMessage(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  if (!ContextMenu.HasHandlers()) return 0;  // nobody else sees it
  POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  HTREEITEM item = nullptr;
  // The keyboard's menu key sends -1, -1 instead of a point, so the menu is placed on the selected
  // item, or at the client origin when there is none.
  if (at.x == -1 || at.y == -1) {
    item = GetSelectedItem();
    at = POINT{0, 0};
    RECT r{};
    if (item) {
      // Scrolling and expanding come first, because an item under a collapsed parent has no
      // rectangle to return.
      EnsureVisible(item);
      // The centre of the label: a text rectangle from (20, 32) to (80, 48) gives (50, 40), still
      // in client coordinates until the conversion below.
      if (GetItemRect(item, r, true)) at = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    ::ClientToScreen(m_hWnd, &at);
  } else {
    POINT client = at;
    ::ScreenToClient(m_hWnd, &client);
    item = HitTest(client);
    if (item) SelectItem(item);
  }
  // Each coordinate is packed into 16 bits. Negative ones, as on a monitor left of the primary,
  // survive if the handler unpacks with GET_X_LPARAM and GET_Y_LPARAM: -5 is stored as 0xFFFB and
  // comes back as -5.
  CWin32Args args{this, true, AsParam(item),
                  static_cast<LPARAM>(MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y))), 0};
  ContextMenu.Fire(&args);
  handled = FALSE;  // the window's own context-menu event and the default follow
  return 0;
}

// Keeps a dialog's keyboard handling from taking Enter, Escape and Tab away from the label edit.
LRESULT CVrnTree::OnEditGetDlgCode(UINT, WPARAM, LPARAM, BOOL&) { return DLGC_WANTALLKEYS; }

LRESULT CVrnTree::OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  // A notification from another window is not the tree's to answer and goes on unhandled.
  if (!header || header->hwndFrom != m_hWnd) {
    handled = FALSE;
    return 0;
  }
  switch (header->code) {
    case NM_CUSTOMDRAW:
      return OnCustomDraw(reinterpret_cast<NMTVCUSTOMDRAW*>(lParam));
    // Feeds a right click into the same path as the menu key, with the screen position of the
    // current message. The non-zero answer stops the control's default processing of the click.
    case NM_RCLICK:
      ::SendMessageW(m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_hWnd),
                     static_cast<LPARAM>(::GetMessagePos()));
      return 1;
    case NM_CLICK:
    case NM_DBLCLK: {
      // Carries the item selected at this moment; no hit test is made, so it need not be the item
      // under the pointer.
      CWin32Args args{this, true, AsParam(GetSelectedItem()), 0, 0};
      (header->code == NM_CLICK ? Click : DoubleClick).Fire(&args);
      return args.result;
    }
    case TVN_DELETEITEMW:
      return OnTreeNotify(DeleteItem, reinterpret_cast<NMTREEVIEWW*>(lParam), handled);
    case TVN_ITEMEXPANDINGW:
      return OnTreeNotify(ItemExpanding, reinterpret_cast<NMTREEVIEWW*>(lParam), handled);
    case TVN_ITEMEXPANDEDW:
      return OnTreeNotify(ItemExpanded, reinterpret_cast<NMTREEVIEWW*>(lParam), handled);
    case TVN_ITEMCHANGEDW: {
      auto* change = reinterpret_cast<NMTVITEMCHANGE*>(lParam);
      // The state image index starts at bit 12, and a check box uses 1 for unchecked and 2 for
      // checked. So 0x1000 gives 0, 0x2000 gives 1, and no state image gives -1. Changes that
      // leave this value alone, such as selection, fire nothing.
      const int now = static_cast<int>(change->uStateNew >> 12) - 1, before = static_cast<int>(change->uStateOld >> 12) - 1;
      if (now != before) {
        CWin32Args args{this, true, AsParam(change->hItem), lParam, 0};
        CheckChanged.Fire(&args);
      }
      handled = FALSE;
      return 0;
    }
    case TVN_SELCHANGINGW: {
      if (!SelectionChanging.HasHandlers()) {
        handled = FALSE;
        return 0;
      }
      auto* nm = reinterpret_cast<NMTREEVIEWW*>(lParam);
      CWin32Args args{this, true, AsParam(nm->itemNew.hItem), reinterpret_cast<LPARAM>(nm->itemOld.hItem), 0};
      SelectionChanging.Fire(&args);
      // The result reaches the control only if the record comes back marked handled; otherwise the
      // message continues as if nobody had answered.
      handled = args.handled ? TRUE : FALSE;
      return args.result;
    }
    case TVN_SELCHANGEDW: {
      if (SelectionChanged.HasHandlers()) {
        auto* nm = reinterpret_cast<NMTREEVIEWW*>(lParam);
        CWin32Args args{this, true, AsParam(nm->itemNew.hItem), reinterpret_cast<LPARAM>(nm->itemOld.hItem), 0};
        SelectionChanged.Fire(&args);
      }
      // The event is only informative here, so the message goes on and its result is not used.
      handled = FALSE;
      return 0;
    }
    case TVN_BEGINLABELEDITW:
      return OnBeginLabelEdit(reinterpret_cast<NMTVDISPINFOW*>(lParam)) ? TRUE : FALSE;
    case TVN_ENDLABELEDITW:
      // Cleared before the event, so IsEditingLabel() is already false when EndLabelEdit handlers
      // run, and also when a derived tree overrides OnEndLabelEdit.
      m_editing = false;
      return OnEndLabelEdit(reinterpret_cast<NMTVDISPINFOW*>(lParam));
    case TVN_BEGINDRAGW:
      return OnBeginDragNotify(reinterpret_cast<NMTREEVIEWW*>(lParam), handled);
    case TVN_GETINFOTIPW:
      return OnInfoTip(reinterpret_cast<NMTVGETINFOTIPW*>(lParam), handled);
    default:
      handled = FALSE;
      return 0;
  }
}

LRESULT CVrnTree::OnCustomDraw(NMTVCUSTOMDRAW* draw) {
  switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      // Item stages are requested only when someone listens, which spares a notification per item
      // on every paint. CDDS_ITEMPREPAINT then reaches ItemPaint, while the post-paint stages fall
      // to the default branch.
      return ItemPaint.HasHandlers() ? (CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT) : CDRF_DODEFAULT;
    case CDDS_ITEMPREPAINT: {
      CWin32Args args{this, true, 0, reinterpret_cast<LPARAM>(draw), 0};
      ItemPaint.Fire(&args);
      // The handler's CDRF_ flags are combined with the post-paint request, so they can change the
      // drawing but not cancel that request.
      return args.result | CDRF_NOTIFYPOSTPAINT;
    }
    default:
      return 0;
  }
}

LRESULT CVrnTree::OnTreeNotify(vrn::CEvent<CNotifyArgs>& event, NMTREEVIEWW* info, BOOL& handled) {
  if (!event.HasHandlers()) {
    handled = FALSE;
    return 0;
  }
  // The record lives on the stack for the length of Fire, so handlers must not keep its address.
  CNotifyArgs args{this, false, this, info};
  event.Fire(&args);
  handled = args.handled ? TRUE : FALSE;
  return args.handled ? 1 : 0;
}

LRESULT CVrnTree::OnInfoTip(NMTVGETINFOTIPW* info, BOOL& handled) {
  handled = FALSE;
  if (!InfoTip.HasHandlers()) return 0;
  CInfoTipArgs args{info->hItem, {}};
  InfoTip.Fire(&args);
  if (args.text.empty() || !info->pszText || info->cchTextMax < 1) return 0;
  // Leaves room for the terminator: with cchTextMax 80, a text of 100 characters is cut to 79 and
  // the zero goes to index 79. The check above keeps cchTextMax at 1 or more, so the subtraction
  // cannot go negative and turn into a huge size.
  const std::size_t n = std::min(args.text.size(), static_cast<std::size_t>(info->cchTextMax - 1));
  std::copy_n(args.text.data(), n, info->pszText);
  info->pszText[n] = 0;
  handled = TRUE;
  return 0;
}

// ---- label editing

bool CVrnTree::OnBeginLabelEdit(NMTVDISPINFOW* info) {
  CWin32Args args{this, true, AsParam(info->item.hItem), 0, 0};
  BeginLabelEdit.Fire(&args);
  if (args.result != 0) {
    ::SendMessageW(m_hWnd, TVM_ENDEDITLABELNOW, TRUE, 0);
    return true;
  }
  // The edit control already exists when this notification arrives, so it can be hooked here. A
  // refused edit has returned above and is never hooked or marked as editing.
  if (HWND edit = GetEditControl()) m_editHook.SubclassWindow(edit);
  m_editing = true;
  return false;
}

LRESULT CVrnTree::OnEndLabelEdit(NMTVDISPINFOW* info) {
  // The control passes a null text when the edit was cancelled, so handlers have to test lParam
  // before reading it.
  CWin32Args args{this, true, AsParam(info->item.hItem), reinterpret_cast<LPARAM>(info->item.pszText), 0};
  EndLabelEdit.Fire(&args);
  // Released at the end of every edit so that the hook is free to take the next edit control.
  if (m_editHook.m_hWnd) m_editHook.UnsubclassWindow(TRUE);
  return args.result;
}

// ---- drag origin and image

void CVrnTree::FireBeginDrag(CBeginDragArgs& args) { BeginDrag.Fire(&args); }
void CVrnTree::FireDragOver(CDropArgs& args) { DragOver.Fire(&args); }
void CVrnTree::FireDrop(CDropArgs& args) { Drop.Fire(&args); }

LRESULT CVrnTree::OnBeginDragNotify(NMTREEVIEWW* info, BOOL& handled) {
  // A drag already under way keeps its record; starting another would replace it through
  // SetDragDrop.
  if (GetDragDrop() && GetDragDrop()->IsDragging()) {
    handled = FALSE;
    return 0;
  }
  CBeginDragArgs args{info->itemNew.hItem, nullptr};
  FireBeginDrag(args);
  SetDragDrop(args.drag);
  // No handler supplied a record, so no drag starts: no image, no focus change and no capture.
  if (!args.drag) return 0;
  HIMAGELIST image = CreateDragImage(info->itemNew.hItem);
  POINT at = info->ptDrag;
  ::ClientToScreen(m_hWnd, &at);  // the drag keeps screen points
  // The start point is set before the drag begins. Focus and capture follow, so mouse messages
  // keep coming to this window when the pointer leaves it. The image may be null if
  // CreateDragImage failed.
  args.drag->Prepare(at);
  args.drag->BeginDrag(image);
  ::SetFocus(m_hWnd);
  ::SetCapture(m_hWnd);
  return 0;
}

HIMAGELIST CVrnTree::CreateDragImage(HTREEITEM item) {
  RECT row{};
  // The full row is measured, not just the label; an item that is not currently visible has no
  // rectangle and so gets no image.
  if (!item || !GetItemRect(item, row, false)) return nullptr;
  constexpr int kDragged = 1;  // the tree drags one item
  const int rows = std::min(kDragged, kDragRows);
  const int width = row.right - row.left, rowHeight = row.bottom - row.top;
  std::wstring text;
  GetItemText(item, text);
  // Bounds the work of measuring and drawing; longer text would be cut with an ellipsis at the
  // row's edge in any case.
  if (text.size() > 256) text.resize(256);
  TVITEMW it{};
  it.mask = TVIF_IMAGE | TVIF_STATE;
  it.hItem = item;
  it.stateMask = TVIS_OVERLAYMASK;
  GetItem(it);
  auto font = reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  HDC screen = ::GetDC(nullptr);
  HIMAGELIST list = MakeRowsDragImage(screen, font, width, rowHeight, rows, [&](HDC dc, int, const RECT& cell) {
    RECT textRect{cell.left, cell.top, cell.right - 2, cell.bottom};
    if (m_images) {
      int cx = 0, cy = 0;
      ImageList_GetIconSize(m_images, &cx, &cy);
      // Centres the image vertically: a row of 20 with a 16 pixel image starts 2 pixels down. The
      // overlay index sits in the same bits of the item state as of the draw flags, so it can be
      // combined without shifting.
      ImageList_Draw(m_images, it.iImage, dc, cell.left, cell.top + (rowHeight - cy) / 2,
                     ILD_TRANSPARENT | (it.state & TVIS_OVERLAYMASK));
      // Moves the text past the 16 pixel image and a 2 pixel gap.
      textRect.left += 18;
    }
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRect, DT_END_ELLIPSIS | DT_SINGLELINE | DT_VCENTER);
  });
  ::ReleaseDC(nullptr, screen);
  return list;
}

// ---- drop target

void CVrnTree::HighlightDrop(CVrnDragDrop* drag, HTREEITEM item) {
  // Moves within the same item stop here, so the drag image does not flicker with every mouse
  // message.
  if (item == m_dropItem) return;
  // The drag image is drawn over the window, so it is hidden while the rows change. UpdateWindow
  // forces their repaint before it is shown again; a later repaint would damage the picture on
  // screen.
  drag->ShowDragImage(false);
  if (m_dropItem) SetItemState(m_dropItem, 0, TVIS_DROPHILITED);
  m_dropItem = item;
  if (item) SetItemState(item, TVIS_DROPHILITED, TVIS_DROPHILITED);
  ::UpdateWindow(m_hWnd);
  drag->ShowDragImage(true);
}

void CVrnTree::OnDragEnter(CVrnDragDrop* drag) { OnDragOver(drag); }

void CVrnTree::OnDragOver(CVrnDragDrop* drag) {
  POINT at = drag->GetPosition();
  ::ScreenToClient(m_hWnd, &at);
  UINT flags = 0;
  HTREEITEM hit = HitTest(at, &flags);
  // TVHT_ONITEM covers the icon, the label and the state icon. The control also reports an item
  // for its indent, its button and the space right of it, and those do not count as a target.
  const HTREEITEM target = (flags & TVHT_ONITEM) ? hit : nullptr;
  const HTREEITEM before = m_dropItem;
  // Cleared while handlers run, so a nested OnDragLeave finds nothing to undo, then restored below
  // because HighlightDrop must know which item is really lit. With A lit and B accepted, A is
  // cleared and B lit; with B not accepted, A is cleared and nothing is lit.
  m_dropItem = nullptr;
  CDropArgs args{target, drag, false};
  FireDragOver(args);
  const HTREEITEM now = args.accept ? target : nullptr;
  m_dropItem = before;
  HighlightDrop(drag, now);
}

void CVrnTree::OnDragLeave(CVrnDragDrop* drag) {
  if (m_dropItem) HighlightDrop(drag, nullptr);
}

void CVrnTree::OnDrop(CVrnDragDrop* drag) {
  POINT at = drag->GetPosition();
  ::ScreenToClient(m_hWnd, &at);
  UINT flags = 0;
  HTREEITEM hit = HitTest(at, &flags);
  // Fires for an item or for the empty area below the items, where the target is null. A release
  // on an indent, a button or right of a label fires nothing. The accept from the last DragOver is
  // not consulted, so Drop handlers must judge the target themselves.
  if (flags & (TVHT_ONITEM | TVHT_NOWHERE)) {
    CDropArgs args{(flags & TVHT_ONITEM) ? hit : nullptr, drag, false};
    FireDrop(args);
  }
  // The highlight is removed whether or not Drop was fired.
  if (m_dropItem) HighlightDrop(drag, nullptr);
  m_dropItem = nullptr;
}

// ---- items

HTREEITEM CVrnTree::InsertItem(const TVINSERTSTRUCTW& insert) {
  if (!m_hWnd) return nullptr;
  return reinterpret_cast<HTREEITEM>(::SendMessageW(m_hWnd, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

HTREEITEM CVrnTree::InsertItem(const std::wstring& text, HTREEITEM parent, HTREEITEM after, LPARAM data, int image,
                               int selectedImage) {
  TVINSERTSTRUCTW in{};
  in.hParent = parent;
  in.hInsertAfter = after;
  in.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  // The structure wants a non-const pointer, but inserting only reads the text and the control
  // keeps its own copy.
  in.item.pszText = const_cast<wchar_t*>(text.c_str());
  in.item.lParam = data;
  in.item.iImage = image;
  in.item.iSelectedImage = selectedImage;
  return InsertItem(in);
}

bool CVrnTree::RemoveItem(HTREEITEM item) {
  return m_hWnd && ::SendMessageW(m_hWnd, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item)) != 0;
}

bool CVrnTree::DeleteAllItems() { return RemoveItem(TVI_ROOT); }

bool CVrnTree::Expand(HTREEITEM item, UINT code) {
  return m_hWnd && ::SendMessageW(m_hWnd, TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)) != 0;
}

bool CVrnTree::GetItem(TVITEMW& item) {
  return m_hWnd && ::SendMessageW(m_hWnd, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) != 0;
}

bool CVrnTree::SetItem(const TVITEMW& item) {
  return m_hWnd && ::SendMessageW(m_hWnd, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)) != 0;
}

bool CVrnTree::GetItemText(HTREEITEM item, std::wstring& text) {
  // A buffer of this call's own that grows until the text ends inside it.
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // Cleared on each pass, so what wcsnlen measures comes from this call alone.
    buffer.assign(buffer.size(), L'\0');
    TVITEMW it{};
    it.mask = TVIF_TEXT;
    it.hItem = item;
    it.pszText = buffer.data();
    it.cchTextMax = static_cast<int>(buffer.size());
    if (!GetItem(it)) return false;
    const std::size_t n = wcsnlen(buffer.data(), buffer.size());
    // A text that fills the buffer may have been cut, so it is read again with four times the
    // room. 300 characters come back as 255 from the first 256, since 255 + 1 is not below 256,
    // and whole from 1024. The size stops growing at 1 << 24 characters, where whatever was read
    // is accepted.
    if (n + 1 < buffer.size() || buffer.size() >= (1u << 24)) {
      text.assign(buffer.data(), n);
      return true;
    }
    buffer.resize(buffer.size() * 4);
  }
}

bool CVrnTree::SetItemText(HTREEITEM item, const std::wstring& text) {
  TVITEMW it{};
  it.mask = TVIF_TEXT;
  it.hItem = item;
  it.pszText = const_cast<wchar_t*>(text.c_str());
  return SetItem(it);
}

LPARAM CVrnTree::GetItemData(HTREEITEM item) {
  TVITEMW it{};
  it.mask = TVIF_PARAM;
  it.hItem = item;
  // A result of 0 means either stored data of 0 or a failed read; callers who must tell them apart
  // need GetItem.
  return GetItem(it) ? it.lParam : 0;
}

bool CVrnTree::SetItemData(HTREEITEM item, LPARAM data) {
  TVITEMW it{};
  it.mask = TVIF_PARAM;
  it.hItem = item;
  it.lParam = data;
  return SetItem(it);
}

UINT CVrnTree::GetItemState(HTREEITEM item, UINT mask) {
  return m_hWnd ? static_cast<UINT>(::SendMessageW(m_hWnd, TVM_GETITEMSTATE, AsParam(item), mask)) : 0;
}

bool CVrnTree::SetItemState(HTREEITEM item, UINT state, UINT mask) {
  TVITEMW it{};
  it.mask = TVIF_STATE;
  it.hItem = item;
  it.state = state;
  // Only bits in mask change. Drop highlighting and overlays rely on this to leave selection and
  // expansion alone.
  it.stateMask = mask;
  return SetItem(it);
}

bool CVrnTree::SetItemOverlay(HTREEITEM item, int overlay) {
  // The overlay number goes into four state bits, so 1 to 15 fit, and 1 becomes 0x100. 0 removes
  // the overlay. It is the number given to AddOverlayBitmap or AddOverlayIcon, not an image index.
  return SetItemState(item, INDEXTOOVERLAYMASK(static_cast<UINT>(overlay)), TVIS_OVERLAYMASK);
}

HTREEITEM CVrnTree::GetNextItem(HTREEITEM item, WPARAM code) {
  if (!m_hWnd) return nullptr;
  return reinterpret_cast<HTREEITEM>(::SendMessageW(m_hWnd, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

bool CVrnTree::SelectItem(HTREEITEM item) {
  // A null item clears the selection.
  return m_hWnd && ::SendMessageW(m_hWnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)) != 0;
}

HTREEITEM CVrnTree::HitTest(POINT client, UINT* flags) {
  TVHITTESTINFO info{client, 0, nullptr};
  if (m_hWnd) ::SendMessageW(m_hWnd, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info));
  if (flags) *flags = info.flags;
  // The item can be set for a point beside the label as well, so callers that need a hit on the
  // item itself must look at the flags. Without a window both are empty.
  return info.hItem;
}

bool CVrnTree::GetItemRect(HTREEITEM item, RECT& rect, bool textOnly) {
  if (!m_hWnd) return false;
  RECT r{};
  // The message expects the item handle in the first bytes of the rectangle it will fill. On
  // 64-bit it spans left and top, and memcpy writes it without an aliasing cast. The local copy
  // leaves the caller's rect untouched on failure.
  std::memcpy(&r, &item, sizeof item);
  if (!::SendMessageW(m_hWnd, TVM_GETITEMRECT, textOnly ? TRUE : FALSE, reinterpret_cast<LPARAM>(&r))) return false;
  rect = r;
  return true;
}

bool CVrnTree::EnsureVisible(HTREEITEM item) {
  // The control also returns zero when the item was already in view or a parent had to be
  // expanded, so false does not mean failure.
  return m_hWnd && ::SendMessageW(m_hWnd, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item)) != 0;
}

HWND CVrnTree::EditLabel(HTREEITEM item) {
  // BeginLabelEdit fires before this returns, and a refusal there gives null.
  return m_hWnd ? reinterpret_cast<HWND>(::SendMessageW(m_hWnd, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(item)))
                : nullptr;
}

HWND CVrnTree::GetEditControl() {
  return m_hWnd ? reinterpret_cast<HWND>(::SendMessageW(m_hWnd, TVM_GETEDITCONTROL, 0, 0)) : nullptr;
}

void CVrnTree::ExpandAll(HTREEITEM item) {
  if (!m_hWnd || !item) return;
  // Depth first, children before their parent, without recursion for deep trees.
  std::vector<std::pair<HTREEITEM, bool>> stack{{item, false}};
  while (!stack.empty()) {
    auto [at, visited] = stack.back();
    stack.pop_back();
    // Second visit: all descendants collected below this item have been expanded, so it can be
    // expanded itself.
    if (visited) {
      Expand(at, TVE_EXPAND);
      continue;
    }
    // The item goes back under its children. For A with children B and C the stack becomes A, C,
    // B, so the expansion order is B, C, A.
    stack.push_back({at, true});
    std::vector<HTREEITEM> children;
    // Children are collected before anything here is expanded, so items that an ItemExpanding
    // handler adds to this one are not walked.
    for (HTREEITEM c = GetChildItem(at); c; c = GetNextSiblingItem(c)) children.push_back(c);
    // Pushed in reverse so that the first child is popped first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, false});
  }
}

bool CVrnTree::SortChildren(HTREEITEM parent, PFNTVCOMPARE compare, LPARAM data) {
  TVSORTCB sort{parent, compare, data};
  // The callback receives the lParam data of two items plus data, not their handles.
  return m_hWnd && ::SendMessageW(m_hWnd, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&sort)) != 0;
}

HTREEITEM CVrnTree::FindItemByData(LPARAM data, HTREEITEM start, bool recurse) {
  if (!m_hWnd) return nullptr;
  if (!start) start = GetRootItem();
  // Each entry is the next sibling chain to walk; a child chain goes above the rest of its parent's.
  std::vector<HTREEITEM> chains{start};
  while (!chains.empty()) {
    HTREEITEM at = chains.back();
    chains.pop_back();
    if (!at) continue;
    TVITEMW it{};
    it.mask = TVIF_PARAM;
    it.hItem = at;
    if (GetItem(it) && it.lParam == data) return at;
    // The sibling is pushed before the child, so the child's chain is popped first. With A holding
    // A1, followed by B, the order is A, A1, B. The walk goes on through the later siblings of
    // start but never up to its parent's.
    chains.push_back(GetNextSiblingItem(at));
    if (recurse) chains.push_back(GetChildItem(at));
  }
  return nullptr;
}

void CVrnTree::SelectItemAtPoint(POINT client) {
  if (HTREEITEM item = HitTest(client)) SelectItem(item);
}

// ---- the own image list

bool CVrnTree::CanUseImages() {
  // Created on first need; after a failure the next call tries again.
  if (!m_images) m_images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 4);
  return m_images != nullptr;
}

void CVrnTree::HandOverImages() {
  if (m_hWnd && m_images) ::SendMessageW(m_hWnd, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(m_images));
}

int CVrnTree::AddBitmap(UINT resourceId) {
  HBITMAP bitmap = LoadBitmapW(plat::gdi::ModuleHandle(GetResourceModule()), MakeIntResource(resourceId & 0xFFFF));
  if (!bitmap) return -1;
  // The image list copies the pixels, so the bitmap loaded here can be deleted at once, whether or
  // not adding it worked.
  const int index = AddBitmap(bitmap);
  ::DeleteObject(bitmap);
  return index;
}

int CVrnTree::AddBitmap(HBITMAP bitmap) {
  if (!bitmap || !CanUseImages()) return -1;
  // A bitmap wider than 16 pixels is split into several images: 48 pixels add three, and the index
  // returned is that of the first. The caller still owns the bitmap.
  const int index = ImageList_AddMasked(m_images, bitmap, kImageKey);
  HandOverImages();
  return index;
}

int CVrnTree::AddIcon(UINT resourceId) {
  auto icon = static_cast<HICON>(LoadImageW(plat::gdi::ModuleHandle(GetResourceModule()),
                                            MakeIntResource(resourceId & 0xFFFF), IMAGE_ICON, 16, 16,
                                            LR_DEFAULTCOLOR));
  if (!icon) return -1;
  const int index = AddIcon(icon);
  ::DestroyIcon(icon);
  return index;
}

int CVrnTree::AddIcon(HICON icon) {
  if (!icon || !CanUseImages()) return -1;
  // An index of -1 appends instead of replacing. The icon is copied, so the caller still owns it.
  const int index = ImageList_ReplaceIcon(m_images, -1, icon);
  HandOverImages();
  return index;
}

bool CVrnTree::AddOverlayBitmap(UINT resourceId, int overlay) {
  const int index = AddBitmap(resourceId);
  // A valid index implies that m_images exists. If only the overlay registration fails, the image
  // stays in the list as an ordinary one.
  return index >= 0 && ImageList_SetOverlayImage(m_images, index, overlay);
}

bool CVrnTree::AddOverlayBitmap(HBITMAP bitmap, int overlay) {
  const int index = AddBitmap(bitmap);
  return index >= 0 && ImageList_SetOverlayImage(m_images, index, overlay);
}

bool CVrnTree::AddOverlayIcon(HICON icon, int overlay) {
  const int index = AddIcon(icon);
  return index >= 0 && ImageList_SetOverlayImage(m_images, index, overlay);
}
