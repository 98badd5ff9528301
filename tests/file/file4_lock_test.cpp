// Locks and sharing between processes and between handles of one process.

#include <cerrno>
#include <chrono>

#include "child_process.h"
#include "file_fixture.h"

using vexa::Plat4Op;
using vexa_test::write_file;

namespace {

constexpr uint32_t k_record_5 = 0xEFFFFFFEu - 5;

// Another program: a child process that opens name with mode through the platform, locks
// [pos, pos + len) when len is not 0, and holds both until released (or hold_ms passes).
class OtherProgram {
 public:
  OtherProgram(const char *name, int mode, uint32_t pos = 0, uint32_t len = 0, int hold_ms = 20000)
      : child_([=](vexa_test::Child &self) {
          vexa::Platform &p = vexa::plat4_posix();
          int hand = p.open(name, mode);
          if (hand < 0 || (len != 0 && p.lock(hand, pos, len) != 0)) return 1;
          self.signal();
          self.wait_signal(hold_ms);
          return 0;
        }),
        ready_(child_.wait_signal()) {}
  ~OtherProgram() { release(); }
  bool ready() const { return ready_; }
  // Ends the other program, which drops its hold.
  void release() {
    child_.signal();
    child_.finish();
  }

 private:
  vexa_test::Child child_;
  bool ready_;
};

constexpr int k_shared = vexa::plat4_read_write | vexa::plat4_share_deny_none;
constexpr int k_exclusive = vexa::plat4_read_write | vexa::plat4_share_exclusive;

class FileLockTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    write_file("shared.dbf", std::string(100, ' '));
    open_file(&file, "shared.dbf");
  }
  void TearDown() override {
    file4close(&file);
    FileTest::TearDown();
  }
  FILE4 file;
};

TEST_F(FileLockTest, OneTryAgainstAHeldRangeReturnsAtOnce) {
  OtherProgram other("shared.dbf", k_shared, k_record_5, 1);
  ASSERT_TRUE(other.ready());
  vexa.lock_tries = 1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(file4lock(&file, k_record_5, 1), stat4_locked);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(fault.delays(), 0);
  EXPECT_EQ(vexa.error_code, 0) << "a held lock is not an error";
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(file4lock(&file, k_record_5 + 1, 1), 0) << "the next byte is free";
  EXPECT_EQ(file4lock(&file, 0x40000000u, 0xB0000000u), stat4_locked) << "the whole file covers record 5";
}

TEST_F(FileLockTest, ThreeTriesWaitTwice) {
  OtherProgram other("shared.dbf", k_shared, k_record_5, 1);
  ASSERT_TRUE(other.ready());
  fault.fake_clock(0);
  struct Case {
    int16_t tries;
    int attempts, waits;
  } cases[] = {{0, 1, 0}, {1, 1, 0}, {3, 3, 2}, {5, 5, 4}};
  for (const Case &c : cases) {
    vexa.lock_tries = c.tries;
    int locks = fault.calls(Plat4Op::lock), delays = fault.delays();
    EXPECT_EQ(file4lock(&file, k_record_5, 1), stat4_locked) << c.tries;
    EXPECT_EQ(fault.calls(Plat4Op::lock) - locks, c.attempts) << c.tries;
    EXPECT_EQ(fault.delays() - delays, c.waits) << c.tries;
  }
}

TEST_F(FileLockTest, UnlimitedTriesWaitUntilTheOtherProgramLetsGo) {
  // Without a limit the lock is asked for once a second; here the other program ends
  // after 0.7 seconds.
  OtherProgram other("shared.dbf", k_shared, k_record_5, 1, 700);
  ASSERT_TRUE(other.ready());
  vexa.lock_tries = -1;
  EXPECT_EQ(file4lock(&file, k_record_5, 1), 0);
  EXPECT_GE(fault.delays(), 1);
  EXPECT_LE(fault.delays(), 3);
}

// While a try waits for its second, the range is asked for again at short intervals: the lock
// is granted as soon as it is free, within the one wait.
TEST_F(FileLockTest, AWaitingTryTakesTheLockSoonAfterItIsLetGo) {
  vexa::plat4_posix().delay_next_second();  // the waits below start early in a second
  OtherProgram other("shared.dbf", k_shared, k_record_5, 1, 300);
  ASSERT_TRUE(other.ready());
  vexa.lock_tries = 2;
  int locks = fault.calls(Plat4Op::lock);
  EXPECT_EQ(file4lock(&file, k_record_5, 1), 0);
  EXPECT_EQ(fault.delays(), 1);
  EXPECT_GT(fault.calls(Plat4Op::lock) - locks, 2) << "asked for meanwhile, not only at the next second";
  EXPECT_EQ(file4unlock(&file, k_record_5, 1), 0);
}

