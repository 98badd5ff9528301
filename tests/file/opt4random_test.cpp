// Reads at random through a full cache: they pass it by until their block is read again, a busy
// working set stays, the chain summaries find every block of a crowded chain, and a read that
// runs on from a block it finds by chance reads no buffer ahead.
#include <string>
#include <vector>

#include "cache_fixture.h"

namespace {

constexpr int32_t k_block = 1024;

class RandomReadTest : public CacheTest {
 protected:
  // A data file of blocks blocks in a cache of four one-block buffers.
  void open_small(FILE4 *file, int blocks) {
    vexa.block_size = vexa.buffer_size = k_block;
    vexa.cache_memory_max = 6 * k_block;
    bytes = pattern(size_t(blocks) * k_block);
    open_cached(file, "r.bin", bytes);
    ASSERT_EQ(vexa.opt.block_count, 4);
  }

  // Reads len bytes at pos, checks them, and returns the disk reads it took.
  int read_at(FILE4 *file, int32_t pos, uint16_t len = 50) {
    std::string got(len, '\0');
    int before = reads();
    EXPECT_EQ(file4read_all(file, pos, &got[0], len), 0) << pos << joined();
    EXPECT_EQ(got, bytes.substr(size_t(pos), len)) << pos;
    return reads() - before;
  }

  bool cached(FILE4 *file, int block_number) {
    return block(file, block_number * k_block) != nullptr;
  }

  std::string bytes;
};

TEST_F(RandomReadTest, AReadPassesTheFullCacheByUntilItsBlockIsReadAgain) {
  FILE4 file;
  open_small(&file, 64);
  // While blocks are free, a miss keeps its block.
  for (int b : {0, 10, 20, 30}) EXPECT_EQ(read_at(&file, b * k_block + 100), 1) << b;
  ASSERT_EQ(vexa.opt.avail.count, 0);

  // Full: the record comes from the disk and pushes no block out.
  EXPECT_EQ(read_at(&file, 40 * k_block + 100), 1);
  EXPECT_FALSE(cached(&file, 40));
  for (int b : {0, 10, 20, 30}) EXPECT_TRUE(cached(&file, b)) << b;

  // Read again, the block is kept (the least recently used one makes room), then it serves.
  EXPECT_EQ(read_at(&file, 40 * k_block + 300), 1);
  EXPECT_TRUE(cached(&file, 40));
  EXPECT_FALSE(cached(&file, 0));
  EXPECT_EQ(read_at(&file, 40 * k_block + 600), 0);

  // A read across two missing blocks takes one disk read, and keeps both when repeated.
  EXPECT_EQ(read_at(&file, 51 * k_block - 20), 1);
  EXPECT_FALSE(cached(&file, 50));
  EXPECT_FALSE(cached(&file, 51));
  EXPECT_EQ(read_at(&file, 51 * k_block - 20), 2);
  EXPECT_TRUE(cached(&file, 50));
  EXPECT_TRUE(cached(&file, 51));
  EXPECT_EQ(read_at(&file, 51 * k_block - 20), 0);
  EXPECT_EQ(vexa.opt.data_blocks.count, 4);
  EXPECT_EQ(file4close(&file), 0);
}

TEST_F(RandomReadTest, ABusyWorkingSetStaysCachedThroughReadsOfOtherBlocks) {
  FILE4 file;
  open_small(&file, 64);
  const int working[] = {0, 10, 20, 30};
  for (int b : working) read_at(&file, b * k_block);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read_at(&file, (40 + i) * k_block + 7 * i), 1);
    for (int b : working) EXPECT_EQ(read_at(&file, b * k_block + 11 * i), 0) << b;
  }
  EXPECT_EQ(file4close(&file), 0);
}

// Six blocks in one chain (eight chains for six blocks, hash start 0): more than a summary
// holds. Every block is found without the disk, and once the file is cut the chain is summed
// up again from the blocks that are left.
TEST_F(RandomReadTest, SummariesFindEveryBlockOfACrowdedChain) {
  vexa.block_size = vexa.buffer_size = k_block;
  vexa.cache_memory_max = 8 * k_block;
  bytes = pattern(48 * k_block);
  FILE4 file;
  open_cached(&file, "r.bin", bytes);
  ASSERT_EQ(vexa.opt.block_count, 6);
  ASSERT_EQ(vexa.opt.hash_mask, 7u);
  ASSERT_EQ(file.hash_init, 0);
  const int crowd[] = {0, 8, 16, 24, 32, 40};
  for (int b : crowd) EXPECT_EQ(read_at(&file, b * k_block + 5), 1) << b;
  for (int b : crowd) EXPECT_EQ(read_at(&file, b * k_block + 500), 0) << b;

  ASSERT_EQ(file4len_set(&file, 20 * k_block), 0);
  bytes.resize(20 * k_block);
  for (int b : {24, 32, 40}) EXPECT_FALSE(cached(&file, b)) << b;
  for (int b : {0, 8, 16}) EXPECT_EQ(read_at(&file, b * k_block + 900), 0) << b;
  // Grown again, the chain takes two blocks more, and finds them.
  ASSERT_EQ(file4len_set(&file, 48 * k_block), 0);
  bytes.resize(48 * k_block, '\0');
  for (int b : {24, 32}) {
    EXPECT_EQ(read_at(&file, b * k_block), 1) << b;
    EXPECT_EQ(read_at(&file, b * k_block + 60), 0) << b;
  }
  for (int b : {0, 8, 16, 24, 32}) EXPECT_TRUE(cached(&file, b)) << b;
  EXPECT_EQ(file4close(&file), 0);
}

