/*
 * Turns the control's settings and row calls into combo styles and CB_ messages, and turns the
 * reflected notifications back into events. The style setters work on a cached style that
 * CreateWindowHandle later passes to the new window; on a live window they change both. The row
 * and text calls send straight to m_hWnd, so creation must come first. Texts are read through one
 * shared buffer and copied out before the call returns.
 */
#include "common/ui/controls/combo_box.h"

#include <algorithm>

#include "platform/comctl/commctrl.h"

namespace {
constexpr int kPropEditable = 32;
constexpr int kPropSorted = 85;
constexpr int kPropVisible = 106;
// The combo type is a two-bit number, not a set of flags: CBS_SIMPLE is 1, CBS_DROPDOWN 2,
// CBS_DROPDOWNLIST 3. The value 3 therefore also serves as the mask for the whole field.
constexpr DWORD kTypeBits = CBS_DROPDOWNLIST;
}  // namespace

CVrnComboBox::CVrnComboBox() {
  SetPreferredWidth(80);
  SetPreferredHeight(21);
  SetEditable(false);
  SetSorted(false);
  SetTabStop(true);
  // Lets the dropped list show a scroll bar when its rows do not fit.
  SetStyle(GetStyle() | WS_VSCROLL);
}

CVrnComboBox::~CVrnComboBox() {
  EditChangeEvent.Clear();
  SelChangeEvent.Clear();
  DropDownEvent.Clear();
}

// Each call hands out the same vector, so the next call overwrites the last text; copy it out
// first. The buffer never shrinks: asking for 10 after 50 leaves 50 characters, all zeroed. The
// zeros keep the result terminated even if the control writes nothing.
std::vector<wchar_t>& CVrnComboBox::SharedBuffer(std::size_t length) {
  static std::vector<wchar_t>* buffer = new std::vector<wchar_t>();  // lives until the program ends
  if (buffer->size() < length) buffer->resize(length);
  std::fill(buffer->begin(), buffer->end(), L'\0');
  return *buffer;
}

// ---- properties and styles

void CVrnComboBox::SetEditable(bool editable) {
  const DWORD type = editable ? CBS_DROPDOWN : CBS_DROPDOWNLIST;
  if ((GetStyle() & kTypeBits) == type) return;
  // The old type is cleared before the new one is set. Going from 3 to 2 by OR alone would give 3
  // again, and the combo would stay a plain list.
  SetCachedStyle((GetStyle() & ~kTypeBits) | type);
  // One change of the live style: the system control swaps its edit field in or out once.
  if (m_hWnd) ModifyStyle(kTypeBits, type);
}

void CVrnComboBox::SetSorted(bool sorted) {
  if (GetSorted() == sorted) return;
  SetCachedStyle(sorted ? GetStyle() | CBS_SORT : GetStyle() & ~CBS_SORT);
  ChangeNativeStyle(GWL_STYLE, CBS_SORT, sorted);
}

bool CVrnComboBox::GetIntProperty(int id, std::int32_t& value) {
  switch (id) {
    case kPropEditable: value = GetEditable() ? 1 : 0; return true;
    case kPropSorted: value = GetSorted() ? 1 : 0; return true;
    case kPropVisible:
      // Shown or hidden from outside, the live window knows.
      if (m_hWnd) {
        value = (GetWindowLongPtrW(m_hWnd, GWL_STYLE) & WS_VISIBLE) ? 1 : 0;
        return true;
      }
      return Impl::GetIntProperty(id, value);
    default: return Impl::GetIntProperty(id, value);
  }
}

// The visible property has no case here: reading it may ask the live window, but setting it goes
// to the base.
bool CVrnComboBox::SetIntProperty(int id, std::int32_t value) {
  switch (id) {
    case kPropEditable: SetEditable(value != 0); return true;
    case kPropSorted: SetSorted(value != 0); return true;
    default: return Impl::SetIntProperty(id, value);
  }
}

void CVrnComboBox::GetPropertyList(std::vector<VrnPropertyEntry>& list) {
  Impl::GetPropertyList(list);
  list.push_back(VrnPropertyEntry{kPropEditable, 'b'});
  list.push_back(VrnPropertyEntry{kPropSorted, 'b'});
}

HWND CVrnComboBox::CreateWindowHandle(HWND parent) {
  // The superclass needs "COMBOBOX"; registering the common classes is once per process.
  const INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&init);
  // The cached style is read at this moment, so whatever the setters stored before creation takes
  // effect now.
  return Impl::ActionBase::Create(parent, nullptr, nullptr, GetStyle(), GetExStyle());
}

void CVrnComboBox::SetItemRect(const RECT& rect, UINT flags) {
  RECT placed = rect;
  // With a preferred height of 21, a slot from 10 to 60 is placed from 10 to 31; the slot's own
  // bottom is ignored.
  placed.bottom = placed.top + m_preferredHeight;
  Impl::SetItemRect(placed, flags);
}

// ---- rows

