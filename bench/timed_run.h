// One measured call of a by-hand benchmark program: its wall time and the
// process's peak resident memory printed as "wall_s=S peak_rss_kib=K
// <what>=N" on standard output, or its error on standard error.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>

#include "base/core/error.h"

namespace zarn::bench {

// Runs `call` (a Result<int64_t>: what it moved or counted); the exit code.
template <class Call>
int TimedRun(const char* what, Call&& call) {
  const auto start = std::chrono::steady_clock::now();
  Result<int64_t> n = call();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!n) {
    std::cerr << n.error().Text() << "\n";
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("wall_s=%.3f peak_rss_kib=%ld %s=%lld\n", secs, ru.ru_maxrss, what, static_cast<long long>(*n));
  return 0;
}

}  // namespace zarn::bench
