// Locale, date-time text, error texts, thread names, rounding, the system
// version and keeping windows on the visible screen.
#pragma once

#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/logfont.h"
#include "platform/base/types.h"

// Sets every C runtime category to the user's locale from the environment
// ("C" when it names no installed locale), re-reads the time zone (tzset),
// makes the same locale std::locale's global one and clears the
// decimal-separator cache. The program's entry calls it first; the UI calls it
// again when the regional settings change.
void ApplyUserLocale();

// The user locale's decimal separator (at most 4 characters), read on first use
// after ApplyUserLocale. *length gets its character count, -1 when the locale
// gives none. The text stays valid on the calling thread until its next call.
// Any thread.
const wchar_t* GetDecimalSeparator(int* length);

// The message of a Win32 error code or HRESULT, ending in one line feed;
// empty when the system has none for the code.
std::wstring FormatSystemError(DWORD code);

// Names the calling thread (the kernel keeps 15 bytes; the log the whole name).
void SetCurrentThreadName(const char* name);

// "DD/MM/YYYY hh:mm:ss.mmm", each field zero-padded.
std::string FormatDateTimeText(const SYSTEMTIME& time);
// Reads the form above (leading zeros optional, trailing text ignored) into a
// zeroed time. False when fewer than seven numbers are read. Otherwise true:
// a possible date goes through the file-time form and back, which fills the
// day of the week; an impossible one stays as read.
bool ParseDateTimeText(const char* text, SYSTEMTIME& time);

// Floating-point rounding to nearest; the other control bits stay.
void SetRoundToNearest();

// Tests on the version the system reports; false when it cannot be asked.
bool IsMajorVersion5();
bool IsMajorVersionAbove5();
bool IsVersion6WithMinorAtLeast1();
bool IsVersion6WithMinorAtLeast2();

// Moves a screen rectangle, grown by margin on every side, the least needed to
// lie on the virtual screen (right, then left, bottom, then top: one larger
// than the screen ends on its left or top edge), keeping its size. True when
// the rectangle changed.
bool KeepRectOnScreen(RECT& rect, int margin);
// The same for a window's rectangle with margin 0; the window is moved there.
// False for a handle that is no window or a window that did not move.
bool KeepWindowOnScreen(HWND hwnd);

// A copy of the text (length 0: up to its terminator) without leading and
// trailing white space, in a buffer of 512 characters of the calling thread
// that the next call on that thread reuses. Texts of 512 characters or more
// give null.
const wchar_t* TrimWhitespace(const wchar_t* text, std::size_t length = 0);

std::uint64_t NetworkToHost64(std::uint64_t value);
std::uint64_t HostToNetwork64(std::uint64_t value);

// Processors online, at least 1.
unsigned GetProcessorCount();
// The font of message boxes.
LOGFONTW GetMessageFont();
// a * b / c through 128 bits; 0 when c is 0; the largest value when the
// quotient does not fit in 64 bits.
std::uint64_t MulDiv64(std::uint64_t a, std::uint64_t b, std::uint64_t c);
// The virtual address space a process may use.
std::uint64_t GetTotalVirtualMemory();

// Switches the calling thread's C runtime locale (only that thread's) to an
// English one ("C" when none is installed) until destroyed, then gives the
// thread its previous locale back.
class EnglishLocaleScope {
 public:
  EnglishLocaleScope();
  ~EnglishLocaleScope();
  EnglishLocaleScope(const EnglishLocaleScope&) = delete;
  EnglishLocaleScope& operator=(const EnglishLocaleScope&) = delete;

 private:
  locale_t m_previous = nullptr;
};
