// q7-ui-harness buttons-more [--screenshot FILE.png]: command links, split buttons and menu buttons (normal,
// default, pressed, focused, disabled), colour buttons (normal, hot, pressed, disabled) and a colour swatch,
// laid out by the panels as a dialog would be. Prints "button options L T R B" (the first menu button on the
// screen); its menu's "Reset" prints "menu chose 4101", its closing "menu closed".
#include <cstdio>
#include <memory>
#include <string>

#include "common/app/app_context.h"
#include "common/ui/bars/command_bar.h"
#include "common/ui/bars/menu.h"
#include "common/ui/controls/color_button.h"
#include "common/ui/controls/command_buttons.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/controls/windowless_panel.h"
#include "platform/ui/input.h"
#include "tests/ui_harness/gallery.h"

namespace {

// Builds one borderless popup with four rows of buttons, puts some of them into states by message,
// focus or pointer, and leaves it on show. RunMoreButtons hands ShowGallery two callbacks, one
// that creates a MoreButtonsScene and one that destroys it. The scene's constructor does the rest
// in a fixed order: the panel tree, the window, measuring and placing, and only then the messages,
// which need window handles and final positions. The menu's events call back into the scene's own
// printer, so the scene has to outlive its menus.
constexpr int kResetCommand = 4101;

struct CMenuPrinter {
  // Prints the constant and ignores the event's arguments, so hooking it to a second menu item
  // would report the same number.
  void Chose(CMenuEventArgs*) {
    std::printf("menu chose %d\n", kResetCommand);
    std::fflush(stdout);
  }
  void Closed(CMenuEventArgs*) {
    std::printf("menu closed\n");
    std::fflush(stdout);
  }
};

class MoreButtonsScene {
 public:
  explicit MoreButtonsScene(POINT at) {
    // The context gets the address of a member, which is why the destructor sets it back to null
    // before the bar is destroyed.
    GetAppContext()->SetCommandBar(&bar);  // the engine of popup menus
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBorder(0);
    auto* root = new CVrnWindowlessPanel();
    root->SetBorder(10);
    root->SetAlignX(kAlignFill);
    root->SetAlignY(kAlignFill);
    top->AddChild(root);

    CVrnWindowlessPanel* links = Row(root, 0);
    Add(links, 0, new CVrnCommandButton(), L"Connect to the vehicle");
    Add(links, 1, new CVrnCommandButton(), L"Open a recorded session")->SetDefault(true);
    Add(links, 2, new CVrnCommandButton(), L"Import (disabled)")->SetEnabled(false);

    CVrnWindowlessPanel* splits = Row(root, 1);
    Add(splits, 0, new CVrnSplitButton(), L"Export");
    Add(splits, 1, new CVrnSplitButton(), L"Default")->SetDefault(true);
    splitPushed = Add(splits, 2, new CVrnSplitButton(), L"Pushed");
    Add(splits, 3, new CVrnSplitButton(), L"Disabled")->SetEnabled(false);

    CVrnWindowlessPanel* menus = Row(root, 2);
    auto* options = new CVrnPopupMenu(0);
    auto* reset = new CVrnMenuItem(nullptr, kResetCommand);
    reset->SetText(L"Reset");
    // The handler is given the address of this scene's printer, so the scene must stay where it
    // was constructed.
    reset->OnClick.Add(new vrn::CEventHandlerImplT<CMenuPrinter, CMenuEventArgs>(&printer, &CMenuPrinter::Chose));
    options->AddChild(reset, false);
    options->OnClosed.Add(new vrn::CEventHandlerImplT<CMenuPrinter, CMenuEventArgs>(&printer, &CMenuPrinter::Closed));
    menuOptions = Add(menus, 0, new CVrnMenuButton(options), L"Options");
    menuDefault = Add(menus, 1, new CVrnMenuButton(new CVrnPopupMenu(0)), L"Default");
    menuPressed = Add(menus, 2, new CVrnMenuButton(new CVrnPopupMenu(0)), L"Pressed");
    menuFocused = Add(menus, 3, new CVrnMenuButton(new CVrnPopupMenu(0)), L"Focused");
    Add(menus, 4, new CVrnMenuButton(new CVrnPopupMenu(0)), L"Disabled")->SetEnabled(false);

    CVrnWindowlessPanel* colours = Row(root, 3);
    // Each colour's index is also its column and its state: 0 stays normal, 1 gets the pointer, 2
    // the held key and 3 is disabled. The swatch follows in column 4.
    const COLORREF shown[] = {RGB(200, 30, 30), RGB(30, 160, 60), RGB(40, 90, 220), RGB(230, 180, 0)};
    for (int i = 0; i < 4; ++i) {
      auto* b = new CVrnColorButton();
      b->SetColor(shown[i]);
      b->SetLayoutColumn(i);
      colours->AddChild(b);
      colour[i] = b;
    }
    colour[3]->SetEnabled(false);
    auto* swatch = new CVrnColorSwatch();
    swatch->SetColor(RGB(0, 128, 255));
    swatch->SetLayoutColumn(4);
    swatch->SetAlignY(kAlignCenter);
    colours->AddChild(swatch);

    top->Create(nullptr);
    top->InvalidateLayout();
    top->ResetMeasure();
    SIZE size{};
    top->GetMeasuredSize(&size);
    // The window takes exactly the measured size: placed at 10,10 and measured as 400 by 200, it
    // would span 10,10 to 410,210.
    top->SetWindowRect(RECT{at.x, at.y, at.x + size.cx, at.y + size.cy});
    ::SendMessageW(splitPushed->GetHwnd(), BM_SETSTATE, TRUE, 0);
    ::SendMessageW(menuDefault->GetHwnd(), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    ::SendMessageW(menuPressed->GetHwnd(), WM_KEYDOWN, VK_SPACE, 0);
    ::SetFocus(menuFocused->GetHwnd());
    // The colour buttons' hot and pressed faces: the pointer over the second, a key held on the third.
    RECT hot{};
    ::GetWindowRect(colour[1]->GetHwnd(), &hot);
    // Aims at the middle of the button in screen coordinates, so edges 100 and 140 give x = 120.
    // This has to follow SetWindowRect, which settles where the button is.
    plat::ui::input::MouseMove(POINT{(hot.left + hot.right) / 2, (hot.top + hot.bottom) / 2});
    ::SendMessageW(colour[2]->GetHwnd(), WM_KEYDOWN, VK_SPACE, 0);
    RECT r{};
    ::GetWindowRect(menuOptions->GetHwnd(), &r);
    std::printf("button options %ld %ld %ld %ld\n", static_cast<long>(r.left), static_cast<long>(r.top),
                static_cast<long>(r.right), static_cast<long>(r.bottom));
    // Flushed because stdout to a pipe is buffered, and a reader needs the rectangle while the
    // window is still up.
    std::fflush(stdout);
  }
  ~MoreButtonsScene() {
    // The tree goes first, while the bar and the printer its menu handlers point to still exist;
    // members are destroyed only after this body.
    if (top) top->Delete();
    GetAppContext()->SetCommandBar(nullptr);
  }
  // A copy would delete the same tree twice, and its menu handlers would still point to the first
  // scene's printer.
  MoreButtonsScene(const MoreButtonsScene&) = delete;
  MoreButtonsScene& operator=(const MoreButtonsScene&) = delete;

  HWND Hwnd() const { return top->GetHwnd(); }

 private:
  static CVrnWindowlessPanel* Row(CVrnWindowlessPanel* root, int row) {
    auto* panel = new CVrnWindowlessPanel();
    panel->SetLayoutRow(row);
    panel->SetAlignX(kAlignFill);
    panel->SetBorder(4);
    root->AddChild(panel);
    return panel;
  }
  // Returns the button under its own type, so a caller can chain SetDefault or SetEnabled, or keep
  // the pointer for the messages sent later.
  template <class T>
  static T* Add(CVrnWindowlessPanel* row, int column, T* button, const wchar_t* text) {
    button->SetText(text);
    button->SetLayoutColumn(column);
    row->AddChild(button);
    return button;
  }

  CVrnCommandBar bar;
  CMenuPrinter printer;
  CVrnPanel* top = nullptr;  // owns the tree
  // These pointers are borrowed from the tree under top and dangle once it is deleted.
  CVrnMenuButton* menuOptions = nullptr;
  CVrnSplitButton* splitPushed = nullptr;
  CVrnMenuButton* menuDefault = nullptr;
  CVrnMenuButton* menuPressed = nullptr;
  CVrnMenuButton* menuFocused = nullptr;
  CVrnColorButton* colour[4] = {};
};

int RunMoreButtons(int argc, char** argv) {
  // Both callbacks capture this by reference, so it is declared outside them and lives until
  // ShowGallery returns.
  std::unique_ptr<MoreButtonsScene> scene;
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<MoreButtonsScene>(POINT{10, 10});
        return {scene->Hwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("buttons-more", "buttons-more [--screenshot FILE.png]", RunMoreButtons);
