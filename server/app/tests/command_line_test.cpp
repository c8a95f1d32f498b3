#include <gtest/gtest.h>

#include "server/app/qm_server.h"

TEST(CommandLine, FileAndPortInBothSpellings) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    std::uint16_t port;
  } cases[] = {
      {{"q7", "-f", "a.q7cfg", "-p", "9000"}, "a.q7cfg", 9000},
      {{"q7", "--file=a.q7cfg"}, "a.q7cfg", 0},
      {{"q7", "--file", "b c.q7cfg", "--port", "65535"}, "b c.q7cfg", 65535},
      {{"q7"}, "", 0},
  };
  for (const auto& c : cases) {
    CQMServer s;
    HRESULT hr = E_FAIL;
    EXPECT_TRUE(s.ParseCommandLine(c.args, &hr));
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(s.GetConfigPath(), c.file);
    EXPECT_EQ(s.GetControlPort(), c.port);
    EXPECT_TRUE(s.GetParseError().empty());
  }
}

TEST(CommandLine, RejectedLinesRunWithoutOptions) {
  const std::vector<std::vector<std::string>> rejected = {
      {"q7", "-f", "a.q7cfg", "-p", "70000"},  // not a 16-bit port
      {"q7", "-f", "a.q7cfg", "--bogus"},
      {"q7", "-p"},
      {"q7", "--help"},
      {"q7", "-f", "x", "-Embedding"},
  };
  for (const auto& args : rejected) {
    CQMServer s;
    HRESULT hr = E_FAIL;
    EXPECT_TRUE(s.ParseCommandLine(args, &hr)) << args.back();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(s.GetConfigPath(), "");  // nothing parsed is used
    EXPECT_EQ(s.GetControlPort(), 0);
    EXPECT_FALSE(s.GetParseError().empty());
  }
  CQMServer s;
  HRESULT hr = S_OK;
  EXPECT_FALSE(s.ParseCommandLine({"q7", "/RegServer"}, &hr));
  EXPECT_TRUE(FAILED(hr));
}
