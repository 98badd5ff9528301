// Tags added to index files that hold tags already, made here and by other programs: each new
// tag holds the entries worked out here from the records, the checks pass, the tags there
// keep their header blocks byte for byte, the free chain stays, Perl's index_dump reads the
// new tags as our walk does; a 48th tag and other refused tags leave the file byte for byte
// as it was; a failed write leaves the file readable with its old tags (and, when the
// platform lets the undo through, as it was); a lock held by another process is answered
// with the lock result, and that process sees the new tag once it locks.
#include <map>
#include <sstream>

#include "message_capture.h"
#include "plat4_fault.h"
#include "reindex_fixture.h"

namespace {

using vexa_test::read_file;
using vexa_test::write_file;

class AddTag : public ReindexTest {
 protected:
  void SetUp() override {
    ReindexTest::SetUp();
    have_index_dump = vexa_test::run_command("command -v index_dump >/dev/null 2>&1") == 0;
  }

  // The header block of every tag of index, by name, as the file holds it.
  static std::map<std::string, std::string> header_blocks(INDEX4 *index) {
    std::string bytes = read_file(index->file.name);
    std::map<std::string, std::string> out;
    for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
         tag = static_cast<TAG4 *>(l4next(&index->tags, tag)))
      out[tag->alias] = bytes.substr(static_cast<size_t>(tag->header_offset),
                                     static_cast<size_t>(index->header.block_bytes));
    return out;
  }
  // The blocks of the free chain of the file, in chain order.
  static std::vector<uint32_t> free_chain(const std::string &file) {
    std::string bytes = read_file(file);
    std::vector<uint32_t> chain;
    for (uint32_t block = u32_at(bytes, 36); block != 0 && chain.size() < 100000; block = u32_at(bytes, block * 512 + 4))
      chain.push_back(block);
    return chain;
  }

  // Every tag of tags: our walk (and index_dump's list, when there is index_dump) holds what
  // the rows give.
  void expect_tags(INDEX4 *index, const std::vector<Person> &rows, const std::vector<PeopleTag> &tags) {
    for (const PeopleTag &t : tags) {
      TAG4 *tag = i4tag(index, t.info.name);
      ASSERT_NE(tag, nullptr) << t.info.name << joined();
      Entries want = expected(rows, t.want);
      expect_entries(walk(tag), want, std::string("our walk of ") + t.info.name);
      if (!have_index_dump) continue;
      ASSERT_EQ(i4flush(index), 0);
      expect_entries(index_dump(index->file.name, t.info.name, static_cast<size_t>(tag->header.key_len)), want,
                     std::string("index_dump of ") + t.info.name);
    }
  }

  bool have_index_dump = false;
};

