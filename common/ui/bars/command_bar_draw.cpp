// The command bar's drawing: menu items switched to owner drawing while
// their menu is open (each with a record of its own text, type, state and
// image), and the bar's buttons through custom drawing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "common/ui/bars/command_bar_control.h"
#include "common/ui/core/draw_utils.h"
#include "platform/comctl/commctrl.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/screen.h"

using Impl = CVrnCommandBar::CVrnCommandBarImpl;

namespace {

// Lends menu items to the bar while a menu is tracked: PrepareMenu attaches a heap record to an
// item as it makes it owner-drawn, the measure and draw handlers work from that record, and
// RestoreMenus puts text, type and state back and deletes it. The item data is the link between
// these steps, and RecordOf checks it before use. With m_systemMenuBitmaps set, items receive
// bitmaps instead and the system goes on drawing them. Buttons take a separate path: DrawBarButton
// gets a custom-draw notification first, and StandardDraw takes what it declines.
std::wstring ItemText(HMENU menu, int position) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING;
  info.dwTypeData = nullptr;
  if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info)) return {};
  std::wstring text(info.cch + 1, L'\0');
  info.dwTypeData = text.data();
  info.cch = static_cast<UINT>(text.size());
  if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info)) return {};
  text.resize(info.cch);
  return text;
}

COLORREF Sys(int index) { return GetSysColor(index); }

}  // namespace

// Tells the bar's own item data from another owner's by the magic value at the address. Non-zero
// data is read through, so it has to be an address that can be read; zero gives null, which
// callers take as "not ours".
CommandBarItemRecord* Impl::RecordOf(ULONG_PTR data) const {
  auto* record = reinterpret_cast<CommandBarItemRecord*>(data);
  return record && record->magic == kCommandBarItemMagic ? record : nullptr;
}

LRESULT Impl::PrepareMenu(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  auto menu = reinterpret_cast<HMENU>(wParam);
  // A non-zero high word marks the window (system) menu, which is left alone. Without m_menuActive
  // no TrackMenu call is running, so nobody would call RestoreMenus afterwards and the items must
  // not be converted.
  if (HIWORD(lParam) != 0 || !m_menuActive) {
    handled = FALSE;
    return 1;
  }
  // The main window updates the items first (its menu handler); its answer is the message's.
  LRESULT result = 0;
  if (m_topLevel && ::IsWindow(m_topLevel)) {
    LPARAM param = lParam;
    // A menu opened from a button is tracked as a popup of its own, so its position arrives as 0.
    // The hot button's index is put in its place to let the window's handler see which top-level
    // menu is opening; context menus keep the 0.
    if (lParam == 0 && !m_contextMenu) param = static_cast<LPARAM>(GetHotItem());
    // Calls the procedure beneath the bar's hook. Sending the message to the window would run
    // OnParentMessage and this method again without end.
    result = ::CallWindowProcW(TopLevelProcedure(), m_topLevel, message, wParam, param);
  }
  if (m_systemMenuBitmaps) {
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      // A command without an image gives an index outside m_menuBitmaps and so a null bitmap,
      // which also clears a bitmap left from an earlier opening.
      const int index = ImageIndexOf(static_cast<int>(GetMenuItemID(menu, i)));
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_BITMAP;
      info.hbmpItem = index >= 0 && index < static_cast<int>(m_menuBitmaps.size())
                          ? m_menuBitmaps[static_cast<std::size_t>(index)]
                          : nullptr;
      SetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    }
    return result;
  }
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_TYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_CHECKMARKS | MIIM_DATA;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    // Items already owner-drawn are skipped: they belong to someone else or were converted by an
    // earlier opening in the same tracking. Converting them twice would lose the first record and
    // the original type.
    if (info.fType & MFT_OWNERDRAW) continue;
    auto* record = new (std::nothrow) CommandBarItemRecord;
    if (!record) continue;
    record->type = info.fType;
    record->state = info.fState;
    // -1 means no image. Submenu items get it without a lookup because they are not identified by
    // a command id here.
    record->image = info.hSubMenu ? -1 : ImageIndexOf(static_cast<int>(info.wID));
    // The text has to be copied while the item is still a string item; from the conversion on,
    // drawing, mnemonics and restoring rely on this copy.
    if (!(info.fType & MFT_SEPARATOR)) record->text = ItemText(menu, i);
    MENUITEMINFOW change{};
    change.cbSize = sizeof change;
    change.fMask = MIIM_DATA | MIIM_TYPE | MIIM_STATE;
    change.fType = info.fType | MFT_OWNERDRAW;
    change.fState = info.fState;
    change.dwItemData = reinterpret_cast<ULONG_PTR>(record);
    // Once set, the item's data holds the only pointer to the record, and RestoreMenus deletes it.
    // If the call fails the item never took it, so it is freed here.
    if (!SetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &change)) delete record;
  }
  // The same menu may be listed twice when it is opened again during one tracking. That does no
  // harm: after the first restore its item data is 0 and RecordOf finds nothing more to undo.
  m_convertedMenus.push_back(menu);
  return result;
}

