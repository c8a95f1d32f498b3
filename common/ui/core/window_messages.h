// The framework's private window messages (WM_APP plus a fixed offset) and
// the control ids it gives children created without one.
#pragma once

#include "common/app/async_execute.h"
#include "platform/ui/window.h"

// A tool tip's text request (lParam the NMTTDISPINFOW, wParam as the notification's) that a container hands
// to the tool bar whose handle the tool-tip window keeps in its GWLP_USERDATA. The tool bar's answer.
inline constexpr UINT WM_VRN_TOOLTIP_TEXT = WM_APP + 10;
// A container's posted layout request (wParam and lParam 0): it lays its children out again when it arrives.
inline constexpr UINT WM_VRN_LAYOUT = WM_APP + 13;
// Translate an accelerator up the parent chain. wParam: 1 from the first
// sender (walk on), 0 between windows; lParam: the keyboard MSG. Answers 2
// translated, 1 not translated by a framework window, 0 from a window that
// does not know the message.
inline constexpr UINT WM_VRN_TRANSLATE_ACCELERATOR = WM_APP + 20;
// Execute the command id in lParam up the parent chain; 1 when executed.
inline constexpr UINT WM_VRN_EXECUTE_COMMAND = WM_APP + 21;
// Whether a drop-down list is open somewhere up the chain; non-zero yes.
inline constexpr UINT WM_VRN_QUERY_PARENT = WM_APP + 28;
// The in-process drag and drop (common/ui/core/drag_drop.h). Sent, never posted, but for the origin's
// own WM_VRN_DRAG_FINISH; wParam is the process id of the drag, lParam the CVrnDragDrop, unless said.
inline constexpr UINT WM_VRN_DRAG_ENTER = WM_APP + 30;  // the cursor enters a window
inline constexpr UINT WM_VRN_DRAG_LEAVE = WM_APP + 31;  // it leaves, or the drag ends without a drop
inline constexpr UINT WM_VRN_DRAG_OVER = WM_APP + 32;   // every move; 0 clears the drag's accepted flag
inline constexpr UINT WM_VRN_DROP = WM_APP + 33;        // the drag ends with a drop on this window
// To the notify window (wParam 0, lParam 0): the drag has ended.
inline constexpr UINT WM_VRN_DRAG_ENDED = WM_APP + 34;
// To the notify window (wParam 0, lParam a 24-byte block): another window asks for the role; setting
// the block's first byte refuses.
inline constexpr UINT WM_VRN_DRAG_CLAIM_NOTIFY = WM_APP + 35;
// Posted by a drag's origin window to itself after the button's release: ends its drag with a drop.
inline constexpr UINT WM_VRN_DRAG_FINISH = WM_APP + 36;
// To the current target (lParam a CVrnDragDrop::CNotifyTargetArgs): the origin tells it a value.
inline constexpr UINT WM_VRN_DRAG_NOTIFY_TARGET = WM_APP + 37;
// WM_VRN_ASYNC_EXECUTE (WM_APP + 50, common/app/async_execute.h): posted work.

// Control ids of children created without one. WM_COMMAND carries an id's low
// 16 bits and code 0 (a button's click) is executed as a command, so these
// stay clear of every command id in use: IDOK to IDNO (1-7), the string-table
// ids that actions take as command ids (below 0x8000), the menu command pool
// (counting up from 25000), and the frame's bar ids 0xE800, 0xE801 and 0xEB00.
inline constexpr int kVrnFirstAutoCtrlId = 0xC000;
inline constexpr int kVrnLastAutoCtrlId = 0xDFFF;
// The next automatic id that no child of parent has (ids cycle through the range).
int NextAutoCtrlId(HWND parent);
