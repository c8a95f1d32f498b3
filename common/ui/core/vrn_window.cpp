/*
 * Mirrors a window's state in members, so that it can be set up before a native window exists and
 * carried over when one does. Create goes through CreateAndInit, which hands over text and font,
 * then runs the attach and created hooks; Destroy runs the detach hook before the native window
 * goes. Text, icon and font sit in resource objects whose change events call back into this class,
 * where they mark the measured size stale. Numbered properties read and write the same members and
 * resources as the direct calls. Dialog, dock window and inherited background colour are found by
 * walking up the framework parents, while the child and cell operations are neutral answers for
 * containers to override.
 */
#include "common/ui/core/vrn_window.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <typeinfo>

#include "common/app/async_execute.h"
#include "common/app/conversion.h"
#include "common/ui/core/theme.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/paint.h"

namespace {

// The property list of the window base, in its order.
constexpr VrnPropertyEntry kProperties[] = {
    {59, 's'},  {109, 'i'}, {110, 'i'}, {2, 'e'},   {3, 'e'},   {88, 'i'},  {89, 'i'},  {86, 'i'},
    {87, 'i'},  {35, 'b'},  {36, 's'},  {37, 'i'},  {53, 'i'},  {54, 'i'},  {30, 'i'},  {31, 'i'},
    {106, 'b'}, {34, 'b'},  {104, 'b'}, {25, 'b'},  {95, 'b'},  {27, 's'},
};

DWORD WithBit(DWORD value, DWORD bit, bool on) { return on ? (value | bit) : (value & ~bit); }

// SetWindowPos takes a width and a height, not a right and bottom edge: {10, 20, 110, 50} becomes
// a 100 x 30 window at 10, 20. Activation and z-order stay as they are, and a null handle is
// ignored.
void MoveNative(HWND hwnd, const RECT& r) {
  if (hwnd)
    ::SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE | SWP_NOZORDER);
}

}  // namespace

// The handle is stored last on purpose: the setters above it then touch only the cached styles, so
// wrapping an existing window does not restyle, show or enable it. The cache is not read from that
// window either. The change events are connected after the stock font is set, so that first font
// does not call OnFontChanged. Virtual calls made here reach this class's versions, not a deriving
// class's.
CVrnWindow::CVrnWindow(HWND existing) {
  SetClientEdge(false);
  SetEnabled(true);
  m_font.SetStockFont(DEFAULT_GUI_FONT);
  SetTabStop(false);
  SetTransparent(false);
  SetVisible(true);
  m_measured = SIZE{m_preferredWidth, m_preferredHeight};
  m_text.GetChangeEvent().Set(CNotifyEventDispatch<CVrnWindow>::New(this, &CVrnWindow::OnTextChanged));
  m_icon.GetChangeEvent().Set(CNotifyEventDispatch<CVrnWindow>::New(this, &CVrnWindow::OnImageChanged));
  m_font.GetChangeEvent().Set(CNotifyEventDispatch<CVrnWindow>::New(this, &CVrnWindow::OnFontChanged));
  m_hWnd = existing;
}

CVrnWindow::~CVrnWindow() = default;

// Goes through the virtual destructor, so the object must come from new, and nobody may use the
// pointer afterwards.
void CVrnWindow::Delete() { delete this; }

// typeid on the polymorphic object gives the most derived class. The demangler allocates its
// result with malloc, hence std::free as the deleter; when it fails, the raw name is used.
void CVrnWindow::GetTypeName(std::string& name) {
  const char* raw = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
  name = status == 0 && readable ? readable.get() : raw;
  if (name.rfind("class ", 0) == 0) name.erase(0, 6);
}

// A wrapped or already created handle is only attached: OnAttach runs, OnCreated does not.
// kFlagCreating stays set through both hooks, so they can tell from GetFlags that creation is
// still going on. The handle is returned but not stored in m_hWnd here.
HWND CVrnWindow::Create(HWND parent) {
  m_flags |= kFlagCreating;
  bool made = false;
  HWND attached = m_hWnd;
  if (!attached) {
    attached = CreateAndInit(parent);  // a window without its own handle answers its parent's
    made = true;
  }
  OnAttach(attached);
  if (made) OnCreated();
  m_flags &= ~kFlagCreating;
  return attached;
}

