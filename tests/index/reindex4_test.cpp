// Rebuilding index files from their records: every kind of tag holds what its records give
// and the file has the layout the build writes; the shapes of small trees; unique tags,
// filters and deleted records; the current record kept; index files found by name; and
// failures (a full disk, a record that cannot be read) that leave no index to trust.
#include <cerrno>

#include "platform/plat4.h"
#include "plat4_fault.h"
#include "reindex_fixture.h"

namespace {

using vexa::FaultPlatform;
using vexa::Plat4Op;
using vexa_test::read_file;

class Reindex : public ReindexTest {
 protected:
  // Every tag of index walks (forward and back) as its want says.
  void expect_tags(INDEX4 *index, const std::vector<Person> &rows, const std::vector<PeopleTag> &tags) {
    for (const PeopleTag &t : tags) {
      TAG4 *tag = i4tag(index, t.info.name);
      ASSERT_NE(tag, nullptr) << t.info.name;
      Entries want = expected(rows, t.want);
      expect_entries(walk(tag), want, t.info.name);
      EXPECT_EQ(recnos(walk_back(tag)), recnos(want)) << t.info.name;
    }
  }

  // The file read from its bytes has the layout the build writes: the header blocks one
  // after the other behind the tag table, then each tag's tree in a run of blocks of its
  // own ending with its root, leaves full but for the last, every branch key the last key
  // of its child's subtree, and the file ending after the last root.
  static void expect_built_layout(const std::string &b) {
    const int32_t chunks = u16_at(b, 20), bytes = u16_at(b, 22), tags = u16_at(b, 28);
    ASSERT_EQ(bytes, chunks * 512);
    ASSERT_EQ(static_cast<size_t>(u32_at(b, 32)) * 512, b.size());
    EXPECT_EQ(u32_at(b, 36), 0u);  // no free blocks
    int32_t next = 4 + tags * chunks;
    for (int32_t i = 0; i < tags; i++) {
      const int32_t header = static_cast<int32_t>(u32_at(b, 544 + 32 * i));
      ASSERT_EQ(header, 4 + i * chunks);
      const size_t h = static_cast<size_t>(header) * 512;
      const int32_t root = static_cast<int32_t>(u32_at(b, h)), key_len = u16_at(b, h + 12), keys_max = u16_at(b, h + 14),
                    group = u16_at(b, h + 18);
      std::vector<int32_t> blocks;
      std::vector<int> leaves;
      // The last key of block's subtree, with its blocks and leaf counts collected.
      std::function<std::string(int32_t)> visit = [&](int32_t block) -> std::string {
        blocks.push_back(block);
        const size_t at = static_cast<size_t>(block) * 512;
        const int n = u16_at(b, at);
        EXPECT_LE(n, keys_max);
        auto number = [&](int e) { return static_cast<int32_t>(u32_at(b, at + 8 + static_cast<size_t>(e) * group)); };
        auto key = [&](int e) { return b.substr(at + 8 + static_cast<size_t>(e) * group + 4, key_len); };
        if (number(n) == 0) {
          leaves.push_back(n);
          return n > 0 ? key(n - 1) : std::string();
        }
        for (int e = 0; e < n; e++) EXPECT_EQ(visit(number(e)), key(e)) << "block " << block << " entry " << e;
        return visit(number(n));
      };
      visit(root);
      std::sort(blocks.begin(), blocks.end());
      EXPECT_EQ(blocks.front(), next) << "tag " << i;
      EXPECT_EQ(blocks.back(), root) << "tag " << i;
      for (size_t k = 0; k < blocks.size(); k++) EXPECT_EQ(blocks[k], next + static_cast<int32_t>(k) * chunks);
      for (size_t k = 0; k + 1 < leaves.size(); k++) EXPECT_EQ(leaves[k], keys_max) << "tag " << i << " leaf " << k;
      next = root + chunks;
    }
    EXPECT_EQ(static_cast<int32_t>(u32_at(b, 32)), next);
  }

