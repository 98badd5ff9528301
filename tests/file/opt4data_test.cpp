// Data files through the cache: the same bytes as without it, the files it takes by default,
// and the record count read past the cache when appending to a shared file.
#include <string>

#include "cache_fixture.h"

namespace {

const FIELD4INFO k_fields[] = {{(char *)"NAME", 'C', 20, 0},
                               {(char *)"QTY", 'N', 8, 0},
                               {(char *)"OK", 'L', 1, 0},
                               {nullptr, 0, 0, 0}};

std::string name_of(int i) { return "item " + std::to_string(i); }

// Appends rows to a new data file name, rewrites every 7th record, and closes it.
void build(VEXA4 *vexa, const char *name, int rows) {
  DATA4 *data = d4create(vexa, name, k_fields, nullptr);
  ASSERT_NE(data, nullptr);
  for (int i = 1; i <= rows; ++i) {
    ASSERT_EQ(d4append_start(data, 0), 0);
    d4blank(data);
    f4assign(d4field(data, "NAME"), name_of(i).c_str());
    f4assign_long(d4field(data, "QTY"), i);
    f4assign(d4field(data, "OK"), i % 2 ? "T" : "F");
    ASSERT_EQ(d4append(data), 0);
  }
  for (int i = 7; i <= rows; i += 7) {
    ASSERT_EQ(d4go(data, i), 0);
    f4assign_long(d4field(data, "QTY"), -i);
  }
  ASSERT_EQ(d4close(data), 0);
}

// SHARED.DBF of two records, opened shared by vexa and handed to its started cache, writes
// held while locked (so no re-reads then); NULL when a step fails.
DATA4 *shared_cached(VEXA4 *vexa) {
  vexa->open_exclusive = 1;
  build(vexa, "shared", 2);
  vexa->open_exclusive = 0;
  if (d4opt_start(vexa) != 0) return nullptr;
  DATA4 *data = d4open(vexa, "shared");
  if (data && (d4optimize(data, 1) != 0 || d4optimize_write(data, 1) != 0)) return nullptr;
  return data;
}

// A small cache (six 16-block buffers) so that a few thousand records pass through reuse.
TEST_F(CacheTest, DataFileWrittenAndReadThroughTheCacheIsByteIdentical) {
  const int rows = 5000;
  vexa.open_exclusive = 1;
  build(&vexa, "plain", rows);

  vexa.cache_memory_max = 8 * 16384;
  ASSERT_EQ(d4opt_start(&vexa), 0);
  build(&vexa, "cached", rows);
  std::string plain = vexa_test::read_file("PLAIN.DBF");
  ASSERT_GT(plain.size(), 5000u * 30);
  EXPECT_EQ(vexa_test::read_file("CACHED.DBF"), plain);

  DATA4 *data = d4open(&vexa, "cached");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->file.cached, 1);
  EXPECT_EQ(d4reccount(data), rows);
  int before = reads();
  for (int i = 1; i <= rows; ++i) {
    ASSERT_EQ(d4go(data, i), 0);
    ASSERT_EQ(std::string(f4str(d4field(data, "NAME"))), name_of(i) + std::string(20 - name_of(i).size(), ' '));
    ASSERT_EQ(f4long(d4field(data, "QTY")), i % 7 ? i : -i);
  }
  // One read per block, not per record.
  EXPECT_LE(reads() - before, static_cast<int>(plain.size() / 1024 + 2));
  EXPECT_EQ(vexa.opt.recent_ops & opt4_op_go, opt4_op_go);
  EXPECT_EQ(d4close(data), 0);
  EXPECT_EQ(vexa_test::read_file("CACHED.DBF"), plain);
}

