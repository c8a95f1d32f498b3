// The application object against the windowless frame, in one process: its members, its options and
// recent list, its events and the queue that carries them from the I/O threads.
#include <deque>
#include <utility>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/app/app_context.h"
#include "common/app/async_execute.h"
#include "common/app/prefs_mgr.h"
#include "common/app/vrn_string.h"
#include "platform/base/clock.h"
#include "platform/com/connection_point.h"
#include "platform/ui/window.h"
#include "q7_version.h"
#include "server/app/app_services.h"
#include "server/app/application_object.h"
#include "server/app/main_frame.h"
#include "platform/base/unicode.h"
#include "platform/com/com_error.h"
#include "server/app/server_controller.h"
#include "server/core/context.h"
#include "tests/log_capture/log_capture.h"
#include "tests/temp_home.h"

namespace {

using q7::CAutomationEventQueue;
using q7::CWindowlessMainFrame;

// A client's sink: answers the event interface, records each call, and runs what the test asks of it
// inside the call.
class CSink final : public _IVrnQ7ApplicationEvents {
 public:
  struct Call {
    DISPID id;
    std::vector<std::wstring> args;  // rgvarg order: index 0 first
  };

  // All three interface ids lead to the same pointer, as the event interface is the sink's only
  // base; anything else gets null and E_NOINTERFACE.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == uuidof<IUnknown>() || riid == uuidof<IDispatch>() || riid == _IVrnQ7ApplicationEvents::kIID) {
      *ppv = static_cast<_IVrnQ7ApplicationEvents*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The count starts at 0, so the first CComPtr brings it to 1. It is a plain long: a sink has to
  // be used on one thread.
  ULONG AddRef() override { return static_cast<ULONG>(++m_refs); }
  ULONG Release() override {
    const long n = --m_refs;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Keeps the arguments in the order they arrive and notes one that is not a string as "?".
  // Without params the argument list stays empty.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    Call call{id, {}};
    for (UINT i = 0; params && i < params->cArgs; ++i)
      call.args.push_back(params->rgvarg[i].vt == VT_BSTR ? std::wstring(BstrView(params->rgvarg[i].bstrVal)) : L"?");
    // Recorded before the action runs, so calls made from inside onCall are listed after this one.
    calls.push_back(std::move(call));
    CComPtr<IUnknown> keep(this);  // the action may drop the test's last reference elsewhere
    if (onCall) onCall();
    // Read after the action, which may have dropped the last outside reference; keep still holds
    // the sink at this point.
    return answer;
  }

  std::vector<Call> calls;
  std::function<void()> onCall;
  // What Invoke returns; a failure code here makes the sink play a broken client.
  HRESULT answer = S_OK;

 private:
  // Private, so a sink cannot live on the stack and ends through Release.
  ~CSink() = default;
  long m_refs = 0;
};

CComPtr<CSink> MakeSink() { return CComPtr<CSink>(new CSink); }

// A client's application object and its connection point.
struct Client {
  // Uses EXPECT rather than ASSERT, since a fatal assertion returns from its function and cannot
  // be used in a constructor.
  Client() {
    EXPECT_EQ(CComQ7Application::Create(nullptr, uuidof<IVrnQ7Application>(), reinterpret_cast<void**>(&app)), S_OK);
    CComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(app->QueryInterface(uuidof<IConnectionPointContainer>(), reinterpret_cast<void**>(&container)), S_OK);
    EXPECT_EQ(container->FindConnectionPoint(_IVrnQ7ApplicationEvents::kIID, &point), S_OK);
  }
  // Returns the cookie that Unadvise needs to end this one connection.
  DWORD Advise(CSink* sink) {
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(static_cast<_IVrnQ7ApplicationEvents*>(sink), &cookie), S_OK);
    return cookie;
  }
  CComPtr<IVrnQ7Application> app;
  // Declared after app, so it is released before the object it belongs to.
  CComPtr<IConnectionPoint> point;
};

// Work posted to the UI thread waits here until the test runs it.
struct Poster {
  std::deque<std::function<void()>> work;
  // The returned function captures this, so the Poster must outlive whoever posts through it; the
  // fixture declares it ahead of the frame for that order. It answers true each time: the work
  // counts as accepted.
  CWindowlessMainFrame::Poster Get() {
    return [this](std::function<void()> fn) {
      work.push_back(std::move(fn));
      return true;
    };
  }
  // Takes each function off the queue before running it, because the function may post more work
  // or call Drain itself. Work added meanwhile is run by the same loop, so the queue is empty on
  // return.
  void Drain() {
    while (!work.empty()) {
      auto fn = std::move(work.front());
      work.pop_front();
      fn();
    }
  }
};

