// q7-ui-harness toolbar [--screenshot FILE.png]: a frame with the framework's tool bars over the standard
// pictures: a flat bar (a hot, a checked and disabled buttons, a drop-down with its arrow part), a list-style
// bar over a coloured strip (texts beside the pictures, a whole-button drop-down), a vertical bar and a bar
// of texts alone. It prints each bar's rectangle and the Save button's on the screen, then, while it runs,
// one line per command ("command ID"), drop-down ("dropdown ID l t r b", then the popup's choice as
// "menu chose ID") and tip come into view ("tip l t r b TEXT"), for the tests that drive it on a display.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/bars/tool_bar.h"
#include "common/ui/core/window_messages.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/tooltips.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "tests/ui_harness/gallery.h"

namespace {

constexpr int kPictures = 1000;  // the image ids of the standard pictures: 1000 + STD_...
constexpr RECT kStrip{0, 40, 560, 72};  // the coloured strip behind the list-style bar

void PrintRect(const char* what, HWND hwnd, RECT r) {
  MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
  std::printf("%s %ld %ld %ld %ld\n", what, static_cast<long>(r.left), static_cast<long>(r.top),
              static_cast<long>(r.right), static_cast<long>(r.bottom));
  std::fflush(stdout);
}

class CToolbarFrame : public CWindowImpl<CToolbarFrame, CWindow, CFrameWinTraits> {
 public:
  DECLARE_WND_CLASS(L"Q7HarnessToolbarFrame")
  BEGIN_MSG_MAP(CToolbarFrame)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnErase)
    NOTIFY_CODE_HANDLER(TTN_GETDISPINFOW, OnTipText)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

 private:
  LRESULT OnErase(UINT, WPARAM wParam, LPARAM, BOOL&) {
    auto dc = reinterpret_cast<HDC>(wParam);
    RECT client{};
    GetClientRect(&client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    HBRUSH strip = CreateSolidBrush(RGB(196, 214, 236));
    RECT r = kStrip;
    r.right = client.right;
    FillRect(dc, &r, strip);
    DeleteObject(strip);
    return 1;
  }
  // The tip's text request goes to the bar whose handle the tip keeps.
  LRESULT OnTipText(int, NMHDR* hdr, BOOL&) {
    auto owner = reinterpret_cast<HWND>(::GetWindowLongPtrW(hdr->hwndFrom, GWLP_USERDATA));
    if (!owner || !::IsWindow(owner)) return 0;
    return ::SendMessageW(owner, WM_VRN_TOOLTIP_TEXT, hdr->idFrom, reinterpret_cast<LPARAM>(hdr));
  }
  // A tip that has come into view is printed once, with its text and place.
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
  HWND m_shown = nullptr;
};

struct Gallery {
  CToolbarFrame frame;
  ToolBarImageLists pictures;
  std::vector<std::unique_ptr<CVrnAction>> actions;
  std::vector<std::unique_ptr<CVrnToolBar>> bars;
};
std::unique_ptr<Gallery> g_gallery;

LRESULT CToolbarFrame::OnTimer(UINT, WPARAM, LPARAM, BOOL&) {
  HWND shown = nullptr;
  for (const auto& bar : g_gallery->bars)
    if (HWND tip = bar->GetToolTips(); tip && ::IsWindowVisible(tip)) shown = tip;
  if (shown && shown != m_shown) {
    wchar_t text[128] = {};
    ::SendMessageW(shown, WM_GETTEXT, 128, reinterpret_cast<LPARAM>(text));
    RECT r{};
    ::GetWindowRect(shown, &r);
    std::printf("tip %ld %ld %ld %ld %ls\n", static_cast<long>(r.left), static_cast<long>(r.top),
                static_cast<long>(r.right), static_cast<long>(r.bottom), text);
    std::fflush(stdout);
  }
  m_shown = shown;
  return 0;
}

CVrnAction* Action(int id, const wchar_t* text, int picture, bool enabled = true, int accel = 0) {
  auto action = std::make_unique<CVrnAction>(id, -1, picture < 0 ? -1 : kPictures + picture, false);
  action->SetText(text);
  action->SetEnabled(enabled);
  if (accel) {
    action->SetAccelKey(accel);
    action->SetAccelModifiers(0x08);  // Ctrl
  }
  action->SetHandler([](CVrnAction* a) {
    std::printf("command %d\n", a->GetId());
    std::fflush(stdout);
  });
  g_gallery->actions.push_back(std::move(action));
  return g_gallery->actions.back().get();
}

// The drop-down's popup, under the button.
class CDropDown : public vrn::CEventHandlerT<CToolBarDropDownArgs> {
 public:
  void Invoke(CToolBarDropDownArgs* args) override {
    const RECT& r = args->rect;
    std::printf("dropdown %d %ld %ld %ld %ld\n", args->button->GetId(), static_cast<long>(r.left),
                static_cast<long>(r.top), static_cast<long>(r.right), static_cast<long>(r.bottom));
    std::fflush(stdout);
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 301, L"Timing screen");
    AppendMenuW(menu, MF_STRING, 302, L"Track map");
    AppendMenuW(menu, MF_STRING, 303, L"Engine");
    const int chosen = TrackPopupMenuEx(menu, TPM_LEFTALIGN | TPM_RETURNCMD, r.left, r.bottom,
                                        g_gallery->frame.m_hWnd, nullptr);
    DestroyMenu(menu);
    std::printf("menu chose %d\n", chosen);
    std::fflush(stdout);
  }
  CEventHandlerT* Clone() const override { return new CDropDown; }
  bool Equals(const CEventHandlerT* other) const override { return dynamic_cast<const CDropDown*>(other) != nullptr; }
};

