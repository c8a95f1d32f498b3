// The HTML view over the WebKit engine under a private Xvfb: program text read back as the body, the
// search highlighted in the page, edit mode with its commands, and files dragged onto the page by another
// program (a real XDND source on its own X connection): pictures inserted in edit mode, the files passed
// on to the forwarding target otherwise, what is no local file refused and logged, and dragged text
// left to the engine.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/rich/html_document.h"
#include "common/ui/rich/tests/recording_drop_target.h"
#include "common/ui/rich/vrn_html.h"
#include "platform/base/unicode.h"
#include "platform/gtk/backend.h"
#include "tests/log_capture/log_capture.h"
#include "tests/xvfb/display_loop.h"
#include "tests/xvfb/xdnd_source.h"
#include "tests/xvfb/xvfb.h"

namespace {

using q7test::ServeUntil;
using q7test::XdndSource;

const RECT kTop{60, 60, 460, 360};   // screen
const RECT kView{20, 30, 380, 280};  // in the top-level's client area

std::string U(const std::wstring& s) { return plat::WideToUtf8String(s); }

// The body for a failure's message: each data URL's payload cut short.
std::string Shown(std::wstring body) {
  for (std::size_t at = body.find(L"base64,"); at != std::wstring::npos; at = body.find(L"base64,", at + 1)) {
    const std::size_t end = body.find(L'"', at);
    if (end != std::wstring::npos && end > at + 17) body.replace(at + 17, end - at - 17, L"...");
  }
  return U(body);
}

std::size_t Count(const std::wstring& text, const std::wstring& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class HtmlDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"HtmlDisplayTestTop";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    if (!m_xvfb.Running()) GTEST_SKIP() << "no X server: " << m_xvfb.Error();
    setenv("DISPLAY", m_xvfb.Display().c_str(), 1);
    unsetenv("Q7_HEADLESS");
    ASSERT_TRUE(plat::gtk::InstallBackendIfDisplay([](const std::string&) {}));
    m_top = CreateWindowExW(0, L"HtmlDisplayTestTop", L"", WS_POPUP | WS_VISIBLE, kTop.left, kTop.top,
                            kTop.right - kTop.left, kTop.bottom - kTop.top, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_top, nullptr);
    m_view = std::make_unique<CVrnHTML>();
    ASSERT_NE(m_view->Create(m_top), nullptr);
    MoveWindow(m_view->m_hWnd, kView.left, kView.top, kView.right - kView.left, kView.bottom - kView.top, TRUE);
    ASSERT_STREQ(m_view->GetEngine()->Kind(), "webkit");
    char folder[] = "/tmp/q7-htmldisplay-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_dir = folder;
  }
  void TearDown() override {
    m_view.reset();
    if (m_top) DestroyWindow(m_top);
    ServeUntil([] { return true; });
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  }
  // Shows the text and waits until the page holds it.
  void Show(const std::wstring& html) {
    ASSERT_TRUE(ServeUntil([&] { return m_view->IsReady(); }));
    m_view->SetHtml(html);
    std::wstring body;
    ASSERT_TRUE(ServeUntil([&] {
      return m_view->IsReady() && m_view->IsEnabled() && m_view->GetBody(body) == S_OK &&
             body.find(L"ready") != std::wstring::npos;
    })) << U(body);
  }
  std::wstring Body() {
    std::wstring body;
    EXPECT_EQ(m_view->GetBody(body), S_OK);
    return body;
  }
  std::string File(const std::string& name, std::size_t size) {
    const std::string path = m_dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 131 + 7) & 0xFF));
    return path;
  }
  // The centre of the page's element of that id, on the screen.
  XdndSource::Point ScreenCentreOf(const std::wstring& id) {
    std::wstring x, y;
    const std::wstring box = L"document.getElementById('" + id + L"').getBoundingClientRect()";
    EXPECT_EQ(m_view->Evaluate(L"String(Math.round(" + box + L".left + " + box + L".width / 2))", &x), S_OK);
    EXPECT_EQ(m_view->Evaluate(L"String(Math.round(" + box + L".top + " + box + L".height / 2))", &y), S_OK);
    POINT p{std::stoi(x.empty() ? L"0" : x), std::stoi(y.empty() ? L"0" : y)};
    ClientToScreen(m_view->m_hWnd, &p);
    return {p.x, p.y};
  }
  // Another program drags the items over the point and drops them there; whether the target took them.
  bool DropItems(XdndSource& source, XdndSource::Items items, XdndSource::Point at) {
    XdndSource::XWindow target = 0;
    EXPECT_TRUE(ServeUntil([&] { return (target = source.AwareWindowAt(at)) != 0; })) << "no window takes drops";
    source.Enter(target, std::move(items), at);
    EXPECT_TRUE(ServeUntil([&] {
      source.Pump();
      return source.status() > 0 && source.accepted();
    })) << "the page never took the drag";
    source.Drop(target);
    EXPECT_TRUE(ServeUntil([&] {
      source.Pump();
      return source.finished() > 0;
    })) << "the drop was never finished";
    return source.finishedOk();
  }
  // A list of URIs: only the list is asked for.
  bool DropList(XdndSource& source, const std::string& list, XdndSource::Point at) {
    const bool ok = DropItems(source, {{"text/uri-list", list}}, at);
    EXPECT_EQ(source.requested(), std::vector<std::string>{"text/uri-list"});
    return ok;
  }

  q7test::Xvfb m_xvfb;
  HWND m_top = nullptr;
  std::unique_ptr<CVrnHTML> m_view;
  std::string m_dir;
};

