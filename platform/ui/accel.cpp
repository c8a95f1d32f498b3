// Accelerator tables and the English key names.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"

namespace {

// The lock guards both the map and the counter. A handle is just the map key cast to a pointer
// type, and the counter only moves up, so a destroyed table's handle is not given to a later one.
struct Accels {
  std::mutex m;
  std::unordered_map<std::uintptr_t, std::vector<ACCEL>> tables;
  std::uintptr_t next = 0x20000000;
};

// The object is allocated once and never deleted, so static destructors that run at exit can still
// use the tables.
Accels& Tables() {
  static Accels* accels = new Accels;
  return *accels;
}

struct KeyName {
  BYTE scan;
  const wchar_t* name;
};

// Set-1 scan codes without the extended bit.
constexpr KeyName kPlainNames[] = {
    {0x01, L"Esc"},      {0x02, L"1"},         {0x03, L"2"},           {0x04, L"3"},      {0x05, L"4"},
    {0x06, L"5"},        {0x07, L"6"},         {0x08, L"7"},           {0x09, L"8"},      {0x0A, L"9"},
    {0x0B, L"0"},        {0x0C, L"-"},         {0x0D, L"="},           {0x0E, L"Backspace"}, {0x0F, L"Tab"},
    {0x10, L"Q"},        {0x11, L"W"},         {0x12, L"E"},           {0x13, L"R"},      {0x14, L"T"},
    {0x15, L"Y"},        {0x16, L"U"},         {0x17, L"I"},           {0x18, L"O"},      {0x19, L"P"},
    {0x1A, L"["},        {0x1B, L"]"},         {0x1C, L"Enter"},       {0x1D, L"Ctrl"},   {0x1E, L"A"},
    {0x1F, L"S"},        {0x20, L"D"},         {0x21, L"F"},           {0x22, L"G"},      {0x23, L"H"},
    {0x24, L"J"},        {0x25, L"K"},         {0x26, L"L"},           {0x27, L";"},      {0x28, L"'"},
    {0x29, L"`"},        {0x2A, L"Shift"},     {0x2B, L"\\"},          {0x2C, L"Z"},      {0x2D, L"X"},
    {0x2E, L"C"},        {0x2F, L"V"},         {0x30, L"B"},           {0x31, L"N"},      {0x32, L"M"},
    {0x33, L","},        {0x34, L"."},         {0x35, L"/"},           {0x36, L"Right Shift"}, {0x37, L"Num *"},
    {0x38, L"Alt"},      {0x39, L"Space"},     {0x3A, L"Caps Lock"},   {0x3B, L"F1"},     {0x3C, L"F2"},
    {0x3D, L"F3"},       {0x3E, L"F4"},        {0x3F, L"F5"},          {0x40, L"F6"},     {0x41, L"F7"},
    {0x42, L"F8"},       {0x43, L"F9"},        {0x44, L"F10"},         {0x45, L"Pause"},  {0x46, L"Scroll Lock"},
    {0x47, L"Num 7"},    {0x48, L"Num 8"},     {0x49, L"Num 9"},       {0x4A, L"Num -"},  {0x4B, L"Num 4"},
    {0x4C, L"Num 5"},    {0x4D, L"Num 6"},     {0x4E, L"Num +"},       {0x4F, L"Num 1"},  {0x50, L"Num 2"},
    {0x51, L"Num 3"},    {0x52, L"Num 0"},     {0x53, L"Num Del"},     {0x57, L"F11"},    {0x58, L"F12"},
};
// The keys whose extended form is a key of its own.
constexpr KeyName kExtendedNames[] = {
    {0x1C, L"Num Enter"}, {0x1D, L"Right Ctrl"}, {0x35, L"Num /"},      {0x37, L"Prnt Scrn"},
    {0x38, L"Right Alt"}, {0x45, L"Num Lock"},   {0x47, L"Home"},       {0x48, L"Up"},
    {0x49, L"Page Up"},   {0x4B, L"Left"},       {0x4D, L"Right"},      {0x4F, L"End"},
    {0x50, L"Down"},      {0x51, L"Page Down"},  {0x52, L"Insert"},     {0x53, L"Delete"},
    {0x5B, L"Left Windows"}, {0x5C, L"Right Windows"}, {0x5D, L"Application"},
};

// Scans linearly and returns null for a code the range lacks, which lets the caller try a second
// table.
const wchar_t* Lookup(const KeyName* begin, const KeyName* end, UINT scan) {
  for (const KeyName* k = begin; k != end; ++k)
    if (k->scan == scan) return k->name;
  return nullptr;
}

// GetKeyState sets the high bit while the key is held, which makes its SHORT result negative; the
// toggle bit in the low end does not count.
bool Down(int vk) { return GetKeyState(vk) < 0; }

}  // namespace

