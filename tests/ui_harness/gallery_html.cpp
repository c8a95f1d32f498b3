// q7-ui-harness html [URL] [--screenshot FILE.png]: a layer-painted frame around an HTML view, opened at
// URL or at the gallery's own page (res://<program>/gallery.htm, served from this file). Prints the view's
// rectangle and, once the page is complete, its URL; a page that does not complete within 20 s is reported.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/app/path_utils.h"
#include "common/ui/rich/vrn_html.h"
#include "platform/base/unicode.h"
#include "platform/web/url.h"
#include "tests/ui_harness/gallery.h"

namespace {

// Shows one HTML view and reports how its first load ended. RunHtml takes the URL out of the
// arguments, installs the resolver for the built-in page and hands ShowGallery two callbacks. The
// first builds the frame and view, then pumps messages until a handler sets a flag in the shared
// gPage or the deadline passes; the second destroys the view.
constexpr char kGalleryPage[] =
    "<html><head><title>Gallery Page</title></head>"
    "<body bgcolor=\"#30a050\" text=\"#ffffff\">"
    "<h1>Session summary</h1>"
    "<p>Laps recorded: 42</p>"
    "<p>Fastest lap 1:31.207</p>"
    "<p><a href=\"second.htm\">Details</a></p>"
    "</body></html>";

constexpr wchar_t kFrameClass[] = L"Q7HarnessHtmlFrame";

struct Page {
  std::unique_ptr<CVrnHTML> view;
  bool complete = false;
  bool failed = false;
  std::wstring url;
  void Done(CVrnHTML::CNavigateArgs* a) {
    complete = true;
    url = a->Url;
  }
  void Error(CVrnHTML::CNavigateArgs* a) {
    failed = true;
    url = a->Url;
  }
};

// Static storage because the event handlers keep its raw address, and both gallery callbacks reach
// the view through it.
Page gPage;

int RunHtml(int argc, char** argv) {
  std::wstring url = L"res://" + GetModulePath() + L"/gallery.htm";
  // ShowGallery gets the arguments without the URL: "html page.htm --screenshot a.png" leaves four
  // entries. Needs argc of at least 2.
  std::vector<char*> rest{argv[0], argv[1]};
  for (int i = 2; i < argc; ++i) {
    // A trailing --screenshot with no file name fails both tests and ends in Usage, as does a URL
    // anywhere but right after the gallery's name.
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      rest.push_back(argv[i]);
      rest.push_back(argv[++i]);
    } else if (argv[i][0] != '-' && i == 2) {
      url = plat::Utf8ToWideString(argv[i]);
    } else {
      return q7test::harness::Usage();
    }
  }
  plat::web::InstallResourceResolver(GetModulePath(), [](const std::string& name) -> std::optional<std::string> {
    if (name == "gallery.htm") return std::string(kGalleryPage);
    return std::nullopt;
  });
  return q7test::harness::ShowGallery(
      static_cast<int>(rest.size()), rest.data(),
      [url] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_BTNFACE + 1));
        wc.lpszClassName = kFrameClass;
        RegisterClassExW(&wc);
        HWND frame = CreateWindowExW(0, kFrameClass, L"HTML view", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 480, 320,
                                     nullptr, nullptr, nullptr, nullptr);
        gPage.view = std::make_unique<CVrnHTML>();
        CVrnHTML& view = *gPage.view;
        // Both handlers and the location are in place before Create, so an event from the first
        // load finds its listener.
        view.OnDocumentComplete.Add(new vrn::CEventHandlerImplT<Page, CVrnHTML::CNavigateArgs>(&gPage, &Page::Done));
        view.OnNavigateError.Add(new vrn::CEventHandlerImplT<Page, CVrnHTML::CNavigateArgs>(&gPage, &Page::Error));
        view.GetLocation().Set(url);
        view.SetClientEdge(true);
        view.Create(frame);
        RECT client{};
        GetClientRect(frame, &client);
        view.SetWindowRect(RECT{8, 8, client.right - 8, client.bottom - 8});
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!gPage.complete && !gPage.failed && std::chrono::steady_clock::now() < end) {
          plat::ui::WaitForInput(10);
          plat::ui::PumpMessages();
        }
        RECT r{};
        GetClientRect(view.GetHwnd(), &r);
        // A null target window means screen coordinates; the RECT is converted as its two corner
        // points.
        MapWindowPoints(view.GetHwnd(), nullptr, reinterpret_cast<POINT*>(&r), 2);
        std::printf("view %ld %ld %ld %ld\n", static_cast<long>(r.left), static_cast<long>(r.top),
                    static_cast<long>(r.right), static_cast<long>(r.bottom));
        // After a timeout no handler has run, so "not complete" is followed by an empty URL; after
        // an error it names the URL the error reported.
        if (gPage.complete)
          std::printf("complete %s\n", plat::WideToUtf8String(gPage.url).c_str());
        else
          std::printf("not complete %s\n", plat::WideToUtf8String(gPage.url).c_str());
        return std::vector<HWND>{frame};
      },
      [] { gPage.view.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("html", "html [URL] [--screenshot FILE.png]", RunHtml);