// OnDetach runs even when there is no native window, so overrides must cope with a null m_hWnd.
// False means there was nothing to destroy or the system refused, and then the handle is kept.
bool CVrnWindow::Destroy() {
  OnDetach();
  if (!m_hWnd) return false;
  // The handle is copied because messages sent during DestroyWindow can clear or change m_hWnd;
  // the copy tells afterwards whether the member still names the destroyed window.
  HWND h = m_hWnd;
  if (!::DestroyWindow(h)) return false;
  if (m_hWnd == h && !::IsWindow(h)) m_hWnd = nullptr;  // a template has cleared it already
  return true;
}

HWND CVrnWindow::GetHwnd() { return m_hWnd; }

HWND CVrnWindow::SetFocus() {
  // A hidden control takes no focus: the keys would go to a window nobody sees (a hidden OK, say).
  if (!m_hWnd || !::IsWindowEnabled(m_hWnd) || !(::GetWindowLongW(m_hWnd, GWL_STYLE) & WS_VISIBLE)) return nullptr;
  ::SetFocus(m_hWnd);
  // Answers this window's own handle, unlike the Win32 call, which returns the window that had the
  // focus before.
  return m_hWnd;
}

// The argument is ignored: the whole client area is marked for repainting with its background
// erased. Answers 0 without a native window.
int CVrnWindow::Invalidate(bool) { return m_hWnd && ::InvalidateRect(m_hWnd, nullptr, TRUE) ? 1 : 0; }

IActionHandler* CVrnWindow::GetActionHandler() { return m_actionHandler; }
void CVrnWindow::SetActionHandler(IActionHandler* handler) { m_actionHandler = handler; }
IMenuHandler* CVrnWindow::GetMenuHandler() { return m_menuHandler; }
void CVrnWindow::SetMenuHandler(IMenuHandler* handler) { m_menuHandler = handler; }
bool CVrnWindow::IsContainer() { return false; }
IVrnLayoutManager* CVrnWindow::GetLayoutManager() { return nullptr; }
IVrnLayoutableItem* CVrnWindow::GetLayoutableItem() { return this; }

// Face name and text are kept wide and leave as UTF-8; the name is already a narrow string and
// passes unchanged. An unknown id leaves value untouched.
bool CVrnWindow::GetStringProperty(int id, std::string& value) {
  switch (id) {
    case 27:
      value = m_name;
      return true;
    case 36:
      value = WideToUtf8(m_font.GetFaceName());
      return true;
    case 59:
      value = WideToUtf8(m_text.GetText());
      return true;
    default:
      return false;
  }
}

bool CVrnWindow::GetIntProperty(int id, std::int32_t& value) {
  switch (id) {
    // Id 59 has two forms: as an integer it is the text's resource id, as a string the text
    // itself.
    case 59: value = m_text.GetTextId(); return true;
    case 52: value = m_icon.GetIconId(); return true;
    case 109: value = m_column; return true;
    case 110: value = m_row; return true;
    case 2: value = m_alignX; return true;
    case 3: value = m_alignY; return true;
    case 88: value = m_weightX; return true;
    case 89: value = m_weightY; return true;
    case 86: value = m_spanX; return true;
    case 87: value = m_spanY; return true;
    case 35: value = m_font.IsBold() ? 1 : 0; return true;
    case 37: value = m_font.GetHeight(); return true;
    // The raw indent, not pixels, so that reading gives back what was set: an indent of 3 with the
    // default unit of 8 reads as 3 here, while GetIndentX answers 24.
    case 53: value = m_indentX; return true;
    case 54: value = m_indentY; return true;
    case 30: value = m_preferredWidth; return true;
    case 31: value = m_preferredHeight; return true;
    case 106: value = IsVisible() ? 1 : 0; return true;
    case 34: value = IsEnabled() ? 1 : 0; return true;
    case 104: value = IsTransparent() ? 1 : 0; return true;
    case 25: value = HasClientEdge() ? 1 : 0; return true;
    case 95: value = IsTabStop() ? 1 : 0; return true;
    default: return false;
  }
}

