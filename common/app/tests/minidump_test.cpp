// Crashes in forked children: each child sets up the preferences, installs the
// dump service and crashes one way; the parent checks how it ended, what it
// printed and the dump it left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <fenv.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "common/app/minidump.h"
#include "common/app/qm_prefs_mgr.h"
#include "platform/base/thread.h"
#include "platform/mmap/fault_guard.h"
#include "platform/registry/registry.h"
#include "tests/child_process.h"
#include "tests/sanitizers.h"
#include "tests/temp_home.h"

namespace fs = std::filesystem;

namespace {

// NullDereference puts this text on the heap and on the stack. A dump that contains it would be
// carrying memory contents.
const char kMarker[] = "q7-marker-0c95e1d4-in-memory";

// Recurse counts up from 0 and so does not meet -1 before the stack ends. Being volatile, the
// value cannot be used by the compiler to reason about the recursion.
volatile int g_never = -1;
// The pointer itself is volatile, so the null is read at run time and the write through it stays a
// real fault.
int* volatile g_null = nullptr;

// Runs in the child before the crash. The preferences are filled and handed to the app context
// before the dump service is used, because the dump path comes from them.
void StartServices() {
  auto* prefs = com::CComObject<CQMPrefsMgr>::CreateInstance();
  prefs->AddRef();
  prefs->RegisterDefaults();
  prefs->SetRootName("Voren.QM");
  prefs->LoadAll();
  GetAppContext()->SetPrefsMgr(prefs);
  prefs->Release();
  // The dump lists threads by name, and a test looks for this one.
  plat::SetCurrentThreadName(std::string("crasher"));
  InstallCrashDumpFilter(GetMiniDump(), L"Software\\Voren\\QM");
  // Works out the path while the process is still healthy. The service keeps it, so a crash needs
  // no look at the preferences.
  GetMiniDump()->GetDumpFilePath();
}

[[gnu::noinline]] void NullDereference() {
  char* heap = new char[64];
  std::strcpy(heap, kMarker);
  // Volatile makes the compiler really store the copy on the stack. It also rules out strcpy,
  // hence the loop over single bytes.
  volatile char onStack[64];
  for (std::size_t i = 0; i < sizeof kMarker; ++i) onStack[i] = kMarker[i];
  *g_null = heap[0] + onStack[0];
}

// Each level takes at least the 512 bytes of the pad. Reading the pad after the inner call keeps
// the compiler from turning the recursion into a loop that uses no stack.
[[gnu::noinline]] int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (depth == g_never) return 0;
  return Recurse(depth + 1) + pad[0];
}

void Overflow() {
  std::thread t([] {
    plat::SetCurrentThreadName(std::string("overflower"));
    // A handler cannot run on a stack that is used up, so the thread must be prepared before it
    // starts to recurse.
    plat::crash::PrepareThreadForCrash();
    Recurse(0);
  });
  t.join();
}

void TwoAtOnce() {
  std::atomic<int> ready{0};
  auto fault = [&] {
    ready.fetch_add(1);
    // Each thread spins until both are running, so that the two faults come as close together as
    // possible. One dump and one message are expected from them.
    while (ready.load() < 2) {
    }
    *g_null = 1;
  };
  std::thread a(fault), b(fault);
  a.join();
  b.join();
}

// On a thread of its own: the test framework would catch it on the test's thread.
void Uncaught() {
  // An exception that leaves a thread function calls std::terminate, which aborts: the parent sees
  // SIGABRT.
  std::thread t([] { throw std::runtime_error("nobody catches this"); });
  t.join();
}

void FloatTrap() {
  // From here a division by zero raises SIGFPE. The child must survive it and still get infinity;
  // exit status 0 says so and 3 says otherwise. The volatile operands keep the division from being
  // worked out at compile time.
  feenableexcept(FE_DIVBYZERO);
  volatile double zero = 0.0;
  volatile double result = 1.0 / zero;
  _exit(std::isinf(result) ? 0 : 3);
}

// Maps a file of two pages, cuts the file to nothing and copies from the second page, which raises
// SIGBUS. Status 0 means the guarded copy reported failure as it must, 4 that it claimed success,
// and 5 or 6 that the preparation failed.
void GuardedCopyOfTruncatedMapping() {
  char path[] = "/tmp/q7-guard-XXXXXX";
  int fd = mkstemp(path);
  long page = sysconf(_SC_PAGESIZE);
  if (fd < 0 || ftruncate(fd, 2 * page) != 0) _exit(5);
  void* map = mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ, MAP_SHARED, fd, 0);
  // The name can go at once: the open descriptor and the mapping keep the file alive.
  unlink(path);
  if (map == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(6);
  char buffer[64];
  bool copied = plat::GuardedCopy(buffer, static_cast<char*>(map) + page, sizeof buffer);
  _exit(copied ? 4 : 0);
}

