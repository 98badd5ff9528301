// Rebuilt index files read by another program, and tables of another program indexed: for
// tags on character, numeric and date keys, descending, unique and filtered, at 1 KiB blocks,
// Perl's index_dump lists the same key bytes and record numbers in the same order as our
// walk and as the order worked out from the records; a table written by python3-dbf is
// indexed and walked the same way.
#include <sstream>

#include "reindex_fixture.h"

namespace {

class PeerReindex : public ReindexTest {
 protected:
  void SetUp() override {
    ReindexTest::SetUp();
    have_index_dump = vexa_test::run_command("command -v index_dump >/dev/null 2>&1") == 0;
  }

  // Every tag: our walk, index_dump's list and the records' order agree entry by entry.
  void expect_all_agree(INDEX4 *index, const std::vector<Person> &rows, const std::vector<PeopleTag> &tags) {
    for (const PeopleTag &t : tags) {
      TAG4 *tag = i4tag(index, t.info.name);
      ASSERT_NE(tag, nullptr) << t.info.name;
      Entries want = expected(rows, t.want);
      expect_entries(walk(tag), want, std::string("our walk of ") + t.info.name);
      if (!have_index_dump) continue;
      expect_entries(index_dump(index->file.name, t.info.name, static_cast<size_t>(tag->header.key_len)), want,
                     std::string("index_dump of ") + t.info.name);
    }
  }

  bool have_index_dump = false;
};

TEST_F(PeerReindex, IndexDumpListsEveryTagAsTheRecordsOrderIt) {
  if (!have_index_dump) GTEST_SKIP() << "index_dump (libdbd-xbase-perl) is not installed";
  ASSERT_EQ(vexa.block_size, 1024);
  std::vector<Person> rows = people(2500, 11);
  DATA4 *data = make_people("perl", rows);
  ASSERT_NE(data, nullptr);
  std::vector<PeopleTag> tags = people_tags();
  std::vector<TAG4INFO> info = infos(tags);
  INDEX4 *index = i4create(data, nullptr, info.data());
  ASSERT_NE(index, nullptr) << joined();
  TAG4 *name = i4tag(index, "NAME");
  ASSERT_EQ(t4top(name), 0);
  ASSERT_GE(name->blocks.count, 3);  // a root over branches over leaves
  expect_all_agree(index, rows, tags);
  ASSERT_EQ(d4reindex(data), 0);
  expect_all_agree(index, rows, tags);
}

TEST_F(PeerReindex, TableOfPython3DbfIsIndexedAndWalked) {
  if (vexa_test::run_command("/usr/bin/python3 -c 'import dbf' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-dbf is not installed";
  std::string out;
  ASSERT_EQ(vexa_test::run_command("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/index/peer_people.py '" +
                                       dir.file("PYPEOPLE.DBF") + "' 1800 5",
                                   &out),
            0);
  std::vector<Person> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> parts;
    std::istringstream fields(line);
    for (std::string part; std::getline(fields, part, '|');) parts.push_back(part);
    parts.resize(5);
    rows.push_back({parts[1], parts[2], parts[3], parts[4], parts[0] == "*"});
  }
  ASSERT_EQ(rows.size(), 1800u);
  DATA4 *data = open_data("pypeople");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(d4reccount(data), 1800);
  std::vector<PeopleTag> tags = people_tags();
  std::vector<TAG4INFO> info = infos(tags);
  INDEX4 *index = i4create(data, nullptr, info.data());
  ASSERT_NE(index, nullptr) << joined();
  expect_all_agree(index, rows, tags);
  EXPECT_EQ(i4check(index), 0) << joined();
}

}  // namespace
