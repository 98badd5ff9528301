// The external sorter: order and completeness in memory and through runs on a spill file
// (many runs, merged in passes), memory that is refused, disks that fail, and what is left
// behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "d4all.h"
#include "index/sort4.h"
#include "plat4_fault.h"
#include "test_support.h"

using vexa::FaultPlatform;
using vexa::Plat4Op;

namespace {

struct Item {
  int32_t rec;
  std::string key, extra;
  bool operator==(const Item &o) const { return rec == o.rec && key == o.key && extra == o.extra; }
};

// Puts the default relation row back at the end of a test that replaced it.
struct Sort4Restore {
  vexa::Sort4Hooks kept = vexa::sort4hooks;
  ~Sort4Restore() { vexa::sort4hooks = kept; }
};

class SortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d4init(&vexa);
    e4message_handler(&SortTest::collect, this);
  }
  void TearDown() override {
    sort4free(&sort);
    vexa::plat4_install(nullptr);
    d4init_undo(&vexa);
    e4message_handler(nullptr, nullptr);
  }
  static int collect(const char *title, const char *text, void *user) {
    static_cast<SortTest *>(user)->messages.push_back(std::string(title) + "|" + text);
    return 1;
  }

  // The spill files in the test's directory.
  std::vector<std::string> spill_files() const {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
      std::string name = entry.path().filename().string();
      if (name.rfind("TEMP", 0) == 0) found.push_back(name);
    }
    return found;
  }

  // Puts every item; the first failing result, or 0.
  int put_all(const std::vector<Item> &items) {
    for (const Item &item : items) {
      int rc = sort4put(&sort, item.rec, item.key.data(), item.extra.data());
      if (rc != 0) return rc;
    }
    return 0;
  }

  // Starts reading and gets every item; *rc the first result that is not 0 (1 at the end).
  std::vector<Item> get_all(int *rc) {
    std::vector<Item> out;
    *rc = sort4get_init(&sort);
    if (*rc != 0) return out;
    int32_t rec;
    void *key, *extra;
    while ((*rc = sort4get(&sort, &rec, &key, &extra)) == 0) {
      const char *k = static_cast<const char *>(key);
      if (sort.extra_len == 0) {
        EXPECT_EQ(static_cast<const char *>(extra), k + sort.key_len + 4);
      }
      out.push_back({rec, std::string(k, sort.key_len),
                     std::string(static_cast<const char *>(extra), sort.extra_len)});
    }
    return out;
  }

  vexa_test::TempDir dir;
  FaultPlatform fault;  // installed by the tests that need it, removed in TearDown
  VEXA4 vexa;
  SORT4 sort{};
  std::vector<std::string> messages;
};

// count items with keys of key_len letters drawn from `letters` (many equal keys), record
// numbers 1..count in shuffled order, extra bytes derived from the record number.
std::vector<Item> make_items(size_t count, int key_len, int extra_len, int letters, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Item> items;
  for (size_t i = 0; i < count; ++i) {
    Item item;
    item.rec = static_cast<int32_t>(i + 1);
    for (int k = 0; k < key_len; ++k) item.key += static_cast<char>('A' + rng() % letters);
    for (int e = 0; e < extra_len; ++e) item.extra += static_cast<char>('a' + (item.rec + e) % 26);
    items.push_back(item);
  }
  std::shuffle(items.begin(), items.end(), rng);
  return items;
}

// The order the sorter must give: bytes of the key, then record number.
std::vector<Item> sorted(std::vector<Item> items) {
  std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
    return std::tie(a.key, a.rec) < std::tie(b.key, b.rec);
  });
  return items;
}

TEST_F(SortTest, NoItemsEndAtOnceWithoutASpillFile) {
  ASSERT_EQ(sort4init(&sort, &vexa, 10, 0), 0);
  int rc;
  EXPECT_TRUE(get_all(&rc).empty());
  EXPECT_EQ(rc, 1);
  int32_t rec;
  void *key, *extra;
  EXPECT_EQ(sort4get(&sort, &rec, &key, &extra), 1) << "released: still the end";
  EXPECT_TRUE(spill_files().empty());
}

