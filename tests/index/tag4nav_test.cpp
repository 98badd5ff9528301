// The walk of a tag over trees of several levels: top, bottom, seek, skip, go, positions, the
// orders of descending, numeric and date tags, and the blocks kept for a new descent.
#include <cmath>
#include <cstdio>

#include "index_fixture.h"
#include "platform/plat4.h"
#include "platform/plat4_fault.h"

namespace {

constexpr size_t kKeyLen = 100;  // 1024-byte blocks then hold 9 keys: deep trees from few keys

class TagWalk : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    data = make_data("walk", {{(char *)"KEY", 'C', kKeyLen, 0}, {(char *)"NUM", 'N', 10, 2}, {(char *)"DAY", 'D', 8, 0}});
    ASSERT_NE(data, nullptr);
    TAG4INFO tags[] = {{(char *)"K", (char *)"KEY", nullptr, 0, 0},
                       {(char *)"KD", (char *)"KEY", nullptr, 0, 1},
                       {(char *)"N", (char *)"NUM", nullptr, 0, 0},
                       {(char *)"D", (char *)"DAY", nullptr, 0, 0},
                       {nullptr, nullptr, nullptr, 0, 0}};
    index = i4create(data, nullptr, tags);
    ASSERT_NE(index, nullptr) << joined();
    k = i4tag(index, "K");
    kd = i4tag(index, "KD");
    n = i4tag(index, "N");
    d = i4tag(index, "D");
  }

  static std::string name_key(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "k%05d", i);
    return ckey(text, kKeyLen);
  }
  // count entries of keys k00000.. in a scattered order, each key twice (records i + 1).
  static Entries scattered(int count) {
    Entries out;
    for (int i = 0; i < count; i++) out.push_back({i + 1, name_key((i * 7919) % (count / 2))});
    return out;
  }
  Entries sorted(TAG4 *tag, Entries entries) {
    sort_entries(tag, &entries);
    return entries;
  }
  static std::string current_key(TAG4 *tag) { return std::string(t4key(tag), static_cast<size_t>(tag->header.key_len)); }

  INDEX4 *index = nullptr;
  TAG4 *k = nullptr, *kd = nullptr, *n = nullptr, *d = nullptr;
  DATA4 *data = nullptr;
};

TEST_F(TagWalk, WalksSeeksAndGoesOverADeepTree) {
  const Entries entries = scattered(1000);
  ASSERT_EQ(rebuild(index, {entries, entries}), 0) << joined();
  const Entries want = sorted(k, entries);
  ASSERT_EQ(t4top(k), 0);
  EXPECT_GE(k->blocks.count, 4);  // 1000 keys, 9 to a block
  Entries got = walk(k);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    ASSERT_EQ(got[i].rec, want[i].rec) << i;
    ASSERT_EQ(got[i].key, want[i].key) << i;
  }
  EXPECT_EQ(recnos(walk_back(k)), recnos(want));

  // Each key is found at its first entry; each entry by key and record.
  for (size_t i = 0; i < want.size(); i++) {
    const Entry &e = want[i];
    if (i == 0 || want[i - 1].key != e.key) {
      EXPECT_EQ(t4seek(k, e.key.data(), kKeyLen), 0);
      EXPECT_EQ(t4recno(k), e.rec);
    }
    ASSERT_EQ(t4go(k, e.key.data(), e.rec), 0) << i;
    EXPECT_EQ(t4recno(k), e.rec);
  }
  EXPECT_EQ(t4go(k, want[0].key.data(), 5000), 1);
  std::string missing = ckey("k00100x", kKeyLen);
  EXPECT_EQ(t4go(k, missing.data(), 1), 2);
  EXPECT_EQ(t4seek(k, missing.data(), kKeyLen), 2);
  EXPECT_EQ(current_key(k), name_key(101));
  // A shorter sought key matches every key that begins with it.
  EXPECT_EQ(t4seek(k, "k0042", 5), 0);
  EXPECT_EQ(current_key(k), name_key(420));
  // Above every key: the end of the tag.
  std::string above = ckey("z", kKeyLen);
  EXPECT_EQ(t4seek(k, above.data(), kKeyLen), 2);
  EXPECT_EQ(t4eof(k), 1);
  EXPECT_EQ(t4recno(k), 0);
  EXPECT_EQ(t4key(k), nullptr);
  // Below every key: the first.
  EXPECT_EQ(t4seek(k, "a", 1), 2);
  EXPECT_EQ(t4recno(k), want[0].rec);

  // The descending tag walks the other way; equal keys stay in record order.
  Entries down = sorted(kd, entries);
  EXPECT_EQ(recnos(walk(kd)), recnos(down));
  EXPECT_EQ(down.front().key, name_key(499));
  EXPECT_EQ(t4seek(kd, name_key(250).data(), kKeyLen), 0);
  EXPECT_EQ(current_key(kd), name_key(250));
  EXPECT_EQ(t4seek(kd, missing.data(), kKeyLen), 2);
  EXPECT_EQ(current_key(kd), name_key(100));
}

