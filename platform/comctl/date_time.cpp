// The date-time picker's window class: the fields of the locale's forms, choosing and changing them by
// mouse and keys, the time form's up-down, the date forms' drop-down button and month popup, the
// classic look.
#include "platform/comctl/date_time.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/comctl/arrow_glyph.h"
#include "platform/comctl/control_codes.h"
#include "platform/comctl/updown.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace {

constexpr int kDataSlot = 0;
constexpr const wchar_t* kMonthClass = L"DateTimePickMonth";
constexpr UINT kVkF4 = 0x73;
constexpr int kPadding = 2;

// ---- calendar

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Expects m from 1 up, so IsValid tests the month before it asks here. February has 29 days in
// 2024 and 2000, but 28 in 1900.
int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[(m - 1) % 12];
}

// 0 Sunday .. 6 Saturday.
int DayOfWeek(int y, int m, int d) {
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, which puts the leap day last. For 2023-01-01
  // the sum is 2022 + 505 - 20 + 5 + 0 + 1 = 2513, a multiple of 7, so the result is 0, Sunday.
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}

bool IsValid(const SYSTEMTIME& t) {
  return t.wYear >= 1601 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
         t.wMilliseconds < 1000;
}

SYSTEMTIME LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(std::clamp(tm.tm_year + 1900, 1601, 9999));
  t.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  t.wDay = static_cast<WORD>(tm.tm_mday);
  t.wHour = static_cast<WORD>(tm.tm_hour);
  t.wMinute = static_cast<WORD>(tm.tm_min);
  // tm_sec can be 60 in a leap second, which IsValid would refuse.
  t.wSecond = static_cast<WORD>(std::min(tm.tm_sec, 59));
  t.wDayOfWeek = static_cast<WORD>(DayOfWeek(t.wYear, t.wMonth, t.wDay));
  return t;
}

// ---- the user's LC_TIME

locale_t TimeLocale() {
  // Made on the first call and kept until the process ends. Both attempts can give a null locale,
  // so the callers test for it.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    return l != static_cast<locale_t>(0) ? l : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}

std::string LangInfo(nl_item item, const char* fallback) {
  const char* s = TimeLocale() ? nl_langinfo_l(item, TimeLocale()) : nullptr;
  return s && *s ? s : fallback;
}

// One strftime_l conversion of the date and time, as wide text.
std::wstring Strftime(const char* conversion, const SYSTEMTIME& t) {
  std::tm tm{};
  tm.tm_year = t.wYear - 1900;
  tm.tm_mon = t.wMonth - 1;
  tm.tm_mday = t.wDay;
  tm.tm_hour = t.wHour;
  tm.tm_min = t.wMinute;
  tm.tm_sec = t.wSecond;
  // strftime takes weekday names from tm_wday and does not derive them from the date. The caller's
  // wDayOfWeek may be unset, as in PaintMonth, so it is worked out here.
  tm.tm_wday = DayOfWeek(t.wYear, t.wMonth, t.wDay);
  char buffer[128];
  const std::size_t n = TimeLocale() ? strftime_l(buffer, sizeof buffer, conversion, &tm, TimeLocale()) : 0;
  return plat::Utf8ToWideString(std::string_view(buffer, n));
}

// The first day of the locale's week, 0 Sunday .. 6 Saturday.
int FirstWeekday() {
  const char* first = TimeLocale() ? nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, TimeLocale()) : nullptr;
  // The entry is a small number in one byte, not a digit character: 1 gives 0 (Sunday), 2 gives 1
  // (Monday). Anything outside 1 to 7 falls back on Sunday.
  return first && *first >= 1 && *first <= 7 ? (*first - 1) % 7 : 0;
}

// ---- fields

enum class Kind { Literal, Day, Month, MonthName, Year2, Year4, Weekday, Hour24, Hour12, Minute, Second, AmPm };

// One piece of the shown text, in display order. Selection, hit testing and painting share its
// index in the picker's list, so literals take up indexes too.
struct Field {
  Kind kind = Kind::Literal;
  std::string conversion;  // names: the strftime conversion; literals: the text
};

// The weekday follows from the date and cannot be changed by itself, so it is passed over like
// plain text.
bool Editable(Kind k) { return k != Kind::Literal && k != Kind::Weekday; }

