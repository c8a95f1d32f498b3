// The WebKit engine under a private Xvfb: res:// pages from the installed
// resolver, the guard asked for a clicked link, a right click that raises the
// host's event and no menu of WebKit's, the page's colours at the host's
// rectangle on the display, and a parentless host that shows nothing.
#include "platform/gtk/tests/gtk_fixture.h"
// clang-format off
#include <gdk-pixbuf/gdk-pixbuf.h>
// clang-format on

#include <pthread.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/res/resource.h"
#include "platform/ui/backend.h"
#include "platform/web/engine.h"
#include "platform/web/url.h"

namespace {

const wchar_t kHostClass[] = L"GtkWebHostTest";
const std::wstring kModule = L"/opt/q7-test/q7";

std::wstring Res(const std::wstring& name) { return L"res://" + kModule + L"/" + name; }

// A block link over the top of the page, on a green page.
const char kPage[] =
    "<html><head><title>Page</title><style>body{margin:0;background:#30a050}"
    "a{display:block;height:80px;background:#0000ff}</style></head>"
    "<body><a href=\"second.htm\">second</a><p>text</p></body></html>";
const char kThird[] = "<html><head><title>Third</title></head><body bgcolor=\"#c04020\"><p>third</p></body></html>";

struct Events : plat::web::IEngineEvents {
  std::vector<std::wstring> asked, documents, errors;
  std::vector<POINT> menus, presses;
  bool allow = false;
  bool BeforeNavigate(const plat::web::Navigation& n) override {
    if (n.first || n.html) return true;
    asked.push_back(n.url);
    return allow;
  }
  void NavigateComplete(const std::wstring&) override {}
  void DocumentComplete(const std::wstring& url) override { documents.push_back(url); }
  bool NavigateError(const std::wstring& url, int) override {
    errors.push_back(url);
    return false;
  }
  void CommandStateChange(int, bool) override {}
  void ReadyStateChanged(int) override {}
  void ContextMenu(POINT screen) override { menus.push_back(screen); }
  bool KeyDown(const MSG&) override { return false; }
  void LeftPress(POINT client) override { presses.push_back(client); }
  DWORD DropUriList(const std::string&, POINT, DWORD, DWORD) override { return 0; }
};

// The display's colour at a screen point, read back from the X server.
COLORREF DisplayPixel(POINT p) {
  gdk_display_sync(gdk_display_get_default());
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), p.x, p.y, 1, 1);
  if (!pb) return CLR_INVALID;
  const guchar* px = gdk_pixbuf_get_pixels(pb);
  const COLORREF c = RGB(px[0], px[1], px[2]);
  g_object_unref(pb);
  return c;
}

// Visible popups of GTK's own (a menu), not the layer's.
int GtkPopupsShown() {
  int n = 0;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next)
    if (gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
        gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_POPUP &&
        !g_object_get_data(G_OBJECT(gtk_widget_get_window(GTK_WIDGET(l->data))), plat::gtk::kLayerWindowKey))
      ++n;
  g_list_free(tops);
  return n;
}

// The threads of the process whose signal mask lets SIGTERM through, by name.
std::vector<std::string> ThreadsTakingSigterm() {
  std::vector<std::string> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line, name;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(6);
      if (line.rfind("SigBlk:", 0) == 0 && !(std::stoull(line.substr(8), nullptr, 16) & (1ull << (SIGTERM - 1))))
        found.push_back(name);
    }
  }
  return found;
}

class GtkWebEngineTest : public gtktest::GtkTest {
 protected:
  void SetUp() override {
    // As the program does before its first window: every thread started from here on inherits it.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    GtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hbrBackground = CreateSolidBrush(RGB(200, 200, 200));
    wc.lpszClassName = kHostClass;
    RegisterClassExW(&wc);
    plat::web::InstallResourceResolver(kModule, [](const std::string& name) -> std::optional<std::string> {
      if (name == "page.htm") return std::string(kPage);
      if (name == "third.htm") return std::string(kThird);
      return std::nullopt;
    });
  }
  void TearDown() override {
    m_engine.reset();
    DestroyWindows();
  }
  // A frame with the host as a child at 20,20 of 300 x 200 (or the host as a popup itself).
  HWND MakeHost(bool child) {
    if (!child) return Make(kHostClass, WS_POPUP | WS_VISIBLE, RECT{100, 100, 400, 300});
    HWND frame = Make(kHostClass, WS_POPUP | WS_VISIBLE, RECT{100, 100, 440, 340});
    return Make(kHostClass, WS_CHILD | WS_VISIBLE, RECT{20, 20, 320, 220}, frame);
  }
  bool Start(HWND host, const std::wstring& url) {
    m_engine = plat::web::CreateEngine();
    EXPECT_STREQ(m_engine->Kind(), "webkit");
    if (!m_engine->Attach(host, &m_events)) return false;
    m_engine->Navigate(url, true);
    return Serve([&] { return !m_events.documents.empty() || !m_events.errors.empty(); });
  }
  // Waits until the display shows the colour at the point.
  static bool Shows(POINT p, COLORREF c) { return Serve([&] { return DisplayPixel(p) == c; }); }

