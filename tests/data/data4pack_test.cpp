// Packing and zapping data files: which records stay and where, the file's bytes afterwards
// (count, end mark, length), shared and exclusive files, and what a failure at any step
// leaves: an exclusive file as it was (or whole as packed), a shared one with every record
// kept still in it.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "core/le4.h"
#include "data/data4hooks.h"
#include "data_fixture.h"
#include "plat4_fault.h"
#include "platform/plat4.h"

using vexa::Plat4Op;
using vexa_test::read_file;
using vexa_test::write_file;

namespace {

const unsigned people_header = 161, people_width = 25;

using Faulty = vexa::FaultScope;

// The records of a data file's bytes, as the header counts them (deletion flag included).
std::vector<std::string> records_of(const std::string &bytes) {
  const size_t header = vexa::le4_get16(bytes.data() + 8), width = vexa::le4_get16(bytes.data() + 10);
  const size_t count = vexa::le4_get32(bytes.data() + 4);
  std::vector<std::string> out;
  for (size_t i = 0; i < count && header + (i + 1) * width <= bytes.size(); i++)
    out.push_back(bytes.substr(header + i * width, width));
  return out;
}

// The NAME of each record (trailing blanks dropped).
std::vector<std::string> names_of(const std::vector<std::string> &records) {
  std::vector<std::string> out;
  for (const std::string &r : records) {
    std::string name = r.substr(1, 10);
    name.erase(name.find_last_not_of(' ') + 1);
    out.push_back(name);
  }
  return out;
}

// "row1" ... for the numbers given.
std::vector<std::string> rows(std::initializer_list<int> numbers) {
  std::vector<std::string> out;
  for (int n : numbers) out.push_back("row" + std::to_string(n));
  return out;
}

// The records kept when the flagged ones go.
std::vector<std::string> without(const std::vector<std::string> &records, const std::set<int> &gone) {
  std::vector<std::string> out;
  for (size_t i = 0; i < records.size(); i++)
    if (!gone.count(static_cast<int>(i) + 1)) out.push_back(records[i]);
  return out;
}

// The bytes a data file has when it holds exactly records behind the header of before.
std::string file_with(const std::string &before, const std::vector<std::string> &records) {
  const size_t header = vexa::le4_get16(before.data() + 8);
  std::string out = before.substr(0, header);
  vexa::le4_put32(&out[4], static_cast<uint32_t>(records.size()));
  for (const std::string &r : records) out += r;
  return out + '\x1A';
}

// The header's date bytes (1 to 3) are today's after a pack: compared without them.
std::string undated(std::string bytes) {
  if (bytes.size() >= 4) bytes.replace(1, 3, "   ");
  return bytes;
}

struct Mode {
  const char *what;
  bool exclusive, cache;
};
const Mode modes[] = {{"shared", false, false}, {"exclusive", true, false}, {"exclusive, cached", true, true}};

class PackTest : public DataTest {
 protected:
  // PEOPLE with n records, the ones in gone marked deleted, opened as mode says.
  DATA4 *table(const Mode &mode, int n, const std::set<int> &gone) {
    vexa.create_no_overwrite = 0;
    vexa.open_exclusive = 0;
    DATA4 *data = people(n);
    if (!data) return nullptr;
    for (int r : gone) {
      EXPECT_EQ(d4go(data, r), 0);
      d4delete(data);
    }
    EXPECT_EQ(d4close(data), 0) << joined();
    vexa.open_exclusive = mode.exclusive ? 1 : 0;
    if (mode.cache) {
      EXPECT_EQ(d4opt_start(&vexa), 0);
      vexa.cache_default = 1;
    }
    data = d4open(&vexa, "people");
    EXPECT_NE(data, nullptr) << joined();
    if (data) {
      EXPECT_EQ(data->file.cached, mode.cache ? 1 : 0);
    }
    return data;
  }
  void end_mode(const Mode &mode) {
    if (mode.cache) {
      EXPECT_EQ(d4opt_suspend(&vexa), 0);
    }
    vexa.cache_default = -1;
  }
};

}  // namespace

