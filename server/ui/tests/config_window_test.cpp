// The configuration window over the headless engine and a real page server on ::1: the bridge's calls as a
// page makes them, the heart-beat watchdog on a manual clock, the retry after a failed load and the
// navigation guard.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "platform/com/bstr.h"
#include "platform/web/script_call.h"
#include "server/ui/config_window.h"
#include "server/ui/tests/ui_fixture.h"
#include "server/ui/ui_bridge.h"
#include "common/app/path_utils.h"

namespace {

using plat::web::CallScriptMember;
using plat::web::ScriptValue;
using q7::ui::CComQ7UIBridge;
using q7::ui::CConfigWindow;

// Prints each request of the window as the frame would receive it.
struct FrameDouble final : q7::ui::IConfigViewFrame {
  std::uint16_t port = 0;
  std::vector<std::wstring> calls;
  std::uint16_t GetControlPort() override { return port; }
  void ShowAddItemDlg() override { calls.push_back(L"add"); }
  void ShowEditDlg(const std::wstring& item) override { calls.push_back(L"edit [" + item + L"]"); }
  void ShowEditInputDlg(const std::wstring& item) override { calls.push_back(L"input [" + item + L"]"); }
  void ShowEditOutputDlg(const std::wstring& item, const std::wstring& output) override {
    calls.push_back(L"output [" + item + L"] [" + output + L"]");
  }
  void SelectItem(const std::wstring& item) override { calls.push_back(L"select [" + item + L"]"); }
};

// What the view raised after the window's own handlers had their say.
struct Watch {
  std::vector<std::pair<std::wstring, bool>> before;  // URL, cancelled
  int completes = 0;
  int errors = 0;
  void Before(CVrnHTML::CNavigateArgs* a) { before.emplace_back(a->Url, a->Cancel); }
  void Complete(CVrnHTML::CNavigateArgs* a) {
    if (a->Url != L"about:blank") ++completes;
  }
  void Error(CVrnHTML::CNavigateArgs*) { ++errors; }
  // Navigations that went ahead to the URL.
  int Loads(const std::wstring& url) const {
    int n = 0;
    for (const auto& [u, cancelled] : before) n += u == url && !cancelled;
    return n;
  }
};

class ConfigWindowTest : public uitest::ShellTest {
 protected:
  void SetUp() override {
    uitest::ShellTest::SetUp();
    frame.port = port;
  }
  void TearDown() override {
    window.reset();
    uitest::ShellTest::TearDown();
  }
  CConfigWindow& Make() {
    window = std::make_unique<CConfigWindow>(&frame);
    window->SetStyle(WS_POPUP | WS_VISIBLE);
    using H = vrn::CEventHandlerImplT<Watch, CVrnHTML::CNavigateArgs>;
    window->GetView()->OnBeforeNavigate.Add(new H(&watch, &Watch::Before));
    window->GetView()->OnDocumentComplete.Add(new H(&watch, &Watch::Complete));
    window->GetView()->OnNavigateError.Add(new H(&watch, &Watch::Error));
    EXPECT_NE(window->Create(nullptr), nullptr);
    window->SetWindowRect(RECT{0, 0, 640, 480});
    return *window;
  }
  // Refresh, then serve until the page has completed once more.
  void Load() {
    const int before = watch.completes;
    window->Refresh();
    ASSERT_TRUE(uitest::Serve([&] { return watch.completes > before; })) << "the page did not complete";
  }
  std::wstring Page() const { return fmt::format(L"http://[::1]:{}/q7_server.htm", port); }
  void Beat() {
    IDispatch* external = window->GetView()->GetDocumentExternal();
    ASSERT_NE(external, nullptr) << "the page may not reach the bridge";
    ASSERT_EQ(CallScriptMember(external, L"HeartBeat", {}, nullptr), S_OK);
  }