// Turns a strftime pattern into fields appended to out: "%d.%m.%Y" gives Day, ".", Month, ".",
// Year4. A composite such as %T is expanded by a nested call into the same list, so its parts
// become fields of their own.
void Expand(const std::string& pattern, std::vector<Field>& out, int depth = 0) {
  // Adjoining literal text is joined in one field. The pattern is read byte by byte, so this also
  // puts a multi-byte UTF-8 character back together before FieldText converts it.
  auto literal = [&](const std::string& text) {
    if (!out.empty() && out.back().kind == Kind::Literal) out.back().conversion += text;
    else out.push_back(Field{Kind::Literal, text});
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      literal(std::string(1, pattern[i]));
      continue;
    }
    char c = pattern[++i];
    while ((c == '-' || c == '_' || c == '0' || c == 'E' || c == 'O') && i + 1 < pattern.size()) c = pattern[++i];
    switch (c) {
      case 'd': case 'e': out.push_back(Field{Kind::Day, ""}); break;
      case 'm': out.push_back(Field{Kind::Month, ""}); break;
      case 'b': case 'h': out.push_back(Field{Kind::MonthName, "%b"}); break;
      case 'B': out.push_back(Field{Kind::MonthName, "%B"}); break;
      case 'y': out.push_back(Field{Kind::Year2, ""}); break;
      case 'Y': case 'G': out.push_back(Field{Kind::Year4, ""}); break;
      case 'a': out.push_back(Field{Kind::Weekday, "%a"}); break;
      case 'A': out.push_back(Field{Kind::Weekday, "%A"}); break;
      case 'H': case 'k': out.push_back(Field{Kind::Hour24, ""}); break;
      case 'I': case 'l': out.push_back(Field{Kind::Hour12, ""}); break;
      case 'M': out.push_back(Field{Kind::Minute, ""}); break;
      case 'S': out.push_back(Field{Kind::Second, ""}); break;
      case 'p': case 'P': out.push_back(Field{Kind::AmPm, "%p"}); break;
      case 'n': case 't': literal(" "); break;
      case '%': literal("%"); break;
      default: {
        const char* inner = c == 'T' ? "%H:%M:%S" : c == 'R' ? "%H:%M" : c == 'D' ? "%m/%d/%y" : c == 'F' ? "%Y-%m-%d"
                            : nullptr;
        std::string sub = inner ? inner : "";
        if (c == 'x') sub = LangInfo(D_FMT, "%m/%d/%y");
        if (c == 'X') sub = LangInfo(T_FMT, "%H:%M:%S");
        if (c == 'r') sub = LangInfo(T_FMT_AMPM, "%I:%M:%S %p");
        // The depth limit ends the recursion if a locale's pattern refers to itself, such as a
        // D_FMT holding %x.
        if (!sub.empty() && depth < 3) Expand(sub, out, depth + 1);
        break;  // anything else shows nothing
      }
    }
  }
}

enum class Form { Short, Long, Time };

// The long date in the order of the locale's short one (the locale has no long form of its own): the
// weekday, then day, month name and year as the short date orders day, month and year.
std::string LongDatePattern() {
  const std::string d = LangInfo(D_FMT, "%m/%d/%y");
  // The positions serve only to compare the order. npos is the largest value, so a part the
  // pattern lacks counts as coming last.
  std::size_t day = std::string::npos, month = std::string::npos, year = std::string::npos;
  for (std::size_t i = 0; i + 1 < d.size(); ++i) {
    if (d[i] != '%') continue;
    std::size_t j = i + 1;
    while (j < d.size() && (d[j] == '-' || d[j] == '_' || d[j] == '0' || d[j] == 'E' || d[j] == 'O')) ++j;
    if (j >= d.size()) break;
    const char c = d[j];
    if ((c == 'd' || c == 'e') && day == std::string::npos) day = i;
    if ((c == 'm' || c == 'b' || c == 'B' || c == 'h') && month == std::string::npos) month = i;
    if ((c == 'y' || c == 'Y' || c == 'G') && year == std::string::npos) year = i;
    if (c == 'D') month = i, day = i + 1, year = i + 2;  // %m/%d/%y
    if (c == 'F') year = i, month = i + 1, day = i + 2;  // %Y-%m-%d
    i = j;
  }
  // "%d.%m.%Y" gives day 0, month 3, year 6 and so reaches the last return; "%m/%d/%Y" has month 0
  // before day 3 and takes the second.
  if (year < day && year < month) return "%A, %Y %B %e";
  if (month < day) return "%A, %B %e, %Y";
  return "%A, %e %B %Y";
}

std::vector<Field> FieldsOf(Form form) {
  std::vector<Field> fields;
  if (form == Form::Time) Expand(LangInfo(T_FMT, "%H:%M:%S"), fields);
  else if (form == Form::Long) Expand(LongDatePattern(), fields);
  else Expand(LangInfo(D_FMT, "%m/%d/%y"), fields);
  // A locale whose 12-hour form has no AM/PM text shows the 24-hour clock instead.
  for (Field& f : fields)
    if (f.kind == Kind::AmPm && LangInfo(AM_STR, "").empty()) f = Field{Kind::Literal, ""};
  return fields;
}

std::wstring Two(int v) {
  wchar_t b[8];
  std::swprintf(b, 8, L"%02d", v);
  return b;
}

// The text's width can change with the value, which is why FieldRects measures again on each call.
std::wstring FieldText(const Field& f, const SYSTEMTIME& t) {
  switch (f.kind) {
    case Kind::Literal: return plat::Utf8ToWideString(f.conversion);
    case Kind::Day: return Two(t.wDay);
    case Kind::Month: return Two(t.wMonth);
    case Kind::Year2: return Two(t.wYear % 100);
    case Kind::Year4: return std::to_wstring(t.wYear);
    case Kind::Hour24: return Two(t.wHour);
    // Hours 0 and 12 both show as 12, and 13 shows as 01.
    case Kind::Hour12: return Two(t.wHour % 12 == 0 ? 12 : t.wHour % 12);
    case Kind::Minute: return Two(t.wMinute);
    case Kind::Second: return Two(t.wSecond);
    case Kind::MonthName: case Kind::Weekday: case Kind::AmPm: return Strftime(f.conversion.c_str(), t);
  }
  return std::wstring();
}

