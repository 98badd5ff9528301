// The checks of tags against their data files: built files and files of other programs are
// clean; every way a tag can disagree with its records is reported with its text; a table
// changed behind the index's back is reported by d4check and repaired by d4reindex; a file of
// more records than one allocation holds flags for is checked whole.
#include <functional>

#include "reindex_fixture.h"

namespace {

using vexa_test::read_file;
using vexa_test::write_file;

class TagCheck : public ReindexTest {
 protected:
  // A table of one field K C(4) holding the keys, one record each.
  DATA4 *keyed(const char *name, const std::vector<std::string> &keys) {
    DATA4 *data = make_data(name, {{(char *)"K", 'C', 4, 0}});
    for (const std::string &k : keys) {
      if (!data || d4append_start(data, 0) != 0) return nullptr;
      f4assign(d4field(data, "K"), k.c_str());
      if (d4append(data) != 0) return nullptr;
    }
    return data;
  }
  // The messages shown since the last call, with the error cleared; the code in *code.
  std::string taken(int16_t *code) {
    *code = vexa.error_code;
    return take_messages();
  }
  // Rewrites the file name with patch applied to its bytes.
  static void patch_file(const std::string &name, const std::function<void(std::string &)> &patch) {
    std::string bytes = read_file(name);
    patch(bytes);
    write_file(name, bytes);
  }
};

// Every kind of tag built by the library passes; d4free_blocks then gives back every block
// the tags hold.
TEST_F(TagCheck, BuiltFilesAreClean) {
  INDEX4 *index = every_tag("clean", people(700, 3));
  ASSERT_NE(index, nullptr);
  DATA4 *data = index->data;
  EXPECT_EQ(d4check(data), 0) << joined();
  EXPECT_TRUE(messages.empty()) << joined();

  int held = 0;
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag; tag = static_cast<TAG4 *>(l4next(&index->tags, tag)))
    held += static_cast<int>(tag->blocks.count + tag->saved_blocks.count);
  EXPECT_GT(held, 0);
  EXPECT_EQ(d4free_blocks(data), 0);
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag; tag = static_cast<TAG4 *>(l4next(&index->tags, tag)))
    EXPECT_EQ(tag->blocks.count + tag->saved_blocks.count, 0u) << tag->alias;
  EXPECT_EQ(d4check(data), 0) << joined();

  INDEX4 *empty = every_tag("nothing", {});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(d4check(empty->data), 0) << joined();
}

TEST_F(TagCheck, FilesOfOtherProgramsAreClean) {
  if (vexa_test::fixtures_dir().empty()) GTEST_SKIP() << "../shared/fixtures is not present";
  for (const char *pair : {"dbase4-mdx/TEST", "xbase64-mdx/PEOPLE"}) {
    ASSERT_TRUE(copy_fixture(std::string(pair) + ".DBF"));
    ASSERT_TRUE(copy_fixture(std::string(pair) + ".MDX"));
    DATA4 *data = open_data(std::string(pair).substr(std::string(pair).find('/') + 1));
    ASSERT_NE(data, nullptr);
    ASSERT_NE(l4first(&data->indexes), nullptr) << pair;
    EXPECT_EQ(d4check(data), 0) << pair << joined();
    EXPECT_TRUE(messages.empty()) << joined();
    close_data(data);
  }
}