TEST_F(AddTag, EveryKindOfTagJoinsAnIndexMadeHere) {
  std::vector<Person> rows = people(3000, 21);
  DATA4 *data = make_people("ADDHERE", rows);
  ASSERT_NE(data, nullptr);
  TAG4INFO base[] = {{(char *)"B_NAME", (char *)"NAME", nullptr, 0, 0},
                     {(char *)"B_RICH", (char *)"NAME", (char *)"AMOUNT > 0", 0, 0},
                     {nullptr, nullptr, nullptr, 0, 0}};
  std::vector<INDEX4 *> indexes = {i4create(data, nullptr, base)};
  ASSERT_NE(indexes[0], nullptr) << joined();

  // Behind the index, every "smith" row loses its place in B_RICH: its amount turns negative.
  std::vector<int32_t> moved;
  ASSERT_TRUE(behind_the_index(data, &indexes, [&] {
    FIELD4 *amount = d4field(data, "AMOUNT");
    for (size_t i = 0; i < rows.size(); i++) {
      if (rows[i].name.rfind("smith", 0) != 0) continue;
      if (number_of(rows[i].amount) > 0) moved.push_back(static_cast<int32_t>(i + 1));
      rows[i].amount = "-1.00";
      if (d4go(data, static_cast<int32_t>(i + 1)) != 0) return false;
      f4assign(amount, "     -1.00");
      if (d4write(data, static_cast<int32_t>(i + 1)) != 0) return false;
    }
    return d4flush(data) == 0;
  })) << joined();
  INDEX4 *index = indexes[0];
  TAG4 *rich = i4tag(index, "B_RICH");
  ASSERT_GT(moved.size(), 50u);
  for (int32_t rec : moved)
    ASSERT_EQ(t4remove(rich, text_key(rows[static_cast<size_t>(rec - 1)].name, 24).data(), rec), 0) << rec;
  ASSERT_EQ(i4flush(index), 0);
  const std::vector<uint32_t> chain = free_chain(index->file.name);
  ASSERT_GE(chain.size(), 2u);  // leaves emptied by the removals
  ASSERT_EQ(d4check(data), 0) << joined();
  ASSERT_EQ(d4unlock(data), 0);  // the check's locks

  const std::map<std::string, std::string> before = header_blocks(index);
  const Entries rich_before = walk(rich);
  std::vector<PeopleTag> tags = people_tags();
  std::vector<TAG4INFO> info = infos(tags);
  ASSERT_EQ(i4add_tag(index, info.data()), 0) << joined();
  EXPECT_EQ(messages, std::vector<std::string>{});

  EXPECT_EQ(index->tags.count, 9);
  EXPECT_EQ(index->header.tag_count, 9);
  EXPECT_EQ(index->file_locked, 0);  // the locks this call took are given back
  EXPECT_EQ(data->file_locked, 0);
  std::string bytes = read_file(index->file.name);
  EXPECT_EQ(u16_at(bytes, 28), 9);
  EXPECT_EQ(static_cast<size_t>(u32_at(bytes, 32)) * 512, bytes.size());
  EXPECT_EQ(free_chain(index->file.name), chain);
  std::map<std::string, std::string> after = header_blocks(index);
  for (const auto &[name, block] : before) EXPECT_EQ(after[name], block) << name;
  // The new tags' header blocks follow their trees, at the end of the file.
  EXPECT_EQ(i4tag(index, "AMOUNTDESC")->header_offset + index->header.block_bytes, static_cast<int32_t>(bytes.size()));

  expect_entries(walk(rich), rich_before, "B_RICH");
  expect_tags(index, rows, tags);
  EXPECT_EQ(d4check(data), 0) << joined();
  ASSERT_EQ(i4close(index), 0) << joined();

  // Opened again, every tag is there with every entry; index_dump reads them too.
  index = i4open(data, nullptr);
  ASSERT_NE(index, nullptr) << joined();
  expect_tags(index, rows, tags);
  EXPECT_EQ(i4check(index), 0) << joined();
  // The name tree takes the tags in table order: B_NAME, B_RICH, NAME, UNAMEDESC, AMOUNT...
  bytes = read_file(index->file.name);
  auto link = [&](int i, int at) { return static_cast<int>(static_cast<unsigned char>(bytes[544 + 32 * i + at])); };
  EXPECT_EQ(link(0, 17), 2);  // B_RICH right of B_NAME
  EXPECT_EQ(link(1, 17), 3);  // NAME right of B_RICH
  EXPECT_EQ(link(2, 17), 4);  // UNAMEDESC right of NAME
  EXPECT_EQ(link(0, 16), 5);  // AMOUNT left of B_NAME
  EXPECT_EQ(link(4, 18), 1);
}