TEST_F(CacheTest, OnlyExclusiveAndReadOnlyDataFilesJoinByDefault) {
  vexa.open_exclusive = 1;
  build(&vexa, "people", 3);
  ASSERT_EQ(d4opt_start(&vexa), 0);
  struct Case {
    int16_t exclusive, read_only, cached;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}};
  for (const Case &c : cases) {
    vexa.open_exclusive = c.exclusive;
    vexa.open_read_only = c.read_only;
    DATA4 *data = d4open(&vexa, "people");
    ASSERT_NE(data, nullptr) << joined();
    EXPECT_EQ(data->file.cached, c.cached) << c.exclusive << c.read_only;
    EXPECT_EQ(data->file.cache_type, c.cached) << c.exclusive << c.read_only;
    int before = reads();
    ASSERT_EQ(d4go(data, 2), 0);
    ASSERT_EQ(d4go(data, 2), 0);
    EXPECT_EQ(reads() - before, c.cached ? 1 : 2);
    EXPECT_EQ(d4close(data), 0);
  }
  vexa.open_read_only = 0;

  // A file opened before the cache starts joins it then.
  ASSERT_EQ(d4opt_suspend(&vexa), 0);
  vexa.open_exclusive = 1;
  DATA4 *data = d4open(&vexa, "people");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->file.cached, 0);
  ASSERT_EQ(d4opt_start(&vexa), 0);
  EXPECT_EQ(data->file.cached, 1);
  EXPECT_EQ(d4close(data), 0);
}

// Another program appends while this one holds the file's header in the cache: the count
// under the append lock comes from the disk, not from the cached header.
TEST_F(CacheTest, AppendToACachedSharedFileReadsTheCountFromDisk) {
  DATA4 *mine = shared_cached(&vexa);
  ASSERT_NE(mine, nullptr) << joined();
  ASSERT_EQ(mine->file.cached, 1);
  ASSERT_EQ(d4go(mine, 1), 0);  // the header block and record 1 are cached now
  ASSERT_NE(block(&mine->file, 0), nullptr);

  VEXA4 other;
  d4init(&other);
  DATA4 *theirs = d4open(&other, "shared");
  ASSERT_NE(theirs, nullptr);
  ASSERT_EQ(d4append_start(theirs, 0), 0);
  d4blank(theirs);
  f4assign(d4field(theirs, "NAME"), "theirs");
  ASSERT_EQ(d4append(theirs), 0);
  ASSERT_EQ(d4unlock(theirs), 0);
  ASSERT_EQ(d4close(theirs), 0);
  d4init_undo(&other);

  ASSERT_EQ(d4append_start(mine, 0), 0);
  d4blank(mine);
  f4assign(d4field(mine, "NAME"), "mine");
  ASSERT_EQ(d4append(mine), 0) << joined();
  EXPECT_EQ(d4recno(mine), 4);
  ASSERT_EQ(d4unlock(mine), 0);
  ASSERT_EQ(d4close(mine), 0);

  vexa.open_exclusive = 1;
  DATA4 *check = d4open(&vexa, "shared");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(d4reccount(check), 4);
  ASSERT_EQ(d4go(check, 3), 0);
  EXPECT_EQ(std::string(f4str(d4field(check, "NAME"))).substr(0, 6), "theirs");
  ASSERT_EQ(d4go(check, 4), 0);
  EXPECT_EQ(std::string(f4str(d4field(check, "NAME"))).substr(0, 4), "mine");
  EXPECT_EQ(d4close(check), 0);
}

// The length a cached shared file had after this program's last held writes is not taken for
// the file's length once another program has appended: the append checks the count it reads
// against the length on the disk.
TEST_F(CacheTest, AppendsOfACachedSharedFileSeeTheLengthOthersMade) {
  DATA4 *mine = shared_cached(&vexa);
  ASSERT_NE(mine, nullptr) << joined();
  VEXA4 other;
  d4init(&other);
  DATA4 *theirs = d4open(&other, "shared");
  ASSERT_NE(theirs, nullptr);
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(d4append_blank(mine), 0) << round << joined();
    ASSERT_EQ(d4unlock(mine), 0);
    // An append held under the file lock makes the cache know the length (the file's then).
    ASSERT_EQ(d4lock_file(mine), 0);
    ASSERT_EQ(d4append(mine), 0) << round << joined();
    ASSERT_GE(mine->file.len, 0);
    ASSERT_EQ(d4unlock(mine), 0);
    ASSERT_EQ(d4append_blank(theirs), 0) << round;
    ASSERT_EQ(d4unlock(theirs), 0);
  }
  EXPECT_EQ(d4reccount(theirs), 11);
  EXPECT_EQ(d4close(theirs), 0);
  d4init_undo(&other);
  EXPECT_EQ(d4close(mine), 0);
  EXPECT_EQ(vexa_test::read_file("SHARED.DBF").size(), 129u + 11 * 30 + 1);
}

}  // namespace
