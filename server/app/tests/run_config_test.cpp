// q7 -f: the configuration is loaded and started; of a file that does not load the log says why and what
// loaded runs (q7 ends with status 1 when nothing did); SIGTERM stops the items in name order before the
// program ends with status 0.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/child_process.h"
#include "tests/temp_home.h"

namespace {

// status is the raw value from waitpid, to be read through WIFEXITED and WEXITSTATUS. It stays -1
// when q7 could not be started, and WIFEXITED(-1) is false, so the tests stop at their first
// check.
struct ProgramRun {
  std::string text;
  int status = -1;
};

// Starts q7 with the arguments, waits for the server to start, sends SIGTERM and collects everything.
ProgramRun RunUntilStartedThenTerminate(const std::vector<std::string>& args) {
  // q7 is looked for in the folder of the test binary itself, so the working directory does not
  // matter.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  ProgramRun run;
  q7test::ChildOutput child = q7test::StartWithOutput(program, args);
  if (child.pid < 0) return run;
  // False when the line was not found, as with a configuration that fails to load. If q7 has
  // already ended by then, it is still unreaped, so the kill below leaves its exit status alone; a
  // q7 that hangs is killed and fails WIFEXITED.
  const bool started = q7test::ReadOutputUntil(child.fd, run.text, "Server started");
  kill(child.pid, started ? SIGTERM : SIGKILL);
  // Gathers what q7 logs while it shuts down, such as "Q7 stopped". It has to come before the
  // close, since a q7 still writing would otherwise lose its reader.
  q7test::ReadOutputUntil(child.fd, run.text, "");
  close(child.fd);
  waitpid(child.pid, &run.status, 0);
  return run;
}

// Passing the position of one match as from for the next search proves the order of the lines, not
// just their presence.
std::size_t Find(const std::string& text, const std::string& what, std::size_t from = 0) {
  return text.find(what, from);
}

}  // namespace

// gtest builds a new fixture for each test, so no test sees files that another wrote into its
// home.
class RunConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = home / name;
    // The temporary stream closes at the end of this statement, so the text is on file before q7
    // is started to read it.
    std::ofstream(path) << text;
    return path.string();
  }
  q7test::TempHome home;
};

// The file lists Beta before Alpha while the checks want Alpha stopped first, so stopping in file
// order would fail here.
TEST_F(RunConfig, ALoadedConfigurationStartsAndSigtermStopsItsItemsInOrder) {
  const std::string path = Write("two.q7cfg",
                                 "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items>"
                                 "<Item Name=\"Beta\"><Input/></Item><Item Name=\"Alpha\"><Input/></Item>"
                                 "</Items></Telemetry>\n");
  ProgramRun run = RunUntilStartedThenTerminate({"-f", path});
  ASSERT_TRUE(WIFEXITED(run.status)) << run.text;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.text;
  const std::string& t = run.text;
  const std::size_t loaded = Find(t, "Configuration '" + path + "' loaded: 2 item(s)");
  ASSERT_NE(loaded, std::string::npos) << t;
  const std::size_t started = Find(t, "Server started with 2 item(s)", loaded);
  ASSERT_NE(started, std::string::npos) << t;
  const std::size_t signal = Find(t, "Signal 15 received", started);
  ASSERT_NE(signal, std::string::npos) << t;
  const std::size_t stopped = Find(t, "Server stopped", signal);
  ASSERT_NE(stopped, std::string::npos) << t;
  const std::size_t alpha = Find(t, "Item 'Alpha' stopped", stopped);
  ASSERT_NE(alpha, std::string::npos) << t;
  const std::size_t beta = Find(t, "Item 'Beta' stopped", alpha);
  ASSERT_NE(beta, std::string::npos) << t;
  EXPECT_NE(Find(t, "Q7 stopped", beta), std::string::npos) << t;
  EXPECT_EQ(Find(t, "modified"), std::string::npos) << t;  // loading marks nothing modified
}