TEST_F(HtmlDisplayTest, TextReadsBackTheSearchIsHighlightedAndBoldComesOnInEditMode) {
  Show(L"<p>ready</p><p>ABC x abc</p>");
  EXPECT_EQ(Body(), L"<body><p>ready</p><p>ABC x abc</p></body>");
  m_view->FindNext(L"abc");
  const std::wstring span = L"<span id=\"vrn_html_hilite\" style=\"color:black; background-color:yellow\">";
  EXPECT_EQ(Body(), L"<body><p>ready</p><p>" + span + L"ABC</span> x " + span + L"abc</span></p></body>");
  m_view->FindNext(L"");
  EXPECT_EQ(Body(), L"<body><p>ready</p><p>ABC x abc</p></body>");

  EXPECT_FALSE(m_view->IsBold());
  m_view->SetEditMode(true);
  EXPECT_EQ(m_view->SelectAll(), S_OK);
  std::wstring selected;
  ASSERT_TRUE(ServeUntil([&] {
    return m_view->Evaluate(L"getSelection().toString()", &selected) == S_OK && selected.find(L"x abc") != std::wstring::npos;
  })) << U(selected);
  EXPECT_EQ(m_view->Bold(), S_OK);
  EXPECT_TRUE(m_view->IsBold());
  EXPECT_NE(Body().find(L"<b>"), std::wstring::npos) << U(Body());
}

TEST_F(HtmlDisplayTest, FilesDroppedByAnotherProgramBecomePicturesInEditModeAndGoOnInBrowseMode) {
  XdndSource source(m_xvfb.Display());
  ASSERT_TRUE(source.Open());
  q7::testing::CLogCapture log;
  const std::string small = File("small pic#1.png", 30 * 1024), large = File("large.png", 40 * 1024);
  const std::string list = "file://" + m_dir + "/small%20pic%231.png\r\nfile://" + m_dir +
                           "/large.png\r\nhttp://example.invalid/remote.png\r\n";

  // Edit mode: the small picture goes in where it was dropped, the large one is too large, the link is
  // refused.
  Show(L"<p>ready</p><p id=there>drop here</p>");
  m_view->SetEditMode(true);
  const XdndSource::Point at = ScreenCentreOf(L"there");
  ASSERT_TRUE(DropList(source, list, at));
  std::wstring tag;
  ASSERT_TRUE(vrn::html::MakeImageTag(plat::Utf8ToWideString(small), tag));
  const std::wstring src = tag.substr(0, tag.find(L"></img>"));  // <img src="data:image/png;base64,...."
  std::wstring body;
  ASSERT_TRUE(ServeUntil([&] { return (body = Body()).find(L"<img") != std::wstring::npos; })) << Shown(body);
  EXPECT_EQ(Count(body, L"<img"), 1u) << Shown(body);
  EXPECT_GT(body.find(L"<img"), body.find(L"id=\"there\"")) << "in the paragraph it was dropped on: " << Shown(body);
  EXPECT_NE(body.find(src), std::wstring::npos) << "the picture's bytes as its data URL";
  EXPECT_EQ(log.Lines().size(), 1u) << log.Text();
  EXPECT_EQ(q7::testing::CountLogLines(log, "refused \"http://example.invalid/remote.png\": only local files"), 1u)
      << log.Text();

  // Browse mode: the forwarding target gets the files as a drag of files, at the point of the drop, and
  // the page stays as it was.
  m_view->SetEditMode(false);
  richtest::RecordingDropTarget forward(DROPEFFECT_COPY);
  m_view->SetDropTarget(&forward);
  log.Clear();
  ASSERT_TRUE(DropList(source, list, at));
  EXPECT_EQ(forward.calls, (std::vector<std::string>{"enter", "drop"}));
  EXPECT_EQ(forward.files, (std::vector<std::wstring>{plat::Utf8ToWideString(small), plat::Utf8ToWideString(large)}));
  EXPECT_EQ(forward.at.x, at.x);
  EXPECT_EQ(forward.at.y, at.y);
  EXPECT_EQ(log.Lines().size(), 1u) << log.Text();
  EXPECT_EQ(Count(Body(), L"<img"), 1u) << "no navigation to the dropped files";

  // Nothing local: the drop is refused, the target sees nothing, each entry is logged.
  forward.calls.clear();
  log.Clear();
  EXPECT_FALSE(DropList(source, "http://example.invalid/a.png\r\nfile://elsewhere/b.png\r\n", at));
  EXPECT_TRUE(forward.calls.empty());
  EXPECT_EQ(log.Lines().size(), 2u) << log.Text();
  EXPECT_EQ(q7::testing::CountLogLines(log, "on another computer (elsewhere)"), 1u) << log.Text();

  // Text without a list of URIs stays the engine's own: in edit mode it goes into the page.
  m_view->SetEditMode(true);
  EXPECT_TRUE(DropItems(source, {{"text/plain;charset=utf-8", "dragged words"}}, at));
  std::wstring text;
  EXPECT_TRUE(ServeUntil([&] { return (text = Body()).find(L"dragged words") != std::wstring::npos; })) << Shown(text);
  EXPECT_TRUE(forward.calls.empty());
  EXPECT_TRUE(log.Lines().size() == 2u) << log.Text();
  m_view->SetDropTarget(nullptr);
}

}  // namespace
