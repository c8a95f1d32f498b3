// The WebKit engine's document side under a private Xvfb: program text read back as the body, the find
// script injected into the page, design mode with editing commands and their states, and an evaluation
// that a busy page never answers given up after its bound while the layer's timers keep firing, with an
// evaluation asked for during that wait refused.
#include "platform/gtk/tests/gtk_fixture.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/web/engine.h"

namespace {

// Drives a live engine and checks what the page reports back. SetUp attaches one engine to a child
// window, Load waits on the counter that Events raises, and Eval turns a script's answer into text
// to compare. Conditions are polled through Serve, because the engine hands over its events from
// the same thread's message loop and a blocking wait here would hold them back.
const wchar_t kHostClass[] = L"GtkWebDocumentTest";

struct Events : plat::web::IEngineEvents {
  int documents = 0;
  bool BeforeNavigate(const plat::web::Navigation&) override { return true; }
  void NavigateComplete(const std::wstring&) override {}
  void DocumentComplete(const std::wstring&) override { ++documents; }
  bool NavigateError(const std::wstring&, int) override { return false; }
  void CommandStateChange(int, bool) override {}
  void ReadyStateChanged(int) override {}
  void ContextMenu(POINT) override {}
  bool KeyDown(const MSG&) override { return false; }
  void LeftPress(POINT) override {}
  DWORD DropUriList(const std::string&, POINT, DWORD, DWORD) override { return 0; }
};

// Each test gets its own engine, event counter and windows. TearDown resets the engine before
// destroying the windows, so its destructor still finds a live host to detach the view from.
class GtkWebDocumentTest : public gtktest::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    // The base set-up may skip or fail, and a return there does not stop this method. No engine or
    // window may be made in that case.
    if (IsSkipped() || HasFatalFailure()) return;
    RegisterClass(kHostClass, DefWindowProcW);
    HWND frame = Make(kHostClass, WS_POPUP | WS_VISIBLE, RECT{100, 100, 440, 340});
    m_host = Make(kHostClass, WS_CHILD | WS_VISIBLE, RECT{20, 20, 320, 220}, frame);
    m_engine = plat::web::CreateEngine();
    ASSERT_STREQ(m_engine->Kind(), "webkit");
    ASSERT_TRUE(m_engine->Attach(m_host, &m_events));
  }
  void TearDown() override {
    m_engine.reset();
    DestroyWindows();
  }
  // Loads program text and waits for its document.
  bool Load(const std::wstring& html) {
    // Taken before the load, so a document finished earlier in the test cannot satisfy the wait.
    const int before = m_events.documents;
    m_engine->LoadHtml(html);
    return Serve([&] { return m_events.documents > before && m_engine->GetReadyState() == plat::web::kComplete; });
  }
  std::wstring Eval(const std::wstring& script) {
    // On failure this stays empty and the expectation records the error; the caller goes on.
    std::wstring out;
    EXPECT_EQ(m_engine->Evaluate(script, &out), S_OK) << plat::WideToUtf8String(script);
    return out;
  }

  HWND m_host = nullptr;
  Events m_events;
  std::unique_ptr<plat::web::IEngine> m_engine;
};

TEST_F(GtkWebDocumentTest, TheBodyReadsBackAndTheFindScriptHighlightsInThePage) {
  ASSERT_TRUE(Load(L"<html><body><p>ABC x abc</p></body></html>"));
  std::wstring body;
  ASSERT_TRUE(m_engine->GetBodyHtml(body));
  EXPECT_EQ(body, L"<body><p>ABC x abc</p></body>");
  ASSERT_TRUE(Serve([&] { return Eval(L"typeof window.__vrnHtml") == L"object"; })) << "the script was injected";
  // Both ABC and abc match, so the search ignores case and the count is 2. The body read
  // afterwards keeps each word's own spelling inside its span.
  EXPECT_EQ(Eval(L"String(window.__vrnHtml.highlight(\"abc\"))"), L"2");
  ASSERT_TRUE(m_engine->GetBodyHtml(body));
  const std::wstring span = L"<span id=\"vrn_html_hilite\" style=\"color:black; background-color:yellow\">";
  EXPECT_EQ(body, L"<body><p>" + span + L"ABC</span> x " + span + L"abc</span></p></body>");
  EXPECT_EQ(Eval(L"String(window.__vrnHtml.find(\"abc\", 1, false))"), L"true");
  EXPECT_EQ(Eval(L"getSelection().toString()"), L"ABC");
}