TEST_F(RunConfig, AFileThatDoesNotLoadIsLoggedWithWhyAndOnlyWhatLoadedRuns) {
  const std::filesystem::path folder = home / "folder.q7cfg";
  std::filesystem::create_directories(folder);
  const std::string fifo = (home / "fifo.q7cfg").string();
  // Nobody writes to this fifo, so a plain blocking open for reading would hang; q7 has to find
  // out that it is no regular file without waiting on it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;      // empty: the file is written with the contents
    // A name under the home, used only when path is empty.
    std::string file;
    std::string contents;  // written unless empty
    std::string reason;    // logged after the load failed
    int items;             // that run; 0: q7 ends with status 1 instead
  } cases[] = {
      {"", "missing.q7cfg", "", "could not be loaded: No such file or directory", 0},
      {folder.string(), "", "", "could not be loaded: Is a directory", 0},
      {fifo, "", "", "could not be loaded: not a regular file", 0},
      {"/dev/zero", "", "", "could not be loaded: not a regular file", 0},
      {"", "text.q7cfg", "just some text\n", "could not be loaded: XML Parse error: ", 0},
      {"", "cut.q7cfg", "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items><Item Na",
       " at line 2, column ", 0},
      {"", "other.q7cfg", "<?xml version=\"1.0\"?>\n<Settings/>\n", "could not be loaded: no \"Telemetry\" element", 0},
      {"", "newer.q7cfg",
       "<?xml version=\"1.0\"?>\n<Telemetry Version=\"2\"><Items><Item Name=\"A\"><Input/></Item></Items></Telemetry>\n",
       "The configuration is from a newer version of Q7 Server.", 0},
      {"", "bad.q7cfg", "<?xml version=\"1.0\"?>\n<Telemetry Version=\"x\"/>\n",
       "The configuration is not supported. Please create a new configuration.", 0},
      {"", "part.q7cfg",
       "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items><Item/><Item Name=\"B\"><Input/></Item></Items>"
       "</Telemetry>\n",
       "could not be loaded", 1},
  };
  for (const Case& c : cases) {
    // A given path is used as it is; a name without contents is only composed, so missing.q7cfg
    // never exists; the others are written first.
    const std::string path =
        !c.path.empty() ? c.path : c.contents.empty() ? (home / c.file).string() : Write(c.file, c.contents);
    SCOPED_TRACE(path);
    ProgramRun run = RunUntilStartedThenTerminate({"-f", path});
    ASSERT_TRUE(WIFEXITED(run.status)) << run.text;
    // A status of 1 also shows that q7 ended by itself, since a killed process has no exit status.
    EXPECT_EQ(WEXITSTATUS(run.status), c.items == 0 ? 1 : 0) << run.text;
    const std::size_t failed = Find(run.text, "Configuration '" + path + "' could not be loaded");
    ASSERT_NE(failed, std::string::npos) << run.text;
    // The search starts at the beginning of the failure message, so a reason may lie within that
    // message or follow it. For part.q7cfg the message itself already matches.
    EXPECT_NE(Find(run.text, c.reason, failed), std::string::npos) << run.text;
    if (c.items == 0) {
      EXPECT_EQ(Find(run.text, "Server started"), std::string::npos) << run.text;
      // No stop of a server that never ran; what to do instead.
      EXPECT_EQ(Find(run.text, "Server stopped"), std::string::npos) << run.text;
      EXPECT_NE(Find(run.text, "No item runs: mend '" + path + "' and open it again", failed), std::string::npos)
          << run.text;
    } else
      EXPECT_NE(Find(run.text, "Server started with " + std::to_string(c.items) + " item(s)", failed),
                std::string::npos)
          << run.text;
  }
}

// Zero items is no error in itself: here q7 starts and ends with status 0, while a file of which
// nothing loaded gives status 1.
TEST_F(RunConfig, WithoutAFileANewConfigurationRuns) {
  ProgramRun run = RunUntilStartedThenTerminate({});
  ASSERT_TRUE(WIFEXITED(run.status)) << run.text;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.text;
  EXPECT_NE(Find(run.text, "Server started with 0 item(s)"), std::string::npos) << run.text;
  EXPECT_EQ(Find(run.text, "could not be loaded"), std::string::npos) << run.text;
}

// A control port another socket listens on: q7 runs on without the web interface, and the log says
// which port and why.
TEST_F(RunConfig, AControlPortThatIsTakenIsLoggedWithWhyAndTheServerStillRuns) {
  const int holder = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  const int off = 0;
  // Turned off before the bind, so that the socket takes the port for IPv4 as well as IPv6 and q7
  // meets the conflict with either.
  ASSERT_EQ(::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off), 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  // The port stays 0 from the initialisation, which lets the kernel pick a free one; getsockname
  // below tells which.
  address.sin6_addr = in6addr_any;
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin6_port));

  // The holder is closed only after this run returns, so the port is taken for as long as q7
  // lives.
  ProgramRun run = RunUntilStartedThenTerminate({"-p", port});
  ::close(holder);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.text;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.text;
  EXPECT_NE(Find(run.text, "Cannot listen on control port " + port + " (" + std::strerror(EADDRINUSE) +
                               "); the web interface is not served"),
            std::string::npos)
      << run.text;
  EXPECT_NE(Find(run.text, "Server started with 0 item(s)"), std::string::npos) << run.text;
}
