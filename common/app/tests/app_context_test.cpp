/*
 * Checks how the application context stores, replaces and gives up its services, and how message
 * boxes are answered when no user is there. Small stubs take the place of dialogs, event sinks and
 * unit tables and record what the context does to them. Some tests build a local CAppContext;
 * others use the shared one behind GetAppContext and finish with DestroyAppContext, so that
 * nothing they stored reaches the next test. Message box calls are recorded outside the tests too,
 * until TakeCalls empties the record.
 */
#include <gtest/gtest.h>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/app/msgbox.h"

namespace {
// Only a dialog's address matters to these tests, so the overrides do nothing or return null.
struct Dialog : IVrnDialog {
  HWND__* GetHwnd() override { return nullptr; }
  IVrnWindow* GetWindow() override { return nullptr; }
  void Delete() override {}
  void SetDefaultButton(IVrnPushButton*) override {}
  void RunModal() override {}
  void Hook() override {}
};
// Keeps the notifications in order, nulls included, so a test can compare the whole sequence and
// not just the last value.
struct Sink : IAppContext::IEvents {
  std::vector<IVrnDialog*> seen;
  void OnModalDialogChanged(IVrnDialog* d) override { seen.push_back(d); }
};
// A table the context only stores and destroys; what it holds does not matter here.
struct TableBase : IQuantityMgr {
  IQuantity* AddQuantity(const std::string&, const std::wstring&, const std::string&) override { return nullptr; }
  void RemoveQuantity(IQuantity*) override {}
  IQuantity* FindQuantity(const std::string&) override { return nullptr; }
  IQuantity* FindQuantityByName(const std::wstring&) override { return nullptr; }
  std::size_t GetQuantityCount() override { return 0; }
  IUnit* FindUnit(const std::string&) override { return nullptr; }
  void Accept(IUnitsAction&) override {}
  void Optimise() override {}
};
// Must be created with new, because Destroy ends in delete this. The count is raised first, while
// the member pointer can still be read.
struct Units final : TableBase {
  int* destroyed;
  explicit Units(int* d) : destroyed(d) {}
  void Destroy() override {
    ++*destroyed;
    delete this;
  }
};
}  // namespace

TEST(AppContext, ModalDialogEventsAndNesting) {
  CAppContext ctx;
  Sink sink;
  ctx.AddEventSink(&sink);
  Dialog outer, inner;
  ctx.SetModalDialog(&outer);
  ctx.SetModalDialog(&outer);  // same value: no event
  // A nested dialog works by save and restore: keep the current pointer, set the inner dialog,
  // then put the saved one back. The restore is a change like any other and is reported.
  IVrnDialog* saved = ctx.GetModalDialog();
  ctx.SetModalDialog(&inner);
  ctx.SetModalDialog(saved);
  EXPECT_EQ(ctx.GetModalDialog(), &outer);
  ctx.SetModalDialog(nullptr);
  // Five calls give four events: the repeated outer is silent, and closing the last dialog is
  // reported as null.
  EXPECT_EQ(sink.seen, (std::vector<IVrnDialog*>{&outer, &inner, &outer, nullptr}));
  ctx.AddEventSink(&sink);
  ctx.RemoveEventSink(&sink);  // removes both entries
  ctx.SetModalDialog(&inner);
  EXPECT_EQ(sink.seen.size(), 4u);
}

TEST(AppContext, UrlsAndOwnedServices) {
  std::wstring out;
  {
    CAppContext ctx;
    ctx.SetUrl(0, L"http://update");
    EXPECT_EQ(ctx.GetUrl(out, 0), L"http://update");
    ctx.SetUrl(0, L"");
    EXPECT_EQ(ctx.GetUrl(out, 0), L"");
    int destroyed = 0;
    ctx.SetUnits(new Units(&destroyed));
    ctx.SetUnits(new Units(&destroyed));
    // Replacing the table destroys the old one at once, so after two calls the count is 1, not 0
    // or 2.
    EXPECT_EQ(destroyed, 1);
    ILogMgr* log = nullptr;
    ASSERT_TRUE(CreateLogMgr(&log));
    ctx.SetLogMgr(log);
    // Gives up the creator's reference. The context holds its own, so the pointer compared next is
    // still alive.
    log->Release();
    EXPECT_EQ(ctx.GetLogMgr(), log);
    ctx.SetLogMgr(nullptr);
    EXPECT_EQ(ctx.GetLogMgr(), nullptr);
    ctx.SetLayoutKey(L"Software\\Voren\\Q7\\1.1\\Layout");
    EXPECT_STREQ(ctx.GetLayoutKey(), L"Software\\Voren\\Q7\\1.1\\Layout");
  }
  CAppContext* first = GetAppContext();
  first->SetUrl(1, L"x");
  DestroyAppContext();
  // The context was destroyed, so this call gets a new one in which URL 1 was never set. That new
  // one needs the second DestroyAppContext.
  EXPECT_EQ(GetAppContext()->GetUrl(out, 1), L"");
  DestroyAppContext();
}