class ApplicationObject : public ::testing::Test {
 protected:
  // The frame comes last, after the services and the window for posted calls exist. It is not
  // ready yet, so a test that calls members right away has to call Ready first.
  void SetUp() override {
    ASSERT_TRUE(InitAppServices());
    CreateAsyncExecuteWindow();
    StartupEvent().Reset();  // each test starts before its frame is ready
    frame = std::make_unique<CWindowlessMainFrame>(Options(), poster.Get());
  }
  // Clients let go of their objects while the frame still exists. Work left in the queue then runs
  // before the window and the services it may use are taken down.
  void TearDown() override {
    clients.clear();
    frame.reset();
    poster.Drain();
    DestroyAsyncExecuteWindow();
    ShutdownAppServices();
  }
  void Ready() { StartupEvent().Set(); }
  // Name and Version as q7's own file answers them.
  static CWindowlessMainFrame::Options Options() {
    CWindowlessMainFrame::Options options;
    // The link names the running test program, so q7 is expected in the same folder.
    options.versionFile = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7").wstring();
    return options;
  }
  IPrefsMgr* Prefs() { return GetAppContext()->GetPrefsMgr(); }

  // Declared first and so destroyed last, after everything that may use files in it.
  q7test::TempHome home;
  Poster poster;
  std::unique_ptr<CWindowlessMainFrame> frame;
  std::vector<std::unique_ptr<Client>> clients;
  // Each client sits in its own allocation, so a reference stays valid when the vector grows, even
  // if a sink adds a client in the middle of a walk.
  Client& NewClient() { return *clients.emplace_back(std::make_unique<Client>()); }
};

TEST_F(ApplicationObject, MembersAnswerFromTheFrameAndFailOnceItIsGone) {
  Ready();
  Client& c = NewClient();
  CComBSTR name, version, pkg;
  ASSERT_EQ(c.app->get_Name(&name), S_OK);
  EXPECT_EQ(name.View(), Q7_FILE_DESCRIPTION);
  ASSERT_EQ(c.app->get_Version(&version), S_OK);
  EXPECT_EQ(version.View(), Q7_FILE_VERSION);
  // No installer version until its preference holds one.
  EXPECT_EQ(c.app->get_PkgVersion(&pkg), S_FALSE);
  EXPECT_FALSE(pkg);
  Prefs()->SetString("Voren.QM.InstallerVersion", L"7.2 \u00e9");
  ASSERT_EQ(c.app->get_PkgVersion(&pkg), S_OK);
  EXPECT_EQ(pkg.View(), L"7.2 \u00e9");
  // Starts as true, so the false below must have been written by the call.
  VARIANT_BOOL visible = VARIANT_TRUE;
  EXPECT_EQ(c.app->get_Visible(&visible), S_OK);
  EXPECT_EQ(visible, VARIANT_FALSE);
  // Setting it succeeds but changes nothing: without a window the frame goes on answering false.
  EXPECT_EQ(c.app->put_Visible(VARIANT_TRUE), S_OK);
  EXPECT_EQ(c.app->get_Visible(&visible), S_OK);
  EXPECT_EQ(visible, VARIANT_FALSE);
  EXPECT_EQ(c.app->ShowHelp(), S_OK);
  EXPECT_EQ(c.app->HelpSendFeedback(), S_OK);
  // No configuration open: empty texts and no items.
  CComPtr<IVrnConfig> config;
  ASSERT_EQ(c.app->get_Config(&config), S_OK);
  CComBSTR configName, configPath;
  EXPECT_EQ(config->get_Name(&configName), S_OK);
  EXPECT_EQ(configName.View(), L"");
  EXPECT_EQ(config->get_Path(&configPath), S_OK);
  CComPtr<IVrnQ7Items> items;
  ASSERT_EQ(config->get_Items(&items), S_OK);
  // A start value no count can have, so the 0 below is a real answer.
  LONG itemCount = -1;
  EXPECT_EQ(items->get_Count(&itemCount), S_OK);
  EXPECT_EQ(itemCount, 0);
  CComPtr<IVrnQ7Item> none;
  // An index past the end is not an error: it gives S_FALSE and a null item.
  EXPECT_EQ(items->get_Index(0, &none), S_FALSE);
  EXPECT_EQ(none.Get(), nullptr);

  // From here the members have no frame to ask. The configuration object fetched earlier is in the
  // table too, as it has to fail in the same way.
  CComQ7Application::ClearMainFrame();
  // Each entry is a lambda, so its call is made in the loop below and a failure names the member.
  // The outputs are fresh locals, so none carries over to the next call.
  const std::vector<std::pair<const char*, std::function<HRESULT()>>> waiting = {
      {"Name", [&] { CComBSTR b; return c.app->get_Name(&b); }},
      {"Version", [&] { CComBSTR b; return c.app->get_Version(&b); }},
      {"PkgVersion", [&] { CComBSTR b; return c.app->get_PkgVersion(&b); }},
      {"Visible", [&] { VARIANT_BOOL v; return c.app->get_Visible(&v); }},
      {"put Visible", [&] { return c.app->put_Visible(VARIANT_TRUE); }},
      {"ShowHelp", [&] { return c.app->ShowHelp(); }},
      {"ShowHelpAbout", [&] { return c.app->ShowHelpAbout(); }},
      {"HelpSendFeedback", [&] { return c.app->HelpSendFeedback(); }},
      {"Exit", [&] { return c.app->Exit(); }},
      {"ConfigNew", [&] { return c.app->ConfigNew(); }},
      {"ConfigOpen", [&] { return c.app->ConfigOpen(); }},
      {"ConfigLoad", [&] { return c.app->ConfigLoad(CComBSTR(L"/x.q7cfg")); }},
      {"RecentConfigs", [&] { CComPtr<IVrnRecentFiles> r; return c.app->get_RecentConfigs(&r); }},
      {"ShowOptions", [&] { return c.app->ShowOptions(); }},
      {"CheckForUpdates", [&] { return c.app->CheckForUpdates(); }},
      {"RegisterVirtualFolder", [&] { return c.app->RegisterVirtualFolder(CComBSTR(L"/f"), nullptr); }},
      {"RevokeVirtualFolder", [&] { return c.app->RevokeVirtualFolder(CComBSTR(L"/f")); }},
      {"Config.Name", [&] { CComBSTR b; return config->get_Name(&b); }},
      {"Config.Items", [&] { CComPtr<IVrnQ7Items> i; return config->get_Items(&i); }},
  };
  for (const auto& [member, call] : waiting) EXPECT_EQ(call(), E_FAIL) << member;
  EXPECT_TRUE(poster.work.empty()) << "a member reached the frame";
  // Puts the frame back, so that teardown starts from the same state as in the other tests.
  CComQ7Application::SetMainFrame(frame.get());
}