// What a request asked for during a wait answers ends the wait as a try would end.
TEST_F(FileLockTest, AnAnswerDuringTheWaitEndsItAsATryWould) {
  struct Case {
    int held_first;  // requests refused as held before the one that decides
    int err;         // the deciding request's error number, 0 when it is granted
    int16_t result;
  } cases[] = {{3, 0, 0}, {1, vexa::plat4_err_no_locking, 0}, {2, EIO, err4_lock}};
  for (const Case &c : cases) {
    vexa::plat4_posix().delay_next_second();  // the requests below fit in one second
    fault.reset();
    fault.refuse_lock_at(1, c.held_first);
    if (c.err) fault.refuse_lock_at(c.held_first + 1, 1, c.err);
    vexa.lock_tries = 2;
    EXPECT_EQ(file4lock(&file, k_record_5, 1), c.result) << c.err;
    EXPECT_EQ(fault.calls(Plat4Op::lock), c.held_first + 1) << c.err;
    EXPECT_EQ(fault.delays(), 1) << c.err;
    if (c.result == err4_lock) {
      EXPECT_EQ(take_message(), "VEXA ERROR|Error #:  -50\nLocking File\nshared.dbf\nInput/output error\n");
      e4set(&vexa, 0);
    } else {
      EXPECT_TRUE(messages.empty()) << joined();
    }
    file4unlock(&file, k_record_5, 1);
  }
}

TEST_F(FileLockTest, TwoHandlesOfOneProgramExcludeEachOther) {
  FILE4 second;
  open_file(&second, "shared.dbf");
  vexa.lock_tries = 1;
  EXPECT_EQ(file4lock(&file, k_record_5, 1), 0);
  EXPECT_EQ(file4lock(&second, k_record_5, 1), stat4_locked);
  EXPECT_EQ(file4unlock(&file, k_record_5, 1), 0);
  EXPECT_EQ(file4lock(&second, k_record_5, 1), 0);
  EXPECT_EQ(file4close(&second), 0);
  EXPECT_EQ(file4lock(&file, k_record_5, 1), 0) << "closing a handle dropped its locks";

  OtherProgram other("shared.dbf", k_shared, k_record_5, 1);
  EXPECT_FALSE(other.ready()) << "our lock keeps the other program out";
}

TEST_F(FileLockTest, ExclusiveFilesAreNeverLocked) {
  file4close(&file);
  vexa.open_exclusive = 1;
  open_file(&file, "shared.dbf");
  EXPECT_EQ(file4lock(&file, k_record_5, 1), 0);
  EXPECT_EQ(file4unlock(&file, k_record_5, 1), 0);
  EXPECT_EQ(fault.calls(Plat4Op::lock), 0);
  EXPECT_EQ(fault.calls(Plat4Op::unlock), 0);
}

TEST_F(FileLockTest, ExclusiveOpenAndOtherProgramsExcludeEachOther) {
  file4close(&file);
  vexa.report_open_error = 0;
  struct Case {
    int theirs;
    int16_t ours_exclusive, ours_read_only;
  } cases[] = {
      {k_shared, 1, 0},     // they have it open: our exclusive open fails
      {k_shared, 1, 1},     // also read-only
      {k_exclusive, 0, 0},  // they have it exclusively: our shared open fails
      {k_exclusive, 0, 1},
      {k_exclusive, 1, 0},
  };
  for (const Case &c : cases) {
    OtherProgram other("shared.dbf", c.theirs);
    ASSERT_TRUE(other.ready());
    vexa.open_exclusive = c.ours_exclusive;
    vexa.open_read_only = c.ours_read_only;
    EXPECT_EQ(file4open(&file, &vexa, "shared.dbf", 0), stat4_no_open) << c.theirs << c.ours_exclusive;
    EXPECT_EQ(vexa.error_code, stat4_no_open);
    other.release();
    EXPECT_EQ(file4open(&file, &vexa, "shared.dbf", 0), 0) << "free once they have closed it";
    EXPECT_EQ(file4close(&file), 0);
  }
  vexa.open_exclusive = 1;
  vexa.open_read_only = 0;
  ASSERT_EQ(file4open(&file, &vexa, "shared.dbf", 0), 0);
  EXPECT_FALSE(OtherProgram("shared.dbf", k_shared).ready());
  EXPECT_FALSE(OtherProgram("shared.dbf", k_exclusive).ready());
}

}  // namespace
