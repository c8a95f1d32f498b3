// The framework's date-time picker (class "VrnDateTime" over the common
// controls' "SysDateTimePick32"): a short date, a long date or a time after
// property 29, which sets the stored style and takes effect when the window
// is made. The date and time are read and written through the picker's
// messages. UI thread only.
#pragma once

#include <cstdint>

#include "common/ui/core/vrn_window_impl.h"
#include "platform/comctl/date_time.h"

class CVrnDateTime : public CVrnWindowImpl<CVrnDateTime, CDateTimePickerCtrlT<CVrnWindow>> {
 public:
  using ImplBase = CVrnWindowImpl<CVrnDateTime, CDateTimePickerCtrlT<CVrnWindow>>;

  DECLARE_WND_SUPERCLASS(L"VrnDateTime", DATETIMEPICK_CLASSW)

  CVrnDateTime();

  // 1 long date, 3 time, anything else the short date; the stored style only.
  virtual void SetFormat(std::int32_t format);
  // 3 time, 1 long date, 0 short date.
  std::int32_t GetFormat() const;

  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  HWND CreateWindowHandle(HWND parent) override;
};
