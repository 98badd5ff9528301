// The index rows of the data files: the production index opens with its data file, is made
// by d4create with tags and closes with d4close; a broken one refuses its data file; the
// index locks follow the data file's; and records written and appended keep their keys.
#include <functional>

#include "../data/data_fixture.h"
#include "index_fixture.h"

namespace {

using vexa_test::read_file;

// The files this process has open.
size_t open_files() { return vexa_test::entries_in("/proc/self/fd"); }

INDEX4 *first_index(DATA4 *data) { return static_cast<INDEX4 *>(l4first(&data->indexes)); }

class DataIndex : public IndexTest {
 protected:
  // ORDERS.DBF (NAME C(10), AGE N(3)) with the given tags (nullptr: none) and no records; closed.
  void make_orders(const TAG4INFO *tags) {
    DATA4 *data = d4create(&vexa, "ORDERS", fields, tags);
    ASSERT_NE(data, nullptr) << joined();
    ASSERT_EQ(d4close(data), 0) << joined();
  }
  // Appends a record with the name; d4append's result.
  static int16_t append(DATA4 *data, const char *name) {
    if (int16_t rc = d4append_start(data, 0)) return rc;
    d4blank(data);
    f4assign(d4field(data, "NAME"), name);
    return d4append(data);
  }

