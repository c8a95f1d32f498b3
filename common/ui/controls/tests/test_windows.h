// What the controls' tests build on: a top-level window for each test and custom leaves of fixed sizes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/ui/core/tests/window_classes.h"
#include "common/ui/core/vrn_custom.h"
#include "platform/ui/window.h"

namespace controlstest {

// A custom control of a fixed preferred size in the given cell.
inline CVrnCustom* Leaf(int width, int height, int column = 0, int row = 0) {
  auto* leaf = new CVrnCustom();
  leaf->SetPreferredWidth(width);
  leaf->SetPreferredHeight(height);
  leaf->SetLayoutColumn(column);
  leaf->SetLayoutRow(row);
  return leaf;
}

// "left,top,right,bottom".
inline std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// The window's rectangle in its parent's client coordinates.
inline RECT PlacedRect(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  MapWindowPoints(nullptr, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Each test gets a visible top-level of its own, destroyed after it.
class TopLevelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { uitest::RegisterTestClass(L"ControlsTestTop"); }
  void SetUp() override { m_top = uitest::MakeTopWindow(L"ControlsTestTop"); }
  void TearDown() override {
    DestroyWindow(m_top);
    plat::ui::PumpMessages();
  }
  HWND m_top = nullptr;
};

}  // namespace controlstest