// The tags of the other programs' files, described from their fields as the people table's:
// name = LAST, amount = BALANCE, when = BIRTH, code = FIRST.
TEST_F(AddTag, TagsJoinTheIndexFilesOfOtherPrograms) {
  if (vexa_test::fixtures_dir().empty()) GTEST_SKIP() << "../shared/fixtures is not present";
  vexa.auto_open = 0;
  ASSERT_TRUE(copy_fixture("xbase64-mdx/PEOPLE.DBF"));
  ASSERT_TRUE(copy_fixture("xbase64-mdx/PEOPLE.MDX"));
  DATA4 *data = open_data("PEOPLE");
  ASSERT_NE(data, nullptr);
  INDEX4 *index = i4open(data, nullptr);
  ASSERT_NE(index, nullptr) << joined();
  std::vector<Person> rows;
  for (int32_t rec = 1; rec <= d4reccount(data); rec++) {
    ASSERT_EQ(d4go(data, rec), 0);
    auto text = [&](const char *field) {
      FIELD4 *f = d4field(data, field);
      return std::string(f4ptr(f), f4len(f));
    };
    rows.push_back({text("LAST"), text("BALANCE"), text("BIRTH"), text("FIRST"), d4deleted(data) != 0});
  }
  ASSERT_EQ(rows.size(), 300u);
  std::vector<PeopleTag> tags = {
      {{(char *)"UFIRST", (char *)"UPPER(FIRST)", nullptr, 0, 0}, {[](const Person &p) { return upper_key(p.code, 12); }}},
      {{(char *)"NEWBAL", (char *)"BALANCE", nullptr, 0, 0},
       {[](const Person &p) { return bcd_key(p.amount); }, [](const Person &p) { return number_of(p.amount); }}},
      {{(char *)"BIRTHDESC", (char *)"BIRTH", nullptr, 0, 1},
       {[](const Person &p) { return date_key(p.when); }, [](const Person &p) { return day_number(p.when); },
        nullptr, true}},
      {{(char *)"FIRSTU", (char *)"FIRST", nullptr, stat4_unique_continue, 0},
       {[](const Person &p) { return text_key(p.code, 12); }, nullptr, nullptr, false, true}},
      {{(char *)"OWING", (char *)"LAST", (char *)"BALANCE < 0", 0, 0},
       {[](const Person &p) { return text_key(p.name, 16); }, nullptr,
        [](const Person &p) { return number_of(p.amount) < 0; }}},
  };
  const std::string file_before = read_file(index->file.name);
  const std::map<std::string, std::string> before = header_blocks(index);
  std::map<std::string, Entries> walks_before;
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag)))
    walks_before[tag->alias] = walk(tag);

  std::vector<TAG4INFO> info = infos(tags);
  ASSERT_EQ(i4add_tag(index, info.data()), 0) << joined();
  expect_tags(index, rows, tags);
  EXPECT_EQ(i4check(index), 0) << joined();
  std::string bytes = read_file(index->file.name);
  // What the other program wrote stays: the tag headers, the reserved bytes of the file
  // header, the bytes between the header and the table, the old entries but for the links.
  std::map<std::string, std::string> after = header_blocks(index);
  for (const auto &[name, block] : before) EXPECT_EQ(after[name], block) << name;
  EXPECT_EQ(bytes.substr(30, 2), file_before.substr(30, 2));
  EXPECT_EQ(bytes.substr(48, 544 - 48), file_before.substr(48, 544 - 48));
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(bytes.substr(544 + 32 * i, 16), file_before.substr(544 + 32 * i, 16)) << i;
    EXPECT_EQ(bytes.substr(544 + 32 * i + 19, 13), file_before.substr(544 + 32 * i + 19, 13)) << i;
  }
  EXPECT_EQ(bytes.substr(2048, 146 * 512 - 2048), file_before.substr(2048, 146 * 512 - 2048));
  for (const auto &[name, entries] : walks_before) expect_entries(walk(i4tag(index, name.c_str())), entries, name);
  ASSERT_EQ(i4close(index), 0);

  // The dBASE file: the slot after its two tags holds leftovers, which the third tag replaces.
  ASSERT_TRUE(copy_fixture("dbase4-mdx/TEST.DBF"));
  ASSERT_TRUE(copy_fixture("dbase4-mdx/TEST.MDX"));
  DATA4 *test = open_data("TEST");
  ASSERT_NE(test, nullptr);
  index = i4open(test, nullptr);
  ASSERT_NE(index, nullptr) << joined();
  const std::map<std::string, std::string> test_before = header_blocks(index);
  TAG4INFO more[] = {{(char *)"T2DESC", (char *)"TEST2", nullptr, 0, 1},
                     {(char *)"T1UP", (char *)"UPPER(TEST1)", (char *)"TEST2 > 12", 0, 0},
                     {nullptr, nullptr, nullptr, 0, 0}};
  ASSERT_EQ(i4add_tag(index, more), 0) << joined();
  EXPECT_EQ(recnos(walk(i4tag(index, "T2DESC"))), (std::vector<int32_t>{2, 3, 1}));
  Entries up = walk(i4tag(index, "T1UP"));
  EXPECT_EQ(recnos(up), (std::vector<int32_t>{3, 2}));
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[0].key, text_key("0TEST3", 50));
  EXPECT_EQ(recnos(walk(i4tag(index, "TEST1"))), (std::vector<int32_t>{3, 1, 2}));
  std::map<std::string, std::string> test_after = header_blocks(index);
  for (const auto &[name, block] : test_before) EXPECT_EQ(test_after[name], block) << name;
  EXPECT_EQ(i4check(index), 0) << joined();
  if (have_index_dump) {
    ASSERT_EQ(i4flush(index), 0);
    EXPECT_EQ(recnos(index_dump(index->file.name, "T2DESC", 12)), (std::vector<int32_t>{2, 3, 1}));
    EXPECT_EQ(recnos(index_dump(index->file.name, "T1UP", 50)), (std::vector<int32_t>{3, 2}));
  }
}