// Loads that fit in memory, loads written as a few runs and merged at once, and loads so
// small that more than 4682 runs are written and merged in several passes.
TEST_F(SortTest, EveryItemComesOutOnceInOrder) {
  struct Case {
    const char *what;
    uint16_t chunk_size;
    uint32_t memory_max;  // 0: the default
    size_t count;
    int key_len, extra_len, letters;
    int32_t runs_at_least;
  };
  const Case cases[] = {
      {"in memory", 61440, 0, 20000, 6, 0, 4, 0},
      {"in memory, extra bytes", 61440, 0, 3000, 3, 5, 3, 0},
      {"a few runs", 61440, 64 * 1024, 20000, 6, 2, 4, 2},
      {"one item per chunk", 1, 2048, 5000, 8, 0, 2, 10},
      {"more than 4682 runs", 64, 256, 60000, 4, 0, 3, 4683},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vexa.sort_chunk_size = c.chunk_size;
    ASSERT_EQ(sort4init(&sort, &vexa, static_cast<int16_t>(c.key_len), static_cast<int16_t>(c.extra_len)), 0);
    if (c.memory_max) sort.memory_max = c.memory_max;
    std::vector<Item> items = make_items(c.count, c.key_len, c.extra_len, c.letters, 7);
    ASSERT_EQ(put_all(items), 0);
    EXPECT_GE(sort.run_count, c.runs_at_least);
    if (c.runs_at_least == 0) {
      EXPECT_EQ(sort.run_count, 0);
      EXPECT_TRUE(spill_files().empty()) << "a sort that fits in memory writes nothing";
    }
    int rc;
    std::vector<Item> out = get_all(&rc);
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(out == sorted(items)) << out.size() << " items came out";
    EXPECT_TRUE(spill_files().empty()) << "the end removes the spill file";
    EXPECT_EQ(vexa.error_code, 0);
  }
}

// A tag's comparison orders the items: numeric keys by value, whatever digit count their
// bytes record, and equal values by record number, across runs.
TEST_F(SortTest, ItemsFollowTheTagComparison) {
  vexa.sort_chunk_size = 256;
  ASSERT_EQ(sort4init(&sort, &vexa, 12, 0), 0);
  sort.compare = c4bcd_cmp;
  sort.memory_max = 1024;
  // Each value twice: once as made here, once as another program stores it (digit count 10).
  std::vector<std::pair<double, int32_t>> want;
  std::vector<Item> items;
  std::mt19937 rng(3);
  for (int32_t rec = 1; rec <= 2000; ++rec) {
    double value = static_cast<int>(rng() % 400) - 200;
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    std::string key(12, '\0');
    c4bcd_from_str(key.data(), text, static_cast<int16_t>(std::strlen(text)));
    if (rec % 2 && value != 0) key[1] = static_cast<char>((key[1] & 0x80) | 10 << 2 | 1);
    items.push_back({rec, key, ""});
    want.emplace_back(value, rec);
  }
  std::shuffle(items.begin(), items.end(), rng);
  ASSERT_EQ(put_all(items), 0);
  EXPECT_GE(sort.run_count, 2);
  int rc;
  std::vector<Item> out = get_all(&rc);
  EXPECT_EQ(rc, 1);
  std::sort(want.begin(), want.end());
  ASSERT_EQ(out.size(), want.size());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i].rec, want[i].second) << i;

  // Descending character keys.
  ASSERT_EQ(sort4init(&sort, &vexa, 2, 0), 0);
  sort.compare = t4desc_memcmp;
  sort.memory_max = 512;
  items = make_items(3000, 2, 0, 5, 11);
  ASSERT_EQ(put_all(items), 0);
  out = get_all(&rc);
  std::vector<Item> expect = items;
  std::sort(expect.begin(), expect.end(), [](const Item &a, const Item &b) {
    return a.key != b.key ? a.key > b.key : a.rec < b.rec;
  });
  EXPECT_TRUE(out == expect);
}

