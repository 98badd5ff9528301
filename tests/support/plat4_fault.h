// A platform for tests that fails on request.
//
// FaultPlatform passes every call to the POSIX platform, except the calls it has been told
// to fail. Calls are counted per operation from the moment the platform is made (or reset);
// "at n" means the n-th call of that operation from then on, 1 being the next one.
//
//   FaultPlatform f;
//   f.fail_write_at(3);         // the third write returns -1 with error number 5 (EIO)
//   f.disk_full_at(1, 100);     // the next write stores 100 bytes and stops: ENOSPC
//   f.refuse_lock_at(1, 2);     // the next two lock requests: held by another program
//   f.refuse_open_at(1);        // the next open: the file is held exclusively elsewhere
//   plat4_install(&f);
//   ...
//   plat4_install(nullptr);     // the POSIX platform again
//
// A failed call gives the reason of its error number (plat4_reason), or the reason of its
// own a rule names. A failed close still closes the real handle, so tests leak nothing. Each
// rule fires once per call it covers (`times`, default 1) and is then spent.
#ifndef VEXA_TESTS_SUPPORT_PLAT4_FAULT_H
#define VEXA_TESTS_SUPPORT_PLAT4_FAULT_H

#include <cerrno>
#include <vector>

#include "platform/plat4.h"

namespace vexa {

enum class Plat4Op {
  open, create, close, read, write, length, set_length, commit, sync, exists, rename, replace, copy_mode,
  remove, lock, unlock, alloc, count_  // count_: the number of operations
};

class FaultPlatform final : public Platform {
 public:
  FaultPlatform();

  // The general rule: the at-th call of op (and the times - 1 after it) fails with error
  // number err, and with reason when one is given. For read and write, keep >= 0 makes the
  // call move at most keep bytes and return that count instead (a short transfer; err is then
  // left as the error number).
  void fail_at(Plat4Op op, int at, int err, int times = 1, long keep = -1, const char *reason = nullptr);

  void fail_read_at(int at, int err = EIO) { fail_at(Plat4Op::read, at, err); }
  void short_read_at(int at, long keep) { fail_at(Plat4Op::read, at, EIO, 1, keep); }
  void fail_write_at(int at, int err = EIO) { fail_at(Plat4Op::write, at, err); }
  void short_write_at(int at, long keep, int err = EIO) { fail_at(Plat4Op::write, at, err, 1, keep); }
  // A full disk: the write stores keep bytes and stops with ENOSPC.
  void disk_full_at(int at, long keep = 0) { fail_at(Plat4Op::write, at, ENOSPC, 1, keep); }
  void fail_open_at(int at, int err = ENOENT) { fail_at(Plat4Op::open, at, err); }
  void fail_create_at(int at, int err = EACCES) { fail_at(Plat4Op::create, at, err); }
  // An open or a creation refused by the sharing of another program's handle (error number
  // 13): by default, for an open, the file is held exclusively; for a creation it is in use.
  void refuse_open_at(int at, const char *reason = plat4_reason_held) {
    fail_at(Plat4Op::open, at, plat4_err_locked, 1, -1, reason);
  }
  void refuse_create_at(int at, const char *reason = plat4_reason_in_use) {
    fail_at(Plat4Op::create, at, plat4_err_locked, 1, -1, reason);
  }
  void fail_close_at(int at, int err = EIO) { fail_at(Plat4Op::close, at, err); }
  void fail_length_at(int at, int err = EIO) { fail_at(Plat4Op::length, at, err); }
  void fail_set_length_at(int at, int err = EIO) { fail_at(Plat4Op::set_length, at, err); }
  // Lock requests refused as held by another program (error number 13), or with err.
  void refuse_lock_at(int at, int times = 1, int err = plat4_err_locked) {
    fail_at(Plat4Op::lock, at, err, times, -1, err == plat4_err_locked ? plat4_reason_in_use : nullptr);
  }

  // Calls of op seen since construction or reset(), failed ones included.
  int calls(Plat4Op op) const { return calls_[static_cast<int>(op)]; }
  // Waits for the next second asked for (with or without a question asked meanwhile).
  int delays() const { return delays_; }
  // From now on the clock shows start, and each wait for the next second returns at once
  // with the clock one second later (without asking the question of a wait that has one).
  void fake_clock(int64_t start) {
    fake_clock_ = true;
    fake_now_ = start;
  }
  // Forgets the rules and the counts.
  void reset();

  int open(const char *name, int mode) override;
  int create(const char *name) override;
  int close(int hand) override;
  int64_t read(int hand, int64_t pos, void *buf, size_t len) override;
  int64_t write(int hand, int64_t pos, const void *buf, size_t len) override;
  int64_t length(int hand) override;
  int set_length(int hand, int64_t len) override;
  int commit(int hand) override;
  int sync(int hand) override;
  int exists(const char *name) override;
  int rename(const char *old_name, const char *new_name) override;
  int replace(const char *old_name, const char *new_name) override;
  int copy_mode(int from_hand, int to_hand) override;
  int remove(const char *name) override;
  int lock(int hand, uint64_t pos, uint64_t len) override;
  int unlock(int hand, uint64_t pos, uint64_t len) override;
  void *alloc(size_t size) override;
  int free(void *block) override;
  int64_t time_now() override;
  Plat4Time local_time(int64_t seconds) override;
  void delay_next_second() override;
  bool delay_next_second_until(bool (*ready)(void *arg), void *arg) override;
  int message_box(const char *title, const char *text, int system_modal) override;
  [[noreturn]] void fatal_exit(const char *text) override;

 private:
  struct Rule {
    Plat4Op op;
    int first, last;  // call numbers covered
    int err;
    long keep;
    const char *reason;  // nullptr: the text of err
  };
  // Counts a call of op; the rule that covers it, or nullptr.
  const Rule *fault_next(Plat4Op op);

  Platform &base_;
  std::vector<Rule> rules_;
  int calls_[static_cast<int>(Plat4Op::count_)] = {};
  int delays_ = 0;
  bool fake_clock_ = false;
  int64_t fake_now_ = 0;
};

// A FaultPlatform installed for the life of the object; the POSIX platform again after it.
struct FaultScope {
  FaultScope() { plat4_install(&fault); }
  ~FaultScope() { plat4_install(nullptr); }
  FaultScope(const FaultScope &) = delete;
  FaultScope &operator=(const FaultScope &) = delete;
  FaultPlatform fault;
};

// One way for a platform call to fail, armed at the at-th call of its operation: the rows of
// the tests that make each step of a piece of work fail in turn (for at from 1 to the calls
// of op that the work makes when nothing fails).
struct FaultKind {
  const char *what;
  Plat4Op op;
  void (*arm)(FaultPlatform &fault, int at);
};
// A failed write, a full disk (one byte stored), a failed and a short read, and a failed
// creation, sync, rename (replace), copy of the permissions, open, cut (set_length) and length
// query.
extern const std::vector<FaultKind> fault_kinds;

}  // namespace vexa

#endif