// An index file without tags (its head alone) takes its first tag right after the head.
TEST_F(AddTag, AnIndexWithoutTagsTakesItsFirst) {
  std::vector<Person> rows = people(500, 13);
  DATA4 *data = make_people("EMPTYIDX", rows);
  ASSERT_NE(data, nullptr);
  TAG4INFO none[] = {{nullptr, nullptr, nullptr, 0, 0}};
  INDEX4 *index = i4create(data, "BARE", none);
  ASSERT_NE(index, nullptr) << joined();
  ASSERT_EQ(read_file(index->file.name).size(), 2048u);
  TAG4INFO first[] = {{(char *)"WHENDESC", (char *)"WHEN", nullptr, 0, 1}, {nullptr, nullptr, nullptr, 0, 0}};
  ASSERT_EQ(i4add_tag(index, first), 0) << joined();
  Want when = {[](const Person &p) { return date_key(p.when); }, [](const Person &p) { return day_number(p.when); },
               nullptr, true};
  expect_entries(walk(i4tag(index, "WHENDESC")), expected(rows, when), "WHENDESC");
  EXPECT_EQ(i4check(index), 0) << joined();
  // Not the production index: the field WHEN gets no mark.
  EXPECT_EQ(read_file(data->file.name)[3 * 32 + 31], '\0');
}