TEST(AppContext, ServiceGoingAwayFindsNoStaleSlot) {
  struct Seen {
    bool self;
    bool log;
  };
  // Looks back into the shared context from inside its own destruction, the moment at which a slot
  // could still point to a dying object.
  struct Probe final : TableBase {
    std::vector<Seen>* seen;
    explicit Probe(std::vector<Seen>* s) : seen(s) {}
    void Destroy() override {
      CAppContext* ctx = GetAppContext();
      seen->push_back({ctx->GetUnits() == this, ctx->GetLogMgr() != nullptr});
      delete this;
    }
  };
  std::vector<Seen> seen;
  CAppContext* ctx = GetAppContext();
  ILogMgr* log = nullptr;
  ASSERT_TRUE(CreateLogMgr(&log));
  ctx->SetLogMgr(log);
  log->Release();
  ctx->SetUnits(new Probe(&seen));
  ctx->SetUnits(new Probe(&seen));  // the first goes while the log manager is still held
  DestroyAppContext();              // the log manager is released before the units go
  ASSERT_EQ(seen.size(), 2u);
  // Entry 0 comes from the replacement, entry 1 from DestroyAppContext. In both, the slot no
  // longer holds the probe by the time its Destroy runs.
  EXPECT_FALSE(seen[0].self);
  EXPECT_TRUE(seen[0].log);
  EXPECT_FALSE(seen[1].self);
  EXPECT_FALSE(seen[1].log) << "a released log manager must not be handed out";
  DestroyAppContext();
}

TEST(MessageBox, HeadlessAnswerIsTheStylesDefaultButton) {
  struct Case {
    UINT style;
    int expected;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_DEFBUTTON2, IDOK},  // a default the style does not have falls back to its first button
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_YESNOCANCEL | MB_DEFBUTTON4, IDYES},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
      {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL},
  };
  // No answer is queued here, so the box has to fall back to the same button that DefaultButton
  // works out from the style.
  for (const Case& c : cases) {
    EXPECT_EQ(vrn::msgbox::DefaultButton(c.style), c.expected) << std::hex << c.style;
    EXPECT_EQ(VrnMessageBox(nullptr, L"Delete?", L"Q7", c.style), c.expected) << std::hex << c.style;
  }
  // Discards the calls recorded by the loop; the next test expects to find exactly two.
  vrn::msgbox::TakeCalls();
}

TEST(MessageBox, HeadlessLogsRecordsAndAnswers) {
  ILogMgr* log = nullptr;
  ASSERT_TRUE(CreateLogMgr(&log));
  GetAppContext()->SetLogMgr(log);
  log->Release();
  // A queued answer serves one box: the first returns IDNO although its default is IDYES, and the
  // second is back to its default, IDOK.
  vrn::msgbox::QueueAnswer(IDNO);
  EXPECT_EQ(VrnMessageBox(nullptr, L"Save?", L"Q7", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(VrnMessageBox(nullptr, L"Failed", L"Error", MB_ICONERROR), IDOK);
  auto calls = vrn::msgbox::TakeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].text, L"Failed");
  EXPECT_EQ(calls[1].style, MB_ICONERROR);
  std::uint64_t e, w, o;
  log->GetCounts(e, w, o);
  EXPECT_EQ(e, 1u);
  EXPECT_EQ(o, 1u);
  DestroyAppContext();
}
