// Packing and zapping tables with tags: afterwards every tag lists exactly the records kept,
// under their new numbers (our walk, the check, and Perl's index_dump agree); a failure at any
// step, or a process killed in the middle, never leaves a tag that opens and names records
// that are not there.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>

#include "plat4_fault.h"
#include "platform/plat4.h"
#include "reindex_fixture.h"

using vexa::Plat4Op;

namespace {

class PackTags : public ReindexTest {
 protected:
  // The rows as the data file's bytes hold them, as many as its header counts.
  static std::vector<Person> rows_in(const std::string &bytes) {
    const size_t header = u16_at(bytes, 8), width = u16_at(bytes, 10), count = u32_at(bytes, 4);
    auto field = [](const std::string &r, size_t at, size_t len, bool right) {
      std::string t = r.substr(at, len);
      if (right) t.erase(0, t.find_first_not_of(' ') == std::string::npos ? t.size() : t.find_first_not_of(' '));
      t.erase(t.find_last_not_of(' ') == std::string::npos ? 0 : t.find_last_not_of(' ') + 1);
      return t;
    };
    std::vector<Person> rows;
    for (size_t i = 0; i < count && header + (i + 1) * width <= bytes.size(); i++) {
      std::string r = bytes.substr(header + i * width, width);
      rows.push_back({field(r, 1, 24, false), field(r, 25, 10, true), field(r, 35, 8, false), field(r, 43, 4, false),
                      r[0] != ' '});
    }
    return rows;
  }
  static std::vector<Person> live(const std::vector<Person> &rows) {
    std::vector<Person> out;
    for (const Person &p : rows)
      if (!p.deleted) out.push_back(p);
    return out;
  }
  static std::string line(const Person &p) { return p.name + "|" + p.amount + "|" + p.when + "|" + p.code; }
  static std::vector<std::string> lines(const std::vector<Person> &rows) {
    std::vector<std::string> out;
    for (const Person &p : rows) out.push_back(line(p));
    return out;
  }

  // Every tag of the index lists exactly the entries worked out from rows: our walk, and
  // index_dump's list when it is installed; the check is clean.
  void expect_tags(DATA4 *data, INDEX4 *index, const std::vector<Person> &rows, const std::vector<PeopleTag> &tags) {
    EXPECT_EQ(d4check(data), 0) << joined();
    ASSERT_EQ(i4flush(index), 0);
    const bool dump = vexa_test::run_command("command -v index_dump >/dev/null 2>&1") == 0;
    for (const PeopleTag &t : tags) {
      TAG4 *tag = i4tag(index, t.info.name);
      ASSERT_NE(tag, nullptr) << t.info.name;
      Entries want = expected(rows, t.want);
      expect_entries(walk(tag), want, std::string("our walk of ") + t.info.name);
      if (dump)
        expect_entries(index_dump(index->file.name, t.info.name, static_cast<size_t>(tag->header.key_len)), want,
                       std::string("index_dump of ") + t.info.name);
    }
  }

  // What reopening the table finds: the rows its file holds, and whether its production
  // index opened (when it did, its check is clean and its NAME tag holds a key per row).
  struct Found {
    std::vector<Person> rows;
    bool index_opened = false;
  };
  Found reopen(const char *name) {
    Found found;
    found.rows = rows_in(vexa_test::read_file(dir.file(std::string(name) + ".DBF")));
    vexa.errors_silent = 1;
    DATA4 *data = d4open(&vexa, name);
    vexa.errors_silent = 0;
    if (data) opened.push_back(data);
    if (!data) {
      take_messages();  // the index file is marked as being rebuilt: no open takes it
      return found;
    }
    found.index_opened = true;
    EXPECT_EQ(d4check(data), 0) << "a tag names records that are not there " << joined();
    TAG4 *tag = d4tag(data, "NAME");
    EXPECT_NE(tag, nullptr);
    if (tag) {
      EXPECT_EQ(walk(tag).size(), found.rows.size());
    }
    take_messages();
    close_data(data);
    return found;
  }
};

}  // namespace

// Pack and zap, on a shared and on an exclusive file, with seven kinds of tag (descending,
// unique, filtered, numeric and date keys) over blocks of several levels.
TEST_F(PackTags, TagsListExactlyTheKeptRecords) {
  for (int exclusive = 0; exclusive <= 1; exclusive++) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    vexa.create_no_overwrite = 0;
    vexa.open_exclusive = static_cast<int16_t>(exclusive);
    std::vector<Person> rows = people(900, 7);
    INDEX4 *index = every_tag("people", rows);
    ASSERT_NE(index, nullptr);
    DATA4 *data = index->data;
    std::vector<PeopleTag> tags = people_tags();

    ASSERT_EQ(d4pack(data), 0) << joined();
    std::vector<Person> kept = live(rows);
    ASSERT_LT(kept.size(), rows.size());
    ASSERT_EQ(d4reccount(data), static_cast<int32_t>(kept.size()));
    expect_tags(data, index, kept, tags);

    ASSERT_EQ(d4zap(data, 10, 200), 0) << joined();
    kept.erase(kept.begin() + 9, kept.begin() + 200);
    expect_tags(data, index, kept, tags);

    ASSERT_EQ(d4zap(data, 1, d4reccount(data)), 0) << joined();
    EXPECT_EQ(d4reccount(data), 0);
    expect_tags(data, index, {}, tags);
    close_data(data);
  }
}

