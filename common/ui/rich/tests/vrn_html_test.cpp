// The HTML view over the headless engine: the navigation guard, the order of
// its events, the location, http pages from a real server on ::1 and who may
// reach window.external, keys and clicks, and what the view posts to itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/app/language.h"
#include "common/app/path_utils.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/rich/register_controls.h"
#include "common/ui/rich/vrn_html.h"
#include "platform/base/unicode.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/ui_test.h"
#include "platform/web/engine.h"
#include "res/HtmlTestPages.h"
#include "tests/child_process.h"
#include "tests/free_port.h"
#include "tests/log_capture/log_capture.h"
#include "tests/temp_home.h"

namespace {

using plat::ui::test::Pump;
// LinkPoint looks for exactly this colour to find the links, so it has to be the colour the
// headless engine paints them in.
constexpr COLORREF kLinkBlue = RGB(0, 0, 204);
// The function keys have consecutive codes, so F1 + 4 is F5.
constexpr UINT kVkF5 = VK_F1 + 4;

// Serves the loop until done holds; false after 30 s.
template <class Pred>
bool Serve(Pred done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The condition is looked at before the clock, so one that already holds succeeds without
  // serving a message.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    plat::ui::WaitForInput(10);
    Pump();
  }
  return true;
}

// A full address needs the program's module path in front of the name; with another path the page
// does not count as the program's own.
std::wstring Res(const std::wstring& name) { return L"res://" + GetModulePath() + L"/" + name; }

// window.external as a script would see it: only its references count here.
struct FakeExternal final : IDispatch {
  // Starts at 1 for the test's own reference. The object lives on the stack and Release never
  // deletes it, so a test can read the count after the view has gone: 1 then means that nothing
  // was kept.
  ULONG refs = 1;
  // Answers any interface with itself and counts the reference it hands out, as COM requires of a
  // successful query.
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// What a view raised, in order, and how its handlers answer.
struct Recorder {
  // An entry is a word, a space and the address or the numbers. Count() is given the word with its
  // space, so "document " matches those events alone.
  std::vector<std::wstring> trace;
  bool allow = false;        // clear Cancel in OnBeforeNavigate
  bool openOutside = false;  // external links: NavigateInView, Cancel left true
  bool showErrors = false;
  bool takeKeys = false;
  std::vector<bool> readyAtComplete;  // IsReady inside NavigateComplete, then DocumentComplete
  std::vector<POINT> contextPoints, pressPoints;
  std::vector<UINT> keys;
  // Navigated and Document use this pointer unchecked. Subscribe sets it; a test that adds those
  // handlers by hand has to set it too.
  CVrnHTML* view = nullptr;

  void Before(CVrnHTML::CNavigateArgs* a) {
    trace.push_back(L"before " + a->Url);
    // Looked at before allow: with both flags set an external link goes outside and Cancel stays
    // as it was, so the view does not load it as well.
    if (openOutside && a->IsExternalLink()) {
      a->NavigateInView();
      return;
    }
    if (allow) a->Cancel = false;
  }
  void Navigated(CVrnHTML::CNavigateArgs* a) {
    trace.push_back(L"navigated " + a->Url);
    // IsReady is read inside the event, because by the time the test gets control back the load
    // has moved on.
    readyAtComplete.push_back(view->IsReady());
  }
  void Document(CVrnHTML::CNavigateArgs* a) {
    trace.push_back(L"document " + a->Url);
    readyAtComplete.push_back(view->IsReady());
  }
  void Error(CVrnHTML::CNavigateArgs* a) {
    trace.push_back(L"error " + a->Url);
    if (showErrors) a->Cancel = false;
  }
  void Command(CWin32Args* a) {
    // The first number says which direction the event is about, 1 for forward and 0 for back; the
    // second is 1 when that direction has become available.
    trace.push_back(L"command " + std::to_wstring(a->wParam) + L"," + std::to_wstring(a->lParam));
  }
  void Context(CWin32PosArgs* a) { contextPoints.push_back(a->point); }
  void Press(CWin32PosArgs* a) { pressPoints.push_back(a->point); }
  // The key is noted before it is claimed, so the list also shows keys that the program took for
  // itself.
  void Key(CWin32KeyArgs* a) {
    keys.push_back(a->keyCode);
    if (takeKeys) a->handled = true;
  }

