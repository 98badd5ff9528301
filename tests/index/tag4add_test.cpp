// Adding and removing keys: a random workload on character, numeric and date tags, descending
// and unique, follows an order kept here (a multiset, equal keys newest first); the walk, a
// second context's walk, Perl's index_dump and the block accounting agree with it. The root
// splits at keys_max + 1 keys, a removed last key of a block corrects the branch key above,
// emptied blocks go to the free chain, a unique tag refuses a repeated key and stays as it
// was, a change waits for the index lock another process holds.
#include <cstring>
#include <random>
#include <set>

#include "child_process.h"
#include "index/index4.h"
#include "index_fixture.h"

namespace {

using vexa::B4View;
using vexa_test::Child;

// The tags of the table; the workload passes keys itself, so the expressions give the key
// type and length only.
const TAG4INFO kTags[] = {{(char *)"NAME", (char *)"NAME", nullptr, 0, 0},
                          {(char *)"AMOUNT", (char *)"AMOUNT", nullptr, 0, 0},
                          {(char *)"WHEN", (char *)"WHEN", nullptr, 0, 0},
                          {(char *)"NAMEDESC", (char *)"NAME", nullptr, 0, 1},
                          {(char *)"AMOUNTU", (char *)"AMOUNT", nullptr, stat4_unique, 0},
                          {(char *)"WHENDESCU", (char *)"WHEN", nullptr, stat4_unique_continue, 1},
                          {(char *)"RICH", (char *)"NAME", (char *)"AMOUNT > 0", 0, 0},
                          {nullptr, nullptr, nullptr, 0, 0}};

class KeyMaintenance : public IndexTest {
 protected:
  INDEX4 *make_index(const char *name) {
    DATA4 *data = make_data(name, {{(char *)"NAME", 'C', 10, 0},
                                   {(char *)"AMOUNT", 'N', 10, 2},
                                   {(char *)"WHEN", 'D', 8, 0}});
    INDEX4 *index = data ? i4create(data, nullptr, kTags) : nullptr;
    EXPECT_NE(index, nullptr) << joined();
    if (data) d4unlock(data);
    return index;
  }
  // The key count of the block block_no of the index file.
  static int key_count_on_disk(INDEX4 *index, int32_t block_no) {
    unsigned char bytes[2];
    if (file4read_all(&index->file, block_no * 512, bytes, 2) != 0) return -1;
    return vexa::le4_get16(bytes);
  }
  static int32_t root_on_disk(TAG4 *tag) {
    unsigned char bytes[4];
    if (file4read_all(&tag->index->file, tag->header_offset, bytes, 4) != 0) return -1;
    return static_cast<int32_t>(vexa::le4_get32(bytes));
  }
  // The block accounting of the index (its keys stand for no records), with the lock it takes
  // given back; its result.
  int16_t check(INDEX4 *index) {
    int16_t rc = vexa::i4check_blocks(index);
    i4unlock(index);
    return rc;
  }
  static std::string dkey(double day) {
    std::string k(8, '\0');
    std::memcpy(k.data(), &day, 8);
    return k;
  }
};

// One entry of the model: the key bytes, the value it orders by and the record number.
struct Held {
  std::string key;
  double value;
  int32_t rec;
};

// The order of a tag, worked out from the values: bytes for character keys, numbers for the
// others, reversed for a descending tag. Equal keys are equivalent.
struct HeldOrder {
  bool bytes, descending;
  bool operator()(const Held &a, const Held &b) const {
    int c = bytes ? a.key.compare(b.key) : (a.value < b.value ? -1 : a.value > b.value ? 1 : 0);
    return descending ? c > 0 : c < 0;
  }
};
using Model = std::multiset<Held, HeldOrder>;

Entries entries_of(const Model &model) {
  Entries out;
  for (const Held &h : model) out.push_back({h.rec, h.key});
  return out;
}

void expect_same(const Entries &got, const Entries &want, const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); i++) {
    ASSERT_EQ(got[i].rec, want[i].rec) << what << " entry " << i;
    ASSERT_EQ(got[i].key, want[i].key) << what << " entry " << i;
  }
}