// Undoes PrepareMenu after tracking, newest menu first. Menus destroyed in the meantime are
// skipped because their handles can no longer be queried.
void Impl::RestoreMenus() {
  while (!m_convertedMenus.empty()) {
    HMENU menu = m_convertedMenus.back();
    m_convertedMenus.pop_back();
    if (!IsMenu(menu)) continue;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_DATA | MIIM_ID | MIIM_SUBMENU;
      if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
      CommandBarItemRecord* record = RecordOf(info.dwItemData);
      // Items without a record were not converted here and keep their data and type.
      if (!record) continue;
      MENUITEMINFOW back{};
      back.cbSize = sizeof back;
      back.fMask = MIIM_DATA | MIIM_TYPE | MIIM_STATE;
      back.fType = record->type;
      back.fState = record->state;
      back.dwTypeData = record->text.data();
      // Clearing the data before the record is deleted keeps a later RecordOf from following a
      // dangling pointer.
      back.dwItemData = 0;
      SetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &back);
      // ModifyMenuW takes the submenu handle in place of the id when MF_POPUP is set, so the value
      // and the flag must be chosen by the same test.
      const UINT_PTR idOrPopup =
          info.hSubMenu ? reinterpret_cast<UINT_PTR>(info.hSubMenu) : static_cast<UINT_PTR>(info.wID);
      ModifyMenuW(menu, static_cast<UINT>(i), MF_BYPOSITION | record->type | record->state |
                                                  (info.hSubMenu ? MF_POPUP : 0),
                  idOrPopup, (record->type & MFT_SEPARATOR) ? nullptr : record->text.c_str());
      delete record;
    }
  }
}

// Renders one image of the list into a 32-bit bitmap and appends it. PrepareMenu looks bitmaps up
// by image index, so calls must follow the order of the image list.
void Impl::AddMenuBitmap(int index) {
  // Only system-drawn menus take bitmaps; one slot per image keeps the indices aligned.
  HBITMAP bitmap = nullptr;
  HDC screen = ::GetDC(nullptr);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = m_imageSize.cx;
  bi.bmiHeader.biHeight = m_imageSize.cy;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap) {
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(memory, bitmap);
    IMAGELISTDRAWPARAMS p{};
    p.cbSize = sizeof p;
    p.himl = m_images;
    p.i = index;
    p.hdcDst = memory;
    p.rgbBk = CLR_NONE;
    p.rgbFg = CLR_NONE;
    p.fStyle = ILD_TRANSPARENT;
    p.fState = ILS_ALPHA;
    p.Frame = 255;
    ImageList_DrawIndirect(&p);
    // The bitmap must be out of the memory DC before that DC is deleted and before a menu uses it.
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  ::ReleaseDC(nullptr, screen);
  // Appended even when creation failed: a null entry keeps the later images at their own indices
  // and shows as an item without a bitmap.
  m_menuBitmaps.push_back(bitmap);
}

