// Keys kept through the data file: a random workload of appends, key changes, deletions and
// recalls on a table with character, numeric, date, descending, unique and filtered tags,
// where after every step each tag's walk equals the order the test works out from its own
// copy of the records, and the checks are silent. Then the cases around it: a write refused
// by a unique tag leaves every tag as it was, a change outside every key writes nothing to
// the index file, a filter's only record leaving it empties the tag, and writes that fail part
// way through an append or a record write leave the record and its keys both there or
// neither.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "index_fixture.h"
#include "plat4_fault.h"

namespace {

using vexa::FaultPlatform;
using vexa::Plat4Op;
using vexa_test::read_file;

// A record as the test keeps it.
struct Row {
  std::string name;  // NAME C(30), as stored (blank padded)
  int amount;        // AMOUNT N(6,0)
  int day;           // WHEN, days after 2000-01-01
  std::string note;  // NOTE C(10), in no key
  bool deleted = false;
};

std::string padded(std::string text, size_t len) {
  text.resize(len, ' ');
  return text;
}

std::string upper(std::string text) {
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// YYYYMMDD of the day, through the library's own day numbers.
std::string date_of(int day) {
  char text[9] = {};
  date4assign(text, date4long("20000101") + day);
  return std::string(text, 8);
}

// A tag as the test sees it: which records it holds, and the order of their values.
struct TagModel {
  const char *name;
  // The value a record is ordered by (compared as a tuple), and whether it is in the tag.
  std::function<std::optional<std::pair<std::string, double>>(const Row &)> value;
  bool descending;
  int16_t unique;  // 0, stat4_unique or stat4_unique_continue
};

const TAG4INFO kTags[] = {
    {(char *)"NAME", (char *)"NAME", nullptr, 0, 0},
    {(char *)"AMOUNT", (char *)"AMOUNT", nullptr, 0, 0},
    {(char *)"WHEN", (char *)"WHEN", nullptr, 0, 0},
    {(char *)"NAMEDESC", (char *)"NAME", nullptr, 0, 1},
    {(char *)"AMOUNTU", (char *)"AMOUNT", nullptr, stat4_unique, 0},
    {(char *)"WHENU", (char *)"WHEN", nullptr, stat4_unique_continue, 1},
    {(char *)"RICH", (char *)"UPPER(NAME)", (char *)"AMOUNT > 0", 0, 0},
    {(char *)"LIVE", (char *)"NAME", (char *)".NOT. DELETED()", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0}};

std::vector<TagModel> tag_models() {
  using Value = std::optional<std::pair<std::string, double>>;
  auto by_name = [](const Row &r) -> Value { return std::make_pair(r.name, 0.0); };
  auto by_amount = [](const Row &r) -> Value { return std::make_pair(std::string(), double(r.amount)); };
  auto by_day = [](const Row &r) -> Value { return std::make_pair(std::string(), double(r.day)); };
  return {
      {"NAME", by_name, false, 0},
      {"AMOUNT", by_amount, false, 0},
      {"WHEN", by_day, false, 0},
      {"NAMEDESC", by_name, true, 0},
      {"AMOUNTU", by_amount, false, stat4_unique},
      {"WHENU", by_day, true, stat4_unique_continue},
      {"RICH", [](const Row &r) -> Value {
         if (r.amount <= 0) return std::nullopt;
         return std::make_pair(upper(r.name), 0.0);
       }, false, 0},
      {"LIVE", [](const Row &r) -> Value {
         if (r.deleted) return std::nullopt;
         return std::make_pair(r.name, 0.0);
       }, false, 0},
  };
}

class DataKeys : public IndexTest {
 protected:
  DATA4 *make_table() {
    std::vector<FIELD4INFO> fields = {{(char *)"NAME", 'C', 30, 0},
                                      {(char *)"AMOUNT", 'N', 6, 0},
                                      {(char *)"WHEN", 'D', 8, 0},
                                      {(char *)"NOTE", 'C', 10, 0},
                                      {nullptr, 0, 0, 0}};
    DATA4 *data = d4create(&vexa, "KEYS", fields.data(), kTags);
    EXPECT_NE(data, nullptr) << joined();
    if (data) opened.push_back(data);
    return data;
  }
  // A tag opened takes the context's unique_default; the workload wants one tag that refuses
  // a repeated key and one that leaves it out.
  static void set_unique_errors(DATA4 *data) {
    d4tag(data, "AMOUNTU")->unique_error = stat4_unique;
    d4tag(data, "WHENU")->unique_error = stat4_unique_continue;
  }
  static void put(DATA4 *data, const Row &row) {
    f4assign(d4field(data, "NAME"), row.name.c_str());
    f4assign_long(d4field(data, "AMOUNT"), row.amount);
    f4assign(d4field(data, "WHEN"), date_of(row.day).c_str());
    f4assign(d4field(data, "NOTE"), row.note.c_str());
    if (row.deleted) d4delete(data);
    else d4recall(data);
  }
  static int16_t append(DATA4 *data, const Row &row) {
    if (int16_t rc = d4append_start(data, 0)) return rc;
    d4blank(data);
    put(data, row);
    return d4append(data);
  }
  static int16_t write(DATA4 *data, int32_t rec, const Row &row) {
    if (int16_t rc = d4go(data, rec)) return rc;
    put(data, row);
    return d4write(data, rec);
  }

  // Every tag's walk against the rows: the records it holds in the order of their values
  // (equal values in any order), and for the unique tags exactly those the test expects.
  void expect_tags(DATA4 *data, const std::vector<Row> &rows,
                   const std::map<std::string, std::set<int32_t>> &unique_members, const std::string &when) {
    for (const TagModel &model : tag_models()) {
      TAG4 *tag = d4tag(data, model.name);
      ASSERT_NE(tag, nullptr) << model.name;
      std::vector<int32_t> got = recnos(walk(tag));
      auto order = [&](int32_t a, int32_t b) {
        auto va = *model.value(rows[a - 1]), vb = *model.value(rows[b - 1]);
        return model.descending ? vb < va : va < vb;
      };
      for (size_t i = 1; i < got.size(); i++)
        ASSERT_FALSE(order(got[i], got[i - 1])) << when << ": " << model.name << " out of order at " << i;
      std::vector<int32_t> want;
      if (model.unique) {
        const std::set<int32_t> &members = unique_members.at(model.name);
        want.assign(members.begin(), members.end());
      } else {
        for (int32_t r = 1; r <= static_cast<int32_t>(rows.size()); r++)
          if (model.value(rows[r - 1])) want.push_back(r);
      }
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, want) << when << ": " << model.name;
    }
  }
};

// The members of a unique tag, kept the way such a tag keeps them: a record enters when no
// member holds its key, and leaves when its key changes; the record of lowest number that
// still has the key it left then takes its place.
class UniqueModel {
 public:
  explicit UniqueModel(std::function<double(const Row &)> key) : key_(std::move(key)) {}
  bool holds_key(const std::vector<Row> &rows, double key, int32_t except) const {
    for (int32_t r : members)
      if (r != except && key_(rows[r - 1]) == key) return true;
    return false;
  }
  // Record rec changed from before to after (before nullopt: appended).
  void change(const std::vector<Row> &rows, int32_t rec, const std::optional<Row> &before, const Row &after) {
    if (before && key_(*before) == key_(after)) return;
    const bool held = members.erase(rec) > 0;
    if (!holds_key(rows, key_(after), rec)) members.insert(rec);
    if (!held) return;
    for (int32_t r = 1; r <= static_cast<int32_t>(rows.size()); r++)
      if (r != rec && key_(rows[r - 1]) == key_(*before)) {
        members.insert(r);
        break;
      }
  }
  std::set<int32_t> members;