class Workload : public KeyMaintenance, public ::testing::WithParamInterface<const char *> {};

// Thousands of adds and removes, first growing the tag past two levels of branches, then
// emptying it; every 500 steps the walk both ways equals the model and every block is
// accounted for. Half the batches run under the caller's lock, the other half let each change
// take the lock itself. At the peak a second context and index_dump see the same entries.
TEST_P(Workload, FollowsTheModel) {
  INDEX4 *index = make_index("work");
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(vexa.block_size, 1024);
  TAG4 *tag = i4tag(index, GetParam());
  ASSERT_NE(tag, nullptr);
  const char type = static_cast<char>(t4type(tag));
  const bool unique = t4unique(tag) != 0;
  const size_t len = static_cast<size_t>(tag->header.key_len);
  vexa.check_blocks = 1;
  Model model(HeldOrder{type == 'C', t4is_descending(tag) != 0});
  std::mt19937 rng(static_cast<unsigned>(std::strlen(GetParam()) * 7919 + type));

  auto random_held = [&](int32_t rec) {
    Held h{"", 0.0, rec};
    if (type == 'C') {
      std::string text;
      for (size_t i = 0, n = 1 + rng() % 4; i < n; i++) text += static_cast<char>('a' + rng() % 5);
      h.key = ckey(text, len);
    } else if (type == 'N') {
      h.value = (static_cast<double>(rng() % 600001) - 300000.0) / 4.0;
      h.key = nkey(h.value);
    } else {
      h.value = 2450000.0 + rng() % 100000;
      h.key = dkey(h.value);
    }
    return h;
  };
  auto verify = [&](const std::string &when) {
    Entries want = entries_of(model);
    expect_same(walk(tag), want, "walk " + when);
    expect_same(walk_back(tag), want, "walk back " + when);
    EXPECT_EQ(check(index), 0) << when << joined();
  };

  int32_t next_rec = 1;
  size_t peak_depth = 0;
  const int grow = 5000, total = 9000;
  for (int step = 0; step < total || !model.empty(); step++) {
    if (step % 500 == 0) {
      if (index->file_locked) {
        ASSERT_EQ(i4unlock(index), 0);
      }
      if (step > 0) verify("at step " + std::to_string(step));
      if ((step / 500) % 2 == 0) {
        ASSERT_EQ(i4lock(index), 0);
      }
      if (t4top(tag) == 0)
        peak_depth = std::max(peak_depth, static_cast<size_t>(tag->blocks.count));
    }
    const bool add = step < grow ? rng() % 10 < 8 : step < total ? rng() % 10 < 3 : false;
    if (add || model.empty()) {
      Held h = random_held(next_rec++);
      bool refused = unique && model.count(h) > 0;
      ASSERT_EQ(t4add(tag, h.key.data(), h.rec), refused ? tag->unique_error : 0)
          << "step " << step << joined();
      if (!refused) model.insert(model.lower_bound(h), h);
    } else if (rng() % 20 == 0) {
      Held h = random_held(next_rec + 1);  // no entry has this record number
      ASSERT_EQ(t4remove(tag, h.key.data(), h.rec), stat4_entry) << "step " << step;
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      ASSERT_EQ(t4remove(tag, it->key.data(), it->rec), 0) << "step " << step << joined();
      model.erase(it);
    }

    if (step == grow) {
      ASSERT_EQ(i4unlock(index), 0);
      Entries want = entries_of(model);
      ASSERT_GT(want.size(), 2000u);
      VEXA4 other;
      d4init(&other);
      DATA4 *d = d4open(&other, "work");
      INDEX4 *i = d ? i4open(d, nullptr) : nullptr;
      ASSERT_NE(i, nullptr);
      expect_same(walk(i4tag(i, GetParam())), want, "another context's walk");
      d4close(d);
      d4init_undo(&other);
      if (vexa_test::run_command("command -v index_dump >/dev/null 2>&1") == 0)
        expect_same(index_dump(index->file.name, GetParam(), len), want, "index_dump");
    }
  }
  if (index->file_locked) {
    ASSERT_EQ(i4unlock(index), 0);
  }
  // Date keys are short: their blocks hold 84 keys, and the workload grows them to two levels.
  EXPECT_GE(peak_depth, type == 'D' ? 2u : 3u);
  verify("emptied");
  t4top(tag);
  EXPECT_EQ(B4View(t4block(tag)).key_count(), 0);
  EXPECT_NE(index->header.free_list, 0);  // every block but the root went to the free chain
}

