// The rows the latency benchmarks print: min / median / p99 / max in
// milliseconds over the runs that completed, and how many did not.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace tellarine::bench {

using Clock = std::chrono::steady_clock;

struct Samples {
  std::vector<double> values;
  int failed = 0;
};

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double quantile(const std::vector<double>& sorted, double q) {
  // Nearest rank: the smallest value with at least q of the runs at or below it.
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

inline void print_header() {
  std::printf("%-40s %5s %8s %8s %8s %8s   (ms)\n", "", "runs", "min", "median", "p99", "max");
}

inline void print_row(const char* name, Samples samples) {
  auto& v = samples.values;
  std::sort(v.begin(), v.end());
  if (v.empty()) {
    std::printf("%-40s %5d runs, all failed\n", name, samples.failed);
    return;
  }
  std::printf("%-40s %5zu %8.2f %8.2f %8.2f %8.2f", name, v.size(), v.front(), quantile(v, 0.5), quantile(v, 0.99),
              v.back());
  if (samples.failed > 0) std::printf("   (%d failed)", samples.failed);
  std::printf("\n");
}

}  // namespace tellarine::bench