 private:
  std::function<double(const Row &)> key_;
};

class DataKeysWorkload : public DataKeys, public ::testing::WithParamInterface<bool> {};

// Two thousand steps on a table that grows to some hundreds of records (the name keys of 30
// bytes fill a block with 22 keys, so the tags split and grow branches): appends, changes of
// keys, of the deletion flag and of the note outside every key. Amounts repeat often, so the
// refusing unique tag turns many appends and writes away, and those change no tag. With the
// parameter the file is opened exclusively with the block cache started.
TEST_P(DataKeysWorkload, EveryTagFollowsTheRecords) {
  const bool exclusive = GetParam();
  DATA4 *data = make_table();
  ASSERT_NE(data, nullptr);
  close_data(data);
  if (exclusive) {
    vexa.open_exclusive = 1;
    ASSERT_EQ(d4opt_start(&vexa), 0) << joined();
  }
  data = open_data("KEYS");
  ASSERT_NE(data, nullptr);
  set_unique_errors(data);

  std::mt19937 rng(20261224);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char *names[] = {"Ada", "grace", "Linus", "ken", "Barbara", "dennis", "Edsger", "alan", "Niklaus", "john"};
  auto random_row = [&]() {
    Row r;
    r.name = padded(std::string(names[pick(10)]) + std::to_string(pick(40)), 30);
    r.amount = pick(700) - 300;
    r.day = pick(900);
    r.note = padded("n" + std::to_string(pick(1000)), 10);
    return r;
  };

  std::vector<Row> rows;
  UniqueModel amounts([](const Row &r) { return double(r.amount); });
  UniqueModel days([](const Row &r) { return double(r.day); });
  int refused = 0, steps = 2000;
  for (int step = 0; step < steps; step++) {
    const std::string when = "step " + std::to_string(step);
    const int kind = rows.size() < 30 ? 0 : pick(10);
    if (kind < 4) {  // append
      Row row = random_row();
      int16_t rc = append(data, row);
      if (amounts.holds_key(rows, row.amount, 0)) {
        ASSERT_EQ(rc, stat4_unique) << when << joined();
        refused++;
      } else {
        ASSERT_EQ(rc, 0) << when << joined();
        rows.push_back(row);
        const int32_t rec = static_cast<int32_t>(rows.size());
        amounts.change(rows, rec, std::nullopt, row);
        days.change(rows, rec, std::nullopt, row);
      }
    } else {
      const int32_t rec = 1 + pick(static_cast<int>(rows.size()));
      Row row = rows[rec - 1];
      const Row before = row;
      if (kind < 7) {
        Row other = random_row();
        switch (pick(3)) {
          case 0: row.name = other.name; break;
          case 1: row.amount = other.amount; break;
          default: row.day = other.day; break;
        }
      } else if (kind < 9) {
        row.deleted = !row.deleted;
      } else {
        row.note = random_row().note;
      }
      const std::string mdx_before = kind == 9 && !exclusive ? read_file("KEYS.MDX") : "";
      int16_t rc = write(data, rec, row);
      if (row.amount != before.amount && amounts.holds_key(rows, row.amount, rec)) {
        ASSERT_EQ(rc, stat4_unique) << when << joined();
        refused++;
        d4changed(data, 0);
      } else {
        ASSERT_EQ(rc, 0) << when << joined();
        rows[rec - 1] = row;
        amounts.change(rows, rec, before, row);
        days.change(rows, rec, before, row);
      }
      if (kind == 9 && !exclusive) {
        ASSERT_EQ(read_file("KEYS.MDX"), mdx_before) << when << ": a note changed the index file";
      }
    }
    expect_tags(data, rows, {{"AMOUNTU", amounts.members}, {"WHENU", days.members}}, when);
    if (HasFatalFailure()) return;
    if (step % 50 == 49 || step == steps - 1) {
      ASSERT_EQ(d4check(data), 0) << when << joined();
    }
  }
  EXPECT_GT(refused, 20);
  EXPECT_GT(rows.size(), 300u);
  // Closed and opened again, the tags are what they were, and Perl's reader of index files
  // lists the same records in the same order.
  close_data(data);
  vexa.open_exclusive = 0;
  data = open_data("KEYS");
  ASSERT_NE(data, nullptr);
  expect_tags(data, rows, {{"AMOUNTU", amounts.members}, {"WHENU", days.members}}, "reopened");
  EXPECT_EQ(d4check(data), 0) << joined();
  TAG4 *name = d4tag(data, "NAME");
  Entries ours = walk(name);
  close_data(data);
  if (vexa_test::run_command("command -v index_dump >/dev/null") != 0) return;
  Entries theirs = index_dump("KEYS.MDX", "NAME", 30);
  EXPECT_EQ(recnos(theirs), recnos(ours));
}

INSTANTIATE_TEST_SUITE_P(Open, DataKeysWorkload, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "ExclusiveCached" : "Shared"; });