// None, all and some deleted, in each place; the file then holds exactly the live records in
// their order, with the count, the end mark and nothing behind it. A file from which nothing
// goes is left as it was but for the date.
TEST_F(PackTest, PackKeepsTheLiveRecordsInOrder) {
  struct Case {
    int n;
    std::set<int> gone;
  } cases[] = {{5, {}}, {5, {1, 2, 3, 4, 5}}, {5, {1}}, {5, {5}}, {5, {2, 4}}, {6, {1, 3, 5}}, {1, {1}}, {0, {}}};
  for (const Mode &mode : modes) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(mode.what) + ", " + std::to_string(c.n) + " records, " +
                   std::to_string(c.gone.size()) + " deleted");
      DATA4 *data = table(mode, c.n, c.gone);
      ASSERT_NE(data, nullptr);
      const std::string before = read_file(dir.file("PEOPLE.DBF"));
      if (c.n > 0) {
        ASSERT_EQ(d4go(data, 1), 0);  // a current record, which the pack ends
      }
      EXPECT_EQ(d4pack(data), 0) << joined();
      const int kept = c.n - static_cast<int>(c.gone.size());
      EXPECT_EQ(d4reccount(data), kept);
      EXPECT_EQ(d4recno(data), -1);
      EXPECT_EQ(d4bof(data), kept == 0 ? 1 : 0);
      EXPECT_EQ(d4eof(data), kept == 0 ? 1 : 0);
      EXPECT_TRUE(d4lock_test_file(data));
      EXPECT_EQ(data->file.cached, mode.cache ? 1 : 0);  // back in the cache after the rename
      if (kept > 0) {
        ASSERT_EQ(d4go(data, kept), 0);
        EXPECT_EQ(d4deleted(data), 0);
      }
      EXPECT_EQ(d4close(data), 0) << joined();
      const std::string after = read_file(dir.file("PEOPLE.DBF"));
      EXPECT_EQ(undated(after), undated(file_with(before, without(records_of(before), c.gone))));
      if (c.gone.empty()) {
        EXPECT_EQ(undated(after), undated(before));
      }
      EXPECT_EQ(after.size(), people_header + kept * people_width + 1);
      end_mode(mode);
    }
  }
}

// The ranges of d4zap: inside, from below 1, beyond the end, reversed and outside (nothing
// goes), and the whole file.
TEST_F(PackTest, ZapRemovesTheRange) {
  struct Case {
    int32_t first, last;
    std::vector<std::string> left;
  } cases[] = {{2, 3, rows({1, 4, 5})},  {0, 2, rows({3, 4, 5})},     {-7, 1, rows({2, 3, 4, 5})},
               {4, 99, rows({1, 2, 3})}, {4, 2, rows({1, 2, 3, 4, 5})}, {6, 9, rows({1, 2, 3, 4, 5})},
               {1, 5, {}},              {5, 5, rows({1, 2, 3, 4})},  {3, 3, rows({1, 2, 4, 5})}};
  for (const Mode &mode : modes) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(mode.what) + ", zap " + std::to_string(c.first) + " to " + std::to_string(c.last));
      DATA4 *data = table(mode, 5, {4});  // a deleted record stays unless the range takes it
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(d4zap(data, c.first, c.last), 0) << joined();
      EXPECT_EQ(d4reccount(data), static_cast<int32_t>(c.left.size()));
      EXPECT_EQ(d4close(data), 0) << joined();
      const std::string after = read_file(dir.file("PEOPLE.DBF"));
      EXPECT_EQ(names_of(records_of(after)), c.left);
      EXPECT_EQ(after.size(), people_header + c.left.size() * people_width + 1);
      EXPECT_EQ(after.back(), '\x1A');
      end_mode(mode);
    }
  }
}