// Moves the field by delta, wrapping within its range; the day is kept within its month.
void StepField(Kind kind, SYSTEMTIME& t, int delta) {
  // The remainder of a negative number is negative in C++, so the range is added and reduced once
  // more. A month stepped down from 1 gives v = 0: (-1 % 12 + 12) % 12 = 11, and adding lo makes
  // 12.
  auto wrap = [](int v, int lo, int hi) { return lo + ((v - lo) % (hi - lo + 1) + (hi - lo + 1)) % (hi - lo + 1); };
  switch (kind) {
    // Nothing carries into a larger field: one step up from 31 January gives 1 January, and a
    // minute step up from 23:59 gives 23:00.
    case Kind::Day: t.wDay = static_cast<WORD>(wrap(t.wDay + delta, 1, DaysInMonth(t.wYear, t.wMonth))); break;
    case Kind::Month: case Kind::MonthName: t.wMonth = static_cast<WORD>(wrap(t.wMonth + delta, 1, 12)); break;
    // Years stop at the ends of the range IsValid accepts instead of wrapping.
    case Kind::Year2: case Kind::Year4: t.wYear = static_cast<WORD>(std::clamp(t.wYear + delta, 1601, 9999)); break;
    case Kind::Hour24: case Kind::Hour12: t.wHour = static_cast<WORD>(wrap(t.wHour + delta, 0, 23)); break;
    case Kind::Minute: t.wMinute = static_cast<WORD>(wrap(t.wMinute + delta, 0, 59)); break;
    case Kind::Second: t.wSecond = static_cast<WORD>(wrap(t.wSecond + delta, 0, 59)); break;
    case Kind::AmPm: t.wHour = static_cast<WORD>((t.wHour + 12) % 24); break;
    default: break;
  }
  // A new month or year can be too short for the old day: 31 January stepped to February gives 28
  // or 29, and stepping back does not restore the 31.
  t.wDay = static_cast<WORD>(std::min<int>(t.wDay, DaysInMonth(t.wYear, t.wMonth)));
  t.wDayOfWeek = static_cast<WORD>(DayOfWeek(t.wYear, t.wMonth, t.wDay));
}

// A typed number for the field; false when it cannot be one.
bool SetFieldNumber(Kind kind, SYSTEMTIME& t, int v) {
  switch (kind) {
    // 31 is accepted in every month and lowered to the last day, so 31 typed in April gives 30.
    case Kind::Day: if (v < 1 || v > 31) return false; t.wDay = static_cast<WORD>(std::min(v, DaysInMonth(t.wYear, t.wMonth))); break;
    case Kind::Month: case Kind::MonthName: if (v < 1 || v > 12) return false; t.wMonth = static_cast<WORD>(v); break;
    // For two digits the range is 1950 to 2049: 49 gives 2049, 50 gives 1950.
    case Kind::Year2: t.wYear = static_cast<WORD>(v < 50 ? 2000 + v : 1900 + v); break;
    case Kind::Year4: if (v < 1601 || v > 9999) return false; t.wYear = static_cast<WORD>(v); break;
    case Kind::Hour24: if (v > 23) return false; t.wHour = static_cast<WORD>(v); break;
    // Keeps the half of the day the time is in: at 15:00, typing 9 gives 9 + 12 = 21, and 12 gives
    // 0 + 12 = 12.
    case Kind::Hour12: if (v < 1 || v > 12) return false; t.wHour = static_cast<WORD>(v % 12 + (t.wHour >= 12 ? 12 : 0)); break;
    case Kind::Minute: if (v > 59) return false; t.wMinute = static_cast<WORD>(v); break;
    case Kind::Second: if (v > 59) return false; t.wSecond = static_cast<WORD>(v); break;
    default: return false;
  }
  t.wDay = static_cast<WORD>(std::min<int>(t.wDay, DaysInMonth(t.wYear, t.wMonth)));
  t.wDayOfWeek = static_cast<WORD>(DayOfWeek(t.wYear, t.wMonth, t.wDay));
  return true;
}

int Digits(Kind kind) { return kind == Kind::Year4 ? 4 : 2; }

// ---- state

struct PickerState {
  Form form = Form::Short;
  std::vector<Field> fields;
  SYSTEMTIME time{};
  // An index into fields; -1 until a field is first chosen, and for good when the form has no
  // editable one.
  int selected = -1;
  std::wstring typed;  // digits typed into the chosen field so far
  HWND upDown = nullptr;
  // Non-null while the month popup is open; CloseMonth clears it before it destroys the window.
  HWND popup = nullptr;
  bool buttonDown = false;
  // Borrowed from the sender of WM_SETFONT and not deleted here; null means the default GUI font.
  HFONT font = nullptr;
};

// Null before WM_CREATE has stored the state and after WM_NCDESTROY has freed it, so callers test
// the result.
PickerState* StateOf(HWND hwnd) { return reinterpret_cast<PickerState*>(GetWindowLongPtrW(hwnd, kDataSlot)); }