// Takes the bitmaps off the items but does not free them; m_menuBitmaps still owns them. Items are
// addressed by command id here, not by position, so commands in submenus are reached too.
void Impl::RemoveMenuBitmaps() {
  if (!m_menu) return;
  for (std::uint16_t id : m_commandIds) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_BITMAP;
    info.hbmpItem = nullptr;
    SetMenuItemInfoW(m_menu, id, FALSE, &info);
  }
}

// Returns a new font that the caller must delete, or null when there is no font or it cannot be
// read. A weight of 400 with 200 extra becomes 600.
HFONT Impl::BoldCopy(HFONT font, int extraWeight) {
  LOGFONTW lf{};
  if (!font || !GetObjectW(font, sizeof lf, &lf)) return nullptr;
  lf.lfWeight += extraWeight;
  return CreateFontIndirectW(&lf);
}

void Impl::MeasureMenuItem(MEASUREITEMSTRUCT* mis) {
  CommandBarItemRecord* record = RecordOf(mis->itemData);
  if (!record) return;
  if (record->type & MFT_SEPARATOR) {
    mis->itemHeight = static_cast<UINT>(GetSystemMetrics(SM_CYMENU) / 2);
    mis->itemWidth = 0;
    return;
  }
  HDC dc = ::GetWindowDC(nullptr);
  // Default items are drawn bold, so they are measured with a heavier font; if the copy fails, the
  // plain menu font serves.
  HFONT bold = (record->state & MFS_DEFAULT) ? BoldCopy(m_menuFont, 200) : nullptr;
  HGDIOBJ old = SelectObject(dc, bold ? bold : m_menuFont);
  RECT r{};
  DrawTextW(dc, record->text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CALCRECT);
  SelectObject(dc, old);
  if (bold) DeleteObject(bold);
  ::ReleaseDC(nullptr, dc);
  LOGFONTW lf{};
  if (m_menuFont) GetObjectW(m_menuFont, sizeof lf, &lf);
  // lfHeight is negative when it gives the character height, hence the absolute value. With -12
  // and buttons 22 high, the larger of 20 and 22 is taken, so the row has room for the image box.
  mis->itemHeight = static_cast<UINT>(std::max<int>(std::abs(lf.lfHeight) + 8, m_buttonSize.cy));
  // The system adds the check mark's width to an owner-drawn item, so it is subtracted here. For
  // text 100 wide, buttons 24 wide, no extra spacing and a check mark of 15, the result is 100 + 5
  // + 48 - 14 = 139.
  mis->itemWidth = static_cast<UINT>(r.right - r.left + 5 + 2 * m_buttonSize.cx + m_extraSpacing -
                                     (GetSystemMetrics(SM_CXMENUCHECK) - 1));
}

