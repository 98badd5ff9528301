/*
 * Pins the values that d4init writes into a VEXA4 context, and shows that d4init_undo hands back
 * the context's error code. The structure is set up on the stack with no other library call before
 * it. A change to a default has to be made here as well, since the expected numbers are written
 * out as literals.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "d4all.h"

namespace {

TEST(Context, InitSetsEveryDefault) {
  VEXA4 vexa;
  // Fills the context with a nonzero pattern first, so a field that d4init forgets shows up as
  // 0x5A bytes instead of passing by chance as zero.
  std::memset(&vexa, 0x5A, sizeof vexa);
  d4init(&vexa);
  EXPECT_EQ(vexa.cache_write_default, -1);
  EXPECT_EQ(vexa.opt.buffer_count, 0);
  EXPECT_EQ(vexa.instance, nullptr);
  // A null last and a count of 0 make the embedded list empty and ready for use.
  EXPECT_EQ(vexa.data_list.last, nullptr);
  EXPECT_EQ(vexa.data_list.count, 0);
  EXPECT_EQ(vexa.unique_default, 25);
  EXPECT_STREQ(vexa.date_picture, "MM/DD/YY");
  EXPECT_EQ(vexa.block_size, 1024);
  // 61440 is 60 * 1024, fifteen times the sort buffer of 4096.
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
  // Takes no context, so this value does not depend on d4init.
  EXPECT_EQ(u4switch(), 0x20024);
}

TEST(Context, UndoReturnsTheErrorCode) {
  VEXA4 vexa;
  d4init(&vexa);
  // The code is set directly, without a real write failure, and has to come back unchanged.
  vexa.error_code = err4_write;
  EXPECT_EQ(d4init_undo(&vexa), err4_write);
}

}  // namespace