// Tags written with chosen entries over the records A, A, B, C (one index file per case).
TEST_F(TagCheck, EntriesThatDisagreeWithTheRecords) {
  DATA4 *data = keyed("four", {"A", "A", "B", "C"});
  ASSERT_NE(data, nullptr);
  vexa.create_no_overwrite = 0;
  auto k = [](const char *text) { return ckey(text, 4); };
  const TAG4INFO plain = {(char *)"T", (char *)"K", nullptr, 0, 0};
  const TAG4INFO unique = {(char *)"T", (char *)"K", nullptr, stat4_unique_continue, 0};
  const TAG4INFO filtered = {(char *)"T", (char *)"K", (char *)"K >= 'B'", 0, 0};
  const Entries all = {{1, k("A")}, {2, k("A")}, {3, k("B")}, {4, k("C")}};
  struct Case {
    const char *what;
    TAG4INFO info;
    Entries entries;
    int16_t code;  // 0: clean
    const char *text;
  } cases[] = {
      {"every record", plain, all, 0, nullptr},
      {"record 0", plain, {{0, k("A")}, {2, k("A")}, {3, k("B")}, {4, k("C")}}, err4_info,
       "Incorrect Record Number in tag:\nT"},
      {"a record past the count", plain, {{1, k("A")}, {2, k("A")}, {3, k("B")}, {5, k("C")}}, err4_info,
       "Incorrect Record Number in tag:\nT"},
      {"a record twice", plain, {{1, k("A")}, {2, k("A")}, {3, k("B")}, {4, k("C")}, {3, k("B")}}, err4_info,
       "Repeated Record Number in tag:\nT"},
      {"a key its record no longer has", plain, {{1, k("A")}, {2, k("Z")}, {3, k("B")}, {4, k("C")}}, err4_result,
       "Tag is out of date:\nT"},
      {"a record left out", plain, {{1, k("A")}, {2, k("A")}, {4, k("C")}}, err4_info,
       "t4check()\nRecord is missing.\nT"},
      {"unique: the second A left out", unique, {{1, k("A")}, {3, k("B")}, {4, k("C")}}, 0, nullptr},
      {"unique: the first A left out", unique, {{2, k("A")}, {3, k("B")}, {4, k("C")}}, 0, nullptr},
      {"unique: B left out", unique, {{1, k("A")}, {4, k("C")}}, err4_info, "t4check()\nRecord is missing.\nT"},
      {"filtered: the records that pass", filtered, {{3, k("B")}, {4, k("C")}}, 0, nullptr},
      {"filtered: a record that fails", filtered, all, err4_info, "t4check()\nT\n"},
      {"filtered: one that passes left out", filtered, {{4, k("C")}}, err4_info, "t4check()\nRecord is missing.\nT"},
  };
  for (const Case &c : cases) {
    TAG4INFO info[] = {c.info, {nullptr, nullptr, nullptr, 0, 0}};
    INDEX4 *index = i4create(data, "CASE", info);
    ASSERT_NE(index, nullptr) << c.what << joined();
    ASSERT_EQ(rebuild(index, {c.entries}), 0) << c.what;
    int16_t code = 0;
    EXPECT_EQ(t4check(i4tag(index, "T")), c.code ? -1 : 0) << c.what;
    std::string shown = taken(&code);
    EXPECT_EQ(code, c.code) << c.what << ": " << shown;
    if (c.text) {
      EXPECT_NE(shown.find(c.text), std::string::npos) << c.what << ": " << shown;
    }
    ASSERT_EQ(i4close(index), 0);
  }
}

