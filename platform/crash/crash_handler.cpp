/*
 * Catches fatal signals, hands a snapshot of the crash to one process-wide filter and then lets
 * the default action follow; it also writes a plain-text report to a file descriptor.
 * InstallCrashHandlers comes first: it warms the unwinder, sets up the fault guard and points the
 * signals at OnCrash, while other threads call PrepareThreadForCrash for alternate stacks of their
 * own. In OnCrash a guarded memory fault or a maskable floating-point trap resumes the program;
 * the rest goes to the filter as a CrashInfo. WriteTextDump turns such a record, or none, into
 * text through Out, a fixed buffer over write, and adds threads and memory maps from /proc.
 */
#include "platform/crash/crash_handler.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/mmap/fault_guard.h"

namespace plat::crash {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Atomic because a handler on one thread may read it while another thread exchanges it. Null means
// no filter, and a crash then goes straight to the default action.
std::atomic<CrashFilter> g_filter{nullptr};

// ---- Alternate stacks --------------------------------------------------------------

std::size_t AltStackSize() {
  // Asked at run time, since the space a signal frame needs depends on the processor's register
  // state. A value of 8192 gives 32768 and the 256 KiB stay; only above 65536 does four times the
  // minimum win. A failed query returns -1 and keeps the default.
  long min = ::sysconf(_SC_SIGSTKSZ);
  std::size_t size = 256 * 1024;  // room for the unwinder
  if (min > 0 && static_cast<std::size_t>(min) * 4 > size) size = static_cast<std::size_t>(min) * 4;
  return size;
}

// Owns one thread's alternate signal stack. m_base is set only when the mapping is this object's
// own and in use, so a borrowed stack or a failed setup leaves the destructor nothing to undo.
class AltStack {
 public:
  ~AltStack() {
    if (!m_base) return;
    // The stack is switched off before it is unmapped; otherwise a late signal would be delivered
    // onto memory that is gone.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(m_base, m_size + m_guard);
  }
  bool Make() {
    if (m_base) return true;
    stack_t current{};
    // A stack someone else gave the thread (a sanitizer's) stays theirs.
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
    m_size = AltStackSize();
    m_guard = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* base = ::mmap(nullptr, m_size + m_guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return false;
    ::mprotect(base, m_guard, PROT_NONE);  // an overflow of the handler faults instead of writing past
    stack_t ss{};
    // Stacks grow downwards, so the guard page lies at the low end and the usable part starts just
    // above it.
    ss.ss_sp = static_cast<char*>(base) + m_guard;
    ss.ss_size = m_size;
    if (::sigaltstack(&ss, nullptr) != 0) {
      ::munmap(base, m_size + m_guard);
      return false;
    }
    m_base = base;
    return true;
  }

 private:
  void* m_base = nullptr;
  std::size_t m_size = 0;
  std::size_t m_guard = 0;
};

// One for each thread; its destructor gives the stack back when the thread ends.
thread_local AltStack t_altStack;

// ---- Floating-point traps ------------------------------------------------------------

// Divide by zero, overflow, underflow, inexact and (by their x87 bit) denormal
// traps resume: the trap is masked in the interrupted context, so the
// instruction runs again and completes with its IEEE result. An invalid
// operation is a crash like any other.
bool MaskFloatTrap(const siginfo_t* info, void* context) {
#if defined(__x86_64__)
  // Integer division by zero also arrives as SIGFPE, but no mask can make it complete, so it falls
  // to the default and stays a crash.
  switch (info->si_code) {
    case FPE_FLTDIV:
    case FPE_FLTOVF:
    case FPE_FLTUND:
    case FPE_FLTRES:
      break;
    default:
      return false;
  }
  auto* uc = static_cast<ucontext_t*>(context);
  if (!uc || !uc->uc_mcontext.fpregs) return false;
  // Bit 0x01, the mask for invalid operations, is left out here, as is its SSE counterpart 0x80
  // below, so those operations keep trapping.
  constexpr unsigned kX87Masks = 0x02 | 0x04 | 0x08 | 0x10 | 0x20;   // DM ZM OM UM PM
  constexpr unsigned kSseMasks = 0x100 | 0x200 | 0x400 | 0x800 | 0x1000;
  uc->uc_mcontext.fpregs->cwd |= kX87Masks;
  // The flags cleared are those of the exceptions masked above. Left pending with the summary bit
  // set, they could raise the trap again at the next x87 instruction. All three edits go to the
  // saved context, which the kernel loads back when the handler returns, so the traps stay masked
  // for the thread.
  uc->uc_mcontext.fpregs->swd &= ~static_cast<unsigned short>(0x80 | 0x3E);  // pending x87 flags and summary
  uc->uc_mcontext.fpregs->mxcsr |= kSseMasks;
  return true;
#else
  (void)info;
  (void)context;
  return false;
#endif
}

void RecordContext(CrashInfo& out, void* context) {
#if defined(__x86_64__)
  if (auto* uc = static_cast<ucontext_t*>(context)) {
    out.ip = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    out.sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    out.fp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
    out.hasContext = true;
  }
#elif defined(__aarch64__)
  if (auto* uc = static_cast<ucontext_t*>(context)) {
    out.ip = uc->uc_mcontext.pc;
    out.sp = uc->uc_mcontext.sp;
    // Register 29 is the frame pointer in the AArch64 calling convention.
    out.fp = uc->uc_mcontext.regs[29];
    out.hasContext = true;
  }
#else
  (void)out;
  (void)context;
#endif
}

void OnCrash(int sig, siginfo_t* info, void* context) {
  // The interrupted code may be about to read errno, so a handler that resumes it must put the
  // value back.
  int savedErrno = errno;
  if (sig == SIGSEGV || sig == SIGBUS) RecoverGuardedFault(sig, info);  // returns only for other faults
  if (sig == SIGFPE && MaskFloatTrap(info, context)) {
    errno = savedErrno;
    return;
  }
  if (CrashFilter filter = g_filter.load()) {
    CrashInfo crash;
    crash.signo = sig;
    crash.code = info ? info->si_code : 0;
    crash.address = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    // Codes of zero or below mean that a process sent the signal. Only then is si_pid valid; for a
    // fault the same bytes hold part of the address.
    if (info && info->si_code <= 0) crash.sender = info->si_pid;
    crash.thread = static_cast<pid_t>(::syscall(SYS_gettid));
    ::prctl(PR_GET_NAME, crash.threadName, 0, 0, 0);
    RecordContext(crash, context);
    crash.frameCount = ::backtrace(crash.frames, kMaxFrames);
    filter(crash);
  }
  // The default action, delivered when this handler returns: a fault re-runs
  // its instruction, a sent signal is pending.
  struct sigaction dfl {};
  // A signal is blocked while its own handler runs, so the one sent below with tgkill stays
  // pending and strikes on return. It is sent to this very thread, so the default action follows
  // even if nothing faults again.
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), sig);
  errno = savedErrno;
}

