// Disk faults while writing: no failure is reported as success, and the header's count
// always describes the records that were written.
#include "data_fixture.h"
#include "plat4_fault.h"
#include "platform/plat4.h"

using vexa::FaultPlatform;
using vexa::Plat4Op;
using vexa_test::read_file;

namespace {

const unsigned people_header = 161, people_width = 25;

using Faulty = vexa::FaultScope;

}  // namespace

TEST_F(DataTest, FailedWriteBackKeepsTheChange) {
  DATA4 *data = people(3);
  ASSERT_EQ(d4go(data, 1), 0);
  f4assign(d4field(data, "name"), "changed");
  const std::string before = read_file(dir.file("PEOPLE.DBF"));
  {
    Faulty faulty;
    faulty.fault.fail_write_at(1);
    EXPECT_LT(d4go(data, 2), 0);
  }
  EXPECT_EQ(vexa.error_code, err4_write);
  EXPECT_EQ(d4recno(data), 1);
  EXPECT_EQ(d4changed(data, -1), 1);  // still to be written
  EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")), before);

  e4set(&vexa, 0);
  messages.clear();
  ASSERT_EQ(d4go(data, 2), 0);
  EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")).substr(people_header + 1, 7), "changed");
}

// A failed append puts the file back as it was, length and end mark included, so that no
// reader finds a torn record behind the count; with and without the block cache.
TEST_F(DataTest, FailedAppendLeavesTheFileAsItWas) {
  struct Case {
    const char *what;
    std::function<void(FaultPlatform &)> arm;
  } cases[] = {
      {"record write fails", [](FaultPlatform &f) { f.fail_write_at(1); }},
      {"disk full in the record", [](FaultPlatform &f) { f.disk_full_at(1, 10); }},
      {"record written short", [](FaultPlatform &f) { f.short_write_at(1, 9); }},
      {"disk full before the record", [](FaultPlatform &f) { f.disk_full_at(1, 0); }},
      {"header write fails", [](FaultPlatform &f) { f.fail_write_at(2); }},
      {"header written short", [](FaultPlatform &f) { f.short_write_at(2, 6); }},
  };
  struct Mode {
    const char *what;
    bool cache, exclusive;
  } modes[] = {{"no cache", false, false},
               {"no cache, exclusive", false, true},
               {"cached shared file", true, false},
               {"cached exclusive file writing through", true, true}};
  vexa.create_no_overwrite = 0;
  for (const Mode &mode : modes) {
    vexa.open_exclusive = mode.exclusive;
    if (mode.cache) {
      ASSERT_EQ(d4opt_start(&vexa), 0);
      vexa.cache_default = 1;
      vexa.cache_write_default = 0;
    }
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + mode.what);
      DATA4 *data = people(3);
      ASSERT_NE(data, nullptr);
      ASSERT_EQ(data->file.cached, mode.cache ? 1 : 0);
      const std::string before = read_file(dir.file("PEOPLE.DBF"));
      ASSERT_EQ(before.size(), people_header + 3 * people_width + 1);
      ASSERT_EQ(d4append_start(data, 0), 0);
      f4assign(d4field(data, "name"), "fourth");
      {
        Faulty faulty;
        c.arm(faulty.fault);
        EXPECT_LT(d4append(data), 0);
      }
      EXPECT_LT(vexa.error_code, 0);
      e4set(&vexa, 0);
      EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")), before);
      EXPECT_EQ(d4reccount(data), 3);
      EXPECT_EQ(d4recno(data), 0);  // still an append in preparation
      EXPECT_EQ(d4go(data, 3), 0);
      vexa.report_go_error = 0;
      EXPECT_EQ(d4go(data, 4), stat4_entry);  // also as the cache sees the file
      vexa.report_go_error = 1;

      // The record can be appended again once the disk works.
      ASSERT_EQ(d4append_start(data, 0), 0);
      f4assign(d4field(data, "name"), "fourth");
      ASSERT_EQ(d4append(data), 0) << joined();
      EXPECT_EQ(d4recno(data), 4);
      EXPECT_EQ(d4close(data), 0);
      std::string bytes = read_file(dir.file("PEOPLE.DBF"));
      EXPECT_EQ(header_count(bytes), 4u);
      ASSERT_EQ(bytes.size(), people_header + 4 * people_width + 1);
      EXPECT_EQ(bytes.substr(people_header + 3 * people_width + 1, 6), "fourth");
      EXPECT_EQ(byte_at(bytes, bytes.size() - 1), 0x1Au);
      messages.clear();
    }
    if (mode.cache) {
      EXPECT_EQ(d4opt_suspend(&vexa), 0);
    }
    vexa.cache_default = -1;
    vexa.cache_write_default = -1;
  }
}

