// vexa: a progress bar on standard error for long imports and exports, and the phases of
// long work that the library does in one call (building and rebuilding indexes).
#ifndef VEXA_TOOL_PROGRESS_H
#define VEXA_TOOL_PROGRESS_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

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

// The phase of a long piece of work and the seconds it has taken, such as
// "reindexing PEOPLE.MDX: 8 tags over 250000 records  3s". The library gives no word while
// it rebuilds, so a thread of its own, which touches nothing but standard error, redraws the
// line four times a second. Shown, like the bar, only when standard error is a terminal and
// the work covers at least Progress::min_total records; wiped when the object ends.
class Phases {
 public:
  Phases(const std::string &label, long records);
  ~Phases();
  Phases(const Phases &) = delete;
  Phases &operator=(const Phases &) = delete;
  // Starts the next phase, described by words.
  void enter(const std::string &words);

 private:
  void draw();  // with mutex_ held
  void tick();
  std::string label_;
  bool shown_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ending_ = false;
  std::string words_;
  std::chrono::steady_clock::time_point started_;
  size_t drawn_ = 0;  // characters of the line drawn last
  std::thread ticker_;
};

}  // namespace vexa_tool

#endif