  // A people table of count rows from seed, with the people tags in its production index.
  INDEX4 *indexed_people(const char *name, int count, unsigned seed) {
    rows = people(count, seed);
    data = make_people(name, rows);
    if (!data) return nullptr;
    tags = people_tags();
    info = infos(tags);
    INDEX4 *index = i4create(data, nullptr, info.data());
    EXPECT_NE(index, nullptr) << joined();
    return index;
  }
  // The calls of op that fn makes to the platform.
  static int calls_of(Plat4Op op, const std::function<void()> &fn) {
    FaultPlatform counting;
    vexa::plat4_install(&counting);
    fn();
    vexa::plat4_install(nullptr);
    return counting.calls(op);
  }

  std::vector<Person> rows;
  DATA4 *data = nullptr;
  std::vector<PeopleTag> tags;
  std::vector<TAG4INFO> info;

  // The production index of data built anew in another context: every tag walks as wanted.
  void expect_file(const std::string &data_name, const std::vector<Person> &rows, const std::vector<PeopleTag> &tags) {
    VEXA4 other;
    d4init(&other);
    other.auto_open = 0;
    DATA4 *d = d4open(&other, data_name.c_str());
    ASSERT_NE(d, nullptr);
    INDEX4 *index = i4open(d, nullptr);
    ASSERT_NE(index, nullptr);
    expect_tags(index, rows, tags);
    EXPECT_EQ(i4check(index), 0);
    i4close(index);
    d4close(d);
    d4init_undo(&other);
  }
};

// Tags on character, numeric and date keys, descending, unique and filtered, over rows with
// repeated, blank and negative values and deleted records: created over the records, then
// rebuilt after the records changed, each time with the layout of a build.
TEST_F(Reindex, EveryKindOfTagHoldsWhatItsRecordsGive) {
  INDEX4 *index = indexed_people("people", 1500, 1);
  ASSERT_NE(index, nullptr);
  expect_tags(index, rows, tags);
  std::string built = read_file(dir.file("PEOPLE.MDX"));
  expect_built_layout(built);
  EXPECT_EQ(i4check(index), 0) << joined();
  for (int i = 0; i < static_cast<int>(tags.size()); i++)
    EXPECT_EQ(static_cast<unsigned char>(built[static_cast<size_t>(4 + 2 * i) * 512 + 20]), 1u);  // version
  // RICH is filtered and holds keys; the fields that are a tag's whole expression are marked.
  EXPECT_EQ(built[static_cast<size_t>(4 + 2 * 5) * 512 + 245], 1);
  EXPECT_EQ(built[static_cast<size_t>(4 + 2 * 5) * 512 + 246], 1);
  std::string dbf = read_file(dir.file("PEOPLE.DBF"));
  for (int field = 1; field <= 4; field++) EXPECT_EQ(dbf[static_cast<size_t>(field) * 32 + 31], 1) << field;

  // More rows and changed ones, then a rebuild of the whole file.
  std::vector<Person> more = people(700, 2);
  std::vector<INDEX4 *> indexes = {index};
  ASSERT_TRUE(behind_the_index(data, &indexes, [&] {
    if (!append_people(data, more)) return false;
    if (d4go(data, 3) != 0) return false;
    f4assign(d4field(data, "NAME"), "aaa first now");
    return d4write(data, 3) == 0;
  })) << joined();
  index = indexes[0];
  rows.insert(rows.end(), more.begin(), more.end());
  rows[2].name = "aaa first now";
  ASSERT_EQ(d4reindex(data), 0) << joined();
  expect_tags(index, rows, tags);
  built = read_file(dir.file("PEOPLE.MDX"));
  expect_built_layout(built);
  EXPECT_EQ(static_cast<unsigned char>(built[4 * 512 + 20]), 2u);
  EXPECT_EQ(i4unlock(index), 0);
  ASSERT_EQ(d4unlock(data), 0);
  expect_file("people", rows, tags);
}

// Index files written by other programs (their own placement of blocks, their own forms of
// numeric keys, tag headers elsewhere) rebuilt: every tag walks to the same records and
// keys, and the file has the layout of a build.
TEST_F(Reindex, FilesOfOtherProgramsAreRebuilt) {
  if (vexa_test::fixtures_dir().empty()) GTEST_SKIP() << "../shared/fixtures is not present";
  vexa.auto_open = 0;
  for (const char *pair : {"dbase4-mdx/TEST", "xbase64-mdx/PEOPLE"}) {
    SCOPED_TRACE(pair);
    std::string base = std::string(pair).substr(std::string(pair).find('/') + 1);
    ASSERT_TRUE(copy_fixture(std::string(pair) + ".DBF"));
    ASSERT_TRUE(copy_fixture(std::string(pair) + ".MDX"));
    DATA4 *d = open_data(base);
    ASSERT_NE(d, nullptr);
    INDEX4 *index = i4open(d, nullptr);
    ASSERT_NE(index, nullptr) << joined();
    std::vector<Entries> before;
    for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
         tag = static_cast<TAG4 *>(l4next(&index->tags, tag)))
      before.push_back(walk(tag));
    ASSERT_EQ(d4reindex(d), 0) << joined();
    size_t t = 0;
    for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
         tag = static_cast<TAG4 *>(l4next(&index->tags, tag)), t++) {
      Entries after = walk(tag);
      EXPECT_EQ(recnos(after), recnos(before[t])) << t4alias(tag);
      for (size_t i = 0; i < after.size() && i < before[t].size(); i++)
        EXPECT_EQ(tag->compare(after[i].key.data(), before[t][i].key.data(), tag->header.key_len), 0);
    }
    EXPECT_EQ(i4check(index), 0) << joined();
    expect_built_layout(read_file(dir.file(base + ".MDX")));
    close_data(d);
  }
}

