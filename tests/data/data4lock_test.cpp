// Locking: record, group, append and whole-file locks, within one program and between
// processes. Two handles of the same file exclude each other like two programs do.
#include <chrono>

#include "data_fixture.h"

using Clock = std::chrono::steady_clock;

namespace {

// A second program's view of PEOPLE.DBF, in a child process.
DATA4 *child_open(VEXA4 *vexa) {
  d4init(vexa);
  vexa->errors_silent = 1;
  vexa->lock_tries = 1;
  return d4open(vexa, "people");
}

// The child's first step: lock record rec, tell the test, wait for its next step.
DATA4 *child_hold(VEXA4 *vexa, Child &self, int32_t rec) {
  DATA4 *data = child_open(vexa);
  if (data == nullptr || d4lock(data, rec) != 0) return nullptr;
  self.signal();
  self.wait_signal();
  return data;
}

}  // namespace

TEST_F(DataTest, RecordLockIsTheOnlyOne) {
  DATA4 *data = people(10);
  vexa.lock_tries = 1;
  DATA4 *other = d4open(&vexa, "people");
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(d4lock(data, 7), 0);
  ASSERT_EQ(d4lock(data, 9), 0);
  EXPECT_EQ(data->n_locks, 1);
  EXPECT_EQ(d4lock_test(data, 9), 1);
  EXPECT_EQ(d4lock_test(data, 7), 0);
  EXPECT_EQ(d4lock(other, 9), stat4_locked);
  EXPECT_EQ(d4lock(other, 7), 0);
  EXPECT_EQ(d4unlock(other), 0);

  // Moving to a locked record keeps the lock, to another one releases it.
  ASSERT_EQ(d4go(data, 9), 0);
  EXPECT_EQ(d4lock_test(data, 9), 1);
  EXPECT_EQ(data->rec_num_old, 9);  // a locked read is kept as the old record
  ASSERT_EQ(d4go(data, 8), 0);
  EXPECT_EQ(data->n_locks, 0);
  EXPECT_EQ(d4lock(other, 9), 0);

  // Record numbers below 1 have no lock byte.
  EXPECT_EQ(d4lock(data, 0), -1);
  EXPECT_EQ(vexa.error_code, err4_parm);
  e4set(&vexa, 0);
}