  FIELD4INFO fields[3] = {{(char *)"NAME", 'C', 10, 0}, {(char *)"AGE", 'N', 3, 0}, {nullptr, 0, 0, 0}};
  TAG4INFO tags[3] = {{(char *)"BYNAME", (char *)"NAME", nullptr, 0, 0},
                      {(char *)"ADULTS", (char *)"AGE", (char *)"AGE > 17", 0, 1},
                      {nullptr, nullptr, nullptr, 0, 0}};
};

TEST_F(DataIndex, ForeignProductionIndexOpensAndClosesWithItsDataFile) {
  if (vexa_test::fixtures_dir().empty()) GTEST_SKIP() << "../shared/fixtures is not present";
  struct Case {
    const char *folder, *name, *tag;
    int16_t tags;
    size_t keys;
  };
  const Case cases[] = {{"dbase4-mdx", "TEST", "test2", 2, 3}, {"xbase64-mdx", "PEOPLE", "UCITY", 8, 25}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(copy_fixture(std::string(c.folder) + "/" + c.name + ".DBF"));
    ASSERT_TRUE(copy_fixture(std::string(c.folder) + "/" + c.name + ".MDX"));
    const size_t before = open_files();
    DATA4 *data = d4open(&vexa, c.name);
    ASSERT_NE(data, nullptr) << joined();
    ASSERT_EQ(data->indexes.count, 1);
    INDEX4 *index = first_index(data);
    EXPECT_EQ(i4is_production(index), 1);
    EXPECT_EQ(index->tags.count, c.tags);
    TAG4 *tag = i4tag(index, c.tag);
    ASSERT_NE(tag, nullptr) << joined();
    EXPECT_EQ(walk(tag).size(), c.keys);
    EXPECT_EQ(open_files(), before + 2);
    EXPECT_EQ(d4close(data), 0) << joined();
    EXPECT_EQ(open_files(), before) << "d4close leaves the index file open";

    // With auto_open 0 the index file stays closed.
    vexa.auto_open = 0;
    data = d4open(&vexa, c.name);
    ASSERT_NE(data, nullptr) << joined();
    EXPECT_EQ(data->indexes.count, 0);
    EXPECT_EQ(d4close(data), 0);
    vexa.auto_open = 1;
    EXPECT_EQ(joined(), "");
  }
}

// TRUNC.MDX was cut off after 544 bytes: the data file is refused with it.
TEST_F(DataIndex, BrokenProductionIndexRefusesItsDataFile) {
  if (!copy_fixture("broken/TRUNC.DBF") || !copy_fixture("broken/TRUNC.MDX"))
    GTEST_SKIP() << "../shared/fixtures is not present";
  const size_t before = open_files();
  EXPECT_EQ(d4open(&vexa, "TRUNC"), nullptr);
  EXPECT_EQ(vexa.error_code, err4_index);
  EXPECT_NE(joined().find("Not a Correct Index File"), std::string::npos) << joined();
  EXPECT_NE(joined().find("TRUNC.MDX"), std::string::npos) << joined();
  EXPECT_EQ(vexa.data_list.count, 0);
  EXPECT_EQ(open_files(), before);
}

// A production index that is missing, or not marked as one, is no index of the data file.
TEST_F(DataIndex, MissingOrUnmarkedProductionIndex) {
  make_orders(tags);
  const std::string mdx = read_file("ORDERS.MDX");
  std::string unmarked = mdx;
  unmarked[24] = 0;
  vexa_test::write_file("ORDERS.MDX", unmarked);
  DATA4 *data = d4open(&vexa, "ORDERS");
  ASSERT_NE(data, nullptr) << joined();
  EXPECT_EQ(data->indexes.count, 0);
  EXPECT_EQ(data->has_mdx, 1);
  EXPECT_EQ(d4close(data), 0);

  std::filesystem::remove("ORDERS.MDX");
  vexa.report_open_error = 0;
  EXPECT_EQ(d4open(&vexa, "ORDERS"), nullptr);
  EXPECT_EQ(vexa.error_code, stat4_no_open);
  EXPECT_EQ(vexa.data_list.count, 0);
}

TEST_F(DataIndex, CreateWithTagsMakesTheProductionIndex) {
  const size_t before = open_files();
  DATA4 *data = d4create(&vexa, "ORDERS", fields, tags);
  ASSERT_NE(data, nullptr) << joined();
  EXPECT_EQ(data->has_mdx, 1);
  ASSERT_EQ(data->indexes.count, 1);
  EXPECT_EQ(i4is_production(first_index(data)), 1);
  EXPECT_NE(i4tag(first_index(data), "byname"), nullptr);
  EXPECT_EQ(d4close(data), 0) << joined();
  EXPECT_EQ(open_files(), before);
  EXPECT_EQ(read_file("ORDERS.DBF")[28], 1);

  data = d4open(&vexa, "ORDERS");
  ASSERT_NE(data, nullptr) << joined();
  ASSERT_EQ(data->indexes.count, 1);
  TAG4 *adults = i4tag(first_index(data), "ADULTS");
  ASSERT_NE(adults, nullptr);
  EXPECT_EQ(t4is_descending(adults), tag4_descending);
  EXPECT_EQ(std::string(expr4source(adults->filter)), "AGE > 17");
  EXPECT_EQ(d4close(data), 0) << joined();

  // A tag refused leaves no data file open.
  TAG4INFO bad[] = {{(char *)"BAD", (char *)"NOSUCH", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  EXPECT_EQ(d4create(&vexa, "OTHER", fields, bad), nullptr);
  EXPECT_LT(vexa.error_code, 0);
  EXPECT_EQ(vexa.data_list.count, 0);
  EXPECT_EQ(open_files(), before);
}

// The index locks come and go with the data file's; another program's index lock refuses
// d4lock_index and d4lock_all, which then leaves the data file unlocked.
TEST_F(DataIndex, IndexLocksFollowTheDataFile) {
  make_orders(tags);
  vexa.lock_tries = 1;
  DATA4 *data = d4open(&vexa, "ORDERS");
  ASSERT_NE(data, nullptr) << joined();
  INDEX4 *index = first_index(data);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(d4lock_test_index(data), 0);
  EXPECT_EQ(d4lock_index(data), 0);
  EXPECT_EQ(index->file_locked, 1);
  EXPECT_EQ(d4lock_test_index(data), 1);
  EXPECT_EQ(d4unlock(data), 0);
  EXPECT_EQ(index->file_locked, 0);

  Child holder([](Child &self) {
    VEXA4 other;
    d4init(&other);
    DATA4 *theirs = d4open(&other, "ORDERS");
    if (!theirs || d4lock_index(theirs) != 0) return 1;
    self.signal();
    self.wait_signal();
    d4close(theirs);
    return d4init_undo(&other) < 0 ? 2 : 0;
  });
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(holder.wait_signal());
  EXPECT_EQ(d4lock_index(data), stat4_locked);
  EXPECT_EQ(index->file_locked, 0);
  EXPECT_EQ(d4lock_all(data), stat4_locked);
  EXPECT_EQ(data->file_locked, 0);
  holder.signal();
  EXPECT_EQ(holder.finish(), 0);
  EXPECT_EQ(d4lock_all(data), 0);
  EXPECT_EQ(index->file_locked, 1);
  EXPECT_EQ(d4close(data), 0) << joined();
}

// The cache settings, flushes and refreshes of a data file reach its index files too.
TEST_F(DataIndex, CacheAndFlushReachTheIndexFiles) {
  make_orders(tags);
  ASSERT_EQ(d4opt_start(&vexa), 0) << joined();
  DATA4 *data = d4open(&vexa, "ORDERS");
  ASSERT_NE(data, nullptr) << joined();
  FILE4 *file = &first_index(data)->file;
  EXPECT_EQ(d4optimize(data, 1), 0);
  EXPECT_EQ(file->cache_type, 2);
  EXPECT_EQ(file->cached, 1);
  EXPECT_EQ(d4optimize_write(data, 1), 0);
  EXPECT_EQ(file->write_mode, 1);
  EXPECT_EQ(d4update(data), 0);
  EXPECT_EQ(d4flush(data), 0);
  EXPECT_EQ(d4refresh(data), 0);
  EXPECT_EQ(d4optimize(data, 0), 0);
  EXPECT_EQ(file->cache_type, 0);
  EXPECT_EQ(file->cached, 0);
  EXPECT_EQ(d4close(data), 0) << joined();
}

// Every way a record reaches the file keeps the tags: an append, a blank append, a write, and
// leaving a changed record; afterwards each tag holds exactly its records (d4check), also when
// the file is opened again. The filtered (descending) tag holds only the adults.
TEST_F(DataIndex, RecordsKeepTheirKeysInEveryTag) {
  make_orders(tags);
  struct Case {
    const char *what;
    std::function<int16_t(DATA4 *)> step;
  };
  const Case cases[] = {
      {"append", [](DATA4 *d) { return append(d, "GRACE"); }},
      {"append blank", [](DATA4 *d) { return d4append_blank(d); }},
      {"write", [](DATA4 *d) {
         d4go(d, 1);
         f4assign(d4field(d, "NAME"), "ZED");
         f4assign_long(d4field(d, "AGE"), 30);
         return d4write(d, 1);
       }},
      {"leaving a changed record", [](DATA4 *d) {
         d4go(d, 2);
         f4assign_long(d4field(d, "AGE"), 18);
         return d4go(d, 1);
       }},
  };
  DATA4 *data = d4open(&vexa, "ORDERS");
  ASSERT_NE(data, nullptr) << joined();
  ASSERT_EQ(data->indexes.count, 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.step(data), 0) << joined();
    EXPECT_EQ(d4check(data), 0) << joined();
  }
  ASSERT_EQ(d4close(data), 0) << joined();
  data = d4open(&vexa, "ORDERS");
  ASSERT_NE(data, nullptr) << joined();
  EXPECT_EQ(d4check(data), 0) << joined();
  TAG4 *adults = d4tag(data, "ADULTS");
  ASSERT_NE(adults, nullptr);
  d4tag_select(data, adults);
  std::string seen;
  for (int16_t rc = d4top(data); rc == 0 && !d4eof(data); rc = static_cast<int16_t>(d4skip(data, 1)))
    seen += std::to_string(d4recno(data)) + " ";
  EXPECT_EQ(seen, "1 2 ");  // ages 30 and 18: the tag is descending
  EXPECT_EQ(d4close(data), 0) << joined();
}

// An index file without tags has no keys to keep: records are appended and written.
TEST_F(DataIndex, AnIndexWithoutTagsTakesRecords) {
  TAG4INFO none[] = {{nullptr, nullptr, nullptr, 0, 0}};
  make_orders(none);
  DATA4 *data = d4open(&vexa, "ORDERS");
  ASSERT_NE(data, nullptr) << joined();
  ASSERT_EQ(data->indexes.count, 1);
  EXPECT_EQ(append(data, "ADA"), 0) << joined();
  f4assign(d4field(data, "NAME"), "GRACE");
  EXPECT_EQ(d4write(data, 1), 0) << joined();
  EXPECT_EQ(d4close(data), 0) << joined();
  data = d4open(&vexa, "ORDERS");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(d4reccount(data), 1);
  EXPECT_EQ(d4go(data, 1), 0);
  EXPECT_EQ(std::string(f4str(d4field(data, "NAME"))), "GRACE     ");
  EXPECT_EQ(d4close(data), 0);
}

}  // namespace
