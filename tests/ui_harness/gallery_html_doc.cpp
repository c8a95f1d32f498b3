// q7-ui-harness html-doc [--screenshot FILE.png]: an HTML view in a layer-painted frame showing a page the
// program wrote (SetHtml), with the search "lap" found and both of its words highlighted where the engine
// runs the find script (WebKit under GTK); the headless engine shows the written text. Prints the view's
// rectangle and the body as read back.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/rich/vrn_html.h"
#include "platform/base/unicode.h"
#include "tests/ui_harness/gallery.h"

namespace {

constexpr wchar_t kPage[] =
    L"<html><head><title>Summary</title></head><body bgcolor=\"#ffffff\" text=\"#000000\">"
    L"<h1>Session summary</h1>"
    L"<p>Fastest lap 1:31.207</p>"
    L"<p>Last Lap 1:32.640</p>"
    L"<p>Fuel used 41.5 l</p>"
    L"</body></html>";

constexpr wchar_t kFrameClass[] = L"Q7HarnessHtmlDocFrame";

std::unique_ptr<CVrnHTML> gView;

template <class Pred>
bool ServeFor(int seconds, Pred done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < end) {
    plat::ui::WaitForInput(10);
    plat::ui::PumpMessages();
  }
  return done();
}

int RunHtmlDoc(int argc, char** argv) {
  return q7test::harness::ShowGallery(
      argc, argv,
      [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_BTNFACE + 1));
        wc.lpszClassName = kFrameClass;
        RegisterClassExW(&wc);
        HWND frame = CreateWindowExW(0, kFrameClass, L"HTML document", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 480,
                                     320, nullptr, nullptr, nullptr, nullptr);
        gView = std::make_unique<CVrnHTML>();
        CVrnHTML& view = *gView;
        view.SetClientEdge(true);
        view.Create(frame);
        RECT client{};
        GetClientRect(frame, &client);
        view.SetWindowRect(RECT{8, 8, client.right - 8, client.bottom - 8});
        view.SetHtml(kPage);  // pending until the first document is ready
        std::wstring body;
        const bool written = ServeFor(20, [&] {
          body.clear();
          return view.IsReady() && SUCCEEDED(view.GetBody(body)) && body.find(L"Fuel used") != std::wstring::npos;
        });
        if (written) view.FindNext(L"lap");
        ServeFor(1, [] { return false; });  // lets the engine draw what the script changed
        view.GetBody(body);
        RECT r{};
        GetClientRect(view.GetHwnd(), &r);
        MapWindowPoints(view.GetHwnd(), nullptr, reinterpret_cast<POINT*>(&r), 2);
        std::printf("view %ld %ld %ld %ld\n", static_cast<long>(r.left), static_cast<long>(r.top),
                    static_cast<long>(r.right), static_cast<long>(r.bottom));
        std::printf("%s %s\n", written ? "written" : "not written", plat::WideToUtf8String(body).c_str());
        return std::vector<HWND>{frame};
      },
      [] { gView.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("html-doc", "html-doc [--screenshot FILE.png]", RunHtmlDoc);
