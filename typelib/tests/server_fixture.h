// The test server as the tests of calls between processes reach it: its library and classes
// registered in a temporary home, the server started, and the thread in a single-threaded apartment.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/com/guid_text.h"
#include "platform/com/remote/local_server.h"
#include "platform/registry/registry.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"
#include "typelib/test_interfaces.h"

namespace testobjects {

class TestServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::RegKey lib;
    ASSERT_EQ(lib.Create(plat::RegHive::ClassesRoot, kTestLibTypeLibKey), ERROR_SUCCESS);
    for (const CLSID* clsid : {&CLSID_TestCalc, &CLSID_TestSource}) {
      plat::RegKey server;
      ASSERT_EQ(server.Create(plat::RegHive::ClassesRoot, L"CLSID\\" + com::GuidText(*clsid) + L"\\LocalServer32"),
                ERROR_SUCCESS);
      const std::string path = Q7_TYPELIB_TEST_SERVER;
      server.SetString(L"", std::wstring(path.begin(), path.end()));
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    m_server.process = q7test::StartWithOutput(Q7_TYPELIB_TEST_SERVER);
    ASSERT_GT(m_server.process.pid, 0);
    ASSERT_TRUE(q7test::ReadOutputUntil(m_server.process.fd, m_server.text, "ready\n")) << m_server.text;
  }
  void TearDown() override { CoUninitialize(); }

  q7test::TempHome m_home;
  q7test::ScopedChild m_server;
};

}  // namespace testobjects
