// The display's keys, buttons and wheel as the translator takes them.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "platform/gtk/keys.h"
#include "platform/ui/input.h"

namespace {

using plat::gtk::ScanCodeOf;
using plat::gtk::VirtualKeyOf;

struct KeyCase {
  const char* what;
  unsigned keyval;
  unsigned firstGroup;
  UINT vk;
};

TEST(GtkKeys, KeyValuesGiveTheirVirtualKeys) {
  const KeyCase cases[] = {
      {"a letter", GDK_KEY_n, GDK_KEY_n, 'N'},
      {"a shifted letter", GDK_KEY_N, GDK_KEY_n, 'N'},
      // Ctrl+N under a Cyrillic layout: the event's key value is the layout's, the first group's is n.
      {"a letter under another layout", GDK_KEY_Cyrillic_te, GDK_KEY_n, 'N'},
      {"a shifted digit", GDK_KEY_exclam, GDK_KEY_1, '1'},
      {"a shifted punctuation key", GDK_KEY_plus, GDK_KEY_equal, VK_OEM_PLUS},
      {"punctuation", GDK_KEY_bracketleft, GDK_KEY_bracketleft, VK_OEM_4},
      {"an arrow", GDK_KEY_Right, GDK_KEY_Right, VK_RIGHT},
      {"the keypad's Enter", GDK_KEY_KP_Enter, GDK_KEY_KP_Enter, VK_RETURN},
      // The keypad: Num Lock (the event's key value) decides, not the first group's level.
      {"a keypad digit with Num Lock", GDK_KEY_KP_7, GDK_KEY_KP_Home, VK_NUMPAD0 + 7},
      {"a keypad digit without Num Lock", GDK_KEY_KP_Home, GDK_KEY_KP_Home, VK_HOME},
      {"the keypad's Delete", GDK_KEY_KP_Delete, GDK_KEY_KP_Delete, VK_DELETE},
      {"a function key", GDK_KEY_F11, GDK_KEY_F11, VK_F1 + 10},
      {"the right Ctrl", GDK_KEY_Control_R, GDK_KEY_Control_R, VK_RCONTROL},
      {"the left Alt", GDK_KEY_Alt_L, GDK_KEY_Alt_L, VK_LMENU},
      {"AltGr", GDK_KEY_ISO_Level3_Shift, GDK_KEY_ISO_Level3_Shift, VK_RMENU},
      {"Shift+Tab", GDK_KEY_ISO_Left_Tab, GDK_KEY_Tab, VK_TAB},
      {"the menu key", GDK_KEY_Menu, GDK_KEY_Menu, VK_APPS},
      {"a key the layer has no virtual key for", GDK_KEY_eacute, GDK_KEY_eacute, 0},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(VirtualKeyOf(c.keyval, c.firstGroup), c.vk) << c.what;
}

struct ScanCase {
  const char* what;
  unsigned keycode;  // X's: the kernel's input code + 8
  UINT vk;           // the key the translator's own table gives the same code for
};

TEST(GtkKeys, KeyCodesGiveTheScanCodesTheTranslatorUses) {
  // Each X key code must give the scan code and extended bit the headless
  // translator gives the same key, so a trace reads the same in both backends.
  const ScanCase cases[] = {
      {"Escape", 9, VK_ESCAPE},        {"1", 10, '1'},
      {"N", 57, 'N'},                  {"Return", 36, VK_RETURN},
      {"left Ctrl", 37, VK_LCONTROL},  {"left Alt", 64, VK_LMENU},
      {"right Shift", 62, VK_RSHIFT},  {"F1", 67, VK_F1},
      {"F12", 96, VK_F12},             {"keypad 7", 79, VK_NUMPAD0 + 7},
      {"keypad point", 91, VK_DECIMAL}, {"right Ctrl", 105, VK_RCONTROL},
      {"keypad slash", 106, VK_DIVIDE}, {"right Alt", 108, VK_RMENU},
      {"Home", 110, VK_HOME},          {"Up", 111, VK_UP},
      {"Page Up", 112, VK_PRIOR},      {"Left", 113, VK_LEFT},
      {"Right", 114, VK_RIGHT},        {"End", 115, VK_END},
      {"Down", 116, VK_DOWN},          {"Page Down", 117, VK_NEXT},
      {"Insert", 118, VK_INSERT},      {"Delete", 119, VK_DELETE},
      {"left Windows", 133, VK_LWIN},  {"Menu", 135, VK_APPS},
  };
  for (const ScanCase& c : cases) {
    plat::gtk::ScanCode s = ScanCodeOf(c.keycode);
    EXPECT_EQ(s.code, MapVirtualKeyW(c.vk, MAPVK_VK_TO_VSC)) << c.what;
  }
  // The extended keys by their bit, which MapVirtualKey does not tell.
  for (unsigned keycode : {105u, 106u, 108u, 110u, 111u, 113u, 114u, 116u, 118u, 119u, 133u, 135u})
    EXPECT_TRUE(ScanCodeOf(keycode).extended) << keycode;
  for (unsigned keycode : {9u, 36u, 37u, 64u, 79u, 91u, 96u}) EXPECT_FALSE(ScanCodeOf(keycode).extended) << keycode;
  // The keypad's Enter: Return's code, extended.
  EXPECT_EQ(ScanCodeOf(104).code, 0x1Cu);
  EXPECT_TRUE(ScanCodeOf(104).extended);
  // Codes no PC key has.
  for (unsigned keycode : {0u, 7u, 8u, 92u, 93u, 200u, 255u}) EXPECT_EQ(ScanCodeOf(keycode).code, 0u) << keycode;
}

TEST(GtkKeys, ButtonsAndTheWheel) {
  using plat::ui::input::Button;
  EXPECT_EQ(plat::gtk::LayerButtonOf(1), Button::Left);
  EXPECT_EQ(plat::gtk::LayerButtonOf(2), Button::Middle);
  EXPECT_EQ(plat::gtk::LayerButtonOf(3), Button::Right);
  for (unsigned other : {0u, 4u, 5u, 8u, 9u}) EXPECT_FALSE(plat::gtk::LayerButtonOf(other).has_value()) << other;

  EXPECT_EQ(plat::gtk::WheelSteps::Notch(true), WHEEL_DELTA);
  EXPECT_EQ(plat::gtk::WheelSteps::Notch(false), -WHEEL_DELTA);
  // Smooth deltas (positive towards the user) add up to whole steps; the rest waits.
  plat::gtk::WheelSteps steps;
  EXPECT_EQ(steps.Smooth(0.4), 0);
  EXPECT_EQ(steps.Smooth(0.4), 0);
  EXPECT_EQ(steps.Smooth(0.4), -WHEEL_DELTA);  // 1.2 notches: one sent, 0.2 kept
  EXPECT_EQ(steps.Smooth(-0.2), 0);            // back to nothing pending
  EXPECT_EQ(steps.Smooth(-2.0), 2 * WHEEL_DELTA);
}

}  // namespace
