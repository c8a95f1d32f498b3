// The processor time of the whole process as a std::chrono clock: a benchmark of single-threaded work
// (the UI's) timed by it counts what the work costs, not the time it waited for a processor on a machine
// busy with other work. Every thread of the process counts, so work handed to a helper thread is not lost.
#pragma once

#include <time.h>

#include <chrono>

namespace q7bench {

struct ProcessCpuClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ProcessCpuClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return time_point(duration(static_cast<rep>(t.tv_sec) * 1000000000 + t.tv_nsec));
  }
};

}  // namespace q7bench