bool CVrnWindow::SetStringProperty(int id, const std::string& value) {
  switch (id) {
    case 27:
      SetName(value);
      return true;
    case 36:
      m_font.SetFaceName(Utf8ToWide(value));
      return true;
    case 59:
      SetText(Utf8ToWide(value));
      return true;
    default:
      return false;
  }
}

bool CVrnWindow::SetIntProperty(int id, std::int32_t value) {
  // Any nonzero number switches a boolean property on, and it reads back as 1: setting 34 to 5
  // enables the window and GetIntProperty then gives 1.
  const bool on = value != 0;
  switch (id) {
    case 59: m_text.SetTextId(value); return true;
    case 52: m_icon.SetIconId(value); return true;
    case 109: SetLayoutColumn(value); return true;
    case 110: SetLayoutRow(value); return true;
    case 2: SetAlignX(value); return true;
    case 3: SetAlignY(value); return true;
    case 88: SetWeightX(value); return true;
    case 89: SetWeightY(value); return true;
    case 86: SetSpanX(value); return true;
    case 87: SetSpanY(value); return true;
    case 35: m_font.SetBold(on); return true;
    case 37: m_font.SetHeight(value); return true;
    case 53: SetIndentX(value); return true;
    case 54: SetIndentY(value); return true;
    case 30: SetPreferredWidth(value); return true;
    case 31: SetPreferredHeight(value); return true;
    case 106: SetVisible(on); return true;
    case 34: SetEnabled(on); return true;
    case 104: SetTransparent(on); return true;
    case 25: SetClientEdge(on); return true;
    case 95: SetTabStop(on); return true;
    default: return false;
  }
}

// Appends without clearing, so an override can call this and add its own entries to the same list.
void CVrnWindow::GetPropertyList(std::vector<VrnPropertyEntry>& list) {
  list.insert(list.end(), std::begin(kProperties), std::end(kProperties));
}

// Builds the list through the virtual GetPropertyList, so entries of a deriving class are found
// too. With duplicate ids the first wins; entry is left alone when none matches.
bool CVrnWindow::GetPropertyType(int id, VrnPropertyEntry& entry) {
  std::vector<VrnPropertyEntry> list;
  GetPropertyList(list);
  for (const VrnPropertyEntry& e : list)
    if (e.id == id) {
      entry = e;
      return true;
    }
  return false;
}

IVrnWindow* CVrnWindow::GetParent() { return m_parent; }

// Changes only the link to the parent and the native parent; it does not enter the window in the
// parent's list of children. Without a native window just the link is kept.
void CVrnWindow::SetParent(IVrnWindow* parent) {
  if (parent == m_parent) return;
  m_parent = parent;
  if (!m_hWnd) return;
  HWND native = parent ? parent->GetHwnd() : nullptr;
  if (native && !::GetAncestor(m_hWnd, GA_PARENT)) ModifyStyle(WS_POPUP, WS_CHILD);
  ::SetParent(m_hWnd, native);
  // Win32 wants WS_CHILD cleared only after the window has been detached, so this must stay behind
  // the SetParent call. It also applies when the new parent exists but has no handle yet.
  if (!native) ModifyStyle(WS_CHILD, WS_POPUP);
}

std::wstring CVrnWindow::GetText() { return m_text.GetText(); }
void CVrnWindow::SetText(const std::wstring& text) { m_text.SetText(text); }
HICON CVrnWindow::GetImage() { return m_icon.GetIcon(); }
// Reads the window's own cached bit, so a window inside a hidden parent still counts as visible.
bool CVrnWindow::IsVisible() { return (m_style & WS_VISIBLE) != 0; }

void CVrnWindow::SetVisible(bool visible) {
  m_style = WithBit(m_style, WS_VISIBLE, visible);
  // SW_SHOWNA shows the window without activating it, so the active window does not change.
  if (m_hWnd) ::ShowWindow(m_hWnd, visible ? SW_SHOWNA : SW_HIDE);
}

bool CVrnWindow::IsEnabled() { return (m_style & WS_DISABLED) == 0; }