// The entries are copied, so the caller may free its array afterwards. A null array or a count
// below one yields a null handle.
HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count) {
  if (!entries || count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Accels& a = Tables();
  std::lock_guard<std::mutex> lock(a.m);
  std::uintptr_t key = a.next++;
  a.tables[key].assign(entries, entries + count);
  return reinterpret_cast<HACCEL>(key);
}

BOOL DestroyAcceleratorTable(HACCEL table) {
  Accels& a = Tables();
  std::lock_guard<std::mutex> lock(a.m);
  if (a.tables.erase(reinterpret_cast<std::uintptr_t>(table)) == 0) {
    SetLastError(ERROR_INVALID_ACCEL_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Matches a key or character message against the table and sends the first matching entry's
// command to the window. The result is 1 when a command was sent, whatever the window answered,
// and 0 otherwise, so the caller knows whether to go on translating and dispatching the message.
int TranslateAcceleratorW(HWND hwnd, HACCEL table, MSG* msg) {
  if (!msg) return 0;
  std::vector<ACCEL> entries;
  {
    Accels& a = Tables();
    std::lock_guard<std::mutex> lock(a.m);
    auto it = a.tables.find(reinterpret_cast<std::uintptr_t>(table));
    if (it == a.tables.end()) {
      SetLastError(ERROR_INVALID_ACCEL_HANDLE);
      return 0;
    }
    // Working on a copy lets the lock go before SendMessageW. The window's handler may create or
    // destroy tables itself, and would deadlock on this non-recursive mutex if it were still held.
    entries = it->second;
  }
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const UINT m = msg->message;
  const bool keyDown = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
  const bool character = m == WM_CHAR || m == WM_SYSCHAR;
  if (!keyDown && !character) return 0;
  const bool shift = Down(VK_SHIFT), ctrl = Down(VK_CONTROL), alt = Down(VK_MENU);
  for (const ACCEL& e : entries) {
    bool match = false;
    // A virtual-key entry needs the exact modifier state: one for Ctrl+S does not fire on
    // Ctrl+Shift+S. A character entry leaves Shift and Ctrl unchecked, as they already shaped the
    // typed character.
    if (e.fVirt & FVIRTKEY) {
      match = keyDown && e.key == msg->wParam && ((e.fVirt & FSHIFT) != 0) == shift &&
              ((e.fVirt & FCONTROL) != 0) == ctrl && ((e.fVirt & FALT) != 0) == alt;
    } else {
      // A character entry: the typed character, Alt as the entry says.
      match = character && e.key == msg->wParam && ((e.fVirt & FALT) != 0) == alt;
    }
    if (match) {
      // The 1 in the high word marks the command as coming from an accelerator; a menu sends 0
      // there.
      SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(e.cmd, 1), 0);
      return 1;
    }
  }
  return 0;
}

// Reads the key from a key message's lParam: the scan code in bits 16 to 23, the extended flag in
// bit 24 and "either side will do" in bit 25. For example 0x01380000 is scan 0x38 with the
// extended flag and gives "Right Alt", while 0x03380000 also has bit 25 and gives "Alt".
int GetKeyNameTextW(LONG lParam, wchar_t* name, int size) {
  const UINT scan = (static_cast<std::uint32_t>(lParam) >> 16) & 0xFF;
  const bool extended = (lParam & (1L << 24)) != 0;
  const bool anySide = (lParam & (1L << 25)) != 0;
  const wchar_t* found = nullptr;
  // The extended table must be tried first, because codes such as 0x47 are in both: "Home" with
  // the flag, "Num 7" without it.
  if (extended) found = Lookup(std::begin(kExtendedNames), std::end(kExtendedNames), scan);
  // A key without an extended form of its own is named as itself.
  if (!found) found = Lookup(std::begin(kPlainNames), std::end(kPlainNames), scan);
  if (found && anySide) {
    if (std::wcscmp(found, L"Right Ctrl") == 0) found = L"Ctrl";
    else if (std::wcscmp(found, L"Right Alt") == 0) found = L"Alt";
    else if (std::wcscmp(found, L"Right Shift") == 0) found = L"Shift";
  }
  // An unknown key or an unusable buffer returns 0 and leaves the buffer untouched.
  if (!found || !name || size <= 0) return 0;
  // One place is kept for the terminator: "Enter" into a buffer of 4 becomes "Ent" and returns 3.
  // With a size of 1 only the terminator is written.
  const std::size_t n = std::min<std::size_t>(std::wcslen(found), static_cast<std::size_t>(size - 1));
  std::copy_n(found, n, name);
  name[n] = L'\0';
  return static_cast<int>(n);
}

namespace plat::ui {

// Counts the tables created and not yet destroyed.
std::size_t AcceleratorLiveCount() {
  Accels& a = Tables();
  std::lock_guard<std::mutex> lock(a.m);
  return a.tables.size();
}

}  // namespace plat::ui
