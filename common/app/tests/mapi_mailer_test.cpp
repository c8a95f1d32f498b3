/*
 * Checks that a message is handed to an external mail program found through PATH, and that
 * failures are both logged and shown. A fake program records the arguments it was started with,
 * while log lines and message boxes are captured so that tests can compare them. The fixture
 * starts each test with a new log capture and no recorded boxes, and destroys the app context
 * afterwards.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/app/mapi_mailer.h"
#include "common/app/msgbox.h"
#include "tests/fake_mailer.h"
#include "tests/log_capture/log_capture.h"
#include "tests/temp_home.h"

namespace {

class MailerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_log.emplace();
    vrn::msgbox::TakeCalls();
  }
  void TearDown() override {
    // The optional lets the capture end here, before the app context goes, and not later with the
    // fixture.
    m_log.reset();
    DestroyAppContext();
  }
  // Each captured line as "<level> <text>".
  std::vector<std::wstring> Lines() const {
    std::vector<std::wstring> lines;
    for (const q7::testing::LogLine& line : m_log->Lines()) lines.push_back(std::to_wstring(line.level) + L" " + line.text);
    return lines;
  }
  std::optional<q7::testing::CLogCapture> m_log;
};

TEST_F(MailerTest, SendMailHandsTheMessageOver) {
  q7test::FakeMailer fake;
  // PATH holds the fake's folder alone, so a mail program installed on the machine cannot be
  // picked.
  q7test::ScopedEnv path("PATH", fake.Folder().string());
  MapiMailer mailer;
  ASSERT_TRUE(mailer.IsAvailable());
  EXPECT_TRUE(mailer.SendMail(nullptr, L"support@example.org", L"q7 Server Error Report (1.1 \u00e9)",
                              L"<Please Describe the Problem Here>", L"/tmp/q7.dmp"));
  // Wide texts arrive as UTF-8, options come first and the recipient is the last argument.
  EXPECT_EQ(fake.Args(), (std::vector<std::string>{"--utf8", "--subject", "q7 Server Error Report (1.1 \xC3\xA9)",
                                                   "--body", "<Please Describe the Problem Here>", "--attach",
                                                   "/tmp/q7.dmp", "support@example.org"}));
  // A null recipient or attachment is left out altogether; it does not become an empty argument.
  EXPECT_TRUE(mailer.SendMail(nullptr, nullptr, L"s", L"b", nullptr));
  EXPECT_EQ(fake.Args(), (std::vector<std::string>{"--utf8", "--subject", "s", "--body", "b"}));
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(vrn::msgbox::TakeCalls().empty());
}

TEST_F(MailerTest, FailureIsLoggedAndShown) {
  // The fake ends with status 3. That number is not passed on: both cases below report code 2,
  // General Failure.
  q7test::FakeMailer fake(3);
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {{"non-zero exit", fake.Folder().string()}, {"no mail program", "/nonexistent"}};
  for (const Case& c : cases) {
    q7test::ScopedEnv path("PATH", c.path);
    MapiMailer mailer;
    EXPECT_FALSE(mailer.SendMail(nullptr, nullptr, L"s", L"b", nullptr)) << c.what;
    // The headless box logs its own text after the failure.
    ASSERT_FALSE(Lines().empty()) << c.what;
    EXPECT_EQ(Lines()[0], L"0 MAPISendMail 0x00000002 - General Failure") << c.what;
    // Log and boxes are emptied in each round, so the next case cannot pass on what this one left.
    m_log->Clear();
    auto calls = vrn::msgbox::TakeCalls();
    ASSERT_EQ(calls.size(), 1u) << c.what;
    EXPECT_EQ(calls[0].caption, L"Compose Email Failed");
    EXPECT_EQ(calls[0].text, L"Failed to compose your email.\n\nPlease ensure your email program is running and try again.");
    // The mask picks out the icon bits, so the choice of buttons does not matter here.
    EXPECT_EQ(calls[0].style & MB_ICONMASK, MB_ICONERROR);
  }
}

TEST_F(MailerTest, ErrorCodesAndTheirTexts) {
  struct Case {
    const char* function;
    std::uint32_t code;
    const wchar_t* line;  // null: nothing is logged
  };
  // Codes are printed as eight upper-case hex digits, so 26 becomes 0x0000001A. Code 11 shows the
  // form without a text, and code 0 is success and logs nothing.
  const Case cases[] = {
      {"MAPILogon", 3, L"0 MAPILogon 0x00000003 - Login Failure"},
      {"MAPISendMail", 1, L"0 MAPISendMail 0x00000001 - User Abort"},
      {"MAPISendMail", 6, L"0 MAPISendMail 0x00000006 - Access Denied"},
      {"MAPISendMail", 11, L"0 MAPISendMail 0x0000000B"},
      {"MAPISendMail", 26, L"0 MAPISendMail 0x0000001A - Not Supported"},
      {"MAPISendMail", 0, nullptr},
  };
  for (const Case& c : cases) {
    MapiMailer::LogMapiError(c.function, c.code);
    if (c.line)
      EXPECT_EQ(Lines(), std::vector<std::wstring>{c.line}) << c.code;
    else
      EXPECT_TRUE(Lines().empty()) << c.code;
    m_log->Clear();
  }
}

}  // namespace
