// vexa: the progress bar.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace vexa_tool {

namespace {
constexpr int bar_width = 30;
}

// The minimum also keeps total_ above zero, which step relies on when it divides by it.
Progress::Progress(const std::string &label, long total)
    : label_(label), total_(total), shown_(total >= min_total && isatty(STDERR_FILENO)) {}

Progress::~Progress() {
  // A percent_ of -1 means that no bar was drawn, so there is nothing to wipe.
  if (shown_ && percent_ >= 0) {
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + bar_width + 32, "");
    std::fflush(stderr);
  }
}

void Progress::step(long done) {
  if (!shown_) return;
  // Expects done between 0 and total. With 2500 of 10000 this is 25, and filled is 25 * 30 / 100 =
  // 7, leaving 23 dots.
  int percent = static_cast<int>(done * 100 / total_);
  if (percent == percent_) return;
  percent_ = percent;
  int filled = percent * bar_width / 100;
  std::fprintf(stderr, "\r%s [%s%s] %3d%% %ld/%ld", label_.c_str(), std::string(filled, '#').c_str(),
               std::string(bar_width - filled, '.').c_str(), percent, done, total_);
  std::fflush(stderr);
}

Phases::Phases(const std::string &label, long records)
    : label_(label), shown_(records >= Progress::min_total && isatty(STDERR_FILENO)),
      started_(std::chrono::steady_clock::now()) {
  // Started last, when all the members that tick uses are ready.
  if (shown_) ticker_ = std::thread([this] { tick(); });
}

Phases::~Phases() {
  if (!shown_) return;
  {
    // The lock must be released before the join, because the thread needs it to see ending_ and
    // leave.
    std::lock_guard<std::mutex> hold(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  ticker_.join();
  if (drawn_ > 0) {
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn_), "");
    std::fflush(stderr);
  }
}

void Phases::enter(const std::string &words) {
  if (!shown_) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    words_ = words;
    draw();
  }
}

void Phases::draw() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
  std::string line = label_ + ": " + words_ + "  " + std::to_string(seconds) + "s";
  const size_t width = line.size();
  if (width < drawn_) line += std::string(drawn_ - width, ' ');
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  // Keeps the greatest width so far, so that the destructor's blanks cover every line drawn.
  drawn_ = width > drawn_ ? width : drawn_;
}

void Phases::tick() {
  std::unique_lock<std::mutex> hold(mutex_);
  while (!ending_) {
    if (!words_.empty()) draw();
    // The wait gives up the mutex, which lets enter in, and ends early once ending_ is set.
    wake_.wait_for(hold, std::chrono::milliseconds(250), [this] { return ending_; });
  }
}

}  // namespace vexa_tool