  Events m_events;
  std::unique_ptr<plat::web::IEngine> m_engine;
};

TEST_F(GtkWebEngineTest, AResourcePageShowsAtItsWindowAndALinkAsksTheGuard) {
  HWND host = MakeHost(true);
  ASSERT_TRUE(Start(host, Res(L"page.htm"))) << "no page within 30 s";
  // WebKit's libraries start threads as they load: loaded now, they keep the program's stop signals blocked.
  EXPECT_EQ(ThreadsTakingSigterm(), std::vector<std::string>{});
  ASSERT_EQ(m_events.documents.size(), 1u);
  EXPECT_EQ(m_events.documents[0].rfind(L"res://", 0), 0u) << plat::WideToUtf8String(m_events.documents[0]);
  EXPECT_TRUE(Serve([&] { return m_engine->GetTitle() == L"Page"; })) << "the title may come after the load";
  // The host's client area is at 120,120 on the screen: the link's blue block above the page's green.
  EXPECT_TRUE(Shows(POINT{200, 180}, RGB(0, 0, 255)));
  EXPECT_TRUE(Shows(POINT{200, 300}, RGB(0x30, 0xa0, 0x50)));
  EXPECT_EQ(DisplayPixel(POINT{110, 110}), RGB(200, 200, 200)) << "the layer's frame around it";

  // Without the guard's leave the link stays unfollowed.
  ASSERT_EQ(Xdotool("mousemove 200 160 click 1"), 0);
  ASSERT_TRUE(Serve([&] { return !m_events.asked.empty(); }));
  EXPECT_EQ(m_events.asked[0], Res(L"second.htm"));
  ASSERT_FALSE(m_events.presses.empty());
  EXPECT_EQ(m_events.presses[0].x, 80);
  EXPECT_EQ(m_events.presses[0].y, 40);
  m_events.allow = true;
  m_engine->Navigate(Res(L"third.htm"));
  ASSERT_TRUE(Serve([&] { return m_events.documents.size() == 2; }));
  EXPECT_EQ(m_events.documents[1], Res(L"third.htm")) << "the link never loaded";
  EXPECT_TRUE(Shows(POINT{200, 300}, RGB(0xc0, 0x40, 0x20)));
  EXPECT_TRUE(m_events.errors.empty());
}

TEST_F(GtkWebEngineTest, ARightClickRaisesTheHostsEventAndNoMenuOfTheEngines) {
  HWND host = MakeHost(true);
  ASSERT_TRUE(Start(host, Res(L"page.htm")));
  ASSERT_TRUE(Shows(POINT{200, 300}, RGB(0x30, 0xa0, 0x50)));
  ASSERT_EQ(Xdotool("mousemove 210 290 click 3"), 0);
  ASSERT_TRUE(Serve([&] { return !m_events.menus.empty(); }));
  EXPECT_EQ(m_events.menus[0].x, 210);
  EXPECT_EQ(m_events.menus[0].y, 290);
  EXPECT_EQ(GtkPopupsShown(), 0);
}

TEST_F(GtkWebEngineTest, AMissingResourceFailsWithoutAPageOfTheEngines) {
  HWND host = MakeHost(true);
  ASSERT_TRUE(Start(host, Res(L"missing.htm")));
  ASSERT_EQ(m_events.errors.size(), 1u);
  EXPECT_EQ(m_events.errors[0], Res(L"missing.htm"));
  EXPECT_TRUE(m_events.documents.empty());
}

TEST_F(GtkWebEngineTest, AParentlessHostShowsNothing) {
  HWND host = MakeHost(false);
  ASSERT_TRUE(Start(host, Res(L"page.htm")));
  ASSERT_EQ(m_events.documents.size(), 1u);
  // The host's own background stays on the display: the page went nowhere.
  EXPECT_TRUE(Shows(POINT{250, 250}, RGB(200, 200, 200)));
  m_events.allow = true;
  m_engine->Navigate(Res(L"third.htm"));
  ASSERT_TRUE(Serve([&] { return m_events.documents.size() == 2; }));
  EXPECT_EQ(DisplayPixel(POINT{250, 250}), RGB(200, 200, 200));
}

}  // namespace