// The _data forms move the records alone and leave the whole-file lock; a read-only file is
// refused before anything moves.
TEST_F(PackTest, DataFormsAndReadOnlyFiles) {
  DATA4 *data = table(modes[0], 4, {2});
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(d4pack_data(data), 0) << joined();
  EXPECT_TRUE(d4lock_test_file(data));
  EXPECT_EQ(d4reccount(data), 3);
  EXPECT_EQ(d4zap_data(data, 1, 1), 0) << joined();
  EXPECT_EQ(d4reccount(data), 2);
  EXPECT_EQ(d4close(data), 0);
  EXPECT_EQ(names_of(records_of(read_file(dir.file("PEOPLE.DBF")))), rows({3, 4}));

  const std::string before = read_file(dir.file("PEOPLE.DBF"));
  vexa.open_read_only = 1;
  data = d4open(&vexa, "people");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(d4zap(data, 1, 1), err4_parm);
  e4set(&vexa, 0);
  EXPECT_EQ(d4close(data), 0);
  vexa.open_read_only = 0;
  EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")), before);
}

// The records keep their memo block numbers (the memo file itself is not touched): a table
// whose NOTE field holds block numbers, without the memo-file bit in its version.
TEST_F(PackTest, RecordsKeepTheirMemoBlockNumbers) {
  const FIELD4INFO fields[] = {{(char *)"NAME", 'C', 10, 0}, {(char *)"NOTE", 'C', 10, 0}, {nullptr, 0, 0, 0}};
  DATA4 *data = d4create(&vexa, "notes", fields, nullptr);
  ASSERT_NE(data, nullptr);
  for (int i = 1; i <= 6; i++) {
    ASSERT_EQ(d4append_start(data, 0), 0);
    d4blank(data);
    f4assign(d4field(data, "NAME"), ("n" + std::to_string(i)).c_str());
    f4assign_long(d4field(data, "NOTE"), i * 7);
    if (i % 2) d4delete(data);
    ASSERT_EQ(d4append(data), 0);
  }
  ASSERT_EQ(d4close(data), 0);
  std::string bytes = read_file(dir.file("NOTES.DBF"));
  bytes[32 + 32 + 11] = 'M';  // NOTE becomes a memo field
  write_file(dir.file("NOTES.DBF"), bytes);

  for (int exclusive = 0; exclusive <= 1; exclusive++) {
    write_file(dir.file("NOTES.DBF"), bytes);
    vexa.open_exclusive = static_cast<int16_t>(exclusive);
    data = d4open(&vexa, "notes");
    ASSERT_NE(data, nullptr) << joined();
    ASSERT_EQ(f4type(d4field(data, "NOTE")), 'M');
    EXPECT_EQ(d4pack(data), 0) << joined();
    ASSERT_EQ(d4close(data), 0);
    std::vector<std::string> left = records_of(read_file(dir.file("NOTES.DBF")));
    ASSERT_EQ(left.size(), 3u);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(left[i].substr(1, 2), "n" + std::to_string(2 * i + 2));
      const std::string block = std::to_string(14 * (i + 1));
      EXPECT_EQ(left[i].substr(11, 10), std::string(10 - block.size(), ' ') + block);
    }
  }
}

// Pack asks its index files to mark themselves as being rebuilt right before the data file
// first changes, and has them rebuilt at the end; a failure before that point leaves them
// alone, one after it has them rebuilt over the records as they lie, with the failure kept as
// the result.
TEST_F(PackTest, IndexFilesAreMarkedBeforeAndRebuiltAfter) {
  static std::vector<std::string> calls;
  static std::string state;  // what the data file holds when the rows are called
  vexa::Data4IndexRows rows = vexa::d4index_rows_default;
  rows.reindex = [](DATA4 *d, int16_t mark) -> int16_t {
    calls.push_back(std::string(mark ? "mark " : "rebuild ") + std::to_string(d4reccount(d)) +
                    (d->vexa->error_code ? " (error)" : ""));
    return 0;
  };
  const vexa::Data4IndexRows *before = vexa::d4index_rows_install(&rows);
  for (const Mode &mode : modes) {
    SCOPED_TRACE(mode.what);
    calls.clear();
    DATA4 *data = table(mode, 6, {2, 5});
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(d4pack(data), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"mark 6", "rebuild 4"}));

    struct Failure {
      Plat4Op op;
      int at;
      std::vector<std::string> calls;
    } failures[] = {
        {Plat4Op::read, 1, {}},  // the first record read: nothing changed
        // The rename: the records as they were. The cut: the count of the records kept is
        // written, the file is longer.
        {mode.exclusive ? Plat4Op::replace : Plat4Op::set_length, 1,
         {"mark 4", mode.exclusive ? "rebuild 4" : "rebuild 3"}}};
    for (const Failure &f : failures) {
      calls.clear();
      {
        Faulty faulty;
        faulty.fault.fail_at(f.op, f.at, EIO);
        EXPECT_LT(d4zap(data, 1, 1), 0);
      }
      EXPECT_LT(vexa.error_code, 0);
      EXPECT_EQ(calls, f.calls);
      e4set(&vexa, 0);
      messages.clear();
    }
    EXPECT_EQ(d4close(data), 0);
    end_mode(mode);
  }
  vexa::d4index_rows_install(before);
}

