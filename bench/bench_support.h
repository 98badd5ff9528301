// What the benchmark programs share: the timer every figure is measured with.
#ifndef VEXA_BENCH_SUPPORT_H
#define VEXA_BENCH_SUPPORT_H

#include <chrono>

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

}  // namespace vexa_bench

#endif
