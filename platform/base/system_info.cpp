/*
 * Answers questions about the system without a Windows API behind it: a fixed version, processor
 * count and address-space limit from the operating system, and message texts from two constant
 * tables. The message lookup tries the HRESULT table first, then the Win32 table, either with the
 * low word of a wrapped code or with the code itself. No function here keeps state between calls,
 * so they need no set-up and can be called in any order. Where a system query fails, the caller
 * gets a usable fallback rather than an error.
 */
#include "platform/base/system_info.h"

#include <sys/resource.h>
#include <unistd.h>

#include <iterator>

#include "platform/base/hresult.h"
#include "platform/base/last_error.h"

namespace plat {

namespace {

// One table row. The text is stored without its line feed, because SystemMessageText appends
// exactly one; a row that ended in its own would come out with two.
struct Message {
  DWORD code;
  const wchar_t* text;
};

// Codes of platform/base/last_error.h, platform/ui/window.h and platform/base/hresult.h.
constexpr Message kWin32Messages[] = {
    {ERROR_SUCCESS, L"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, L"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, L"The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, L"The system cannot open the file: too many files are open."},
    {ERROR_ACCESS_DENIED, L"Access is denied."},
    {ERROR_INVALID_HANDLE, L"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, L"Not enough memory is available to process this command."},
    {ERROR_INVALID_DATA, L"The data is invalid."},
    {ERROR_OUTOFMEMORY, L"Not enough memory is available to complete this operation."},
    {ERROR_NOT_SAME_DEVICE, L"The system cannot move the file to a different disk drive."},
    {ERROR_NO_MORE_FILES, L"There are no more files."},
    {ERROR_WRITE_PROTECT, L"The media is write protected."},
    {ERROR_SHARING_VIOLATION, L"The process cannot access the file because another process is using it."},
    {ERROR_HANDLE_EOF, L"Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, L"The request is not supported."},
    {ERROR_FILE_EXISTS, L"The file exists."},
    {ERROR_INVALID_PARAMETER, L"The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, L"The pipe has been ended."},
    {ERROR_DISK_FULL, L"There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, L"The file name, folder name or volume label syntax is incorrect."},
    {ERROR_DIR_NOT_EMPTY, L"The folder is not empty."},
    {ERROR_BUSY, L"The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, L"Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, L"The file name or extension is too long."},
    {ERROR_MORE_DATA, L"More data is available."},
    {WAIT_TIMEOUT_ERROR, L"The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, L"No more data is available."},
    {ERROR_DIRECTORY, L"The folder name is invalid."},
    {ERROR_OPERATION_ABORTED, L"The I/O operation has been aborted because of either a thread exit or an application request."},
    {ERROR_IO_PENDING, L"Overlapped I/O operation is in progress."},
    {ERROR_NOACCESS, L"Invalid access to memory location."},
    {ERROR_BADDB, L"The configuration registry database is corrupt."},
    {ERROR_BADKEY, L"The configuration registry key is invalid."},
    {ERROR_CANTREAD, L"The configuration registry key could not be read."},
    {ERROR_CANTWRITE, L"The configuration registry key could not be written."},
    {ERROR_KEY_DELETED, L"Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_NOT_FOUND, L"Element not found."},
    {ERROR_CONNECTION_REFUSED, L"The remote computer refused the network connection."},
    {1400, L"Invalid window handle."},                       // ERROR_INVALID_WINDOW_HANDLE
    {1407, L"Cannot find window class."},                    // ERROR_CANNOT_FIND_WND_CLASS
    {1408, L"Invalid window; it belongs to other thread."},  // ERROR_WINDOW_OF_OTHER_THREAD
    {1410, L"Class already exists."},                        // ERROR_CLASS_ALREADY_EXISTS
    {1444, L"Invalid thread identifier."},                   // ERROR_INVALID_THREAD_ID
    {ERROR_TIMEOUT, L"This operation returned because the timeout period expired."},
    {ERROR_UNSUPPORTED_TYPE, L"Data of this type is not supported."},
};

// HRESULT failure codes are negative as signed numbers, so each is cast to DWORD to compare equal
// with the unsigned code being looked up. Codes that merely wrap a Win32 error, such as
// E_ACCESSDENIED, need no row here: SystemMessageText finds them through the Win32 table.
constexpr Message kHresultMessages[] = {
    {DWORD(E_NOTIMPL), L"Not implemented."},
    {DWORD(E_NOINTERFACE), L"No such interface supported."},
    {DWORD(E_POINTER), L"Invalid pointer."},
    {DWORD(E_ABORT), L"Operation aborted."},
    {DWORD(E_FAIL), L"Unspecified error."},
    {DWORD(E_UNEXPECTED), L"Catastrophic failure."},
    {DWORD(CLASS_E_NOAGGREGATION), L"Class does not support aggregation (or class object is remote)."},
    {DWORD(CLASS_E_CLASSNOTAVAILABLE), L"ClassFactory cannot supply requested class."},
    {DWORD(REGDB_E_CLASSNOTREG), L"Class not registered."},
    {DWORD(DISP_E_UNKNOWNINTERFACE), L"Unknown interface."},
    {DWORD(DISP_E_MEMBERNOTFOUND), L"Member not found."},
    {DWORD(DISP_E_PARAMNOTFOUND), L"Parameter not found."},
    {DWORD(DISP_E_TYPEMISMATCH), L"Type mismatch."},
    {DWORD(DISP_E_UNKNOWNNAME), L"Unknown name."},
    {DWORD(DISP_E_BADVARTYPE), L"Bad variable type."},
    {DWORD(DISP_E_EXCEPTION), L"Exception occurred."},
    {DWORD(DISP_E_OVERFLOW), L"Out of present range."},
    {DWORD(DISP_E_BADINDEX), L"Invalid index."},
    {DWORD(DISP_E_BADPARAMCOUNT), L"Invalid number of parameters."},
    {DWORD(CONNECT_E_NOCONNECTION), L"The object has no connection to this sink."},
    {DWORD(CONNECT_E_ADVISELIMIT), L"The connection point has reached its limit of connections."},
    {DWORD(CONNECT_E_CANNOTCONNECT), L"The sink does not support the interface the connection point requires."},
};

// Linear search over the half-open range from begin to end. Rows may stand in any order; if a code
// appeared twice, the first row would win.
const wchar_t* Find(const Message* begin, const Message* end, DWORD code) {
  for (const Message* m = begin; m != end; ++m)
    if (m->code == code) return m->text;
  // Null tells the caller to try the next table, which an empty text could not do as clearly.
  return nullptr;
}

}  // namespace

// Overwrites whatever the caller had in out and cannot fail; the bool result is always true.
bool QuerySystemVersion(SystemVersion& out) {
  out = SystemVersion{10, 0};
  return true;
}

unsigned ProcessorCount() {
  // sysconf gives -1 on failure, and the test below turns that or a zero into 1, so callers may
  // divide by the count or size a pool with it.
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? unsigned(n) : 1u;
}

std::uint64_t AddressSpaceLimit() {
  // 2^47 bytes are 128 TiB. The operand is widened to 64 bits before the shift, as a 32-bit int
  // could not hold the result.
  constexpr std::uint64_t kUserHalf = std::uint64_t(1) << 47;
  rlimit limit{};
  // The soft limit is the one in force. RLIM_INFINITY is a marker and not a size, so it must be
  // caught before the value is returned as a byte count; a failed query takes the same fallback.
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUserHalf;
  return std::uint64_t(limit.rlim_cur);
}

std::wstring SystemMessageText(DWORD code) {
  // The full code is tried first, so a row in the HRESULT table takes precedence over the Win32
  // text its low word might select. For 0x80070005 there is no such row, the upper half matches
  // 0x80070000, and the low word 5 finds the access-denied text.
  const wchar_t* text = Find(std::begin(kHresultMessages), std::end(kHresultMessages), code);
  // An HRESULT of FACILITY_WIN32 carries a Win32 code in its low word (E_ACCESSDENIED is 5).
  if (!text && (code & 0xFFFF0000u) == 0x80070000u)
    text = Find(std::begin(kWin32Messages), std::end(kWin32Messages), code & 0xFFFFu);
  // Only codes that fit in 16 bits are looked up as plain Win32 errors. 0x10002 is not cut down to
  // 2, so it stays unknown and yields an empty string.
  if (!text && code <= 0xFFFFu) text = Find(std::begin(kWin32Messages), std::end(kWin32Messages), code);
  return text ? std::wstring(text) + L"\n" : std::wstring();
}

}  // namespace plat
