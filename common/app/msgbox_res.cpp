/*
 * Turns string numbers into a message box call.
 */
#include "common/app/msgbox_res.h"

#include "common/app/msgbox.h"
#include "common/app/string_res.h"

int CVrnMsgBox_Show(HWND owner, UINT textId, UINT captionId, UINT style, int reserved) {
  // reserved is passed on as extraButtons, a set of kButton bits.
  return VrnMessageBox(owner, LoadStringResource(textId), LoadStringResource(captionId), style, reserved);
}
