// Drops from another X client under a private Xvfb: the test plays the
// dragging program's side of the XDND protocol on a connection of its own
// (enter, position, drop; the target's status, its request for the data and
// its finish answered), and the layer's drop handler gets what was offered.
// The fixture first: GoogleTest before Xlib.
#include "platform/gtk/tests/gtk_fixture.h"
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

#include <string>
#include <vector>

#include "platform/ui/backend.h"

namespace {

const wchar_t kClass[] = L"GtkDropTest";

// The dragging program: one unmapped window that owns the drag's selection and serves the data.
class XdndSource {
 public:
  explicit XdndSource(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (!dpy_) return;
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy_, window_, PropertyChangeMask);
  }
  ~XdndSource() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  XdndSource(const XdndSource&) = delete;
  XdndSource& operator=(const XdndSource&) = delete;

  bool Open() const { return dpy_ != nullptr; }

  // The XDND version the window announces, 0 when it takes no drops.
  long AwareVersion(Window target) const {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long version = 0;
    if (XGetWindowProperty(dpy_, target, A("XdndAware"), 0, 1, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32 && count == 1)
      version = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return version;
  }

  // A new drag of the items (type, bytes) onto the target: enter, then a position at the root point.
  void Enter(Window target, std::vector<std::pair<std::string, std::string>> items, POINT at) {
    items_ = std::move(items);
    status_ = finished_ = 0;
    accepted_ = finishedOk_ = false;
    requested_.clear();
    time_ = ServerTime();
    XSetSelectionOwner(dpy_, A("XdndSelection"), window_, time_);
    long data[5] = {static_cast<long>(window_), 5L << 24, 0, 0, 0};
    for (std::size_t i = 0; i < items_.size() && i < 3; ++i)
      data[2 + i] = static_cast<long>(XInternAtom(dpy_, items_[i].first.c_str(), False));
    Send(target, "XdndEnter", data);
    long position[5] = {static_cast<long>(window_), 0, (static_cast<long>(at.x) << 16) | at.y,
                        static_cast<long>(time_), static_cast<long>(A("XdndActionCopy"))};
    Send(target, "XdndPosition", position);
  }
  void Drop(Window target) {
    long data[5] = {static_cast<long>(window_), 0, static_cast<long>(time_), 0, 0};
    Send(target, "XdndDrop", data);
  }
  void Leave(Window target) {
    long data[5] = {static_cast<long>(window_), 0, 0, 0, 0};
    Send(target, "XdndLeave", data);
  }

  // Handles what came for the source: the target's status and finish, its requests for the data.
  void Pump() {
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == ClientMessage && e.xclient.message_type == A("XdndStatus")) {
        ++status_;
        accepted_ = (e.xclient.data.l[1] & 1) != 0;
      } else if (e.type == ClientMessage && e.xclient.message_type == A("XdndFinished")) {
        ++finished_;
        finishedOk_ = (e.xclient.data.l[1] & 1) != 0;
      } else if (e.type == SelectionRequest) {
        Answer(e.xselectionrequest);
      }
    }
  }

  int status() const { return status_; }
  bool accepted() const { return accepted_; }
  int finished() const { return finished_; }
  bool finishedOk() const { return finishedOk_; }
  const std::vector<std::string>& requested() const { return requested_; }

 private:
  Atom A(const char* name) const { return XInternAtom(dpy_, name, False); }

  void Send(Window target, const char* message, const long (&data)[5]) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = dpy_;
    e.xclient.window = target;
    e.xclient.message_type = A(message);
    e.xclient.format = 32;
    for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[i];
    XSendEvent(dpy_, target, False, NoEventMask, &e);
    XFlush(dpy_);
  }

  // A timestamp of the server's: the one of a property change on our own window.
  Time ServerTime() {
    XChangeProperty(dpy_, window_, XA_WM_NAME, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent e;
    XWindowEvent(dpy_, window_, PropertyChangeMask, &e);
    return e.xproperty.time;
  }

  // The data in the type asked for, in the requestor's property, then the notice; refused for another type.
  void Answer(const XSelectionRequestEvent& r) {
    char* name = XGetAtomName(dpy_, r.target);
    const std::string type = name ? name : "";
    if (name) XFree(name);
    requested_.push_back(type);
    XEvent n{};
    n.xselection.type = SelectionNotify;
    n.xselection.display = dpy_;
    n.xselection.requestor = r.requestor;
    n.xselection.selection = r.selection;
    n.xselection.target = r.target;
    n.xselection.time = r.time;
    n.xselection.property = None;
    for (const auto& [offered, bytes] : items_) {
      if (offered != type) continue;
      const Atom property = r.property != None ? r.property : r.target;
      XChangeProperty(dpy_, r.requestor, property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
      n.xselection.property = property;
      break;
    }
    XSendEvent(dpy_, r.requestor, False, NoEventMask, &n);
    XFlush(dpy_);
  }

  Display* dpy_;
  Window window_ = 0;
  std::vector<std::pair<std::string, std::string>> items_;
  Time time_ = CurrentTime;
  int status_ = 0, finished_ = 0;
  bool accepted_ = false, finishedOk_ = false;
  std::vector<std::string> requested_;
};

struct Drop {
  HWND top;
  POINT at;
  std::vector<plat::ui::ClipData> data;
};

class GtkDropTest : public gtktest::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    RegisterClass(kClass, DefWindowProcW);
    plat::ui::backend::SetDropHandler([this](HWND top, POINT at, const std::vector<plat::ui::ClipData>& data) {
      m_drops.push_back(Drop{top, at, data});
    });
  }
  void TearDown() override {
    plat::ui::backend::SetDropHandler(nullptr);
    DestroyWindows();
  }

  // A few round trips to the server, each followed by what it brought (a second answer shows as more).
  void Settle(XdndSource& source) {
    for (int i = 0; i < 4; ++i) {
      gdk_display_sync(gdk_display_get_default());
      int spins = 0;
      Serve([&] {
        source.Pump();
        return ++spins > 5;
      });
    }
  }

  std::vector<Drop> m_drops;
};

