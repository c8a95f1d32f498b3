// q7 -f with a TCP input against a Python listener: q7 connects, connects again after the listener
// drops the connection, and SIGTERM closes the stream before q7 exits with status 0.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/child_process.h"
#include "tests/python_peer.h"
#include "tests/temp_home.h"

namespace {

TEST(TCPRun, ConnectsReconnectsAndClosesOnSigterm) {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  q7test::TempHome home;
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    q7test::PythonTcpPeer peer(host);
    ASSERT_TRUE(peer.ok());
    const std::filesystem::path path = home / "tcp.q7cfg";
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items><Item Name=\"Car\"><Input>"
                           "<Transport id=\"Network.TCP\"><Address name=\""
                        << host << "\" port=\"" << peer.port() << "\"/></Transport></Input></Item></Items></Telemetry>\n";
    q7test::ChildOutput child = q7test::StartWithOutput(program, {"-f", path.string()});
    ASSERT_GE(child.pid, 0);
    std::string text;
    const bool started = q7test::ReadOutputUntil(child.fd, text, "Server started");
    EXPECT_TRUE(started) << text;
    EXPECT_EQ(peer.Command("WAITCONN 1"), "COUNT 1");
    // The listener drops the connection: the input goes down and the restart pass connects again.
    EXPECT_EQ(peer.Command("CLOSE"), "OK");
    EXPECT_EQ(peer.Command("WAITCONN 2"), "COUNT 2");
    kill(child.pid, started ? SIGTERM : SIGKILL);
    EXPECT_EQ(peer.Command("WAITEOF"), "EOF 0");  // q7 closed its end
    q7test::ReadOutputUntil(child.fd, text, "");
    close(child.fd);
    int status = -1;
    waitpid(child.pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find("Q7 stopped"), std::string::npos) << text;
  }
}

}  // namespace
