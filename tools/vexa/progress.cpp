// vexa: the progress bar.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace vexa_tool {

namespace {
constexpr int bar_width = 30;
}

Progress::Progress(const std::string &label, long total)
    : label_(label), total_(total), shown_(total >= min_total && isatty(STDERR_FILENO)) {}

Progress::~Progress() {
  if (shown_ && percent_ >= 0) {
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + bar_width + 32, "");
    std::fflush(stderr);
  }
}

void Progress::step(long done) {
  if (!shown_) return;
  int percent = static_cast<int>(done * 100 / total_);
  if (percent == percent_) return;
  percent_ = percent;
  int filled = percent * bar_width / 100;
  std::fprintf(stderr, "\r%s [%s%s] %3d%% %ld/%ld", label_.c_str(), std::string(filled, '#').c_str(),
               std::string(bar_width - filled, '.').c_str(), percent, done, total_);
  std::fflush(stderr);
}

}  // namespace vexa_tool