TEST_F(GtkDropTest, AnotherProgramsDropReachesTheDropHandlerWithTheOfferedData) {
  HWND frame = Make(kClass, WS_POPUP | WS_VISIBLE, RECT{100, 100, 400, 300});
  ASSERT_TRUE(Serve([&] { return ShownAt(frame, RECT{100, 100, 400, 300}); }));
  plat::ui::Backend().AcceptDrops(frame, true);
  gdk_display_sync(gdk_display_get_default());
  XdndSource source(m_xvfb.Display());
  ASSERT_TRUE(source.Open());
  const Window target = GDK_WINDOW_XID(NativeOf(frame));
  ASSERT_GE(source.AwareVersion(target), 5);

  const std::string files = "file:///tmp/a%20b.txt\r\nfile:///var/log/q7/run%231.log\r\n";
  const std::string text = "plain words \xC3\xA9";
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> offered;
    POINT at;
    const char* type;  // what the handler gets
    std::string bytes;
  };
  const Row rows[] = {
      {"a file list", {{"text/uri-list", files}}, POINT{150, 160}, "text/uri-list", files},
      {"files before text", {{"text/plain;charset=utf-8", text}, {"text/uri-list", files}}, POINT{399, 299},
       "text/uri-list", files},
      {"text alone", {{"text/plain;charset=utf-8", text}}, POINT{100, 100}, "text/plain;charset=utf-8", text},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    m_drops.clear();
    source.Enter(target, row.offered, row.at);
    ASSERT_TRUE(Serve([&] {
      source.Pump();
      return source.status() > 0;
    }));
    EXPECT_TRUE(source.accepted());
    source.Drop(target);
    ASSERT_TRUE(Serve([&] {
      source.Pump();
      return source.finished() > 0 && !m_drops.empty();
    }));
    Settle(source);
    EXPECT_EQ(source.finished(), 1) << "one answer to one drop";
    EXPECT_TRUE(source.finishedOk());
    EXPECT_EQ(source.requested(), (std::vector<std::string>{row.type}));
    ASSERT_EQ(m_drops.size(), 1u);
    EXPECT_EQ(m_drops[0].top, frame);
    EXPECT_EQ(m_drops[0].at.x, row.at.x);
    EXPECT_EQ(m_drops[0].at.y, row.at.y);
    ASSERT_EQ(m_drops[0].data.size(), 1u);
    EXPECT_EQ(m_drops[0].data[0].type, row.type);
    EXPECT_EQ(std::string(m_drops[0].data[0].bytes.begin(), m_drops[0].data[0].bytes.end()), row.bytes);
  }

  // Refused from then on: the target says no and nothing reaches the handler.
  m_drops.clear();
  plat::ui::Backend().AcceptDrops(frame, false);
  source.Enter(target, {{"text/uri-list", files}}, POINT{150, 160});
  ASSERT_TRUE(Serve([&] {
    source.Pump();
    return source.status() > 0;
  }));
  EXPECT_FALSE(source.accepted());
  source.Leave(target);
  Settle(source);
  EXPECT_TRUE(m_drops.empty());
  EXPECT_TRUE(source.requested().empty());
}

}  // namespace
