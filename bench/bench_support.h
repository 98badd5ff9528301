// What the benchmark programs share: the timer every figure is measured with, and the reading
// of the record count from the command line.
#ifndef VEXA_BENCH_SUPPORT_H
#define VEXA_BENCH_SUPPORT_H

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace vexa_bench {

// Wall-clock time on the steady clock from the timer's making (or its last restart).
class Timer {
 public:
  Timer() : start_(std::chrono::steady_clock::now()) {}
  void restart() { start_ = std::chrono::steady_clock::now(); }
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// The count given with --records N on the command line, else fallback; at least 1.
inline long records_arg(int argc, char **argv, long fallback) {
  long records = fallback;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--records") == 0) records = std::atol(argv[i + 1]);
  return records < 1 ? 1 : records;
}

}  // namespace vexa_bench

#endif