INSTANTIATE_TEST_SUITE_P(
    Tags, Workload, ::testing::Values("NAME", "AMOUNT", "WHEN", "NAMEDESC", "AMOUNTU", "WHENDESCU"),
    [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// keys_max keys fill the root leaf; one more splits it once into a branch over two leaves.
// Removing the lower leaf's last key corrects the root's key; emptying the lower leaf frees
// it and the root goes, its remaining child becoming the root on disk at once.
TEST_F(KeyMaintenance, RootSplitsAtKeysMaxPlusOneAndShrinksBack) {
  INDEX4 *index = make_index("split");
  ASSERT_NE(index, nullptr);
  TAG4 *tag = i4tag(index, "NAME");
  const int n = tag->header.keys_max;
  vexa.check_blocks = 1;
  auto key = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, "k%04d", i);
    return ckey(text, 10);
  };
  ASSERT_EQ(i4lock(index), 0);
  const int32_t first_root = root_on_disk(tag);
  for (int i = 0; i < n; i++) ASSERT_EQ(t4add(tag, key(i).data(), i + 1), 0);
  ASSERT_EQ(t4top(tag), 0);
  EXPECT_EQ(tag->blocks.count, 1);
  ASSERT_EQ(t4add(tag, key(n).data(), n + 1), 0);
  ASSERT_EQ(i4unlock(index), 0);

  const int lower_count = (n + 1) / 2;
  int32_t root = root_on_disk(tag);
  EXPECT_NE(root, first_root);
  ASSERT_EQ(t4top(tag), 0);
  ASSERT_EQ(tag->blocks.count, 2);
  B4BLOCK *top = static_cast<B4BLOCK *>(l4first(&tag->blocks));
  EXPECT_EQ(B4View(top).key_count(), 1);
  EXPECT_EQ(std::string(b4key_key(top, 0), 10), key(lower_count - 1));
  EXPECT_EQ(b4recno(top, 1), first_root);  // the old root keeps the upper half
  EXPECT_EQ(B4View(t4block(tag)).key_count(), lower_count);
  int32_t lower = b4recno(top, 0);

  ASSERT_EQ(t4remove(tag, key(lower_count - 1).data(), lower_count), 0);
  ASSERT_EQ(t4top(tag), 0);
  top = static_cast<B4BLOCK *>(l4first(&tag->blocks));
  EXPECT_EQ(std::string(b4key_key(top, 0), 10), key(lower_count - 2));
  EXPECT_EQ(check(index), 0) << joined();

  ASSERT_EQ(i4lock(index), 0);
  for (int i = 0; i < lower_count - 1; i++) ASSERT_EQ(t4remove(tag, key(i).data(), i + 1), 0) << i;
  ASSERT_EQ(i4unlock(index), 0);
  EXPECT_EQ(root_on_disk(tag), first_root);
  EXPECT_EQ(index->header.free_list, root);  // the old root after the lower leaf
  Entries want;
  for (int i = lower_count; i <= n; i++) want.push_back({i + 1, key(i)});
  expect_same(walk(tag), want, "after the lower leaf emptied");
  EXPECT_EQ(check(index), 0) << joined();
  EXPECT_EQ(key_count_on_disk(index, first_root), n + 1 - lower_count);
  unsigned char next[4];
  ASSERT_EQ(file4read_all(&index->file, root * 512 + 4, next, 4), 0);
  EXPECT_EQ(static_cast<int32_t>(vexa::le4_get32(next)), lower);
}

