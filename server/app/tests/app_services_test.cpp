/*
 * Starts the application services against a temporary home, checks what the context then offers,
 * and shuts them down again. The module lock count taken before the start is the measure for
 * leaks: it must rise while the managers live and return to the same number.
 */
#include <gtest/gtest.h>

#include "common/app/app_context.h"
#include "common/app/error_mgr.h"
#include "common/app/log_mgr.h"
#include "common/app/printer.h"
#include "common/app/prefs_mgr.h"
#include "common/ui/core/subject.h"
#include "server/app/app_services.h"
#include "tests/temp_home.h"

TEST(AppServices, StartFillsTheContextAndShutdownReleasesEverything) {
  q7test::TempHome home;
  long locks = com::ModuleLockCount();
  ASSERT_TRUE(InitAppServices());
  CAppContext* ctx = GetAppContext();
  ASSERT_NE(ctx->GetLogMgr(), nullptr);
  ASSERT_NE(ctx->GetErrorMgr(), nullptr);
  ASSERT_NE(ctx->GetPrefsMgr(), nullptr);
  ASSERT_NE(ctx->GetPrinter(), nullptr);
  ASSERT_NE(ctx->GetFontMgr(), nullptr);
  EXPECT_EQ(ctx->GetFontMgr()->GetSubject()->GetKind(), kSubjectFontMgr);
  EXPECT_NE(ctx->GetFontMgr()->GetFont("Caption"), nullptr);
  EXPECT_EQ(ctx->GetPrefsMgr()->GetRootName(), "Voren.QM");
  EXPECT_EQ(ctx->GetPrefsMgr()->GetInt("Voren.QM.Preferences.ControlPort", 0), 8888);

  wchar_t expected[256] = {};
  ctx->GetPrefsMgr()->GetRegistryPath("Voren.QM.Layout", expected, 256);
  EXPECT_NE(std::wstring(expected), L"");
  EXPECT_STREQ(ctx->GetLayoutKey(), expected);
  // Position 0 means the key starts with this path; what follows it is left open.
  EXPECT_EQ(std::wstring(ctx->GetLayoutKey()).find(L"SOFTWARE\\Voren\\Q7\\1.1"), 0u) << ctx->GetLayoutKey();

  EXPECT_GT(com::ModuleLockCount(), locks);  // the log and preference managers are alive
  ShutdownAppServices();
  EXPECT_EQ(com::ModuleLockCount(), locks);  // and released with the context
  // The context object outlasts the shutdown and answers null for its managers; DestroyAppContext
  // comes last.
  EXPECT_EQ(GetAppContext()->GetLogMgr(), nullptr);
  EXPECT_EQ(GetAppContext()->GetFontMgr(), nullptr);
  DestroyAppContext();
}
