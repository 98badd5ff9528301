// Index files written by other programs (../shared/fixtures/foreign): their tags open, walk in
// the order their records give, and find every key; broken ones are refused.
#include "index_fixture.h"

namespace {

class ForeignIndex : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    if (vexa_test::fixtures_dir().empty()) GTEST_SKIP() << "../shared/fixtures is not present";
    vexa.auto_open = 0;
  }

  // Opens name.DBF and its index name.MDX copied from folder.
  INDEX4 *open_pair(const std::string &folder, const std::string &name) {
    EXPECT_TRUE(copy_fixture(folder + "/" + name + ".DBF"));
    EXPECT_TRUE(copy_fixture(folder + "/" + name + ".MDX"));
    data = open_data(name);
    if (!data) return nullptr;
    INDEX4 *index = i4open(data, nullptr);
    EXPECT_NE(index, nullptr) << joined();
    return index;
  }

  // The key of text for tag, as the tag's seek conversion makes it; its length.
  static std::string seek_key(TAG4 *tag, const std::string &text) {
    std::string key(static_cast<size_t>(tag->header.key_len) + 1, '\0');
    tag->seek_convert(key.data(), text.data(), static_cast<int16_t>(text.size()));
    key.resize(t4type(tag) == 'C' ? text.size() : static_cast<size_t>(tag->header.key_len));
    return key;
  }

  // The entries a tag must hold, computed from the records: every record (deleted ones too)
  // that passes the filter, in the tag's order and then by record number; a unique tag
  // keeps the first record of each key.
  Entries expected(TAG4 *tag) {
    Entries all;
    int32_t count = d4reccount(data);
    for (int32_t rec = 1; rec <= count; rec++) {
      EXPECT_EQ(d4go(data, rec), 0);
      if (tag->filter && expr4true(tag->filter) <= 0) continue;
      char *key = nullptr;
      int16_t len = expr4key(tag->expr, &key);
      EXPECT_EQ(len, tag->header.key_len);
      all.push_back({rec, std::string(key, static_cast<size_t>(len))});
    }
    sort_entries(tag, &all);
    if (!t4unique(tag) && !tag->header.unique_flag) return all;
    Entries kept;
    for (const Entry &e : all)
      if (kept.empty() || tag->compare(kept.back().key.data(), e.key.data(), tag->header.key_len) != 0)
        kept.push_back(e);
    return kept;
  }

  DATA4 *data = nullptr;
};

TEST_F(ForeignIndex, DbaseFourIndexWalksAndSeeks) {
  INDEX4 *index = open_pair("dbase4-mdx", "TEST");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(i4is_production(index), 1);
  ASSERT_EQ(index->tags.count, 2);
  TAG4 *test1 = i4tag(index, "test1");
  TAG4 *test2 = i4tag(index, "TEST2");
  ASSERT_NE(test1, nullptr);
  ASSERT_NE(test2, nullptr);
  EXPECT_EQ(t4type(test1), 'C');
  EXPECT_EQ(t4type(test2), 'N');
  // The tag headers lie at blocks 4 and 8 in this file, not where this library puts them.
  EXPECT_EQ(test2->header_offset, 8 * 512);

  for (TAG4 *tag : {test1, test2}) {
    EXPECT_EQ(walk(tag).size(), 3u);
    EXPECT_EQ(recnos(walk_back(tag)), recnos(walk(tag)));
  }
  EXPECT_EQ(recnos(walk(test1)), (std::vector<int32_t>{3, 1, 2}));
  EXPECT_EQ(recnos(walk(test2)), (std::vector<int32_t>{1, 3, 2}));

  // Every record is found by its key, computed from the record.
  for (TAG4 *tag : {test1, test2}) {
    for (const Entry &e : expected(tag)) {
      EXPECT_EQ(t4seek(tag, e.key.data(), static_cast<int16_t>(e.key.size())), 0) << t4alias(tag);
      EXPECT_EQ(t4recno(tag), e.rec) << t4alias(tag);
      EXPECT_EQ(t4go(tag, e.key.data(), e.rec), 0);
    }
  }
  std::string ten = seek_key(test2, "10");
  EXPECT_EQ(t4seek(test2, ten.data(), static_cast<int16_t>(ten.size())), 0);
  EXPECT_EQ(t4recno(test2), 1);
  EXPECT_EQ(i4close(index), 0) << joined();
}

