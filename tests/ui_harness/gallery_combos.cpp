// q7-ui-harness combos [--screenshot FILE.png]: the drop-down lists of a dialog in a coloured panel: a
// chosen transport in a drop-down list, typed text in an editable combo, the network-adapter chooser (an
// image combo with indented rows) shown dropped down under its face, and a stream-type list. Prints the
// dropped list's window as "dropped list L T R B".
#include <cstdio>
#include <memory>
#include <string>

#include "common/app/language.h"
#include "common/ui/controls/combo_box.h"
#include "common/ui/controls/combo_box_ex.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/controls/windowless_panel.h"
#include "res/UIHarnessComboPictures.h"
#include "tests/ui_harness/gallery.h"

namespace {

constexpr int kArrowIcon = 64310;  // the image combo's arrow, embedded for the harness

// A 16 x 16 picture of an adapter on the framework's cyan key: a card of the given colour with its plug.
HBITMAP AdapterPicture(COLORREF card) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  auto fill = [&](RECT r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
  };
  fill(RECT{0, 0, 16, 16}, RGB(0, 255, 255));
  fill(RECT{1, 3, 15, 12}, RGB(40, 40, 40));
  fill(RECT{2, 4, 14, 11}, card);
  fill(RECT{4, 12, 7, 15}, RGB(200, 170, 40));
  fill(RECT{9, 12, 12, 15}, RGB(200, 170, 40));
  SelectObject(dc, old);
  DeleteDC(dc);
  return bitmap;
}

class CombosScene {
 public:
  explicit CombosScene(POINT at) {
    AddProgramResources(q7res::UIHarnessComboPictures());
    top = new CVrnPanel();
    top->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    top->SetBorder(0);
    top->SetBackColor(RGB(214, 226, 240));
    root = new CVrnWindowlessPanel();
    root->SetBorder(10);
    root->SetAlignX(kAlignFill);
    root->SetAlignY(kAlignFill);
    root->SetWeightX(1);
    root->SetWeightY(1);
    top->AddChild(root);

    transport = Field(L"Transport:", new CVrnComboBox());
    typed = Field(L"Filter:", new CVrnComboBox());
    typed->SetEditable(true);
    adapters = Field(L"Adapter:", new CVrnComboBoxEx(kArrowIcon));
    streams = Field(L"Stream:", new CVrnComboBox());
    auto* spacer = new CVrnStatic();  // room under the faces for the dropped list
    spacer->SetLayoutRow(m_row);
    spacer->SetPreferredHeight(110);
    root->AddChild(spacer);

    top->Create(nullptr);
    for (const wchar_t* t : {L"TCP", L"UDP", L"UDP multicast", L"Serial"}) transport->AddItem(t, 0);
    transport->SelectString(L"UDP multicast");
    for (const wchar_t* t : {L"Engine.*", L"Chassis.*", L"Aero.*"}) typed->AddItem(t, 0);
    SetWindowTextW(typed->GetHwnd(), L"Brake*");
    int pictures[2] = {};
    const COLORREF cards[2] = {RGB(60, 140, 60), RGB(60, 100, 190)};
    for (int i = 0; i < 2; ++i) {
      HBITMAP picture = AdapterPicture(cards[i]);
      pictures[i] = adapters->AddBitmap(picture);  // the list keeps a copy
      DeleteObject(picture);
    }
    const int wired = pictures[0], wireless = pictures[1];
    adapters->AddItem(L"All adapters", 0, 0, -1, static_cast<COLORREF>(-1), static_cast<COLORREF>(-1));
    adapters->AddItem(L"eth0  192.168.10.42", 1, 1, wired, static_cast<COLORREF>(-1), static_cast<COLORREF>(-1));
    adapters->AddItem(L"wlan0  10.0.0.7", 2, 1, wireless, static_cast<COLORREF>(-1), static_cast<COLORREF>(-1));
    adapters->AddItem(L"Loopback", 3, 2, -1, RGB(128, 0, 0), static_cast<COLORREF>(-1));
    SendMessageW(adapters->GetHwnd(), CB_SETCURSEL, 1, 0);
    for (const wchar_t* t : {L"Raw packets", L"Decoded channels", L"Lap markers", L"Beacons", L"GPS", L"Video"})
      streams->AddItem(t, 0);
    streams->SelectString(L"Lap markers");
    top->InvalidateLayout();
    top->ResetMeasure();
    SIZE size{};
    top->GetMeasuredSize(&size);
    top->SetWindowRect(RECT{at.x, at.y, at.x + size.cx + 40, at.y + size.cy + 10});
    adapters->SetFocus();
    SendMessageW(adapters->GetHwnd(), CB_SHOWDROPDOWN, TRUE, 0);
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    SendMessageW(adapters->GetHwnd(), CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(&info));
    RECT list{};
    GetWindowRect(info.hwndList, &list);
    std::printf("dropped list %ld %ld %ld %ld\n", static_cast<long>(list.left), static_cast<long>(list.top),
                static_cast<long>(list.right), static_cast<long>(list.bottom));
  }
  ~CombosScene() {
    if (top) top->Delete();
  }
  CombosScene(const CombosScene&) = delete;
  CombosScene& operator=(const CombosScene&) = delete;

  HWND Hwnd() const { return top->GetHwnd(); }

 private:
  template <class Combo>
  Combo* Field(const wchar_t* label, Combo* combo) {
    auto* s = new CVrnStatic();
    s->SetText(label);
    s->SetLayoutRow(m_row);
    s->SetPreferredWidth(60);
    root->AddChild(s);
    combo->SetLayoutRow(m_row++);
    combo->SetLayoutColumn(1);
    combo->SetPreferredWidth(170);
    root->AddChild(combo);
    return combo;
  }

  CVrnPanel* top = nullptr;  // owns the tree
  CVrnWindowlessPanel* root = nullptr;
  CVrnComboBox* transport = nullptr;
  CVrnComboBox* typed = nullptr;
  CVrnComboBoxEx* adapters = nullptr;
  CVrnComboBox* streams = nullptr;
  int m_row = 0;
};

int RunCombos(int argc, char** argv) {
  std::unique_ptr<CombosScene> scene;
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<CombosScene>(POINT{10, 10});
        return {scene->Hwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("combos", "combos [--screenshot FILE.png]", RunCombos);
