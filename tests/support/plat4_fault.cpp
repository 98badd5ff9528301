// The failing platform of the tests: POSIX underneath, with failures on request.
#include "plat4_fault.h"

#include <algorithm>

namespace vexa {

// A call that no rule matches goes on to base_ with its arguments unchanged, so without rules the
// file operations behave as those of plat4_posix().
FaultPlatform::FaultPlatform() : base_(plat4_posix()) {}

// Lets a test run the same scenario once for each kind of failure. The lambdas capture nothing and
// get the platform as an argument, so one table serves any number of FaultPlatform objects. The
// operation in an entry has to be the one its lambda arms: in the sync entry, at counts calls of
// Plat4Op::sync.
const std::vector<FaultKind> fault_kinds = {
    {"failed write", Plat4Op::write, [](FaultPlatform &f, int at) { f.fail_write_at(at); }},
    {"full disk", Plat4Op::write, [](FaultPlatform &f, int at) { f.disk_full_at(at, 1); }},
    {"failed read", Plat4Op::read, [](FaultPlatform &f, int at) { f.fail_read_at(at); }},
    {"short read", Plat4Op::read, [](FaultPlatform &f, int at) { f.short_read_at(at, 3); }},
    {"failed create", Plat4Op::create, [](FaultPlatform &f, int at) { f.fail_create_at(at); }},
    {"failed sync", Plat4Op::sync, [](FaultPlatform &f, int at) { f.fail_at(Plat4Op::sync, at, EIO); }},
    {"failed rename", Plat4Op::replace, [](FaultPlatform &f, int at) { f.fail_at(Plat4Op::replace, at, EIO); }},
    {"failed copy of the permissions", Plat4Op::copy_mode,
     [](FaultPlatform &f, int at) { f.fail_at(Plat4Op::copy_mode, at, EPERM); }},
    {"failed open", Plat4Op::open, [](FaultPlatform &f, int at) { f.fail_open_at(at); }},
    {"failed cut", Plat4Op::set_length, [](FaultPlatform &f, int at) { f.fail_set_length_at(at); }},
    {"failed length", Plat4Op::length, [](FaultPlatform &f, int at) { f.fail_length_at(at); }},
};

// Positions are relative to the calls already made: with calls(op) at 4, at 2 and times 3 give
// first 6 and last 8, so the next call passes and the three after it fail. Values below 1 for at
// or times count as 1. A negative keep makes a read or write fail outright; zero or more lets that
// many bytes through.
void FaultPlatform::fail_at(Plat4Op op, int at, int err, int times, long keep, const char *reason) {
  int first = calls(op) + std::max(at, 1);
  rules_.push_back(Rule{op, first, first + std::max(times, 1) - 1, err, keep, reason});
}

// The counters go back to zero together with the rules, since first and last are absolute call
// numbers. fake_now_ keeps its value, but time_now() no longer uses it.
void FaultPlatform::reset() {
  rules_.clear();
  std::fill(std::begin(calls_), std::end(calls_), 0);
  delays_ = 0;
  fake_clock_ = false;
}

// Counts the call before comparing, so the first call is number 1, and calls that are made to fail
// count too. That is how a rule with a range from 6 to 8 runs out by itself at call 9. When ranges
// overlap, the rule added first wins. The result points into rules_, so use it before rules are
// added or reset.
const FaultPlatform::Rule *FaultPlatform::fault_next(Plat4Op op) {
  int call = ++calls_[static_cast<int>(op)];
  for (const Rule &rule : rules_)
    if (rule.op == op && call >= rule.first && call <= rule.last) return &rule;
  return nullptr;
}

namespace {
// Records the error and gives the -1 that the faulted calls return, so a wrapper can do both in
// one statement.
int fault_fail(int err, const char *reason) {
  plat4_set_error(err, reason);
  return -1;
}
}  // namespace

int FaultPlatform::open(const char *name, int mode) {
  if (const Rule *r = fault_next(Plat4Op::open)) return fault_fail(r->err, r->reason);
  return base_.open(name, mode);
}

int FaultPlatform::create(const char *name) {
  if (const Rule *r = fault_next(Plat4Op::create)) return fault_fail(r->err, r->reason);
  return base_.create(name);
}

int FaultPlatform::close(int hand) {
  const Rule *r = fault_next(Plat4Op::close);
  // The real close runs even when a failure is due, so the handle is not left open behind the
  // test's back. The injected error is set afterwards and is the last one recorded.
  int result = base_.close(hand);
  return r ? fault_fail(r->err, r->reason) : result;
}

int64_t FaultPlatform::read(int hand, int64_t pos, void *buf, size_t len) {
  const Rule *r = fault_next(Plat4Op::read);
  if (!r) return base_.read(hand, pos, buf, len);
  // This check has to come before the cast below, where a negative keep would turn into a huge
  // size.
  if (r->keep < 0) return fault_fail(r->err, r->reason);
  // A short read is real data: with len 10 and keep 3, at most 3 bytes arrive in buf. The count is
  // returned as it is, and the error is set although the result need not be -1.
  int64_t got = base_.read(hand, pos, buf, std::min(len, static_cast<size_t>(r->keep)));
  plat4_set_error(r->err, r->reason);
  return got;
}

int64_t FaultPlatform::write(int hand, int64_t pos, const void *buf, size_t len) {
  const Rule *r = fault_next(Plat4Op::write);
  if (!r) return base_.write(hand, pos, buf, len);
  if (r->keep < 0) return fault_fail(r->err, r->reason);
  // The bytes that fit do reach the file, so a test can look at a half-written record. With keep 0
  // the base is not called at all and the result is 0, not -1.
  int64_t put = r->keep == 0 ? 0 : base_.write(hand, pos, buf, std::min(len, static_cast<size_t>(r->keep)));
  plat4_set_error(r->err, r->reason);
  return put;
}

int64_t FaultPlatform::length(int hand) {
  if (const Rule *r = fault_next(Plat4Op::length)) return fault_fail(r->err, r->reason);
  return base_.length(hand);
}

int FaultPlatform::set_length(int hand, int64_t len) {
  if (const Rule *r = fault_next(Plat4Op::set_length)) return fault_fail(r->err, r->reason);
  return base_.set_length(hand, len);
}

int FaultPlatform::commit(int hand) {
  if (const Rule *r = fault_next(Plat4Op::commit)) return fault_fail(r->err, r->reason);
  return base_.commit(hand);
}

int FaultPlatform::sync(int hand) {
  if (const Rule *r = fault_next(Plat4Op::sync)) return fault_fail(r->err, r->reason);
  return base_.sync(hand);
}

int FaultPlatform::exists(const char *name) {
  if (const Rule *r = fault_next(Plat4Op::exists)) return fault_fail(r->err, r->reason);
  return base_.exists(name);
}

int FaultPlatform::rename(const char *old_name, const char *new_name) {
  if (const Rule *r = fault_next(Plat4Op::rename)) return fault_fail(r->err, r->reason);
  return base_.rename(old_name, new_name);
}

int FaultPlatform::replace(const char *old_name, const char *new_name) {
  // The failure comes before the base is called, so both names still stand for what they did
  // before.
  if (const Rule *r = fault_next(Plat4Op::replace)) return fault_fail(r->err, r->reason);
  return base_.replace(old_name, new_name);
}

int FaultPlatform::copy_mode(int from_hand, int to_hand) {
  if (const Rule *r = fault_next(Plat4Op::copy_mode)) return fault_fail(r->err, r->reason);
  return base_.copy_mode(from_hand, to_hand);
}

int FaultPlatform::remove(const char *name) {
  if (const Rule *r = fault_next(Plat4Op::remove)) return fault_fail(r->err, r->reason);
  return base_.remove(name);
}

int FaultPlatform::lock(int hand, uint64_t pos, uint64_t len) {
  // A refused lock is not taken in the base either, so there is nothing to unlock after it.
  if (const Rule *r = fault_next(Plat4Op::lock)) return fault_fail(r->err, r->reason);
  return base_.lock(hand, pos, len);
}

int FaultPlatform::unlock(int hand, uint64_t pos, uint64_t len) {
  if (const Rule *r = fault_next(Plat4Op::unlock)) return fault_fail(r->err, r->reason);
  return base_.unlock(hand, pos, len);
}

void *FaultPlatform::alloc(size_t size) {
  // Failure is a null pointer here, so fault_fail with its -1 does not fit.
  if (const Rule *r = fault_next(Plat4Op::alloc)) {
    plat4_set_error(r->err, r->reason);
    return nullptr;
  }
  return base_.alloc(size);
}

// Neither counted nor made to fail: cleanup after an injected failure can still give its blocks
// back.
int FaultPlatform::free(void *block) { return base_.free(block); }
int64_t FaultPlatform::time_now() { return fake_clock_ ? fake_now_ : base_.time_now(); }
Plat4Time FaultPlatform::local_time(int64_t seconds) { return base_.local_time(seconds); }

void FaultPlatform::delay_next_second() { delay_next_second_until(nullptr, nullptr); }

// The question goes to the caller as it is: locks it asks for come back through this platform.
bool FaultPlatform::delay_next_second_until(bool (*ready)(void *arg), void *arg) {
  // Counted under both clocks, and once for delay_next_second() too, as that comes through here.
  ++delays_;
  if (!fake_clock_) return base_.delay_next_second_until(ready, arg);
  // The fake clock moves one second ahead instead of waiting, so time_now() goes from 100 to 101
  // at once. ready is not asked in this case.
  ++fake_now_;
  return false;
}

int FaultPlatform::message_box(const char *title, const char *text, int system_modal) {
  return base_.message_box(title, text, system_modal);
}

// g++ does not carry [[noreturn]] through a virtual call: the trap states that nothing follows.
void FaultPlatform::fatal_exit(const char *text) {
  base_.fatal_exit(text);
  __builtin_trap();
}

}  // namespace vexa
