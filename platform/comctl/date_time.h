// The date-time picker ("SysDateTimePick32", registered by InitCommonControlsEx):
// one line of fields in the user's LC_TIME forms, chosen by the style at
// creation: DTS_SHORTDATEFORMAT the locale's "%x", DTS_LONGDATEFORMAT weekday,
// day, month name and year, DTS_TIMEFORMAT the locale's "%X". A click or
// Left / Right chooses a field, Up / Down change it by one (wrapping within
// its range: a day within its month), digits type it. The time form has an
// up-down at the right that steps the chosen field; the date forms have a
// drop-down button (or F4, Alt+Down) that opens a month below the field: a
// popup holding the capture, where a day click sets the date and Escape or a
// click outside closes it with the date unchanged; the arrows in its title
// turn the month. Every change the user makes reaches the parent as
// DTN_DATETIMECHANGE (WM_NOTIFY, NMDATETIMECHANGE); DTM_SETSYSTEMTIME does not
// notify. No "none" state: GDT_NONE is refused.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/window.h"

inline constexpr const wchar_t* DATETIMEPICK_CLASSW = L"SysDateTimePick32";
inline constexpr DWORD ICC_DATE_CLASSES = 0x00000100;

// Styles.
inline constexpr DWORD DTS_SHORTDATEFORMAT = 0x0000;
inline constexpr DWORD DTS_UPDOWN = 0x0001;
inline constexpr DWORD DTS_LONGDATEFORMAT = 0x0004;
inline constexpr DWORD DTS_TIMEFORMAT = 0x0009;  // DTS_UPDOWN and the time bit

// Messages.
inline constexpr UINT DTM_FIRST = 0x1000;
// lParam SYSTEMTIME*: GDT_VALID, filled.
inline constexpr UINT DTM_GETSYSTEMTIME = DTM_FIRST + 1;
// wParam GDT_VALID, lParam SYSTEMTIME*: TRUE when it is a real date and time (1601-9999), FALSE otherwise.
inline constexpr UINT DTM_SETSYSTEMTIME = DTM_FIRST + 2;
inline constexpr LRESULT GDT_ERROR = -1;
inline constexpr LRESULT GDT_VALID = 0;
inline constexpr LRESULT GDT_NONE = 1;

// Notifications.
inline constexpr UINT DTN_FIRST2 = 0u - 753u;
inline constexpr UINT DTN_CLOSEUP = DTN_FIRST2;
inline constexpr UINT DTN_DROPDOWN = DTN_FIRST2 - 1;
inline constexpr UINT DTN_DATETIMECHANGE = DTN_FIRST2 - 6;

struct NMDATETIMECHANGE {
  NMHDR nmhdr;
  DWORD dwFlags;  // GDT_VALID
  SYSTEMTIME st;
};

// The picker's messages on a window wrapper (TBase has m_hWnd).
template <class TBase>
class CDateTimePickerCtrlT : public TBase {
 public:
  using TBase::TBase;
  DWORD GetSystemTime(SYSTEMTIME* time) const {
    return static_cast<DWORD>(
        ::SendMessageW(this->m_hWnd, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(time)));
  }
  BOOL SetSystemTime(DWORD flags, const SYSTEMTIME* time) {
    return static_cast<BOOL>(
        ::SendMessageW(this->m_hWnd, DTM_SETSYSTEMTIME, flags, reinterpret_cast<LPARAM>(time)));
  }
};

namespace plat::comctl {
// Registers "SysDateTimePick32"; InitCommonControlsEx calls it once.
bool RegisterDateTimeClass();
// The picker's open month popup, else null.
HWND DateTimeMonthPopup(HWND picker);
// The picker's fields as shown, and the chosen one (-1: none); for tests.
int DateTimeFieldCount(HWND picker);
int DateTimeSelectedField(HWND picker);
// The field's client rectangle; false outside the fields.
bool DateTimeFieldRect(HWND picker, int field, RECT* rect);
// The text the picker shows.
std::wstring DateTimeText(HWND picker);
// While the month is open: the screen point in the middle of that day's cell of the month on view; (-1, -1)
// when it is not open or has no such day.
POINT DateTimeMonthDayPoint(HWND picker, int day);
}  // namespace plat::comctl