// A load that cannot be a configuration is refused before anything changes, saying why through the
// exception information; the members whose dialogs the frame does not show answer E_NOTIMPL.
TEST_F(ApplicationObject, ConfigLoadRefusesWhatIsNoConfigurationAndMissingDialogsAreNotImplemented) {
  Ready();
  Client& c = NewClient();
  // There must be a running configuration to lose; its pointer is compared after each refused
  // load.
  ASSERT_TRUE(frame->OnNew());
  q7::CConfig* before = frame->GetController();
  // Well-formed XML without a version, so this case gets past the parser and is refused for its
  // content, unlike the empty file.
  q7test::WriteFile(home / "channels.xml", "<?xml version=\"1.0\"?>\n<Voren.Storage><Telemetry><Decode/></Telemetry></Voren.Storage>\n");
  q7test::WriteFile(home / "empty.q7cfg", "");
  // Each row gives a file, the result code and a piece of the expected explanation. The missing
  // file answers with the Windows code for "file not found", the empty name with E_INVALIDARG.
  const struct {
    std::wstring file;
    HRESULT hr;
    const wchar_t* why;
  } cases[] = {
      {(home / "gone.q7cfg").wstring(), HRESULT(0x80070002u), L"No such file"},
      {L"", E_INVALIDARG, L"no file name"},
      {(home / "channels.xml").wstring(), E_FAIL, L"no version: not a configuration"},
      {(home / "empty.q7cfg").wstring(), E_FAIL, L"the file is empty"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(plat::WideToUtf8String(one.file));
    EXPECT_EQ(c.app->ConfigLoad(CComBSTR(one.file.c_str())), one.hr);
    // What the dispatch layer hands the caller as the exception information (ProtocolRun sees it on the wire).
    const com::ErrorDescription said = com::TakeErrorDescription();
    EXPECT_TRUE(said.set);
    // The message must quote the name as it was passed; for the empty name this looks for two
    // apostrophes in a row.
    EXPECT_NE(said.description.find(L"'" + one.file + L"'"), std::wstring::npos) << plat::WideToUtf8String(said.description);
    EXPECT_NE(said.description.find(one.why), std::wstring::npos) << plat::WideToUtf8String(said.description);
    EXPECT_EQ(frame->GetController(), before) << "the running configuration was replaced";
  }
  EXPECT_EQ(c.app->ConfigOpen(), E_NOTIMPL);
  EXPECT_EQ(c.app->ShowHelpAbout(), E_NOTIMPL);
  EXPECT_EQ(c.app->ShowOptions(), E_NOTIMPL);
  EXPECT_EQ(c.app->CheckForUpdates(), E_NOTIMPL);
}

// Timer ticks counted while a member waits for the frame; the third one lets a posted task ready it.
int g_ticks = 0;
// The timer callback is a plain function pointer that cannot capture, so the test hands it the
// clock through this global. The test's shared pointer owns the clock.
plat::ManualClock* g_clock = nullptr;
// Time stands still unless someone moves it, so each tick pushes the clock on by 10, the timer's
// interval, to make the next one due. The third tick posts the task instead of setting the event
// itself, so the waiting member has to serve posted work as well as timers.
void Tick(HWND window, UINT, UINT_PTR, DWORD) {
  g_clock->Advance(10);
  if (++g_ticks == 3) PostAsyncLambda(window, [] { StartupEvent().Set(); });
}

TEST_F(ApplicationObject, AMemberCalledEarlyWaitsServingMessagesUntilTheFrameIsReady) {
  auto clock = std::make_shared<plat::ManualClock>(1000);
  plat::SetClock(clock);
  g_ticks = 0;
  g_clock = clock.get();
  Client& c = NewClient();
  HWND window = GetAsyncExecuteWindow();
  ASSERT_NE(SetTimer(window, 87, 10, &Tick), 0u);
  // The first push: it is served inside the waiting call and takes the clock from 1000 to 1010,
  // which makes the first tick due.
  PostAsyncLambda(window, [&] { clock->Advance(10); });
  CComBSTR name;
  // Blocks until the event is set, and the messages that set it are served by this very call. If
  // it waited without serving them, the test would hang here.
  EXPECT_EQ(c.app->get_Name(&name), S_OK);
  // The third tick has already moved the clock on, so a fourth is due; a count of 3 means the
  // posted task was served first and ended the wait.
  EXPECT_EQ(g_ticks, 3);
  EXPECT_TRUE(StartupEvent().IsSet());
  EXPECT_EQ(name.View(), Q7_FILE_DESCRIPTION);
  // The timer goes before the clock does, because Tick writes through g_clock and the clock ends
  // with this test.
  KillTimer(window, 87);
  plat::SetClock(nullptr);
}

TEST_F(ApplicationObject, RecentConfigsIsOneSnapshotPerClientAndTheFramesOwnFollowsTheList) {
  Ready();
  frame->GetRecentConfigs().Add(L"first", (home / "first.q7cfg").wstring());
  Client& c = NewClient();
  CComPtr<IVrnRecentFiles> one, two;
  ASSERT_EQ(c.app->get_RecentConfigs(&one), S_OK);
  // Added after the client took its list, so that list must go on showing one entry while the
  // frame's own shows two.
  frame->GetRecentConfigs().Add(L"second", (home / "second.q7cfg").wstring());
  ASSERT_EQ(c.app->get_RecentConfigs(&two), S_OK);
  EXPECT_EQ(one.Get(), two.Get());
  LONG count = 0;
  EXPECT_EQ(two->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
  // The frame's own object makes a new one after a reset.
  CComQ7Application* own = frame->GetOwnApplicationObject();
  ASSERT_NE(own, nullptr);
  CComPtr<IVrnRecentFiles> before, after;
  ASSERT_EQ(own->get_RecentConfigs(&before), S_OK);
  own->ResetRecentConfigs();
  ASSERT_EQ(own->get_RecentConfigs(&after), S_OK);
  // Both objects are still held here, so a new object at a reused address cannot pass for the old
  // one.
  EXPECT_NE(before.Get(), after.Get());
  EXPECT_EQ(after->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  // The configuration object: one while kept, a new one after the reset.
  CComPtr<IVrnConfig> config, same, renewed;
  ASSERT_EQ(c.app->get_Config(&config), S_OK);
  ASSERT_EQ(c.app->get_Config(&same), S_OK);
  EXPECT_EQ(config.Get(), same.Get());
  config = nullptr;
  ASSERT_EQ(own->get_Config(&config), S_OK);
  // The same reset also drops the kept configuration object, although its name speaks of the
  // recent list.
  own->ResetRecentConfigs();
  ASSERT_EQ(own->get_Config(&renewed), S_OK);
  EXPECT_NE(config.Get(), renewed.Get());
}

TEST_F(ApplicationObject, OptionsHoldTheStartupFlagAndOnlyItReachesThePreferences) {
  Ready();
  Client& c = NewClient();
  CComPtr<IVrnProperties> options, again;
  ASSERT_EQ(c.app->get_Options(&options), S_OK);
  ASSERT_EQ(c.app->get_Options(&again), S_OK);
  EXPECT_EQ(options.Get(), again.Get());
  LONG count = 0;
  EXPECT_EQ(options->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
  CComPtr<IVrnProperty> mru;
  ASSERT_EQ(options->get_Index(0, &mru), S_OK);
  CComBSTR name;
  CComVariant value;
  EXPECT_EQ(mru->get_Name(&name), S_OK);
  EXPECT_EQ(name.View(), L"Startup.OpenMRU");
  EXPECT_EQ(mru->get_Value(&value), S_OK);
  EXPECT_EQ(value.vt, VT_BOOL);
  EXPECT_EQ(value.boolVal, VARIANT_FALSE);

  // The default of -1 tells a preference that was never written from one stored as 0.
  const auto stored = [&] { return Prefs()->GetInt("Voren.QM.Preferences.LoadPrevConfig", -1); };
  // A number is accepted for the boolean option and stored as 1.
  EXPECT_EQ(mru->put_Value(CComVariant(LONG(1))), S_OK);
  EXPECT_EQ(stored(), 1);
  // Written to the hive at once: a new preference manager reads it back.
  Prefs()->LoadAll();
  EXPECT_EQ(stored(), 1);
  // A text that is no boolean is refused, and the stored 1 stays as it was.
  EXPECT_EQ(mru->put_Value(CComVariant(L"x")), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(stored(), 1);
  EXPECT_EQ(mru->put_Value(CComVariant(false)), S_OK);
  EXPECT_EQ(stored(), 0);
  CComPtr<IVrnProperty> other;
  // The name differs from the startup option by its case and one more character, so a comparison
  // by prefix would write the preference. The stored 0 must stay.
  ASSERT_EQ(options->Add(CComBSTR(L"startup.openmru2"), CComVariant(false), &other), S_OK);
  EXPECT_EQ(other->put_Value(CComVariant(true)), S_OK);
  EXPECT_EQ(stored(), 0);
  // Another client's collection reads the flag as it is now.
  EXPECT_EQ(mru->put_Value(CComVariant(true)), S_OK);
  // Made after the flag was switched on again, so its collection has to start from the preference
  // and not from the default of false.
  Client& d = NewClient();
  CComPtr<IVrnProperties> theirs;
  ASSERT_EQ(d.app->get_Options(&theirs), S_OK);
  CComPtr<IVrnProperty> theirMru;
  ASSERT_EQ(theirs->get_Index(0, &theirMru), S_OK);
  CComVariant on;
  theirMru->get_Value(&on);
  EXPECT_EQ(on.boolVal, VARIANT_TRUE);
}

TEST_F(ApplicationObject, EventsReachEveryClientsSinksInOrderWithOutputAtIndexZero) {
  Ready();
  Client& a = NewClient();
  Client& b = NewClient();
  CComPtr<CSink> sa = MakeSink(), sb = MakeSink();
  a.Advise(sa.Get());
  b.Advise(sb.Get());
  EXPECT_EQ(frame->GetApplicationObjects().Size(), 2u);
  frame->PostItemDataArrived(L"Simulator", L"Live");
  // Placed between two item events, so the checks below also show that the two kinds share one
  // order.
  frame->PostConfigChanged();
  frame->PostItemDataArrived(L"Sim2", L"Live");
  poster.Drain();
  for (CSink* s : {sa.Get(), sb.Get()}) {
    ASSERT_EQ(s->calls.size(), 3u);
    EXPECT_EQ(s->calls[0].id, 2);
    // Posted as item, then output, but received the other way round: a dispatch call lists its
    // arguments from last to first, so the output is at index 0.
    EXPECT_EQ(s->calls[0].args, (std::vector<std::wstring>{L"Live", L"Simulator"}));
    EXPECT_EQ(s->calls[1].id, 1);
    EXPECT_TRUE(s->calls[1].args.empty());
    EXPECT_EQ(s->calls[2].args, (std::vector<std::wstring>{L"Live", L"Sim2"}));
  }
}

TEST_F(ApplicationObject, AFailingSinkIsUnadvisedAfterTheWalkAndTheOthersGoOn) {
  Ready();
  Client& c = NewClient();
  CComPtr<CSink> bad = MakeSink(), good = MakeSink();
  bad->answer = E_FAIL;
  const DWORD badCookie = c.Advise(bad.Get());
  c.Advise(good.Get());
  // Two events are needed: the first reaches both sinks and ends the failing one's connection, the
  // second reaches the good one alone. That gives one call against two.
  frame->PostConfigChanged();
  frame->PostConfigChanged();
  poster.Drain();
  EXPECT_EQ(bad->calls.size(), 1u);
  EXPECT_EQ(good->calls.size(), 2u);
  // The cookie is no longer known, which shows that the connection itself was removed and not just
  // skipped.
  EXPECT_EQ(c.point->Unadvise(badCookie), CONNECT_E_NOCONNECTION);
}

TEST_F(ApplicationObject, SinksMayUnadviseOthersOrReleaseTheObjectMidWalk) {
  Ready();
  Client& a = NewClient();
  Client& b = NewClient();
  CComPtr<CSink> first = MakeSink(), second = MakeSink(), releaser = MakeSink(), late = MakeSink();
  const DWORD firstCookie = a.Advise(first.Get());
  const DWORD secondCookie = a.Advise(second.Get());
  (void)firstCookie;
  // The first sink unadvises the second before the walk reaches it.
  first->onCall = [&] { a.point->Unadvise(secondCookie); };
  // b's sink lets go of b's object (and its point) while b fires; a new client comes meanwhile.
  b.Advise(releaser.Get());
  // Lets go of the point and then of the object, the client's last references, while that object
  // is firing. The check on b.app makes this happen once. The reference b stays good although
  // NewClient grows the vector, as each client has its own allocation.
  releaser->onCall = [&] {
    if (!b.app) return;
    b.point = nullptr;
    b.app = nullptr;
    NewClient().Advise(late.Get());
  };
  frame->PostConfigChanged();
  poster.Drain();
  EXPECT_EQ(first->calls.size(), 1u);
  // Its connection was removed by the first sink during the same firing, so the walk must look at
  // the live connections and not at a stale copy.
  EXPECT_EQ(second->calls.size(), 0u);
  EXPECT_EQ(releaser->calls.size(), 1u);
  EXPECT_EQ(late->calls.size(), 0u) << "a client made during the walk is not in it";
  EXPECT_EQ(frame->GetApplicationObjects().Size(), 2u);  // a and the new client
  // The second event shows the list after the changes: the first sink is called again, and the
  // late client now takes part.
  frame->PostConfigChanged();
  poster.Drain();
  EXPECT_EQ(first->calls.size(), 2u);
  EXPECT_EQ(late->calls.size(), 1u);
}

TEST_F(ApplicationObject, FiringsNeverNestWhenASinkServesWorkInsideItsCall) {
  Ready();
  Client& c = NewClient();
  CComPtr<CSink> sink = MakeSink();
  c.Advise(sink.Get());
  int depth = 0, deepest = 0;
  int posted = 0;
  // Like a remote call's wait, each call serves the queued work; the first calls post more events.
  sink->onCall = [&] {
    // Counts the calls that are open at the same time; the highest value seen is checked at the
    // end.
    deepest = std::max(deepest, ++depth);
    if (posted < 3) {
      ++posted;
      frame->PostItemDataArrived(L"i", L"o" + std::to_wstring(posted));
    }
    // The call for o0 has just posted o1 and drains the queue here. That must not fire o1 inside
    // the open call; it has to wait until this call has returned.
    poster.Drain();
    --depth;
  };
  frame->PostItemDataArrived(L"i", L"o0");
  poster.Drain();
  EXPECT_EQ(deepest, 1);
  // o0 comes from the test and o1 to o3 from the first three calls, so four calls arrive, in the
  // order they were posted.
  ASSERT_EQ(sink->calls.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(sink->calls[i].args[0], L"o" + std::to_wstring(i));
}

// An outer object that aggregates an application object and answers its interfaces through it.
class COuter final : public IUnknown {
 public:
  // An outer object has to ask for IUnknown and gets the inner object's own one, which does not
  // count on the outer. This reference is the one that Release gives back.
  COuter() {
    EXPECT_EQ(CComQ7Application::Create(this, uuidof<IUnknown>(), reinterpret_cast<void**>(&m_inner)), S_OK);
  }
  // IUnknown is answered by the outer object itself, so that the aggregate has one identity. Other
  // interfaces come from the inner object, and their references count on the outer.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == uuidof<IUnknown>()) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_inner->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override {
    const long n = --refs;
    if (n == 0) {
      // With the count at 1, an AddRef and Release from the inner object's teardown go to 2 and
      // back to 1. From 0 they would reach 0 again and start a second deletion.
      refs = 1;  // the inner object's last calls may count on us
      m_inner->Release();
      delete this;
    }
    return static_cast<ULONG>(n);
  }
  long refs = 0;

 private:
  // A raw pointer, because Release must give it up at a set moment: after the count is raised and
  // before the outer object is deleted.
  IUnknown* m_inner = nullptr;
};

TEST_F(ApplicationObject, AnAggregatedObjectHearsEventsCountedOnItsOuterObjectAndLeavesTheListWithIt) {
  Ready();
  auto* outer = new COuter;
  // The count starts at 0, so this is the test's own reference.
  outer->AddRef();
  void* refused = nullptr;
  EXPECT_EQ(CComQ7Application::Create(outer, uuidof<IVrnQ7Application>(), &refused), CLASS_E_NOAGGREGATION)
      << "an outer object asks for IUnknown only";
  CComPtr<IVrnQ7Application> app;
  ASSERT_EQ(outer->QueryInterface(uuidof<IVrnQ7Application>(), reinterpret_cast<void**>(&app)), S_OK);
  // One reference is the test's, the other is held by app, which shows that the inner interface
  // counts on the outer object.
  EXPECT_EQ(outer->refs, 2);
  CComBSTR name;
  EXPECT_EQ(app->get_Name(&name), S_OK);
  CComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(app->QueryInterface(uuidof<IConnectionPointContainer>(), reinterpret_cast<void**>(&container)), S_OK);
  CComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(_IVrnQ7ApplicationEvents::kIID, &point), S_OK);
  CComPtr<CSink> sink = MakeSink();
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<_IVrnQ7ApplicationEvents*>(sink.Get()), &cookie), S_OK);
  // The sink drops every reference to the aggregate while it is called; the walk keeps it alive.
  sink->onCall = [&] {
    point = nullptr;
    container = nullptr;
    app = nullptr;
    // The pointer is cleared before the release, so a second call of this action could not release
    // it again.
    if (outer) std::exchange(outer, nullptr)->Release();
  };
  EXPECT_EQ(frame->GetApplicationObjects().Size(), 1u);
  frame->PostConfigChanged();
  poster.Drain();
  EXPECT_EQ(sink->calls.size(), 1u);
  // The object leaves the list once the walk lets go of its last reference.
  EXPECT_EQ(frame->GetApplicationObjects().Size(), 0u);
}

TEST(AutomationEventQueue, DropsTheOldestItemDataPastTheBoundButNeverAConfigChange) {
  CAutomationEventQueue queue;
  const std::size_t max = CAutomationEventQueue::kMaxItemData;
  CAutomationEventQueue::Event e;
  std::uint64_t dropped = 0;
  // Pop reports the dropped events with the call that finds the queue empty, so the count is in
  // dropped after this has returned, and each successful Pop must give 0.
  auto popAll = [&] {
    std::vector<CAutomationEventQueue::Event> got;
    while (queue.Pop(e, &dropped)) {
      got.push_back(e);
      EXPECT_EQ(dropped, 0u) << "told only when the queue runs empty";
    }
    return got;
  };
  // The answer tells the caller whether to post a drain: true for the first event, false while
  // that drain is still due.
  EXPECT_TRUE(queue.Push({false, L"i", L"0"}));
  EXPECT_FALSE(queue.Push({true, {}, {}})) << "one drain is enough while one is pending";
  // With the "0" above, max + 5 item events are pushed, five more than the bound. The events 0 to
  // 4 go, and max items plus the one change remain.
  for (std::size_t n = 1; n < max + 5; ++n) queue.Push({false, L"i", std::to_wstring(n)});
  EXPECT_EQ(queue.Size(), max + 1);
  EXPECT_EQ(queue.DroppedTotal(), 5u);
  ASSERT_TRUE(queue.Pop(e, &dropped));
  EXPECT_TRUE(e.configChanged) << "the change stays where it was, the data before it went";
  ASSERT_TRUE(queue.Pop(e, &dropped));
  EXPECT_EQ(e.output, L"5");
  // A change in the overload is not held back behind the old configuration's data: they go, counted.
  queue.Push({true, {}, {}});
  // Two events were popped, so max - 1 old items were waiting when the second change came. They
  // are dropped although the queue was below its bound, because it has not run empty since the
  // overload. The new item behind the change stays.
  queue.Push({false, L"j", L"new"});
  std::vector<CAutomationEventQueue::Event> left = popAll();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[0].configChanged);
  EXPECT_EQ(left[1].item, L"j");
  EXPECT_EQ(dropped, 5u + (max - 1)) << "told once, when the queue ran empty";
  EXPECT_EQ(queue.DroppedTotal(), 5u + (max - 1));
  // Asking again gives 0: the count starts over once it has been told.
  EXPECT_FALSE(queue.Pop(e, &dropped));
  EXPECT_EQ(dropped, 0u);
  // Below the bound nothing goes: one event each, in order, the change among them.
  EXPECT_TRUE(queue.Push({false, L"i", L"x"})) << "a new drain once the last one ran empty";
  // The same sequence without an overload: the change does not push out the "x" waiting before it.
  queue.Push({true, {}, {}});
  queue.Push({false, L"i", L"y"});
  left = popAll();
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].output, L"x");
  EXPECT_TRUE(left[1].configChanged);
  EXPECT_EQ(left[2].output, L"y");
  EXPECT_EQ(dropped, 0u);
}

