// The dialog manager: the "#32770" class and its default procedure, dialogs
// made from the program's own template table, the dialog keyboard
// (IsDialogMessageW: Tab, arrows, Enter, Escape, mnemonics), the size box
// ("ScrollBar" with SBS_SIZEBOX) and the placement calls dialogs use.
//
// A dialog's procedure (DLGPROC) answers TRUE for a message it took; the
// result is then what it stored in DWLP_MSGRESULT, except for WM_INITDIALOG
// and the control-colour and item messages, whose result is the answer
// itself. FALSE leaves the message to the default dialog processing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/control_messages.h"
#include "platform/ui/window.h"

inline constexpr const wchar_t* WC_DIALOG = L"#32770";
inline constexpr const wchar_t* WC_SCROLLBARW = L"ScrollBar";

inline constexpr UINT WM_NEXTDLGCTL = 0x0028;  // wParam the control (lParam TRUE) or the direction
inline constexpr UINT WM_INITDIALOG = 0x0110;  // wParam the first tab stop, lParam the creation parameter
inline constexpr UINT WM_CHANGEUISTATE = 0x0127;
inline constexpr UINT DM_GETDEFID = WM_USER + 0;  // MAKELONG(id, DC_HASDEFID)
inline constexpr UINT DM_SETDEFID = WM_USER + 1;  // wParam the id
inline constexpr WORD DC_HASDEFID = 0x534B;

// Dialog styles (the low bits of a dialog template's style).
inline constexpr DWORD DS_ABSALIGN = 0x0001;
inline constexpr DWORD DS_FIXEDSYS = 0x0008;
inline constexpr DWORD DS_SETFONT = 0x0040;
inline constexpr DWORD DS_MODALFRAME = 0x0080;
inline constexpr DWORD DS_CONTROL = 0x0400;
inline constexpr DWORD DS_CENTER = 0x0800;

// The size box: a grip that sizes its top-level window when dragged.
inline constexpr DWORD SBS_SIZEBOXBOTTOMRIGHTALIGN = 0x0004;
inline constexpr DWORD SBS_SIZEBOX = 0x0008;
inline constexpr DWORD SBS_SIZEGRIP = 0x0010;

using DLGPROC = LONG_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct WINDOWPLACEMENT {
  UINT length;
  UINT flags;
  UINT showCmd;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};

// The class procedure of "#32770": the DLGPROC first, then the defaults
// (default id, saved focus over deactivation, WM_CLOSE as IDCANCEL, the
// button-face background, WM_NEXTDLGCTL, WM_CHANGEUISTATE).
LRESULT DefDlgProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// A dialog from the template table (templateName: MAKEINTRESOURCE of its id).
// The procedure sees every message from WM_NCCREATE on; WM_INITDIALOG comes
// after the controls exist, and a TRUE answer puts the focus on its wParam.
// Null when the template is unknown (ERROR_RESOURCE_NAME_NOT_FOUND) or a
// window could not be made (a CBT hook refused it, say).
HWND CreateDialogParamW(HINSTANCE instance, const wchar_t* templateName, HWND parent, DLGPROC proc, LPARAM init);
// The dialog keyboard for a message of the dialog's thread; FALSE when the
// message does not concern the dialog (its window is not the dialog or inside
// it). Every message it takes is handled or translated and dispatched.
BOOL IsDialogMessageW(HWND dialog, MSG* msg);
// The next (previous) visible, enabled WS_TABSTOP control after ctl in
// z-order, entering WS_EX_CONTROLPARENT children and wrapping round; null ctl
// starts at the beginning (the end).
HWND GetNextDlgTabItem(HWND dialog, HWND ctl, BOOL previous);
// The next (previous) visible, enabled control of ctl's WS_GROUP run, wrapping
// inside the run.
HWND GetNextDlgGroupItem(HWND dialog, HWND ctl, BOOL previous);
// Converts dialog units to pixels with the dialog's font.
BOOL MapDialogRect(HWND dialog, RECT* rect);

// Top-level windows of a thread, top first.
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM lParam);
// All threads share one input state here: nothing to attach.
BOOL AttachThreadInput(DWORD attach, DWORD to, BOOL on);
// length must be sizeof(WINDOWPLACEMENT). rcNormalPosition is the restored
// rectangle (screen coordinates for top-levels, parent client for children).
BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement);
// Stores the restored rectangle and applies showCmd (which shows the window).
BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement);
// The window rectangle for a client rectangle, as WM_NCCALCSIZE takes it:
// a top-level's classic frame and caption by its styles, a child's borders.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);

// Message boxes: styles and the ids of their buttons (the answers).
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFBUTTON4 = 0x300;
inline constexpr UINT MB_DEFMASK = 0xF00;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDHELP = 9;

namespace plat::ui {

struct DialogItemTemplate {
  std::wstring className;
  std::wstring text;
  int id = 0;
  DWORD style = 0;  // WS_CHILD is added
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;  // dialog units; the size is the client area's
  std::wstring caption;
  std::wstring className;  // empty: "#32770"
  // With DS_SETFONT or DS_FIXEDSYS: the font the dialog and its controls get.
  std::wstring fontFace;
  int pointSize = 8;
  int weight = 400;
  bool italic = false;
  BYTE charset = 1;
  std::vector<DialogItemTemplate> items;
};

// Adds (or replaces) template id of the module; null module serves every
// module that has no template of that id.
void RegisterDialogTemplate(HINSTANCE module, int id, DialogTemplate tpl);
void UnregisterDialogTemplate(HINSTANCE module, int id);
// CreateDialogParamW from a template the caller holds.
HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate& tpl, HWND parent, DLGPROC proc, LPARAM init);
// DefDlgProcW's defaults alone, without the dialog's procedure.
LRESULT DefDialogProcessing(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Runs work on hwnd's thread: at once on it; from another thread the caller
// waits, serving what is sent to it meanwhile. False (work not run) when the
// window or its thread is gone.
bool RunOnThreadOf(HWND hwnd, const std::function<void()>& work);
// Registers "#32770" and "ScrollBar" (once); the calls above do it themselves.
void RegisterDialogClasses();

}  // namespace plat::ui

namespace plat::ui::detail {
// The messages whose answer a DLGPROC returns itself instead of storing it in DWLP_MSGRESULT.
constexpr bool DialogAnswersDirectly(UINT message) {
  return message == WM_INITDIALOG || message == WM_COMPAREITEM || message == WM_VKEYTOITEM || message == WM_CHARTOITEM ||
         (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC);
}
// The window manager tells the dialog manager of every focus change: a push
// button with the focus looks like the default, else the default id's button does.
void DialogFocusChanged(HWND from, HWND to);
}  // namespace plat::ui::detail