// Two tags over no records: an empty root leaf each, right behind the tag headers.
TEST_F(Reindex, EmptyDataFileGivesEmptyRoots) {
  INDEX4 *index = name_and_when("empty", {});
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(i4reindex(index), 0);
  std::string b = read_file(dir.file("EMPTY.MDX"));
  EXPECT_EQ(u32_at(b, 4 * 512), 8u);
  EXPECT_EQ(u32_at(b, 6 * 512), 10u);
  EXPECT_EQ(u32_at(b, 32), 12u);
  EXPECT_EQ(b.size(), 12u * 512);
  EXPECT_EQ(u16_at(b, 8 * 512), 0u);
  EXPECT_EQ(u16_at(b, 10 * 512), 0u);
  for (const char *name : {"NAME", "WHEN"}) {
    TAG4 *tag = i4tag(index, name);
    ASSERT_EQ(t4top(tag), 0);
    EXPECT_EQ(t4eof(tag), 1);
    EXPECT_EQ(t4recno(tag), 0);
  }
}

// Ten full leaves fill a branch, which takes the tenth as its rightmost child; the eleventh
// leaf of one key hangs directly under the root, beside that branch.
TEST_F(Reindex, LeafBeyondAFullBranchHangsUnderTheRoot) {
  DATA4 *data = make_data("wide", {{(char *)"K", 'C', 100, 0}});
  ASSERT_NE(data, nullptr);
  for (int i = 0; i < 91; i++) {
    ASSERT_EQ(d4append_start(data, 0), 0);
    char text[16];
    std::snprintf(text, sizeof text, "k%03d", i);
    f4assign(d4field(data, "K"), text);
    ASSERT_EQ(d4append(data), 0);
  }
  TAG4INFO tags[] = {{(char *)"K", (char *)"K", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  INDEX4 *index = i4create(data, nullptr, tags);
  ASSERT_NE(index, nullptr) << joined();
  TAG4 *tag = i4tag(index, "K");
  ASSERT_EQ(tag->header.keys_max, 9);
  std::string b = read_file(dir.file("WIDE.MDX"));
  const size_t root = 30 * 512, branch = 26 * 512;
  EXPECT_EQ(u32_at(b, 4 * 512), 30u);
  EXPECT_EQ(u16_at(b, root), 1u);
  EXPECT_EQ(u32_at(b, root + 8), 26u);
  EXPECT_EQ(u32_at(b, root + 8 + 104), 28u);
  EXPECT_EQ(u16_at(b, branch), 9u);
  for (int e = 0; e < 9; e++) EXPECT_EQ(u32_at(b, branch + 8 + 104 * static_cast<size_t>(e)), 6u + 2 * e);
  EXPECT_EQ(u32_at(b, branch + 8 + 104 * 9), 24u);
  EXPECT_EQ(u16_at(b, 28 * 512), 1u);
  EXPECT_EQ(u32_at(b, 32), 32u);
  EXPECT_EQ(walk(tag).size(), 91u);
  EXPECT_EQ(i4check(index), 0);
}

// With keys_max 3 (a block size no key of this library gets; the tree writer is given it
// directly) 13 keys give leaves of 3, 3, 3, 3 and 1: the first four under a branch whose
// rightmost child is the fourth, the root holding that branch and the fifth leaf.
TEST_F(Reindex, ThirteenKeysThreeToABlock) {
  DATA4 *data = make_data("three", {{(char *)"K", 'C', 10, 0}});
  ASSERT_NE(data, nullptr);
  for (int i = 0; i < 13; i++) {  // the records the keys are made of, for the check at the end
    ASSERT_EQ(d4append_start(data, 0), 0);
    f4assign(d4field(data, "K"), std::string(1, static_cast<char>('a' + i)).c_str());
    ASSERT_EQ(d4append(data), 0);
  }
  TAG4INFO tags[] = {{(char *)"K", (char *)"K", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  INDEX4 *index = i4create(data, nullptr, tags);
  ASSERT_NE(index, nullptr);
  TAG4 *tag = i4tag(index, "K");
  tag->header.keys_max = 3;
  Entries entries;
  for (int i = 0; i < 13; i++) entries.push_back({i + 1, ckey(std::string(1, static_cast<char>('a' + i)), 10)});
  ASSERT_EQ(rebuild(index, {entries}), 0);
  std::string b = read_file(dir.file("THREE.MDX"));
  const size_t g = 16;  // group length of a 10-byte key
  auto entry = [&](int32_t block, int e) { return u32_at(b, static_cast<size_t>(block) * 512 + 8 + g * e); };
  for (int32_t leaf : {6, 8, 10, 12}) EXPECT_EQ(u16_at(b, leaf * 512), 3u) << leaf;
  EXPECT_EQ(u16_at(b, 16 * 512), 1u);
  EXPECT_EQ(u16_at(b, 14 * 512), 3u);
  EXPECT_EQ((std::vector<uint32_t>{entry(14, 0), entry(14, 1), entry(14, 2), entry(14, 3)}),
            (std::vector<uint32_t>{6, 8, 10, 12}));
  EXPECT_EQ(u32_at(b, 4 * 512), 18u);
  EXPECT_EQ(u16_at(b, 18 * 512), 1u);
  EXPECT_EQ(entry(18, 0), 14u);
  EXPECT_EQ(entry(18, 1), 16u);
  EXPECT_EQ(b.substr(18 * 512 + 8 + 4, 1), "l");  // the branch's last key
  EXPECT_EQ(recnos(walk(tag)), recnos(entries));
  EXPECT_EQ(i4check(index), 0) << joined();
}

// A unique tag over the keys A, A, B keeps the first A and B. Whichever its unique_error,
// the file is written whole; stat4_unique comes back from d4reindex (the other index files
// still rebuilt) and err4_unique is reported with the tag's name.
TEST_F(Reindex, UniqueTagsKeepTheFirstRecordOfAKey) {
  DATA4 *data = make_data("uniq", {{(char *)"K", 'C', 4, 0}});
  ASSERT_NE(data, nullptr);
  for (const char *k : {"A", "A", "B"}) {
    ASSERT_EQ(d4append_start(data, 0), 0);
    f4assign(d4field(data, "K"), k);
    ASSERT_EQ(d4append(data), 0);
  }
  const std::vector<int32_t> kept = {1, 3};
  TAG4INFO continuing[] = {{(char *)"U", (char *)"K", nullptr, stat4_unique_continue, 0},
                           {nullptr, nullptr, nullptr, 0, 0}};
  INDEX4 *index = i4create(data, nullptr, continuing);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(recnos(walk(i4tag(index, "U"))), kept);
  ASSERT_EQ(d4reindex(data), 0);
  ASSERT_EQ(i4close(index), 0);
  ASSERT_EQ(u4remove("UNIQ.MDX"), 0);

  // The same tag with stat4_unique: i4create fails with it; a rebuild returns it.
  TAG4INFO stopping[] = {{(char *)"U", (char *)"K", nullptr, stat4_unique, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  EXPECT_EQ(i4create(data, nullptr, stopping), nullptr);
  EXPECT_EQ(vexa.error_code, stat4_unique);
  e4set(&vexa, 0);
  TAG4INFO plain[] = {{(char *)"P", (char *)"K", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  INDEX4 *first = i4create(data, "FIRST", continuing);
  INDEX4 *second = i4create(data, "SECOND", plain);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::vector<INDEX4 *> indexes = {first, second};
  ASSERT_TRUE(behind_the_index(data, &indexes, [&] {
    if (d4append_start(data, 0) != 0) return false;
    f4assign(d4field(data, "K"), "C");
    return d4append(data) == 0;
  })) << joined();
  first = indexes[0];
  second = indexes[1];
  i4tag(first, "U")->unique_error = stat4_unique;
  EXPECT_EQ(d4reindex(data), stat4_unique);
  EXPECT_EQ(vexa.error_code, 0);
  EXPECT_EQ(recnos(walk(i4tag(first, "U"))), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(walk(i4tag(second, "P")).size(), 4u);  // rebuilt as well
  EXPECT_EQ(i4check(first), 0);

  // err4_unique: reported with the tag's name; the file is whole all the same.
  i4tag(first, "U")->unique_error = err4_unique;
  EXPECT_EQ(i4reindex(first), -1);
  EXPECT_EQ(vexa.error_code, err4_unique);
  std::string shown = take_messages();
  EXPECT_NE(shown.find("Creating Tag"), std::string::npos) << shown;
  EXPECT_NE(shown.find("U"), std::string::npos) << shown;
  EXPECT_EQ(recnos(walk(i4tag(first, "U"))), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(i4check(first), 0) << joined();
}

// A filter that holds for no record gives an empty root and no filter keys; one that holds
// for some sets the filter-keys byte. Deleted records are indexed like the others.
TEST_F(Reindex, FiltersAndDeletedRecords) {
  std::vector<Person> rows = people(40, 3);
  for (Person &p : rows) p.deleted = true;
  DATA4 *data = make_people("filt", rows);
  ASSERT_NE(data, nullptr);
  TAG4INFO tags[] = {{(char *)"NONE", (char *)"NAME", (char *)"AMOUNT > 99999999", 0, 0},
                     {(char *)"SOME", (char *)"NAME", (char *)"AMOUNT > 0", 0, 0},
                     {(char *)"ALL", (char *)"NAME", nullptr, 0, 0},
                     {nullptr, nullptr, nullptr, 0, 0}};
  INDEX4 *index = i4create(data, nullptr, tags);
  ASSERT_NE(index, nullptr) << joined();
  ASSERT_EQ(i4reindex(index), 0);
  std::string b = read_file(dir.file("FILT.MDX"));
  EXPECT_EQ(b[4 * 512 + 245], 1);
  EXPECT_EQ(b[4 * 512 + 246], 0);
  EXPECT_EQ(b[6 * 512 + 246], 1);
  EXPECT_EQ(b[8 * 512 + 245], 0);
  int32_t none_root = static_cast<int32_t>(u32_at(b, 4 * 512));
  EXPECT_EQ(u16_at(b, static_cast<size_t>(none_root) * 512), 0u);
  EXPECT_EQ(walk(i4tag(index, "NONE")).size(), 0u);
  EXPECT_EQ(walk(i4tag(index, "ALL")).size(), 40u);
  Want some{[](const Person &p) { return text_key(p.name, 24); }, nullptr,
            [](const Person &p) { return number_of(p.amount) > 0; }};
  EXPECT_EQ(recnos(walk(i4tag(index, "SOME"))), recnos(expected(rows, some)));
}

// The application's record buffer, record number and changed flag are as they were.
TEST_F(Reindex, CurrentRecordIsKept) {
  DATA4 *data = make_people("keep", people(50, 4));
  ASSERT_NE(data, nullptr);
  TAG4INFO tags[] = {{(char *)"NAME", (char *)"NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  INDEX4 *index = i4create(data, nullptr, tags);
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(d4go(data, 17), 0);
  f4assign(d4field(data, "NAME"), "pending change");
  const std::string record(d4record(data), d4record_width(data));
  ASSERT_EQ(d4reindex(data), 0);
  EXPECT_EQ(d4recno(data), 17);
  EXPECT_EQ(std::string(d4record(data), d4record_width(data)), record);
  EXPECT_EQ(data->record_changed, 1);
}

// d4index finds an open index file by its name: directory kept, extension dropped, any case.
TEST_F(Reindex, IndexFilesAreFoundByName) {
  DATA4 *data = make_people("named", people(5, 5));
  ASSERT_NE(data, nullptr);
  TAG4INFO tags[] = {{(char *)"NAME", (char *)"NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  INDEX4 *production = i4create(data, nullptr, tags);
  INDEX4 *extra = i4create(data, "extra", tags);
  ASSERT_NE(production, nullptr);
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(d4index(data, "EXTRA"), extra);
  EXPECT_EQ(d4index(data, "extra.mdx"), extra);
  EXPECT_EQ(d4index(data, "named"), production);
  EXPECT_EQ(d4index(data, nullptr), production);
  EXPECT_EQ(d4index(data, "other"), nullptr);
  EXPECT_EQ(d4index(data, "sub/extra"), nullptr);
  EXPECT_TRUE(messages.empty()) << joined();
}

// The bytes of a built file with its tags' change counters cleared (each rebuild counts).
std::string without_versions(std::string b) {
  const size_t chunks = vexa::le4_get16(&b[20]), tags = vexa::le4_get16(&b[28]);
  for (size_t i = 0; i < tags; i++) b[(4 + i * chunks) * 512 + 20] = 0;
  return b;
}

// A full disk at any write of a rebuild: the failure's code comes back, the index in memory
// refuses to walk, and the file is either untouched (the first write, the mark, failed) or
// refused by any open. A rebuild afterwards puts everything right.
TEST_F(Reindex, FullDiskLeavesNoIndexToTrust) {
  INDEX4 *index = indexed_people("full", 400, 6);
  ASSERT_NE(index, nullptr);
  const std::string good = without_versions(read_file(dir.file("FULL.MDX")));
  const int writes = calls_of(Plat4Op::write, [&] { ASSERT_EQ(d4reindex(data), 0); });
  ASSERT_GT(writes, 5);
  int failed = 0;
  for (int at = 1; at <= writes; at++) {
    for (long keep : {0L, 30L}) {
      const std::string before = read_file(dir.file("FULL.MDX"));
      FaultPlatform full;
      full.disk_full_at(at, keep);
      vexa::plat4_install(&full);
      int16_t rc = d4reindex(data);
      vexa::plat4_install(nullptr);
      if (rc == 0) {  // a write of no more than keep bytes went through whole
        EXPECT_EQ(without_versions(read_file(dir.file("FULL.MDX"))), good);
        continue;
      }
      failed++;
      ASSERT_EQ(rc, -1) << "write " << at;
      EXPECT_EQ(vexa.error_code, err4_write) << "write " << at;
      take_messages();
      EXPECT_EQ(t4top(i4tag(index, "NAME")), -1) << "write " << at;
      take_messages();

      VEXA4 other;
      d4init(&other);
      other.auto_open = 0;
      other.errors_silent = 1;
      DATA4 *d = d4open(&other, "full");
      ASSERT_NE(d, nullptr);
      INDEX4 *seen = i4open(d, nullptr);
      if (seen) {
        EXPECT_EQ(at, 1) << "write " << at << " keep " << keep;
        EXPECT_EQ(read_file(dir.file("FULL.MDX")), before);
        i4close(seen);
      } else {
        EXPECT_EQ(other.error_code, err4_index) << "write " << at;
      }
      d4close(d);
      d4init_undo(&other);

      ASSERT_EQ(d4reindex(data), 0) << "write " << at << joined();
      ASSERT_EQ(without_versions(read_file(dir.file("FULL.MDX"))), good);
    }
  }
  EXPECT_GE(failed, writes);
  expect_tags(index, rows, tags);
}

// Memory refused at any allocation of a rebuild: the sorter makes do with less (runs on a
// spill file), or the rebuild fails with err4_memory leaving the file as it was or refused by
// any open; nothing is leaked, and a rebuild afterwards puts everything right.
TEST_F(Reindex, RefusedMemory) {
  INDEX4 *index = indexed_people("memory", 500, 8);
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(d4reindex(data), 0);
  const std::string good = without_versions(read_file(dir.file("MEMORY.MDX")));
  const int allocs = calls_of(Plat4Op::alloc, [&] { ASSERT_EQ(d4reindex(data), 0); });
  ASSERT_GT(allocs, 3);
  for (int at = 1; at <= allocs; at++) {
    const std::string before = read_file(dir.file("MEMORY.MDX"));
    FaultPlatform refusing;
    refusing.fail_at(Plat4Op::alloc, at, ENOMEM);
    vexa::plat4_install(&refusing);
    int16_t rc = d4reindex(data);
    vexa::plat4_install(nullptr);
    if (rc != 0) {
      EXPECT_EQ(rc, -1) << "allocation " << at;
      EXPECT_EQ(vexa.error_code, err4_memory) << "allocation " << at;
      take_messages();
      std::string now = read_file(dir.file("MEMORY.MDX"));
      if (now != before) {
        EXPECT_EQ(static_cast<unsigned char>(now[23]), 0u) << "allocation " << at;
      }
    }
    ASSERT_EQ(d4reindex(data), 0) << "allocation " << at << joined();
    ASSERT_EQ(without_versions(read_file(dir.file("MEMORY.MDX"))), good) << "allocation " << at;
  }
  expect_tags(index, rows, tags);
}

// A record that cannot be read stops the rebuild before anything is written.
TEST_F(Reindex, UnreadableRecordLeavesTheFileAsItWas) {
  INDEX4 *index = indexed_people("unread", 300, 7);
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(i4reindex(index), 0);  // locked from now on: a rebuild reads the records alone
  const int reads = calls_of(Plat4Op::read, [&] { ASSERT_EQ(i4reindex(index), 0); });
  ASSERT_GE(reads, 2);
  const std::string good = read_file(dir.file("UNREAD.MDX"));
  for (int at : {1, reads}) {
    FaultPlatform faulty;
    faulty.fail_read_at(at);
    vexa::plat4_install(&faulty);
    EXPECT_EQ(i4reindex(index), -1) << at;
    vexa::plat4_install(nullptr);
    EXPECT_EQ(vexa.error_code, err4_read) << at;
    take_messages();
    EXPECT_EQ(faulty.calls(Plat4Op::write), 0) << at;
    EXPECT_EQ(read_file(dir.file("UNREAD.MDX")), good) << at;
    expect_tags(index, rows, tags);
  }
}

}  // namespace
