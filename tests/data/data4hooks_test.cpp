// What appending and writing ask of the index files, seen through a recording index that
// stands in for one open index file: which keys are added, replaced and taken back, in
// which order with the index locks and the memo step, and what a refusal or a failed
// record write leaves behind.
#include <string>
#include <vector>

#include "data/data4hooks.h"
#include "data_fixture.h"
#include "plat4_fault.h"
#include "platform/plat4.h"

using vexa_test::read_file;
using Calls = std::vector<std::string>;

namespace {

// Installed for the life of the object. Each call is noted with the record number and the
// buffer's NAME (the key), and with error_code when that is set while the index works.
class RecordingIndex {
 public:
  RecordingIndex() {
    current_ = this;
    index_ = vexa::d4index_rows_default;
    index_.lock_pass = [](DATA4 *) -> int16_t { return current_->lock(); };
    index_.unlock = [](DATA4 *) -> int16_t { return current_->unlock(); };
    index_.all_locked = [](DATA4 *) -> int16_t { return current_->locked_; };
    index_.add_keys = [](DATA4 *d) {
      return current_->note("add", d, d->rec_num, current_->add_result);
    };
    index_.remove_keys = [](DATA4 *d) { return current_->note("remove", d, d->rec_num, 0); };
    index_.write_keys = [](DATA4 *d, int32_t rec) {
      return current_->note("write", d, rec, current_->write_result);
    };
    memo_ = vexa::d4memo_rows_default;
    memo_.append = [](DATA4 *) -> int16_t { return current_->memo("memo append"); };
    memo_.update = [](DATA4 *) -> int16_t { return current_->memo("memo update"); };
    index_before_ = vexa::d4index_rows_install(&index_);
    memo_before_ = vexa::d4memo_rows_install(&memo_);
  }
  ~RecordingIndex() {
    vexa::d4index_rows_install(index_before_);
    vexa::d4memo_rows_install(memo_before_);
    current_ = nullptr;
  }
  RecordingIndex(const RecordingIndex &) = delete;
  RecordingIndex &operator=(const RecordingIndex &) = delete;

  Calls calls;
  int16_t add_result = 0;    // what adding the keys answers (stat4_unique: a refusal)
  int16_t write_result = 0;  // the same for replacing them

 private:
  int16_t lock() {
    calls.push_back("lock");
    locked_ = 1;
    return 0;
  }
  // Like an index file, releasing locks that are not held does nothing.
  int16_t unlock() {
    if (locked_) calls.push_back("unlock");
    locked_ = 0;
    return 0;
  }
  int16_t note(const char *what, DATA4 *data, int32_t rec, int16_t result) {
    std::string key = f4str(d4field(data, "NAME"));
    key.erase(key.find_last_not_of(' ') + 1);
    std::string call = std::string(what) + " " + std::to_string(rec) + " " + key;
    if (int code = data->vexa->error_code; code != 0) call += " (error " + std::to_string(code) + ")";
    calls.push_back(call);
    return result;
  }
  int16_t memo(const char *what) {
    calls.push_back(what);
    return 0;
  }

  static RecordingIndex *current_;
  vexa::Data4IndexRows index_;
  vexa::Data4MemoRows memo_;
  const vexa::Data4IndexRows *index_before_;
  const vexa::Data4MemoRows *memo_before_;
  int16_t locked_ = 0;
};

RecordingIndex *RecordingIndex::current_ = nullptr;

// Fills the buffer for an append with name.
void prepare(DATA4 *data, const char *name) {
  ASSERT_EQ(d4append_start(data, 0), 0);
  d4blank(data);
  f4assign(d4field(data, "NAME"), name);
}

}  // namespace