// A record that runs from a block it happens to find cached into a missing one is read alone;
// one that runs on from the block used last reads a buffer ahead.
TEST_F(RandomReadTest, ARunFromABlockFoundByChanceReadsNoBufferAhead) {
  bytes = pattern(64 * k_block);
  FILE4 file;
  open_cached(&file, "r.bin", bytes);
  for (int b : {10, 20, 30, 40, 50}) EXPECT_EQ(read_at(&file, b * k_block + 100, 10), 1) << b;
  EXPECT_EQ(read_at(&file, 11 * k_block - 5, 10), 1);
  EXPECT_TRUE(cached(&file, 11));
  EXPECT_FALSE(cached(&file, 12));
  EXPECT_EQ(vexa.opt.data_blocks.count, 6);

  EXPECT_EQ(read_at(&file, 12 * k_block - 5, 10), 1);
  for (int b = 12; b < 28; ++b) EXPECT_TRUE(cached(&file, b)) << b;
  EXPECT_FALSE(cached(&file, 28));
  EXPECT_EQ(file4close(&file), 0);
}

// Held writes: a read that passes by sees the gathered blocks written back, and the bytes up to
// the length the cache knows read as zero where the disk does not reach yet.
TEST_F(RandomReadTest, AReadPastTheCacheSeesHeldWrites) {
  FILE4 file;
  open_small(&file, 8);
  ASSERT_EQ(file.write_held, 1);
  for (int b : {0, 2, 4, 6}) read_at(&file, b * k_block);
  ASSERT_EQ(file4write(&file, 20 * k_block, "far", 3), 0);  // takes block 0's place
  bytes.resize(20 * k_block, '\0');
  bytes += "far";
  EXPECT_LT(vexa_test::read_file("r.bin").size(), size_t(20 * k_block));
  EXPECT_EQ(read_at(&file, 15 * k_block + 3), 1);
  EXPECT_FALSE(cached(&file, 15));

  // Changed blocks pushed out wait in the write buffer; a read past the cache writes them first.
  ASSERT_EQ(file4write(&file, 1 * k_block + 10, "one", 3), 0);
  bytes.replace(1 * k_block + 10, 3, "one");
  for (int b : {3, 5, 7, 9, 11}) {
    read_at(&file, b * k_block);
    read_at(&file, b * k_block);
  }
  EXPECT_FALSE(cached(&file, 1));
  EXPECT_GT(vexa.opt.write_blocks, 0);
  EXPECT_EQ(read_at(&file, 1 * k_block), 1);
  EXPECT_EQ(file4close(&file), 0);
  EXPECT_EQ(vexa_test::read_file("r.bin"), bytes);
}

}  // namespace

namespace {

// Records read forward with gaps shorter than half a buffer (those a candidate set selects, in
// record order) are read a buffer ahead: one disk read serves the next ones too. Read backward
// with the same gaps, or far apart, each still takes a read of its own block.
TEST_F(RandomReadTest, ReadsForwardWithShortGapsReadABufferAhead) {
  bytes = pattern(400 * k_block);
  FILE4 file;
  open_cached(&file, "r.bin", bytes);
  ASSERT_EQ(vexa.opt.blocks_per_buffer, 16);
  int forward = 0;
  for (int32_t pos = 100 * k_block; pos < 100 * k_block + 40 * 2100; pos += 2100) forward += read_at(&file, pos, 21);
  EXPECT_EQ(forward, 1 + 83 * 1024 / (16 * 1024));  // the first read reads as before
  int backward = 0;
  for (int32_t pos = 300 * k_block; pos > 300 * k_block - 20 * 2100; pos -= 2100) backward += read_at(&file, pos, 21);
  EXPECT_EQ(backward, 20);
  int far = 0;
  for (int32_t pos = 200 * k_block; pos < 200 * k_block + 5 * 12000; pos += 12000) far += read_at(&file, pos, 21);
  EXPECT_EQ(far, 5);
  EXPECT_EQ(file4close(&file), 0);
}

}  // namespace