// A failure at every step of a pack (each write, a full disk there, each read, the
// temporary file's creation, each sync, the rename, each open, each cut, each length query): the failure is reported, and
// an exclusive file holds its records as before (or, past the rename, as packed), a shared
// one every record it keeps, under the old count or the new.
TEST_F(PackTest, FailureAtEveryStepLosesNoRecord) {
  const std::set<int> gone = {1, 7, 8, 20, 33, 59};
  const int n = 60;
  vexa.buffer_size = 1024;  // several transfers of the reader and the writer
  for (const Mode &mode : modes) {
    // The calls of a pack that works.
    DATA4 *data = table(mode, n, gone);
    ASSERT_NE(data, nullptr);
    const std::string before = read_file(dir.file("PEOPLE.DBF"));
    const std::vector<std::string> packed = without(records_of(before), gone);
    int calls[static_cast<int>(Plat4Op::count_)];
    {
      Faulty faulty;
      ASSERT_EQ(d4pack(data), 0) << joined();
      for (int op = 0; op < static_cast<int>(Plat4Op::count_); op++) calls[op] = faulty.fault.calls(static_cast<Plat4Op>(op));
    }
    ASSERT_EQ(d4close(data), 0);
    end_mode(mode);

    for (const vexa::FaultKind &fault : vexa::fault_kinds) {
      for (int at = 1; at <= calls[static_cast<int>(fault.op)]; at++) {
        SCOPED_TRACE(std::string(mode.what) + ", " + fault.what + " at call " + std::to_string(at));
        data = table(mode, n, gone);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(read_file(dir.file("PEOPLE.DBF")), before);
        int16_t rc;
        {
          Faulty faulty;
          fault.arm(faulty.fault, at);
          rc = d4pack(data);
        }
        const bool failed = rc != 0 || vexa.error_code < 0;
        e4set(&vexa, 0);
        messages.clear();
        d4close(data);
        e4set(&vexa, 0);
        end_mode(mode);
        const std::string after = read_file(dir.file("PEOPLE.DBF"));
        const std::vector<std::string> records = records_of(after);
        if (!failed) {
          EXPECT_EQ(records, packed);
        } else if (mode.exclusive) {
          // As before, or whole as packed; never a mixture.
          if (undated(after) != undated(before)) {
            EXPECT_EQ(undated(after), undated(file_with(before, packed)));
          }
        } else {
          // Every record kept is still there, and the file holds every record it counts.
          EXPECT_GE(after.size(), people_header + records.size() * people_width);
          std::multiset<std::string> have(records.begin(), records.end());
          for (const std::string &r : packed) EXPECT_EQ(have.count(r) >= 1, true) << r.substr(1, 10);
          EXPECT_TRUE(records.size() == packed.size() || records.size() == static_cast<size_t>(n));
        }
        EXPECT_EQ(vexa_test::entries_in(dir.path()), 1u) << "a temporary file is left";
      }
    }
  }
}