// A write that a unique tag refuses, silently or with its message, leaves every tag as it
// was, also those before it in tag order whose keys it had already replaced: the old name
// is still found, the new one not. The record itself keeps its stored contents.
TEST_F(DataKeys, RefusedWriteLeavesEveryTagAsItWas) {
  for (int16_t refusal : {int16_t(stat4_unique), int16_t(err4_unique)}) {
    SCOPED_TRACE(refusal);
    DATA4 *data = make_table();
    ASSERT_NE(data, nullptr);
    d4tag(data, "AMOUNTU")->unique_error = refusal;
    ASSERT_EQ(append(data, {padded("Ada", 30), 10, 1, "a"}), 0) << joined();
    ASSERT_EQ(append(data, {padded("Grace", 30), 20, 2, "g"}), 0) << joined();
    std::vector<Entries> before;
    for (TAG4 *tag = d4tag_next(data, nullptr); tag; tag = d4tag_next(data, tag)) before.push_back(walk(tag));
    const std::string dbf = read_file("KEYS.DBF");

    // NAME comes first, AMOUNTU refuses; d4write gives -1 for a reported refusal.
    EXPECT_EQ(write(data, 2, {padded("Zed", 30), 10, 3, "z"}), refusal == err4_unique ? -1 : refusal);
    EXPECT_EQ(vexa.error_code, refusal == err4_unique ? err4_unique : 0);
    take_messages();
    d4changed(data, 0);  // the buffer keeps the refused change until it is given up
    size_t t = 0;
    for (TAG4 *tag = d4tag_next(data, nullptr); tag; tag = d4tag_next(data, tag), t++)
      EXPECT_EQ(recnos(walk(tag)), recnos(before[t])) << t4alias(tag);
    d4tag_select(data, d4tag(data, "NAME"));
    EXPECT_EQ(d4seek(data, "Grace"), 0);
    EXPECT_EQ(d4recno(data), 2);
    EXPECT_NE(d4seek(data, "Zed"), 0);
    EXPECT_EQ(read_file("KEYS.DBF"), dbf);
    EXPECT_EQ(d4check(data), 0) << joined();
    close_data(data);
    std::remove("KEYS.DBF");
    std::remove("KEYS.MDX");
  }
}