// Tags refused before anything is written: the file stays byte for byte, the index in memory
// keeps its tags.
TEST_F(AddTag, RefusedTagsLeaveTheFileAsItWas) {
  std::vector<Person> rows = people(200, 3);
  rows[7].code = rows[3].code;  // a repeated code for the unique tags
  DATA4 *data = make_people("REFUSE", rows);
  ASSERT_NE(data, nullptr);
  // 46 tags, one on each of the fields, over and over.
  std::vector<std::string> names;
  const char *fields[] = {"NAME", "AMOUNT", "WHEN", "CODE"};
  std::vector<TAG4INFO> info;
  for (int i = 0; i < 46; i++) names.push_back("T" + std::to_string(i));
  for (int i = 0; i < 46; i++) info.push_back({names[static_cast<size_t>(i)].data(), (char *)fields[i % 4], nullptr, 0, 0});
  info.push_back({nullptr, nullptr, nullptr, 0, 0});
  INDEX4 *index = i4create(data, nullptr, info.data());
  ASSERT_NE(index, nullptr) << joined();

  struct Case {
    const char *what;
    std::vector<TAG4INFO> tags;
    int16_t result;
    const char *message;
  } cases[] = {
      {"a 47th and a 48th tag",
       {{(char *)"A47", (char *)"NAME", nullptr, 0, 0}, {(char *)"A48", (char *)"CODE", nullptr, 0, 0}},
       -1,
       "Too Many Tags"},
      {"a name the index has", {{(char *)"t5", (char *)"NAME", nullptr, 0, 0}}, -1, "Tag already in Index File:"},
      {"a unique tag meeting a repeated key (stat4_unique)",
       {{(char *)"UCODE", (char *)"CODE", nullptr, stat4_unique, 0}},
       stat4_unique,
       nullptr},
      {"a unique tag meeting a repeated key (err4_unique)",
       {{(char *)"UCODE", (char *)"CODE", nullptr, err4_unique, 0}},
       -1,
       "Creating Tag"},
      {"a key expression that does not parse", {{(char *)"BAD", (char *)"NAME +", nullptr, 0, 0}}, -1, nullptr},
      {"a filter that is no condition", {{(char *)"BAD", (char *)"NAME", (char *)"AMOUNT", 0, 0}}, -1,
       "Filter should be Logical"},
      {"a logical key", {{(char *)"BAD", (char *)"AMOUNT > 0", nullptr, 0, 0}}, -1, nullptr},
  };
  const std::string file_before = read_file(index->file.name);
  const std::string data_before = read_file(data->file.name);
  for (Case &c : cases) {
    c.tags.push_back({nullptr, nullptr, nullptr, 0, 0});
    EXPECT_EQ(i4add_tag(index, c.tags.data()), c.result) << c.what;
    std::string said = take_messages();
    if (c.message) {
      EXPECT_NE(said.find(c.message), std::string::npos) << c.what << ": " << said;
    }
    EXPECT_EQ(read_file(index->file.name), file_before) << c.what;
    EXPECT_EQ(read_file(data->file.name), data_before) << c.what;
    EXPECT_EQ(index->tags.count, 46) << c.what;
    EXPECT_EQ(index->header.tag_count, 46) << c.what;
    EXPECT_EQ(index->file_locked, 0) << c.what;
  }
  // The 47th is taken, and a 48th is refused on its own too.
  TAG4INFO last[] = {{(char *)"A47", (char *)"UPPER(NAME)", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  ASSERT_EQ(i4add_tag(index, last), 0) << joined();
  const std::string full = read_file(index->file.name);
  TAG4INFO one_more[] = {{(char *)"A48", (char *)"CODE", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  EXPECT_EQ(i4add_tag(index, one_more), -1);
  EXPECT_NE(take_messages().find("Too Many Tags"), std::string::npos);
  EXPECT_EQ(read_file(index->file.name), full);
  EXPECT_EQ(index->tags.count, 47);
  Want upper = {[](const Person &p) { return upper_key(p.name, 24); }};
  expect_entries(walk(i4tag(index, "A47")), expected(rows, upper), "A47");
  EXPECT_EQ(i4check(index), 0) << joined();
  ASSERT_EQ(d4unlock(data), 0);

  // An index file opened read-only takes no tag.
  TAG4INFO any[] = {{(char *)"RO", (char *)"CODE", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  VEXA4 reader;
  d4init(&reader);
  reader.open_read_only = 1;
  reader.auto_open = 0;
  DATA4 *d = d4open(&reader, data->file.name);
  INDEX4 *i = d ? i4open(d, nullptr) : nullptr;
  ASSERT_NE(i, nullptr) << joined();
  EXPECT_EQ(i4add_tag(i, any), -1);
  EXPECT_EQ(reader.error_code, err4_parm);
  EXPECT_EQ(i->tags.count, 47);
  d4init_undo(&reader);
  EXPECT_EQ(read_file(index->file.name), full);
}

// A write that fails at any point of the addition: the call fails, the index in memory keeps
// its old tags and takes the tag afterwards; the file is as it was when the undo can write,
// and holds its old tags, readable, when every write fails from that point on.
TEST_F(AddTag, FailedWritesLeaveTheOldTags) {
  std::vector<Person> rows = people(1500, 8);
  DATA4 *data = make_people("FAULTY", rows);
  ASSERT_NE(data, nullptr);
  TAG4INFO base[] = {{(char *)"NAME", (char *)"NAME", nullptr, 0, 0},
                     {(char *)"WHEN", (char *)"WHEN", nullptr, 0, 0},
                     {nullptr, nullptr, nullptr, 0, 0}};
  INDEX4 *index = i4create(data, nullptr, base);
  ASSERT_NE(index, nullptr) << joined();
  ASSERT_EQ(d4unlock(data), 0);  // the other context below checks the files
  const std::string name = index->file.name;
  const std::string pristine = read_file(name), data_pristine = read_file(data->file.name);
  const Entries name_walk = walk(i4tag(index, "NAME")), when_walk = walk(i4tag(index, "WHEN"));
  // CODE is a field: the production index marks it in the data file as well.
  TAG4INFO added[] = {{(char *)"CODE", (char *)"CODE", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  Want code = {[](const Person &p) { return text_key(p.code, 4); }};

  // The files put back as they were, the index opened again, no lock held.
  auto reset = [&] {
    if (i4close(index) != 0 || d4unlock(data) != 0) return false;
    write_file(name, pristine);
    write_file(data->file.name, data_pristine);
    if (d4refresh(data) != 0) return false;
    index = i4open(data, nullptr);
    return index != nullptr;
  };
  for (int undo_fails = 0; undo_fails < 2; undo_fails++) {
    bool added_at_last = false;
    for (int at = 1; at < 200 && !added_at_last; at++) {
      SCOPED_TRACE("write " + std::to_string(at) + (undo_fails ? ", every write failing from then on" : ""));
      vexa::FaultPlatform fault;
      fault.fail_at(vexa::Plat4Op::write, at, EIO, undo_fails ? 100000 : 1);
      vexa::plat4_install(&fault);
      int16_t rc = i4add_tag(index, added);
      vexa::plat4_install(nullptr);
      if (rc == 0) {
        added_at_last = true;
        ASSERT_GT(at, 3);
        break;
      }
      EXPECT_EQ(rc, -1);
      take_messages();
      ASSERT_EQ(index->tags.count, 2);
      ASSERT_EQ(i4tag(index, "CODE"), nullptr);
      take_messages();  // the tag not found
      if (!undo_fails) {
        ASSERT_EQ(read_file(name), pristine);
        ASSERT_EQ(read_file(data->file.name), data_pristine);
      }
      // Another context opens the file and finds the old tags whole.
      {
        VEXA4 other;
        d4init(&other);
        other.auto_open = 0;
        other.lock_tries = 3;
        DATA4 *d = d4open(&other, data->file.name);
        ASSERT_NE(d, nullptr);
        INDEX4 *i = i4open(d, nullptr);
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->tags.count, 2);
        expect_entries(walk(i4tag(i, "NAME")), name_walk, "NAME");
        expect_entries(walk(i4tag(i, "WHEN")), when_walk, "WHEN");
        if (!undo_fails) {
          EXPECT_EQ(i4check(i), 0);
        }
        d4close(d);
        d4init_undo(&other);
      }
      // The handle still works: its old tags walk as before.
      expect_entries(walk(i4tag(index, "NAME")), name_walk, "NAME in memory");
      if (undo_fails) {
        ASSERT_TRUE(reset());
      }
    }
    ASSERT_TRUE(added_at_last);
    expect_entries(walk(i4tag(index, "CODE")), expected(rows, code), "CODE");
    EXPECT_EQ(d4check(data), 0) << joined();
    ASSERT_TRUE(reset());
  }
}

// Another process holds the index lock: the call gives the lock result and writes nothing.
// Once it lets go, the tag is added, and that process finds it when it locks the file again.
TEST_F(AddTag, LockHeldByAnotherProcessGivesTheLockResult) {
  std::vector<Person> rows = people(400, 5);
  DATA4 *data = make_people("SHARED", rows);
  ASSERT_NE(data, nullptr);
  TAG4INFO base[] = {{(char *)"NAME", (char *)"NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  INDEX4 *index = i4create(data, nullptr, base);
  ASSERT_NE(index, nullptr) << joined();
  ASSERT_EQ(i4close(index), 0);
  ASSERT_EQ(d4unlock(data), 0);
  index = i4open(data, nullptr);
  ASSERT_NE(index, nullptr);
  Want when = {[](const Person &p) { return date_key(p.when); }, [](const Person &p) { return day_number(p.when); }};
  const size_t want = expected(rows, when).size();

  vexa_test::Child holder(lock_holder("SHARED", [want](vexa_test::Child &self, INDEX4 *i) {
    self.wait_signal();  // the tag is added
    if (i4lock(i) != 0) return 3;
    TAG4 *tag = i4tag(i, "WHEN");
    if (!tag) return 4;
    size_t n = walk(tag).size();
    i4unlock(i);
    return n == want ? 0 : 5;
  }));
  ASSERT_TRUE(holder.wait_signal());
  const std::string file_before = read_file(index->file.name);
  vexa.lock_tries = 1;
  TAG4INFO added[] = {{(char *)"WHEN", (char *)"WHEN", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  EXPECT_EQ(i4add_tag(index, added), stat4_locked);
  EXPECT_EQ(read_file(index->file.name), file_before);
  EXPECT_EQ(index->tags.count, 1);
  EXPECT_EQ(index->file_locked, 0);
  EXPECT_EQ(data->file_locked, 0);  // the data file's lock taken on the way is given back

  ASSERT_TRUE(holder.signal());  // let go of the lock
  vexa.lock_tries = 30;
  ASSERT_EQ(i4add_tag(index, added), 0) << joined();
  ASSERT_TRUE(holder.signal());
  EXPECT_EQ(holder.finish(), 0);
  expect_entries(walk(i4tag(index, "WHEN")), expected(rows, when), "WHEN");
  EXPECT_EQ(d4check(data), 0) << joined();
}

}  // namespace
