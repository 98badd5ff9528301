// Ordered navigation of data files: tag selection over several index files, top, bottom,
// skip, seeks by text, number and date, and positions, in record order and in tag order;
// the seek's check of the record found on a shared file; the index of another program.
#include "reindex_fixture.h"

namespace {

class DataNav : public ReindexTest {
 protected:
  // NAME C(10), AMT N(8,2), WHEN D; six records.
  //   rec  NAME     AMT     WHEN
  //   1    SMITH    12.50   19990101
  //   2    ABEL     -3.00   20050615
  //   3    SMIRNOV  100.00  18991231
  //   4    JONES    0.00    20260101
  //   5    SMITH    7.25    19990101
  //   6    YOUNG    55.00   (blank)
  DATA4 *make_small(const char *name = "SMALL") {
    DATA4 *d = make_data(name, {{(char *)"NAME", 'C', 10, 0}, {(char *)"AMT", 'N', 8, 2}, {(char *)"WHEN", 'D', 8, 0}});
    if (!d) return nullptr;
    const char *rows[][3] = {{"SMITH", "   12.50", "19990101"}, {"ABEL", "   -3.00", "20050615"},
                             {"SMIRNOV", "  100.00", "18991231"}, {"JONES", "    0.00", "20260101"},
                             {"SMITH", "    7.25", "19990101"}, {"YOUNG", "   55.00", ""}};
    for (auto &row : rows) {
      EXPECT_EQ(d4append_start(d, 0), 0);
      d4blank(d);
      for (int16_t j = 0; j < 3; j++) f4assign(d4field_j(d, static_cast<int16_t>(j + 1)), row[j]);
      EXPECT_EQ(d4append(d), 0) << joined();
    }
    return d;
  }
  // The production index with NAME and AMT, and SECOND.MDX with WHEN, built from the records.
  void index_small(DATA4 *d) {
    TAG4INFO first[] = {{(char *)"NAME", (char *)"NAME", nullptr, 0, 0},
                        {(char *)"AMT", (char *)"AMT", nullptr, 0, 0},
                        {nullptr, nullptr, nullptr, 0, 0}};
    TAG4INFO second[] = {{(char *)"WHEN", (char *)"WHEN", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_NE(i4create(d, nullptr, first), nullptr) << joined();
    ASSERT_NE(i4create(d, "SECOND", second), nullptr) << joined();
  }

  // The records from d4top on by d4skip(1), and from d4bottom back by d4skip(-1) (reversed).
  static std::vector<int32_t> forward(DATA4 *d) {
    std::vector<int32_t> out;
    for (int16_t rc = d4top(d); rc == 0; rc = d4skip(d, 1)) out.push_back(d4recno(d));
    return out;
  }
  static std::vector<int32_t> backward(DATA4 *d) {
    std::vector<int32_t> out;
    for (int16_t rc = d4bottom(d); rc == 0; rc = d4skip(d, -1)) out.insert(out.begin(), d4recno(d));
    return out;
  }

  // One skip: from the record at place `from` of the order (-1: the end of file), by n.
  struct Skip {
    int from;
    int32_t n;
    int16_t rc;
    int to;  // place in the order, -1 the end of file
    int16_t bof, eof;
  };
  void check_skips(DATA4 *d, const std::vector<int32_t> &order, const std::vector<Skip> &cases) {
    for (const Skip &s : cases) {
      std::string what = "from " + std::to_string(s.from) + " by " + std::to_string(s.n);
      if (s.from < 0) {
        ASSERT_EQ(d4bottom(d), 0);
        ASSERT_EQ(d4skip(d, 1), stat4_eof);
      } else {
        ASSERT_EQ(d4go(d, order[static_cast<size_t>(s.from)]), 0) << what;
      }
      EXPECT_EQ(d4skip(d, s.n), s.rc) << what;
      EXPECT_EQ(d4recno(d), s.to < 0 ? d4reccount(d) + 1 : order[static_cast<size_t>(s.to)]) << what;
      EXPECT_EQ(d4bof(d), s.bof) << what;
      EXPECT_EQ(d4eof(d), s.eof) << what;
    }
  }
  // The skips every order of six records must give.
  static std::vector<Skip> skips_of_six() {
    return {{0, -1, stat4_bof, 0, 1, 0}, {0, 0, 0, 0, 0, 0},        {2, 2, 0, 4, 0, 0},
            {5, 1, stat4_eof, -1, 0, 1}, {1, -5, stat4_bof, 0, 1, 0}, {0, 10, stat4_eof, -1, 0, 1},
            {-1, -1, 0, 5, 0, 0},        {-1, -3, 0, 3, 0, 0},        {-1, 2, stat4_eof, -1, 0, 1},
            {3, -3, 0, 0, 0, 0},         {4, 1, 0, 5, 0, 0}};
  }

  // Positions rise along the order, and d4position_set of each gives its record back.
  static void check_positions(DATA4 *d, const std::vector<int32_t> &order) {
    double last = -1.0;
    for (int32_t rec : order) {
      ASSERT_EQ(d4go(d, rec), 0);
      double p = d4position(d);
      EXPECT_GT(p, last) << rec;
      EXPECT_LE(p, 1.0) << rec;
      last = p;
      ASSERT_EQ(d4position_set(d, p), 0) << rec;
      EXPECT_EQ(d4recno(d), rec) << p;
    }
  }

  struct Seek {
    const char *tag, *text;
    int16_t rc;
    int32_t rec;  // 0: the end of file
  };
  void check_seeks(DATA4 *d, const std::vector<Seek> &cases) {
    for (const Seek &s : cases) {
      d4tag_select(d, d4tag(d, s.tag));
      ASSERT_NE(d4tag_selected(d), nullptr) << s.tag;
      EXPECT_EQ(d4seek(d, s.text), s.rc) << s.tag << " " << s.text;
      EXPECT_EQ(d4recno(d), s.rec ? s.rec : d4reccount(d) + 1) << s.tag << " " << s.text;
    }
  }
};

TEST_F(DataNav, RecordOrderSkipsTopsAndPositions) {
  vexa.auto_open = 0;
  DATA4 *d = make_small();
  ASSERT_NE(d, nullptr);
  const std::vector<int32_t> order = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(forward(d), order);
  EXPECT_EQ(backward(d), order);
  check_skips(d, order, skips_of_six());

  // (record - 1) / (count - 1), 1.1 at the end; position_set rounds to the nearest record.
  ASSERT_EQ(d4go(d, 3), 0);
  EXPECT_DOUBLE_EQ(d4position(d), 0.4);
  double got = 0;
  EXPECT_EQ(d4position2(d, &got), 0);
  EXPECT_DOUBLE_EQ(got, 0.4);
  struct {
    double fraction;
    int16_t rc;
    int32_t rec;
  } sets[] = {{0.5, 0, 4}, {0.0, 0, 1}, {-2.0, 0, 1}, {1.0, 0, 6}, {0.29, 0, 2}, {1.5, stat4_eof, 7}};
  for (auto &s : sets) {
    EXPECT_EQ(d4position_set(d, s.fraction), s.rc) << s.fraction;
    EXPECT_EQ(d4recno(d), s.rec) << s.fraction;
  }
  EXPECT_DOUBLE_EQ(d4position(d), 1.1);
  check_positions(d, order);

  // Without index files a seek has no tag, and says nothing.
  EXPECT_EQ(d4seek(d, "SMITH"), stat4_no_tag);
  EXPECT_EQ(d4tag_default(d), nullptr);
  EXPECT_EQ(joined(), "");
}

TEST_F(DataNav, EmptyFilesAndSkipsFromNoRecord) {
  vexa.auto_open = 0;
  DATA4 *d = make_data("EMPTY", {{(char *)"NAME", 'C', 10, 0}});
  ASSERT_NE(d, nullptr);
  for (int with_tag = 0; with_tag < 2; with_tag++) {
    if (with_tag) {
      TAG4INFO tags[] = {{(char *)"NAME", (char *)"NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
      ASSERT_NE(i4create(d, nullptr, tags), nullptr) << joined();
      d4tag_select(d, d4tag(d, "NAME"));
    }
    EXPECT_EQ(d4top(d), stat4_eof) << with_tag;
    EXPECT_EQ(d4bof(d), 1);
    EXPECT_EQ(d4eof(d), 1);
    EXPECT_EQ(d4bottom(d), stat4_eof) << with_tag;
    EXPECT_EQ(d4skip(d, -1), stat4_bof) << with_tag;
    EXPECT_EQ(d4skip(d, 1), stat4_eof) << with_tag;
    EXPECT_EQ(d4position_set(d, 0.5), stat4_eof) << with_tag;
    EXPECT_DOUBLE_EQ(d4position(d), 1.1);
  }
  EXPECT_EQ(d4seek(d, "A"), stat4_eof);
  close_data(d);

  DATA4 *fresh = open_data("EMPTY");
  ASSERT_NE(fresh, nullptr);
  ASSERT_LT(d4recno(fresh), 1);
  EXPECT_EQ(d4skip(fresh, 1), -1);
  EXPECT_NE(take_messages().find("Skip must be made from valid record number"), std::string::npos);
}

TEST_F(DataNav, TagOrderSkipsSeeksAndPositions) {
  DATA4 *d = make_small();
  ASSERT_NE(d, nullptr);
  index_small(d);
  struct Order {
    const char *tag;
    std::vector<int32_t> recs;
  } orders[] = {{"NAME", {2, 4, 3, 1, 5, 6}}, {"AMT", {2, 4, 5, 1, 6, 3}}, {"WHEN", {3, 1, 5, 2, 4, 6}}};
  for (const Order &o : orders) {
    d4tag_select(d, d4tag(d, o.tag));
    EXPECT_EQ(forward(d), o.recs) << o.tag;
    EXPECT_EQ(backward(d), o.recs) << o.tag;
    check_skips(d, o.recs, skips_of_six());
    check_positions(d, o.recs);
    EXPECT_EQ(d4position_set(d, 1.0), 0);
    EXPECT_EQ(d4recno(d), o.recs.back()) << o.tag;
  }

  // A skip from a record the tag does not stand on starts from that record's entry.
  d4tag_select(d, d4tag(d, "NAME"));
  ASSERT_EQ(d4top(d), 0);
  ASSERT_EQ(d4go(d, 3), 0);
  EXPECT_EQ(d4skip(d, 1), 0);
  EXPECT_EQ(d4recno(d), 1);
  ASSERT_EQ(d4go(d, 4), 0);
  EXPECT_EQ(d4skip(d, -1), 0);
  EXPECT_EQ(d4recno(d), 2);

  check_seeks(d, {{"NAME", "SMI", 0, 3},   {"NAME", "SMIT", 0, 1},   {"NAME", "SMITH", 0, 1},
                  {"NAME", "A", 0, 2},     {"NAME", "B", stat4_after, 4}, {"NAME", "SMJ", stat4_after, 6},
                  {"NAME", "ZZZ", stat4_eof, 0},
                  {"AMT", "7.25", 0, 5},   {"AMT", "-3", 0, 2},      {"AMT", "8", stat4_after, 1},
                  {"AMT", " 0.00", 0, 4},  {"AMT", "1000", stat4_eof, 0},
                  {"WHEN", "19990101", 0, 1}, {"WHEN", "20000101", stat4_after, 2},
                  {"WHEN", "20260102", stat4_after, 6}});
  // d4seek_n takes the given length: a prefix of the text.
  d4tag_select(d, d4tag(d, "NAME"));
  EXPECT_EQ(d4seek_n(d, "JONESXX", 5), 0);
  EXPECT_EQ(d4recno(d), 4);

  struct {
    const char *tag;
    double value;
    int16_t rc;
    int32_t rec;
  } doubles[] = {{"AMT", 55.0, 0, 6},
                 {"AMT", 56.0, stat4_after, 3},
                 {"AMT", -3.0, 0, 2},
                 {"AMT", 101.0, stat4_eof, 7},
                 {"WHEN", day_number("20050615"), 0, 2},
                 {"WHEN", day_number("19000101"), stat4_after, 1}};
  for (auto &s : doubles) {
    d4tag_select(d, d4tag(d, s.tag));
    EXPECT_EQ(d4seek_double(d, s.value), s.rc) << s.tag << " " << s.value;
    EXPECT_EQ(d4recno(d), s.rec) << s.tag << " " << s.value;
  }
  d4tag_select(d, d4tag(d, "NAME"));
  EXPECT_EQ(d4seek_double(d, 1.0), -1);
  EXPECT_NE(take_messages(), "");

  // A tag that is not selected is not used: record order again, and the default tag seeks.
  d4tag_select(d, nullptr);
  EXPECT_EQ(forward(d), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(d4seek(d, "JONES"), 0);
  EXPECT_EQ(d4recno(d), 4);
  EXPECT_EQ(joined(), "");
}

TEST_F(DataNav, TagsAcrossTwoIndexFiles) {
  DATA4 *d = make_small();
  ASSERT_NE(d, nullptr);
  index_small(d);
  TAG4 *name = d4tag(d, "name"), *amt = d4tag(d, "AMT"), *when = d4tag(d, "When");
  ASSERT_TRUE(name && amt && when);
  EXPECT_NE(name->index, when->index);
  struct {
    TAG4 *from, *next, *prev;
  } steps[] = {{nullptr, name, when}, {name, amt, nullptr}, {amt, when, name}, {when, nullptr, amt}};
  for (auto &s : steps) {
    EXPECT_EQ(d4tag_next(d, s.from), s.next) << (s.from ? s.from->alias : "NULL");
    EXPECT_EQ(d4tag_prev(d, s.from), s.prev) << (s.from ? s.from->alias : "NULL");
  }

  EXPECT_EQ(d4tag_selected(d), nullptr);
  EXPECT_EQ(d4tag_default(d), name);
  d4tag_select(d, when);
  EXPECT_EQ(d4tag_selected(d), when);
  EXPECT_EQ(d4tag_default(d), when);
  d4tag_select(d, amt);
  EXPECT_EQ(d4tag_selected(d), amt);
  d4tag_select(d, when);
  // Closing the selected tag's index file leaves record order, not an earlier selection.
  ASSERT_EQ(i4close(when->index), 0);
  EXPECT_EQ(d4tag_selected(d), nullptr);
  EXPECT_EQ(d4tag_next(d, amt), nullptr);
  EXPECT_EQ(d4tag_prev(d, nullptr), amt);

  EXPECT_EQ(d4tag(d, "NOSUCH"), nullptr);
  EXPECT_NE(take_messages().find("NOSUCH"), std::string::npos);
  vexa.report_tag_name_error = 0;
  EXPECT_EQ(d4tag(d, "NOSUCH"), nullptr);
  EXPECT_EQ(joined(), "");
  EXPECT_EQ(vexa.error_code, 0);
}

// On a shared file the tag may hold entries whose records other programs changed since: the
// seek steps past them, comparing with the sought key over its own length.
TEST_F(DataNav, SharedSeekStepsPastStaleEntries) {
  DATA4 *d = make_small();
  ASSERT_NE(d, nullptr);
  index_small(d);
  std::vector<INDEX4 *> indexes;
  for (INDEX4 *i = static_cast<INDEX4 *>(l4first(&d->indexes)); i; i = static_cast<INDEX4 *>(l4next(&d->indexes, i)))
    indexes.push_back(i);
  ASSERT_TRUE(behind_the_index(d, &indexes, [&] {
    for (auto [rec, text] : {std::pair<int32_t, const char *>{1, "SMALL"}, {3, "AARON"}}) {
      if (d4go(d, rec) != 0) return false;
      f4assign(d4field(d, "NAME"), text);
      if (d4write(d, rec) != 0) return false;
    }
    return true;
  })) << joined();
  ASSERT_EQ(d4unlock(d), 0);
  ASSERT_EQ(d4lock_test_file(d), 0);
  // The NAME entries now: ABEL 2, JONES 4, SMIRNOV 3 (stale), SMITH 1 (stale), SMITH 5, YOUNG 6.
  check_seeks(d, {{"NAME", "SMITH", 0, 5},
                  {"NAME", "SMIT", 0, 5},
                  {"NAME", "SMI", 0, 5},
                  {"NAME", "SMIR", stat4_after, 5},
                  {"NAME", "JONES", 0, 4},
                  {"NAME", "SMJ", stat4_after, 6}});
  EXPECT_EQ(joined(), "");
}

// Walks, positions and rebuilt tags of several blocks, on a table built with reindex.
TEST_F(DataNav, RebuiltTablesWalkInTagOrder) {
  std::vector<Person> rows = people(700, 57);
  vexa.auto_open = 0;
  DATA4 *d = make_people("PEOPLE", rows);
  ASSERT_NE(d, nullptr);
  std::vector<PeopleTag> tags = people_tags();
  std::vector<TAG4INFO> info = infos(tags);
  ASSERT_NE(i4create(d, nullptr, info.data()), nullptr) << joined();
  ASSERT_EQ(d4reindex(d), 0) << joined();
  for (const PeopleTag &t : tags) {
    TAG4 *tag = d4tag(d, t.info.name);
    ASSERT_NE(tag, nullptr);
    d4tag_select(d, tag);
    std::vector<int32_t> want = recnos(expected(rows, t.want));
    EXPECT_EQ(forward(d), want) << t.info.name;
    EXPECT_EQ(backward(d), want) << t.info.name;
    double last = -1.0;
    for (size_t i = 0; i < want.size(); i += 37) {
      ASSERT_EQ(d4go(d, want[i]), 0);
      double p = d4position(d);
      EXPECT_GT(p, last) << t.info.name << " " << i;
      last = p;
      ASSERT_EQ(d4position_set(d, p), 0);
      EXPECT_EQ(d4recno(d), want[i]) << t.info.name << " " << i;
      ASSERT_EQ(d4skip(d, 40), i + 40 < want.size() ? 0 : stat4_eof);
      if (i + 40 < want.size()) {
        EXPECT_EQ(d4recno(d), want[i + 40]) << t.info.name << " " << i;
      }
    }
  }
  EXPECT_EQ(joined(), "");
}

// The production index of another program, opened with its data file and used through the
// data file: the seeks its README lists, by text and by number.
TEST_F(DataNav, ForeignIndexSeeksThroughTheDataFile) {
  if (vexa_test::fixtures_dir().empty()) GTEST_SKIP() << "../shared/fixtures is not present";
  ASSERT_TRUE(copy_fixture("xbase64-mdx/PEOPLE.DBF"));
  ASSERT_TRUE(copy_fixture("xbase64-mdx/PEOPLE.MDX"));
  DATA4 *d = open_data("PEOPLE");
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d4tag_default(d), nullptr) << "the production index opens with the data file";
  check_seeks(d, {{"ULAST", "SMITH", 0, 6},
                  {"LAST", "smith", 0, 23},
                  {"UCITY", "Oslo", 0, 3},
                  {"RICH", "ZIMMERMANN", 0, 59},
                  {"BALANCE", "0.00", 0, 50},
                  {"IDDESC", "370", 0, 10},
                  {"BIRTH", "19420312", 0, 150},
                  {"ULAST", "NOSUCHNAME", stat4_after, 22}});
  struct {
    const char *tag;
    double value;
    int32_t rec;
  } doubles[] = {{"BALANCE", 0.0, 50}, {"IDDESC", 370.0, 10}, {"BIRTH", day_number("19420312"), 150}};
  for (auto &s : doubles) {
    d4tag_select(d, d4tag(d, s.tag));
    EXPECT_EQ(d4seek_double(d, s.value), 0) << s.tag;
    EXPECT_EQ(d4recno(d), s.rec) << s.tag;
  }
  // Every tag walks through the data file as the tag itself walks.
  for (TAG4 *tag = d4tag_next(d, nullptr); tag; tag = d4tag_next(d, tag)) {
    d4tag_select(d, tag);
    std::vector<int32_t> want = recnos(walk(tag));
    EXPECT_EQ(forward(d), want) << tag->alias;
    EXPECT_EQ(backward(d), want) << tag->alias;
  }
  EXPECT_EQ(joined(), "");
}

}  // namespace
