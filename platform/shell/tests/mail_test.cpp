/*
 * Runs the mail service against a fake xdg-email that records its arguments, whether it ran and
 * whether it saw a marked descriptor. PATH is pointed at the fake before a service is constructed,
 * because the constructor does the lookup and Compose only reuses its result. The tests cover the
 * exact argument list, the exit code passed back, the refusals that start nothing, and which PATH
 * entries count.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/mail.h"
#include "tests/fake_mailer.h"
#include "tests/temp_home.h"

using plat::shell::CMailService;
using plat::shell::MailMessage;
using Args = std::vector<std::string>;

namespace {

TEST(MailService, ArgumentsArriveAsSeparateVerbatimEntries) {
  q7test::FakeMailer fake;
  // The fake's folder comes first, so it is found ahead of an xdg-email installed on the system.
  q7test::ScopedEnv path("PATH", fake.Folder().string() + ":/usr/bin:/bin");
  CMailService mail;
  ASSERT_TRUE(mail.IsAvailable());
  EXPECT_EQ(mail.Program(), (fake.Folder() / "xdg-email").string());

  // If a shell read this text, its substitutions would create files named pwned and pwned2, which
  // the end of the test looks for.
  const std::string hostile = "$(touch pwned); '\" `touch pwned2` > x";
  struct Case {
    const char* what;
    MailMessage message;
    Args expect;
  };
  // In the "empty texts" case the recipient is present but empty, so the expected list ends with
  // an extra empty argument; with std::nullopt that entry is missing.
  const Case cases[] = {
      {"everything",
       {"q7 Server Error Report (1.1)", "<Please Describe the Problem Here>", "/tmp/a dump.dmp", "support@example.org"},
       {"--utf8", "--subject", "q7 Server Error Report (1.1)", "--body", "<Please Describe the Problem Here>",
        "--attach", "/tmp/a dump.dmp", "support@example.org"}},
      {"no recipient, no attachment", {"s", "b", std::nullopt, std::nullopt}, {"--utf8", "--subject", "s", "--body", "b"}},
      {"empty texts", {"", "", std::nullopt, ""}, {"--utf8", "--subject", "", "--body", "", ""}},
      {"shell characters", {hostile, "line 1\nline 2 \xC3\xA9", hostile, std::nullopt},
       {"--utf8", "--subject", hostile, "--body", "line 1\nline 2 \xC3\xA9", "--attach", hostile}},
  };
  for (const Case& c : cases) {
    auto outcome = mail.Compose(c.message);
    EXPECT_TRUE(outcome.Succeeded()) << c.what;
    EXPECT_EQ(fake.Args(), c.expect) << c.what;
    EXPECT_FALSE(fake.SawMarkedFd()) << c.what << ": a descriptor leaked into the mail program";
  }
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned2"));
  EXPECT_FALSE(std::filesystem::exists(fake.Scratch() / "pwned"));
}

TEST(MailService, ExitCodeAndRefusals) {
  // The fake exits with 3: the program did start, yet Succeeded() is false because it also needs
  // exit code 0.
  q7test::FakeMailer fake(3);
  q7test::ScopedEnv path("PATH", fake.Folder().string());
  CMailService mail;
  auto outcome = mail.Compose({"s", "b", std::nullopt, std::nullopt});
  EXPECT_TRUE(outcome.started);
  EXPECT_EQ(outcome.exitCode, 3);
  EXPECT_FALSE(outcome.Succeeded());

  // A recipient that the program would read as an option never reaches it.
  q7test::FakeMailer second;
  // A service made after this line finds the second fake, whose own record can then show that the
  // refused message launched nothing.
  q7test::ScopedEnv path2("PATH", second.Folder().string());
  CMailService other;
  outcome = other.Compose({"s", "b", std::nullopt, "--attach=/etc/shadow"});
  EXPECT_FALSE(outcome.started);
  EXPECT_EQ(outcome.error, EINVAL);
  EXPECT_FALSE(second.Ran());
}

TEST(MailService, LookedUpOnceInAbsoluteFoldersOnly) {
  q7test::FakeMailer fake;
  {
    q7test::ScopedEnv path("PATH", std::nullopt);
    EXPECT_FALSE(CMailService().IsAvailable());
  }
  {
    q7test::ScopedEnv path("PATH", "/nonexistent:" + q7test::TempDir().str());
    CMailService none;
    EXPECT_FALSE(none.IsAvailable());
    // Compose may be called on an unavailable service: it reports ENOENT without trying to launch.
    auto outcome = none.Compose({"s", "b", std::nullopt, std::nullopt});
    EXPECT_FALSE(outcome.started);
    EXPECT_EQ(outcome.error, ENOENT);
  }
  {
    // A relative entry would run whatever the current folder holds.
    auto cwd = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back below for the tests that
    // follow.
    std::filesystem::current_path(fake.Scratch());
    q7test::ScopedEnv path("PATH", "bin");
    EXPECT_FALSE(CMailService().IsAvailable());
    std::filesystem::current_path(cwd);
  }
  // The optional lets the service be built while PATH names the fake and outlive that scope.
  std::optional<CMailService> mail;
  {
    q7test::ScopedEnv path("PATH", fake.Folder().string());
    mail.emplace();
  }
  q7test::ScopedEnv path("PATH", "/nonexistent");
  EXPECT_TRUE(mail->IsAvailable());
  // PATH no longer leads to the fake, so success here proves that the stored absolute path is what
  // runs.
  EXPECT_TRUE(mail->Compose({"s", "b", std::nullopt, std::nullopt}).Succeeded());
  EXPECT_TRUE(fake.Ran());
}

}  // namespace
