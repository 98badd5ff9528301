#include <gtest/gtest.h>

#include <cstring>

#include "core/mem4.h"
#include "d4all.h"

namespace {

TEST(Context, InitSetsEveryDefault) {
  VEXA4 vexa;
  std::memset(&vexa, 0x5A, sizeof vexa);
  d4init(&vexa);
  EXPECT_EQ(vexa.cache_write_default, -1);
  EXPECT_EQ(vexa.opt.buffer_count, 0);
  EXPECT_EQ(vexa.instance, nullptr);
  EXPECT_EQ(vexa.data_list.last, nullptr);
  EXPECT_EQ(vexa.data_list.count, 0);
  EXPECT_EQ(vexa.unique_default, 25);
  EXPECT_STREQ(vexa.date_picture, "MM/DD/YY");
  EXPECT_EQ(vexa.block_size, 1024);
  EXPECT_EQ(vexa.sort_chunk_size, 61440);
  EXPECT_EQ(vexa.sort_buffer_size, 4096);
  EXPECT_EQ(vexa.buffer_size, 16384);
  EXPECT_EQ(vexa.memo_block_size, 512);
  EXPECT_EQ(vexa.memo_expr_len, 1024);
  EXPECT_EQ(vexa.block_pool_expand, 10);
  EXPECT_EQ(vexa.data_pool_expand, 5);
  EXPECT_EQ(vexa.index_pool_expand, 5);
  EXPECT_EQ(vexa.tag_pool_expand, 10);
  EXPECT_EQ(vexa.data_pool_first, 5);
  EXPECT_EQ(vexa.block_pool_first, 10);
  EXPECT_EQ(vexa.index_pool_first, 5);
  EXPECT_EQ(vexa.tag_pool_first, 10);
  EXPECT_EQ(vexa.cache_memory_max, 0xF0000);
  EXPECT_EQ(vexa.auto_open, 1);
  EXPECT_EQ(vexa.report_create_error, 1);
  EXPECT_EQ(vexa.errors_silent, 0);
  EXPECT_EQ(vexa.open_exclusive, 0);
  EXPECT_EQ(vexa.report_expr_error, 1);
  EXPECT_EQ(vexa.report_field_name_error, 1);
  EXPECT_EQ(vexa.report_go_error, 1);
  EXPECT_EQ(vexa.report_open_error, 1);
  EXPECT_EQ(vexa.cache_default, -1);
  EXPECT_EQ(vexa.lock_on_read, 0);
  EXPECT_EQ(vexa.open_read_only, 0);
  EXPECT_EQ(vexa.report_relate_error, 1);
  EXPECT_EQ(vexa.create_no_overwrite, 1);
  EXPECT_EQ(vexa.report_skip_error, 1);
  EXPECT_EQ(vexa.report_tag_name_error, 1);
  EXPECT_EQ(vexa.lock_tries, -1);
  EXPECT_EQ(vexa.index_pool, nullptr);
  EXPECT_EQ(vexa.data_pool, nullptr);
  EXPECT_EQ(vexa.tag_pool, nullptr);
  EXPECT_EQ(vexa.calc_pool, nullptr);
  EXPECT_EQ(vexa.bitmap_pool, nullptr);
  EXPECT_EQ(vexa.total_pool, nullptr);
  EXPECT_EQ(vexa.report_active, 0);
  EXPECT_EQ(vexa.error_code, 0);
  EXPECT_EQ(vexa.page_number, 0);
  EXPECT_EQ(vexa.field_buffer, nullptr);
  EXPECT_EQ(vexa.field_buffer_len, 0);
  EXPECT_EQ(vexa.expr_buffer, nullptr);
  EXPECT_EQ(vexa.key_buffer, nullptr);
  EXPECT_EQ(vexa.bitmaps_off, 0);
  EXPECT_EQ(vexa.check_blocks, 1);
  EXPECT_EQ(vexa.saved_recno, 0);
  EXPECT_EQ(vexa.saved_key[0], 0);
  EXPECT_EQ(vexa.saved_key[105], 0);
  EXPECT_EQ(u4switch(), 0x20024);
}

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

TEST(Context, UndoReturnsTheErrorCode) {
  VEXA4 vexa;
  d4init(&vexa);
  vexa.error_code = err4_write;
  EXPECT_EQ(d4init_undo(&vexa), err4_write);
}

}  // namespace
