/*
 * Gives argument lists, program name first, to a fresh CQMServer and checks the separate answers
 * of ParseCommandLine: its return value tells whether the server is to run, the HRESULT whether
 * the call failed, and the usage flag and error text why a line was turned down.
 */
#include <gtest/gtest.h>

#include "server/app/qm_server.h"

TEST(CommandLine, FileAndPortInBothSpellings) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    // 0 stands for no port given, as in the second and fourth cases.
    std::uint16_t port;
  } cases[] = {
      {{"q7", "-f", "a.q7cfg", "-p", "9000"}, "a.q7cfg", 9000},
      {{"q7", "--file=a.q7cfg"}, "a.q7cfg", 0},
      {{"q7", "--file", "b c.q7cfg", "--port", "65535"}, "b c.q7cfg", 65535},
      {{"q7"}, "", 0},
  };
  for (const auto& c : cases) {
    CQMServer s;
    // Starts as a failure, so S_OK below proves that the call set it.
    HRESULT hr = E_FAIL;
    EXPECT_TRUE(s.ParseCommandLine(c.args, &hr));
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(s.GetConfigPath(), c.file);
    EXPECT_EQ(s.GetControlPort(), c.port);
    EXPECT_TRUE(s.GetParseError().empty());
  }
}

TEST(CommandLine, RejectedLinesDoNotRunAndSayWhy) {
  struct Case {
    std::vector<std::string> args;
    bool usageError;  // false: help asked for, which is no error either
  } cases[] = {
      {{"q7", "-f", "a.q7cfg", "-p", "70000"}, true},  // not a 16-bit port
      {{"q7", "-p", "99999"}, true},
      {{"q7", "-p", "abc"}, true},
      {{"q7", "-p", "-5"}, true},
      {{"q7", "-f"}, true},
      {{"q7", "-f", "a.q7cfg", "--bogus"}, true},
      {{"q7", "-p"}, true},
      {{"q7", "--help"}, false},
  };
  for (const auto& c : cases) {
    CQMServer s;
    HRESULT hr = E_FAIL;
    EXPECT_FALSE(s.ParseCommandLine(c.args, &hr)) << c.args.back();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(s.IsUsageError(), c.usageError) << c.args.back();
    // In the first case "-f a.q7cfg" precedes the bad port 70000, yet the path stays empty.
    EXPECT_EQ(s.GetConfigPath(), "");  // nothing parsed is used
    EXPECT_EQ(s.GetControlPort(), 0);
    EXPECT_FALSE(s.GetParseError().empty());
  }
  // The switches an automation start passes keep their fallback: the server runs without options.
  CQMServer embedded;
  HRESULT hr = E_FAIL;
  EXPECT_TRUE(embedded.ParseCommandLine({"q7", "-f", "x", "-Embedding"}, &hr));
  EXPECT_EQ(hr, S_OK);
  EXPECT_FALSE(embedded.IsUsageError());
  EXPECT_EQ(embedded.GetConfigPath(), "");
  CQMServer s;
  // Starts as success this time, so the FAILED check cannot pass on a leftover value.
  hr = S_OK;
  EXPECT_FALSE(s.ParseCommandLine({"q7", "/RegServer"}, &hr));
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(s.IsUsageError());
}
