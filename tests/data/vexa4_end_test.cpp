// The context's end gives back the pools of the data files and of the index files that hang
// off them: these tests need the data files' part of the library, whose row ends them.
#include <gtest/gtest.h>

#include "core/mem4.h"
#include "d4all.h"

namespace {

TEST(Context, UndoGivesBackPoolsAndBuffers) {
  VEXA4 vexa;
  d4init(&vexa);
  vexa.data_pool = mem4create(&vexa, 5, 200, 5, 0);
  vexa.index_pool = mem4create(&vexa, 5, 208, 5, 0);
  vexa.tag_pool = mem4create(&vexa, 10, 216, 10, 0);
  vexa.bitmap_pool = mem4create(&vexa, 10, 224, 10, 0);
  MEM4 *pools[] = {vexa.data_pool, vexa.index_pool, vexa.tag_pool, vexa.bitmap_pool};
  ASSERT_NE(mem4alloc(vexa.data_pool), nullptr);
  ASSERT_EQ(u4alloc_again(&vexa, &vexa.field_buffer, &vexa.field_buffer_len, 100), 0);
  ASSERT_EQ(u4alloc_again(&vexa, &vexa.expr_buffer, &vexa.expr_buffer_len, 100), 0);
  ASSERT_EQ(u4alloc_again(&vexa, &vexa.key_buffer, &vexa.key_buffer_len, 100), 0);

  EXPECT_EQ(d4init_undo(&vexa), 0);
  for (MEM4 *pool : pools) EXPECT_EQ(l4seek(&vexa::mem4registry().pools_in_use, pool), 0);
  EXPECT_EQ(vexa.data_pool, nullptr);
  EXPECT_EQ(vexa.index_pool, nullptr);
  EXPECT_EQ(vexa.tag_pool, nullptr);
  EXPECT_EQ(vexa.bitmap_pool, nullptr);
  EXPECT_EQ(vexa.field_buffer, nullptr);
  EXPECT_EQ(vexa.field_buffer_len, 0);
  EXPECT_EQ(vexa.expr_buffer, nullptr);
  EXPECT_EQ(vexa.expr_buffer_len, 0);
  EXPECT_EQ(vexa.key_buffer, nullptr);
  EXPECT_EQ(vexa.key_buffer_len, 0);
}

// A pool shared by two contexts outlives the first one's end and serves the second.
TEST(Context, ASharedPoolOutlivesTheContextThatMadeIt) {
  VEXA4 *first = new VEXA4;
  d4init(first);
  VEXA4 second;
  d4init(&second);
  first->data_pool = mem4create(first, 1, 232, 1, 0);
  second.data_pool = mem4create(&second, 1, 232, 1, 0);
  ASSERT_EQ(first->data_pool, second.data_pool);
  d4init_undo(first);
  delete first;
  for (int i = 0; i < 4; ++i) EXPECT_NE(mem4alloc(second.data_pool), nullptr);  // new chunks
  EXPECT_EQ(second.data_pool->users, 1);
  d4init_undo(&second);
}

}  // namespace
