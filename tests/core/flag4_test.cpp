// Record flag sets against a plain array of members: random operations on sets of sizes
// around byte boundaries (multiples of 8 among them) and one larger than a single
// allocation; the membership of the ends (record n_bits, past it, sets without an array);
// the searches; intersection and union under every pair of flips; the errors.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "d4all.h"
#include "message_capture.h"

namespace {

class FlagTest : public testing::Test {
 protected:
  void SetUp() override { d4init(&vexa); }
  void TearDown() override { d4init_undo(&vexa); }
  static void release(F4FLAG *set) {
    u4free(set->bits);
    set->bits = nullptr;
  }
  VEXA4 vexa;
  vexa_test::MessageCapture capture;
};

// What a set means, record by record (index 0 unused).
struct Model {
  std::vector<bool> bit;
  bool flipped = false;
  explicit Model(int32_t n) : bit(static_cast<size_t>(n) + 1) {}
  int32_t n() const { return static_cast<int32_t>(bit.size()) - 1; }
  bool member(int32_t r) const { return bit[static_cast<size_t>(r)] != flipped; }
  int32_t next_forward(int32_t r) const {
    for (int32_t m = std::max(r, 1); m <= n(); m++)
      if (member(m)) return m - r;
    return n() - r + 1;
  }
  int32_t next_backward(int32_t r) const {
    for (int32_t m = r; m >= 1; m--)
      if (member(m)) return r - m;
    return r;
  }
};

// Every membership answer and every search of set agree with the model.
void expect_same(F4FLAG *set, const Model &model, const char *after) {
  const int32_t n = model.n();
  for (int32_t r = 1; r <= n; r++) {
    ASSERT_EQ(f4flag_is_set_flip(set, r), model.member(r) ? 1 : 0) << after << ": record " << r << " of " << n;
    ASSERT_EQ(f4flag_is_set(set, r) != 0, static_cast<bool>(model.bit[static_cast<size_t>(r)])) << after << " " << r;
  }
  for (int32_t r = 0; r <= n; r++) {
    ASSERT_EQ(f4flag_get_next_flip(set, r, 1), model.next_forward(r)) << after << ": forward from " << r << " of " << n;
    ASSERT_EQ(f4flag_get_next_flip(set, r, -1), model.next_backward(r)) << after << ": back from " << r << " of " << n;
  }
  EXPECT_EQ(f4flag_is_set_flip(set, n + 1), 1) << "past the set";
  EXPECT_EQ(f4flag_get_next_flip(set, n + 1, 1), 0);
}

TEST_F(FlagTest, RandomOperationsAgreeWithAPlainArray) {
  std::mt19937 rng(56);
  for (int32_t n : {1, 7, 8, 9, 15, 16, 17, 23, 24, 63, 64, 65, 200}) {
    F4FLAG set, other;
    ASSERT_EQ(f4flag_init(&set, &vexa, n), 0);
    ASSERT_EQ(f4flag_init(&other, &vexa, n), 0);
    Model model(n), other_model(n);
    for (int step = 0; step < 60; step++) {
      int32_t r = 1 + static_cast<int32_t>(rng() % static_cast<unsigned>(n));
      switch (rng() % 9) {
        case 0:
        case 1:
          ASSERT_EQ(f4flag_set(&set, r), 0);
          model.bit[static_cast<size_t>(r)] = true;
          break;
        case 2:
          ASSERT_EQ(f4flag_reset(&set, r), 0);
          model.bit[static_cast<size_t>(r)] = false;
          break;
        case 3: {
          int32_t count = 1 + static_cast<int32_t>(rng() % static_cast<unsigned>(n - r + 1));
          ASSERT_EQ(f4flag_set_range(&set, r, count), 0);
          for (int32_t i = r; i < r + count; i++) model.bit[static_cast<size_t>(i)] = true;
          int32_t last = r + count - 1;
          bool all = true, any = false;
          for (int32_t i = r; i <= last; i++) {
            all = all && model.bit[static_cast<size_t>(i)];
            any = any || model.bit[static_cast<size_t>(i)];
          }
          EXPECT_EQ(f4flag_is_all_set(&set, r, last), all ? 1 : 0);
          EXPECT_EQ(f4flag_is_any_set(&set, r, last), any ? 1 : 0);
          break;
        }
        case 4:
          EXPECT_EQ(f4flag_flip_returns(&set), model.flipped ? 0 : 1);
          model.flipped = !model.flipped;
          break;
        case 5:
          ASSERT_EQ(f4flag_set(&other, r), 0);
          other_model.bit[static_cast<size_t>(r)] = true;
          if (rng() % 2) {
            f4flag_flip_returns(&other);
            other_model.flipped = !other_model.flipped;
          }
          break;
        case 6:
        case 7: {
          bool is_and = rng() % 2 == 0;
          (is_and ? f4flag_and : f4flag_or)(&set, &other);
          for (int32_t i = 1; i <= n; i++) {
            bool a = model.member(i), b = other_model.member(i);
            model.bit[static_cast<size_t>(i)] = is_and ? a && b : a || b;
          }
          model.flipped = false;
          EXPECT_EQ(set.flipped, 0);
          break;
        }
        case 8:
          if (rng() % 4 == 0) {
            f4flag_set_all(&set);
            std::fill(model.bit.begin(), model.bit.end(), true);
          }
          break;
      }
      expect_same(&set, model, "a step");
      if (HasFatalFailure()) return;
    }
    release(&set);
    release(&other);
  }
  EXPECT_TRUE(capture.messages.empty()) << capture.joined();
}

// Record n_bits is settable, its neighbour past the set is not; set_all reaches record n_bits
// also when it is a multiple of 8; the array has n / 8 + 2 bytes.
TEST_F(FlagTest, TheEndsOfASet) {
  for (int32_t n : {10, 16}) {
    F4FLAG set;
    ASSERT_EQ(f4flag_init(&set, &vexa, n), 0);
    EXPECT_EQ(f4flag_set(&set, n), 0);
    EXPECT_EQ(f4flag_set(&set, n + 1), err4_info);
    EXPECT_EQ(vexa.error_code, err4_info);
    EXPECT_NE(capture.joined().find("f4flag_set()"), std::string::npos) << capture.joined();
    capture.messages.clear();
    e4set(&vexa, 0);
    EXPECT_EQ(f4flag_is_set(&set, -1), err4_info);
    e4set(&vexa, 0);

    ASSERT_EQ(f4flag_reset(&set, n), 0);
    f4flag_set_all(&set);
    EXPECT_EQ(f4flag_is_all_set(&set, 1, n), 1) << n;
    EXPECT_EQ(f4flag_get_next_flip(&set, n, 1), 0);
    f4flag_flip_returns(&set);  // now nothing is a member
    EXPECT_EQ(f4flag_get_next_flip(&set, 1, 1), n) << "past the last record";
    EXPECT_EQ(f4flag_get_next_flip(&set, n, -1), n) << "down to record 0";
    EXPECT_EQ(f4flag_is_set_flip(&set, n), 0);
    EXPECT_EQ(f4flag_is_set_flip(&set, n + 1), 1) << "past n_bits every record is a member";
    release(&set);
  }

  F4FLAG none;
  ASSERT_EQ(f4flag_init(&none, &vexa, 0), 0);
  EXPECT_EQ(none.bits, nullptr);
  for (int32_t r : {0, 1, 1000}) EXPECT_EQ(f4flag_is_set_flip(&none, r), 1);
  EXPECT_EQ(f4flag_get_next_flip(&none, 1, 1), 0);
  EXPECT_EQ(f4flag_set(&none, 0), err4_info);
  e4set(&vexa, 0);
  capture.messages.clear();
}

// A set over more records than one allocation can hold bits for comes from the platform.
TEST_F(FlagTest, SetsLargerThanOneAllocation) {
  const int32_t n = 3'000'017;
  F4FLAG set;
  ASSERT_EQ(f4flag_init(&set, &vexa, n), 0);
  ASSERT_NE(set.bits, nullptr);
  for (int32_t r : {1, 524'264, 524'265, n - 1, n}) EXPECT_EQ(f4flag_set(&set, r), 0) << r;
  EXPECT_EQ(f4flag_is_set(&set, 524'265), 1);
  EXPECT_EQ(f4flag_get_next_flip(&set, 2, 1), 524'264 - 2);
  EXPECT_EQ(f4flag_get_next_flip(&set, n - 2, -1), n - 2 - 524'265);
  f4flag_set_all(&set);
  EXPECT_EQ(f4flag_is_set(&set, n), 1);
  release(&set);
  EXPECT_TRUE(capture.messages.empty()) << capture.joined();
}

// After an error the set gives its array back on the next bit operation.
TEST_F(FlagTest, AnErrorReleasesTheArray) {
  F4FLAG set;
  ASSERT_EQ(f4flag_init(&set, &vexa, 40), 0);
  e4set(&vexa, err4_memory);
  EXPECT_EQ(f4flag_set(&set, 3), -1);
  EXPECT_EQ(set.bits, nullptr);
  F4FLAG other;
  EXPECT_EQ(f4flag_init(&other, &vexa, 40), -1);
  EXPECT_EQ(other.bits, nullptr);
  e4set(&vexa, 0);
  EXPECT_EQ(f4flag_init(&other, &vexa, -1), -1);
  EXPECT_EQ(vexa.error_code, err4_info);
  e4set(&vexa, 0);
}

}  // namespace
