// The user interface's start-up values: what each holds, and that the
// splitter colour keeps the system colours of start-up.
#include <gtest/gtest.h>

#include "common/ui/core/startup_values.h"
#include "platform/gdi/gdi.h"

namespace {

TEST(StartupValues, HoldWhatTheirReadersCompareAndDrawWith) {
  EXPECT_EQ(g_strAutoCredential, L"--Auto--");
  EXPECT_EQ(g_clrMissingAdapterText, 255u);  // red 255, green 0, blue 0
  // Real BSTRs: the length sits before the text.
  ASSERT_NE(static_cast<BSTR>(g_bstrCharacterUnit), nullptr);
  EXPECT_EQ(SysStringLen(g_bstrCharacterUnit), 9u);
  EXPECT_EQ(std::wstring(g_bstrCharacterUnit), L"Character");
  EXPECT_EQ(SysStringLen(g_bstrTexteditUnit), 8u);
  EXPECT_EQ(std::wstring(g_bstrTexteditUnit), L"Textedit");
}

TEST(StartupValues, TheSplitterColourIsTheStartUpButtonFaceDarkenedAndStaysSo) {
  const COLORREF face = GetSysColor(COLOR_BTNFACE);  // nothing changed it before this test
  EXPECT_EQ(g_clrSplitterBar, ColorAdjustLuma(face, -80, TRUE));
  EXPECT_NE(g_clrSplitterBar, face);
  const int index = COLOR_BTNFACE;
  const COLORREF other = RGB(10, 120, 200);
  ASSERT_TRUE(SetSysColors(1, &index, &other));
  EXPECT_EQ(g_clrSplitterBar, ColorAdjustLuma(face, -80, TRUE));
  EXPECT_NE(g_clrSplitterBar, ColorAdjustLuma(other, -80, TRUE));
  SetSysColors(1, &index, &face);
}

}  // namespace
