// The controller in process: its server is started with the program's events bound, and the version text
// keeps the first installer version it finds.
#include <gtest/gtest.h>

#include "common/app/app_context.h"
#include "common/app/error_mgr.h"
#include "common/app/prefs_mgr.h"
#include "server/app/app_services.h"
#include "server/app/server_controller.h"
#include "server/core/context.h"
#include "server/core/server.h"
#include "tests/temp_home.h"

TEST(ServerController, OpensAStartedServerWhoseRequestsNobodyAnswersAndKeepsTheFirstVersionText) {
  q7test::TempHome home;
  ASSERT_TRUE(InitAppServices());
  IPrefsMgr* prefs = GetAppContext()->GetPrefsMgr();
  q7::CContext::Instance();
  {
    q7::CServerController controller;
    EXPECT_TRUE(controller.Open(L""));
    q7::CServer* server = controller.GetServer();
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(server->HasFlags(q7::CClient::Started));
    EXPECT_EQ(server->GetItems().Size(), 0u);
    q7::CCredentials::CPasswordGetArgs get;
    q7::CCredentials::CPasswordFailedArgs failed;
    EXPECT_FALSE(server->OnPasswordGet(get));
    EXPECT_FALSE(server->OnPasswordFailed(failed));

    ASSERT_TRUE(server->GetVersionText);
    prefs->SetString("Voren.QM.InstallerVersion", L"");
    EXPECT_EQ(server->GetVersionText(), "");
    prefs->SetString("Voren.QM.InstallerVersion", L"7.1 \u00e9");
    EXPECT_EQ(server->GetVersionText(), "7.1 \xc3\xa9");
    prefs->SetString("Voren.QM.InstallerVersion", L"8.0");
    EXPECT_EQ(server->GetVersionText(), "7.1 \xc3\xa9");

    controller.Close();
    EXPECT_EQ(controller.GetServer(), nullptr);
    controller.Close();
  }
  q7::CContext::Release();
  ShutdownAppServices();
}
