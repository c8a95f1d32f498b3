/*
 * Maps a small format number onto the picker's style bits and back, for property 29 and direct
 * callers alike. The number itself is not stored: m_style is the record, and CreateWindowHandle
 * hands it to the new window.
 */
#include "common/ui/controls/date_time.h"

#include "platform/comctl/commctrl.h"

namespace {
constexpr int kFormatProperty = 29;
constexpr DWORD kTimeBit = 0x8;  // what DTS_TIMEFORMAT adds to DTS_UPDOWN
}  // namespace

CVrnDateTime::CVrnDateTime() {
  SetAlignY(2);
  SetClientEdge(true);
  SetFormat(2);
  SetPreferredWidth(120);
  SetPreferredHeight(24);
  SetTabStop(true);
  m_style |= WS_VISIBLE;
}

// Clears the old format bits before adding new ones, so two formats cannot mix; the constructor's
// 2 adds none and reads back as 0.
void CVrnDateTime::SetFormat(std::int32_t format) {
  DWORD style = m_style & ~(DTS_UPDOWN | DTS_LONGDATEFORMAT | kTimeBit);
  if (format == 1) style |= DTS_LONGDATEFORMAT;
  else if (format == 3) style |= DTS_TIMEFORMAT;
  SetCachedStyle(style);
}

std::int32_t CVrnDateTime::GetFormat() const {
  if (m_style & (DTS_UPDOWN | kTimeBit)) return 3;
  return (m_style & DTS_LONGDATEFORMAT) ? 1 : 0;
}

bool CVrnDateTime::GetIntProperty(int id, std::int32_t& value) {
  if (id != kFormatProperty) return ImplBase::GetIntProperty(id, value);
  value = GetFormat();
  return true;
}

bool CVrnDateTime::SetIntProperty(int id, std::int32_t value) {
  if (id != kFormatProperty) return ImplBase::SetIntProperty(id, value);
  SetFormat(value);
  return true;
}

HWND CVrnDateTime::CreateWindowHandle(HWND parent) {
  const INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_DATE_CLASSES};
  // The picker's system class must be registered before a superclass can be built on it.
  if (!InitCommonControlsEx(&init)) return nullptr;
  return ImplBase::ActionBase::Create(parent, nullptr, L"", GetStyle(), GetExStyle());
}