TEST_F(ForeignIndex, PeopleIndexGivesEveryWalkAndSeek) {
  INDEX4 *index = open_pair("xbase64-mdx", "PEOPLE");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->header.block_bytes, 1024);
  ASSERT_EQ(index->tags.count, 8);

  const char *names[] = {"LAST", "ULAST", "FULLNAME", "BALANCE", "BIRTH", "IDDESC", "UCITY", "RICH"};
  for (const char *name : names) {
    TAG4 *tag = i4tag(index, name);
    ASSERT_NE(tag, nullptr) << name;
    Entries want = expected(tag);
    Entries got = walk(tag);
    EXPECT_EQ(recnos(got), recnos(want)) << name;
    EXPECT_EQ(recnos(walk_back(tag)), recnos(want)) << name;
    for (size_t i = 0; i < got.size() && i < want.size(); i++)
      EXPECT_EQ(tag->compare(got[i].key.data(), want[i].key.data(), tag->header.key_len), 0) << name << " " << i;
  }
  TAG4 *ucity = i4tag(index, "UCITY");
  TAG4 *rich = i4tag(index, "RICH");
  TAG4 *iddesc = i4tag(index, "IDDESC");
  EXPECT_EQ(walk(ucity).size(), 25u);
  EXPECT_EQ(walk(rich).size(), 126u);
  EXPECT_NE(t4unique(ucity), 0);
  EXPECT_EQ(t4is_descending(iddesc), tag4_descending);
  EXPECT_EQ(t4is_descending(ucity), 0);
  EXPECT_NE(rich->filter, nullptr);

  struct Seek {
    const char *tag, *text;
    int16_t result;
    int32_t rec;
    const char *lands_on;  // the start of the key found, for character tags
  } seeks[] = {
      {"ULAST", "SMITH", 0, 6, "SMITH"},
      {"LAST", "smith", 0, 23, "smith"},
      {"UCITY", "Oslo", 0, 3, "Oslo"},
      {"RICH", "ZIMMERMANN", 0, 59, "ZIMMERMANN"},  // record 19 fails the filter
      {"BALANCE", "0.00", 0, 50, nullptr},
      {"IDDESC", "370", 0, 10, nullptr},
      {"BIRTH", "19420312", 0, 150, nullptr},
      {"ULAST", "NOSUCHNAME", 2, 22, "NOVAK"},
  };
  for (const Seek &s : seeks) {
    TAG4 *tag = i4tag(index, s.tag);
    ASSERT_NE(tag, nullptr);
    std::string key = seek_key(tag, s.text);
    EXPECT_EQ(t4seek(tag, key.data(), static_cast<int16_t>(key.size())), s.result) << s.tag << " " << s.text;
    EXPECT_EQ(t4recno(tag), s.rec) << s.tag << " " << s.text;
    if (s.lands_on) {
      EXPECT_EQ(std::string(t4key(tag), std::strlen(s.lands_on)), s.lands_on) << s.tag;
    }
  }
  // UCITY keeps the first record of each city; RICH holds records passing its filter only.
  for (const Entry &e : walk(rich)) {
    ASSERT_EQ(d4go(data, e.rec), 0);
    EXPECT_GT(expr4true(rich->filter), 0) << e.rec;
  }
  EXPECT_EQ(i4close(index), 0) << joined();
}

TEST_F(ForeignIndex, BrokenIndexFilesAreRefusedWithTheirName) {
  ASSERT_TRUE(copy_fixture("broken/TRUNC.DBF"));
  ASSERT_TRUE(copy_fixture("broken/TRUNC.MDX"));
  ASSERT_TRUE(copy_fixture("broken/EMPTY.MDX"));
  data = open_data("TRUNC");
  ASSERT_NE(data, nullptr);
  for (const char *name : {"TRUNC.MDX", "EMPTY.MDX"}) {
    EXPECT_EQ(i4open(data, name), nullptr) << name;
    EXPECT_EQ(vexa.error_code, err4_index) << name;
    std::string shown = take_messages();
    EXPECT_NE(shown.find("Not a Correct Index File"), std::string::npos) << shown;
    EXPECT_NE(shown.find(name), std::string::npos) << shown;
    EXPECT_EQ(data->indexes.count, 0);
  }
}

}  // namespace
