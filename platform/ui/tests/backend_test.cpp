// What the layer asks of a display backend, and how one is chosen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/base/unicode.h"
#include "platform/ui/backend.h"
#include "platform/ui/paint.h"
#include "platform/ui/tests/wm_fixture.h"

namespace {

using namespace wmtest;
namespace t = plat::ui::test;

// Keeps a log of the calls; a pipe stands for the display's connection.
class RecordingBackend final : public plat::ui::IBackend {
 public:
  explicit RecordingBackend(std::vector<std::string>* log, int fd = -1) : log_(log), fd_(fd) {}
  const char* Name() const override { return "recording"; }
  bool Create(const plat::ui::NativeWindow& w) override {
    log_->push_back("create " + std::to_string(static_cast<int>(w.kind)) + " " + std::to_string(w.rect.left) + "," +
                    std::to_string(w.rect.top) + " " + plat::WideToUtf8String(w.title) + " owner " +
                    (w.owner ? "yes" : "no"));
    return true;
  }
  void Show(HWND, bool activate) override { log_->push_back(activate ? "show active" : "show"); }
  void Hide(HWND) override { log_->push_back("hide"); }
  void Place(HWND, const RECT& r) override {
    log_->push_back("place " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                    std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
  }
  void Raise(HWND, HWND below) override { log_->push_back(below ? "raise under" : "raise top"); }
  void Destroy(HWND) override { log_->push_back("destroy"); }
  void SetTitle(HWND, const std::wstring& title) override { log_->push_back("title " + plat::WideToUtf8String(title)); }
  void SetIcon(HWND, HICON) override {}
  void SetOwner(HWND, HWND) override {}
  void SetOpacity(HWND, BYTE opacity) override { log_->push_back("opacity " + std::to_string(opacity)); }
  void Present(HWND, cairo_surface_t* s, HRGN damage) override {
    RECT b{};
    GetRgnBox(damage, &b);
    if (s) ++presents;
    lastDamage = b;
  }
  void SetCursorShape(HCURSOR) override {}
  void WarpPointer(POINT) override {}
  void GrabPointer(HWND) override { log_->push_back("grab"); }
  void UngrabPointer() override { log_->push_back("ungrab"); }
  std::vector<plat::ui::Monitor> Monitors() override { return plat::ui::Monitors(); }
  bool SetClipboard(const std::vector<plat::ui::ClipData>&) override { return false; }
  std::vector<plat::ui::ClipData> GetClipboard() override { return {}; }
  void AcceptDrops(HWND, bool) override {}
  int Prepare(std::vector<pollfd>* fds) override {
    if (fd_ >= 0) fds->push_back({fd_, POLLIN, 0});
    return -1;
  }
  void Dispatch(const std::vector<pollfd>& fds) override {
    for (const pollfd& p : fds)
      if (p.fd == fd_ && (p.revents & POLLIN)) {
        char c;
        if (read(fd_, &c, 1) == 1) {
          log_->push_back(std::string("display ") + c);
          // What a display reports arrives as messages of the layer.
          if (c == 'c' && closeTarget) plat::ui::backend::CloseRequested(closeTarget);
        }
      }
  }
  int presents = 0;
  RECT lastDamage{};
  HWND closeTarget = nullptr;

 private:
  std::vector<std::string>* log_;
  int fd_;
};

class BackendTest : public WmTest {
 protected:
  void TearDown() override {
    WmTest::TearDown();
    plat::ui::InstallBackend(nullptr);
  }
  std::vector<std::string> log;  // outlives the windows the fixture destroys
};

TEST_F(BackendTest, TopLevelsLiveAsNativeWindowsAndPresentTheirPaint) {
  auto owned = std::make_unique<RecordingBackend>(&log);
  RecordingBackend* b = owned.get();
  plat::ui::InstallBackend(std::move(owned));
  EXPECT_STREQ(plat::ui::Backend().Name(), "recording");
  HWND frame = CreateWindowExW(0, kPlain, L"Main", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200, nullptr, nullptr, nullptr,
                               nullptr);
  m_windows.push_back(frame);
  HWND child = Child(frame, RECT{0, 0, 50, 50});
  EXPECT_TRUE(log.empty()) << "nothing native before it shows";
  ShowWindow(frame, SW_SHOW);
  t::Pump();
  EXPECT_GT(b->presents, 0);
  b->presents = 0;
  RECT r{5, 5, 15, 15};
  InvalidateRect(child, &r, FALSE);
  t::Pump();
  EXPECT_EQ(b->presents, 1);
  POINT o{0, 0};
  ClientToScreen(child, &o);
  RECT wr{};
  GetWindowRect(frame, &wr);
  EXPECT_EQ(b->lastDamage, (RECT{o.x - wr.left + 5, o.y - wr.top + 5, o.x - wr.left + 15, o.y - wr.top + 15}));
  SetWindowTextW(frame, L"Renamed");
  MoveWindow(frame, 40, 50, 320, 210, TRUE);
  HWND other = Top(RECT{0, 0, 10, 10});
  BringWindowToTop(frame);
  DestroyWindow(other);
  SetCapture(child);
  ReleaseCapture();
  ShowWindow(frame, SW_HIDE);
  DestroyWindow(frame);
  EXPECT_EQ(log, (std::vector<std::string>{"create 0 10,20 Main owner no", "show active", "title Renamed",
                                           "place 40,50 320x210",
                                           "create 2 0,0  owner no", "show active", "raise top", "destroy", "grab", "ungrab", "hide", "destroy"}));
}

TEST_F(BackendTest, TheDisplaysDescriptorsJoinTheMessageWait) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  auto owned = std::make_unique<RecordingBackend>(&log, p[0]);
  RecordingBackend* b = owned.get();
  plat::ui::InstallBackend(std::move(owned));
  HWND top = Top(RECT{0, 0, 100, 100});
  t::Pump();
  log.clear();
  b->closeTarget = top;
  bool closed = false;
  On(top, WM_CLOSE, [&](HWND, WPARAM, LPARAM) {
    closed = true;
    return LRESULT{0};
  });
  ASSERT_EQ(write(p[1], "c", 1), 1);
  // The wait wakes for the display, the backend reads it and the close request arrives as a message.
  EXPECT_TRUE(plat::ui::WaitForInput(5000));
  t::Pump();
  EXPECT_EQ(log, (std::vector<std::string>{"display c"}));
  EXPECT_TRUE(closed);
  plat::ui::InstallBackend(nullptr);  // before the pipe closes
  close(p[0]);
  close(p[1]);
}

TEST_F(BackendTest, SelectionTakesADisplayOnlyWhenSetAndNotRefused) {
  struct Case {
    std::optional<std::string> display;
    std::optional<std::string> headless;
    bool factoryGives;
    const char* chosen;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, "headless"},
      {":0", std::nullopt, true, "recording"},
      {":0", "1", true, "headless"},
      {":0", "0", true, "recording"},
      {":99", std::nullopt, false, "headless"},  // the display cannot be opened
      {"", std::nullopt, true, "headless"},
  };
  std::string oldDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  bool hadDisplay = std::getenv("DISPLAY") != nullptr;
  unsetenv("WAYLAND_DISPLAY");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("DISPLAY=") + c.display.value_or("(unset)") + " Q7_HEADLESS=" +
                 c.headless.value_or("(unset)"));
    c.display ? setenv("DISPLAY", c.display->c_str(), 1) : unsetenv("DISPLAY");
    c.headless ? setenv("Q7_HEADLESS", c.headless->c_str(), 1) : unsetenv("Q7_HEADLESS");
    bool gives = c.factoryGives;
    plat::ui::RegisterDisplayBackend([this, gives]() -> std::unique_ptr<plat::ui::IBackend> {
      if (!gives) return nullptr;
      return std::make_unique<RecordingBackend>(&log);
    });
    EXPECT_STREQ(plat::ui::SelectBackend(), c.chosen);
    EXPECT_STREQ(plat::ui::Backend().Name(), c.chosen);
  }
  plat::ui::RegisterDisplayBackend(nullptr);
  unsetenv("Q7_HEADLESS");
  hadDisplay ? setenv("DISPLAY", oldDisplay.c_str(), 1) : unsetenv("DISPLAY");
}

}  // namespace