// Loads large enough to be sorted in many stretches, in memory and in runs, under every key
// comparison of the library and one of an application: text keys sharing their first bytes,
// numeric keys as this library and other programs store them, dates, many equal keys.
TEST_F(SortTest, LargeLoadsSortInStretchesUnderEveryComparison) {
  auto text_keys = [](std::mt19937 &rng, int) {
    std::string key = "CUSTOMER-00";
    for (int k = 0; k < 5; ++k) key += static_cast<char>('A' + rng() % 3);
    return key;
  };
  auto short_keys = [](std::mt19937 &rng, int) { return std::string(1, static_cast<char>('a' + rng() % 7)) + "z"; };
  auto numeric_keys = [](std::mt19937 &rng, int rec) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", (static_cast<double>(rng() % 4001) - 2000) / 8);
    std::string key(12, '\0');
    c4bcd_from_str(key.data(), text, static_cast<int16_t>(std::strlen(text)));
    int count = (key[1] >> 2) & 0x1F;
    if (count > 0 && rec % 3 == 0) key[1] = static_cast<char>((key[1] & 0x80) | 10 << 2 | 1);  // the field width
    if (count % 2 == 1 && rec % 3 == 1) key[2 + count / 2] = static_cast<char>(key[2 + count / 2] | 1);  // stray digit
    return key;
  };
  auto date_keys = [](std::mt19937 &rng, int) {
    double day = 2415021.0 + rng() % 500;
    if (rng() % 50 == 0) day = 1.0E100;
    std::string key(8, '\0');
    std::memcpy(key.data(), &day, 8);
    return key;
  };
  // An application's own order: by the second byte, then the first.
  static KEY4COMPARE reversed = [](const void *a, const void *b, uint16_t) -> int16_t {
    const auto *x = static_cast<const unsigned char *>(a), *y = static_cast<const unsigned char *>(b);
    return static_cast<int16_t>(x[1] != y[1] ? x[1] - y[1] : x[0] - y[0]);
  };
  struct Case {
    const char *what;
    KEY4COMPARE compare;
    int16_t key_len;
    std::function<std::string(std::mt19937 &, int)> key;
  } cases[] = {
      {"text", t4memcmp, 16, text_keys},        {"text descending", t4desc_memcmp, 16, text_keys},
      {"short text", t4memcmp, 2, short_keys},  {"numbers", c4bcd_cmp, 12, numeric_keys},
      {"numbers descending", t4desc_bcd_cmp, 12, numeric_keys},
      {"dates", t4cmp_doub, 8, date_keys},      {"dates descending", t4desc_cmp_doub, 8, date_keys},
      {"an application's order", reversed, 2, short_keys},
  };
  for (const Case &c : cases) {
    for (uint32_t memory_max : {0u, 1u << 20}) {
      SCOPED_TRACE(std::string(c.what) + (memory_max ? ", in runs" : ", in memory"));
      ASSERT_EQ(sort4init(&sort, &vexa, c.key_len, 0), 0);
      sort.compare = c.compare;
      if (memory_max) sort.memory_max = memory_max;
      std::mt19937 rng(5);
      std::vector<Item> items;
      for (int rec = 1; rec <= 120000; ++rec) items.push_back({rec, c.key(rng, rec), ""});
      std::shuffle(items.begin(), items.end(), rng);
      ASSERT_EQ(put_all(items), 0);
      EXPECT_EQ(sort.run_count > 0, memory_max != 0);
      int rc;
      std::vector<Item> out = get_all(&rc);
      EXPECT_EQ(rc, 1);
      std::vector<Item> want = items;
      std::stable_sort(want.begin(), want.end(), [&](const Item &a, const Item &b) {
        int k = c.compare(a.key.data(), b.key.data(), static_cast<uint16_t>(c.key_len));
        return k != 0 ? k < 0 : a.rec < b.rec;
      });
      ASSERT_EQ(out.size(), want.size());
      for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i].rec, want[i].rec) << i;
    }
  }
}