// A pack of a shared file waits for the whole file: while another program holds a record it
// gives stat4_locked and changes nothing; once the record is free it packs, and the other
// program, which kept the file open, reads the packed records.
TEST_F(PackTest, SharedPackWaitsForTheOtherProgram) {
  DATA4 *data = table(modes[0], 5, {1, 3});
  ASSERT_NE(data, nullptr);
  const std::string before = read_file(dir.file("PEOPLE.DBF"));
  Child child([](Child &self) {
    VEXA4 other;
    d4init(&other);
    DATA4 *d = d4open(&other, "people");
    if (!d || d4lock(d, 4) != 0) return 1;
    self.signal();
    self.wait_signal();
    if (d4unlock(d) != 0) return 2;
    self.signal();
    self.wait_signal();  // packed meanwhile
    if (d4reccount(d) != 3 || d4go(d, 1) != 0) return 3;
    std::string first = f4str(d4field(d, "NAME"));
    if (first.substr(0, 4) != "row2") return 4;
    d4close(d);
    d4init_undo(&other);
    return 0;
  });
  ASSERT_TRUE(child.wait_signal());
  vexa.lock_tries = 1;
  EXPECT_EQ(d4pack(data), stat4_locked);
  EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")), before);
  child.signal();
  ASSERT_TRUE(child.wait_signal());
  EXPECT_EQ(d4pack(data), 0) << joined();
  EXPECT_EQ(d4unlock(data), 0);
  child.signal();
  EXPECT_EQ(child.finish(), 0);
  EXPECT_EQ(d4close(data), 0);
}

// The new file of an exclusive pack is made beside the data file, in its folder, so that it
// can be renamed over it, and takes the old file's permissions; nothing is left behind in
// either folder.
TEST_F(PackTest, ExclusivePackWorksInTheFilesFolder) {
  ASSERT_EQ(vexa_test::run_command("mkdir '" + dir.file("sub") + "'"), 0);
  const FIELD4INFO fields[] = {{(char *)"NAME", 'C', 10, 0}, {nullptr, 0, 0, 0}};
  vexa.open_exclusive = 1;
  DATA4 *data = d4create(&vexa, "sub/kept", fields, nullptr);
  ASSERT_NE(data, nullptr) << joined();
  for (const char *name : {"a", "b", "c"}) {
    ASSERT_EQ(d4append_start(data, 0), 0);
    d4blank(data);
    f4assign(d4field(data, "NAME"), name);
    if (name[0] == 'b') d4delete(data);
    ASSERT_EQ(d4append(data), 0);
  }
  ASSERT_EQ(chmod(dir.file("sub/KEPT.DBF").c_str(), 0640), 0);
  EXPECT_EQ(d4pack(data), 0) << joined();
  EXPECT_EQ(d4close(data), 0);
  EXPECT_EQ(names_of(records_of(read_file(dir.file("sub/KEPT.DBF")))), (std::vector<std::string>{"a", "c"}));
  struct stat after;
  ASSERT_EQ(stat(dir.file("sub/KEPT.DBF").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  EXPECT_EQ(vexa_test::entries_in(dir.path()), 1u);
  EXPECT_EQ(vexa_test::entries_in(dir.file("sub")), 1u);
}

// A file shorter than the records its header counts is refused (err4_data) before anything
// moves, shared or exclusive.
TEST_F(PackTest, FileCutShortIsRefused) {
  for (const Mode &mode : modes) {
    SCOPED_TRACE(mode.what);
    DATA4 *data = table(modes[0], 6, {2});
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4close(data), 0);
    std::string bytes = read_file(dir.file("PEOPLE.DBF"));
    bytes.resize(people_header + 4 * people_width + 3);
    write_file(dir.file("PEOPLE.DBF"), bytes);
    vexa.open_exclusive = mode.exclusive ? 1 : 0;
    data = d4open(&vexa, "people");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(d4pack(data), -1);
    EXPECT_EQ(vexa.error_code, err4_data);
    e4set(&vexa, 0);
    messages.clear();
    d4close(data);
    EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")), bytes);
    EXPECT_EQ(vexa_test::entries_in(dir.path()), 1u);
  }
}