CVrnToolBarButton* Add(CVrnToolBar* bar, CVrnAction* action, bool before = false, int dropDown = 0) {
  auto* button = new CVrnToolBarButton(action, before, false);
  button->SetDropDownStyle(dropDown);
  if (dropDown) button->OnDropDown.Add(new CDropDown);
  bar->AddButton(button);
  return button;
}

CVrnToolBar* NewBar() {
  g_gallery->bars.push_back(std::make_unique<CVrnToolBar>());
  CVrnToolBar* bar = g_gallery->bars.back().get();
  bar->SetImageLists(&g_gallery->pictures);
  return bar;
}

void Place(CVrnToolBar* bar, int x, int y) {
  bar->Create(g_gallery->frame.m_hWnd);
  bar->ResetMeasure();
  SIZE size{};
  bar->GetMeasuredSize(&size);
  ::SetWindowPos(bar->m_hWnd, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

std::vector<HWND> ShowToolbars() {
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
  InitCommonControlsEx(&init);
  g_gallery = std::make_unique<Gallery>();
  Gallery& g = *g_gallery;
  // The standard pictures, each with its grey copy, under the ids 1000 + STD_...
  ToolBarImageLists_Init(&g.pictures);
  if (HBITMAP strip = plat::comctl::LoadStandardPictures(IDB_STD_SMALL_COLOR)) {
    ImageList_Add(g.pictures.normal.Get(), strip, nullptr);
    DeleteObject(strip);
  }
  for (int i = 0; i < ImageList_GetImageCount(g.pictures.normal.Get()); ++i) {
    ToolBarImageLists_AddDisabled(&g.pictures, i);
    g.pictures.ids.push_back(kPictures + i);
  }
  RECT where{40, 40, 600, 320};
  g.frame.Create(nullptr, &where, L"Q7 tool bars", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);

  // A flat bar: hot, checked, disabled, and a drop-down with its arrow part.
  CVrnToolBar* flat = NewBar();
  Add(flat, Action(101, L"New\nStart a new configuration", STD_FILENEW, true, 'n'));
  Add(flat, Action(102, L"Open\nOpen a configuration", STD_FILEOPEN, true, 'o'));
  Add(flat, Action(103, L"Save\nSave the file", STD_FILESAVE, true, 's'));
  Add(flat, Action(104, L"Cut", STD_CUT, false), true);
  Add(flat, Action(105, L"Copy", STD_COPY));
  Add(flat, Action(106, L"Paste", STD_PASTE, false));
  CVrnAction* find = Action(107, L"Find\nShow the search bar", STD_FIND);
  find->SetCheckable(true);
  find->SetChecked(true);
  Add(flat, find, true);
  Add(flat, Action(108, L"Properties\nThe server's properties", STD_PROPERTIES), false, CVrnToolBarButton::kArrow);
  Add(flat, Action(109, L"Help", STD_HELP));
  Place(flat, 8, 8);
  flat->SetAnchorHighlight(TRUE);
  flat->SetHotItem(1);

  // A list-style bar over the strip: texts beside the pictures.
  CVrnToolBar* list = NewBar();
  list->SetListStyle(true);
  CVrnAction* record = Action(201, L"Record\nRecord the session", STD_PRINT);
  record->SetCheckable(true);
  record->SetChecked(true);
  Add(list, record);
  Add(list, Action(202, L"Play", STD_REDOW));
  Add(list, Action(203, L"Stop", STD_DELETE, false));
  Add(list, Action(204, L"Layouts", STD_PRINTPRE), true, CVrnToolBarButton::kWholeButton);
  Place(list, 8, kStrip.top + 4);

  // A vertical bar.
  CVrnToolBar* vertical = NewBar();
  vertical->SetStyle(vertical->GetStyle() | CCS_VERT);
  Add(vertical, Action(401, L"Undo", STD_UNDO));
  Add(vertical, Action(402, L"Redo", STD_REDOW, false));
  Add(vertical, Action(403, L"Replace", STD_REPLACE), true);
  Add(vertical, Action(404, L"Delete", STD_DELETE));
  Place(vertical, 8, 84);

  // Texts alone.
  CVrnToolBar* texts = NewBar();
  Add(texts, Action(501, L"Connect", -1));
  Add(texts, Action(502, L"Disconnect", -1, false));
  Add(texts, Action(503, L"Log", -1), true, CVrnToolBarButton::kArrow);
  Place(texts, 60, 100);

  g.frame.ShowWindow(SW_SHOWNORMAL);
  ::SetTimer(g.frame.m_hWnd, 1, 50, nullptr);
  const char* names[] = {"flat", "list", "vertical", "texts"};
  for (std::size_t i = 0; i < g.bars.size(); ++i) {
    RECT r{};
    ::GetClientRect(g.bars[i]->m_hWnd, &r);
    PrintRect((std::string("bar ") + names[i]).c_str(), g.bars[i]->m_hWnd, r);
  }
  RECT save{};
  flat->GetItemRect(2, &save);
  PrintRect("button save", flat->m_hWnd, save);
  RECT arrow{};
  flat->GetItemRect(flat->CommandToIndex(108), &arrow);
  arrow.left = arrow.right - 14;
  PrintRect("button arrow", flat->m_hWnd, arrow);
  return {g.frame.m_hWnd};
}

void Cleanup() {
  if (!g_gallery) return;
  if (g_gallery->frame.m_hWnd) g_gallery->frame.DestroyWindow();
  g_gallery->bars.clear();
  g_gallery->actions.clear();
  g_gallery.reset();
}

int RunToolbars(int argc, char** argv) { return q7test::harness::ShowGallery(argc, argv, ShowToolbars, Cleanup); }

}  // namespace

Q7_HARNESS_GALLERY("toolbar", "toolbar [--screenshot FILE.png]", RunToolbars);