// Keys out of order (two entries of the one leaf swapped in the file), equal keys in a tag
// that is unique, and entries over an empty data file.
TEST_F(TagCheck, OrderUniquenessAndAnEmptyFile) {
  DATA4 *data = keyed("order", {"A", "A", "B", "C"});
  ASSERT_NE(data, nullptr);
  auto k = [](const char *text) { return ckey(text, 4); };
  TAG4INFO info[] = {{(char *)"T", (char *)"K", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  INDEX4 *index = i4create(data, "SWAP", info);
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(i4close(index), 0);
  // The tag's header made to say unique, over the two A records it holds.
  std::string built = read_file(dir.file("SWAP.MDX"));
  std::string made_unique = built;
  made_unique[4 * 512 + 8] = static_cast<char>(made_unique[4 * 512 + 8] | 0x40);
  vexa::le4_put16(&made_unique[4 * 512 + 22], 0x4000);
  write_file(dir.file("SWAP.MDX"), made_unique);
  index = i4open(data, "SWAP");
  ASSERT_NE(index, nullptr) << joined();
  ASSERT_NE(t4unique(i4tag(index, "T")), 0);
  EXPECT_EQ(t4check(i4tag(index, "T")), -1);
  int16_t code = 0;
  std::string shown = taken(&code);
  EXPECT_EQ(code, err4_result);
  EXPECT_NE(shown.find("Identical keys in unique key tag:\nT"), std::string::npos) << shown;
  ASSERT_EQ(i4close(index), 0);
  write_file(dir.file("SWAP.MDX"), built);

  patch_file(dir.file("SWAP.MDX"), [](std::string &b) {
    uint32_t leaf = u32_at(b, 4 * 512);  // the root, a leaf
    const size_t group = 8, first = leaf * 512 + 8;
    std::string entry0 = b.substr(first, group);
    b.replace(first, group, b.substr(first + 2 * group, group));  // A(1) and B(3) change places
    b.replace(first + 2 * group, group, entry0);
  });
  index = i4open(data, "SWAP");
  ASSERT_NE(index, nullptr) << joined();
  EXPECT_EQ(t4check(i4tag(index, "T")), -1);
  shown = taken(&code);
  EXPECT_EQ(code, err4_result);
  EXPECT_NE(shown.find("The tag is out of order:\nT"), std::string::npos) << shown;
  ASSERT_EQ(i4close(index), 0);

  // One entry only: walking on from it moves nowhere, and it is still reported.
  DATA4 *empty = keyed("empty", {});
  ASSERT_NE(empty, nullptr);
  index = i4create(empty, nullptr, info);
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(rebuild(index, {{{1, k("A")}}}), 0);
  EXPECT_EQ(d4check(empty), -1);
  shown = taken(&code);
  EXPECT_EQ(code, err4_info);
  EXPECT_NE(shown.find("t4check()\nDatabase is empty."), std::string::npos) << shown;
}

// A separator in a branch that is not the last key of the leaf below it (read without the
// checks of blocks against their parents, which would refuse the leaf).
TEST_F(TagCheck, ASeparatorThatIsNotItsLeafsLastKey) {
  INDEX4 *index = name_and_when("sep", people(600, 4));
  ASSERT_NE(index, nullptr);
  DATA4 *data = index->data;
  ASSERT_EQ(i4close(index), 0);
  patch_file(dir.file("SEP.MDX"), [](std::string &b) {
    uint32_t root = u32_at(b, 4 * 512);
    ASSERT_GT(u16_at(b, root * 512), 0u) << "the root is a branch";
    b[root * 512 + 8 + 4 + 23] ^= 0x01;  // the last byte of the first separator
  });
  vexa.check_blocks = 0;
  index = i4open(data, nullptr);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(t4check(i4tag(index, "NAME")), -1);
  int16_t code = 0;
  std::string shown = taken(&code);
  EXPECT_EQ(code, err4_info);
  EXPECT_NE(shown.find("Tag is corrupted\nNAME"), std::string::npos) << shown;
  EXPECT_EQ(t4check(i4tag(index, "WHEN")), 0) << joined();
}

// The table changed by raw writes while the data file was closed: d4check reports what the
// index no longer agrees with, d4reindex repairs it, and d4check is clean again.
TEST_F(TagCheck, ATableChangedBehindTheIndexIsReportedAndRepaired) {
  const std::vector<Person> rows = people(300, 5);
  struct Case {
    const char *what;
    std::function<void(std::string &, size_t header, size_t width, uint32_t count)> patch;
    int16_t code;
    const char *text;
  } cases[] = {
      {"a name rewritten",
       [](std::string &b, size_t header, size_t width, uint32_t) { b.replace(header + 9 * width + 1, 6, "Qwerty"); },
       err4_result, "Tag is out of date:\nNAME"},
      {"a record appended",
       [](std::string &b, size_t header, size_t width, uint32_t count) {
         b.insert(header + count * width, b.substr(header, width));
         put32(b, 4, count + 1);
       },
       err4_info, "t4check()\nRecord is missing.\nNAME"},
      {"the last record cut off",
       [](std::string &b, size_t header, size_t width, uint32_t count) {
         b.erase(header + (count - 1) * width, width);
         put32(b, 4, count - 1);
       },
       err4_info, "Incorrect Record Number in tag:\nNAME"},
  };
  vexa.create_no_overwrite = 0;
  for (const Case &c : cases) {
    INDEX4 *index = every_tag("behind", rows);
    ASSERT_NE(index, nullptr);
    DATA4 *data = index->data;
    close_data(data);
    patch_file(dir.file("BEHIND.DBF"), [&](std::string &b) {
      c.patch(b, u16_at(b, 8), u16_at(b, 10), u32_at(b, 4));
    });
    data = open_data("behind");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(d4check(data), -1) << c.what;
    int16_t code = 0;
    std::string shown = taken(&code);
    EXPECT_EQ(code, c.code) << c.what << ": " << shown;
    EXPECT_NE(shown.find(c.text), std::string::npos) << c.what << ": " << shown;
    EXPECT_EQ(d4reindex(data), 0) << c.what << joined();
    EXPECT_EQ(d4check(data), 0) << c.what << joined();
    close_data(data);
  }
}

// More records than a single allocation holds flags for (524,264): the tag is checked whole,
// and the last record left out of the tag is found missing.
TEST_F(TagCheck, FilesOfAnyRecordCount) {
  const uint32_t count = 530'000;
  DATA4 *data = make_data("many", {{(char *)"K", 'C', 6, 0}});
  ASSERT_NE(data, nullptr);
  close_data(data);
  patch_file(dir.file("MANY.DBF"), [&](std::string &b) {
    size_t header = u16_at(b, 8);
    b.resize(header);
    std::string records;
    records.reserve(count * 7 + 1);
    char text[8];
    for (uint32_t r = 1; r <= count; r++) {
      std::snprintf(text, sizeof text, " %06u", (r * 7919u) % 1'000'000u);
      records += text;
    }
    b += records + "\x1a";
    put32(b, 4, count);
  });
  data = open_data("many");
  ASSERT_NE(data, nullptr);
  TAG4INFO info[] = {{(char *)"K", (char *)"K", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  INDEX4 *index = i4create(data, nullptr, info);
  ASSERT_NE(index, nullptr) << joined();
  TAG4 *tag = i4tag(index, "K");
  EXPECT_EQ(t4check(tag), 0) << joined();

  ASSERT_EQ(i4lock(index), 0);
  char key[7];
  std::snprintf(key, sizeof key, "%06u", (count * 7919u) % 1'000'000u);
  ASSERT_EQ(t4go(tag, key, static_cast<int32_t>(count)), 0);
  ASSERT_EQ(b4remove(t4block(tag)), 0);
  t4block(tag)->changed = 1;
  EXPECT_EQ(t4check(tag), -1);
  int16_t code = 0;
  std::string shown = taken(&code);
  EXPECT_NE(shown.find("Record is missing."), std::string::npos) << shown;
}

}  // namespace