HFONT FontOf(const PickerState& s) { return s.font ? s.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

int ButtonWidth() { return GetSystemMetrics(SM_CXVSCROLL); }

RECT ButtonRect(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  r.left = std::max(r.left, r.right - ButtonWidth());
  return r;
}

// Each field's rectangle in the client area.
std::vector<RECT> FieldRects(HWND hwnd, const PickerState& s) {
  RECT client{};
  GetClientRect(hwnd, &client);
  HDC screen = GetDC(nullptr);
  // A memory DC allows measuring outside WM_PAINT, for clicks and queries. It needs the font Paint
  // uses, or the rectangles would not match the drawn text.
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, FontOf(s));
  std::vector<RECT> rects;
  int x = kPadding;
  for (const Field& f : s.fields) {
    const std::wstring text = FieldText(f, s.time);
    SIZE size{};
    // Empty text keeps a zero-width rectangle, so that rects and fields share their indexes.
    if (!text.empty()) GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    rects.push_back(RECT{x, client.top + 1, x + size.cx, client.bottom - 1});
    x += size.cx;
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  return rects;
}

// Sends the time as stored now, so callers store a change first. The call returns after the parent
// has handled it, and the parent may send messages to the picker meanwhile.
LRESULT Notify(HWND hwnd, UINT code) {
  HWND parent = GetParent(hwnd);
  if (!parent) return 0;
  NMDATETIMECHANGE nm{};
  nm.nmhdr = NMHDR{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), code};
  nm.dwFlags = static_cast<DWORD>(GDT_VALID);
  if (const PickerState* s = StateOf(hwnd)) nm.st = s->time;
  return SendMessageW(parent, WM_NOTIFY, nm.nmhdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

// Called after a change made by the user, with the time from before it. The repaint is
// unconditional, but the parent is told only if the time differs: typing the month already shown
// sends nothing.
void Changed(HWND hwnd, const SYSTEMTIME& before) {
  PickerState* s = StateOf(hwnd);
  if (!s) return;
  InvalidateRect(hwnd, nullptr, TRUE);
  if (!(s->time == before)) Notify(hwnd, DTN_DATETIMECHANGE);
}

// Choosing the same field again returns early and keeps the digits typed so far; another field
// drops them, as they belonged to the old one.
void Select(HWND hwnd, int field) {
  PickerState* s = StateOf(hwnd);
  if (!s || field == s->selected) return;
  s->selected = field;
  s->typed.clear();
  InvalidateRect(hwnd, nullptr, TRUE);
}

int FirstEditable(const PickerState& s) {
  for (std::size_t i = 0; i < s.fields.size(); ++i)
    if (Editable(s.fields[i].kind)) return static_cast<int>(i);
  return -1;
}

// The next editable field from the chosen one in direction; the chosen one when there is none.
int NextEditable(const PickerState& s, int direction) {
  if (s.selected < 0) return FirstEditable(s);
  for (int i = s.selected + direction; i >= 0 && i < static_cast<int>(s.fields.size()); i += direction)
    if (Editable(s.fields[static_cast<std::size_t>(i)].kind)) return i;
  return s.selected;
}

void StepSelected(HWND hwnd, int delta) {
  PickerState* s = StateOf(hwnd);
  if (!s) return;
  if (s->selected < 0) Select(hwnd, FirstEditable(*s));
  if (s->selected < 0) return;
  // Copied before the step, so that Changed can tell whether the time moved: a year already at
  // 9999 stays there and sends nothing.
  const SYSTEMTIME before = s->time;
  s->typed.clear();
  StepField(s->fields[static_cast<std::size_t>(s->selected)].kind, s->time, delta);
  Changed(hwnd, before);
}

// An accepted digit changes the time at once, without waiting for the number to be complete: in
// the minutes, 4 gives 04 and a following 5 gives 45.
void TypeDigit(HWND hwnd, wchar_t digit) {
  PickerState* s = StateOf(hwnd);
  if (!s) return;
  if (s->selected < 0) Select(hwnd, FirstEditable(*s));
  if (s->selected < 0) return;
  const Kind kind = s->fields[static_cast<std::size_t>(s->selected)].kind;
  s->typed += digit;
  const SYSTEMTIME before = s->time;
  const int value = std::stoi(s->typed);
  // In the month field, 1 gives January; a 3 after it makes 13, which is refused, so typed becomes
  // 3 alone and March is set. A lone refused digit such as 0 stays in typed, so that 05 can
  // follow.
  if (!SetFieldNumber(kind, s->time, value) && s->typed.size() > 1) {
    s->typed = std::wstring(1, digit);  // the digit starts the number again
    SetFieldNumber(kind, s->time, digit - L'0');
  }
  // Worked out before Changed, whose notification lets the parent set a new time and thereby clear
  // typed.
  const bool full = static_cast<int>(s->typed.size()) >= Digits(kind);
  Changed(hwnd, before);
  if (full) Select(hwnd, NextEditable(*s, 1));
}

// ---- the month popup

struct MonthState {
  HWND picker = nullptr;
  int year = 0;
  int month = 0;  // the month on view
};

constexpr int kCell = 27;       // a day's cell width
constexpr int kRow = 17;        // a week's height
constexpr int kTitle = 22;      // the title's height
constexpr int kMargin = 4;

MonthState* MonthOf(HWND popup) { return reinterpret_cast<MonthState*>(GetWindowLongPtrW(popup, kDataSlot)); }

// Width 7 * 27 + 2 * 4 + 2 = 199, height 22 + 17 + 6 * 17 + 2 * 4 + 4 = 153. The last terms leave
// a pixel on each side for the frame and two for the rule under the weekdays.
SIZE MonthSize() { return SIZE{7 * kCell + 2 * kMargin + 2, kTitle + kRow + 6 * kRow + 2 * kMargin + 4}; }

// PaintMonth and MonthClick both use this, so the arrow drawn is also the area that answers a
// click.
RECT TitleArrow(bool next) {
  const SIZE size = MonthSize();
  return next ? RECT{size.cx - kMargin - 1 - 18, kMargin + 1, size.cx - kMargin - 1, kMargin + 1 + kTitle - 2}
              : RECT{kMargin + 1, kMargin + 1, kMargin + 1 + 18, kMargin + 1 + kTitle - 2};
}

// The date of the grid's cell (column, week), days of the months around included.
SYSTEMTIME CellDate(const MonthState& m, int column, int week) {
  // lead counts the cells before the 1st. February 2024 starts on a Thursday (4); with Monday
  // first (1), lead is (4 - 1 + 7) % 7 = 3, so cell (0, 0) gets d = -2, which becomes -2 + 31 = 29
  // January.
  const int lead = (DayOfWeek(m.year, m.month, 1) - FirstWeekday() + 7) % 7;
  int y = m.year, mo = m.month, d = week * 7 + column - lead + 1;
  if (d < 1) {
    if (--mo < 1) { mo = 12; --y; }
    d += DaysInMonth(y, mo);
  } else if (d > DaysInMonth(y, mo)) {
    d -= DaysInMonth(y, mo);
    if (++mo > 12) { mo = 1; ++y; }
  }
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(y);
  t.wMonth = static_cast<WORD>(mo);
  t.wDay = static_cast<WORD>(d);
  return t;
}

RECT CellRect(int column, int week) {
  const int top = kMargin + 1 + kTitle + kRow + 2;
  return RECT{kMargin + 1 + column * kCell, top + week * kRow, kMargin + 1 + (column + 1) * kCell,
              top + (week + 1) * kRow};
}

bool In(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Does nothing when no popup is open. DestroyWindow frees the popup's MonthState on the way, so
// code running for the popup must not use it after this call.
void CloseMonth(HWND picker) {
  PickerState* s = StateOf(picker);
  if (!s || !s->popup) return;
  HWND popup = s->popup;
  // Cleared first: ReleaseCapture sends the popup WM_CAPTURECHANGED, whose handler calls
  // CloseMonth again. That inner call finds null and returns, so the window is destroyed and
  // DTN_CLOSEUP sent once.
  s->popup = nullptr;
  if (GetCapture() == popup) ReleaseCapture();
  DestroyWindow(popup);
  InvalidateRect(picker, nullptr, TRUE);
  Notify(picker, DTN_CLOSEUP);
}

void PaintMonth(HWND popup, HDC dc) {
  const MonthState* m = MonthOf(popup);
  if (!m) return;
  const PickerState* s = StateOf(m->picker);
  RECT client{};
  GetClientRect(popup, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  RECT frame = client;
  DrawEdge(dc, &frame, BDR_RAISEDOUTER, BF_RECT);  // a one-pixel frame like the picker's popups
  HGDIOBJ oldFont = SelectObject(dc, s ? FontOf(*s) : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  RECT title{kMargin + 1, kMargin + 1, client.right - kMargin - 1, kMargin + 1 + kTitle - 2};
  FillRect(dc, &title, GetSysColorBrush(COLOR_ACTIVECAPTION));
  SYSTEMTIME first{};
  first.wYear = static_cast<WORD>(m->year);
  first.wMonth = static_cast<WORD>(m->month);
  first.wDay = 1;
  const std::wstring caption = Strftime("%B %Y", first);
  SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &title, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
  for (bool next : {false, true}) {
    RECT arrow = TitleArrow(next);
    FillRect(dc, &arrow, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &arrow, EDGE_RAISED, BF_RECT);
    using plat::comctl::detail::ArrowDirection;
    plat::comctl::detail::DrawButtonArrow(dc, arrow, next ? ArrowDirection::Right : ArrowDirection::Left, true, false);
  }
  // The weekdays' row, a rule under it, then six weeks.
  SetTextColor(dc, GetSysColor(COLOR_ACTIVECAPTION));
  for (int c = 0; c < 7; ++c) {
    SYSTEMTIME day{};
    day.wYear = 2023;  // 2023-01-01 was a Sunday
    day.wMonth = 1;
    // With Monday first (1), column 0 gives 1 + 1 % 7 = 2 January, a Monday, and column 6 gives 1
    // + 7 % 7 = 1 January, a Sunday.
    day.wDay = static_cast<WORD>(1 + (FirstWeekday() + c) % 7);
    std::wstring name = Strftime("%a", day);
    RECT cell{kMargin + 1 + c * kCell, kMargin + 1 + kTitle, kMargin + 1 + (c + 1) * kCell, kMargin + 1 + kTitle + kRow};
    DrawTextW(dc, name.c_str(), static_cast<int>(name.size()), &cell, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
  }
  RECT rule{kMargin + 1, kMargin + 1 + kTitle + kRow, client.right - kMargin - 1, kMargin + 2 + kTitle + kRow};
  FillRect(dc, &rule, GetSysColorBrush(COLOR_BTNSHADOW));
  // At most 6 leading cells and 31 days fill 37 of the 42 cells, so six weeks hold any month.
  for (int week = 0; week < 6; ++week) {
    for (int c = 0; c < 7; ++c) {
      const SYSTEMTIME date = CellDate(*m, c, week);
      RECT cell = CellRect(c, week);
      const bool chosen = s && date.wYear == s->time.wYear && date.wMonth == s->time.wMonth && date.wDay == s->time.wDay;
      if (chosen) FillRect(dc, &cell, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(chosen ? COLOR_HIGHLIGHTTEXT
                                          : date.wMonth == m->month ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
      const std::wstring text = std::to_wstring(date.wDay);
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &cell, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
    }
  }
  SelectObject(dc, oldFont);
}

void TurnMonth(HWND popup, int delta) {
  MonthState* m = MonthOf(popup);
  if (!m) return;
  // Counting in months needs no special case at the turn of a year: December 2024 plus 1 is 2024 *
  // 12 + 11 + 1 = 24300, which is year 2025, month 0 + 1.
  int index = m->year * 12 + (m->month - 1) + delta;
  index = std::clamp(index, 1601 * 12, 9999 * 12 + 11);
  m->year = index / 12;
  m->month = index % 12 + 1;
  InvalidateRect(popup, nullptr, TRUE);
}

void MonthClick(HWND popup, POINT at) {
  MonthState* m = MonthOf(popup);
  if (!m) return;
  HWND picker = m->picker;
  RECT client{};
  GetClientRect(popup, &client);
  // The popup holds the mouse capture, so clicks beyond its edges arrive here too.
  if (!In(client, at)) {  // outside: closes with the date as it was
    CloseMonth(picker);
    return;
  }
  if (In(TitleArrow(false), at)) return TurnMonth(popup, -1);
  if (In(TitleArrow(true), at)) return TurnMonth(popup, 1);
  for (int week = 0; week < 6; ++week) {
    for (int c = 0; c < 7; ++c) {
      if (!In(CellRect(c, week), at)) continue;
      const SYSTEMTIME date = CellDate(*m, c, week);
      PickerState* s = StateOf(picker);
      // The first and last months that can be viewed also show days beyond the accepted years; a
      // click on those does nothing.
      if (!s || date.wYear < 1601 || date.wYear > 9999) return;
      const SYSTEMTIME before = s->time;
      // Only the date is copied, so the time of day survives. A grey day of a neighbouring month
      // can be chosen as well.
      s->time.wYear = date.wYear;
      s->time.wMonth = date.wMonth;
      s->time.wDay = date.wDay;
      s->time.wDayOfWeek = static_cast<WORD>(DayOfWeek(date.wYear, date.wMonth, date.wDay));
      // The popup closes first, so the parent gets DTN_CLOSEUP before DTN_DATETIMECHANGE. This
      // frees m; picker and date are copies and stay usable.
      CloseMonth(picker);
      Changed(picker, before);
      return;
    }
  }
}

LRESULT MonthProc(HWND popup, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // A click must not activate the popup: the picker would lose the focus, and its WM_KILLFOCUS
    // closes the popup.
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(popup, &ps);
      if (dc) PaintMonth(popup, dc);
      EndPaint(popup, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      MonthClick(popup, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    // lParam is the window that gains the capture. Without the capture, clicks outside no longer
    // reach the popup, so it closes.
    case WM_CAPTURECHANGED:
      if (reinterpret_cast<HWND>(lParam) != popup)
        if (MonthState* m = MonthOf(popup)) CloseMonth(m->picker);
      return 0;
    case WM_NCDESTROY:
      delete MonthOf(popup);
      SetWindowLongPtrW(popup, kDataSlot, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(popup, message, wParam, lParam);
}

bool RegisterMonthClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_GLOBALCLASS;
  wc.lpfnWndProc = MonthProc;
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kMonthClass;
  return RegisterClassExW(&wc) != 0;
}

void OpenMonth(HWND picker) {
  PickerState* s = StateOf(picker);
  if (!s || s->popup || s->upDown) return;
  RECT r{};
  GetWindowRect(picker, &r);
  const SIZE size = MonthSize();
  // Below the field; above it when the screen ends first.
  const int top = r.bottom + size.cy > GetSystemMetrics(SM_CYSCREEN) && r.top - size.cy >= 0 ? r.top - size.cy
                                                                                             : r.bottom;
  // Sent before the popup exists, so the month on view comes from the time as the parent leaves
  // it. The state is fetched again because the parent may have destroyed the picker.
  Notify(picker, DTN_DROPDOWN);
  s = StateOf(picker);
  if (!s) return;
  // MonthOf gives null for messages sent during creation, as the slot is set only afterwards; the
  // popup's handlers allow for that.
  HWND popup = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kMonthClass, L"", WS_POPUP, r.left, top,
                               size.cx, size.cy, GetAncestor(picker, GA_ROOT), nullptr, nullptr, nullptr);
  if (!popup) return;
  auto* m = new MonthState{picker, s->time.wYear, s->time.wMonth};
  SetWindowLongPtrW(popup, kDataSlot, reinterpret_cast<LONG_PTR>(m));
  s->popup = popup;
  ShowWindow(popup, SW_SHOWNOACTIVATE);
  UpdateWindow(popup);
  // With the capture, later clicks go to the popup, even those on the drop-down button: a second
  // click there closes the popup and does not open it again.
  SetCapture(popup);
}

// ---- the picker

void Paint(HWND hwnd, HDC dc) {
  const PickerState* s = StateOf(hwnd);
  if (!s) return;
  RECT client{};
  GetClientRect(hwnd, &client);
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  FillRect(dc, &client, GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
  HGDIOBJ old = SelectObject(dc, FontOf(*s));
  SetBkMode(dc, TRANSPARENT);
  const std::vector<RECT> rects = FieldRects(hwnd, *s);
  const bool focused = GetFocus() == hwnd;
  for (std::size_t i = 0; i < s->fields.size(); ++i) {
    const std::wstring text = FieldText(s->fields[i], s->time);
    RECT r = rects[i];
    const bool chosen = focused && static_cast<int>(i) == s->selected && !s->popup;
    if (chosen) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(!enabled ? COLOR_GRAYTEXT : chosen ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
  }
  // Painted after the fields, so the button covers text too long for the control.
  if (!s->upDown) {
    RECT button = ButtonRect(hwnd);
    const bool down = s->buttonDown || s->popup;
    FillRect(dc, &button, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &button, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    plat::comctl::detail::DrawButtonArrow(dc, button, plat::comctl::detail::ArrowDirection::Down, enabled, down);
  }
  SelectObject(dc, old);
}

void PlaceUpDown(HWND hwnd) {
  const PickerState* s = StateOf(hwnd);
  if (!s || !s->upDown) return;
  const RECT r = ButtonRect(hwnd);
  MoveWindow(s->upDown, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

LRESULT Create(HWND hwnd) {
  auto* s = new PickerState();
  // Stored before the up-down is created, as creating a child can send messages to this window,
  // and PickerProc finds its state through the slot.
  SetWindowLongPtrW(hwnd, kDataSlot, reinterpret_cast<LONG_PTR>(s));
  const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  // DTS_TIMEFORMAT includes the DTS_UPDOWN bit, so all its bits are compared; testing for any of
  // them would take a date picker with an up-down for a time picker.
  s->form = (style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT ? Form::Time
            : (style & DTS_LONGDATEFORMAT)             ? Form::Long
                                                       : Form::Short;
  s->fields = FieldsOf(s->form);
  s->time = LocalNow();
  if (style & DTS_UPDOWN) {
    s->upDown = CreateWindowExW(0, UPDOWN_CLASSW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd, nullptr, nullptr, nullptr);
    PlaceUpDown(hwnd);
  }
  return 0;
}

LRESULT PickerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) return Create(hwnd);
  PickerState* s = StateOf(hwnd);
  if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case DTM_GETSYSTEMTIME:
      if (auto* out = reinterpret_cast<SYSTEMTIME*>(lParam)) *out = s->time;
      else return GDT_ERROR;
      return GDT_VALID;
    // Sets the time without notifying the parent, unlike a change by the user. Anything but
    // GDT_VALID with a valid time leaves the picker as it was and answers FALSE.
    case DTM_SETSYSTEMTIME: {
      const auto* in = reinterpret_cast<const SYSTEMTIME*>(lParam);
      if (static_cast<LRESULT>(wParam) != GDT_VALID || !in || !IsValid(*in)) return FALSE;
      s->time = *in;
      s->time.wDayOfWeek = static_cast<WORD>(DayOfWeek(in->wYear, in->wMonth, in->wDay));
      s->typed.clear();
      InvalidateRect(hwnd, nullptr, TRUE);
      if (s->popup) InvalidateRect(s->popup, nullptr, TRUE);
      return TRUE;
    }
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(static_cast<std::uintptr_t>(lParam))) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
    case WM_SIZE:
      PlaceUpDown(hwnd);
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) Paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_GETDLGCODE:
      // Keeps arrows and characters from the dialog's own handling. Tab is not asked for, so it
      // still moves to the next control.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {  // a quick second click is a click too
      if (GetFocus() != hwnd) SetFocus(hwnd);
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (!s->upDown && In(ButtonRect(hwnd), at)) {
        OpenMonth(hwnd);
        return 0;
      }
      const std::vector<RECT> rects = FieldRects(hwnd, *s);
      int hit = -1;  // the editable field under the point, else the nearest one left of it
      // Fields run from left to right, so the last match wins: with editable fields starting at 2,
      // 20 and 40, x = 25 picks the second.
      for (std::size_t i = 0; i < rects.size(); ++i)
        if (Editable(s->fields[i].kind) && at.x >= rects[i].left) hit = static_cast<int>(i);
      Select(hwnd, hit >= 0 ? hit : FirstEditable(*s));
      return 0;
    }
    case WM_KEYDOWN:
      switch (wParam) {
        case VK_LEFT: Select(hwnd, NextEditable(*s, -1)); return 0;
        case VK_RIGHT: Select(hwnd, NextEditable(*s, 1)); return 0;
        case VK_UP: StepSelected(hwnd, 1); return 0;
        case VK_DOWN: StepSelected(hwnd, -1); return 0;
        case VK_ESCAPE: if (s->popup) CloseMonth(hwnd); return 0;
        case kVkF4: OpenMonth(hwnd); return 0;
        default: break;
      }
      break;
    // Alt with a key arrives as WM_SYSKEYDOWN, so Alt+Down opens the popup while Down alone steps
    // the field.
    case WM_SYSKEYDOWN:
      if (wParam == VK_DOWN) {
        OpenMonth(hwnd);
        return 0;
      }
      break;
    case WM_CHAR:
      if (wParam >= L'0' && wParam <= L'9') TypeDigit(hwnd, static_cast<wchar_t>(wParam));
      return 0;
    case WM_NOTIFY: {
      const auto* nm = reinterpret_cast<const NMUPDOWN*>(lParam);
      if (nm && nm->hdr.hwndFrom == s->upDown && nm->hdr.code == UDN_DELTAPOS) {
        // Only the sign of iDelta is used, so each notice makes one step.
        StepSelected(hwnd, nm->iDelta > 0 ? 1 : -1);
        return 1;  // the up-down keeps no position of its own
      }
      break;
    }
    case WM_SETFOCUS:
      if (s->selected < 0) s->selected = FirstEditable(*s);
      InvalidateRect(hwnd, nullptr, TRUE);
      break;
    case WM_KILLFOCUS:
      s->typed.clear();
      CloseMonth(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      break;
    case WM_ENABLE:
      // The up-down is a window of its own and has to be enabled and disabled along with the
      // picker.
      if (s->upDown) EnableWindow(s->upDown, wParam ? TRUE : FALSE);
      if (!wParam) CloseMonth(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      break;
    case WM_NCDESTROY:
      // Destroyed while s still exists, because the popup's handlers reach the picker's state
      // through StateOf.
      if (s->popup) DestroyWindow(s->popup);
      delete s;
      SetWindowLongPtrW(hwnd, kDataSlot, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

namespace plat::comctl {

// Must succeed before a picker is created. CS_DBLCLKS makes a quick second press arrive as
// WM_LBUTTONDBLCLK, and the redraw styles repaint the whole control on a resize, as the button
// moves with the right edge.
bool RegisterDateTimeClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS | CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = PickerProc;
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = DATETIMEPICK_CLASSW;
  return RegisterClassExW(&wc) != 0 && RegisterMonthClass();
}

// IsWindow tells only that the handle is live. It must also be a picker's, since the slot is read
// as a PickerState pointer; the queries below need the same.
HWND DateTimeMonthPopup(HWND picker) {
  const PickerState* s = IsWindow(picker) ? StateOf(picker) : nullptr;
  return s ? s->popup : nullptr;
}

int DateTimeFieldCount(HWND picker) {
  const PickerState* s = IsWindow(picker) ? StateOf(picker) : nullptr;
  return s ? static_cast<int>(s->fields.size()) : 0;
}

int DateTimeSelectedField(HWND picker) {
  const PickerState* s = IsWindow(picker) ? StateOf(picker) : nullptr;
  return s ? s->selected : -1;
}

// field counts literals too, as the list does. On false, rect is left untouched.
bool DateTimeFieldRect(HWND picker, int field, RECT* rect) {
  const PickerState* s = IsWindow(picker) ? StateOf(picker) : nullptr;
  if (!s || !rect || field < 0 || field >= static_cast<int>(s->fields.size())) return false;
  *rect = FieldRects(picker, *s)[static_cast<std::size_t>(field)];
  return true;
}

}  // namespace plat::comctl

namespace plat::comctl {

std::wstring DateTimeText(HWND picker) {
  const PickerState* s = IsWindow(picker) ? StateOf(picker) : nullptr;
  std::wstring text;
  if (s)
    for (const Field& f : s->fields) text += FieldText(f, s->time);
  return text;
}

// Gives the middle of the day's cell in screen coordinates, or (-1, -1) when the popup is closed
// or the month on view lacks that day.
POINT DateTimeMonthDayPoint(HWND picker, int day) {
  const PickerState* s = IsWindow(picker) ? StateOf(picker) : nullptr;
  const MonthState* m = s && s->popup ? MonthOf(s->popup) : nullptr;
  if (!m) return POINT{-1, -1};
  for (int week = 0; week < 6; ++week) {
    for (int c = 0; c < 7; ++c) {
      const SYSTEMTIME date = CellDate(*m, c, week);
      // The month number alone is enough: 42 days in a row cannot reach the same month of another
      // year.
      if (date.wMonth != m->month || date.wDay != day) continue;
      const RECT r = CellRect(c, week);
      POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
      ClientToScreen(s->popup, &p);
      return p;
    }
  }
  return POINT{-1, -1};
}

}  // namespace plat::comctl