TEST_F(DataTest, GroupLockAgainstAnotherProcess) {
  DATA4 *data = people(10);
  Child child([](Child &self) {
    VEXA4 vexa;
    DATA4 *data = child_hold(&vexa, self, 5);
    if (data == nullptr) return 1;
    sleep(1);
    if (d4unlock(data) != 0) return 2;
    self.wait_signal();
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_signal());
  const int32_t recs[] = {3, 5, 8};

  vexa.lock_tries = 0;  // one pass
  EXPECT_EQ(d4lock_group(data, recs, 3), stat4_locked);
  EXPECT_EQ(data->n_locks, 0);
  EXPECT_EQ(vexa.lock_tries, 0);
  DATA4 *other = d4open(&vexa, "people");
  vexa.lock_tries = 1;
  EXPECT_EQ(d4lock(other, 3), 0);  // record 3 was given back
  d4close(other);

  vexa.lock_tries = -1;  // a pass a second until granted
  child.signal();
  Clock::time_point start = Clock::now();
  EXPECT_EQ(d4lock_group(data, recs, 3), 0);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(data->n_locks, 3);
  for (int32_t rec : recs) EXPECT_EQ(d4lock_test(data, rec), 1);
  EXPECT_EQ(vexa.lock_tries, -1);
  child.signal();
  EXPECT_EQ(child.finish(), 0);
}

// A record given twice in a group is locked once. Its own lock used to refuse every pass, so
// that under the default lock_tries the call waited a second after another, for ever: the
// child that tries it is ended after a while.
TEST_F(DataTest, GroupLockTakesARecordGivenTwiceOnce) {
  people(10);
  Child child([](Child &) {
    alarm(10);
    VEXA4 vexa;
    DATA4 *data = child_open(&vexa);
    DATA4 *other = d4open(&vexa, "people");
    if (data == nullptr || other == nullptr) return 1;
    vexa.lock_tries = -1;
    const int32_t recs[] = {3, 5, 3, 8, 5};
    if (d4lock_group(data, recs, 5) != 0) return 2;
    if (data->n_locks != 3 || !d4lock_test(data, 3) || !d4lock_test(data, 5) ||
        !d4lock_test(data, 8))
      return 3;
    vexa.lock_tries = 1;
    for (int32_t rec : {3, 5, 8})
      if (d4lock(other, rec) != stat4_locked) return 4;
    if (d4lock(other, 4) != 0 || d4unlock(data) != 0) return 5;
    const int32_t again[] = {8, 3, 8};
    vexa.lock_tries = -1;
    if (d4lock_group(other, again, 3) != 0 || other->n_locks != 2) return 6;  // all given back
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.finish(), 0);
}

TEST_F(DataTest, WholeFileLockAgainstRecordLocks) {
  DATA4 *data = people(4);
  Child child([](Child &self) {
    VEXA4 vexa;
    DATA4 *data = child_hold(&vexa, self, 2);
    if (data == nullptr) return 1;
    if (d4unlock(data) != 0) return 2;
    self.signal();
    self.wait_signal();
    // The parent holds the whole file now.
    if (d4lock(data, 3) != stat4_locked) return 3;
    if (d4lock_append(data) != stat4_locked) return 4;
    if (d4append_blank(data) != stat4_locked) return 5;
    if (d4reccount(data) != 4) return 6;  // reading is never blocked
    if (d4go(data, 4) != 0) return 7;
    return 0;
  });
  ASSERT_TRUE(child.wait_signal());
  vexa.lock_tries = 1;
  EXPECT_EQ(d4lock_file(data), stat4_locked);
  EXPECT_EQ(data->file_locked, 0);
  child.signal();
  ASSERT_TRUE(child.wait_signal());
  EXPECT_EQ(d4lock_file(data), 0);
  EXPECT_EQ(d4lock_test(data, 3), 1);
  EXPECT_EQ(d4lock_test_append(data), 1);
  child.signal();
  EXPECT_EQ(child.finish(), 0);

  // Under the whole-file lock the count is kept; releasing it forgets the count.
  EXPECT_EQ(d4reccount(data), 4);
  EXPECT_EQ(data->num_recs, 4);
  EXPECT_EQ(d4unlock_file(data), 0);
  EXPECT_EQ(data->num_recs, -1);
}

TEST_F(DataTest, LockFileWritesBackAndReleasesRecordLocks) {
  DATA4 *data = people(3);
  ASSERT_EQ(d4lock(data, 2), 0);
  ASSERT_EQ(d4go(data, 2), 0);
  f4assign(d4field(data, "name"), "kept");
  ASSERT_EQ(d4lock_file(data), 0);
  EXPECT_EQ(data->n_locks, 0);
  EXPECT_EQ(d4changed(data, -1), 0);
  std::string bytes = vexa_test::read_file(dir.file("PEOPLE.DBF"));
  EXPECT_EQ(bytes.substr(161 + 25 + 1, 4), "kept");
  ASSERT_EQ(d4go(data, 3), 0);  // every record is covered
  EXPECT_EQ(data->file_locked, 1);
  EXPECT_EQ(d4unlock(data), 0);
  EXPECT_EQ(data->file_locked, 0);
}

TEST_F(DataTest, LockOnReadRefusedByAnotherProcess) {
  DATA4 *data = people(3);
  Child child([](Child &self) {
    VEXA4 vexa;
    DATA4 *data = child_hold(&vexa, self, 2);
    if (data == nullptr) return 1;
    return 0;
  });
  ASSERT_TRUE(child.wait_signal());
  vexa.lock_on_read = 1;
  vexa.lock_tries = 1;
  ASSERT_EQ(d4go(data, 1), 0);
  EXPECT_EQ(d4lock_test(data, 1), 1);
  EXPECT_EQ(d4go(data, 2), stat4_locked);
  EXPECT_EQ(d4recno(data), 1);  // nothing was read
  EXPECT_STREQ(f4str(d4field(data, "name")), "row1      ");
  child.signal();
  EXPECT_EQ(child.finish(), 0);
  EXPECT_EQ(d4go(data, 2), 0);
}

TEST_F(DataTest, RecordCountSeesOtherProcessesAppends) {
  DATA4 *data = people(3);
  EXPECT_EQ(d4reccount(data), 3);
  Child appender([](Child &) {
    VEXA4 vexa;
    DATA4 *data = child_open(&vexa);
    if (data == nullptr) return 1;
    for (int i = 0; i < 2; i++)
      if (d4append_blank(data) != 0) return 2;
    return d4close(data) == 0 ? 0 : 3;
  });
  EXPECT_EQ(appender.finish(), 0);
  EXPECT_EQ(d4reccount(data), 5);
  EXPECT_EQ(d4go(data, 5), 0);

  // Under the append lock the count is kept and nobody else can append.
  ASSERT_EQ(d4lock_append(data), 0);
  EXPECT_EQ(d4reccount(data), 5);
  EXPECT_EQ(data->num_recs, 5);
  Child refused([](Child &) {
    VEXA4 vexa;
    DATA4 *data = child_open(&vexa);
    if (data == nullptr) return 1;
    return d4append_blank(data) == stat4_locked ? 0 : 2;
  });
  EXPECT_EQ(refused.finish(), 0);
  EXPECT_EQ(d4unlock_append(data), 0);
  EXPECT_EQ(data->num_recs, -1);
}

TEST_F(DataTest, ExclusiveFileNeedsNoLocks) {
  DATA4 *data = people(2);
  d4close(data);
  vexa.open_exclusive = 1;
  data = d4open(&vexa, "people");
  ASSERT_NE(data, nullptr) << joined();
  EXPECT_EQ(d4lock_test_append(data), 1);
  EXPECT_EQ(d4lock_test_file(data), 1);
  EXPECT_EQ(d4lock_test_index(data), 1);
  EXPECT_EQ(data->append_locked, 0);
  EXPECT_EQ(d4reccount(data), 2);
  EXPECT_EQ(data->num_recs, 2);  // kept: nobody else can append
  const int32_t recs[] = {1, 2};
  EXPECT_EQ(d4lock_group(data, recs, 2), 0);
  EXPECT_EQ(d4append_blank(data), 0);
  EXPECT_EQ(d4reccount(data), 3);
  EXPECT_EQ(d4lock_all(data), 0);
}