// What a record write gives the index file: nothing for a change outside every key and filter
// (only the record is written), and a filter's only record leaving it empties the tag, which
// takes the record again when it comes back.
TEST_F(DataKeys, WritesTouchOnlyTheTagsTheyChange) {
  DATA4 *data = make_table();
  ASSERT_NE(data, nullptr);
  for (int i = 0; i < 40; i++)
    ASSERT_EQ(append(data, {padded("n" + std::to_string(i), 30), -i, i, "x"}), 0) << joined();
  ASSERT_EQ(d4unlock(data), 0);
  {
    FaultPlatform counting;
    vexa::plat4_install(&counting);
    EXPECT_EQ(write(data, 7, {padded("n6", 30), -6, 6, "changed"}), 0) << joined();
    EXPECT_EQ(d4unlock(data), 0);
    vexa::plat4_install(nullptr);
    EXPECT_EQ(counting.calls(Plat4Op::write), 1);  // the record alone
  }
  TAG4 *rich = d4tag(data, "RICH");
  EXPECT_TRUE(walk(rich).empty());
  ASSERT_EQ(write(data, 3, {padded("n2", 30), 5, 2, "x"}), 0) << joined();
  EXPECT_EQ(recnos(walk(rich)), std::vector<int32_t>{3});
  ASSERT_EQ(write(data, 3, {padded("n2", 30), -100, 2, "x"}), 0) << joined();
  EXPECT_TRUE(walk(rich).empty());
  EXPECT_EQ(t4top(rich), 0);
  EXPECT_TRUE(t4eof(rich));
  EXPECT_EQ(d4check(data), 0) << joined();
}

// A write of the data file or of an index block failing at any point of an append or of a
// record write (a failed write, a full disk) leaves the table consistent: the record is
// there with all its keys, or it is not and none of them is. The append of the 29th record
// splits the root leaf of the name tags (28 keys of 30 bytes fill a block), so several
// blocks and the header are written.
TEST_F(DataKeys, FailedWritesLeaveTheRecordAndItsKeysTogether) {
  DATA4 *data = make_table();
  ASSERT_NE(data, nullptr);
  for (int i = 0; i < 28; i++)
    ASSERT_EQ(append(data, {padded("n" + std::to_string(i), 30), i, i, "x"}), 0) << joined();
  close_data(data);
  const std::string dbf = read_file("KEYS.DBF"), mdx = read_file("KEYS.MDX");
  const Row added{padded("m", 30), 100, 100, "new"}, changed{padded("zz", 30), 200, 200, "chg"};

  struct Case {
    const char *what;
    bool append;
    bool full_disk;
  };
  const Case cases[] = {{"append, failed write", true, false},
                        {"append, full disk", true, true},
                        {"record write, failed write", false, false},
                        {"record write, full disk", false, true}};
  for (const Case &c : cases) {
    int done_at = 0;
    for (int at = 1; at < 60 && !done_at; at++) {
      SCOPED_TRACE(std::string(c.what) + " at write " + std::to_string(at));
      vexa_test::write_file("KEYS.DBF", dbf);
      vexa_test::write_file("KEYS.MDX", mdx);
      data = open_data("KEYS");
      ASSERT_NE(data, nullptr);
      FaultPlatform fault;
      if (c.full_disk) fault.disk_full_at(at, 3);
      else fault.fail_write_at(at);
      vexa::plat4_install(&fault);
      int16_t rc = c.append ? append(data, added) : write(data, 5, changed);
      if (rc != 0) d4changed(data, 0);  // the change is given up, not written later
      d4unlock(data);
      vexa::plat4_install(nullptr);
      if (fault.calls(Plat4Op::write) < at) done_at = at;  // no write failed: the last round
      take_messages();
      close_data(data);
      take_messages();

      data = open_data("KEYS");
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(d4check(data), 0) << joined();
      const int32_t count = d4reccount(data);
      if (c.append) {
        ASSERT_EQ(count, rc == 0 ? 29 : 28);
      } else {
        ASSERT_EQ(count, 28);
        ASSERT_EQ(d4go(data, 5), 0);
        const std::string name = f4str(d4field(data, "NAME"));
        EXPECT_EQ(name, rc == 0 ? changed.name : padded("n4", 30));
      }
      close_data(data);
      take_messages();
    }
    EXPECT_GT(done_at, 3) << c.what;
  }
}

}  // namespace