// A repeated key in a unique tag: each unique_error gives its result and nothing changes,
// neither the walk nor the tag's version nor the file.
TEST_F(KeyMaintenance, UniqueTagRefusesARepeatedKeyAndStaysAsItWas) {
  INDEX4 *index = make_index("uniq");
  ASSERT_NE(index, nullptr);
  TAG4 *tag = i4tag(index, "AMOUNTU");
  for (int i = 0; i < 100; i++) ASSERT_EQ(t4add(tag, nkey(i).data(), i + 1), 0);
  const Entries before = walk(tag);
  const std::string file = vexa_test::read_file(index->file.name);
  const uint8_t version = tag->header.version;
  struct Case {
    int16_t unique_error, result;
    const char *message;
  } cases[] = {{stat4_unique, stat4_unique, ""},
               {stat4_unique_continue, stat4_unique_continue, ""},
               {err4_unique, err4_unique, "Unique Key Error"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.unique_error);
    tag->unique_error = c.unique_error;
    EXPECT_EQ(t4add(tag, nkey(42).data(), 500), c.result);
    EXPECT_EQ(vexa.error_code, c.result < 0 ? c.result : 0);
    std::string said = take_messages();
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
    if (*c.message) {
      EXPECT_NE(said.find("UNIQ.MDX"), std::string::npos) << said;
    }
    expect_same(walk(tag), before, "after the refusal");
    EXPECT_EQ(tag->header.version, version);
    EXPECT_EQ(vexa_test::read_file(index->file.name), file);
  }
}

// The only key removed leaves an empty root leaf; a filtered tag's filter-keys byte follows
// (1 with a key, 0 without). The keys of records come from the records, filters applied.
TEST_F(KeyMaintenance, OnlyKeyRemovedAndKeysOfRecords) {
  DATA4 *data = make_data(
      "only",
      {{(char *)"NAME", 'C', 10, 0}, {(char *)"AMOUNT", 'N', 10, 2}, {(char *)"WHEN", 'D', 8, 0}});
  ASSERT_NE(data, nullptr);
  for (const char *amount : {"5", "-3"}) {
    ASSERT_EQ(d4append_start(data, 0), 0);
    d4blank(data);
    f4assign(d4field(data, "NAME"), "alpha");
    f4assign(d4field(data, "AMOUNT"), amount);
    ASSERT_EQ(d4append(data), 0);
  }
  INDEX4 *index = i4create(data, nullptr, kTags);
  ASSERT_NE(index, nullptr) << joined();
  d4unlock(data);
  TAG4 *rich = i4tag(index, "RICH");
  const int32_t filter_byte = rich->header_offset + 246;
  auto filter_keys = [&] {
    return static_cast<int>(vexa_test::read_file(index->file.name)[filter_byte]);
  };
  EXPECT_EQ(walk(rich).size(), 1u);

  ASSERT_EQ(d4go(data, 1), 0);
  ASSERT_EQ(t4remove_calc(rich, 1), 0);
  EXPECT_EQ(t4remove_calc(rich, 1), stat4_entry);
  ASSERT_EQ(t4top(rich), 0);
  EXPECT_EQ(t4eof(rich), 1);
  EXPECT_EQ(t4recno(rich), 0);
  EXPECT_EQ(filter_keys(), 0);
  EXPECT_EQ(check(index), 0) << joined();

  ASSERT_EQ(d4go(data, 2), 0);
  EXPECT_EQ(t4add_calc(rich, 2), 0);  // fails the filter: nothing added
  EXPECT_TRUE(walk(rich).empty());
  ASSERT_EQ(d4go(data, 1), 0);
  ASSERT_EQ(t4add_calc(rich, 1), 0);
  expect_same(walk(rich), {{1, ckey("alpha", 10)}}, "added back");
  EXPECT_EQ(filter_keys(), 1);

  ASSERT_EQ(t4top(rich), 0);
  ASSERT_EQ(t4remove_current(rich), 0);
  EXPECT_TRUE(walk(rich).empty());
  EXPECT_EQ(t4remove_current(rich), stat4_entry);
  EXPECT_EQ(check(index), 0) << joined();
}