// A fatal signal sent to a thread while it writes a log line (into a pipe nobody drains): the dump never
// waits for the log. Should it, the alarm ends the process first.
void SignalWhileLogging() {
  ::alarm(20);
  ILogMgr* log = nullptr;
  CConsoleLogger* console = nullptr;
  int fds[2];
  if (!CreateLogMgr(&log) || !CreateConsoleLogger(&console) || pipe(fds) != 0) _exit(7);
  GetAppContext()->SetLogMgr(log);
  // Non-blocking while the pipe is filled, so that the write which finds no room returns an error
  // and ends the loop.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  static const char kFill[4096] = {};
  while (write(fds[1], kFill, sizeof kFill) > 0) {
  }
  // Blocking again, so that the logger's write into the full pipe sleeps instead of failing.
  fcntl(fds[1], F_SETFL, 0);
  console->SetOutputFd(fds[1]);
  log->AddLogger(console);
  // Stays 0 until the writer has stored its thread id; the loop below does not look before that.
  std::atomic<pid_t> tid{0};
  std::thread writer([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    log->Log(kLogInfo, std::wstring(L"this line waits for room in the pipe"));
  });
  // Until the writer sleeps in its write.
  for (;;) {
    const pid_t id = tid.load();
    if (id != 0) {
      const std::string stat = q7test::ReadFile("/proc/self/task/" + std::to_string(id) + "/stat");
      // The state letter follows the thread name, which stands in parentheses and may contain some
      // itself, so the search is for the last one. In "123 (name) S" the letter is two places
      // after it.
      const std::size_t paren = stat.rfind(')');
      if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S') break;
    }
    std::this_thread::yield();
  }
  // tgkill aims at this one thread; a signal sent to the process could be taken by another.
  syscall(SYS_tgkill, getpid(), tid.load(), SIGSEGV);
  writer.join();
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search goes on one character after each hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Outcome {
  // The raw status from waitpid, to be read with the W macros and not as an exit code.
  int status = 0;
  std::string err;
  // Empty when no file was found, which is different from a file with nothing in it.
  std::optional<std::string> dump;
  mode_t mode = 0;
  pid_t pid = 0;
};

class CrashDump : public testing::Test {
 protected:
  void SetUp() override {
    if (Q7_UNDER_ASAN || Q7_UNDER_TSAN) GTEST_SKIP() << "the sanitizer owns the fatal signals";
    // Set in the parent; the child inherits it through fork.
    m_appData.emplace("APPDATA", (m_home / "appdata").string());
  }

  fs::path Folder() const { return m_home / "appdata" / "Voren"; }
  fs::path DumpPath() const {
    // The child is a fork and runs the same binary, so parent and child work out the same name.
    return Folder() / (fs::read_symlink("/proc/self/exe").filename().string() + ".dmp");
  }

  // Forks a child that sends its stderr into a pipe, starts the services and calls the given
  // function. The parent collects the output, waits for the child and then picks up the dump, so
  // the file is read only when nobody is writing it any more.
  Outcome Run(void (*crash)()) {
    Outcome out;
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    out.pid = fork();
    if (out.pid == 0) {
      dup2(pipeFds[1], 2);
      close(pipeFds[0]);
      close(pipeFds[1]);
      StartServices();
      crash();
      // Reached when the function returns without a crash. _exit skips the exit handlers and
      // buffers copied from the parent, and a test that expects a signal then fails.
      _exit(0);
    }
    // While the parent held a write end itself, the read below would never see the end of the
    // output.
    close(pipeFds[1]);
    char buf[4096];
    for (;;) {
      pollfd p{pipeFds[0], POLLIN, 0};
      // Normally the loop ends when the child's last write end closes. A minute of silence also
      // ends it.
      if (poll(&p, 1, 60000) <= 0) break;
      ssize_t n = read(pipeFds[0], buf, sizeof buf);
      if (n <= 0) break;
      out.err.append(buf, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    EXPECT_EQ(waitpid(out.pid, &out.status, 0), out.pid);
    struct stat st {};
    if (stat(DumpPath().c_str(), &st) == 0) {
      out.dump = q7test::ReadFile(DumpPath());
      // Drops the file type and keeps the permission bits: 0100600 becomes 0600.
      out.mode = st.st_mode & 07777;
    }
    return out;
  }

  // True only for a process killed by the signal. A child that handled the crash and then exited
  // normally does not count.
  static bool EndedBy(const Outcome& o, int sig) { return WIFSIGNALED(o.status) && WTERMSIG(o.status) == sig; }
  static bool Said(const Outcome& o) { return o.err.find("An error report has been created at:") != std::string::npos; }

  // Writes the machine-wide switch as a number or as text. The type decides which argument is
  // used; the other is ignored.
  void EnableDump(DWORD type, const std::wstring& text, DWORD number) {
    plat::RegKey key;
    ASSERT_EQ(key.Create(plat::RegHive::LocalMachine, L"Software\\Voren\\QM"), ERROR_SUCCESS);
    ASSERT_EQ(type == REG_DWORD ? key.SetDword(L"EnableDump", number) : key.SetString(L"EnableDump", text),
              ERROR_SUCCESS);
  }

  q7test::TempHome m_home;
  // Optional because its value needs the temporary home and is set only when the test is not
  // skipped. It is declared after the home, so the variable is restored before the home is
  // destroyed.
  std::optional<q7test::ScopedEnv> m_appData;
};

}  // namespace

TEST_F(CrashDump, ANullDereferenceLeavesAPrivateDumpWithoutMemoryContents) {
  fs::create_directories(Folder());
  // An older dump with wider permissions is in the way, so the checks below also prove that
  // neither its content nor its mode 0644 survives.
  q7test::WriteFile(DumpPath(), "an older dump");
  chmod(DumpPath().c_str(), 0644);
  Outcome o = Run(&NullDereference);
  EXPECT_TRUE(EndedBy(o, SIGSEGV)) << o.status << o.err;
  ASSERT_TRUE(o.dump) << o.err;
  const std::string& d = *o.dump;
  EXPECT_EQ(o.mode, 0600u);
  EXPECT_NE(o.err.find(DumpPath().string()), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("'Help|Send Error Report...'"), std::string::npos) << o.err;
  EXPECT_NE(d.find("Signal: 11 (SIGSEGV)"), std::string::npos) << d;
  EXPECT_NE(d.find("Code: 1 (SEGV_MAPERR)"), std::string::npos) << d;
  EXPECT_NE(d.find("Fault address: 0x0\n"), std::string::npos) << d;
  // The main thread's id equals the process id on Linux, so the crashing thread can be named from
  // the pid that fork returned.
  EXPECT_NE(d.find("Thread: " + std::to_string(o.pid) + " \"crasher\""), std::string::npos) << d;
  EXPECT_NE(d.find("Instruction pointer: 0x"), std::string::npos) << d;
  EXPECT_NE(d.find("Stack pointer: 0x"), std::string::npos) << d;
  std::size_t trace = d.find("Backtrace:\n");
  ASSERT_NE(trace, std::string::npos);
  EXPECT_NE(d.find("[0x", trace), std::string::npos) << d;  // frames with their addresses
  EXPECT_NE(d.find("\"CVrnMiniDump::T\""), std::string::npos) << d;  // the thread list, the worker in it
  std::size_t maps = d.find("Maps:\n");
  ASSERT_NE(maps, std::string::npos);
  EXPECT_NE(d.find("[stack]", maps), std::string::npos);
  EXPECT_EQ(d.find(kMarker), std::string::npos);
  EXPECT_EQ(d.find("an older dump"), std::string::npos);
}

TEST_F(CrashDump, TheMachineSwitchTurnsDumpsOffOnlyAsANumber) {
  fs::create_directories(Folder());
  EnableDump(REG_DWORD, L"", 0);
  Outcome off = Run(&NullDereference);
  EXPECT_TRUE(EndedBy(off, SIGSEGV));
  EXPECT_FALSE(off.dump);
  EXPECT_FALSE(Said(off)) << off.err;

  // The same zero as text is not taken as the switch, so the dump is written.
  EnableDump(REG_SZ, L"0", 0);
  Outcome text = Run(&NullDereference);
  EXPECT_TRUE(EndedBy(text, SIGSEGV));
  EXPECT_TRUE(text.dump);
  EXPECT_TRUE(Said(text));
}

TEST_F(CrashDump, EachWayOfCrashingEndsAsItWouldWithOneDump) {
  struct Case {
    const char* what;
    void (*crash)();
    int signal;
    const char* inDump;
  } cases[] = {
      {"stack overflow on a prepared thread", &Overflow, SIGSEGV, "\"overflower\""},
      {"two threads at once", &TwoAtOnce, SIGSEGV, "Signal: 11 (SIGSEGV)"},
      {"uncaught exception", &Uncaught, SIGABRT, "Signal: 6 (SIGABRT)"},
      {"a signal while the log takes a line", &SignalWhileLogging, SIGSEGV, "Signal: 11 (SIGSEGV)"},
  };
  fs::create_directories(Folder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the dump of the case before, which could otherwise pass for this one's.
    fs::remove(DumpPath());
    Outcome o = Run(c.crash);
    EXPECT_TRUE(EndedBy(o, c.signal)) << o.status << o.err;
    ASSERT_TRUE(o.dump) << o.err;
    EXPECT_NE(o.dump->find(c.inDump), std::string::npos) << *o.dump;
    // Two threads that crash together must still leave one report and one message, not two mixed
    // ones.
    EXPECT_EQ(Occurrences(*o.dump, "Crash report"), 1u);
    EXPECT_EQ(Occurrences(o.err, "An error report"), 1u) << o.err;
  }
}

TEST_F(CrashDump, WithoutTheDumpFolderThereIsNoFileAndNoMessage) {
  // The folder was not created here, and the service must not create it either.
  Outcome o = Run(&NullDereference);
  EXPECT_TRUE(EndedBy(o, SIGSEGV));
  EXPECT_FALSE(fs::exists(Folder()));
  EXPECT_FALSE(Said(o)) << o.err;
}

TEST_F(CrashDump, ADumpThatCannotBeWrittenWholeIsNeitherLeftNorAnnounced) {
  // The dump folder is a full file system, in a mount namespace of this test's own that the crashing child
  // shares: the file can be made, its text never fits.
  if (!q7test::MountFullTmpfs(Folder())) GTEST_SKIP() << "no mount namespace here";
  Outcome o = Run(&NullDereference);
  EXPECT_TRUE(EndedBy(o, SIGSEGV)) << o.status << o.err;
  EXPECT_FALSE(o.dump);
  EXPECT_FALSE(Said(o)) << o.err;
  ::umount2(Folder().c_str(), MNT_DETACH);
}

TEST_F(CrashDump, RecoverableFaultsNeverReachTheDump) {
  struct Case {
    const char* what;
    void (*run)();
  } cases[] = {
      {"trapped floating-point divide by zero", &FloatTrap},
      {"guarded copy from a truncated mapping", &GuardedCopyOfTruncatedMapping},
  };
  fs::create_directories(Folder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = Run(c.run);
    // Each function ends its child with 0 only when the program itself got over the fault, so this
    // checks more than the absence of a signal.
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.status << o.err;
    EXPECT_FALSE(o.dump);
    EXPECT_FALSE(Said(o));
  }
}

TEST_F(CrashDump, ADumpOnRequestHasNoCrashAndTheProgramGoesOn) {
  fs::create_directories(Folder());
  Outcome o = Run([] {
    // The child exits right after this call, so the checks below need it to return only when the
    // dump and the message are done.
    GetMiniDump()->RequestDump(nullptr, plat::CurrentThreadId());
    // One dump per run: the service is spent.
    _exit(GetMiniDump()->IsIdle() ? 1 : 0);
  });
  EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.status;
  ASSERT_TRUE(o.dump);
  EXPECT_NE(o.dump->find("No crash: a dump on request"), std::string::npos);
  EXPECT_TRUE(Said(o));
}

TEST(CrashDumpPath, TheProgramsNameWithDmpInTheFolderOfThePreference) {
  // Worked out in a child: the service is made once per process and stays.
  q7test::TempHome home;
  q7test::ScopedEnv appData("APPDATA", (home / "appdata").string());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto* prefs = com::CComObject<CQMPrefsMgr>::CreateInstance();
    prefs->AddRef();
    prefs->RegisterDefaults();
    prefs->SetRootName("Voren.QM");
    prefs->LoadAll();
    GetAppContext()->SetPrefsMgr(prefs);
    // Asked for twice, with the preferences taken away in between. Both answers go to the parent,
    // separated by a line feed.
    std::string first = WideToUtf8(GetMiniDump()->GetDumpFilePath());
    GetAppContext()->SetPrefsMgr(nullptr);  // kept: no second look at the preferences
    std::string second = WideToUtf8(GetMiniDump()->GetDumpFilePath());
    std::string both = first + "\n" + second;
    ssize_t n = write(fds[1], both.data(), both.size());
    // A short write counts as a failure of the child, but the parent decides by comparing the text
    // it received.
    _exit(n == static_cast<ssize_t>(both.size()) ? 0 : 1);
  }
  // Without this the read loop below would wait forever, as the parent would still hold a write
  // end.
  close(fds[1]);
  std::string text;
  char buf[1024];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::string expected = (home / "appdata" / "Voren" / fs::read_symlink("/proc/self/exe").filename()).string() + ".dmp";
  EXPECT_EQ(text, expected + "\n" + expected);
}