// ---- Text output without the heap ------------------------------------------------

class Out {
 public:
  explicit Out(int fd) : m_fd(fd) {}
  ~Out() { Flush(); }
  void Put(const char* text) { Put(text, strlen(text)); }
  // Text of any length is cut to fit: with 4000 bytes in the buffer, 200 more go in as 96, a
  // flush, then 104.
  void Put(const char* text, std::size_t n) {
    while (n) {
      if (m_used == sizeof m_buffer) Flush();
      std::size_t take = n < sizeof m_buffer - m_used ? n : sizeof m_buffer - m_used;
      memcpy(m_buffer + m_used, text, take);
      m_used += take;
      text += take;
      n -= take;
    }
  }
  template <class... Args>
  void Format(const char* format, Args... args) {
    char line[512];
    int n = std::snprintf(line, sizeof line, format, args...);
    // snprintf returns the length the whole line would have had, so a line of 600 characters is
    // put out as the 511 that fit.
    if (n > 0) Put(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
  }
  void Flush() {
    std::size_t done = 0;
    while (done < m_used) {
      ssize_t n = ::write(m_fd, m_buffer + done, m_used - done);
      if (n < 0 && errno == EINTR) continue;
      // A write of zero bytes counts as a failure too, or the loop could go on for ever.
      if (n <= 0) {
        m_failed = true;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    // Emptied after a failure as well, so Put finds room again and comes to an end; m_failed keeps
    // the memory of the loss.
    m_used = 0;
  }
  bool Failed() const { return m_failed; }

 private:
  int m_fd;
  char m_buffer[4096];
  std::size_t m_used = 0;
  bool m_failed = false;
};

void CopyFile(Out& out, const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.Put("(unreadable)\n");
    return;
  }
  char buffer[4096];
  for (;;) {
    // Read until nothing more comes, because files under /proc do not tell their size in advance.
    // An error ends the copy like the end of the file, and what was read so far stays in the
    // output.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.Put(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

void ThreadList(Out& out) {
  int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    out.Put("(unreadable)\n");
    return;
  }
  alignas(8) char buffer[8192];
  for (;;) {
    // The raw system call fills a buffer on the stack, where opendir would allocate from the heap,
    // which may be broken or locked during a crash.
    long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      // struct linux_dirent64: ino 8, off 8, reclen 2, type 1, name
      unsigned short reclen;
      memcpy(&reclen, buffer + off + 16, sizeof reclen);
      // The name starts after the fixed fields: 8 + 8 + 2 + 1 = 19.
      const char* name = buffer + off + 19;
      // Moved on before the checks, so a skipped entry cannot hold up the loop. The entries
      // skipped are "." and "..".
      off += reclen;
      if (name[0] < '0' || name[0] > '9') continue;
      char path[64];
      std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", name);
      char comm[32] = {};
      int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      // A thread may end between the listing and this open; it is then still listed, with an empty
      // name.
      if (fd >= 0) {
        ssize_t got = ::read(fd, comm, sizeof comm - 1);
        ::close(fd);
        if (got > 0 && comm[got - 1] == '\n') comm[got - 1] = 0;
      }
      out.Format("%s \"%s\"\n", name, comm);
    }
  }
  ::close(dir);
}

struct CodeName {
  int signo;
  int code;
  const char* name;
};

// Looked up by signal and code together, since the numbers repeat: SEGV_MAPERR, BUS_ADRALN,
// ILL_ILLOPC and FPE_INTDIV are all 1.
constexpr CodeName kCodes[] = {
    {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"}, {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
    {SIGBUS, BUS_ADRALN, "BUS_ADRALN"},    {SIGBUS, BUS_ADRERR, "BUS_ADRERR"},
    {SIGBUS, BUS_OBJERR, "BUS_OBJERR"},    {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"},
    {SIGILL, ILL_ILLOPN, "ILL_ILLOPN"},    {SIGILL, ILL_ILLADR, "ILL_ILLADR"},
    {SIGILL, ILL_ILLTRP, "ILL_ILLTRP"},    {SIGILL, ILL_PRVOPC, "ILL_PRVOPC"},
    {SIGILL, ILL_PRVREG, "ILL_PRVREG"},    {SIGILL, ILL_COPROC, "ILL_COPROC"},
    {SIGILL, ILL_BADSTK, "ILL_BADSTK"},    {SIGFPE, FPE_INTDIV, "FPE_INTDIV"},
    {SIGFPE, FPE_INTOVF, "FPE_INTOVF"},    {SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"},
    {SIGFPE, FPE_FLTOVF, "FPE_FLTOVF"},    {SIGFPE, FPE_FLTUND, "FPE_FLTUND"},
    {SIGFPE, FPE_FLTRES, "FPE_FLTRES"},    {SIGFPE, FPE_FLTINV, "FPE_FLTINV"},
    {SIGFPE, FPE_FLTSUB, "FPE_FLTSUB"},
};

const char* CodeNameOf(int signo, int code) {
  // These codes mean the same for any signal, so they are tried before the table. An unknown code
  // gives an empty string, and the report still shows its number.
  switch (code) {
    case SI_USER: return "SI_USER";
    case SI_TKILL: return "SI_TKILL";
    case SI_QUEUE: return "SI_QUEUE";
    default: break;
  }
  for (const CodeName& c : kCodes)
    if (c.signo == signo && c.code == code) return c.name;
  return "";
}

}  // namespace

const char* SignalName(int signo) {
  switch (signo) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

bool PrepareThreadForCrash() { return t_altStack.Make(); }

CrashFilter InstallCrashHandlers(CrashFilter filter) {
  // Warm the unwinder now: its first use loads a library, which a handler must not do.
  void* frames[2];
  ::backtrace(frames, 2);
  // Ready before the signals point at OnCrash, which asks the fault guard first on SIGSEGV and
  // SIGBUS.
  InstallFaultGuard();
  // Stored before the handlers go in, so the first signal they catch already finds the new filter.
  CrashFilter previous = g_filter.exchange(filter);
  PrepareThreadForCrash();
  struct sigaction sa {};
  sa.sa_sigaction = &OnCrash;
  // SA_ONSTACK runs the handler on the alternate stack, without which a stack overflow would leave
  // it no room to run.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // With an empty mask only the signal being handled is blocked, so a different one raised inside
  // the handler, such as SIGSEGV during SIGABRT, enters OnCrash anew.
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
  return previous;
}

void SleepMs(int ms) {
  // 1500 ms becomes 1 s and 500000000 ns. An interrupted nanosleep writes the remaining time back
  // into ts, so the loop sleeps only the rest. A negative ms is refused with EINVAL and returns at
  // once.
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::uint64_t MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole milliseconds, rounded down: 2 s and 345678901 ns give 2345.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

bool WriteTextDump(int fd, const CrashInfo* info) {
  Out out(fd);
  char exe[512] = {};
  // readlink adds no terminator; the zeroed array and the byte held back supply it.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n < 0) exe[0] = 0;
  out.Put("Crash report\n");
  out.Format("Program: %s\n", exe);
  out.Format("Process: %d\n", static_cast<int>(::getpid()));
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  out.Format("Time: %lld (seconds since 1970, UTC)\n", static_cast<long long>(now.tv_sec));
  if (info) {
    out.Format("Signal: %d (%s)\n", info->signo, SignalName(info->signo));
    out.Format("Code: %d (%s)\n", info->code, CodeNameOf(info->signo, info->code));
    // The same split as in OnCrash: a positive code comes from the kernel with an address, any
    // other from a sender with a process id.
    if (info->code > 0)
      out.Format("Fault address: 0x%llx\n", static_cast<unsigned long long>(info->address));
    else
      out.Format("Fault address: none, sent by process %d\n", static_cast<int>(info->sender));
    out.Format("Thread: %d \"%.16s\"\n", static_cast<int>(info->thread), info->threadName);
    if (info->hasContext) {
      out.Format("Instruction pointer: 0x%llx\n", static_cast<unsigned long long>(info->ip));
      out.Format("Stack pointer: 0x%llx\n", static_cast<unsigned long long>(info->sp));
      out.Format("Frame pointer: 0x%llx\n", static_cast<unsigned long long>(info->fp));
    }
    out.Put("\nBacktrace:\n");
    // backtrace_symbols_fd writes straight to the descriptor, so the buffered text must go out
    // first to stay ahead of the frames. Unlike backtrace_symbols it does not call malloc.
    out.Flush();
    if (info->frameCount > 0) backtrace_symbols_fd(const_cast<void* const*>(info->frames), info->frameCount, fd);
  } else {
    out.Put("No crash: a dump on request\n");
  }
  out.Put("\nThreads:\n");
  ThreadList(out);
  out.Put("\nMaps:\n");
  CopyFile(out, "/proc/self/maps");
  // Flushed here and not left to the destructor, so that a failure of the last write still counts
  // in the result. The result covers what went through Out, not the backtrace lines.
  out.Flush();
  return !out.Failed();
}

}  // namespace plat::crash
