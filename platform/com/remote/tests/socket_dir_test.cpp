// Who may reach a class socket: the folder rules, and peers of another uid refused at both ends.
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/com/remote/local_server.h"
#include "platform/com/remote/socket_dir.h"
#include "platform/com/remote/tests/remote_fixture.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace remotetest;

constexpr uid_t kNobody = 65534;

mode_t ModeOf(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(SocketFolder, IsMadePrivateAndRefusedWhenAnyoneElseCouldEnter) {
  q7test::TempHome home;
  const fs::path runtime = home / "run";
  std::string folder;
  ASSERT_EQ(S_OK, com::remote::SocketFolder(folder));
  EXPECT_EQ((runtime / "voren" / "com").string(), folder);
  EXPECT_EQ(0700u, ModeOf(runtime / "voren"));
  EXPECT_EQ(0700u, ModeOf(folder));

  // Mode 0755 on either level is refused.
  for (const fs::path& level : {runtime / "voren", runtime / "voren" / "com"}) {
    ::chmod(level.c_str(), 0755);
    EXPECT_EQ(E_ACCESSDENIED, com::remote::SocketFolder(folder)) << level;
    ::chmod(level.c_str(), 0700);
  }
  ASSERT_EQ(S_OK, com::remote::SocketFolder(folder));

  // A symlink to a folder that would pass is refused.
  fs::remove_all(runtime / "voren");
  fs::create_directories(home / "elsewhere" / "com");
  ::chmod((home / "elsewhere").c_str(), 0700);
  ::chmod((home / "elsewhere" / "com").c_str(), 0700);
  fs::create_directory_symlink(home / "elsewhere", runtime / "voren");
  EXPECT_EQ(E_ACCESSDENIED, com::remote::SocketFolder(folder));
  fs::remove(runtime / "voren");

  // A plain file in its place is refused too.
  q7test::WriteFile(runtime / "voren", "x");
  EXPECT_EQ(E_ACCESSDENIED, com::remote::SocketFolder(folder));
  fs::remove(runtime / "voren");
}

TEST(SocketFolder, WithoutRuntimeFolderLivesInTheTemporaryFolderByUid) {
  q7test::TempHome home;
  q7test::ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  q7test::ScopedEnv tmp("TMPDIR", (home / "tmp").string());
  fs::create_directories(home / "tmp");
  std::string folder;
  ASSERT_EQ(S_OK, com::remote::SocketFolder(folder));
  EXPECT_EQ((home / "tmp" / ("voren-" + std::to_string(::geteuid())) / "com").string(), folder);
}

TEST(SocketFolder, OfAnotherOwnerIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another uid";
  q7test::TempHome home;
  std::string folder;
  ASSERT_EQ(S_OK, com::remote::SocketFolder(folder));
  if (::chown(folder.c_str(), kNobody, kNobody) != 0) GTEST_SKIP() << "cannot give the folder to uid 65534 here";
  EXPECT_EQ(E_ACCESSDENIED, com::remote::SocketFolder(folder));
}

bool BecomeNobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0; }

// Root in a namespace without uid 65534 cannot switch to it.
bool CanBecomeNobody() {
  return ::geteuid() == 0 && q7test::InChild([] { return BecomeNobody() ? 0 : 1; }) == 0;
}

// In a forked child that runs as nobody: connects to path and reads. 0 when the connect is refused,
// 1 when the peer closes before sending a byte, 2 when a byte comes, 3 on a time-out.
int ConnectAsNobody(const std::string& path) {
  if (!BecomeNobody()) return 10;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return 3;
  char c;
  return ::recv(fd, &c, 1, 0) == 1 ? 2 : 1;
}

TEST(PeerCredentials, BothEndsRefuseAnotherUid) {
  if (!CanBecomeNobody()) GTEST_SKIP() << "needs root that can switch to uid 65534";
  q7test::TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const std::string path = (dir / "s").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ::chmod(path.c_str(), 0777);
  ASSERT_EQ(0, ::listen(listener, 4));
  // The child, as nobody, checks the listener's end (root); the parent checks the child's.
  const pid_t child = ::fork();
  if (child == 0) {
    if (!BecomeNobody()) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
    ::_exit(com::remote::PeerIsSameUser(fd, "test") ? 1 : 0);
  }
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_FALSE(com::remote::PeerIsSameUser(accepted, "test"));
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The same user passes.
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  EXPECT_TRUE(com::remote::PeerIsSameUser(pair[0], "test"));
  for (int fd : {accepted, listener, pair[0], pair[1]}) ::close(fd);
}

TEST_F(EchoServerTest, AnotherUserCannotReachTheServer) {
  if (!CanBecomeNobody()) GTEST_SKIP() << "needs root that can switch to uid 65534";
  std::string path;
  ASSERT_EQ(S_OK, com::remote::ClassSocketPath(echo::kClsid, path));
  EXPECT_EQ(0, q7test::InChild([&] { return ConnectAsNobody(path); }));

  // With the folders opened the connection is made, and the server closes it before any reply.
  const fs::path com = fs::path(path).parent_path();
  for (const fs::path& p : {home.path(), home / "run"}) ::chmod(p.c_str(), 0711);
  for (const fs::path& p : {com.parent_path(), com}) ::chmod(p.c_str(), 0777);
  ::chmod(path.c_str(), 0777);
  EXPECT_EQ(1, q7test::InChild([&] { return ConnectAsNobody(path); }));
  // A client of that uid refuses the folders (not its own) before it connects.
  EXPECT_EQ(0, q7test::InChild([&] {
              if (!BecomeNobody()) return 10;
              std::string found;
              return com::remote::ClassSocketPath(echo::kClsid, found) == E_ACCESSDENIED ? 0 : 1;
            }));
  for (const fs::path& p : {com.parent_path(), com, home.path(), home / "run"}) ::chmod(p.c_str(), 0700);
  std::string text;
  q7test::ReadOutputFor(server.process.fd, text, 300);
  EXPECT_NE(std::string::npos, text.find("refused a peer of uid 65534")) << text;
  // The server goes on serving its own user.
  CComPtr<IDispatch> echo = Create();
  ASSERT_TRUE(echo);
  EXPECT_EQ(1, Live(echo));
}

}  // namespace
