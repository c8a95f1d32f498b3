#include "platform/mmap/fault_guard.h"

#include <pthread.h>
#include <setjmp.h>

#include <cstdint>
#include <atomic>
#include <cstring>
#include <mutex>

namespace plat {
namespace {

// Initial-exec TLS: reading it from a signal handler never allocates.
struct GuardState {
  sigjmp_buf jump;
  const volatile char* begin;
  const volatile char* end;
  volatile sig_atomic_t active;
};
__attribute__((tls_model("initial-exec"))) thread_local GuardState t_guard;

struct sigaction g_previous[2];  // SIGBUS, SIGSEGV
std::once_flag g_installOnce;

int SlotOf(int sig) { return sig == SIGBUS ? 0 : 1; }

void ChainToPrevious(int sig, siginfo_t* info, void* context) {
  const struct sigaction& prev = g_previous[SlotOf(sig)];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) {
      prev.sa_sigaction(sig, info, context);
      return;
    }
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  // Default action: restore it and deliver again (SA_NODEFER keeps the signal unblocked);
  // a synchronous fault re-executes its instruction after we return and dies the same way.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  if (info == nullptr || info->si_code <= 0) ::raise(sig);  // sent, not a fault
}

void OnFault(int sig, siginfo_t* info, void* context) {
  if (!RecoverGuardedFault(sig, info)) ChainToPrevious(sig, info, context);
}

}  // namespace

bool RecoverGuardedFault(int sig, const siginfo_t* info) {
  if (sig != SIGBUS && sig != SIGSEGV) return false;
  GuardState& g = t_guard;
  if (!g.active || info == nullptr) return false;
  auto* addr = static_cast<const volatile char*>(info->si_addr);
  if (addr < g.begin || addr >= g.end) return false;
  g.active = 0;
  // The mask was not saved (no system call per copy). Our handler runs with SA_NODEFER, but
  // a later handler that hands the fault over may have blocked the signals: unblock them, or
  // the next fault of a guarded copy on this thread would kill the process.
  sigset_t faults;
  sigemptyset(&faults);
  sigaddset(&faults, SIGBUS);
  sigaddset(&faults, SIGSEGV);
  ::pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
  siglongjmp(g.jump, 1);
}

void InstallFaultGuard() {
  std::call_once(g_installOnce, [] {
    struct sigaction sa {};
    sa.sa_sigaction = &OnFault;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &g_previous[0]);
    ::sigaction(SIGSEGV, &sa, &g_previous[1]);
  });
}

bool GuardedCall(const void* begin, std::size_t n, void (*fn)(void*), void* arg) {
  if (n == 0) {
    fn(arg);
    return true;
  }
  InstallFaultGuard();
  GuardState& g = t_guard;
  g.begin = static_cast<const volatile char*>(begin);
  g.end = g.begin + n;
  if (sigsetjmp(g.jump, 0) != 0) return false;  // fn faulted in the range
  g.active = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  fn(arg);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g.active = 0;
  return true;
}

namespace {
// The copy itself; [guarded, guarded + n) is the range whose faults are recovered.
bool CopyGuarding(void* dst, const void* src, std::size_t n, const void* guarded) {
  if (n == 0) return true;
  struct Copy {
    void* dst;
    const void* src;
    std::size_t n;
  } copy{dst, src, n};
  return GuardedCall(guarded, n, [](void* p) {
    auto* c = static_cast<Copy*>(p);
    std::memcpy(c->dst, c->src, c->n);
  }, &copy);
}
}  // namespace

bool GuardedCopy(void* dst, const void* src, std::size_t n) { return CopyGuarding(dst, src, n, src); }

bool GuardedCopyTo(void* dst, const void* src, std::size_t n) { return CopyGuarding(dst, src, n, dst); }

}  // namespace plat