// While another process holds the index lock a change is refused with stat4_locked and the
// tag is unchanged; once the lock is free the change is made, and the other process sees it.
TEST_F(KeyMaintenance, ChangeWaitsForTheLockAnotherProcessHolds) {
  INDEX4 *index = make_index("lockd");
  ASSERT_NE(index, nullptr);
  TAG4 *tag = i4tag(index, "NAME");
  ASSERT_EQ(t4add(tag, ckey("one", 10).data(), 1), 0);
  Child child(lock_holder("lockd", [](Child &self, INDEX4 *i) {
    self.signal();
    self.wait_signal();
    TAG4 *t = i4tag(i, "NAME");
    if (i4version_check(i, 0) != 0) return 4;
    return t4seek(t, ckey("two", 10).data(), 10) == 0 && t4recno(t) == 2 ? 0 : 3;
  }));
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_signal());
  vexa.lock_tries = 1;
  EXPECT_EQ(t4add(tag, ckey("two", 10).data(), 2), stat4_locked);
  EXPECT_EQ(t4remove(tag, ckey("one", 10).data(), 1), stat4_locked);
  EXPECT_EQ(index->file_locked, 0);
  child.signal();
  ASSERT_TRUE(child.wait_signal());
  vexa.lock_tries = -1;
  EXPECT_EQ(t4add(tag, ckey("two", 10).data(), 2), 0);
  EXPECT_EQ(index->file_locked, 0);
  child.signal();
  EXPECT_EQ(child.finish(), 0);
  expect_same(walk(tag), {{1, ckey("one", 10)}, {2, ckey("two", 10)}}, "both");
}

}  // namespace

namespace {

// A read-only index file takes no change; one opened exclusively has each change written
// back whole (header, blocks, root) without the caller locking it, so a clean copy of the
// file reads the same entries.
TEST_F(KeyMaintenance, ReadOnlyRefusesAndExclusiveWritesBack) {
  INDEX4 *index = make_index("mode");
  ASSERT_NE(index, nullptr);
  DATA4 *data = index->data;
  ASSERT_EQ(i4close(index), 0);

  vexa.open_read_only = 1;
  index = i4open(data, nullptr);
  ASSERT_NE(index, nullptr) << joined();
  EXPECT_EQ(t4add(i4tag(index, "NAME"), ckey("x", 10).data(), 1), err4_parm);
  EXPECT_NE(take_messages().find("read-only"), std::string::npos);
  ASSERT_EQ(i4close(index), 0);
  vexa.open_read_only = 0;

  vexa.open_exclusive = 1;
  index = i4open(data, nullptr);
  ASSERT_NE(index, nullptr) << joined();
  TAG4 *tag = i4tag(index, "NAME");
  Entries want;
  for (int i = 0; i < 200; i++) {
    char text[16];
    std::snprintf(text, sizeof text, "e%03d", (i * 37) % 200);
    want.push_back({i + 1, ckey(text, 10)});
    ASSERT_EQ(t4add(tag, want.back().key.data(), i + 1), 0);
  }
  EXPECT_EQ(index->file_locked, 0);
  sort_entries(tag, &want);
  vexa_test::write_file(dir.file("COPY.MDX"), vexa_test::read_file(index->file.name));
  INDEX4 *copy = i4open(data, "COPY");
  ASSERT_NE(copy, nullptr) << joined();
  expect_same(walk(i4tag(copy, "NAME")), want, "the copy");
  EXPECT_EQ(check(copy), 0) << joined();
}

}  // namespace
