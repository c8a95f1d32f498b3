/*
 * Shows a modal font dialog with an edit and a list each for face, style and size plus a sample,
 * and writes the accepted choice to the caller's CHOOSEFONTW. ChooseFontW checks the structure and
 * offers it to the dialog provider before Run creates the window; FontProc then builds and fills
 * the controls on WM_INITDIALOG. The edits hold the current choice: picking a row writes its edit,
 * typing selects a matching row, and both refresh the sample. OnCommand ends the dialog by setting
 * State::result, which the modal loop watches. CFontDialog wraps the same call and learns the
 * window handle through the hook.
 */
#include "platform/comdlg/font_dialog.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/comctl/button.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/edit.h"
#include "platform/comctl/listbox.h"
#include "platform/comctl/message_box.h"
#include "platform/comctl/modal_loop.h"
#include "platform/comctl/static_control.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/screen.h"

namespace {

using namespace plat::comdlg;

// The order is a code: index = 2 for bold + 1 for italic, which Initialise computes. The has array
// in FillStyles follows the same order, so all three must change together.
constexpr const wchar_t* kStyleNames[] = {L"Regular", L"Italic", L"Bold", L"Bold Italic"};
// Suggestions for the list; the edit takes other whole sizes up to kMaxPoints too.
constexpr int kSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
// Four digits, in step with the length limit in ParsePoints; a longer maximum would need that
// limit raised.
constexpr int kMaxPoints = 1638;
constexpr const wchar_t* kCaption = L"Font";

// Lives on Run's stack for the length of the modal loop; FontProc finds it through DWLP_USER.
// sampleFont is owned and replaced by UpdateSample, while dialogFont is borrowed from the dialog
// and not deleted here.
struct State {
  CHOOSEFONTW* choose = nullptr;
  int result = 0;  // IDOK or IDCANCEL once answered
  bool updating = false;  // a list writes its edit: the edit's change is not a typed one
  HFONT sampleFont = nullptr;
  HFONT dialogFont = nullptr;
};

// The sizes are compared first because std::equal is given no end for b.
bool SameText(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// Text of nothing but spaces is emptied by the first loop; start then stays 0 and substr returns
// an empty string.
std::wstring Trimmed(std::wstring s) {
  while (!s.empty() && std::iswspace(s.back())) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && std::iswspace(s[start])) ++start;
  return s.substr(start);
}

// The extra character is room for the terminator GetWindowTextW writes; the last resize cuts it
// off again.
std::wstring TextOf(HWND dialog, int id) {
  HWND ctl = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthW(ctl);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(ctl, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::wstring ItemText(HWND list, int index) {
  const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  // LB_ERR is negative: a row that does not exist gives an empty text.
  if (length < 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// The list row whose text equals the text (in any case), or -1.
int FindRow(HWND list, const std::wstring& text) {
  // A linear search over the rows, the first match winning. Callers pass the -1 straight to
  // LB_SETCURSEL, where it clears the selection.
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i)
    if (SameText(ItemText(list, i), text)) return i;
  return -1;
}

// Null for a face that is not installed, which FillStyles takes to mean that all four styles may
// be offered.
const plat::gdi::FontFamily* FamilyNamed(const std::wstring& name) {
  for (const auto& f : plat::gdi::InstalledFontFamilies())
    if (SameText(f.name, name)) return &f;
  return nullptr;
}

// 1..kMaxPoints written as a whole number, else 0.
int ParsePoints(const std::wstring& text) {
  // " 12 " gives 12; "10.5" and "-5" fail on a character that is no digit, and "1639" fails the
  // range. 0 can stand for failure because it is no valid size.
  const std::wstring t = Trimmed(text);
  // At most four digits keep the value at 9999 or below, so the sum cannot overflow; "00012" is
  // refused for its length.
  if (t.empty() || t.size() > 4) return 0;
  int value = 0;
  for (wchar_t c : t) {
    if (c < L'0' || c > L'9') return 0;
    value = value * 10 + (c - L'0');
  }
  return value >= 1 && value <= kMaxPoints ? value : 0;
}

// The edit sends EN_CHANGE while SetWindowTextW is still running, so the flag is up when OnCommand
// sees it and the change is dropped. The flag goes back to false, not to its former value, so
// calls must not be nested.
void SetEditText(State& s, HWND dialog, int id, const std::wstring& text) {
  s.updating = true;
  SetWindowTextW(GetDlgItem(dialog, id), text.c_str());
  s.updating = false;
}

// Takes the edits as they stand, half-typed text included, and refuses nothing; the checks belong
// to Accept.
void UpdateSample(State& s, HWND dialog) {
  const std::wstring face = Trimmed(TextOf(dialog, kFontFaceEdit));
  const std::wstring style = Trimmed(TextOf(dialog, kFontStyleEdit));
  const int points = ParsePoints(TextOf(dialog, kFontSizeEdit));
  LOGFONTW lf{};
  // A negative height is the em height in pixels at 96 per inch: 12 points give -16. An unreadable
  // size is shown as 10 points, and sizes above 72 are shown as 72.
  lf.lfHeight = -MulDiv(points ? std::min(points, 72) : 10, 96, 72);
  lf.lfWeight = SameText(style, L"Bold") || SameText(style, L"Bold Italic") ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = SameText(style, L"Italic") || SameText(style, L"Bold Italic");
  // The structure was zeroed, so copying at most LF_FACESIZE - 1 characters leaves a terminator
  // even for a face that is cut.
  std::wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
  HFONT font = CreateFontIndirectW(&lf);
  // The control gets the new font before the old one is deleted, as it would otherwise hold a
  // handle to a deleted font. The last one is deleted in Run.
  SendMessageW(GetDlgItem(dialog, kFontSample), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  if (s.sampleFont) DeleteObject(s.sampleFont);
  s.sampleFont = font;
}

// The styles the face has; the current style stays when the face has it, else the first one.
void FillStyles(State& s, HWND dialog) {
  // Works from the face and style edits, so both must be written before the call, as Initialise
  // does.
  HWND list = GetDlgItem(dialog, kFontStyleList);
  const std::wstring current = Trimmed(TextOf(dialog, kFontStyleEdit));
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  const plat::gdi::FontFamily* family = FamilyNamed(Trimmed(TextOf(dialog, kFontFaceEdit)));
  // Stands in for a face that is not installed, so that a style can still be picked for it.
  const plat::gdi::FontFamily all{L"", true, true, true, true};
  const plat::gdi::FontFamily& f = family ? *family : all;
  const bool has[] = {f.regular, f.italic, f.bold, f.boldItalic};
  for (int i = 0; i < 4; ++i)
    if (has[i]) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kStyleNames[i]));
  int row = FindRow(list, current);
  if (row < 0 && !current.empty() && !family) row = -1;
  // An installed face forces a valid style: "Bold" on a face with just Regular turns into Regular.
  // With an unknown face a text that matches no row stays in the edit and no row is selected.
  if (row < 0 && family) row = 0;
  SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
  if (row >= 0) SetEditText(s, dialog, kFontStyleEdit, ItemText(list, row));
}

// A typed text selects the row it names, when one does.
void FollowEdit(HWND dialog, int editId, int listId) {
  // The whole text has to match: "Ari" does not select "Arial", it clears the selection. The edit
  // is left alone, so typing is not disturbed, and LB_SETCURSEL sends no LBN_SELCHANGE that would
  // write back into it.
  HWND list = GetDlgItem(dialog, listId);
  const int row = FindRow(list, Trimmed(TextOf(dialog, editId)));
  SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
}

// The focus is set after the box has closed, and the whole text is selected so that the next key
// replaces it.
void Refuse(HWND dialog, int editId, const wchar_t* text) {
  MessageBoxW(dialog, text, kCaption, MB_OK | MB_ICONWARNING);
  HWND edit = GetDlgItem(dialog, editId);
  SetFocus(edit);
  SendMessageW(edit, EM_SETSEL, 0, -1);
}

// Checks the three choices and fills the caller's structure; false (the dialog stays) when refused.
bool Accept(State& s, HWND dialog) {
  // Face, style and size are checked in that order and the first refusal ends the call. The
  // caller's structure is written after all three have passed, so a refused OK leaves it as it
  // was.
  CHOOSEFONTW& cf = *s.choose;
  const bool force = (cf.Flags & CF_FORCEFONTEXIST) != 0;
  std::wstring face = Trimmed(TextOf(dialog, kFontFaceEdit));
  const int faceRow = FindRow(GetDlgItem(dialog, kFontFaceList), face);
  if (faceRow >= 0) {
    // The list's spelling replaces the typed one: "arial" is returned as "Arial".
    face = ItemText(GetDlgItem(dialog, kFontFaceList), faceRow);
  } else if (force || face.empty()) {
    Refuse(dialog, kFontFaceEdit, L"There is no font with that name.\nChoose a font from the list of fonts.");
    return false;
  }
  std::wstring style = Trimmed(TextOf(dialog, kFontStyleEdit));
  const int styleRow = FindRow(GetDlgItem(dialog, kFontStyleList), style);
  if (styleRow >= 0) {
    style = ItemText(GetDlgItem(dialog, kFontStyleList), styleRow);
  } else if (force) {
    Refuse(dialog, kFontStyleEdit, L"This font is not available in that style.\nChoose a style from the list of styles.");
    return false;
  } else {
    // Without the flag a style that is not in the list falls back to Regular instead of holding up
    // the dialog.
    style = kStyleNames[0];
  }
  const int points = ParsePoints(TextOf(dialog, kFontSizeEdit));
  const bool limited = (cf.Flags & CF_LIMITSIZE) != 0;
  // nSizeMin and nSizeMax count just with CF_LIMITSIZE, and both ends are allowed: with 8 and 72,
  // 72 passes and 73 is refused. Text that is not a valid size arrives here as 0 points.
  if (!points || (limited && (points < cf.nSizeMin || points > cf.nSizeMax))) {
    const std::wstring text = limited ? L"Size must be between " + std::to_wstring(cf.nSizeMin) + L" and " +
                                            std::to_wstring(cf.nSizeMax) + L" points."
                                      : L"Size must be a whole number of points from 1 to " +
                                            std::to_wstring(kMaxPoints) + L".";
    Refuse(dialog, kFontSizeEdit, text.c_str());
    return false;
  }
  // Exact comparison is enough, since style now has the spelling of kStyleNames, from the list or
  // from the fallback.
  const bool bold = style == L"Bold" || style == L"Bold Italic";
  const bool italic = style == L"Italic" || style == L"Bold Italic";
  // Built from zero and copied whole, so no field of the caller's initial font is carried over.
  LOGFONTW lf{};
  lf.lfHeight = -MulDiv(points, 96, 72);
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = italic ? 1 : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  std::wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
  *cf.lpLogFont = lf;
  // In tenths of a point: 12 points are stored as 120.
  cf.iPointSize = points * 10;
  // Bold Italic sets both bits; the regular bit is set when neither of the others is.
  cf.nFontType = static_cast<WORD>(SCREEN_FONTTYPE | (bold ? BOLD_FONTTYPE : 0) | (italic ? ITALIC_FONTTYPE : 0) |
                                   (!bold && !italic ? REGULAR_FONTTYPE : 0));
  return true;
}

// For a child window the menu argument carries the control id. The font has to be sent by hand,
// because controls made with CreateWindowExW do not take over the dialog's.
HWND Child(HWND dialog, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int w, int h,
           HFONT font, DWORD exStyle = 0) {
  HWND ctl = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, dialog,
                             reinterpret_cast<void*>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
  SendMessageW(ctl, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return ctl;
}

void Build(State& s, HWND dialog) {
  HFONT font = s.dialogFont;
  // LBS_NOTIFY is what brings LBN_SELCHANGE to OnCommand. LBS_SORT is left out on purpose of
  // order: rows stay as added, while sorting as text would put "10" before "8" and break the rule
  // that row 0 is the first style in kStyleNames order.
  const DWORD list = WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_HASSTRINGS;
  const DWORD edit = WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL;
  // Positions are pixels of the client area. A label is created right before its edit because its
  // mnemonic moves the focus to the next control that can take it.
  Child(dialog, WC_STATICW, L"&Font:", WS_GROUP, -1, 10, 8, 150, 14, font);
  Child(dialog, WC_EDITW, L"", edit, kFontFaceEdit, 10, 24, 150, 21, font, WS_EX_CLIENTEDGE);
  Child(dialog, WC_LISTBOXW, nullptr, list, kFontFaceList, 10, 47, 150, 132, font, WS_EX_CLIENTEDGE);
  Child(dialog, WC_STATICW, L"Font st&yle:", WS_GROUP, -1, 170, 8, 110, 14, font);
  Child(dialog, WC_EDITW, L"", edit, kFontStyleEdit, 170, 24, 110, 21, font, WS_EX_CLIENTEDGE);
  Child(dialog, WC_LISTBOXW, nullptr, list, kFontStyleList, 170, 47, 110, 132, font, WS_EX_CLIENTEDGE);
  Child(dialog, WC_STATICW, L"&Size:", WS_GROUP, -1, 290, 8, 60, 14, font);
  Child(dialog, WC_EDITW, L"", edit, kFontSizeEdit, 290, 24, 60, 21, font, WS_EX_CLIENTEDGE);
  Child(dialog, WC_LISTBOXW, nullptr, list, kFontSizeList, 290, 47, 60, 132, font, WS_EX_CLIENTEDGE);
  Child(dialog, WC_BUTTONW, L"OK", WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, IDOK, 362, 24, 75, 23, font);
  Child(dialog, WC_BUTTONW, L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, 362, 53, 75, 23, font);
  Child(dialog, WC_BUTTONW, L"Sample", WS_GROUP | BS_GROUPBOX, -1, 170, 186, 180, 72, font);
  Child(dialog, WC_STATICW, L"AaBbYyZz", SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, kFontSample, 178, 202, 164, 50,
        font);
  SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The client area wanted: the buttons end at 362 + 75 = 437 and the sample box at 186 + 72 =
  // 258, with a margin of 10 added to both. AdjustWindowRectEx then adds the frame and the
  // caption.
  RECT frame{0, 0, 447, 268};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  // Centred over the owner (or the screen).
  RECT over{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (HWND owner = GetWindow(dialog, GW_OWNER)) GetWindowRect(owner, &over);
  // An owner from 100 to 500 and a width of 460 give (600 - 460) / 2 = 70. The lower bound of 0
  // keeps the caption and the left edge on the screen when the result would be negative.
  const int x = std::max(0, (over.left + over.right - width) / 2);
  const int y = std::max(0, (over.top + over.bottom - height) / 2);
  SetWindowPos(dialog, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

  HWND faces = GetDlgItem(dialog, kFontFaceList);
  for (const auto& f : plat::gdi::InstalledFontFamilies())
    SendMessageW(faces, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.name.c_str()));
  HWND sizes = GetDlgItem(dialog, kFontSizeList);
  for (int points : kSizes) {
    const std::wstring text = std::to_wstring(points);
    SendMessageW(sizes, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
}

// The initial choices: from the caller's font with CF_INITTOLOGFONTSTRUCT, else none but Regular, 10.
void Initialise(State& s, HWND dialog) {
  // The order matters: the lists are already filled by Build, the face and style edits are written
  // before FillStyles reads them, and the sample comes last because it reads all three edits.
  const CHOOSEFONTW& cf = *s.choose;
  std::wstring face, style = kStyleNames[0];
  int points = 10;
  if (cf.Flags & CF_INITTOLOGFONTSTRUCT) {
    const LOGFONTW& lf = *cf.lpLogFont;
    // The name may fill the whole array without a terminator, so the length is bounded.
    face.assign(lf.lfFaceName, wcsnlen(lf.lfFaceName, LF_FACESIZE));
    // Weights between normal and bold have to fall on one side: 600 and above count as bold.
    const bool bold = lf.lfWeight >= 600, italic = lf.lfItalic != 0;
    style = kStyleNames[(bold ? 2 : 0) + (italic ? 1 : 0)];
    if (lf.lfHeight < 0) {
      // The reverse of the conversion in Accept: a height of -16 gives 12 points. A height of 0
      // matches neither branch and keeps the 10.
      points = MulDiv(-lf.lfHeight, 72, 96);
    } else if (lf.lfHeight > 0) {
      // A cell height: the em is what is left without the internal leading.
      LOGFONTW copy = lf;
      // The copy gets a terminator by force, as the caller's name may lack one and
      // CreateFontIndirectW reads up to it.
      copy.lfFaceName[LF_FACESIZE - 1] = 0;
      HFONT font = CreateFontIndirectW(&copy);
      HDC dc = GetDC(nullptr);
      HGDIOBJ old = SelectObject(dc, font);
      TEXTMETRICW tm{};
      GetTextMetricsW(dc, &tm);
      // The old font goes back first, since a font must not be deleted while it is selected into a
      // device context.
      SelectObject(dc, old);
      ReleaseDC(nullptr, dc);
      DeleteObject(font);
      // A cell of 20 pixels with 4 of internal leading leaves an em of 16, which is 12 points.
      points = MulDiv(tm.tmHeight - tm.tmInternalLeading, 72, 96);
    }
    // Keeps the size within what ParsePoints accepts, so that the initial text does not get
    // refused on OK.
    points = std::clamp(points, 1, kMaxPoints);
  }
  HWND faces = GetDlgItem(dialog, kFontFaceList);
  // A face that is not installed keeps the caller's spelling in the edit and selects no row.
  const int row = FindRow(faces, face);
  if (row >= 0) face = ItemText(faces, row);
  SetEditText(s, dialog, kFontFaceEdit, face);
  SendMessageW(faces, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
  if (row >= 0) SendMessageW(faces, LB_SETTOPINDEX, static_cast<WPARAM>(row), 0);
  SetEditText(s, dialog, kFontStyleEdit, style);
  FillStyles(s, dialog);
  SetEditText(s, dialog, kFontSizeEdit, std::to_wstring(points));
  FollowEdit(dialog, kFontSizeEdit, kFontSizeList);
  UpdateSample(s, dialog);
}

// Answers are recorded in s.result and nothing is destroyed here; the modal loop ends once the
// result is not 0. A refused Accept leaves it 0 and the dialog open.
void OnCommand(State& s, HWND dialog, int id, int code) {
  switch (id) {
    case IDOK:
      if (Accept(s, dialog)) s.result = IDOK;
      return;
    case IDCANCEL:
      s.result = IDCANCEL;
      return;
    case kFontFaceEdit:
    case kFontStyleEdit:
    case kFontSizeEdit:
      // Changes written by SetEditText are skipped, as its caller updates the lists and the sample
      // itself.
      if (code != EN_CHANGE || s.updating) return;
      FollowEdit(dialog, id, id == kFontFaceEdit ? kFontFaceList : id == kFontStyleEdit ? kFontStyleList : kFontSizeList);
      // A new face may lack the current style, so the styles are settled before the sample is
      // drawn from them.
      if (id == kFontFaceEdit) FillStyles(s, dialog);
      UpdateSample(s, dialog);
      return;
    case kFontFaceList:
    case kFontStyleList:
    case kFontSizeList: {
      if (code != LBN_SELCHANGE) return;
      HWND list = GetDlgItem(dialog, id);
      const int row = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
      if (row < 0) return;
      // The EN_CHANGE this causes is ignored because of the updating flag, so the styles and the
      // sample are brought up to date right below.
      SetEditText(s, dialog, id == kFontFaceList ? kFontFaceEdit : id == kFontStyleList ? kFontStyleEdit : kFontSizeEdit,
                  ItemText(list, row));
      if (id == kFontFaceList) FillStyles(s, dialog);
      UpdateSample(s, dialog);
      return;
    }
    default:
      return;
  }
}

// The state pointer arrives as the lParam of WM_INITDIALOG and is kept in DWLP_USER. Messages that
// come before it find no state and go to the default handling.
LONG_PTR FontProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* s = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (message == WM_INITDIALOG) {
    s = reinterpret_cast<State*>(lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    s->dialogFont = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    Build(*s, hwnd);
    Initialise(*s, hwnd);
    SendMessageW(hwnd, DM_SETDEFID, IDOK, 0);
    // TRUE says that wParam is a window handle. FALSE is returned below so that the dialog manager
    // does not move the focus elsewhere.
    SendMessageW(hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(hwnd, kFontFaceEdit)), TRUE);
    // Called after the controls are built and filled, so the hook can change them; its answer is
    // not used for this message.
    if ((s->choose->Flags & CF_ENABLEHOOK) && s->choose->lpfnHook)
      s->choose->lpfnHook(hwnd, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(s->choose));
    return FALSE;
  }
  if (!s) return FALSE;
  // Later messages go to the hook first, and a nonzero answer keeps them from the code below,
  // WM_COMMAND included.
  if ((s->choose->Flags & CF_ENABLEHOOK) && s->choose->lpfnHook && s->choose->lpfnHook(hwnd, message, wParam, lParam))
    return TRUE;
  if (message == WM_COMMAND) {
    // Once an answer is recorded, further commands are dropped, so a late one cannot overwrite it.
    if (!s->result) OnCommand(*s, hwnd, LOWORD(wParam), HIWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

// The control classes are registered first because Build creates the controls while
// CreateDialogFromTemplate is still running. The template has no items for the same reason: it
// supplies just the frame, the caption and the font.
BOOL Run(CHOOSEFONTW* cf) {
  plat::comctl::RegisterButtonClass();
  plat::comctl::RegisterStaticClass();
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&init);
  HWND owner = cf->hwndOwner ? cf->hwndOwner : GetActiveWindow();
  // The owner may be given as a control; its top-level window is taken instead.
  if (owner) owner = GetAncestor(owner, GA_ROOT);
  State s;
  s.choose = cf;
  plat::ui::DialogTemplate tpl;
  tpl.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | DS_MODALFRAME | DS_SETFONT;
  tpl.caption = kCaption;
  tpl.fontFace = L"MS Shell Dlg";
  tpl.pointSize = 8;
  // Read before the dialog exists, as creating it moves the focus.
  HWND focus = GetFocus();
  HWND dialog = plat::ui::CreateDialogFromTemplate(nullptr, tpl, owner, &FontProc, reinterpret_cast<LPARAM>(&s));
  if (!dialog) {
    plat::comdlg::detail::SetDialogError(CDERR_INITIALIZATION);
    return FALSE;
  }
  plat::comctl::detail::RunModalDialog(dialog, owner, focus, [&] { return s.result != 0; });
  if (s.sampleFont) DeleteObject(s.sampleFont);
  // A loop that ends with the result still 0 is reported as FALSE, like a cancel.
  return s.result == IDOK ? TRUE : FALSE;
}

}  // namespace

// The error is cleared first, so that FALSE with an error of 0 means cancelled and not an earlier
// failure. lStructSize is checked before the other fields are read.
BOOL ChooseFontW(CHOOSEFONTW* choose) {
  plat::comdlg::detail::SetDialogError(0);
  if (!choose || choose->lStructSize != sizeof(CHOOSEFONTW)) {
    plat::comdlg::detail::SetDialogError(CDERR_STRUCTSIZE);
    return FALSE;
  }
  // Needed even without CF_INITTOLOGFONTSTRUCT, because Accept writes the chosen font through it.
  if (!choose->lpLogFont) {
    plat::comdlg::detail::SetDialogError(CDERR_INITIALIZATION);
    return FALSE;
  }
  // A provider that returns true has answered and its result is final; on false the dialog is
  // shown as usual.
  if (IDialogProvider* provider = GetDialogProvider()) {
    BOOL result = FALSE;
    if (provider->ChooseFont(*choose, result)) return result;
  }
  return Run(choose);
}

// ---- The wrapper ------------------------------------------------------------

namespace {
thread_local CFontDialog* g_starting = nullptr;  // the wrapper whose dialog is being made on this thread
}  // namespace

// m_cf points back into this object, at m_lf for the font and at the object itself in lCustData,
// so it is tied to the object's address. CF_INITTOLOGFONTSTRUCT is added when an initial font is
// given, so that Initialise reads it.
CFontDialog::CFontDialog(const LOGFONTW* initial, DWORD flags, HDC printer, HWND owner) {
  m_cf.lStructSize = sizeof m_cf;
  m_cf.hwndOwner = owner;
  m_cf.hDC = printer;
  m_cf.lpLogFont = &m_lf;
  m_cf.Flags = flags | CF_ENABLEHOOK;
  m_cf.lpfnHook = &CFontDialog::HookProc;
  m_cf.lCustData = reinterpret_cast<LPARAM>(this);
  if (initial) {
    m_lf = *initial;
    m_cf.Flags |= CF_INITTOLOGFONTSTRUCT;
  }
}

// The owner given at construction wins; one passed here is used when there was none and stays set
// for later calls. The former g_starting is put back so that a dialog opened from within another
// leaves the outer one's value intact. IDCANCEL also covers a failure.
INT_PTR CFontDialog::DoModal(HWND owner) {
  if (!m_cf.hwndOwner) m_cf.hwndOwner = owner;
  CFontDialog* outer = g_starting;
  g_starting = this;
  const BOOL ok = ChooseFontW(&m_cf);
  g_starting = outer;
  m_hWnd = nullptr;
  return ok ? IDOK : IDCANCEL;
}

// Returns 0 throughout, so FontProc goes on to handle the messages itself. The message is tested
// before the cast because lParam is the CHOOSEFONTW with WM_INITDIALOG alone. m_hWnd is set before
// OnInitDialog so that an override can use it.
UINT_PTR CFontDialog::HookProc(HWND hwnd, UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_INITDIALOG) return 0;
  auto* cf = reinterpret_cast<CHOOSEFONTW*>(lParam);
  CFontDialog* self = cf ? reinterpret_cast<CFontDialog*>(cf->lCustData) : g_starting;
  if (!self) return 0;
  self->m_hWnd = hwnd;
  self->OnInitDialog();
  return 0;
}
