// Starting and suspending the cache, its sizes, and the priorities that choose which kind of
// block is given up first.
#include "cache_fixture.h"

namespace {

TEST_F(CacheTest, DefaultsGive58BuffersOf16Blocks) {
  ASSERT_EQ(d4opt_start(&vexa), 0);
  EXPECT_EQ(vexa.opt.buffer_count, 58);
  EXPECT_EQ(vexa.opt.block_len, 1024);
  EXPECT_EQ(vexa.opt.buffer_len, 16384);
  EXPECT_EQ(vexa.opt.blocks_per_buffer, 16);
  EXPECT_EQ(vexa.opt.block_count, 928);
  EXPECT_EQ(vexa.opt.hash_size, 1024u);
  EXPECT_EQ(vexa.opt.hash_mask, 1023u);
  EXPECT_EQ(vexa.opt.avail.count, 928);
  EXPECT_EQ(vexa.opt.active, 1);
  EXPECT_EQ(d4opt_start(&vexa), 0);  // running already: nothing changes
  EXPECT_EQ(vexa.opt.buffer_count, 58);

  EXPECT_EQ(d4opt_suspend(&vexa), 0);
  EXPECT_EQ(vexa.opt.buffer_count, 0);
  EXPECT_EQ(vexa.opt.active, 0);
  EXPECT_EQ(vexa.opt.blocks, nullptr);
  EXPECT_EQ(d4opt_suspend(&vexa), 0);  // suspended already
  EXPECT_EQ(d4opt_start(&vexa), 0);    // and started again
  EXPECT_EQ(vexa.opt.block_count, 928);
}

TEST_F(CacheTest, SizesFollowTheSettings) {
  struct Case {
    uint16_t block_size, buffer_size;
    int32_t memory;
    int16_t result, buffers;
    int32_t buffer_len;
  } cases[] = {
      {1024, 16384, 0xF0000, 0, 58, 16384},
      {512, 8192, 10 * 8192, 0, 8, 8192},
      // 5 buffers' worth leaves only 3 after the two work buffers: the buffers shrink until 4 fit.
      {1024, 16384, 5 * 16384, 0, 4, 13312},
      {1024, 1024, 5 * 1024, -1, 0, 0},  // blocks cannot shrink below one block
      {0, 16384, 0xF0000, -1, 0, 0},
      {1024, 0, 0xF0000, -1, 0, 0},
      {2048, 1024, 0xF0000, -1, 0, 0},
  };
  for (const Case &c : cases) {
    vexa.block_size = c.block_size;
    vexa.buffer_size = c.buffer_size;
    vexa.cache_memory_max = c.memory;
    EXPECT_EQ(d4opt_start(&vexa), c.result) << c.block_size << "/" << c.buffer_size << "/" << c.memory;
    EXPECT_EQ(vexa.opt.buffer_count, c.buffers) << c.memory;
    if (c.result == 0) {
      EXPECT_EQ(vexa.opt.buffer_len, c.buffer_len) << c.memory;
      EXPECT_EQ(vexa.opt.block_count, c.buffers * (c.buffer_len / c.block_size));
    }
    EXPECT_EQ(d4opt_suspend(&vexa), 0);
  }
}

TEST_F(CacheTest, ShortMemoryLeavesTheCacheOffAndFilesWorkUncached) {
  fault.fail_at(vexa::Plat4Op::alloc, 1, ENOMEM);  // the pointer array
  EXPECT_EQ(d4opt_start(&vexa), -1);
  EXPECT_EQ(vexa.opt.buffer_count, 0);
  EXPECT_EQ(vexa.opt.active, 0);

  // Only 2 of 58 buffers (allocations 6 and 7, after the pointers, chains, descriptors and
  // the two work buffers): the cache retries with half buffers, at most 4 of them.
  fault.reset();
  fault.fail_at(vexa::Plat4Op::alloc, 8, ENOMEM);
  EXPECT_EQ(d4opt_start(&vexa), 0);
  EXPECT_EQ(vexa.opt.buffer_count, 4);
  EXPECT_EQ(vexa.opt.buffer_len, 8192);
  EXPECT_EQ(d4opt_suspend(&vexa), 0);
  fault.reset();

  fault.fail_at(vexa::Plat4Op::alloc, 1, ENOMEM, 1000);
  EXPECT_EQ(d4opt_start(&vexa), -1);
  fault.reset();
  FILE4 file;
  vexa_test::write_file("plain.bin", "abc");
  vexa.open_exclusive = 1;
  ASSERT_EQ(file4open(&file, &vexa, "plain.bin", 0), 0);
  EXPECT_EQ(file4optimize(&file, 1, 1), 0);
  EXPECT_EQ(file.cached, 0);
  char buf[3];
  EXPECT_EQ(file4read_all(&file, 0, buf, 3), 0);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(file4close(&file), 0);
}

TEST_F(CacheTest, SetPriorityTakesTheKindsInOrder) {
  ASSERT_EQ(d4opt_start(&vexa), 0);
  OPT4 &opt = vexa.opt;
  EXPECT_EQ(opt4set_priority(&opt, "\x02\x01\x03"), 3);
  EXPECT_EQ(opt.prio[0], &opt.index_blocks);
  EXPECT_EQ(opt.prio[1], &opt.data_blocks);
  EXPECT_EQ(opt.prio[2], &opt.other_blocks);
  EXPECT_EQ(opt4set_priority(&opt, "\x03\x00\x09"), 3);  // other values keep their entry
  EXPECT_EQ(opt.prio[0], &opt.other_blocks);
  EXPECT_EQ(opt.prio[1], &opt.data_blocks);
  EXPECT_EQ(opt.prio[2], &opt.other_blocks);
}

TEST_F(CacheTest, RecentOperationsSetPrioritiesAndReadAhead) {
  ASSERT_EQ(d4opt_start(&vexa), 0);
  OPT4 &opt = vexa.opt;
  struct Case {
    int16_t ops;
    bool index_first;
    int8_t read_ahead;
    uint8_t reuse;
  } cases[] = {
      {opt4_op_go, false, 0, 0},
      {opt4_op_skip, false, 1, 0},
      {opt4_op_tag_skip, false, 2, 0},
      {opt4_op_go | opt4_op_skip | opt4_op_tag_skip, false, 3, 0},
      {opt4_op_tag_seek, true, 0, 0},
      {opt4_op_tag_seek | opt4_op_skip, true, 0, 0},
      {opt4_op_tag_seek | opt4_op_append, false, 0, 0},
      {opt4_op_write_keys | opt4_op_tag_skip, false, 0, 0},
      {opt4_op_reindex | opt4_op_append, true, 0, 5},
      {opt4_op_start, true, 0, 5},
  };
  for (const Case &c : cases) {
    opt.read_ahead = 7;
    opt.reuse_count = 11;
    opt.recent_ops = c.ops;
    EXPECT_EQ(d4update_prio(&vexa), 0);
    EXPECT_EQ(opt.prio[0], c.index_first ? &opt.index_blocks : &opt.data_blocks) << c.ops;
    EXPECT_EQ(opt.prio[1], c.index_first ? &opt.data_blocks : &opt.index_blocks) << c.ops;
    EXPECT_EQ(opt.prio[2], &opt.other_blocks) << c.ops;
    EXPECT_EQ(opt.read_ahead, c.read_ahead) << c.ops;
    EXPECT_EQ(opt.reuse_count, c.reuse) << c.ops;
    EXPECT_EQ(opt.recent_ops, 0) << c.ops;
    EXPECT_EQ(opt.ops_applied, c.ops) << c.ops;
  }
  // The same operations again change nothing.
  opt.recent_ops = opt4_op_start;
  opt.read_ahead = 7;
  EXPECT_EQ(d4update_prio(&vexa), 0);
  EXPECT_EQ(opt.read_ahead, 7);
  EXPECT_EQ(opt.recent_ops, opt4_op_start);

  opt.recent_ops = 0x100;
  EXPECT_EQ(d4update_prio(&vexa), err4_info);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Invalid mode"), std::string::npos) << joined();
}

// Four one-block buffers: the blocks of the kind last in priority are given up first while
// that kind holds more than keep_min blocks; least recently used first within a kind.
TEST_F(CacheTest, ReuseTakesTheLeastProtectedKindFirst) {
  vexa.block_size = vexa.buffer_size = 1024;
  vexa.cache_memory_max = 6 * 1024;
  FILE4 data, temp;
  open_cached(&data, "data.bin", pattern(8192, 1), 1);
  ASSERT_EQ(vexa.opt.block_count, 4);
  ASSERT_EQ(vexa.opt.keep_min, 1);
  vexa_test::write_file("other.bin", pattern(8192, 2));
  ASSERT_EQ(file4open(&temp, &vexa, "other.bin", 0), 0);
  ASSERT_EQ(file4optimize(&temp, 1, 3), 0);

  char buf[8];
  file4read(&data, 0, buf, 1);
  file4read(&data, 1024, buf, 1);
  file4read(&temp, 0, buf, 1);
  file4read(&temp, 1024, buf, 1);
  ASSERT_EQ(vexa.opt.avail.count, 0);
  file4read(&data, 2048, buf, 1);  // priorities from the start: index, data, other
  EXPECT_EQ(vexa.opt.other_blocks.count, 1);
  EXPECT_EQ(vexa.opt.data_blocks.count, 3);
  EXPECT_EQ(block(&temp, 0), nullptr);  // the older of the two
  EXPECT_NE(block(&temp, 1024), nullptr);

  // Now other blocks are at keep_min: the data blocks give up their oldest.
  file4read(&data, 3072, buf, 1);
  EXPECT_EQ(vexa.opt.other_blocks.count, 1);
  EXPECT_EQ(block(&data, 0), nullptr);
  EXPECT_NE(block(&data, 3072), nullptr);

  // The bytes still come right from every block.
  char got[4];
  EXPECT_EQ(file4read_all(&temp, 1022, got, 4), 0);
  EXPECT_EQ(std::string(got, 4), pattern(8192, 2).substr(1022, 4));
  EXPECT_EQ(file4read_all(&data, 1022, got, 4), 0);
  EXPECT_EQ(std::string(got, 4), pattern(8192, 1).substr(1022, 4));
  EXPECT_EQ(file4close(&data), 0);
  EXPECT_EQ(file4close(&temp), 0);
}

}  // namespace