LRESULT CVrnComboBox::AddItem(const std::wstring& text, std::uint64_t data) {
  const LRESULT index = SendMessageW(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  // A sorted combo may insert the row anywhere, so the data goes to the index the control
  // answered, not to the last row. Errors are negative and get no data.
  if (index >= 0) SendMessageW(m_hWnd, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data));
  return index;
}

bool CVrnComboBox::GetItemText(int index, std::wstring& text) {
  if (index < 0 || index >= SendMessageW(m_hWnd, CB_GETCOUNT, 0, 0)) return false;
  const LRESULT length = SendMessageW(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length < 0) return false;
  // One extra character holds the terminator. The control may report more than the real length;
  // assign stops at the first zero, so no padding reaches the text.
  std::vector<wchar_t>& buffer = SharedBuffer(static_cast<std::size_t>(length) + 1);
  SendMessageW(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data()));
  text.assign(buffer.data());
  return true;
}

bool CVrnComboBox::GetSelectedText(std::wstring& text) {
  // With nothing selected CB_GETCURSEL answers -1, which GetItemText refuses as a negative index.
  return GetItemText(static_cast<int>(SendMessageW(m_hWnd, CB_GETCURSEL, 0, 0)), text);
}

bool CVrnComboBox::GetSelectedData(std::uint64_t& value) {
  const LRESULT sel = SendMessageW(m_hWnd, CB_GETCURSEL, 0, 0);
  // The index is checked rather than the data read below, because a row may legitimately carry a
  // value equal to CB_ERR.
  if (sel < 0 || sel >= SendMessageW(m_hWnd, CB_GETCOUNT, 0, 0)) return false;
  value = static_cast<std::uint64_t>(SendMessageW(m_hWnd, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
  return true;
}

LRESULT CVrnComboBox::SelectItemData(std::uint64_t value) {
  const LRESULT count = SendMessageW(m_hWnd, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i)
    if (static_cast<std::uint64_t>(SendMessageW(m_hWnd, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) == value)
      return SendMessageW(m_hWnd, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
  return -1;
}

LRESULT CVrnComboBox::SelectString(const std::wstring& text) {
  // The start index -1 makes the search cover the whole list from its first row.
  const LRESULT found =
      SendMessageW(m_hWnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
  if (found < 0) return CB_ERR;
  SendMessageW(m_hWnd, CB_SETCURSEL, static_cast<WPARAM>(found), 0);
  return found;
}

void CVrnComboBox::GetEditText(std::wstring& text) {
  const int length = ::GetWindowTextLengthW(m_hWnd);
  std::vector<wchar_t>& buffer = SharedBuffer(static_cast<std::size_t>(std::max(0, length)) + 1);
  ::GetWindowTextW(m_hWnd, buffer.data(), length + 1);
  text.assign(buffer.data());
}

bool CVrnComboBox::IsDroppedDown() { return m_hWnd && SendMessageW(m_hWnd, CB_GETDROPPEDSTATE, 0, 0) == 1; }

// ---- messages

LRESULT CVrnComboBox::OnCtlColor(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // The edit field and the list keep the window colour, whatever the parent paints.
  SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
  // The brush fills the area and the background colour lies behind the characters, so both must
  // match. The system owns this brush; nobody may delete it.
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

LRESULT CVrnComboBox::OnMouseWheel(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  // A closed combo's wheel scrolls what holds it; the selection never turns with it.
  if (SendMessageW(m_hWnd, CB_GETDROPPEDSTATE, 0, 0) == 0) {
    HWND parent = ::GetParent(m_hWnd);
    if (parent && ::IsWindow(parent)) SendMessageW(parent, WM_MOUSEWHEEL, wParam, lParam);
  }
  // The message counts as handled either way, so the system combo's own wheel scrolling does not
  // run.
  return 0;
}

LRESULT CVrnComboBox::OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  vrn::CEvent<CWin32Args>* event = nullptr;
  switch (HIWORD(wParam)) {
    case CBN_DROPDOWN: event = &DropDownEvent; break;
    case CBN_SELCHANGE: event = &SelChangeEvent; break;
    case CBN_EDITCHANGE: event = &EditChangeEvent; break;
    default:
      // Other notifications, such as CBN_SETFOCUS, are passed on unhandled; event is still null
      // here and must not reach Fire.
      handled = FALSE;
      return 0;
  }
  CWin32Args args{this, true, 0, 0, 0};
  event->Fire(&args);
  return 0;
}

// ---- the owner-drawn combo

CVrnComboBoxOwnerDrawn::CVrnComboBoxOwnerDrawn() { SetStyle(GetStyle() | CBS_OWNERDRAWVARIABLE); }

void CVrnComboBoxOwnerDrawn::GetPropertyList(std::vector<VrnPropertyEntry>& list) {
  CVrnComboBox::GetPropertyList(list);
}

// Calls Impl directly, since CVrnComboBox::SetItemRect would cut the height back to the preferred
// one. With the default 400, a top of 10 gives a bottom of 410.
void CVrnComboBoxOwnerDrawn::SetItemRect(const RECT& rect, UINT flags) {
  RECT placed = rect;
  placed.bottom = placed.top + m_dropDownHeight;
  Impl::SetItemRect(placed, flags);
}
