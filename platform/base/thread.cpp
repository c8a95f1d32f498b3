#include "platform/base/thread.h"

#include <cfenv>
#include <clocale>
#include <locale>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/base/unicode.h"

namespace plat {

namespace {
thread_local std::string t_threadName;
}

ThreadId CurrentThreadId() {
  thread_local ThreadId id = static_cast<ThreadId>(::syscall(SYS_gettid));
  return id;
}

void SetCurrentThreadName(const std::string& utf8Name) { SetCurrentThreadName(utf8Name, utf8Name); }

void SetCurrentThreadName(const std::string& utf8Name, const std::string& kernelName) {
  t_threadName = utf8Name;
  std::string cut = kernelName.substr(0, 15);
  // Never leave half of a multi-byte character behind.
  if (kernelName.size() > 15) {
    std::size_t n = cut.size();
    while (n > 0 && (static_cast<unsigned char>(kernelName[n]) & 0xC0) == 0x80) --n;
    cut.resize(n);
  }
  pthread_setname_np(pthread_self(), cut.c_str());
}

void SetCurrentThreadName(const std::wstring& name) { SetCurrentThreadName(WideToUtf8String(name)); }

std::string KernelThreadName() {
  char buf[32] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

std::string CurrentThreadName() { return t_threadName.empty() ? KernelThreadName() : t_threadName; }

std::string ApplyUserLocale() {
  const char* applied = std::setlocale(LC_ALL, "");
  std::string name = applied ? applied : "C";
  if (!applied) std::setlocale(LC_ALL, "C");
  try {
    std::locale::global(std::locale(applied ? "" : "C"));
  } catch (const std::runtime_error&) {
    std::locale::global(std::locale::classic());
  }
  // std::locale::global resets the C locale to the same name; keep numbers in files unaffected
  // by using explicit "C" locale objects where they are formatted.
  return name;
}

void SetRoundToNearest() { std::fesetround(FE_TONEAREST); }

}  // namespace plat
