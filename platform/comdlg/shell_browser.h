// The faces a window offers the shell while it browses folders. No part of this system hands them to
// the shell; the folder tree answers them as a browser without a view would.
#pragma once

#include "platform/comdlg/shell_namespace.h"

// The protected, non-virtual destructors in these interfaces stop a holder from deleting through
// an interface pointer; a reference is given up with Release, and the implementing class decides
// how it ends.
struct IOleWindow : IUnknown {
  Q7_INTERFACE_ID(0x00000114, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
  virtual HRESULT GetWindow(HWND* window) = 0;
  virtual HRESULT ContextSensitiveHelp(BOOL enter) = 0;

 protected:
  ~IOleWindow() = default;
};

// Adds an identity but no methods to IOleWindow, so a pointer of this type offers just the window
// calls and IUnknown.
struct IShellView : IOleWindow {
  Q7_INTERFACE_ID(0x000214E3, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

 protected:
  ~IShellView() = default;
};

// The order of the virtual functions fixes their slots in the table a caller goes through, so
// moving or inserting one breaks callers built against the old order.
struct IShellBrowser : IOleWindow {
  Q7_INTERFACE_ID(0x000214E2, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
  virtual HRESULT InsertMenusSB(HMENU shared, void* widths) = 0;
  virtual HRESULT SetMenuSB(HMENU shared, HANDLE olemenu, HWND active) = 0;
  virtual HRESULT RemoveMenusSB(HMENU shared) = 0;
  virtual HRESULT SetStatusTextSB(const wchar_t* text) = 0;
  virtual HRESULT EnableModelessSB(BOOL enable) = 0;
  virtual HRESULT TranslateAcceleratorSB(MSG* msg, WORD id) = 0;
  virtual HRESULT BrowseObject(PCUIDLIST_RELATIVE ids, UINT flags) = 0;
  virtual HRESULT GetViewStateStream(DWORD mode, IUnknown** stream) = 0;
  virtual HRESULT GetControlWindow(UINT id, HWND* window) = 0;
  virtual HRESULT SendControlMsg(UINT id, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;
  virtual HRESULT QueryActiveShellView(IShellView** view) = 0;
  virtual HRESULT OnViewWindowActive(IShellView* view) = 0;
  virtual HRESULT SetToolbarItems(void* buttons, UINT count, UINT flags) = 0;

 protected:
  ~IShellBrowser() = default;
};

// Derives from IUnknown directly, not from IShellBrowser: an object offering both has two IUnknown
// bases and must name one when converting to IUnknown.
struct ICommDlgBrowser : IUnknown {
  Q7_INTERFACE_ID(0x000214F1, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
  virtual HRESULT OnDefaultCommand(IShellView* view) = 0;
  virtual HRESULT OnStateChange(IShellView* view, ULONG change) = 0;
  virtual HRESULT IncludeObject(IShellView* view, PCUITEMID_CHILD id) = 0;

 protected:
  ~ICommDlgBrowser() = default;
};