void CVrnWindow::SetEnabled(bool enabled) {
  m_style = WithBit(m_style, WS_DISABLED, !enabled);
  if (m_hWnd) ::EnableWindow(m_hWnd, enabled ? TRUE : FALSE);
}

COLORREF CVrnWindow::GetBackColor() { return m_backColor; }

// An own colour switches off both the themed background and the parent's colour, since either
// would win over it; kVrnNoColor switches both on again. Setting the colour already held returns
// early and leaves those flags as they are.
void CVrnWindow::SetBackColor(COLORREF color) {
  if (color == m_backColor) return;
  m_backColor = color;
  SetTransparent(false);
  SetUseParentBackColor(color == kVrnNoColor);
  SetThemedBackground(color == kVrnNoColor);
  Invalidate(true);
}

// With the parent flag set the parent's answer replaces even an own colour. The walk ends at a
// window without the flag or without a parent, and if that one has no colour the system's button
// face is used.
COLORREF CVrnWindow::GetEffectiveBackColor() {
  COLORREF color = GetBackColor();
  if ((m_flags & kFlagUseParentBackColor) && m_parent) color = m_parent->GetEffectiveBackColor();
  return color == kVrnNoColor ? GetSysColor(COLOR_BTNFACE) : color;
}

// Children and cells belong to containers; the base has none.
int CVrnWindow::AddChild(IVrnWindow*) { return 0; }
int CVrnWindow::InsertChild(int, IVrnWindow*) { return 0; }
void CVrnWindow::RemoveChild(IVrnWindow*) {}
void CVrnWindow::RemoveAllChildren() {}
int CVrnWindow::GetChildCount() { return 0; }
bool CVrnWindow::FindChild(IVrnWindow*, int&) { return false; }
IVrnWindow* CVrnWindow::GetChild(int) { return nullptr; }
int CVrnWindow::GetRowCount() { return 0; }
int CVrnWindow::GetColumnCount() { return 0; }
IVrnWindow* CVrnWindow::GetCellWindow(int, int) { return nullptr; }
bool CVrnWindow::GetCellRect(int, int, RECT&) { return false; }
bool CVrnWindow::GetChildRect(IVrnWindow*, RECT&) { return false; }
void CVrnWindow::SwapChildren(IVrnWindow*, IVrnWindow*) {}
void CVrnWindow::LinkColumnAxis(IVrnWindow*) {}
void CVrnWindow::LinkRowAxis(IVrnWindow*) {}
IVrnDialog* CVrnWindow::GetDialog() { return m_parent ? m_parent->GetDialog() : nullptr; }
IVrnDockWindow* CVrnWindow::GetDockWindow() { return m_parent ? m_parent->GetDockWindow() : nullptr; }
void CVrnWindow::AssignLayoutRoots(int, int) {}

// The child leaves its old parent before it gets the new one, so it is not held by two containers.
// Only the parent link is set here; storing the child is up to the caller or the override.
void CVrnWindow::AdoptChild(IVrnWindow* child) {
  if (!child) return;
  if (IVrnWindow* old = child->GetParent()) old->RemoveChild(child);
  child->SetParent(this);
}

// The child is neither deleted nor destroyed: SetParent(nullptr) turns an existing native window
// into a popup.
void CVrnWindow::ReleaseChild(IVrnWindow* child) {
  if (child) child->SetParent(nullptr);
}

void CVrnWindow::SetWindowRect(const RECT& rect) { MoveNative(m_hWnd, rect); }
void CVrnWindow::SetAlignX(int align) { m_alignX = align; }
void CVrnWindow::SetAlignY(int align) { m_alignY = align; }
void CVrnWindow::SetWeightX(int weight) { m_weightX = weight; }
void CVrnWindow::SetWeightY(int weight) { m_weightY = weight; }
void CVrnWindow::SetSpanX(int span) { m_spanX = span; }
void CVrnWindow::SetSpanY(int span) { m_spanY = span; }
void CVrnWindow::SetIndentX(int indent) { m_indentX = indent; }
void CVrnWindow::SetIndentY(int indent) { m_indentY = indent; }
void CVrnWindow::SetIndentUnitX(int unit) { m_indentUnitX = unit; }
void CVrnWindow::SetIndentUnitY(int unit) { m_indentUnitY = unit; }
// Stored only: the measured size keeps its old value until ResetMeasure copies the preferred size
// again.
void CVrnWindow::SetPreferredWidth(int width) { m_preferredWidth = width; }
void CVrnWindow::SetPreferredHeight(int height) { m_preferredHeight = height; }