// Paints from back to front: background, then text, then the check box, then the image or check
// mark. A separator stops after its line. State comes from the draw request, text and image from
// the record.
void Impl::DrawMenuItem(const DRAWITEMSTRUCT* dis) {
  CommandBarItemRecord* record = RecordOf(dis->itemData);
  if (!record) return;
  HDC dc = dis->hDC;
  const RECT item = dis->rcItem;
  const bool classic = (m_drawFlags & kCommandBarClassicHighlight) != 0;
  const bool separator = (record->type & MFT_SEPARATOR) != 0;
  const bool disabled = (dis->itemState & ODS_GRAYED) != 0;
  // A leading '@' marks a title: it is drawn bold without the '@' and shows no highlight even when
  // selected.
  const bool title = !separator && !record->text.empty() && record->text[0] == L'@';
  const bool selected = (dis->itemState & ODS_SELECTED) != 0 && !title;
  const bool checked = (dis->itemState & ODS_CHECKED) != 0;
  const bool isDefault = (dis->itemState & ODS_DEFAULT) != 0;
  const int iw = m_imageSize.cx;
  COLORREF textColor = Sys(COLOR_MENUTEXT);

  if (selected && classic) {
    HBRUSH b = CreateSolidBrush(Sys(COLOR_HIGHLIGHT));
    FillRect(dc, &item, b);
    DeleteObject(b);
    textColor = Sys(COLOR_HIGHLIGHTTEXT);
  } else if (selected) {
    CSelectPen pen(dc, Sys(COLOR_HIGHLIGHT));
    CSelectBrush brush(dc, disabled ? AdjustColor(Sys(COLOR_BTNFACE), 73, 0) : AdjustColor(Sys(COLOR_HIGHLIGHT), 72, 0));
    Rectangle(dc, item.left, item.top, item.right, item.bottom);
  } else if (m_drawFlags & kCommandBarGradientMargin) {
    const COLORREF from = Sys(COLOR_MENU), to = Sys(COLOR_BTNFACE);
    // Vertex colours are 16 bits per channel, so each 8-bit value moves to the high byte: 0xF0
    // becomes 0xF000. The gradient ends at x = iw + 6, which is 22 for 16-pixel images, and the
    // plain fill takes over from there.
    TRIVERTEX v[2] = {
        {item.left, item.top, static_cast<COLOR16>(GetRValue(from) << 8), static_cast<COLOR16>(GetGValue(from) << 8),
         static_cast<COLOR16>(GetBValue(from) << 8), 0},
        {iw + 6, item.bottom, static_cast<COLOR16>(GetRValue(to) << 8), static_cast<COLOR16>(GetGValue(to) << 8),
         static_cast<COLOR16>(GetBValue(to) << 8), 0}};
    GRADIENT_RECT g{0, 1};
    GradientFill(dc, v, 2, &g, 1, GRADIENT_FILL_RECT_H);
    RECT rest{iw + 6, item.top, item.right, item.bottom};
    HBRUSH b = CreateSolidBrush(Sys(COLOR_MENU));
    FillRect(dc, &rest, b);
    DeleteObject(b);
  } else {
    HBRUSH b = CreateSolidBrush(Sys(COLOR_MENU));
    FillRect(dc, &item, b);
    DeleteObject(b);
  }

  if (separator) {
    CSelectPen pen(dc, AdjustColor(Sys(COLOR_BTNFACE), -18, 0));
    const int y = (item.top + item.bottom) / 2;
    // Starts at the same offset as the text, iw + 14, so the line leaves the image column free.
    MoveToEx(dc, item.left + iw + 14, y, nullptr);
    LineTo(dc, item.right - 1, y);
    return;
  }

  {
    CSelectBoldFont font(dc, isDefault || title);
    COLORREF color = textColor;
    if (disabled) color = classic ? Sys(COLOR_BTNSHADOW) : AdjustColor(Sys(COLOR_BTNSHADOW), 28, 0);
    const COLORREF oldColor = SetTextColor(dc, color);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    std::wstring text = title ? record->text.substr(1) : record->text;
    // A tab divides label and shortcut: "Open\tCtrl+O" puts "Open" at the left and "Ctrl+O"
    // right-aligned, 12 pixels from the edge. Without a tab, substr up to npos yields the whole
    // text.
    const std::size_t tab = text.find(L'\t');
    RECT left{item.left + iw + 14, item.top, item.right, item.bottom};
    const std::wstring before = text.substr(0, tab);
    DrawTextW(dc, before.c_str(), static_cast<int>(before.size()), &left, DT_SINGLELINE | DT_VCENTER);
    if (tab != std::wstring::npos) {
      const std::wstring after = text.substr(tab + 1);
      RECT right{item.left, item.top, item.right - 12, item.bottom};
      DrawTextW(dc, after.c_str(), static_cast<int>(after.size()), &right, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    }
    SetBkMode(dc, oldMode);
    SetTextColor(dc, oldColor);
  }

  // Declared outside the block because the check mark further down needs the same colour behind
  // it.
  COLORREF boxFill = 0;
  if (checked) {
    boxFill = disabled   ? AdjustColor(Sys(COLOR_BTNFACE), 73, 0)
              : selected ? AdjustColor(Sys(COLOR_HIGHLIGHT), 50, -50)
                         : AdjustColor(Sys(COLOR_HIGHLIGHT), 70, -57);
    CSelectPen pen(dc, Sys(COLOR_HIGHLIGHT));
    CSelectBrush brush(dc, boxFill);
    Rectangle(dc, item.left + 1, item.top + 1, item.left + m_buttonSize.cx - 2, item.bottom - 1);
  }

  if (m_images && record->image >= 0) {
    const bool hot = !disabled && selected;
    // The silhouette serves two cases: for a disabled item it is the whole picture, and for a
    // selected, unchecked one it is the shadow beneath the raised image.
    if (disabled || (selected && !checked)) {
      if (HICON icon = ImageList_GetIcon(m_images, record->image, ILD_NORMAL)) {
        HBRUSH shadow = CreateSolidBrush(hot ? AdjustColor(Sys(COLOR_HIGHLIGHT), 50, -66)
                                             : AdjustColor(Sys(COLOR_BTNSHADOW), 28, 0));
        // The shadow lies at +4, +5 and the raised image at +2, +3, so it shows two pixels to the
        // right and below. The disabled silhouette uses the normal image place, +3, +4.
        const int x = hot ? item.left + 4 : item.left + 3, y = hot ? item.top + 5 : item.top + 4;
        DrawStateW(dc, shadow, nullptr, reinterpret_cast<LPARAM>(icon), 0, x, y, m_imageSize.cx, m_imageSize.cy,
                   DST_ICON | DSS_MONO);
        DeleteObject(shadow);
        // ImageList_GetIcon creates a new icon, which the caller has to destroy.
        DestroyIcon(icon);
      }
    }
    if (!disabled) {
      const bool raised = selected && !checked;
      ImageList_Draw(m_images, record->image, dc, raised ? item.left + 2 : item.left + 3,
                     raised ? item.top + 3 : item.top + 4, ILD_TRANSPARENT);
    }
  } else if (checked) {
    if (HBITMAP mark = LoadBitmapW(nullptr, reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(OBM_CHECK)))) {
      // The mark is a monochrome bitmap and takes its background from the DC; using the box's fill
      // keeps a differently coloured rectangle from showing around it.
      const COLORREF oldBk = SetBkColor(dc, boxFill);
      DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(mark), 0, item.left + 5, item.top + 3, iw - 2,
                 item.bottom - item.top, DST_BITMAP);
      SetBkColor(dc, oldBk);
      DeleteObject(mark);
    }
  }
}