TEST_F(DataTest, ReadFaultsAndCreateFaults) {
  DATA4 *data = people(2);
  {
    Faulty faulty;
    faulty.fault.fail_read_at(1);
    EXPECT_EQ(d4go(data, 1), -1);
  }
  EXPECT_EQ(vexa.error_code, err4_read);
  e4set(&vexa, 0);
  EXPECT_EQ(d4go(data, 1), 0);
  d4close(data);

  const FIELD4INFO fields[] = {{(char *)"A", 'C', 4, 0}, {nullptr, 0, 0, 0}};
  {
    Faulty faulty;
    faulty.fault.fail_write_at(1);
    EXPECT_EQ(d4create(&vexa, "broken", fields, nullptr), nullptr);
  }
  EXPECT_LT(vexa.error_code, 0);
  EXPECT_EQ(vexa.data_list.count, 0);
}

TEST_F(DataTest, ExplicitFlushesSyncTheFiles) {
  DATA4 *data = people(2);
  ASSERT_EQ(d4go(data, 1), 0);
  f4assign(d4field(data, "name"), "flushed");
  {
    Faulty faulty;
    EXPECT_EQ(d4flush(data), 0);
    EXPECT_EQ(faulty.fault.calls(Plat4Op::sync), 1);
    EXPECT_EQ(d4changed(data, -1), 0);
    EXPECT_EQ(d4flush_files(&vexa), 0);
    EXPECT_EQ(faulty.fault.calls(Plat4Op::sync), 2);
    // Moving between records never syncs.
    f4assign(d4field(data, "name"), "moved");
    EXPECT_EQ(d4go(data, 2), 0);
    EXPECT_EQ(faulty.fault.calls(Plat4Op::sync), 2);

    faulty.fault.fail_at(Plat4Op::sync, 1, EIO);
    EXPECT_LT(d4flush(data), 0);
  }
  EXPECT_EQ(vexa.error_code, err4_write);
  e4set(&vexa, 0);
  EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")).substr(people_header + 1, 5), "moved");
}

TEST_F(DataTest, GroupLockWithoutMemoryKeepsTheSingleSlot) {
  DATA4 *data = people(5);
  const int32_t recs[] = {1, 2, 3};
  {
    Faulty faulty;
    faulty.fault.fail_at(Plat4Op::alloc, 1, ENOMEM);
    EXPECT_EQ(d4lock_group(data, recs, 3), err4_memory);
  }
  EXPECT_EQ(data->locks, &data->lock_slot);
  EXPECT_EQ(data->locks_allocated, 1);
  EXPECT_EQ(data->n_locks, 0);
  e4set(&vexa, 0);
  EXPECT_EQ(d4lock_group(data, recs, 3), 0);
  EXPECT_EQ(data->n_locks, 3);
  EXPECT_EQ(d4lock(data, 5), 0);  // a single lock after a group
  EXPECT_EQ(data->n_locks, 1);
}

// A file open exclusively has no other program to append or to see the writes: appending
// writes the record and the header and asks the platform nothing else once the count is known.
// A shared file reads the count (and the length) under the append lock each time and commits.
TEST_F(DataTest, AppendsAskThePlatformOnlyWhatSharingNeeds) {
  struct Mode {
    bool exclusive;
    int reads, lengths, writes, commits;  // platform calls for 10 appends to a file just opened
  } modes[] = {{true, 1, 1, 20, 0}, {false, 10, 10, 20, 20}};
  vexa.create_no_overwrite = 0;
  for (const Mode &mode : modes) {
    SCOPED_TRACE(mode.exclusive ? "exclusive" : "shared");
    vexa.open_exclusive = mode.exclusive;
    ASSERT_EQ(d4close(people(2)), 0);
    DATA4 *data = d4open(&vexa, "people");
    ASSERT_NE(data, nullptr);
    {
      Faulty faulty;
      for (int i = 0; i < 10; i++) ASSERT_EQ(d4append_blank(data), 0) << joined();
      EXPECT_EQ(faulty.fault.calls(Plat4Op::read), mode.reads);
      EXPECT_EQ(faulty.fault.calls(Plat4Op::length), mode.lengths);
      EXPECT_EQ(faulty.fault.calls(Plat4Op::write), mode.writes);
      EXPECT_EQ(faulty.fault.calls(Plat4Op::commit), mode.commits);
    }
    EXPECT_EQ(d4close(data), 0);
    EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")).size(), people_header + 12 * people_width + 1);
  }
}
