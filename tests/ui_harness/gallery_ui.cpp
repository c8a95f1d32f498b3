// q7-ui-harness ui NAME [--screenshot FILE.png]: builds the UI description resource NAME and prints its tree:
// one line a window, two blanks deeper per level, with name, class, row, column and the properties set. The
// language pack is chosen as q7 chooses it, beside this program. Control classes that no library has registered
// yet are recording stand-ins, so a description builds before its controls exist. With --screenshot (or under a
// display, until its window is closed) the tree is also shown in a top-level: each window in the cell of its
// parent's grid that its row, column and spans give, the controls that exist as themselves, the stand-ins as
// boxes labelled with their name, class and text; a line "window NAME stand-in|control L T R B" says where each
// shows (screen coordinates).
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "common/app/conversion.h"
#include "common/app/language.h"
#include "common/ui/core/char_resource.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/core/register_controls.h"
#include "common/ui/core/ui_builder.h"
#include "platform/ui/paint.h"
#include "res/UIHarnessResources.h"
#include "tests/ui_doubles/recording_window.h"
#include "tests/ui_doubles/tree_print.h"
#include "tests/ui_harness/gallery.h"
#include "tests/ui_harness/scenes.h"
#include "tests/ui_harness/units_setup.h"

namespace {

// The built tree, as the screenshot lays it out.
struct Node {
  IVrnWindow* window = nullptr;
  std::string name;
  std::wstring label;  // "name: class"
  std::wstring text;
  bool standIn = true;
  int row = 0, column = 0, spanX = 1, spanY = 1, weightX = 0, weightY = 0;
  int width = 0, height = 0;  // at least
  int alignX = 3, alignY = 3;  // a control's alignment codes in its cell (3 fills it)
  std::vector<Node> children;
  SIZE size{};  // measured
};

constexpr wchar_t kBoxClass[] = L"Q7HarnessStandIn";
constexpr int kStrip = 16;   // the label strip of a box
constexpr int kMargin = 6;   // around and between the cells of a container

std::map<HWND, std::pair<std::wstring, std::wstring>>& BoxTexts() {
  static std::map<HWND, std::pair<std::wstring, std::wstring>> texts;
  return texts;
}

void PaintBox(HWND hwnd, HDC dc);

// A stand-in: a box of the dialog face's colour in a grey frame, its label on a light strip, its text below.
// The controls inside it are on it as on their panel: the statics and buttons get the box's colour for their
// back, and a transparent control (a themed panel) draws the box under itself through WM_PRINTCLIENT.
LRESULT BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCDESTROY:
      BoxTexts().erase(hwnd);
      break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
      SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT fills it all
    case WM_PRINTCLIENT:
      PaintBox(hwnd, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      PaintBox(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void PaintBox(HWND hwnd, HDC dc) {
  RECT r{};
  GetClientRect(hwnd, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  RECT strip{r.left, r.top, r.right, std::min<LONG>(r.bottom, r.top + kStrip)};
  HBRUSH face = CreateSolidBrush(RGB(224, 230, 240));
  FillRect(dc, &strip, face);
  DeleteObject(face);
  FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  const auto& [label, text] = BoxTexts()[hwnd];
  RECT l{strip.left + 3, strip.top, strip.right - 3, strip.bottom};
  SetTextColor(dc, RGB(40, 60, 110));
  DrawTextW(dc, label.c_str(), -1, &l, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  if (!text.empty()) {
    RECT t{r.left + 4, strip.bottom + 2, r.right - 4, r.bottom - 2};
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    DrawTextW(dc, text.c_str(), -1, &t, DT_WORDBREAK | DT_END_ELLIPSIS);
  }
  SelectObject(dc, old);
}

int IntOf(IVrnWindow* w, int id, int fallback) {
  std::int32_t v = fallback;
  return w->GetIntProperty(id, v) ? v : fallback;
}

int TextWidth(HDC dc, const std::wstring& s) {
  SIZE size{};
  GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
  return size.cx;
}

Node Describe(IVrnWindow* w, const std::map<IVrnWindow*, std::string>& names) {
  Node n;
  n.window = w;
  std::string type;
  w->GetTypeName(type);
  auto name = names.find(w);
  n.name = name == names.end() ? std::string("?") : name->second;
  n.label = Utf8ToWide(n.name + ": " + type);
  auto* recording = dynamic_cast<q7test::ui::CRecordingWindow*>(w);
  n.standIn = recording != nullptr;
  if (recording) {
    if (const auto* text = recording->Find(59); text && std::holds_alternative<std::string>(*text))
      n.text = Utf8ToWide(std::get<std::string>(*text));
    else if (text)
      n.text = L"#" + std::to_wstring(std::get<std::int32_t>(*text));
  } else {
    n.text = w->GetText();
  }
  n.row = std::max(0, IntOf(w, 110, 0));
  n.column = std::max(0, IntOf(w, 109, 0));
  n.spanX = std::clamp(IntOf(w, 86, 1), 1, 64);
  n.spanY = std::clamp(IntOf(w, 87, 1), 1, 64);
  n.weightX = IntOf(w, 88, 0);
  n.weightY = IntOf(w, 89, 0);
  n.width = std::clamp(IntOf(w, 30, 0), 0, 2000);
  n.height = std::clamp(IntOf(w, 31, 0), 0, 2000);
  if (IVrnLayoutableItem* item = w->GetLayoutableItem()) {
    n.alignX = item->GetAlignX();
    n.alignY = item->GetAlignY();
  }
  for (int i = 0; i < w->GetChildCount(); ++i) n.children.push_back(Describe(w->GetChild(i), names));
  return n;
}

// Column widths and row heights of a container's grid: each child's size in its cells, a spanning one's
// excess given to its last cell.
void Grid(const Node& n, std::vector<int>* widths, std::vector<int>* heights) {
  for (const Node& c : n.children) {
    widths->resize(std::max<std::size_t>(widths->size(), static_cast<std::size_t>(c.column + c.spanX)), 0);
    heights->resize(std::max<std::size_t>(heights->size(), static_cast<std::size_t>(c.row + c.spanY)), 0);
  }
  for (const Node& c : n.children) {
    int w = kMargin * (c.spanX - 1), h = kMargin * (c.spanY - 1);
    for (int i = 0; i < c.spanX; ++i) w += (*widths)[static_cast<std::size_t>(c.column + i)];
    for (int i = 0; i < c.spanY; ++i) h += (*heights)[static_cast<std::size_t>(c.row + i)];
    (*widths)[static_cast<std::size_t>(c.column + c.spanX - 1)] += std::max(0, static_cast<int>(c.size.cx) - w);
    (*heights)[static_cast<std::size_t>(c.row + c.spanY - 1)] += std::max(0, static_cast<int>(c.size.cy) - h);
  }
}

void Measure(HDC dc, Node& n) {
  for (Node& c : n.children) Measure(dc, c);
  int w = std::max({90, TextWidth(dc, n.label) + 8, n.text.empty() ? 0 : std::min(260, TextWidth(dc, n.text) + 10)});
  int h = kStrip + (n.text.empty() ? 8 : 22);
  // A control that says how high it is keeps that height (a one-line edit is no box of a stand-in's size).
  if (!n.standIn && n.children.empty() && n.height > 0) h = n.height;
  if (!n.children.empty()) {
    std::vector<int> widths, heights;
    Grid(n, &widths, &heights);
    int gw = kMargin, gh = kMargin;
    for (int x : widths) gw += x + kMargin;
    for (int y : heights) gh += y + kMargin;
    w = std::max(w, gw);
    h = (n.standIn ? kStrip : 0) + gh;
  }
  n.size = SIZE{std::max(w, n.width), std::max(h, n.height)};
}

// Lays the node's children out in its grid over the rectangle r of the window hwnd (client coordinates), each
// made in its cell.
void PlaceChildren(Node& n, HWND hwnd, RECT r);

// "window NAME stand-in|control LEFT TOP RIGHT BOTTOM": where a window of the tree shows (screen coordinates).
void PrintShown(const Node& n, HWND in, RECT r) {
  MapWindowPoints(in, nullptr, reinterpret_cast<POINT*>(&r), 2);
  std::printf("window %s %s %ld %ld %ld %ld\n", n.name.c_str(), n.standIn ? "stand-in" : "control", static_cast<long>(r.left),
              static_cast<long>(r.top), static_cast<long>(r.right), static_cast<long>(r.bottom));
}

// The node's window in the parent at the rectangle, then its children: a stand-in's box, or the control itself
// (made by its container already, or now); a windowless one lays its children out in the parent's window.
void Place(Node& n, HWND parent, RECT r) {
  PrintShown(n, parent, r);
  if (n.standIn) {
    HWND box = CreateWindowExW(0, kBoxClass, n.label.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, r.left, r.top,
                               r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr, nullptr);
    if (!box) return;
    BoxTexts()[box] = {n.label, n.text};
    PlaceChildren(n, box, RECT{0, 0, r.right - r.left, r.bottom - r.top});
    return;
  }
  HWND hwnd = n.window->GetHwnd();
  if (!hwnd || !IsWindow(hwnd)) hwnd = n.window->Create(parent);
  if (!hwnd) return;
  if (hwnd == parent) {
    PlaceChildren(n, parent, r);
    return;
  }
  // Not stretched across a cell it does not fill: its own height, at the top, the middle or the bottom.
  if (n.alignY != 3 && n.children.empty() && n.size.cy < r.bottom - r.top) {
    const int room = r.bottom - r.top - n.size.cy;
    r.top += n.alignY == 2 ? room / 2 : n.alignY == 1 ? room : 0;
    r.bottom = r.top + n.size.cy;
  }
  SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_SHOWWINDOW);
  PlaceChildren(n, hwnd, RECT{0, 0, r.right - r.left, r.bottom - r.top});
}

// Room beyond the sizes goes to the cells whose windows have weight (88, 89), shared evenly.
void Share(std::vector<int>& sizes, const std::vector<bool>& weighted, int room) {
  const int count = static_cast<int>(std::count(weighted.begin(), weighted.end(), true));
  for (std::size_t i = 0, given = 0; room > 0 && count > 0 && i < sizes.size(); ++i) {
    if (!weighted[i]) continue;
    ++given;
    sizes[i] += room / count + (static_cast<int>(given) <= room % count ? 1 : 0);
  }
}

void PlaceChildren(Node& n, HWND hwnd, RECT area) {
  if (n.children.empty()) return;
  const int strip = n.standIn ? kStrip : 0, w = area.right - area.left, h = area.bottom - area.top;
  std::vector<int> widths, heights;
  Grid(n, &widths, &heights);
  std::vector<bool> wideColumns(widths.size()), tallRows(heights.size());
  for (const Node& c : n.children) {
    if (c.weightX > 0) wideColumns[static_cast<std::size_t>(c.column + c.spanX - 1)] = true;
    if (c.weightY > 0) tallRows[static_cast<std::size_t>(c.row + c.spanY - 1)] = true;
  }
  int usedW = kMargin, usedH = strip + kMargin;
  for (int x : widths) usedW += x + kMargin;
  for (int y : heights) usedH += y + kMargin;
  Share(widths, wideColumns, w - usedW);
  Share(heights, tallRows, h - usedH);
  auto starts = [](const std::vector<int>& sizes, int from) {
    std::vector<int> out{from + kMargin};
    for (int s : sizes) out.push_back(out.back() + s + kMargin);
    return out;
  };
  const std::vector<int> xs = starts(widths, area.left), ys = starts(heights, area.top + strip);
  for (Node& c : n.children) {
    const auto at = [](const std::vector<int>& v, int i) { return v[static_cast<std::size_t>(i)]; };
    Place(c, hwnd,
          RECT{at(xs, c.column), at(ys, c.row), at(xs, c.column + c.spanX) - kMargin, at(ys, c.row + c.spanY) - kMargin});
  }
}

// The names the builder knows its windows by.
std::map<IVrnWindow*, std::string> NamesOf(const CUIBuilder& builder, std::span<const unsigned char> bytes) {
  std::map<IVrnWindow*, std::string> names;
  std::vector<std::string> all = q7test::ui::StreamNames(bytes);
  all.insert(all.begin(), "__Root");
  for (const std::string& name : all)
    if (IVrnWindow* w = builder.FindControl(name)) names.try_emplace(w, name);
  return names;
}

// Shows the tree in a top-level (ShowGallery's run: a screenshot, or until closed).
int ShowTree(int argc, char** argv, IVrnWindow* root, const std::map<IVrnWindow*, std::string>& names,
             const std::string& title) {
  q7test::RegisterSceneClass(kBoxClass, BoxProc);
  return q7test::harness::ShowGallery(argc, argv, [&] {
    Node tree = Describe(root, names);
    tree.label = Utf8ToWide(title);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    Measure(dc, tree);
    SelectObject(dc, old);
    DeleteDC(dc);
    HWND top = CreateWindowExW(0, kBoxClass, tree.label.c_str(), WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 10, 10,
                               tree.size.cx, tree.size.cy, nullptr, nullptr, nullptr, nullptr);
    if (!top) return std::vector<HWND>{};
    BoxTexts()[top] = {tree.label, L""};
    PlaceChildren(tree, top, RECT{0, 0, tree.size.cx, tree.size.cy});
    // The unit controls of a description show over the shipped table, as the units gallery shows them.
    static IQuantityMgr* table = nullptr;
    const auto find = [&names](const char* wanted) -> IVrnWindow* {
      for (const auto& [w, name] : names)
        if (name == wanted) return w;
      return nullptr;
    };
    if (find("AnyUnitCombo") || find("SpeedField")) {
      if (!table) table = q7test::harness::LoadShippedUnits();
      q7test::harness::SetUpUnitControls(table, find);
    }
    return std::vector<HWND>{top};
  });
}

int BuildAndPrint(const std::string& name, int argc, char** argv) {
  const std::wstring wide = Utf8ToWide(name);
  CCHARResource resource(wide);
  const unsigned char* bytes = resource.GetData();
  if (resource.GetSize() == 0) {
    std::cerr << "q7-ui-harness: no UI description \"" << name << "\"\n";
    return 1;
  }
  auto* top = new q7test::ui::CRecordingWindow("top-level", true);
  int status = 0;
  {
    CDefaultUIBuilder builder(wide, top, nullptr);
    std::cout << q7test::ui::Listing(top, builder, {bytes, resource.GetSize()});
    std::cout.flush();
    if (argc > 0) status = ShowTree(argc, argv, top, NamesOf(builder, {bytes, resource.GetSize()}), name);
  }
  top->Delete();
  return std::cout.good() ? status : 1;
}

int RunUi(int argc, char** argv) {
  // After NAME: nothing (the listing only), --show, or --screenshot FILE.png; the shown run gets them as a
  // gallery's options.
  std::vector<char*> shown{argv[0], argv[1]};
  if (argc == 5 && std::string(argv[3]) == "--screenshot") {
    shown.insert(shown.end(), {argv[3], argv[4]});
  } else if (!(argc == 3 || (argc == 4 && std::string(argv[3]) == "--show"))) {
    return q7test::harness::Usage();
  }
  LoadLanguageLibrary(L"q7");
  AddProgramResources(q7res::UIHarnessResources());
  RegisterFrameworkControls();  // the classes this tree has; stand-ins take the other names
  q7test::ui::RegisterStandIns(GetCtrlFactory());
  return BuildAndPrint(argv[2], argc == 3 ? 0 : static_cast<int>(shown.size()), shown.data());
}

}  // namespace

Q7_HARNESS_GALLERY("ui", "ui NAME [--screenshot FILE.png | --show]", RunUi);