// Compares with the cached style, not the native one, and then replaces all the native bits,
// including those changed directly on the window.
void CVrnWindow::SetStyle(DWORD style) {
  if (style == m_style) return;
  m_style = style;
  if (m_hWnd) ::SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>(style));
}

void CVrnWindow::SetExStyle(DWORD exStyle) {
  if (exStyle == m_exStyle) return;
  m_exStyle = exStyle;
  if (m_hWnd) ::SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(exStyle));
}

// Touches the single bit and keeps the rest of the native style, which may differ from the cache.
// An index other than GWL_STYLE means the extended style.
void CVrnWindow::ChangeNativeStyle(int index, DWORD bit, bool on) {
  if (!m_hWnd) return;
  if (index == GWL_STYLE)
    ModifyStyle(on ? 0 : bit, on ? bit : 0);
  else
    ModifyStyleEx(on ? 0 : bit, on ? bit : 0);
}

void CVrnWindow::SetTransparent(bool transparent) {
  m_exStyle = WithBit(m_exStyle, WS_EX_TRANSPARENT, transparent);
  ChangeNativeStyle(GWL_EXSTYLE, WS_EX_TRANSPARENT, transparent);
}

void CVrnWindow::SetClientEdge(bool clientEdge) {
  m_exStyle = WithBit(m_exStyle, WS_EX_CLIENTEDGE, clientEdge);
  ChangeNativeStyle(GWL_EXSTYLE, WS_EX_CLIENTEDGE, clientEdge);
}

void CVrnWindow::SetTabStop(bool tabStop) {
  m_style = WithBit(m_style, WS_TABSTOP, tabStop);
  ChangeNativeStyle(GWL_STYLE, WS_TABSTOP, tabStop);
}

void CVrnWindow::SetName(const std::string& name) { m_name = name; }
void CVrnWindow::SetUserData(std::uintptr_t data) { m_userData = data; }

void CVrnWindow::SetThemedBackground(bool themed) {
  m_flags = WithBit(m_flags, kFlagThemedBackground, themed);
  Invalidate(true);
}

void CVrnWindow::SetUseParentBackColor(bool use) {
  m_flags = WithBit(m_flags, kFlagUseParentBackColor, use);
  Invalidate(true);
}

HWND CVrnWindow::CreateAndInit(HWND parent) {
  HWND h = CreateWindowHandle(parent);
  if (!h) return nullptr;
  if (!m_text.GetText().empty()) ::SetWindowTextW(h, m_text.GetText().c_str());
  ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.GetFont()), FALSE);
  return h;
}

void CVrnWindow::OnAttach(HWND) {}
void CVrnWindow::OnDetach() {}
void CVrnWindow::OnCreated() {}

// Before creation only the stale mark is set; CreateAndInit delivers the text later.
void CVrnWindow::OnTextChanged() {
  m_flags |= kFlagMeasureStale;
  if (m_hWnd) ::SetWindowTextW(m_hWnd, m_text.GetText().c_str());
}

// The base does not pass the icon to the native window; a class that shows one has to do so
// itself.
void CVrnWindow::OnImageChanged() { m_flags |= kFlagMeasureStale; }

void CVrnWindow::OnFontChanged() {
  m_flags |= kFlagMeasureStale;
  if (m_hWnd) ::SendMessageW(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.GetFont()), TRUE);
}

