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
  vexa.open_exclusive = 1;
  build(&vexa, "shared", 2);
  vexa.open_exclusive = 0;
  ASSERT_EQ(d4opt_start(&vexa), 0);
  DATA4 *mine = d4open(&vexa, "shared");
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(d4optimize(mine, 1), 0);
  ASSERT_EQ(d4optimize_write(mine, 1), 0);  // held writes while locked: no re-reads then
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

}  // namespace