// While the block cache runs, the spill file still goes to disk at once, past the cache and
// without waiting for the clock.
TEST_F(SortTest, SpillFileBesideTheBlockCache) {
  ASSERT_EQ(d4opt_start(&vexa), 0);
  fault.fake_clock(100);
  vexa::plat4_install(&fault);
  for (size_t count : {2000u, 200000u}) {  // within the cache, and beyond it
    SCOPED_TRACE(count);
    vexa.sort_chunk_size = 4096;
    ASSERT_EQ(sort4init(&sort, &vexa, 6, 2), 0);
    sort.memory_max = 16384;
    std::vector<Item> items = make_items(count, 6, 2, 26, 4);
    ASSERT_EQ(put_all(items), 0);
    EXPECT_GE(sort.run_count, 2);
    int rc;
    EXPECT_TRUE(get_all(&rc) == sorted(items));
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(spill_files().empty());
  }
  EXPECT_EQ(fault.delays(), 0);
  EXPECT_EQ(d4opt_suspend(&vexa), 0);
}

// The spill file is a temporary file of the file layer made without waiting for the clock;
// a name that exists already is passed over and left alone.
TEST_F(SortTest, SpillFileDoesNotWaitForTheClock) {
  fault.fake_clock(1234567890);
  vexa_test::write_file("TEMP7890.TMP", "someone else's");
  vexa::plat4_install(&fault);
  vexa.sort_chunk_size = 256;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(sort4init(&sort, &vexa, 4, 0), 0);
    sort.memory_max = 512;
    std::vector<Item> items = make_items(1000, 4, 0, 26, round);
    ASSERT_EQ(put_all(items), 0);
    ASSERT_GE(sort.run_count, 2);
    EXPECT_STREQ(sort.spill_name, "TEMP7891.TMP");
    int rc;
    EXPECT_TRUE(get_all(&rc) == sorted(items));
  }
  EXPECT_EQ(fault.delays(), 0);
  EXPECT_EQ(vexa_test::read_file("TEMP7890.TMP"), "someone else's");
  EXPECT_EQ(spill_files(), std::vector<std::string>{"TEMP7890.TMP"});
}

// A disk that fails while runs are written or merged: the failing call gives the write error
// (with the spill file's name), the sorter is released and no spill file is left.
TEST_F(SortTest, FailedSpillWritesLeaveNoSpillFile) {
  struct Case {
    const char *what;
    int at;  // the write that fails
    bool full;
  };
  const Case cases[] = {{"full disk on the first run", 1, true},
                        {"failed write of the first run", 1, false},
                        {"full disk while runs are merged", 40, true},
                        {"failed write at the last pass", 70, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fault.reset();
    vexa::plat4_install(&fault);
    if (c.full)
      fault.disk_full_at(c.at, 100);
    else
      fault.fail_write_at(c.at);
    vexa.sort_chunk_size = 64;
    ASSERT_EQ(sort4init(&sort, &vexa, 4, 0), 0);
    sort.memory_max = 256;
    std::vector<Item> items = make_items(20000, 4, 0, 26, 5);
    int rc = put_all(items);
    if (rc == 0) get_all(&rc);
    EXPECT_EQ(rc, err4_write);
    EXPECT_EQ(vexa.error_code, err4_write);
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find("TEMP"), std::string::npos) << messages.back();
    EXPECT_TRUE(spill_files().empty());
    EXPECT_GE(fault.calls(Plat4Op::write), c.at) << "the fault was reached";
    int32_t rec;
    void *key, *extra;
    EXPECT_EQ(sort4get(&sort, &rec, &key, &extra), -1);
    e4set(&vexa, 0);
    EXPECT_EQ(sort4get(&sort, &rec, &key, &extra), 1) << "released";
    EXPECT_EQ(sort4put(&sort, 1, "abcd", nullptr), -1) << "released";
    vexa::plat4_install(nullptr);
    messages.clear();
  }
}

// Memory refused for the next chunk: the free end of the pointer array takes items, and the
// sort goes on with runs.
TEST_F(SortTest, RefusedMemoryWritesRunsEarlier) {
  vexa.sort_chunk_size = 1024;
  ASSERT_EQ(sort4init(&sort, &vexa, 8, 4), 0);
  std::vector<Item> items = make_items(5000, 8, 4, 26, 9);
  ASSERT_EQ(put_all(std::vector<Item>(items.begin(), items.begin() + 500)), 0);
  vexa::plat4_install(&fault);
  fault.fail_at(Plat4Op::alloc, 1, ENOMEM, 1);
  ASSERT_EQ(put_all(std::vector<Item>(items.begin() + 500, items.end())), 0);
  EXPECT_EQ(sort.grow_ok, 0);
  EXPECT_GT(sort.items_ready, 500u) << "the pointer array's free end holds items";
  EXPECT_GE(sort.run_count, 2);
  int rc;
  EXPECT_TRUE(get_all(&rc) == sorted(items));
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(spill_files().empty());
}

