// The rich edit control ("RICHEDIT50W"): text in runs of character formats
// (colour or the automatic colour, background, bold, italic, underline,
// height, face), display lines wrapped at the client width in a multi-line
// control without WS_HSCROLL, links detected in the text on request, RTF and
// plain text streamed in through a callback. Line breaks are CR LF, as in the
// edit, and every position counts them as two characters. No undo: the
// can-undo flags are accepted and nothing is kept.
// Notifications go to the parent only when their bit of the event mask is
// set: EN_CHANGE and EN_UPDATE as WM_COMMAND, EN_SELCHANGE and EN_LINK as
// WM_NOTIFY. The text limit holds for what the user types or pastes, for
// EM_REPLACESEL and for streams (a stream is asked for no more plain text than
// it takes); a whole text set by WM_SETTEXT or EM_SETTEXTEX is taken whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/logfont.h"
#include "platform/base/types.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/edit.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/window.h"

inline constexpr const wchar_t* MSFTEDIT_CLASS = L"RICHEDIT50W";

#ifndef Q7_POINTL_DEFINED  // also defined by the other of COM's data object and the rich edit
#define Q7_POINTL_DEFINED
struct POINTL {
  LONG x;
  LONG y;
};
#endif

// Character ranges: cpMax -1 is the end of the text; cpMin -1 no selection.
struct CHARRANGE {
  LONG cpMin;
  LONG cpMax;
};
struct TEXTRANGEW {
  CHARRANGE chrg;
  wchar_t* lpstrText;  // room for the range and its terminator
};

// Character formats: dwMask names the fields that count.
struct CHARFORMATW {
  UINT cbSize;
  DWORD dwMask;
  DWORD dwEffects;
  LONG yHeight;  // twips
  LONG yOffset;
  COLORREF crTextColor;
  BYTE bCharSet;
  BYTE bPitchAndFamily;
  WCHAR szFaceName[LF_FACESIZE];
};
struct CHARFORMAT2W : CHARFORMATW {
  WORD wWeight;
  std::int16_t sSpacing;
  COLORREF crBackColor;
  DWORD lcid;
  DWORD dwReserved;
  std::int16_t sStyle;
  WORD wKerning;
  BYTE bUnderlineType;
  BYTE bAnimation;
  BYTE bRevAuthor;
  BYTE bUnderlineColor;
};

inline constexpr DWORD CFM_BOLD = 0x00000001;
inline constexpr DWORD CFM_ITALIC = 0x00000002;
inline constexpr DWORD CFM_UNDERLINE = 0x00000004;
inline constexpr DWORD CFM_LINK = 0x00000020;
inline constexpr DWORD CFM_WEIGHT = 0x00400000;
inline constexpr DWORD CFM_BACKCOLOR = 0x04000000;
inline constexpr DWORD CFM_FACE = 0x20000000;
inline constexpr DWORD CFM_COLOR = 0x40000000;
inline constexpr DWORD CFM_SIZE = 0x80000000;
inline constexpr DWORD CFE_BOLD = 0x00000001;
inline constexpr DWORD CFE_ITALIC = 0x00000002;
inline constexpr DWORD CFE_UNDERLINE = 0x00000004;
inline constexpr DWORD CFE_LINK = 0x00000020;
inline constexpr DWORD CFE_AUTOBACKCOLOR = CFM_BACKCOLOR;
inline constexpr DWORD CFE_AUTOCOLOR = CFM_COLOR;

// EM_SETCHARFORMAT's wParam: the default format, the selection (an empty one:
// what is typed or inserted there next), or the whole text.
inline constexpr WPARAM SCF_DEFAULT = 0x0000;
inline constexpr WPARAM SCF_SELECTION = 0x0001;
inline constexpr WPARAM SCF_ALL = 0x0004;

// The event mask.
inline constexpr DWORD ENM_NONE = 0x00000000;
inline constexpr DWORD ENM_CHANGE = 0x00000001;
inline constexpr DWORD ENM_UPDATE = 0x00000002;
inline constexpr DWORD ENM_SELCHANGE = 0x00080000;
inline constexpr DWORD ENM_LINK = 0x04000000;

inline constexpr UINT EN_SELCHANGE = 0x0702;
inline constexpr UINT EN_LINK = 0x070B;

inline constexpr WORD SEL_EMPTY = 0x0000;
inline constexpr WORD SEL_TEXT = 0x0001;

struct SELCHANGE {
  NMHDR nmhdr;
  CHARRANGE chrg;
  WORD seltyp;
};
// A mouse message over a link: answering non-zero keeps the control from handling it.
struct ENLINK {
  NMHDR nmhdr;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  CHARRANGE chrg;
};