TEST_F(GtkWebDocumentTest, DesignModeSelectAllAndBoldMakeTheTextBold) {
  ASSERT_TRUE(Load(L"<html><body><p>make me bold</p></body></html>"));
  EXPECT_FALSE(m_engine->QueryCommandState(L"bold"));
  ASSERT_TRUE(m_engine->SetDesignMode(true));
  EXPECT_EQ(m_engine->ExecEditCommand(L"selectAll", std::nullopt, nullptr), S_OK);
  // The select-all command is only handed to WebKit, and S_OK does not say it has finished. Bold
  // must wait until the selection is really there.
  ASSERT_TRUE(Serve([&] { return Eval(L"getSelection().toString()") == L"make me bold"; }));
  EXPECT_EQ(m_engine->ExecEditCommand(L"bold", std::nullopt, nullptr), S_OK);
  EXPECT_TRUE(m_engine->QueryCommandState(L"bold"));
  EXPECT_TRUE(m_engine->QueryCommandEnabled(L"bold"));
  EXPECT_EQ(m_engine->ExecEditCommand(L"foreColor", std::wstring(L"#010203"), nullptr), S_OK);
  std::wstring color;
  ASSERT_TRUE(m_engine->QueryCommandValue(L"foreColor", color));
  // The value comes back in the page's computed form: the bytes 01, 02 and 03 read as 1, 2 and 3.
  EXPECT_EQ(color, L"rgb(1, 2, 3)");
  std::wstring body;
  ASSERT_TRUE(m_engine->GetBodyHtml(body));
  EXPECT_NE(body.find(L"<b>"), std::wstring::npos) << plat::WideToUtf8String(body);
  EXPECT_EQ(m_engine->PasteHtml(L"<i>pasted</i>", true), S_OK);
  ASSERT_TRUE(m_engine->GetBodyHtml(body));
  EXPECT_NE(body.find(L"<i>pasted</i>"), std::wstring::npos) << plat::WideToUtf8String(body);
  EXPECT_EQ(body.find(L"make me bold"), std::wstring::npos) << "the selection was cleared first";
}

// The state is static because a timer procedure receives no pointer of the caller's.
struct TimerWatch {
  static inline int fired = 0;
  static inline HRESULT nested = S_OK;
  static inline plat::web::IEngine* engine = nullptr;
  static void Tick(HWND, UINT, UINT_PTR, DWORD) {
    // The count rises on each tick, but only the first one, which falls inside the wait, tries the
    // nested evaluation.
    if (fired++ == 0 && engine) nested = engine->Evaluate(L"1", nullptr);
  }
};

TEST_F(GtkWebDocumentTest, ABusyPageFailsAnEvaluationAfterItsBoundWhileTimersFire) {
  ASSERT_TRUE(Load(L"<html><body><p>busy</p></body></html>"));
  EXPECT_EQ(Eval(L"1 + 1"), L"2");
  TimerWatch::fired = 0;
  TimerWatch::engine = m_engine.get();
  const UINT_PTR timer = SetTimer(m_host, 7, 50, &TimerWatch::Tick);
  ASSERT_NE(timer, 0u);
  const auto start = std::chrono::steady_clock::now();
  // The endless loop runs in the web process, so this thread can go on serving timers until the
  // bound ends the wait.
  EXPECT_EQ(m_engine->Evaluate(L"while (true) {}", nullptr), plat::web::kEvaluateTimeout);
  const auto waited = std::chrono::steady_clock::now() - start;
  KillTimer(m_host, timer);
  TimerWatch::engine = nullptr;
  EXPECT_GE(waited, std::chrono::milliseconds(plat::web::kEvaluateLimitMs));
  EXPECT_GT(TimerWatch::fired, 2) << "the layer's timers kept firing during the wait";
  EXPECT_EQ(TimerWatch::nested, plat::web::kEvaluateBusy) << "an evaluation inside the wait is refused";
}

}  // namespace
