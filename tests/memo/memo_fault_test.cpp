// Memo files under failures: a failed or short write, a full disk, a failed creation or sync
// at each step of compression leave the records and texts as they were, with no work file
// left behind; failed text writes leave every other text readable.
#include <functional>

#include "memo_fixture.h"
#include "plat4_fault.h"

using vexa::FaultPlatform;
using vexa::Plat4Op;
using vexa_test::read_file;
using vexa_test::write_file;

namespace {

// The faulty platform installed for a scope.
struct Faulty {
  Faulty() { vexa::plat4_install(&fault); }
  ~Faulty() { vexa::plat4_install(nullptr); }
  FaultPlatform fault;
};

}  // namespace

class MemoFaultTest : public MemoTest {
 protected:
  // A table of 12 records with texts of several sizes, some freed and rewritten, so that the
  // memo file has free runs; its files and texts are kept.
  void build() {
    DATA4 *data = notes("notes", true);
    ASSERT_NE(data, nullptr);
    for (int i = 1; i <= 12; i++) {
      ASSERT_EQ(append(data, i, text(size_t(i * 311 % 1500), i)), 0);
      if (i % 4 == 0) {
        f4memo_assign(d4field(data, "MORE"), text(size_t(i * 50), i + 30).c_str());
        ASSERT_EQ(d4write(data, i), 0);
      }
    }
    for (int i = 2; i <= 12; i += 3) {
      d4go(data, i);
      f4memo_assign(d4field(data, "TXT"), i % 2 ? "" : "rewritten");
      ASSERT_EQ(d4write(data, i), 0);
    }
    ASSERT_EQ(f4memo_check(&data->memo_file), 0) << joined();
    texts_ = all_texts(data);
    d4close(data);
    dbf_ = read_file("NOTES.DBF");
    dbt_ = read_file("NOTES.DBT");
  }

  std::vector<std::string> all_texts(DATA4 *data) {
    std::vector<std::string> texts;
    for (int32_t rec = 1; rec <= d4reccount(data); rec++) {
      texts.push_back(text_of(data, rec, "TXT"));
      texts.push_back(text_of(data, rec, "MORE"));
    }
    return texts;
  }

  // The files as built, a fresh context.
  void restore() {
    d4init_undo(&vexa);
    d4init(&vexa);
    write_file("NOTES.DBF", dbf_);
    write_file("NOTES.DBT", dbt_);
  }

  // The texts read in a fresh context; the check's result in *check.
  std::vector<std::string> texts_now(int *check) {
    d4init_undo(&vexa);
    d4init(&vexa);
    DATA4 *data = d4open(&vexa, "notes");
    if (data == nullptr) return {"<not opened>"};
    std::vector<std::string> texts = all_texts(data);
    *check = f4memo_check(&data->memo_file);
    d4close(data);
    return texts;
  }

  std::vector<std::string> texts_;
  std::string dbf_, dbt_;
};

TEST_F(MemoFaultTest, CompressionThatFailsAtAnyStepLeavesTheOriginalsWhole) {
  build();
  // The calls a compression makes, counted once.
  int writes = 0, creates = 0, syncs = 0;
  {
    Faulty faulty;
    DATA4 *data = d4open(&vexa, "notes");
    ASSERT_NE(data, nullptr);
    faulty.fault.reset();
    ASSERT_EQ(d4memo_compress(data), 0) << joined();
    writes = faulty.fault.calls(Plat4Op::write);
    creates = faulty.fault.calls(Plat4Op::create);
    syncs = faulty.fault.calls(Plat4Op::sync);
    d4close(data);
  }
  int check = -1;
  ASSERT_TRUE(texts_now(&check) == texts_);
  EXPECT_EQ(check, 0) << joined();
  ASSERT_GT(writes, 20);
  ASSERT_GE(creates, 2);
  ASSERT_GE(syncs, 3);

  struct Fault {
    std::string name;
    std::function<void(FaultPlatform &, int)> arm;
    int count;
  };
  const std::vector<Fault> faults = {
      {"write fails", [](FaultPlatform &f, int n) { f.fail_write_at(n); }, writes},
      {"disk full", [](FaultPlatform &f, int n) { f.disk_full_at(n, 3); }, writes},
      {"short write", [](FaultPlatform &f, int n) { f.short_write_at(n, 1); }, writes},
      {"creation fails", [](FaultPlatform &f, int n) { f.fail_create_at(n); }, creates},
      {"sync fails", [](FaultPlatform &f, int n) { f.fail_at(Plat4Op::sync, n, EIO); }, syncs},
  };
  messages.clear();
  for (const Fault &fault : faults) {
    for (int n = 1; n <= fault.count; n++) {
      restore();
      vexa.errors_silent = 1;
      {
        Faulty faulty;
        DATA4 *data = d4open(&vexa, "notes");
        ASSERT_NE(data, nullptr);
        faulty.fault.reset();
        fault.arm(faulty.fault, n);
        int rc = d4memo_compress(data);
        EXPECT_NE(rc, 0) << fault.name << " at " << n;
        e4set(&vexa, 0);
        d4close(data);
        e4set(&vexa, 0);
      }
      int check = -1;
      EXPECT_TRUE(texts_now(&check) == texts_) << fault.name << " at " << n;
      EXPECT_EQ(check, 0) << fault.name << " at " << n << " " << joined();
      EXPECT_EQ(vexa_test::entries_in("."), 2u) << fault.name << " at " << n << ": a work file was left";
    }
  }
}

TEST_F(MemoFaultTest, AFailedTextWriteLeavesEveryOtherTextAndTheChainWhole) {
  build();
  // Appends and a rewrite into free blocks, each failing at each of its writes.
  const std::vector<std::function<int(DATA4 *)>> changes = {
      [](DATA4 *data) { return append(data, 99, text(2000, 99)); },
      [](DATA4 *data) {
        d4go(data, 1);
        f4memo_assign(d4field(data, "TXT"), text(3000, 98).c_str());
        return int(d4write(data, 1));
      },
  };
  for (size_t c = 0; c < changes.size(); c++) {
    for (int n = 1; n <= 6; n++) {
      restore();
      vexa.errors_silent = 1;
      int rc;
      {
        Faulty faulty;
        DATA4 *data = d4open(&vexa, "notes");
        ASSERT_NE(data, nullptr);
        faulty.fault.reset();
        faulty.fault.disk_full_at(n, 5);
        rc = changes[c](data);
        e4set(&vexa, 0);
        d4close(data);
        e4set(&vexa, 0);
      }
      int check = -1;
      std::vector<std::string> texts = texts_now(&check);
      if (rc == 0) continue;  // the fault fell on no write of the change
      if (c == 0) {
        EXPECT_TRUE(texts == texts_) << "append, disk full at " << n;
        EXPECT_EQ(check, 0) << "append, disk full at " << n;  // its text was taken back
      }
      if (c == 1) {
        ASSERT_EQ(texts.size(), texts_.size());
        EXPECT_TRUE(texts[0] == texts_[0] || texts[0] == text(3000, 98)) << "rewrite, disk full at " << n;
        EXPECT_TRUE(std::equal(texts.begin() + 1, texts.end(), texts_.begin() + 1)) << "rewrite at " << n;
      }
      // Blocks taken for a text that no record got stay unused until the next compression:
      // the check may report them as wasted, but never a block used twice.
      EXPECT_TRUE(check == 0 || check == err4_result) << "change " << c << ", disk full at " << n << ": " << check;
    }
  }
}