TEST_F(ApplicationObject, AnOverloadIsLoggedOnceWithItsCount) {
  Ready();
  q7::testing::CLogCapture log;
  Client& c = NewClient();
  CComPtr<CSink> sink = MakeSink();
  c.Advise(sink.Get());
  // Each round posts one change and seven items more than the bound, so the sink gets the bound
  // plus one. The second round must log 7 again and not 14, which shows that the count starts
  // over.
  for (int overload = 0; overload < 2; ++overload) {
    frame->PostConfigChanged();
    for (std::size_t n = 0; n < CAutomationEventQueue::kMaxItemData + 7; ++n) frame->PostItemDataArrived(L"i", L"o");
    poster.Drain();
  }
  EXPECT_EQ(sink->calls.size(), 2 * (CAutomationEventQueue::kMaxItemData + 1));
  std::size_t lines = 0;
  for (const auto& line : log.Lines())
    if (line.text.find(L"7 item-data event(s) dropped") != std::wstring::npos) ++lines;
  EXPECT_EQ(lines, 2u) << log.Text();
}

TEST_F(ApplicationObject, ExitClosesTheFrameAfterTheCallHasReturned) {
  Ready();
  int quits = 0;
  // The fixture's frame goes before the new one is made, so that there is one frame at a time.
  frame.reset();
  CWindowlessMainFrame::Options options = Options();
  options.quit = [&] { ++quits; };
  frame = std::make_unique<CWindowlessMainFrame>(options, poster.Get());
  Client& c = NewClient();
  EXPECT_EQ(c.app->Exit(), S_OK);
  // Exit has only posted the close, so the client gets its answer before the frame goes; the drain
  // then carries it out.
  EXPECT_EQ(quits, 0);
  poster.Drain();
  EXPECT_EQ(quits, 1);
}

