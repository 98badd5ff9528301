// One data file shared by several processes, each with its own context and handle, as several
// programs on a network would share it: appends serialised by the append lock, readers that
// never see a torn record, and the lock bytes other programs look for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <set>

#include "child_process.h"
#include "interop_support.h"
#include "test_support.h"

namespace vexa_interop {
namespace {

using Clock = std::chrono::steady_clock;
using vexa_test::Child;

constexpr int kWriters = 4;
constexpr int kReaders = 2;
constexpr int kPerWriter = 1000;
constexpr int32_t kTotal = kWriters * kPerWriter;

const FIELD4INFO kShareFields[] = {{(char *)"PROC", 'N', 2, 0},
                                   {(char *)"SEQ", 'N', 6, 0},
                                   {(char *)"CHECK", 'C', 24, 0},
                                   {nullptr, 0, 0, 0}};

// The text each record carries besides its process and sequence numbers.
std::string check_text(long proc, long seq) {
  return "P" + std::to_string(proc) + "S" + std::to_string(seq) + "X" +
         std::to_string((proc * 7919 + seq * 104729) % 1000003);
}

// "" when the current record is one a writer appended, else what is wrong with it.
std::string record_fault(DATA4 *data, long *proc, long *seq) {
  *proc = f4long(d4field(data, "PROC"));
  *seq = f4long(d4field(data, "SEQ"));
  std::string check = f4str(d4field(data, "CHECK"));
  check.erase(check.find_last_not_of(' ') + 1);
  if (d4deleted(data) || *proc < 1 || *proc > kWriters || *seq < 1 || *seq > kPerWriter ||
      check != check_text(*proc, *seq))
    return "record " + std::to_string(d4recno(data)) + " is \"" + std::string(d4record(data)) + "\"";
  return "";
}

int fail(int code, const std::string &why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return code;
}

int create_share_file(const char *name) {
  Context vexa;
  DATA4 *data = d4create(vexa.get(), name, kShareFields, nullptr);
  return data && d4close(data) == 0 ? 0 : -1;
}

// Appends kPerWriter records; a refused lock is retried at once after a short pause, so no
// process ever sleeps the library's second-long retry.
int run_writer(const char *name, int proc) {
  Context vexa;
  vexa->lock_tries = 1;
  DATA4 *data = d4open(vexa.get(), name);
  if (!data) return fail(10, "writer: d4open failed");
  std::minstd_rand rng(proc);
  for (long seq = 1; seq <= kPerWriter; ++seq) {
    if (d4append_start(data, 0) != 0) return fail(11, "writer: d4append_start failed");
    f4assign_long(d4field(data, "PROC"), proc);
    f4assign_long(d4field(data, "SEQ"), seq);
    f4assign(d4field(data, "CHECK"), check_text(proc, seq).c_str());
    int rc;
    while ((rc = d4append(data)) == stat4_locked) usleep(20 + rng() % 200);
    if (rc != 0) return fail(12, "writer: d4append returned " + std::to_string(rc));
  }
  return d4close(data) == 0 ? 0 : fail(13, "writer: d4close failed");
}

// Reads random records while the writers work: plain reads, reads under the record lock, and
// whole-file locks under which the header count must agree with the file length.
int run_reader(const char *name, int id, Clock::time_point deadline) {
  Context vexa;
  vexa->lock_tries = 1;
  DATA4 *data = d4open(vexa.get(), name);
  if (!data) return fail(20, "reader: d4open failed");
  std::minstd_rand rng(100 + id);
  long proc, seq, locked_reads = 0, file_checks = 0;
  for (long round = 0;; ++round) {
    if (Clock::now() > deadline) return fail(21, "reader: the writers did not finish in time");
    int32_t count = d4reccount(data);
    if (count < 0 || count > kTotal) return fail(22, "reader: record count " + std::to_string(count));
    if (count > 0) {
      int32_t rec = 1 + int32_t(rng() % count);
      bool locked = false;
      if (round % 8 == 0) {
        int rc = d4lock(data, rec);
        if (rc != 0 && rc != stat4_locked) return fail(23, "reader: d4lock returned " + std::to_string(rc));
        locked = rc == 0;
      }
      if (d4go(data, rec) != 0) return fail(24, "reader: d4go failed on record " + std::to_string(rec));
      std::string fault = record_fault(data, &proc, &seq);
      if (!fault.empty()) return fail(25, "reader: " + fault);
      if (locked) {
        ++locked_reads;
        if (d4unlock(data) != 0) return fail(26, "reader: d4unlock failed");
      }
    }
    if (round % 64 == 0) {
      int rc = d4lock_file(data);
      if (rc == 0) {
        int32_t locked_count = d4reccount(data);
        struct stat st;
        if (stat(name, &st) != 0 ||
            st.st_size != data->header_len + int64_t(locked_count) * data->record_width + 1)
          return fail(27,
                      "reader: header count " + std::to_string(locked_count) + " disagrees with the length");
        if (locked_count > 0) {
          if (d4go(data, locked_count) != 0) return fail(28, "reader: last record unreadable");
          std::string fault = record_fault(data, &proc, &seq);
          if (!fault.empty()) return fail(29, "reader: " + fault);
        }
        ++file_checks;
        if (d4unlock(data) != 0) return fail(30, "reader: d4unlock failed");
      } else if (rc != stat4_locked) {
        return fail(31, "reader: d4lock_file returned " + std::to_string(rc));
      }
    }
    if (count == kTotal && locked_reads > 0 && file_checks > 0) break;
    usleep(100);
  }
  return d4close(data) == 0 ? 0 : fail(32, "reader: d4close failed");
}

TEST(SharedFile, ConcurrentAppendsAndReadsKeepEveryRecordExactlyOnce) {
  vexa_test::TempDir dir;
  const char *name = "SHARE.DBF";
  ASSERT_EQ(create_share_file(name), 0);

  // Every process waits at a common start, so that all of them really work at the same time.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  auto after_start = [&](const std::function<int()> &fn) {
    return [&start, fn](Child &) {
      char c;
      close(start[1]);
      return read(start[0], &c, 1) == 1 ? fn() : fail(1, "no start");
    };
  };
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  std::vector<std::unique_ptr<Child>> children;
  for (int proc = 1; proc <= kWriters; ++proc)
    children.push_back(std::make_unique<Child>(after_start([=] { return run_writer(name, proc); })));
  for (int id = 1; id <= kReaders; ++id)
    children.push_back(std::make_unique<Child>(after_start([=] { return run_reader(name, id, deadline); })));
  close(start[0]);
  EXPECT_EQ(write(start[1], "xxxxxxxx", kWriters + kReaders), kWriters + kReaders);
  close(start[1]);
  for (size_t i = 0; i < children.size(); ++i) {
    ASSERT_TRUE(children[i]->started());
    EXPECT_EQ(children[i]->finish(deadline + std::chrono::seconds(5)), 0)
        << (i < kWriters ? "writer " : "reader ") << i + 1;
  }