IVrnWindow* CVrnWindow::GetWindow() { return this; }
void CVrnWindow::SetLayoutColumn(int column) { m_column = column; }
int CVrnWindow::GetLayoutColumn() { return m_column; }
void CVrnWindow::SetLayoutRow(int row) { m_row = row; }
int CVrnWindow::GetRow() { return m_row; }
int CVrnWindow::GetAlignX() { return m_alignX; }
int CVrnWindow::GetAlignY() { return m_alignY; }
int CVrnWindow::GetWeightX() { return m_weightX; }
int CVrnWindow::GetWeightY() { return m_weightY; }
int CVrnWindow::GetSpanX() { return m_spanX; }
int CVrnWindow::GetSpanY() { return m_spanY; }
namespace {
// Indent times unit, both any int a description gives: the product saturates at the int range.
int IndentPixels(int indent, int unit) {
  // The factors are widened before multiplying, as an int overflow would be undefined: 300,000,000
  // times 8 is 2,400,000,000, which is held at 2,147,483,647. The product of two 32-bit numbers
  // always fits in 64 bits.
  return static_cast<int>(std::clamp<std::int64_t>(std::int64_t(indent) * unit, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}
}  // namespace

int CVrnWindow::GetIndentX() { return IndentPixels(m_indentX, m_indentUnitX); }
int CVrnWindow::GetIndentY() { return IndentPixels(m_indentY, m_indentUnitY); }
bool CVrnWindow::IsLayoutVisible() { return IsVisible(); }
void CVrnWindow::InvalidateLayout() {}
bool CVrnWindow::IsLayoutInvalid() { return false; }
bool CVrnWindow::IsLayoutMeasured() { return true; }
bool CVrnWindow::IsLayoutArranged() { return true; }

// The base measures nothing: its size is the preferred one, whatever the text or font. Classes
// that size themselves by content override this and must clear the stale flag as well.
void CVrnWindow::ResetMeasure() {
  m_measured = SIZE{m_preferredWidth, m_preferredHeight};
  m_flags &= ~kFlagMeasureStale;
}

// Gives the last measured size without looking at the stale flag, so call ResetMeasure first after
// a change. A null pointer is accepted and returned.
SIZE* CVrnWindow::GetMeasuredSize(SIZE* size) {
  if (size) *size = m_measured;
  return size;
}

bool CVrnWindow::GetClientRect(RECT* rect) { return m_hWnd && ::GetClientRect(m_hWnd, rect); }

// With kItemRectNoMove the call does nothing. Otherwise it moves the native window directly, so an
// override of SetWindowRect is not called from here.
void CVrnWindow::SetItemRect(const RECT& rect, UINT flags) {
  if (flags & kItemRectNoMove) return;
  MoveNative(m_hWnd, rect);
}

bool CVrnWindow::HasFocus() const {
  HWND focus = ::GetFocus();
  // IsChild is false for the window itself, hence the separate comparison. GetFocus sees only the
  // calling thread's focus, so this must run on the window's thread.
  return m_hWnd && focus && (focus == m_hWnd || ::IsChild(m_hWnd, focus));
}

// The themed background is tried first and wins over an own colour. Both brushes are stock
// objects, so the caller must not delete them.
bool CVrnWindow::GetBackgroundBrush(HDC dc, HBRUSH& brush) {
  brush = nullptr;
  if ((m_flags & kFlagThemedBackground) && CVrnTheme::Instance().IsThemeActive()) {
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // The parent's background is painted into the DC at once; the null brush and transparent text
    // mode below then keep the control from covering it.
    CVrnTheme::Instance().DrawThemeParentBackground(m_hWnd, dc, &client);
    SelectObject(dc, m_font.GetFont());
    SetBkMode(dc, TRANSPARENT);
    brush = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    return true;
  }
  // Both tests are needed, because SetUseParentBackColor can set the flag while an own colour is
  // still stored.
  if (!(m_flags & kFlagUseParentBackColor) && m_backColor != kVrnNoColor) {
    SetBkColor(dc, m_backColor);
    // DC_BRUSH paints in the colour set on this DC, so no brush has to be created or kept per
    // colour; SetBkColor gives the area behind the text the same colour.
    SetDCBrushColor(dc, m_backColor);
    brush = static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
    return true;
  }
  return false;
}

bool CVrnWindow::PostAsync(std::function<void()> work) { return PostAsyncLambda(m_hWnd, std::move(work)); }
