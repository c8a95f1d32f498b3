/*
 * Checks how collected errors are reported: the manager gathers them, and Report passes them to
 * its handler, which picks one by severity, logs it and may show a message box. The fixture
 * installs a real handler and captures both the log lines and the box calls. Report's result tells
 * whether the caller may go on, and with a handler present it also empties the manager.
 */
#include <gtest/gtest.h>

#include <optional>

#include "common/app/app_context.h"
#include "common/app/error_mgr.h"
#include "common/app/log_mgr.h"
#include "common/app/msgbox.h"
#include "tests/log_capture/log_capture.h"

namespace {

struct ErrorFixture : ::testing::Test {
  void SetUp() override {
    log.emplace();
    mgr = new CErrMgr();
    GetAppContext()->SetErrorMgr(mgr);
    handler = new q7::CErrorHandler();
    IErrorHandler* h = handler;
    // SetHandler takes ownership and nulls the variable passed to it, hence the separate variable:
    // the handler member must keep its address for SetQuiet.
    mgr->SetHandler(h);
    EXPECT_EQ(h, nullptr);
    // Drops box calls recorded by earlier tests, which would spoil the counts.
    vrn::msgbox::TakeCalls();
  }
  void TearDown() override {
    log.reset();
    DestroyAppContext();
  }
  CErrMgr* mgr = nullptr;
  q7::CErrorHandler* handler = nullptr;
  std::optional<q7::testing::CLogCapture> log;
};

}  // namespace

// The first and third errors share the highest severity, 2; the later one, code 3, wins and the
// other two leave no trace.
TEST_F(ErrorFixture, NewestMostSevereIsLoggedAndShown) {
  mgr->AddError(2, 1, L"first");
  mgr->AddError(0, 2, L"second");
  mgr->AddError(2, 3, L"\nthird {}\n");
  EXPECT_EQ(mgr->GetCount(), 3u);
  EXPECT_EQ(mgr->GetLast()->GetCode(), 3);
  EXPECT_FALSE(mgr->Report());
  EXPECT_FALSE(mgr->HasErrors());
  // The handler's line, then the headless message box's own record of what it showed.
  ASSERT_EQ(log->Lines().size(), 2u);
  EXPECT_EQ(log->Lines()[0].level, kLogError);
  EXPECT_EQ(log->Lines()[0].text, L"third {}");  // line feeds trimmed, braces kept
  auto calls = vrn::msgbox::TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, L"\nthird {}\n");  // shown as it stands
  EXPECT_EQ(calls[0].caption, L"Error");
  EXPECT_EQ(calls[0].style, MB_ICONERROR);
}

// The highest severity in a batch decides: 0 logs a warning and still succeeds, 1 logs an error
// and fails. For {-1, 0} the 0 wins.
TEST_F(ErrorFixture, SeverityTable) {
  struct Case {
    std::vector<std::int32_t> severities;
    bool result;
    int lines;
    std::int32_t level;
    int boxes;
  } cases[] = {
      {{0, 0}, true, 1, kLogWarning, 0},
      {{1}, false, 1, kLogError, 0},
      {{2, 3}, false, 0, 0, 0},   // above 2 outranks 2: nothing logged or shown
      {{-1, 0}, true, 1, kLogWarning, 0},
      {{}, true, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Report empties the manager between cases, but the captured log would go on growing.
    log->Clear();
    for (auto s : c.severities) mgr->AddError(s, 0, L"e" + std::to_wstring(s));
    EXPECT_EQ(mgr->Report(), c.result);
    EXPECT_EQ(static_cast<int>(log->Lines().size()), c.lines);
    if (c.lines) {
      EXPECT_EQ(log->Lines()[0].level, c.level);
    }
    EXPECT_EQ(static_cast<int>(vrn::msgbox::TakeCalls().size()), c.boxes);
  }
}

TEST_F(ErrorFixture, QuietAndNoHandler) {
  // The same severity 2 that otherwise logs, shows a box and fails now succeeds silently, yet the
  // error is still removed.
  handler->SetQuiet(true);
  mgr->AddError(2, 0, L"x");
  EXPECT_TRUE(mgr->Report());
  EXPECT_FALSE(mgr->HasErrors());
  EXPECT_TRUE(log->Lines().empty());
  EXPECT_TRUE(vrn::msgbox::TakeCalls().empty());

  // Without a handler Report fails and keeps its errors. The second RemoveLast meets an empty list
  // and must change nothing.
  CErrMgr bare;
  bare.AddError(2, 0, L"kept");
  EXPECT_FALSE(bare.Report());
  EXPECT_EQ(bare.GetCount(), 1u);
  bare.RemoveLast();
  bare.RemoveLast();
  EXPECT_EQ(bare.GetLast(), nullptr);
  EXPECT_TRUE(bare.Clear());
}

TEST_F(ErrorFixture, StringTableErrorAndHandlerReplacement) {
  // The number serves both as string table id and as error code.
  mgr->AddError(1, 12286u);
  EXPECT_EQ(mgr->GetLast()->GetText(), L"Error");
  EXPECT_EQ(mgr->GetLast()->GetCode(), 12286);
  struct Counting : IErrorHandler {
    int* destroyed;
    explicit Counting(int* d) : destroyed(d) {}
    ~Counting() override { ++*destroyed; }
    void Begin() override {}
    void Add(const IError*) override {}
    bool End() override { return true; }
    void SetQuiet(bool) override {}
  };
  int destroyed = 0;
  IErrorHandler* a = new Counting(&destroyed);
  mgr->SetHandler(a);
  IErrorHandler* b = new Counting(&destroyed);
  // SetHandler(b) will null b, so a second copy of the address is needed to pass the same handler
  // again.
  IErrorHandler* held = b;
  mgr->SetHandler(b);
  EXPECT_EQ(destroyed, 1);
  mgr->SetHandler(held);  // the handler already held: kept, not destroyed
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(mgr->Report());
}