// A failure at each step (each write, a full disk there, each read, the creation of the
// temporary file, each sync, the rename, each open, each cut, each length query): the pack
// reports it, the records are as before or (an exclusive file) whole as packed,
// and the index file opens with tags that list exactly the records there are, or, when the
// rebuild itself failed, is taken by no open; an exclusive file whose records are as before
// keeps an index that opens.
TEST_F(PackTags, FailuresLeaveRecordsAndTagsReadable) {
  vexa.create_no_overwrite = 0;
  vexa.buffer_size = 2048;
  const std::vector<Person> rows = people(400, 3);
  const std::vector<Person> packed = live(rows);
  for (int exclusive = 0; exclusive <= 1; exclusive++) {
    vexa.open_exclusive = static_cast<int16_t>(exclusive);
    int calls[static_cast<int>(Plat4Op::count_)];
    {
      INDEX4 *index = name_and_when("people", rows);
      ASSERT_NE(index, nullptr);
      vexa::FaultScope faulty;
      EXPECT_EQ(d4pack(index->data), 0) << joined();
      for (int op = 0; op < static_cast<int>(Plat4Op::count_); op++)
        calls[op] = faulty.fault.calls(static_cast<Plat4Op>(op));
      close_data(index->data);
    }
    int refused = 0, as_before = 0;
    for (const vexa::FaultKind &fault : vexa::fault_kinds) {
      for (int at = 1; at <= calls[static_cast<int>(fault.op)]; at++) {
        SCOPED_TRACE(std::string(exclusive ? "exclusive" : "shared") + ", " + fault.what + " at call " +
                     std::to_string(at));
        INDEX4 *index = name_and_when("people", rows);
        ASSERT_NE(index, nullptr);
        int16_t rc;
        {
          vexa::FaultScope faulty;
          fault.arm(faulty.fault, at);
          rc = d4pack(index->data);
        }
        const bool failed = rc != 0 || vexa.error_code < 0;
        take_messages();
        close_data(index->data);
        take_messages();
        Found found = reopen("PEOPLE");
        if (!failed) {
          EXPECT_EQ(lines(found.rows), lines(packed));
          EXPECT_TRUE(found.index_opened);
        } else if (exclusive) {
          if (lines(found.rows) == lines(rows)) {
            as_before++;
            EXPECT_TRUE(found.index_opened) << "the records are as before, their index must be too";
          } else {
            EXPECT_EQ(lines(found.rows), lines(packed));
          }
        } else {
          std::multiset<std::string> have;
          for (const Person &p : found.rows) have.insert(line(p));
          for (const Person &p : packed) EXPECT_GE(have.count(line(p)), 1u) << line(p);
        }
        if (!found.index_opened) refused++;
        EXPECT_EQ(vexa_test::entries_in(dir.path()), 2u) << "a temporary file is left";
      }
    }
    if (exclusive) {
      EXPECT_GT(as_before, 0);
    }
    EXPECT_GT(refused, 0);  // a rebuild that failed is among the steps
  }
}

// A process packing a table it has open exclusively is killed at random moments: the data
// file under its name is, each time, the old file or the packed one, whole; a tag that opens
// lists exactly its records.
TEST_F(PackTags, KilledPackLeavesTheFileWhole) {
  vexa.create_no_overwrite = 0;
  const std::vector<Person> rows = people(40000, 9);
  const std::vector<Person> packed = live(rows);
  const std::string name = dir.file("PEOPLE");
  // Runs a pack in another process; the clock starts when it has the file open.
  auto packer = [name](vexa_test::Child &self) {
    VEXA4 other;
    d4init(&other);
    other.open_exclusive = 1;
    DATA4 *data = d4open(&other, name.c_str());
    if (!data) return 1;
    self.signal();
    int rc = d4pack(data) == 0 ? 0 : 2;
    d4close(data);
    d4init_undo(&other);
    return rc;
  };
  {
    INDEX4 *index = name_and_when("people", rows);
    ASSERT_NE(index, nullptr);
    close_data(index->data);
  }
  const std::string data_bytes = vexa_test::read_file(dir.file("PEOPLE.DBF"));
  const std::string index_bytes = vexa_test::read_file(dir.file("PEOPLE.MDX"));
  auto fresh = [&]() {
    vexa_test::write_file(dir.file("PEOPLE.DBF"), data_bytes);
    vexa_test::write_file(dir.file("PEOPLE.MDX"), index_bytes);
  };

  auto started = std::chrono::steady_clock::now();
  {
    vexa_test::Child child(packer);
    ASSERT_TRUE(child.wait_signal(60000));
    started = std::chrono::steady_clock::now();
    ASSERT_EQ(child.finish(), 0);
  }
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(lines(reopen("PEOPLE").rows), lines(packed));

  std::mt19937 rng(11);
  int before = 0, after = 0, refused = 0;
  for (int round = 0; round < 16; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    fresh();
    {
      vexa_test::Child child(packer);
      ASSERT_TRUE(child.wait_signal(60000));
      // Moments over the whole run, most of them early, where the records are copied.
      const double at = (round + std::uniform_real_distribution<double>(0, 1)(rng)) / 16;
      usleep(static_cast<useconds_t>(static_cast<double>(whole.count()) * at * at * at));
    }  // killed with SIGKILL unless it ended
    Found found = reopen("PEOPLE");
    if (!found.index_opened) refused++;
    if (lines(found.rows) == lines(rows)) {
      before++;
    } else {
      after++;
      EXPECT_EQ(lines(found.rows), lines(packed)) << "the data file is neither the old one nor the packed one";
    }
    vexa_test::run_command("rm -f '" + dir.path() + "'/TEMP*.TMP");
  }
  RecordProperty("before", before);
  RecordProperty("after", after);
  RecordProperty("index_refused", refused);
}