// With no window to ask whether to save, the frame's close keeps a modified configuration's file as it is
// and says so in one line of the log; one without a file is dropped, also said once. New asks the same.
TEST_F(ApplicationObject, UnsavedChangesAreNotSavedWithoutAWindowAndTheLogSaysSoOnce) {
  Ready();
  q7::CContext::Instance();  // the servers the configurations run stand on it
  const std::filesystem::path file = home / "kept.q7cfg";
  const std::string bytes = "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\">\n  <Items/>\n</Telemetry>\n";
  // Each row is one way to leave a modified configuration, with the start of the log line it must
  // cause. The stop signal's way has no answer to check, as nobody could refuse it.
  const struct {
    const char* what;
    bool withFile;
    std::function<void(CWindowlessMainFrame&)> close;
    const char* line;
  } cases[] = {
      {"close", true, [](CWindowlessMainFrame& f) { EXPECT_TRUE(f.QuerySaveChanges()); }, "The changes to configuration '"},
      {"new", true, [](CWindowlessMainFrame& f) { EXPECT_TRUE(f.OnNew()); }, "The changes to configuration '"},
      {"a stop signal's close", true, [](CWindowlessMainFrame& f) { f.NoteUnsavedChanges(); },
       "The changes to configuration '"},
      {"close without a file", false, [](CWindowlessMainFrame& f) { EXPECT_TRUE(f.QuerySaveChanges()); },
       "Unsaved changes of a configuration without a file are discarded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, so that a save in one case cannot hide in the next.
    q7test::WriteFile(file, bytes);
    if (c.withFile) {
      ASSERT_TRUE(frame->OpenConfig(file.wstring()));
    } else {
      ASSERT_TRUE(frame->OnNew());
    }
    ASSERT_NE(frame->GetController(), nullptr);
    // Marks it modified without changing any content, which is enough to bring up the question of
    // saving.
    frame->GetController()->MarkModified();
    // Starts after the configuration is open, so that lines from opening it are not counted.
    q7::testing::CLogCapture log;
    c.close(*frame);
    EXPECT_EQ(q7test::ReadFile(file), bytes) << "the file keeps its bytes";
    EXPECT_EQ(q7::testing::CountLogLines(log, c.line), 1u) << log.Text();
    // Both wordings together must appear once, so a configuration with a file may not also be
    // reported as discarded.
    EXPECT_EQ(q7::testing::CountLogLines(log, "not saved") + q7::testing::CountLogLines(log, "discarded"), 1u)
        << log.Text();
    // Closes it here, after the counts, so that the next case does not start with this one's
    // unsaved changes.
    frame->CloseController();
  }
  // The frame and the servers under it must be gone before the context they stand on is released.
  frame.reset();
  q7::CContext::Release();
}

}  // namespace
