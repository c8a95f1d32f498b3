// Drops from another X client under a private Xvfb: the test plays the
// dragging program's side of the XDND protocol on a connection of its own
// (enter, position, drop; the target's status, its request for the data and
// its finish answered), and the layer's drop handler gets what was offered.
#include "platform/gtk/tests/gtk_fixture.h"

#include <string>
#include <vector>

#include "platform/ui/backend.h"
#include "tests/xvfb/xdnd_source.h"

namespace {

using q7test::XdndSource;

const wchar_t kClass[] = L"GtkDropTest";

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
  const XdndSource::XWindow target = GDK_WINDOW_XID(NativeOf(frame));
  EXPECT_EQ(source.AwareWindowAt({150, 160}), target);
  ASSERT_GE(source.AwareVersion(target), 5);

  const std::string files = "file:///tmp/a%20b.txt\r\nfile:///var/log/q7/run%231.log\r\n";
  const std::string text = "plain words \xC3\xA9";
  struct Row {
    const char* what;
    XdndSource::Items offered;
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
    source.Enter(target, row.offered, {row.at.x, row.at.y});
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
  source.Enter(target, {{"text/uri-list", files}}, {150, 160});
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
