/*
 * Runs a function in a forked process and ties the two sides together with a two-way byte stream.
 * After the fork both processes hold the same object, but pid_ is 0 in the child and fd_ is each
 * side's own end. A signal is one byte on that stream, so one sent before the other side waits
 * stays queued. The parent collects the exit status through finish(), and done_ keeps it from
 * waiting for the same process twice.
 */
#include "child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vexa_test {

// A socket pair rather than pipes: a signal to a side that has ended fails (MSG_NOSIGNAL)
// instead of ending the test program with SIGPIPE.
Child::Child(const std::function<int(Child &)> &fn) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return;
  // Buffered stdio output would be copied by the fork and could appear twice.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    close(ends[0]);
    fd_ = ends[1];
    // _exit skips the exit handlers and static destructors that belong to the parent's test
    // program.
    _exit(fn(*this));
  }
  // While the parent held this end, a child that ends would not show up as end of stream.
  close(ends[1]);
  if (pid_ > 0)
    fd_ = ends[0];
  else
    close(ends[0]);
}

Child::~Child() {
  if (pid_ > 0 && !done_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

bool Child::signal() { return fd_ >= 0 && send(fd_, "x", 1, MSG_NOSIGNAL) == 1; }

bool Child::wait_signal(int timeout_ms) {
  if (fd_ < 0) return false;
  struct pollfd ready = {fd_, POLLIN, 0};
  int n;
  while ((n = poll(&ready, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  if (n != 1) return false;
  char c;
  ssize_t got;
  while ((got = recv(fd_, &c, 1, 0)) < 0 && errno == EINTR) {
  }
  return got == 1;
}

bool Child::send_text(const std::string &text) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < text.size()) {
    ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

// One call takes at most 4096 bytes and the stream keeps no text borders, so 5000 bytes sent at
// once need at least two calls.
bool Child::receive_text(std::string *text, int timeout_ms) {
  if (fd_ < 0) return false;
  struct pollfd ready = {fd_, POLLIN, 0};
  int n;
  while ((n = poll(&ready, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  if (n != 1) return false;
  char bytes[4096];
  ssize_t got;
  while ((got = recv(fd_, bytes, sizeof bytes, 0)) < 0 && errno == EINTR) {
  }
  if (got <= 0) return false;
  text->append(bytes, static_cast<size_t>(got));
  return true;
}

void Child::kill_now() {
  if (pid_ > 0 && !done_) kill(pid_, SIGKILL);
}

// status: as waitpid gives it, or nullptr when waitpid failed.
int Child::ended(const int *status) {
  done_ = true;
  status_ = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return status_;
}

int Child::finish() {
  if (pid_ <= 0 || done_) return status_;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0)
    if (errno != EINTR) return ended(nullptr);
  return ended(&status);
}

int Child::finish(std::chrono::steady_clock::time_point deadline) {
  if (pid_ <= 0 || done_) return status_;
  int status = 0;
  for (;;) {
    pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) return ended(&status);
    if (got < 0 && errno != EINTR) return ended(nullptr);
    // done_ stays false here, so a later finish() can still collect the child.
    if (std::chrono::steady_clock::now() > deadline) return -1;
    usleep(2000);
  }
}

}  // namespace vexa_test