// EM_SETTEXTEX: flags ST_DEFAULT replaces the whole text; ST_SELECTION the selection.
struct SETTEXTEX {
  DWORD flags;
  UINT codepage;  // 1200: lParam is wide text; else lParam is bytes of that code page (0: 1252)
};
inline constexpr DWORD ST_DEFAULT = 0;
inline constexpr DWORD ST_KEEPUNDO = 1;
inline constexpr DWORD ST_SELECTION = 2;
inline constexpr UINT kCodePageUnicode = 1200;

// EM_STREAMIN: the callback fills at most cb bytes of buf, sets *pcb to how many it gave (0: the end) and
// answers 0; any other answer is an error, kept in dwError, that ends the stream with what was read.
using EDITSTREAMCALLBACK = DWORD (*)(DWORD_PTR cookie, BYTE* buf, LONG cb, LONG* pcb);
struct EDITSTREAM {
  DWORD_PTR dwCookie;
  DWORD dwError;
  EDITSTREAMCALLBACK pfnCallback;
};
inline constexpr WPARAM SF_TEXT = 0x0001;
inline constexpr WPARAM SF_RTF = 0x0002;
inline constexpr WPARAM SF_UNICODE = 0x0010;     // SF_TEXT as UTF-16LE
inline constexpr WPARAM SFF_SELECTION = 0x8000;  // replace the selection, not the whole text
// dwError when a callback claims more bytes than it was offered, and when the RTF is malformed.
inline constexpr DWORD kStreamErrorOverrun = 0x80070018;
inline constexpr DWORD kStreamErrorBadRtf = 0x8007000D;

inline constexpr UINT EM_EXGETSEL = WM_USER + 52;          // lParam CHARRANGE*
inline constexpr UINT EM_EXLIMITTEXT = WM_USER + 53;       // lParam the most characters
inline constexpr UINT EM_EXLINEFROMCHAR = WM_USER + 54;    // lParam a character
inline constexpr UINT EM_EXSETSEL = WM_USER + 55;          // lParam CHARRANGE*; answers the selection's end
inline constexpr UINT EM_GETCHARFORMAT = WM_USER + 58;     // wParam SCF_DEFAULT or SCF_SELECTION
inline constexpr UINT EM_GETEVENTMASK = WM_USER + 59;
inline constexpr UINT EM_SETBKGNDCOLOR = WM_USER + 67;     // wParam the system colour, else lParam; the old one
inline constexpr UINT EM_SETCHARFORMAT = WM_USER + 68;     // wParam SCF_*, lParam CHARFORMATW*
inline constexpr UINT EM_SETEVENTMASK = WM_USER + 69;      // lParam the mask; the old one
inline constexpr UINT EM_STREAMIN = WM_USER + 73;          // wParam SF_*, lParam EDITSTREAM*; characters read
inline constexpr UINT EM_GETTEXTRANGE = WM_USER + 75;      // lParam TEXTRANGEW*; characters copied
inline constexpr UINT EM_AUTOURLDETECT = WM_USER + 91;     // wParam on
inline constexpr UINT EM_GETAUTOURLDETECT = WM_USER + 92;
inline constexpr UINT EM_SHOWSCROLLBAR = WM_USER + 96;     // wParam SB_VERT or SB_HORZ, lParam shown
inline constexpr UINT EM_SETTEXTEX = WM_USER + 97;         // wParam SETTEXTEX*, lParam the text
// The edit's EM_POSFROMCHAR and EM_CHARFROMPOS take points here: wParam POINTL* and lParam the character
// for the first, lParam POINTL* for the second.

namespace plat::comctl {

// Stands for loading the rich edit library: registers "RICHEDIT50W" (once; later calls answer true).
// False when the class cannot be registered, or while a test makes the load fail.
bool LoadRichEditLibrary();

// A link the control found in text: [from, to).
struct LinkRange {
  std::size_t from = 0, to = 0;
};
// The links that overlap [from, to) of text: runs starting "http:", "https:", "ftp:", "mailto:" (any case)
// or "www.", with something after the prefix, at the start of a run of non-blank characters or after an
// opening bracket or quote, up to the next blank, without closing punctuation at the end.
std::vector<LinkRange> FindLinks(const std::wstring& text, std::size_t from, std::size_t to);

namespace test {
// LoadRichEditLibrary fails while on (and takes back "RICHEDIT50W" if it was registered).
void FailRichEditLoad(bool on);

// One run of the control's text in one character format: every field filled, dwMask naming them all;
// CFE_LINK is set on the parts of detected links.
struct RichRun {
  std::size_t from = 0, to = 0;
  CHARFORMAT2W format{};
};
std::vector<RichRun> RichEditRuns(HWND richEdit);
}  // namespace test

}  // namespace plat::comctl