  Context vexa;
  DATA4 *data = d4open(vexa.get(), name);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(d4reccount(data), kTotal);
  struct stat st;
  ASSERT_EQ(stat(name, &st), 0);
  EXPECT_EQ(st.st_size, data->header_len + int64_t(kTotal) * data->record_width + 1);
  std::set<std::pair<long, long>> seen;
  std::vector<long> last_seq(kWriters + 1, 0);
  long switches = 0, last_proc = 0;
  for (int32_t rec = 1; rec <= kTotal; ++rec) {
    ASSERT_EQ(d4go(data, rec), 0);
    long proc, seq;
    std::string fault = record_fault(data, &proc, &seq);
    ASSERT_EQ(fault, "");
    EXPECT_TRUE(seen.emplace(proc, seq).second) << "record " << rec << " repeats " << proc << "/" << seq;
    EXPECT_GT(seq, last_seq[proc]) << "record " << rec << ": process " << proc << " out of order";
    last_seq[proc] = seq;
    switches += last_proc != 0 && proc != last_proc;
    last_proc = proc;
  }
  EXPECT_EQ(seen.size(), size_t(kTotal));
  std::printf("appends of different processes alternated %ld times\n", switches);
  d4close(data);
}

// Whether a program other than the asker holds a lock on the byte at pos of the file.
bool byte_locked(int fd, uint32_t pos) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = pos;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

TEST(SharedFile, LocksSitOnTheSharedBytesAndChangesAreReadFreshUnderThem) {
  vexa_test::TempDir dir;
  const char *name = "SHARE.DBF";
  {
    Context vexa;
    DATA4 *data = d4create(vexa.get(), name, kShareFields, nullptr);
    ASSERT_NE(data, nullptr);
    for (long seq = 1; seq <= 3; ++seq) {
      ASSERT_EQ(d4append_start(data, 0), 0);
      f4assign_long(d4field(data, "PROC"), 1);
      f4assign_long(d4field(data, "SEQ"), seq);
      f4assign(d4field(data, "CHECK"), "before");
      ASSERT_EQ(d4append(data), 0);
    }
    ASSERT_EQ(d4close(data), 0);
  }
  Context vexa;
  vexa->lock_tries = 1;
  DATA4 *mine = d4open(vexa.get(), name);
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(d4go(mine, 2), 0);
  ASSERT_STREQ(f4str(d4field(mine, "CHECK")), "before                  ");

  // The other program changes record 2 under its lock, then holds the append lock, then the
  // whole file, and lets go a moment after its last step.
  Child other([&](Child &self) {
    Context theirs;
    DATA4 *data = d4open(theirs.get(), name);
    if (!data || d4lock(data, 2) != 0 || d4go(data, 2) != 0) return 40;
    f4assign(d4field(data, "CHECK"), "changed elsewhere");
    if (d4write(data, 2) != 0) return 41;
    for (int step = 0; step < 3; ++step) {
      if (step == 1 && d4lock_append(data) != 0) return 42;
      if (step == 2 && d4lock_file(data) != 0) return 43;
      if (!self.signal() || !self.wait_signal()) return 44;
    }
    usleep(300 * 1000);
    return d4close(data) == 0 ? 0 : 45;
  });
  ASSERT_TRUE(other.started());

  // A handle of its own shows the locks of both programs as any third program sees them.
  int fd = open(name, O_RDWR);
  ASSERT_GE(fd, 0);
  auto record = [](uint32_t n) { return 0xEFFFFFFEu - n; };
  const uint32_t gate = 0xEFFFFFFEu, append = 0xEFFFFFFFu, file = 0x40000000u;
  struct Step {
    const char *held;
    std::vector<uint32_t> locked, free;
    std::function<void()> then;  // what this program can and cannot lock meanwhile
  };
  const int32_t group[] = {1, 2, 3};
  const Step steps[] = {
      {"record 2",
       {record(2)},
       {record(1), record(3), gate, append, file},
       [&] {
         EXPECT_EQ(d4lock(mine, 2), stat4_locked);
         EXPECT_EQ(d4lock_file(mine), stat4_locked);
         vexa->lock_tries = 0;  // a group lock makes lock_tries further passes, a second apart
         EXPECT_EQ(d4lock_group(mine, group, 3), stat4_locked);
         vexa->lock_tries = 1;
         EXPECT_FALSE(byte_locked(fd, record(1))) << "a refused group lock keeps none of its records";
         EXPECT_EQ(d4lock(mine, 3), 0);
         EXPECT_TRUE(byte_locked(fd, record(3)));
         EXPECT_EQ(d4lock_append(mine), 0);
         EXPECT_TRUE(byte_locked(fd, append));
         EXPECT_EQ(d4unlock(mine), 0);
         EXPECT_FALSE(byte_locked(fd, append));
       }},
      {"the append byte",
       {append},
       {record(2), gate, file},
       [&] { EXPECT_EQ(d4lock_append(mine), stat4_locked); }},
      {"the whole file",
       {file, record(3), record(2), gate, append},
       {file - 1, 0xF0000000u},
       [&] {
         EXPECT_EQ(d4lock(mine, 3), stat4_locked);
         EXPECT_EQ(d4lock_append(mine), stat4_locked);
       }},
  };
  for (const Step &step : steps) {
    ASSERT_TRUE(other.wait_signal()) << "the other process stopped before holding " << step.held;
    for (uint32_t pos : step.locked)
      EXPECT_TRUE(byte_locked(fd, pos)) << step.held << ": byte " << std::hex << pos;
    for (uint32_t pos : step.free)
      EXPECT_FALSE(byte_locked(fd, pos)) << step.held << ": byte " << std::hex << pos;
    step.then();
    if (&step == &steps[2]) vexa->lock_tries = -1;  // the last lock below waits for the other
    ASSERT_TRUE(other.signal());
  }

  // Waits, a try a second, until the other program has let go, then sees its change.
  ASSERT_EQ(d4lock(mine, 2), 0);
  ASSERT_EQ(d4go(mine, 2), 0);
  EXPECT_STREQ(f4str(d4field(mine, "CHECK")), "changed elsewhere       ");
  EXPECT_EQ(d4unlock(mine), 0);
  EXPECT_EQ(other.finish(Clock::now() + std::chrono::seconds(20)), 0);
  close(fd);
  d4close(mine);
}

}  // namespace
}  // namespace vexa_interop
