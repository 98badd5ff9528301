// vexa: a progress bar on standard error for long imports and exports.
#ifndef VEXA_TOOL_PROGRESS_H
#define VEXA_TOOL_PROGRESS_H

#include <string>

namespace vexa_tool {

// Shown only when standard error is a terminal and the work covers at least min_total records;
// redrawn when the percentage changes and wiped when the object ends.
class Progress {
 public:
  static constexpr long min_total = 1000;
  Progress(const std::string &label, long total);
  ~Progress();
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;
  void step(long done);

 private:
  std::string label_;
  long total_;
  bool shown_;
  int percent_ = -1;
};

}  // namespace vexa_tool

#endif