  // Without guard just the OnBeforeNavigate handler is left out; the other events are still
  // recorded. The handlers point to this recorder, so it has to outlive the view.
  void Subscribe(CVrnHTML& v, bool guard = true) {
    view = &v;
    using N = CVrnHTML::CNavigateArgs;
    if (guard) v.OnBeforeNavigate.Add(new vrn::CEventHandlerImplT<Recorder, N>(this, &Recorder::Before));
    v.OnNavigateComplete.Add(new vrn::CEventHandlerImplT<Recorder, N>(this, &Recorder::Navigated));
    v.OnDocumentComplete.Add(new vrn::CEventHandlerImplT<Recorder, N>(this, &Recorder::Document));
    v.OnNavigateError.Add(new vrn::CEventHandlerImplT<Recorder, N>(this, &Recorder::Error));
    v.OnCommandStateChange.Add(new vrn::CEventHandlerImplT<Recorder, CWin32Args>(this, &Recorder::Command));
    v.OnContextMenu.Add(new vrn::CEventHandlerImplT<Recorder, CWin32PosArgs>(this, &Recorder::Context));
    v.OnLButtonDown.Add(new vrn::CEventHandlerImplT<Recorder, CWin32PosArgs>(this, &Recorder::Press));
    v.OnKeyDown.Add(new vrn::CEventHandlerImplT<Recorder, CWin32KeyArgs>(this, &Recorder::Key));
  }
  // Counts since the trace was last cleared, which is why tests clear it before they wait for a
  // next document.
  std::size_t Count(const std::wstring& prefix) const {
    std::size_t n = 0;
    for (const auto& t : trace) n += t.rfind(prefix, 0) == 0;
    return n;
  }
  std::wstring Text() const {
    std::wstring s;
    for (const auto& t : trace) s += t + L"\n";
    return s;
  }
};

class VrnHtmlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The static makes the registration happen once in the process, even when the suite is set up
    // again in a repeated run.
    static const bool added = (AddProgramResources(q7res::HtmlTestPages()), true);
    (void)added;
    vrn::ui::rich::InstallHtmlResourceResolver();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"VrnHtmlTestTop";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    m_top = CreateWindowExW(0, L"VrnHtmlTestTop", nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                            nullptr, nullptr);
    // Links opened outside land in a list, so no test starts the desktop's browser. The opener
    // replaced here is put back in TearDown.
    m_previousOpener = CVrnHTML::SetDesktopOpener([this](const std::string& url) { m_opened.push_back(url); });
  }
  void TearDown() override {
    // The view is destroyed before its parent, and before m_rec, which its handlers point to. The
    // queue is served after that, so messages still posted to the dead windows are used up here.
    m_view.reset();
    DestroyWindow(m_top);
    plat::ui::PumpMessages();
    CVrnHTML::SetDesktopOpener(m_previousOpener);
  }

  // A view over the whole top-level, opened at url (none: its default).
  CVrnHTML& MakeView(const std::wstring& url = {}, bool guard = true) {
    m_view = std::make_unique<CVrnHTML>();
    // Handlers and address come before Create, since creating the view starts the first load and
    // its events would otherwise be missed.
    m_rec.Subscribe(*m_view, guard);
    if (!url.empty()) m_view->GetLocation().Set(url);
    EXPECT_NE(m_view->Create(m_top), nullptr);
    // Fills the top-level window; LinkPoint scans the same 400 by 300 pixels.
    m_view->SetWindowRect(RECT{0, 0, 400, 300});
    return *m_view;
  }
  // Waits for at least n documents since the trace was last cleared. The extra pump lets events
  // that follow the last document arrive before the test counts.
  bool WaitDocuments(std::size_t n) {
    const bool ok = Serve([&] { return m_rec.Count(L"document ") >= n; });
    Pump();
    return ok;
  }
  // The screen point of the nth link the page shows: the rows holding link blue, in groups a line apart.
  POINT LinkPoint(int nth) {
    // The page is drawn by the view's child window, so both the pixels and the point belong to
    // that window.
    HWND page = GetWindow(m_view->GetHwnd(), GW_CHILD);
    // Paints what is still outstanding, or the scan would read the picture from before the last
    // load.
    UpdateWindow(page);
    // Far enough above the window that a link in the very first row still starts a group.
    int seen = -1, lastRow = -100;
    for (int y = 0; y < 300; ++y) {
      int first = -1;
      for (int x = 0; x < 400 && first < 0; ++x)
        if (plat::ui::test::Pixel(page, POINT{x, y}) == kLinkBlue) first = x;
      if (first < 0) continue;
      // A new link starts when more than 4 rows had no blue, so the gap between text and underline
      // does not count. With links in rows 20 to 30 and 50 to 60, row 20 makes seen 0 and row 50
      // makes it 1. The count goes up on the first row of a group and not on its other rows.
      if (y > lastRow + 4 && ++seen == nth) {
        // A little right of and below the first blue pixel, to be within the text and not on its
        // edge. Click takes screen coordinates, hence the conversion.
        POINT p{first + 1, y + 3};
        ClientToScreen(page, &p);
        return p;
      }
      lastRow = y;
    }
    // Marks the test as failed but still returns, so the click that follows goes to a corner and
    // the later checks report as well.
    ADD_FAILURE() << "no link " << nth << " on the page";
    return POINT{0, 0};
  }

  HWND m_top = nullptr;
  std::unique_ptr<CVrnHTML> m_view;
  Recorder m_rec;
  std::vector<std::string> m_opened;
  CVrnHTML::DesktopOpener m_previousOpener;
};

TEST_F(VrnHtmlTest, WithoutAGuardTheFirstPageOpensAndALinkIsCancelled) {
  CVrnHTML& view = MakeView(Res(L"page.htm"), /*guard=*/false);
  ASSERT_TRUE(WaitDocuments(1)) << m_rec.Text();
  EXPECT_EQ(view.GetEngine()->GetTitle(), L"Test Page");
  plat::ui::test::Click(LinkPoint(0));
  // A cancelled link raises no event to wait for, so the queue is served once and the state must
  // then be unchanged.
  Pump();
  EXPECT_EQ(m_rec.Count(L"navigated "), 1u) << m_rec.Text();
  EXPECT_EQ(view.GetEngine()->GetUrl(), Res(L"page.htm"));
  EXPECT_EQ(view.GetEngine()->GetReadyState(), plat::web::kComplete);
  // The program's own later navigations pass the guard too.
  view.GetLocation().SetResource(L"second.htm");
  // The view stays on the first page for the program's own navigation too: with no handler to
  // clear Cancel, it stays set.
  Pump();
  EXPECT_EQ(view.GetEngine()->GetUrl(), Res(L"page.htm"));
  EXPECT_EQ(m_rec.Count(L"navigated "), 1u) << m_rec.Text();
}