  FrameDouble frame;
  Watch watch;
  std::unique_ptr<CConfigWindow> window;
};

TEST_F(ConfigWindowTest, ThePageReachesTheFrameThroughTheBridgeItemFirst) {
  Make();
  Load();
  EXPECT_EQ(window->GetView()->GetEngine()->GetTitle(), L"Q7 Server");
  IDispatch* external = window->GetView()->GetDocumentExternal();
  ASSERT_NE(external, nullptr);
  const ScriptValue a = ScriptValue::String(L"A"), b = ScriptValue::String(L"B");
  for (const auto& [name, args] : std::vector<std::pair<std::wstring, std::vector<ScriptValue>>>{
           {L"ShowEditOutputDlg", {a, b}},
           {L"ShowEditDlg", {a}},
           {L"ShowEditInputDlg", {b}},
           {L"SelectItem", {a}},
           {L"ShowAddItemDlg", {}}}) {
    ScriptValue result = ScriptValue::Number(7);
    EXPECT_EQ(CallScriptMember(external, name, args, &result), S_OK) << name;
    EXPECT_EQ(result.kind, ScriptValue::Kind::kUndefined) << name;
  }
  EXPECT_EQ(frame.calls, (std::vector<std::wstring>{L"output [A] [B]", L"edit [A]", L"input [B]", L"select [A]",
                                                     L"add"}));
  // Null, undefined and numbers are no text: the call fails as a type mismatch and reaches nothing.
  for (const ScriptValue& wrong : {ScriptValue::Null(), ScriptValue{}, ScriptValue::Number(3)})
    EXPECT_EQ(CallScriptMember(external, L"ShowEditDlg", {wrong}, nullptr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(CallScriptMember(external, L"ShowEditDlg", {}, nullptr), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(CallScriptMember(external, L"NoSuchMember", {}, nullptr), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(frame.calls.size(), 5u);
}

TEST_F(ConfigWindowTest, ABridgeWithoutItsWindowAnswersOkAndDoesNothing) {
  Make();
  CComPtr<IVrnQ7UIBridge> bridge(window->GetBridge());  // the page's reference, say
  CComBSTR item(L"A"), output(L"B");
  EXPECT_EQ(bridge->ShowEditDlg(nullptr), S_OK);  // a null BSTR is empty text
  EXPECT_EQ(bridge->ShowEditOutputDlg(nullptr, output), S_OK);
  ASSERT_EQ(frame.calls, (std::vector<std::wstring>{L"edit []", L"output [] [B]"}));
  window.reset();
  const HRESULT results[] = {bridge->HeartBeat(),          bridge->ShowAddItemDlg(),
                             bridge->ShowEditDlg(item),    bridge->ShowEditInputDlg(item),
                             bridge->ShowEditOutputDlg(item, output), bridge->SelectItem(item)};
  for (HRESULT hr : results) EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(frame.calls.size(), 2u);
}

TEST_F(ConfigWindowTest, BeatsEverySecondKeepThePage) {
  Make();
  Load();
  Beat();
  for (int i = 0; i < 10; ++i) {
    Advance(1000);
    Beat();
  }
  EXPECT_EQ(watch.Loads(Page()), 1);
  EXPECT_EQ(requests.load(), 1);
}

TEST_F(ConfigWindowTest, APageSilentForMoreThanThreeSecondsLoadsOnceAtTheNextTick) {
  Make();
  Load();  // the timer starts now, at T
  Beat();
  Advance(3000);  // tick at T+3000: 3000 ms since the beat, not more
  Advance(1);     // 3001 ms of silence, no tick
  EXPECT_EQ(watch.Loads(Page()), 1);
  Advance(2999);  // tick at T+6000
  EXPECT_EQ(watch.Loads(Page()), 2);
  ASSERT_TRUE(uitest::Serve([&] { return watch.completes == 2; }));
  // The reload's document restarted the timer, at T+6000 again.
  Beat();
  Advance(3000);
  EXPECT_EQ(watch.Loads(Page()), 2);
  EXPECT_EQ(requests.load(), 2);
}

TEST_F(ConfigWindowTest, APageThatNeverBeatsLoadsAgainAtTheFirstTick) {
  Make();
  Load();
  Advance(2999);
  EXPECT_EQ(watch.Loads(Page()), 1);
  Advance(1);
  EXPECT_EQ(watch.Loads(Page()), 2);
}

TEST_F(ConfigWindowTest, TheTickCountersWrapBetweenBeatsReloadsNothing) {
  clock->Set((std::uint64_t{1} << 32) - 2500);
  Make();
  Load();
  Beat();
  for (int i = 0; i < 6; ++i) {  // the beats at -1500, -500, +500 ... of the counter's wrap
    Advance(1000);
    Beat();
  }
  EXPECT_LT(static_cast<std::uint32_t>(clock->NowMs()), 5000u);
  EXPECT_EQ(watch.Loads(Page()), 1);
}

TEST_F(ConfigWindowTest, ABlankDocumentStartsNoTimer) {
  Make();  // the view opens on about:blank
  ASSERT_TRUE(uitest::Serve([&] { return window->GetView()->IsReady(); }));
  Advance(10000);
  EXPECT_TRUE(watch.before.empty());
  EXPECT_EQ(requests.load(), 0);
}

TEST_F(ConfigWindowTest, AFailedLoadIsTriedAgainAfterASecondNotBefore) {
  frame.port = static_cast<std::uint16_t>(q7test::FreeTcpPort());  // nothing listens there
  Make();
  window->Refresh();
  ASSERT_TRUE(uitest::Serve([&] { return watch.errors == 1; }));
  plat::ui::test::Pump();
  const std::wstring page = fmt::format(L"http://[::1]:{}/q7_server.htm", frame.port);
  EXPECT_EQ(watch.Loads(page), 1);  // no retry at once
  Advance(999);
  EXPECT_EQ(watch.Loads(page), 1);
  Advance(1);
  EXPECT_EQ(watch.Loads(page), 2);
  ASSERT_TRUE(uitest::Serve([&] { return watch.errors == 2; }));
  EXPECT_EQ(watch.completes, 0);
}

TEST_F(ConfigWindowTest, LinksOutOfThePageAreCancelledThePageAndResourcesPass) {
  Make();
  Load();
  watch.before.clear();
  const std::wstring resource = L"res://" + GetModulePath() + L"/main.htm";
  for (const std::wstring& url : {std::wstring(L"http://example.invalid/elsewhere"),
                                  fmt::format(L"http://[::1]:{}/other.htm", port), Page(), resource})
    window->GetView()->GetEngine()->Navigate(url);
  ASSERT_EQ(watch.before.size(), 4u);
  EXPECT_TRUE(watch.before[0].second);
  EXPECT_TRUE(watch.before[1].second);   // same origin, but not the page
  EXPECT_FALSE(watch.before[2].second);
  EXPECT_FALSE(watch.before[3].second);
}

}  // namespace