LRESULT Impl::OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
  // Items without a record go on to the window, which may have owner-drawn controls or menu items
  // of its own.
  if (!dis || dis->CtlType != ODT_MENU || !RecordOf(dis->itemData)) {
    handled = FALSE;
    return 0;
  }
  DrawMenuItem(dis);
  return TRUE;
}

LRESULT Impl::OnMeasureItem(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
  if (!mis || mis->CtlType != ODT_MENU || !RecordOf(mis->itemData)) {
    handled = FALSE;
    return 0;
  }
  MeasureMenuItem(mis);
  return TRUE;
}

// Paints a button completely, or clears handled so that StandardDraw is tried. The class name is
// tested, not the handle, so another bar of the same class under this window is painted here too.
LRESULT Impl::DrawBarButton(NMTBCUSTOMDRAW* cd, BOOL& handled) {
  wchar_t cls[16] = {};
  GetClassNameW(cd->nmcd.hdr.hwndFrom, cls, 16);
  if (std::wstring(cls) != L"VrnCommandBar" || (m_drawFlags & kCommandBarClassicHighlight)) {
    handled = FALSE;
    return 0;
  }
  // Without this answer to the first stage, the toolbar would send no notifications for single
  // buttons.
  if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
  if (cd->nmcd.dwDrawStage != CDDS_ITEMPREPAINT) {
    handled = FALSE;
    return 0;
  }
  HWND bar = cd->nmcd.hdr.hwndFrom;
  wchar_t text[129] = {};
  ::SendMessageW(bar, TB_GETBUTTONTEXTW, cd->nmcd.dwItemSpec, reinterpret_cast<LPARAM>(text));
  HDC dc = cd->nmcd.hdc;
  RECT r = cd->nmcd.rc;
  const bool hot = (cd->nmcd.uItemState & CDIS_HOT) != 0;
  const bool down = (cd->nmcd.uItemState & CDIS_SELECTED) != 0;
  if (hot && down) {
    HBRUSH b = CreateSolidBrush(Sys(COLOR_MENU));
    FillRect(dc, &r, b);
    DeleteObject(b);
    CSelectPen pen(dc, Sys(COLOR_BTNSHADOW));
    // Left, top and right sides only: the bottom stays open so that the pressed button runs into
    // the menu below it.
    MoveToEx(dc, r.left, r.bottom, nullptr);
    LineTo(dc, r.left, r.top);
    LineTo(dc, r.right - 1, r.top);
    LineTo(dc, r.right - 1, r.bottom);
  } else if (hot) {
    CSelectPen pen(dc, Sys(COLOR_HIGHLIGHT));
    CSelectBrush brush(dc, AdjustColor(Sys(COLOR_HIGHLIGHT), 72, 0));
    Rectangle(dc, r.left, r.top, r.right, r.bottom);
  }
  const COLORREF color = hot ? Sys(COLOR_MENUTEXT) : (m_parentActive ? Sys(COLOR_BTNTEXT) : Sys(COLOR_BTNSHADOW));
  const COLORREF oldColor = SetTextColor(dc, color);
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  DrawTextW(dc, text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  SelectObject(dc, oldFont);
  SetBkMode(dc, oldMode);
  SetTextColor(dc, oldColor);
  // The button is finished, text included; default drawing would paint over it.
  return CDRF_SKIPDEFAULT;
}

// Handles this bar's own window when DrawBarButton declined, as it does with the classic
// highlight. Without flat menus it changes at most the text colour and leaves the painting to the
// toolbar.
LRESULT Impl::StandardDraw(NMTBCUSTOMDRAW* cd, BOOL& handled) {
  if (cd->nmcd.hdr.hwndFrom != m_hWnd) {
    handled = FALSE;
    return 0;
  }
  if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
  if (cd->nmcd.dwDrawStage != CDDS_ITEMPREPAINT) {
    handled = FALSE;
    return 0;
  }
  if (!m_flatMenus) {
    if (m_parentActive) {
      handled = FALSE;
      return 0;
    }
    cd->clrText = Sys(COLOR_GRAYTEXT);
    return CDRF_DODEFAULT;
  }
  HDC dc = cd->nmcd.hdc;
  RECT r = cd->nmcd.rc;
  const bool enabled = !(cd->nmcd.uItemState & CDIS_DISABLED);
  if (enabled && (cd->nmcd.uItemState & (CDIS_HOT | CDIS_SELECTED))) {
    FillRect(dc, &r, GetSysColorBrush(COLOR_MENUHILIGHT));
    FrameRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    // When no branch applies (enabled, not hot or pressed, window active), clrText keeps the
    // colour the toolbar supplied.
    cd->clrText = m_parentActive ? Sys(COLOR_HIGHLIGHTTEXT) : Sys(COLOR_GRAYTEXT);
  } else if (!enabled || !m_parentActive) {
    cd->clrText = Sys(COLOR_GRAYTEXT);
  }
  wchar_t text[201] = {};
  TBBUTTONINFOW bi{};
  bi.cbSize = sizeof bi;
  bi.dwMask = TBIF_TEXT;
  bi.pszText = text;
  bi.cchText = 200;
  ::SendMessageW(m_hWnd, TB_GETBUTTONINFOW, cd->nmcd.dwItemSpec, reinterpret_cast<LPARAM>(&bi));
  const COLORREF oldColor = SetTextColor(dc, cd->clrText);
  const int oldMode = SetBkMode(dc, cd->nStringBkMode);
  HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
  // The text is drawn here, so the toolbar's own draw flags have no effect on it and the
  // hidden-underline state must be applied again.
  DrawTextW(dc, text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER | (m_showKeyboardCues ? 0 : DT_HIDEPREFIX));
  SelectObject(dc, oldFont);
  SetBkMode(dc, oldMode);
  SetTextColor(dc, oldColor);
  return CDRF_SKIPDEFAULT;
}