TEST_F(DataTest, AppendsAndWritesAskTheIndexForTheirKeys) {
  struct Case {
    int16_t exclusive;
    Calls appends;
  } cases[] = {
      // A shared file locks the index files for the new keys and keeps the locks until memos
      // and record are written: whoever holds them sees no key of a record not yet there.
      {0,
       {"lock", "add 1 anna", "memo append", "unlock", "lock", "add 2 bob", "memo append",
        "unlock"}},
      // Nobody else can use an exclusive file's index files: no locks.
      {1, {"add 1 anna", "memo append", "add 2 bob", "memo append"}},
  };
  vexa.create_no_overwrite = 0;
  for (const Case &c : cases) {
    vexa.open_exclusive = c.exclusive;
    DATA4 *data = people(0);
    ASSERT_NE(data, nullptr);
    RecordingIndex index;
    for (const char *name : {"anna", "bob"}) {
      prepare(data, name);
      ASSERT_EQ(d4append(data), 0) << joined();
    }
    EXPECT_EQ(index.calls, c.appends) << "exclusive " << c.exclusive;

    // Leaving a changed record writes it: its keys are replaced before its bytes and memos.
    index.calls.clear();
    ASSERT_EQ(d4go(data, 1), 0);
    f4assign(d4field(data, "NAME"), "anne");
    ASSERT_EQ(d4go(data, 2), 0);
    EXPECT_EQ(index.calls, (Calls{"write 1 anne", "memo update"})) << "exclusive " << c.exclusive;
    EXPECT_EQ(d4close(data), 0);
  }
}

TEST_F(DataTest, AKeyRefusedByTheIndexLeavesTheFileAsItWas) {
  DATA4 *data = people(2);
  ASSERT_NE(data, nullptr);
  const std::string before = read_file(dir.file("PEOPLE.DBF"));
  RecordingIndex index;

  index.add_result = stat4_unique;
  prepare(data, "carl");
  EXPECT_EQ(d4append(data), stat4_unique);
  // The index takes back its own keys of a refused append; nothing more is asked of it.
  EXPECT_EQ(index.calls, (Calls{"lock", "add 3 carl", "unlock"}));
  EXPECT_EQ(d4recno(data), 0);
  EXPECT_EQ(d4reccount(data), 2);
  EXPECT_EQ(data->append_locked, 0);

  index.calls.clear();
  index.write_result = stat4_unique;
  ASSERT_EQ(d4go(data, 1), 0);
  f4assign(d4field(data, "NAME"), "twin");
  EXPECT_EQ(d4write(data, 1), stat4_unique);
  EXPECT_EQ(index.calls, (Calls{"write 1 twin"}));
  EXPECT_EQ(d4changed(data, -1), 1);  // still to be written
  EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")), before);
  EXPECT_EQ(vexa.error_code, 0) << joined();
  d4changed(data, 0);
}

// The keys were added before the record could not be written: the index is asked to take
// them back (with the write's error put aside meanwhile), so no key names a record that is
// not in the file, and the same append can be made again.
TEST_F(DataTest, AFailedRecordWriteTakesTheAddedKeysBack) {
  struct Case {
    const char *what;
    void (*arm)(vexa::FaultPlatform &);
  } cases[] = {
      {"record write fails", [](vexa::FaultPlatform &f) { f.fail_write_at(1); }},
      {"disk full in the record", [](vexa::FaultPlatform &f) { f.disk_full_at(1, 10); }},
      {"header write fails", [](vexa::FaultPlatform &f) { f.fail_write_at(2); }},
  };
  vexa.create_no_overwrite = 0;
  for (const Case &c : cases) {
    DATA4 *data = people(2);
    ASSERT_NE(data, nullptr);
    RecordingIndex index;
    prepare(data, "carl");
    {
      vexa::FaultPlatform fault;
      c.arm(fault);
      vexa::plat4_install(&fault);
      EXPECT_LT(d4append(data), 0) << c.what;
      vexa::plat4_install(nullptr);
    }
    EXPECT_EQ(index.calls, (Calls{"lock", "add 3 carl", "memo append", "remove 3 carl", "unlock"})) << c.what;
    EXPECT_EQ(vexa.error_code, err4_write) << c.what;
    e4set(&vexa, 0);
    messages.clear();
    EXPECT_EQ(d4recno(data), 0) << c.what;
    EXPECT_EQ(d4reccount(data), 2) << c.what;

    index.calls.clear();
    ASSERT_EQ(d4append(data), 0) << c.what << joined();
    EXPECT_EQ(index.calls, (Calls{"lock", "add 3 carl", "memo append", "unlock"})) << c.what;
    EXPECT_EQ(d4reccount(data), 3);
    EXPECT_EQ(d4close(data), 0);
  }
}