TEST_F(TagWalk, SkipsCountWhatTheyMove) {
  const Entries entries = scattered(400);
  ASSERT_EQ(rebuild(index, {entries}), 0) << joined();
  const Entries want = sorted(k, entries);
  const int32_t total = static_cast<int32_t>(want.size());
  struct Case {
    int32_t from, count, moved;
  } cases[] = {
      {0, 1, 1},         {0, 8, 8},         {0, 9, 9},        {0, 10, 10},      {3, 77, 77},
      {0, 399, 399},     {0, 400, 399},     {5, 1000, 394},   {399, 1, 0},      {396, 5, 3},
      {399, -1, -1},     {399, -399, -399}, {200, -200, -200}, {200, -201, -200}, {0, -1, 0},
      {150, 0, 0},       {81, -81, -81},    {81, 9, 9},       {81, -9, -9},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(t4top(k), 0);
    ASSERT_EQ(t4skip(k, c.from), c.from);
    EXPECT_EQ(t4skip(k, c.count), c.moved) << c.from << " " << c.count;
    int32_t at = c.from + c.moved;
    ASSERT_GE(at, 0);
    ASSERT_LT(at, total);
    EXPECT_EQ(t4recno(k), want[static_cast<size_t>(at)].rec) << c.from << " " << c.count;
  }
  // From the end of the tag one step back is the last key; forward stays on the last key.
  std::string above = ckey("z", kKeyLen);
  ASSERT_EQ(t4seek(k, above.data(), kKeyLen), 2);
  EXPECT_EQ(t4skip(k, -1), -1);
  EXPECT_EQ(t4recno(k), want.back().rec);
  ASSERT_EQ(t4seek(k, above.data(), kKeyLen), 2);
  EXPECT_EQ(t4skip(k, 1), 0);
  EXPECT_EQ(t4recno(k), want.back().rec);
  // A skip on a tag not yet walked starts from the top.
  ASSERT_EQ(t4free_all(k), 0);
  EXPECT_EQ(t4skip(k, 2), 2);
  EXPECT_EQ(t4recno(k), want[2].rec);
}

TEST_F(TagWalk, DuplicatesAndGo) {
  std::string key = ckey("same", kKeyLen);
  Entries entries = {{7, key}, {9, key}, {12, key}, {3, ckey("before", kKeyLen)}, {4, ckey("zafter", kKeyLen)}};
  ASSERT_EQ(rebuild(index, {entries}), 0);
  EXPECT_EQ(t4go(k, key.data(), 9), 0);
  EXPECT_EQ(t4recno(k), 9);
  EXPECT_EQ(t4go(k, key.data(), 12), 0);
  EXPECT_EQ(t4recno(k), 12);
  EXPECT_EQ(t4go(k, key.data(), 8), 1);
  EXPECT_EQ(t4go(k, ckey("samf", kKeyLen).data(), 8), 2);
}

