// The routes q7 serves itself: another server's control protocol asks "/control/metadata/<md5>" for the
// document of a stream it receives, and curl asks here as that server would.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/free_port.h"
#include "tests/temp_home.h"

namespace {

// Runs q7 on an example configuration and asks over HTTP for the simulator's channel document by
// its MD5. The expected MD5 comes from md5sum on the example file, so q7 has no part in it. The
// right identity must bring the document in upper or lower case, near misses must bring 404, and
// SIGTERM must end q7 with status 0.
const std::filesystem::path kExamples = Q7_EXAMPLES_DIR;

TEST(MetaDataRoute, ByIdentityIsUnpaddedBase64OfTheDocument) {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  q7test::TempHome home;
  const std::string channels = (kExamples / "simulator-channels.xml").string();
  // md5sum prints the 32 digits first and the file name after them.
  const std::string md5 = q7test::RunCommand("md5sum " + q7test::ShellQuote(channels)).substr(0, 32);
  const int port = q7test::FreeTcpPort();
  ASSERT_GT(port, 0);
  q7test::ScopedChild q7;
  q7.process = q7test::StartWithOutput(program, {"-f", (kExamples / "default.q7cfg").string(), "-p", std::to_string(port)});
  ASSERT_GE(q7.process.pid, 0);
  // Asked before the output publishes, q7 might not have the document yet.
  ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "Item 'Simulator': output 'Live' publishes data"))
      << q7.text;
  const std::string base = "http://[::1]:" + std::to_string(port) + "/control/metadata/";
  std::string upper = md5;
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& id : {md5, upper}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(q7test::RunCommand("curl -sS -o /dev/null -w '%{http_code} %{content_type}' " +
                                 q7test::ShellQuote(base + id)),
              "200 text/html");
    // Padded again, `base64 -d` gives the very document.
    EXPECT_EQ(q7test::RunCommand("t=$(curl -sS --max-time 5 " + q7test::ShellQuote(base + id) +
                                 "); case $t in *=*) echo padded;; esac; "
                                 "while [ $(( ${#t} % 4 )) -ne 0 ]; do t=\"$t=\"; done; "
                                 "printf %s \"$t\" | base64 -d | md5sum | cut -c1-32"),
              md5);
  }
  // These are too short, too long, well formed but unknown, and of the right length with a digit
  // that is not hexadecimal.
  for (const std::string& id : {md5.substr(0, 30), md5 + "00", std::string(32, '0'), md5.substr(0, 31) + "g"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(q7test::RunCommand("curl -sS -o /dev/null -w '%{http_code}' " + q7test::ShellQuote(base + id)), "404");
  }
  kill(q7.process.pid, SIGTERM);
  const int status = q7.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << q7.text;
}

}  // namespace
