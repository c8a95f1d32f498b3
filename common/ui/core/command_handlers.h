// What a window hands commands, accelerators and popup-menu openings to:
// its action handler (the table of actions by command id) and its menu
// handler (a popup menu or bar it is showing, asked first).
#pragma once

#include "platform/base/types.h"
#include "platform/ui/window.h"

struct IVrnAction;

struct IActionHandler {
  // The action with the command id, or null.
  virtual IVrnAction* FindAction(int id) = 0;
  // Whether the keyboard message was one of the actions' accelerators (and ran it).
  virtual bool TranslateAccelerator(MSG* msg) = 0;
  // Runs the enabled action with the id; false when there is none or it declined.
  virtual bool Execute(int id) = 0;
  virtual ~IActionHandler() = default;
  // The window whose accelerators are translated.
  virtual HWND GetHwnd() = 0;
};

struct IMenuHandler {
  // A chosen command id; param is the action's parameter or null. The result
  // slot is the caller's. True when the id was the handler's.
  virtual bool OnCommand(int id, LRESULT* result, void* param) = 0;
  // A popup menu about to open; true when it was the handler's.
  virtual bool OnInitMenuPopup(HMENU menu) = 0;

 protected:
  ~IMenuHandler() = default;
};
