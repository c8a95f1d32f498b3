// What every benchmark prints: each figure's time as a ratio to a baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace q7bench {

struct Figure {
  const char* name;    // the benchmark's name as Google Benchmark reports it
  const char* label;
  const char* target;  // what the figure should stay within, or "reference" / "reported"
};

// Keeps the adjusted real time of every run that did not fail, in ns whatever unit the benchmark
// reports in, and prints the usual table too.
class CCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred)
        times[r.benchmark_name()] = r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;  // ns
};

// Prints the title (a printf format taking the baseline's time in ns) and one line per figure;
// returns how many figures are missing.
inline int PrintRatios(const CCollector& collector, const char* baseline, const char* title,
                       std::initializer_list<Figure> figures) {
  auto base = collector.times.find(baseline);
  const double ns = base == collector.times.end() ? 0.0 : base->second;
  std::printf(title, ns);
  int missing = 0;
  for (const Figure& f : figures) {
    auto it = collector.times.find(f.name);
    if (it == collector.times.end() || ns <= 0) {
      std::printf("  %-52s missing\n", f.label);
      ++missing;
      continue;
    }
    std::printf("  %-52s %6.2fx  (%s)\n", f.label, it->second / ns, f.target);
  }
  return missing;
}

}  // namespace q7bench
