// Two processes writing memo texts to one table at once: the memo lock keeps them from taking
// the same blocks, so every text reads back and the check is clean.
#include <unistd.h>

#include "child_process.h"
#include "memo_fixture.h"

using vexa_test::Child;

namespace {

// The text of record id as written last: round 0 at the append, round 1 after a rewrite.
std::string text_for(int id, int round) {
  size_t n = static_cast<size_t>((id * 997 + round * 131) % 3000);
  std::string t(n, ' ');
  for (size_t i = 0; i < n; i++) t[i] = static_cast<char>('A' + (id + round + i) % 26);
  return t;
}

// Appends records id first, first + 2, ... (count of them) with their texts and rewrites
// every third one; 0 or the step that failed.
int writer(int first, int count) {
  VEXA4 vexa;
  d4init(&vexa);
  vexa.lock_tries = -1;
  DATA4 *data = d4open(&vexa, "notes");
  if (data == nullptr) return 1;
  FIELD4 *id = d4field(data, "ID"), *txt = d4field(data, "TXT");
  for (int k = 0; k < count; k++) {
    int n = first + 2 * k;
    if (d4append_start(data, 0) != 0) return 2;
    d4blank(data);
    f4assign_long(id, n);
    std::string t = text_for(n, 0);
    if (f4memo_assign_n(txt, t.data(), static_cast<uint16_t>(t.size())) != 0) return 3;
    if (d4append(data) != 0) return 4;
    if (n % 3 == 0) {
      t = text_for(n, 1);
      f4memo_assign_n(txt, t.data(), static_cast<uint16_t>(t.size()));
      if (d4write(data, d4recno(data)) != 0) return 5;
    }
    if (d4unlock(data) != 0) return 6;
  }
  d4close(data);
  d4init_undo(&vexa);
  return 0;
}

}  // namespace

TEST_F(MemoTest, TwoProcessesAppendingTextsNeverShareBlocks) {
  DATA4 *data = notes();
  ASSERT_NE(data, nullptr);
  d4close(data);
  constexpr int per_child = 60;
  Child a([](Child &) { return writer(1, per_child); });
  Child b([](Child &) { return writer(2, per_child); });
  ASSERT_TRUE(a.started() && b.started());
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(b.finish(), 0);

  data = d4open(&vexa, "notes");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(d4reccount(data), 2 * per_child);
  std::vector<bool> seen(2 * per_child + 1, false);
  for (int32_t rec = 1; rec <= d4reccount(data); rec++) {
    ASSERT_EQ(d4go(data, rec), 0);
    int id = static_cast<int>(f4long(d4field(data, "ID")));
    ASSERT_TRUE(id >= 1 && id <= 2 * per_child) << id;
    seen[id] = true;
    EXPECT_TRUE(text_of(data, rec) == text_for(id, id % 3 == 0 ? 1 : 0)) << "record " << rec << ", id " << id;
  }
  EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), true), 2 * per_child);
  EXPECT_EQ(f4memo_check(&data->memo_file), 0) << joined();
  d4close(data);
}

// A memo file lock that another process holds is tried again under lock_tries: the writes and
// d4lock_all give stat4_locked instead of waiting for ever, and go through once it is let go.
TEST_F(MemoTest, AMemoLockHeldElsewhereIsTriedUnderLockTries) {
  DATA4 *data = notes();
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(append(data, 1, "first"), 0);
  d4unlock(data);
  Child holder([](Child &self) {
    VEXA4 vexa;
    d4init(&vexa);
    DATA4 *data = d4open(&vexa, "notes");
    if (data == nullptr || memo4file_lock(&data->memo_file) != 0) return 1;
    self.signal();
    self.wait_signal();
    memo4file_unlock(&data->memo_file);
    d4close(data);
    d4init_undo(&vexa);
    return 0;
  });
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(holder.wait_signal());
  vexa.lock_tries = 1;
  EXPECT_EQ(append(data, 2, "second"), stat4_locked);
  EXPECT_EQ(d4reccount(data), 1);  // the record waits for its text
  ASSERT_EQ(d4go(data, 1), 0);
  ASSERT_EQ(f4memo_assign(d4field(data, "TXT"), "changed"), 0);
  EXPECT_EQ(f4memo_write(d4field(data, "TXT")), stat4_locked);
  d4changed(data, 0);  // the change is given up
  f4memo_reset(d4field(data, "TXT"));
  EXPECT_EQ(d4lock_all(data), stat4_locked);
  EXPECT_EQ(data->file_locked, 0);  // all or nothing
  holder.signal();
  EXPECT_EQ(holder.finish(), 0);
  vexa.lock_tries = -1;
  EXPECT_EQ(append(data, 2, "second"), 0) << joined();
  EXPECT_EQ(text_of(data, 1), "first");
  EXPECT_EQ(text_of(data, 2), "second");
  EXPECT_EQ(d4lock_all(data), 0);
  EXPECT_EQ(f4memo_check(&data->memo_file), 0) << joined();
  d4close(data);
}