TEST_F(VrnHtmlTest, AGuardThatClearsCancelLetsALinkLoad) {
  CVrnHTML& view = MakeView(Res(L"page.htm"));
  m_rec.allow = true;
  ASSERT_TRUE(WaitDocuments(1)) << m_rec.Text();
  EXPECT_EQ(m_rec.Count(L"before "), 0u) << "the first page opens unguarded";
  plat::ui::test::Click(LinkPoint(0));
  ASSERT_TRUE(WaitDocuments(2)) << m_rec.Text();
  // The trace holds six entries by now, two from the first page and four from the link, so
  // stepping back four stays within it.
  const std::vector<std::wstring> tail(m_rec.trace.end() - 4, m_rec.trace.end());
  // The order matters to handlers: first the question, then the notice that going back is
  // possible, then the completed navigation, and the completed document last.
  EXPECT_EQ(tail, (std::vector<std::wstring>{L"before " + Res(L"second.htm"), L"command 0,1",
                                             L"navigated " + Res(L"second.htm"), L"document " + Res(L"second.htm")}));
  EXPECT_EQ(view.GetEngine()->GetTitle(), L"Second");
}

TEST_F(VrnHtmlTest, ANewWindowLinkIsCancelledWithoutAnEventWhateverTheHandlers) {
  CVrnHTML& view = MakeView(Res(L"page.htm"));
  m_rec.allow = true;
  ASSERT_TRUE(WaitDocuments(1));
  // The second link asks for a new window. Even a guard that allows everything is not asked, and
  // the desktop opener is not called either.
  plat::ui::test::Click(LinkPoint(1));
  Pump();
  EXPECT_EQ(m_rec.Count(L"before "), 0u) << m_rec.Text();
  EXPECT_EQ(view.GetEngine()->GetUrl(), Res(L"page.htm"));
  EXPECT_TRUE(m_opened.empty());
}

TEST_F(VrnHtmlTest, ProgramTextLoadsWithoutAGuard) {
  CVrnHTML& view = MakeView({}, /*guard=*/false);
  ASSERT_TRUE(WaitDocuments(1));
  // No handler is there to clear Cancel, so this load would be stopped if program text had to pass
  // the guard as links do.
  view.GetEngine()->LoadHtml(L"<title>Written</title><p>By the program</p>");
  ASSERT_TRUE(WaitDocuments(2)) << m_rec.Text();
  EXPECT_EQ(view.GetEngine()->GetTitle(), L"Written");
}

TEST_F(VrnHtmlTest, AnExternalLinkOpensOutsideOnceAndTheViewStays) {
  CVrnHTML& view = MakeView(Res(L"page.htm"));
  m_rec.openOutside = true;
  m_rec.allow = true;
  ASSERT_TRUE(WaitDocuments(1));
  // The spy has to exist before the click, as it counts the messages delivered while it lives.
  plat::ui::test::MessageSpy spy;
  plat::ui::test::Click(LinkPoint(2));
  Pump();
  // The request travels as a message to the view itself, so the address is opened after the event
  // handler has returned, and one time only.
  EXPECT_EQ(spy.Of(view.GetHwnd(), {CVrnHTML::kMsgNavigateNewWindow}).size(), 1u) << m_rec.Text();
  EXPECT_EQ(m_opened, std::vector<std::string>{"https://example.invalid/outside?q=1"});
  EXPECT_EQ(view.GetEngine()->GetUrl(), Res(L"page.htm"));
  // The view keeps its open requests in a list; this one has to be off it once it has been
  // handled.
  EXPECT_EQ(view.PendingNewWindowRequests(), 0u);
}

