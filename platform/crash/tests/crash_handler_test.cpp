/*
 * Checks the crash module's public calls from ordinary code, without raising a real fault. The
 * dump tests fill a CrashInfo by hand or pass null, let WriteTextDump write to a file or a broken
 * pipe, and look at the text or the result. The stack test runs PrepareThreadForCrash on fresh
 * threads and asks the kernel through sigaltstack what it set up.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/crash/crash_handler.h"
#include "tests/sanitizers.h"
#include "tests/temp_home.h"

namespace {

// Writes a dump to a temporary file and reads it back while dir still exists. The checks are
// EXPECT, since ASSERT cannot be used in a function that returns a value.
std::string DumpOf(const plat::crash::CrashInfo* info) {
  q7test::TempDir dir;
  std::string path = (dir / "dump").string();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_TRUE(plat::crash::WriteTextDump(fd, info));
  close(fd);
  return q7test::ReadFile(path);
}

}  // namespace

TEST(CrashHandler, TheTextDumpNamesWhatTheHandlerRecorded) {
  plat::crash::CrashInfo info;
  info.signo = SIGBUS;
  info.code = BUS_ADRERR;
  info.address = 0xdead000;
  info.thread = 4242;
  std::strcpy(info.threadName, "reader");
  info.hasContext = true;
  info.ip = 0x1234;
  info.sp = 0x5678;
  info.fp = 0x9abc;
  info.frames[0] = reinterpret_cast<void*>(&DumpOf);
  info.frameCount = 1;
  std::string d = DumpOf(&info);
  // The section titles are searched with a newline in front, so they must start a line of their
  // own.
  for (const char* line : {"Signal: 7 (SIGBUS)\n", "Code: 2 (BUS_ADRERR)\n", "Fault address: 0xdead000\n",
                           "Thread: 4242 \"reader\"\n", "Instruction pointer: 0x1234\n", "Stack pointer: 0x5678\n",
                           "Frame pointer: 0x9abc\n", "\nBacktrace:\n", "\nThreads:\n", "\nMaps:\n"})
    EXPECT_NE(d.find(line), std::string::npos) << line << d;
  // On Linux the main thread's kernel id equals the process id, so getpid() finds the thread
  // running this test.
  EXPECT_NE(d.find(std::to_string(getpid()) + " \""), std::string::npos) << d;  // this thread in the list

  // SI_USER is 0, and a code of 0 or below means a process sent the signal. The dump then has to
  // name the sender, although info.address is still set.
  info.code = SI_USER;
  info.sender = 77;
  EXPECT_NE(DumpOf(&info).find("Fault address: none, sent by process 77\n"), std::string::npos);

  std::string bare = DumpOf(nullptr);
  EXPECT_NE(bare.find("No crash: a dump on request"), std::string::npos);
  EXPECT_EQ(bare.find("Backtrace:"), std::string::npos);
  EXPECT_NE(bare.find("Maps:"), std::string::npos);
}

TEST(CrashHandler, AWriteThatFailsIsReported) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With the read end closed, each write fails with EPIPE; SIGPIPE has to be ignored meanwhile, or
  // its default action would end the test process.
  close(fds[0]);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  EXPECT_FALSE(plat::crash::WriteTextDump(fds[1], nullptr));
  sigaction(SIGPIPE, &old, nullptr);
  close(fds[1]);
}

TEST(CrashHandler, SignalNames) {
  struct Case {
    int signo;
    const char* name;
  } cases[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"},
               {SIGFPE, "SIGFPE"},   {SIGABRT, "SIGABRT"}, {SIGTERM, "signal"}};
  for (const Case& c : cases) EXPECT_STREQ(plat::crash::SignalName(c.signo), c.name);
}

TEST(CrashHandler, EachPreparedThreadGetsAnAlternateStackOfItsOwn) {
  if (Q7_UNDER_ASAN) GTEST_SKIP() << "the sanitizer gives every thread an alternate stack of its own";
  auto stackOf = [] {
    EXPECT_TRUE(plat::crash::PrepareThreadForCrash());
    stack_t ss{};
    sigaltstack(nullptr, &ss);
    EXPECT_TRUE(plat::crash::PrepareThreadForCrash());  // again: the same stack
    stack_t again{};
    sigaltstack(nullptr, &again);
    EXPECT_EQ(again.ss_sp, ss.ss_sp);
    EXPECT_EQ(ss.ss_flags & SS_DISABLE, 0);
    EXPECT_GE(ss.ss_size, 64u * 1024u);
    return ss.ss_sp;
  };
  void* a = nullptr;
  void* b = nullptr;
  std::thread ta([&] { a = stackOf(); });
  ta.join();
  std::thread tb([&] {
    stack_t none{};
    sigaltstack(nullptr, &none);
    EXPECT_NE(none.ss_flags & SS_DISABLE, 0);  // a new thread starts without one
    b = stackOf();
  });
  tb.join();
  // The two addresses are not compared: the first thread's stack is freed when it ends, so the
  // second may get the same memory.
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
}
