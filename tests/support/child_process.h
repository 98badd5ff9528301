// Another process for the sharing tests: a fork that runs fn, whose result is its exit status.
// The test and the child step each other over one connection: each signal() of one side lets
// the next wait_signal() of the other go on. A side that ends unblocks the other's wait.
//
//   vexa_test::Child child([](vexa_test::Child &self) {
//     ... lock something ...
//     self.signal();        // "I hold it"
//     self.wait_signal();   // until the test is done with it
//     return 0;
//   });
//   ASSERT_TRUE(child.wait_signal());
//   ... try the lock here ...
//   child.signal();
//   EXPECT_EQ(child.finish(), 0);
//
// The connection can carry text as well (a child's log of what it did, read by the test as it
// comes): one direction carries either signals or text, never both.
#ifndef VEXA_TESTS_SUPPORT_CHILD_PROCESS_H
#define VEXA_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace vexa_test {

class Child {
 public:
  explicit Child(const std::function<int(Child &)> &fn);
  // A child still running is killed.
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  bool started() const { return pid_ > 0; }
  // The child was seen to end (by finish()).
  bool done() const { return done_; }
  // Lets the other side's next wait_signal() return; false when the other side has ended.
  bool signal();
  // Waits for the other side's next signal(); false when the other side ended first or
  // timeout_ms (-1: no limit) passed.
  bool wait_signal(int timeout_ms = -1);
  // Sends text to the other side; false when the other side has ended.
  bool send_text(const std::string &text);
  // Waits up to timeout_ms (-1: no limit) for text from the other side and appends what has
  // come to *text; false when nothing came (the time passed, or the other side ended and all
  // it sent was read).
  bool receive_text(std::string *text, int timeout_ms = -1);
  // Ends the child at once with SIGKILL, wherever it is; finish() then gives -1. What it sent
  // before can still be read.
  void kill_now();
  // Waits for the child to end: its exit status, -1 when it crashed (the same on later calls).
  int finish();
  // The same, but -1 while the child is still running at deadline (it is killed at the end).
  int finish(std::chrono::steady_clock::time_point deadline);

 private:
  int ended(const int *status);

  pid_t pid_ = -1;
  int fd_ = -1;  // this side of the connection
  bool done_ = false;
  int status_ = -1;
};

}  // namespace vexa_test

#endif