TEST_F(VrnHtmlTest, OnlyHttpHttpsAndMailtoOpenOutsideAndTheRestIsLogged) {
  CVrnHTML& view = MakeView();
  // The scheme decides, and its letter case does not matter: HTTP: opens and FILE: is refused. A
  // leading dash is no scheme, so text that a command would read as an option is refused too.
  struct Case {
    const wchar_t* url;
    bool opens;
  } cases[] = {
      {L"https://example.invalid/a b", true}, {L"HTTP://example.invalid/", true},  {L"mailto:someone@example.invalid", true},
      {L"javascript:alert(1)", false},        {L"file:///etc/passwd", false},     {L"FILE:/etc/passwd", false},
      {L"ftp://example.invalid/x", false},    {L"-oProxyCommand=x", false},       {L"res://x/main.htm", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    m_opened.clear();
    // A capture for each address, so that the warning counted belongs to this call.
    q7::testing::CLogCapture log;
    view.NavigateNewWindow(c.url);
    if (c.opens) {
      // The address is handed on as it was given, with its space and capitals.
      EXPECT_EQ(m_opened, std::vector<std::string>{plat::WideToUtf8String(c.url)}) << plat::WideToUtf8String(c.url);
      EXPECT_EQ(log.Warnings(), 0u);
    } else {
      EXPECT_TRUE(m_opened.empty()) << plat::WideToUtf8String(c.url);
      EXPECT_EQ(log.Warnings(), 1u) << plat::WideToUtf8String(c.url);
    }
  }
}

TEST_F(VrnHtmlTest, AResourcePageCompletesInOrderAndIsReadyOnlyAtTheEnd) {
  CVrnHTML& view = MakeView(Res(L"page.htm"));
  // Creating the view only starts the load; the page arrives when the loop is served.
  EXPECT_FALSE(view.IsReady());
  ASSERT_TRUE(WaitDocuments(1));
  EXPECT_EQ(m_rec.trace, (std::vector<std::wstring>{L"navigated " + Res(L"page.htm"), L"document " + Res(L"page.htm")}));
  // A completed navigation does not mean a usable document: at the first event the view is not
  // ready yet, and at the second it is.
  EXPECT_EQ(m_rec.readyAtComplete, (std::vector<bool>{false, true}));
  EXPECT_TRUE(view.IsReady());
}

TEST_F(VrnHtmlTest, AMissingNameFailsAndShowsAnErrorPageOnlyWhenAllowed) {
  for (bool show : {false, true}) {
    // The second round needs an empty trace and default answers. MakeView subscribes the same
    // recorder to the new view.
    m_rec = Recorder{};
    CVrnHTML& view = MakeView(Res(L"page.htm"));
    m_rec.allow = true;
    m_rec.showErrors = show;
    ASSERT_TRUE(WaitDocuments(1));
    view.Navigate(Res(L"missing.htm"));
    // Waits for ready as well as for the error, because with an error page allowed there is still
    // a page to bring up after the event.
    ASSERT_TRUE(Serve([&] { return m_rec.Count(L"error ") == 1 && view.IsReady(); })) << m_rec.Text();
    EXPECT_EQ(m_rec.trace.back(), L"error " + Res(L"missing.htm"));
    // The one entry is from the first page: a failed navigation raises no completion event.
    EXPECT_EQ(m_rec.Count(L"navigated "), 1u);
    // With Cancel left alone the old page stays; cleared in the handler, it lets the error page
    // take its place.
    EXPECT_EQ(view.GetEngine()->GetTitle(), show ? L"The page cannot be shown" : L"Test Page");
  }
  // Another prefix than the program's module path is no resource of it.
  m_rec = Recorder{};
  CVrnHTML& view = MakeView(L"res:///elsewhere/q7/page.htm");
  ASSERT_TRUE(Serve([&] { return m_rec.Count(L"error ") == 1; })) << m_rec.Text();
  EXPECT_EQ(m_rec.Count(L"document "), 0u);
  (void)view;
}

TEST_F(VrnHtmlTest, GoingBackEnablesForwardAndUpdatesTheLocation) {
  CVrnHTML& view = MakeView(Res(L"page.htm"));
  m_rec.allow = true;
  ASSERT_TRUE(WaitDocuments(1));
  view.GetLocation().SetResource(L"second.htm");
  ASSERT_TRUE(WaitDocuments(2)) << m_rec.Text();
  EXPECT_EQ(m_rec.Count(L"command 0,1"), 1u) << m_rec.Text();  // back became available
  // Cleared so that the waits and counts below concern the way back alone.
  m_rec.trace.clear();
  view.GetLocation().Back();
  // The location changes at once, before the page has come; a program that reads it directly after
  // Back sees the new address.
  EXPECT_EQ(view.GetLocation().GetUrl(), Res(L"page.htm"));
  ASSERT_TRUE(WaitDocuments(1)) << m_rec.Text();
  // At the first entry of the history both directions change: forward becomes available and back
  // does not stay so.
  EXPECT_EQ(m_rec.Count(L"command 1,1"), 1u) << m_rec.Text();
  EXPECT_EQ(m_rec.Count(L"command 0,0"), 1u) << m_rec.Text();
  EXPECT_EQ(view.GetEngine()->GetTitle(), L"Test Page");
  m_rec.trace.clear();
  view.GetLocation().Forward();
  EXPECT_EQ(view.GetLocation().GetUrl(), Res(L"second.htm"));
  ASSERT_TRUE(WaitDocuments(1)) << m_rec.Text();
  EXPECT_EQ(m_rec.Count(L"command 1,0"), 1u) << m_rec.Text();
}

TEST_F(VrnHtmlTest, TheLocation) {
  CVrnHTML& view = MakeView();
  // A view given no address has this one as soon as it is created.
  EXPECT_EQ(view.GetLocation().GetUrl(), L"about:blank");
  wchar_t title[32] = {};
  GetWindowTextW(view.GetHwnd(), title, 32);
  EXPECT_EQ(std::wstring(title), L"about:blank") << "the window's title is the location";
  ASSERT_TRUE(WaitDocuments(1));
  EXPECT_EQ(m_rec.trace.back(), L"document about:blank");
  m_rec.trace.clear();
  // Assigning the address already shown returns false and starts no load, so no event may follow.
  EXPECT_FALSE(view.GetLocation().Assign(L"about:blank"));
  Pump();
  EXPECT_TRUE(m_rec.trace.empty()) << m_rec.Text();
  view.GetLocation().SetResource(L"main.htm");
  EXPECT_EQ(view.GetLocation().GetUrl(), L"res://" + GetModulePath() + L"/main.htm");
  // A number names a resource by its decimal digits, in the place where the name would stand.
  view.GetLocation().SetResource(130);
  EXPECT_EQ(view.GetLocation().GetUrl(), L"res://" + GetModulePath() + L"/130");

  struct Case {
    const wchar_t* url;
    bool resource, external;
  } cases[] = {
      {L"RES://x", true, false},          {L"res://C:/q7/main.htm", true, false}, {L"http://a/?q=res://b", false, true},
      {L"https://a/res://b", false, true}, {L"about:blank", false, false},        {L"xres://a", false, true},
      {L" res://a", false, true},         {L"mailto:a@b", false, false},
  };
  for (const Case& c : cases) {
    CVrnHTML::CNavigateArgs args(nullptr, c.url);
    EXPECT_EQ(args.IsResourceUrl(), c.resource) << plat::WideToUtf8String(c.url);
    EXPECT_EQ(args.IsExternalLink(), c.external) << plat::WideToUtf8String(c.url);
    // Arguments without a sender have no view to post a request to, so the call must answer false
    // instead of using the null pointer.
    EXPECT_FALSE(args.NavigateInView()) << "no view sent it";
  }
}

// The two origins of page_server.py.
class PageServer {
 public:
  // Waits for the server's first line, which gives its two ports. If the start, the reading or the
  // parsing fails, first stays 0, and the test has to check that before it uses an address.
  PageServer() {
    m_child.process = q7test::StartWithOutput("/usr/bin/python3", {std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/rich/tests/page_server.py"});
    if (!q7test::ReadOutputUntil(m_child.process.fd, m_child.text, "\n")) return;
    unsigned a = 0, b = 0;
    if (std::sscanf(m_child.text.c_str(), "PORTS %u %u", &a, &b) == 2) {
      first = static_cast<int>(a);
      second = static_cast<int>(b);
    }
  }
  // An IPv6 address stands in brackets in a URL, so that its colons are not taken for the one
  // before the port.
  std::wstring Origin(int port) const { return L"http://[::1]:" + std::to_wstring(port); }
  // The nth request line (from 1) the server printed ("REQ ..."); empty when none came within 30 s.
  std::string Request(std::size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      // The lines are collected anew in each round from the whole text received so far, so n
      // counts from the server's start and the same request can be asked for again.
      std::vector<std::string> lines;
      for (std::size_t at = 0; (at = m_child.text.find("REQ ", at)) != std::string::npos;) {
        const std::size_t eol = m_child.text.find('\n', at);
        // A line whose end has not arrived yet is left for the next round; otherwise half a
        // request could be returned.
        if (eol == std::string::npos) break;
        lines.push_back(m_child.text.substr(at, eol - at));
        at = eol;
      }
      if (lines.size() >= n) return lines[n - 1];
      // Looked at after the lines, so a request that is already there is returned even when the
      // time is up.
      if (std::chrono::steady_clock::now() > end) return {};
      q7test::ReadOutputFor(m_child.process.fd, m_child.text, 100);
    }
  }
  int first = 0, second = 0;

 private:
  q7test::ScopedChild m_child;
};

TEST_F(VrnHtmlTest, HttpPagesComeFromARealServerAndOnlyAdmittedOriginsReachTheExternalObject) {
  PageServer server;
  ASSERT_NE(server.first, 0) << "python3 did not start the page server";
  FakeExternal external;
  // Made by hand and not by MakeView, because the external object and the admitted origin are set
  // before Create starts the first load.
  m_view = std::make_unique<CVrnHTML>();
  CVrnHTML& view = *m_view;
  m_rec.Subscribe(view);
  m_rec.allow = true;
  view.SetExternal(&external);
  EXPECT_EQ(external.refs, 2u);
  // The port is part of an origin, so admitting the first port does not admit the second, although
  // both are on the same host.
  view.AdmitExternalOrigin(server.Origin(server.first));
  view.GetLocation().Set(server.Origin(server.first) + L"/page.htm");
  ASSERT_NE(view.Create(m_top), nullptr);
  view.SetWindowRect(RECT{0, 0, 400, 300});
  ASSERT_TRUE(WaitDocuments(1)) << m_rec.Text();
  // The number after REQ tells which of the two servers was asked.
  EXPECT_EQ(server.Request(1), "REQ 0 GET /page.htm HTTP/1.1");
  EXPECT_EQ(view.GetEngine()->GetTitle(), L"Served Page");
  EXPECT_EQ(view.GetDocumentExternal(), &external);

  // A link to another origin, with "res://" in its query: no external object there.
  plat::ui::test::Click(LinkPoint(0));
  ASSERT_TRUE(WaitDocuments(2)) << m_rec.Text();
  EXPECT_EQ(server.Request(2), "REQ 1 GET /other.htm?q=res://x HTTP/1.1");
  EXPECT_EQ(view.GetEngine()->GetTitle(), L"Other Origin");
  EXPECT_EQ(view.GetDocumentExternal(), nullptr);

  view.GetLocation().SetResource(L"second.htm");
  ASSERT_TRUE(WaitDocuments(3)) << m_rec.Text();
  // The program's own resource needs no admission, and the object is back although the page before
  // had none.
  EXPECT_EQ(view.GetDocumentExternal(), &external);
  view.GetEngine()->LoadHtml(L"<p>program text</p>");
  ASSERT_TRUE(WaitDocuments(4)) << m_rec.Text();
  // Text loaded by the program has the same right as its resources, while the blank page below has
  // not.
  EXPECT_EQ(view.GetDocumentExternal(), &external);
  view.Navigate(L"about:blank");
  ASSERT_TRUE(WaitDocuments(5)) << m_rec.Text();
  EXPECT_EQ(view.GetDocumentExternal(), nullptr);

  // Nothing listens on a closed port.
  const int closed = q7test::FreeTcpPort();
  view.Navigate(L"http://[::1]:" + std::to_wstring(closed) + L"/page.htm");
  ASSERT_TRUE(Serve([&] { return m_rec.Count(L"error ") == 1; })) << m_rec.Text();
  // The failed navigation must not bring the object back from an earlier page.
  EXPECT_EQ(view.GetDocumentExternal(), nullptr);

  // Destroyed here and not in TearDown, because the object is a local variable and is gone by
  // then.
  m_view.reset();
  EXPECT_EQ(external.refs, 1u) << "the view and its engine let the object go";
}

TEST_F(VrnHtmlTest, LocalFilesLoadLikeServedPagesAndWhatCannotBeReadIsANavigationError) {
  q7test::TempDir dir;
  q7test::WriteFile(dir / "local.htm",
                    "<html><head><title>Local Page</title></head><body><a href=\"next.htm\">Next</a></body></html>");
  q7test::WriteFile(dir / "next.htm", "<html><head><title>Next Local</title></head><body>Here</body></html>");
  q7test::WriteFile(dir / "notes.txt", "plain words");
  // Exactly the engine's 4 MiB document limit loads; one byte more does not.
  const std::string filler = "<html><head><title>Big</title></head><body>";
  // The filler is part of the sum, so the file is exactly 4194304 bytes long; the one written
  // after it has one byte more.
  std::string big = filler + std::string(4 * 1024 * 1024 - filler.size(), 'x');
  q7test::WriteFile(dir / "limit.htm", big);
  q7test::WriteFile(dir / "over.htm", big + "x");
  std::filesystem::create_directory(dir / "folder.htm");
  // Turns a name in the folder into the file address that the view gives back, so the comparisons
  // below use the same spelling.
  auto url = [&](const char* name) {
    std::wstring u;
    EXPECT_TRUE(GetFileUrl(plat::Utf8ToWideString((dir / name).string()), u));
    return u;
  };
  CVrnHTML& view = MakeView(url("local.htm"));
  m_rec.allow = true;
  ASSERT_TRUE(WaitDocuments(1)) << m_rec.Text();
  EXPECT_EQ(view.GetEngine()->GetUrl(), url("local.htm"));
  EXPECT_EQ(view.GetEngine()->GetTitle(), L"Local Page");
  EXPECT_EQ(m_rec.readyAtComplete, (std::vector<bool>{false, true})) << "the ready states of any other load";
  // Its relative link names the file beside it.
  plat::ui::test::Click(LinkPoint(0));
  ASSERT_TRUE(WaitDocuments(2)) << m_rec.Text();
  EXPECT_EQ(view.GetEngine()->GetTitle(), L"Next Local");
  // A link between local files passes the guard like any other link.
  EXPECT_NE(m_rec.Text().find(L"before " + url("next.htm")), std::wstring::npos) << m_rec.Text();
  view.Navigate(url("limit.htm"));
  ASSERT_TRUE(WaitDocuments(3)) << m_rec.Text();
  EXPECT_EQ(view.GetEngine()->GetTitle(), L"Big");
  view.Navigate(url("notes.txt"));
  ASSERT_TRUE(WaitDocuments(4)) << m_rec.Text();
  EXPECT_EQ(view.GetEngine()->GetUrl(), url("notes.txt"));
  struct Bad {
    const char* name;
  } bad[] = {{"missing.htm"}, {"folder.htm"}, {"over.htm"}};
  // The trace is not cleared between the files, so the expected number of errors grows by one in
  // each round.
  std::size_t errors = 0;
  for (const Bad& b : bad) {
    view.Navigate(url(b.name));
    ASSERT_TRUE(Serve([&] { return m_rec.Count(L"error ") == errors + 1; })) << b.name << m_rec.Text();
    ++errors;
    EXPECT_NE(m_rec.Text().find(L"error " + url(b.name)), std::wstring::npos) << m_rec.Text();
    // Still the four documents from before: the text file, loaded last, stays on show after each
    // failure.
    EXPECT_EQ(m_rec.Count(L"document "), 4u) << b.name;
    EXPECT_EQ(view.GetEngine()->GetUrl(), url("notes.txt")) << "a suppressed error page keeps the document";
  }
  EXPECT_TRUE(m_opened.empty());
}

TEST_F(VrnHtmlTest, KeysGoToTheProgramFirstAndABlockedRefreshKeyNeverReloads) {
  CVrnHTML& view = MakeView(Res(L"page.htm"));
  ASSERT_TRUE(WaitDocuments(1));
  view.SetFocus();
  // The focus has to be on the page's own window, since that is where a key arrives first.
  ASSERT_EQ(GetFocus(), GetWindow(view.GetHwnd(), GW_CHILD));
  // Shows that blocking and claiming each stop the reload by themselves: the page loads again only
  // in the first case, with neither set.
  struct Case {
    bool block, take;
    std::size_t reloads;
  } cases[] = {{false, false, 1}, {true, false, 0}, {false, true, 0}, {true, true, 0}};
  for (const Case& c : cases) {
    view.SetBlockRefreshKey(c.block);
    m_rec.takeKeys = c.take;
    m_rec.trace.clear();
    m_rec.keys.clear();
    plat::ui::test::Key(kVkF5);
    // Where no reload is expected there is nothing to wait for; the pump below would bring out one
    // that was started.
    if (c.reloads) {
      ASSERT_TRUE(WaitDocuments(1)) << m_rec.Text();
    }
    Pump();
    EXPECT_EQ(m_rec.Count(L"document "), c.reloads) << c.block << c.take;
    EXPECT_EQ(m_rec.keys, std::vector<UINT>{kVkF5}) << "the key-down event sees it first";
  }
}

TEST_F(VrnHtmlTest, ClicksRaiseTheContextMenuAndLeftButtonEvents) {
  CVrnHTML& view = MakeView(Res(L"second.htm"));
  ASSERT_TRUE(WaitDocuments(1));
  POINT origin{0, 0};
  // The click needs screen coordinates, so the view's corner is converted once and the offsets are
  // added to it.
  ClientToScreen(view.GetHwnd(), &origin);
  plat::ui::test::MessageSpy spy;
  plat::ui::test::Click(POINT{origin.x + 200, origin.y + 250}, plat::ui::input::Button::Right);
  Pump();
  ASSERT_EQ(m_rec.contextPoints.size(), 1u);
  // The context menu event gives its point on the screen, ready for placing a menu, while the left
  // button's point further down counts from the view's own corner.
  EXPECT_EQ(m_rec.contextPoints[0].x, origin.x + 200);
  EXPECT_EQ(m_rec.contextPoints[0].y, origin.y + 250);
  EXPECT_EQ(spy.Of(view.GetHwnd(), {WM_CONTEXTMENU}).size(), 1u);
  plat::ui::test::Click(POINT{origin.x + 30, origin.y + 40});
  ASSERT_EQ(m_rec.pressPoints.size(), 1u);
  EXPECT_EQ(m_rec.pressPoints[0].x, 30);
  EXPECT_EQ(m_rec.pressPoints[0].y, 40);
}

TEST_F(VrnHtmlTest, TheViewDeletesOnlyTheRequestsItPosted) {
  CVrnHTML& view = MakeView();
  ASSERT_TRUE(WaitDocuments(1));
  // Someone else's arguments, posted with wParam 0 and not: never deleted, never opened.
  auto foreign = std::make_unique<CVrnHTML::CNavigateArgs>(nullptr, L"https://example.invalid/foreign");
  // The same foreign pointer is posted twice with different wParam values, to show that this
  // number does not make the view take the arguments for its own.
  PostMessageW(view.GetHwnd(), CVrnHTML::kMsgNavigateNewWindow, 0, reinterpret_cast<LPARAM>(foreign.get()));
  PostMessageW(view.GetHwnd(), CVrnHTML::kMsgNavigateNewWindow, 1, reinterpret_cast<LPARAM>(foreign.get()));
  Pump();
  EXPECT_TRUE(m_opened.empty());
  EXPECT_EQ(foreign->Url, L"https://example.invalid/foreign");  // still alive: ASan sees a use after free

  // Its own request, processed once even when the message comes again.
  CVrnHTML::CNavigateArgs fromHandler(&view, L"https://example.invalid/own");
  // The request waits in the view until the loop is served, so it can be counted in between.
  ASSERT_TRUE(fromHandler.NavigateInView());
  EXPECT_EQ(view.PendingNewWindowRequests(), 1u);
  Pump();
  // Opened once, and off the list afterwards.
  EXPECT_EQ(m_opened, std::vector<std::string>{"https://example.invalid/own"});
  EXPECT_EQ(view.PendingNewWindowRequests(), 0u);

  // A view destroyed with a request pending frees it (LeakSanitizer).
  ASSERT_TRUE(fromHandler.NavigateInView());
  m_view.reset();
  Pump();
  // Still the one address from before: a request that was pending when the view went is dropped
  // and not opened.
  EXPECT_EQ(m_opened.size(), 1u);
}

TEST_F(VrnHtmlTest, FiftyViewsMadeAndDestroyedLeaveNothing) {
  FakeExternal external;
  for (int i = 0; i < 50; ++i) {
    m_rec = Recorder{};
    CVrnHTML& view = MakeView(Res(i % 2 ? L"page.htm" : L"second.htm"));
    view.SetExternal(&external);
    // Every fifth view lives until its page is complete; the others are destroyed with the load
    // still under way, which is the harder case for the engine.
    if (i % 5 == 0) {
      ASSERT_TRUE(WaitDocuments(1));
    }
    CVrnHTML::CNavigateArgs args(&view, L"https://example.invalid/");
    // Leaves a request pending as well, so the destruction that follows has to free it.
    args.NavigateInView();
    m_view.reset();
  }
  Pump();
  // Fifty views took a reference and all of them gave it back.
  EXPECT_EQ(external.refs, 1u);
  EXPECT_TRUE(m_opened.empty());
}

TEST_F(VrnHtmlTest, PrintingIsTheHandlersOnlyWhenOneClaimsIt) {
  CVrnHTML& view = MakeView();
  struct Printer {
    bool claim = false;
    std::vector<CVrnHTML::CPrintArgs> seen;
    void Print(CVrnHTML::CPrintArgs* a) {
      // Copied before handled is set, so the stored arguments are as the view sent them.
      seen.push_back(*a);
      a->handled = claim;
    }
  } printer;
  view.OnPrint.Add(new vrn::CEventHandlerImplT<Printer, CVrnHTML::CPrintArgs>(&printer, &Printer::Print));
  HDC dc = GetDC(view.GetHwnd());
  plat::ui::test::MessageSpy spy;
  for (bool claim : {false, true}) {
    printer.claim = claim;
    // SendMessageW returns when the message has been handled, so there is no need to serve the
    // loop here.
    SendMessageW(view.GetHwnd(), WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  }
  ReleaseDC(view.GetHwnd(), dc);
  // An assertion, since the entries are read by index below.
  ASSERT_EQ(printer.seen.size(), 2u);
  EXPECT_EQ(printer.seen[0].sender, nullptr);
  EXPECT_EQ(printer.seen[0].host, view.GetHwnd());
  EXPECT_EQ(printer.seen[0].dc, dc);
  EXPECT_EQ(printer.seen[0].flags, static_cast<std::uint32_t>(PRF_CLIENT));
  // Unclaimed, the default printing goes on and asks the client area to print itself.
  EXPECT_EQ(spy.Of(view.GetHwnd(), {WM_PRINTCLIENT}).size(), 1u);
}

TEST_F(VrnHtmlTest, AParentlessViewLoadsAndGoes) {
  m_view = std::make_unique<CVrnHTML>();
  m_rec.Subscribe(*m_view);
  // A window without a parent cannot have the child style, so the style is changed before Create.
  m_view->SetStyle(WS_POPUP);
  m_view->GetLocation().SetResource(L"page.htm");
  ASSERT_NE(m_view->Create(nullptr), nullptr);
  // It loads all the same: the view need not be on the screen for its page to complete.
  EXPECT_FALSE(IsWindowVisible(m_view->GetHwnd()));
  ASSERT_TRUE(WaitDocuments(1)) << m_rec.Text();
  m_view.reset();
}

// A view disabled for a text load, as the document operations leave it.
class CDisabledForLoad : public CVrnHTML {
 public:
  // Sets both halves of the state: the disabled window and the mark that it was disabled for a
  // load. The mark is a member of the base class that is open to derived classes only.
  void DisableForLoad() {
    SetEnabled(false);
    m_disabledForLoad = true;
  }
  bool DisabledForLoad() const { return m_disabledForLoad; }
};

TEST_F(VrnHtmlTest, TheCompletedDocumentReEnablesAViewDisabledForItsLoad) {
  auto view = std::make_unique<CDisabledForLoad>();
  CDisabledForLoad& v = *view;
  std::vector<bool> enabledAtNavigate;
  struct Watch {
    CDisabledForLoad* view;
    std::vector<bool>* seen;
    void Navigated(CVrnHTML::CNavigateArgs*) { seen->push_back(view->IsEnabled()); }
  } watch{&v, &enabledAtNavigate};
  v.OnNavigateComplete.Add(new vrn::CEventHandlerImplT<Watch, CVrnHTML::CNavigateArgs>(&watch, &Watch::Navigated));
  // Subscribe is not used here, so the pointer that Document reads has to be set by hand.
  m_rec.view = &v;
  v.OnDocumentComplete.Add(new vrn::CEventHandlerImplT<Recorder, CVrnHTML::CNavigateArgs>(&m_rec, &Recorder::Document));
  v.GetLocation().SetResource(L"page.htm");
  ASSERT_NE(v.Create(m_top), nullptr);
  // After Create and before the loop is served, so the load is under way but none of its events
  // has come yet.
  v.DisableForLoad();
  ASSERT_TRUE(WaitDocuments(1));
  EXPECT_EQ(enabledAtNavigate, std::vector<bool>{false}) << "a completed navigation alone does not re-enable";
  EXPECT_TRUE(v.IsEnabled());
  // The mark is cleared together with the enabling, so a later document does not enable a view
  // that was disabled for another reason.
  EXPECT_FALSE(v.DisabledForLoad());
  // Handed to the fixture, so that TearDown destroys it before its parent window.
  m_view = std::move(view);
}

TEST(VrnHtmlControls, TheFactoryMakesTheViewByItsClassName) {
  CVrnCtrlFactoryImpl factory;
  vrn::ui::rich::RegisterControls(factory);
  IVrnWindow* created = factory.Create("CVrnHTML");
  // A control from the factory is freed through its own Delete method, so the pointer carries that
  // as its deleter.
  std::unique_ptr<IVrnWindow, void (*)(IVrnWindow*)> made(created, [](IVrnWindow* w) { w->Delete(); });
  // An assertion, as the pointer is used without a check below; the cast gives null for another
  // class and also when nothing was made.
  ASSERT_NE(dynamic_cast<CVrnHTML*>(made.get()), nullptr);
  std::string name;
  made->GetTypeName(name);
  EXPECT_EQ(name, "CVrnHTML");
  auto* view = dynamic_cast<CVrnHTML*>(made.get());
  // These are the values a view has straight from the factory, before a layout or a program has
  // set anything.
  EXPECT_EQ(view->GetAlignX(), 3);
  EXPECT_EQ(view->GetWeightY(), 1);
  EXPECT_TRUE(view->GetForwardAccelerators());
  EXPECT_FALSE(view->GetBlockRefreshKey());
  EXPECT_FALSE(view->IsReady()) << "no window, no engine";
}

}  // namespace