TEST_F(TagWalk, PositionsAsFractions) {
  // One leaf of four keys.
  Entries four;
  for (int i = 0; i < 4; i++) four.push_back({i + 1, name_key(i)});
  ASSERT_EQ(rebuild(index, {four}), 0);
  ASSERT_EQ(t4top(k), 0);
  EXPECT_DOUBLE_EQ(t4position(k), 0.125);
  ASSERT_EQ(t4bottom(k), 0);
  EXPECT_DOUBLE_EQ(t4position(k), 0.875);
  ASSERT_EQ(t4position_set(k, 1.0), 0);
  EXPECT_EQ(t4recno(k), 4);
  ASSERT_EQ(t4position_set(k, 0.0), 0);
  EXPECT_EQ(t4recno(k), 1);
  ASSERT_EQ(t4position_set(k, 0.5), 0);
  EXPECT_EQ(t4recno(k), 3);
  double out = -2;
  EXPECT_EQ(t4position2(k, &out), 0);
  EXPECT_DOUBLE_EQ(out, 0.625);

  // Over a deep tree the positions ascend along the walk, and each leads back to its entry.
  const Entries entries = scattered(700);
  ASSERT_EQ(rebuild(index, {entries}), 0);
  ASSERT_EQ(t4top(k), 0);
  double last = -1;
  std::vector<std::pair<double, int32_t>> seen;
  do {
    double p = t4position(k);
    EXPECT_GT(p, last);
    EXPECT_LT(p, 1.0);
    last = p;
    seen.push_back({p, t4recno(k)});
  } while (t4skip(k, 1) == 1);
  ASSERT_EQ(seen.size(), 700u);
  for (const auto &s : seen) {
    ASSERT_EQ(t4position_set(k, s.first), 0);
    EXPECT_EQ(t4recno(k), s.second) << s.first;
  }
  ASSERT_EQ(t4position_set(k, 1.0), 0);
  EXPECT_EQ(t4recno(k), seen.back().second);
}

TEST_F(TagWalk, NumericAndDateOrders) {
  const double values[] = {12.5, -3, 0, -0.05, 1000, 7.25, -1000.75, 0.01, 99999.99, -0.5};
  Entries nums;
  for (int i = 0; i < 10; i++) nums.push_back({i + 1, nkey(values[i])});
  const char *days[] = {"20240229", "19420312", "        ", "19991231", "20000101", "18991231"};
  Entries dates;
  for (int i = 0; i < 6; i++) {
    std::string key(8, '\0');
    t4str_to_date(key.data(), days[i], 8);
    if (std::string(days[i]) == "        ") {
      double blank = 1.0e100;
      std::memcpy(key.data(), &blank, 8);
    }
    dates.push_back({i + 1, key});
  }
  ASSERT_EQ(rebuild(index, {{}, {}, nums, dates}), 0);
  EXPECT_EQ(recnos(walk(n)), (std::vector<int32_t>{7, 2, 10, 4, 3, 8, 6, 1, 5, 9}));
  EXPECT_EQ(recnos(walk(d)), (std::vector<int32_t>{6, 2, 4, 5, 1, 3}));  // the blank date last
  std::string zero(12, '\0');
  c4bcd_from_str(zero.data(), "0.00", 4);
  EXPECT_EQ(t4seek(n, zero.data(), 12), 0);
  EXPECT_EQ(t4recno(n), 3);
  std::string between(12, '\0');
  c4bcd_from_str(between.data(), "-0.1", 4);
  EXPECT_EQ(t4seek(n, between.data(), 12), 2);
  EXPECT_EQ(t4recno(n), 4);  // -0.05
  std::string day(8, '\0');
  t4str_to_date(day.data(), "20000101", 8);
  EXPECT_EQ(t4seek(d, day.data(), 8), 0);
  EXPECT_EQ(t4recno(d), 5);
}

// Going up and down again along the same blocks reads nothing; a whole walk reads each block
// once.
TEST_F(TagWalk, KeptBlocksSaveReads) {
  const Entries entries = scattered(600);
  ASSERT_EQ(rebuild(index, {entries}), 0);
  ASSERT_EQ(i4lock(index), 0);  // no change check needed: the reads below are the walk's own
  const Entries want = sorted(k, entries);
  vexa::FaultPlatform counting;
  vexa::plat4_install(&counting);
  ASSERT_EQ(t4seek(k, want[300].key.data(), kKeyLen), 0);
  int first = counting.calls(vexa::Plat4Op::read);
  EXPECT_GE(first, k->blocks.count);
  ASSERT_EQ(t4seek(k, want[300].key.data(), kKeyLen), 0);
  ASSERT_EQ(t4skip(k, 1), 1);
  EXPECT_EQ(counting.calls(vexa::Plat4Op::read), first);
  counting.reset();
  Entries got = walk(k);
  int blocks = (index->header.eof_block - 4) / index->header.block_chunks;
  EXPECT_LE(counting.calls(vexa::Plat4Op::read), blocks);
  vexa::plat4_install(nullptr);
  EXPECT_EQ(got.size(), 600u);
  EXPECT_EQ(i4unlock(index), 0);
}

}  // namespace