// No memory at all for the merge: "Sorting" is reported, nothing is left behind. With a
// relation that gives memory back, the retrying forms go on.
TEST_F(SortTest, MemoryForTheMergeRefused) {
  std::vector<Item> items = make_items(3000, 4, 0, 26, 1);
  vexa.sort_chunk_size = 256;
  ASSERT_EQ(sort4init(&sort, &vexa, 4, 0), 0);
  sort.memory_max = 1024;
  ASSERT_EQ(put_all(items), 0);
  vexa::plat4_install(&fault);
  fault.fail_at(Plat4Op::alloc, 1, ENOMEM, 1000000);
  EXPECT_EQ(sort4get_init(&sort), -1);
  EXPECT_EQ(vexa.error_code, err4_memory);
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.back().find("Sorting"), std::string::npos) << messages.back();
  EXPECT_TRUE(spill_files().empty());
  vexa::plat4_install(nullptr);
  e4set(&vexa, 0);

  static FaultPlatform *relief;
  static int released;
  relief = &fault;
  Sort4Restore restore;
  released = 0;
  vexa::sort4hooks.relate_release = [](RELATE4 *) -> int16_t {
    ++released;
    relief->reset();
    return 1;
  };
  fault.reset();
  vexa::plat4_install(&fault);
  fault.fail_at(Plat4Op::alloc, 1, ENOMEM, 2);
  ASSERT_EQ(sort4init_free(&sort, &vexa, 4, 0, nullptr), 0);
  EXPECT_EQ(released, 1);
  sort.memory_max = 1024;
  ASSERT_EQ(put_all(items), 0);
  fault.fail_at(Plat4Op::alloc, 1, ENOMEM, 1000000);  // counted from here
  ASSERT_EQ(sort4get_init_free(&sort, nullptr), 0);
  EXPECT_EQ(released, 2);
  int32_t rec;
  void *key, *extra;
  std::vector<Item> out;
  while (sort4get(&sort, &rec, &key, &extra) == 0) out.push_back({rec, std::string((char *)key, 4), ""});
  EXPECT_TRUE(out == sorted(items));

  // A relation with nothing to give back: the default.
  vexa::sort4hooks.relate_release = [](RELATE4 *) -> int16_t { return 0; };
  fault.reset();
  fault.fail_at(Plat4Op::alloc, 1, ENOMEM, 1000000);
  messages.clear();
  EXPECT_EQ(sort4init_free(&sort, &vexa, 4, 0, nullptr), -1);
  EXPECT_EQ(vexa.error_code, err4_memory);
  EXPECT_NE(messages.back().find("Sorting"), std::string::npos);
  vexa::plat4_install(nullptr);
  e4set(&vexa, 0);
}

TEST_F(SortTest, RefusedArguments) {
  vexa.errors_silent = 1;
  EXPECT_EQ(sort4init(&sort, &vexa, -1, 0), -1);
  EXPECT_EQ(vexa.error_code, err4_parm);
  EXPECT_EQ(sort4init(&sort, &vexa, 4, 0), -1) << "a pending error";
  EXPECT_EQ(sort4put(&sort, 1, "abcd", nullptr), -1);
  e4set(&vexa, 0);
  EXPECT_EQ(sort4init(&sort, &vexa, 20000, 20000), -1) << "no item that long";
  e4set(&vexa, 0);
  ASSERT_EQ(sort4init(&sort, &vexa, 4, 0), 0);
  e4set(&vexa, err4_memory);
  EXPECT_EQ(sort4put(&sort, 1, "abcd", nullptr), -1);
  EXPECT_EQ(sort4get_init(&sort), -1);
  e4set(&vexa, 0);
}

}  // namespace
