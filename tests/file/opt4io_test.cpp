// Reading and writing through the cache: blocks, read-ahead, cutting, held and gathered
// writes, write-back failures, memory-only temporary files and re-reads past the cache.
#include <dirent.h>

#include <algorithm>
#include <random>

#include "cache_fixture.h"

namespace {

// Names in the current directory that start with TEMP.
std::vector<std::string> temp_files() {
  std::vector<std::string> names;
  if (DIR *d = opendir(".")) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name).rfind("TEMP", 0) == 0) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

TEST_F(CacheTest, ThreeBytesAt1023UseTwoBlocks) {
  FILE4 file;
  std::string bytes = pattern(4096);
  open_cached(&file, "f.bin", bytes);
  char buf[3];
  int before = reads();
  EXPECT_EQ(file4read(&file, 1023, buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), bytes.substr(1023, 3));
  EXPECT_EQ(reads() - before, 2);
  EXPECT_EQ(vexa.opt.avail.count, 928 - 2);
  ASSERT_NE(block(&file, 0), nullptr);
  ASSERT_NE(block(&file, 1024), nullptr);
  EXPECT_EQ(block(&file, 0)->len, 1024);

  // Served from the blocks now; a read past the end gives what is there.
  before = reads();
  char tail[200];
  EXPECT_EQ(file4read(&file, 1000, buf, 3), 3u);
  EXPECT_EQ(file4read(&file, 4000, tail, 200), 96u);
  EXPECT_EQ(std::string(tail, 96), bytes.substr(4000));
  EXPECT_EQ(reads() - before, 2);  // the block at 3072, and the empty one behind the end
  EXPECT_NE(file4read_all(&file, 4000, tail, 200), 0);
  EXPECT_EQ(vexa.error_code, err4_read);
  e4set(&vexa, 0);
  EXPECT_EQ(file4close(&file), 0);
}

TEST_F(CacheTest, CutTo1500Keeps476BytesInTheBlockAt1024) {
  FILE4 file;
  open_cached(&file, "f.bin", pattern(4096));
  char buf[4096];
  ASSERT_EQ(file4read_all(&file, 0, buf, 4096), 0);
  ASSERT_EQ(file4len_set(&file, 1500), 0);
  ASSERT_NE(block(&file, 1024), nullptr);
  EXPECT_EQ(block(&file, 1024)->len, 476);
  EXPECT_EQ(block(&file, 2048), nullptr);
  EXPECT_EQ(block(&file, 3072), nullptr);
  EXPECT_EQ(file4len(&file), 1500);
  EXPECT_EQ(file4read(&file, 1000, buf, 1000), 500u);

  // Growing again gives zero bytes, in the cache as on the disk.
  ASSERT_EQ(file4len_set(&file, 2000), 0);
  char grown[500];
  ASSERT_EQ(file4read_all(&file, 1500, grown, 500), 0);
  EXPECT_EQ(std::string(grown, 500), std::string(500, '\0'));
  EXPECT_EQ(file4close(&file), 0);
  EXPECT_EQ(vexa_test::read_file("f.bin"), pattern(4096).substr(0, 1500) + std::string(500, '\0'));
}

TEST_F(CacheTest, ReadAheadInstallsABufferOfBlocksWithOneRead) {
  FILE4 file;
  std::string bytes = pattern(40000);
  open_cached(&file, "f.bin", bytes);
  vexa.opt.read_ahead = 1;
  char buf[1024];
  int before = reads();
  ASSERT_EQ(file4read_all(&file, 0, buf, 10), 0);
  EXPECT_EQ(reads() - before, 1);
  for (int32_t pos = 0; pos < 16 * 1024; pos += 1024) EXPECT_NE(block(&file, pos), nullptr) << pos;
  EXPECT_EQ(block(&file, 16 * 1024), nullptr);
  EXPECT_EQ(vexa.opt.data_blocks.count, 16);
  // Installed from the last block to the first: block 1 is the most recently used after the
  // block just read.
  void *last = l4last(&vexa.opt.data_blocks);
  EXPECT_EQ(vexa::opt4block_of_lru(last)->pos, 0);
  EXPECT_EQ(vexa::opt4block_of_lru(l4prev(&vexa.opt.data_blocks, last))->pos, 1024);
  for (int32_t pos = 0; pos < 16 * 1024; pos += 1024) {
    ASSERT_EQ(file4read_all(&file, pos, buf, 1024), 0);
    ASSERT_EQ(std::string(buf, 1024), bytes.substr(pos, 1024)) << pos;
  }
  EXPECT_EQ(reads() - before, 1);

  // Backwards: the block after the missing one is cached, so the chunk ends with it.
  ASSERT_EQ(file4read_all(&file, 36 * 1024, buf, 10), 0);  // 36..39 (the file ends in 39)
  before = reads();
  ASSERT_EQ(file4read_all(&file, 35 * 1024, buf, 1024), 0);
  EXPECT_EQ(std::string(buf, 1024), bytes.substr(35 * 1024, 1024));
  EXPECT_EQ(reads() - before, 1);
  for (int32_t blk = 20; blk <= 35; ++blk) EXPECT_NE(block(&file, blk * 1024), nullptr) << blk;
  EXPECT_EQ(block(&file, 19 * 1024), nullptr);
  // The end of the file: its last block holds what is left.
  ASSERT_NE(block(&file, 39 * 1024), nullptr);
  EXPECT_EQ(block(&file, 39 * 1024)->len, 40000 - 39 * 1024);

  // Index files do not read ahead for read_ahead 1.
  FILE4 index;
  vexa_test::write_file("i.bin", bytes);
  ASSERT_EQ(file4open(&index, &vexa, "i.bin", 0), 0);
  ASSERT_EQ(file4optimize(&index, 1, 2), 0);
  ASSERT_EQ(file4read_all(&index, 0, buf, 10), 0);
  EXPECT_EQ(vexa.opt.index_blocks.count, 1);
  EXPECT_EQ(file4close(&index), 0);
  EXPECT_EQ(file4close(&file), 0);
}

// A data file read record after record, forwards or backwards, reads a buffer ahead at each
// block it enters, whatever read_ahead says; scattered reads and index files read block by block.
TEST_F(CacheTest, ReadingRecordAfterRecordReadsAhead) {
  std::string bytes = pattern(40000);
  struct Case {
    int16_t kind;
    int32_t width;  // bytes per read, one after the other from the start (or the end)
    bool backwards;
    int disk_reads;
  } cases[] = {
      {1, 50, false, 4},  // blocks 0, 1-16, 17-32, 33-39: records run across the block ends
      {1, 64, false, 4},  // the same with records that never do
      {1, 50, true, 4},   // 39, 23-38, 7-22, 0-6
      {1, 64, true, 4},
      {2, 50, false, 40},  // an index file: a block a read
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.width << (c.backwards ? " backwards" : ""));
    FILE4 file;
    open_cached(&file, "f.bin", bytes, c.kind);
    ASSERT_EQ(vexa.opt.read_ahead, 0);
    int before = reads();
    int32_t count = (40000 + c.width - 1) / c.width;
    char buf[64];
    for (int32_t i = 0; i < count; ++i) {
      int32_t pos = (c.backwards ? count - 1 - i : i) * c.width;
      uint16_t n = file4read(&file, pos, buf, static_cast<uint16_t>(c.width));
      ASSERT_EQ(std::string(buf, n), bytes.substr(pos, c.width)) << pos;
    }
    EXPECT_EQ(reads() - before, c.disk_reads);
    EXPECT_EQ(file4close(&file), 0);
  }

  // Reads that land away from the blocks used last read just their blocks.
  FILE4 file;
  open_cached(&file, "f.bin", bytes);
  int before = reads();
  for (int32_t blk : {0, 10, 20, 30, 5, 15, 25, 35, 2}) {
    char buf[50];
    ASSERT_EQ(file4read_all(&file, blk * 1024 + 100, buf, 50), 0);
    ASSERT_EQ(std::string(buf, 50), bytes.substr(blk * 1024 + 100, 50));
  }
  EXPECT_EQ(reads() - before, 9);
  EXPECT_EQ(vexa.opt.data_blocks.count, 9);
  EXPECT_EQ(file4close(&file), 0);
}

// The way out of the cache: a flush, closing the file, or suspending the cache.
TEST_F(CacheTest, HeldWritesReachTheDiskOnlyWhenFlushedClosedOrSuspended) {
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    FILE4 file;
    std::string before = pattern(5000);
    open_cached(&file, "f.bin", before);
    ASSERT_EQ(file.write_held, 1);  // cache_write_default -1: an exclusive file holds writes
    std::string change = pattern(3000, 9);
    int writes_before = writes();
    ASSERT_EQ(file4write(&file, 1500, change.data(), 3000), 0);
    ASSERT_EQ(file4write(&file, 5000, "END", 3), 0);
    EXPECT_EQ(writes() - writes_before, 0);
    EXPECT_EQ(vexa_test::read_file("f.bin"), before);
    EXPECT_EQ(file4len(&file), 5003);
    char buf[3];
    ASSERT_EQ(file4read_all(&file, 5000, buf, 3), 0);
    EXPECT_EQ(std::string(buf, 3), "END");

    int16_t rc = way == 0 ? file4flush(&file) : way == 1 ? file4close(&file) : d4opt_suspend(&vexa);
    EXPECT_EQ(rc, 0);
    std::string expect = before.substr(0, 1500) + change + before.substr(4500, 500) + "END";
    EXPECT_EQ(vexa_test::read_file("f.bin"), expect);
    // Neighbouring changed blocks went out in one write.
    EXPECT_EQ(writes() - writes_before, 1);
    EXPECT_EQ(file4close(&file), 0);  // a second close is harmless
    EXPECT_EQ(d4opt_suspend(&vexa), 0);
  }
}

TEST_F(CacheTest, FlushAllWritesEveryFileAndDropsEveryBlock) {
  FILE4 one, two;
  open_cached(&one, "one.bin", pattern(2048, 1));
  vexa_test::write_file("two.bin", pattern(2048, 2));
  ASSERT_EQ(file4open(&two, &vexa, "two.bin", 0), 0);
  ASSERT_EQ(file4optimize(&two, 1, 2), 0);
  ASSERT_EQ(file4write(&one, 1000, "first", 5), 0);
  ASSERT_EQ(file4write(&two, 2040, "second file", 11), 0);
  EXPECT_EQ(opt4flush_all(&vexa.opt, 0), 0);
  EXPECT_EQ(vexa_test::read_file("one.bin").substr(1000, 5), "first");
  EXPECT_EQ(vexa_test::read_file("two.bin").substr(2040), "second file");
  EXPECT_LT(vexa.opt.avail.count, vexa.opt.block_count);
  EXPECT_EQ(opt4flush_all(&vexa.opt, 1), 0);
  EXPECT_EQ(vexa.opt.avail.count, vexa.opt.block_count);
  EXPECT_EQ(file4close(&one), 0);
  EXPECT_EQ(file4close(&two), 0);
}

TEST_F(CacheTest, WritesOfASharedFileAreHeldOnlyWhileItIsLocked) {
  FILE4 file;
  open_shared_cached(&file, "f.bin", pattern(2048));
  ASSERT_EQ(file4optimize_write(&file, 1), 0);
  EXPECT_EQ(file.write_held, 0);
  ASSERT_EQ(file4write(&file, 10, "unlocked", 8), 0);
  EXPECT_EQ(vexa_test::read_file("f.bin").substr(10, 8), "unlocked");

  ASSERT_EQ(file4lock(&file, 0xEFFFFFFF, 1), 0);
  EXPECT_EQ(file.write_held, 1);
  ASSERT_EQ(file4write(&file, 100, "held", 4), 0);
  EXPECT_EQ(vexa_test::read_file("f.bin").substr(100, 4), pattern(2048).substr(100, 4));
  // Released: the held bytes are on the disk before another program can take the lock.
  ASSERT_EQ(file4unlock(&file, 0xEFFFFFFF, 1), 0);
  EXPECT_EQ(file.write_held, 0);
  EXPECT_EQ(vexa_test::read_file("f.bin").substr(100, 4), "held");
  EXPECT_EQ(file4close(&file), 0);
}

TEST_F(CacheTest, WriteModeZeroWritesTheBlocksAndStopsHolding) {
  FILE4 file;
  open_cached(&file, "f.bin", pattern(1024));
  ASSERT_EQ(file4write(&file, 0, "held", 4), 0);
  EXPECT_EQ(vexa_test::read_file("f.bin").substr(0, 4), pattern(1024).substr(0, 4));
  ASSERT_EQ(file4optimize_write(&file, 0), 0);
  EXPECT_EQ(vexa_test::read_file("f.bin").substr(0, 4), "held");
  EXPECT_EQ(file.write_held, 0);
  ASSERT_EQ(file4write(&file, 4, "next", 4), 0);
  EXPECT_EQ(vexa_test::read_file("f.bin").substr(0, 8), "heldnext");
  EXPECT_EQ(file4close(&file), 0);
}

TEST_F(CacheTest, AFailedWriteBackReportsTheErrorAndKeepsTheBlocksChanged) {
  FILE4 file;
  std::string before = pattern(3072);
  open_cached(&file, "f.bin", before);
  ASSERT_EQ(file4write(&file, 0, pattern(3072, 5).data(), 3072), 0);
  fault.fail_write_at(1);
  EXPECT_LT(file4flush(&file), 0);
  EXPECT_EQ(vexa.error_code, err4_write);
  EXPECT_EQ(messages.size(), 1u) << joined();
  for (int32_t pos = 0; pos < 3072; pos += 1024) {
    ASSERT_NE(block(&file, pos), nullptr);
    EXPECT_EQ(block(&file, pos)->changed, 1) << pos;
  }
  EXPECT_EQ(vexa_test::read_file("f.bin"), before);

  // Once the error is cleared, the next flush writes them.
  e4set(&vexa, 0);
  EXPECT_EQ(file4flush(&file), 0);
  EXPECT_EQ(vexa_test::read_file("f.bin"), pattern(3072, 5));
  EXPECT_EQ(block(&file, 0)->changed, 0);

  // Leaving the cache and suspending it report their own codes on top.
  ASSERT_EQ(file4write(&file, 0, "x", 1), 0);
  fault.fail_write_at(1);
  EXPECT_EQ(d4opt_suspend(&vexa), err4_opt_removal);
  e4set(&vexa, 0);
  EXPECT_EQ(file4close(&file), 0);
}

// The file leaves the cache even when its blocks cannot be written: none of them is left
// behind to be written later to a file that is gone.
TEST_F(CacheTest, ClosingAfterAFailedWriteBackLeavesNoBlockBehind) {
  FILE4 file;
  open_cached(&file, "f.bin", pattern(3072));
  ASSERT_EQ(file4write(&file, 0, pattern(3072, 5).data(), 3072), 0);
  fault.fail_write_at(1);
  EXPECT_EQ(file4close(&file), -1);
  EXPECT_EQ(vexa.error_code, err4_write);
  e4set(&vexa, 0);
  EXPECT_EQ(vexa.opt.avail.count, vexa.opt.block_count);
  EXPECT_EQ(vexa.opt.files.count, 0);
  EXPECT_EQ(vexa.opt.write_blocks, 0);
  EXPECT_EQ(vexa_test::read_file("f.bin"), pattern(3072));
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(CacheTest, MemoryOnlyTemporaryFilesNeverTouchTheDisk) {
  ASSERT_EQ(d4opt_start(&vexa), 0);
  FILE4 temp;
  char name[13] = "untouched";
  int creates = fault.calls(vexa::Plat4Op::create);
  ASSERT_EQ(file4temp(&temp, &vexa, name, 1), 0);
  EXPECT_EQ(temp.on_disk, 0);
  EXPECT_EQ(temp.cached, 1);
  EXPECT_EQ(temp.cache_type, 3);
  EXPECT_STREQ(name, "untouched");
  EXPECT_EQ(file4len(&temp), 0);
  std::string bytes = pattern(20000, 3);
  ASSERT_EQ(file4write(&temp, 0, bytes.data(), 20000), 0);
  EXPECT_EQ(file4len(&temp), 20000);
  std::string back(20000, '\0');
  ASSERT_EQ(file4read_all(&temp, 0, &back[0], 20000), 0);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(file4close(&temp), 0);
  EXPECT_EQ(fault.calls(vexa::Plat4Op::create) - creates, 0);
  EXPECT_EQ(writes(), 0);
  EXPECT_TRUE(temp_files().empty());
}

// Suspending the cache writes a memory-only file out: it becomes a TEMPnnnn.TMP file with
// its bytes, removed on close.
TEST_F(CacheTest, MemoryOnlyTemporaryFileMovesToDiskWhenItsBlocksMustBeWritten) {
  fault.fake_clock(1234);
  ASSERT_EQ(d4opt_start(&vexa), 0);
  FILE4 temp;
  ASSERT_EQ(file4temp(&temp, &vexa, nullptr, 1), 0);
  std::string bytes = pattern(5000, 4);
  ASSERT_EQ(file4write(&temp, 0, bytes.data(), 5000), 0);
  ASSERT_EQ(d4opt_suspend(&vexa), 0) << joined();
  EXPECT_EQ(temp.on_disk, 1);
  EXPECT_EQ(temp.cached, 0);
  ASSERT_NE(temp.name, nullptr);
  std::vector<std::string> names = temp_files();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], temp.name);
  EXPECT_EQ(vexa_test::read_file(names[0]), bytes);
  EXPECT_EQ(file4len(&temp), 5000);
  EXPECT_EQ(file4close(&temp), 0);
  EXPECT_TRUE(temp_files().empty());
}

// The sequential writer hands the buffers of a file that holds writes to the cache.
TEST_F(CacheTest, SequentialWriterKeepsHeldWritesInTheCache) {
  std::string bytes = pattern(10000, 8);
  char area[4096];
  FILE4 file, temp;
  open_cached(&file, "f.bin", pattern(3000));
  ASSERT_EQ(file4temp(&temp, &vexa, nullptr, 1), 0);
  for (FILE4 *f : {&file, &temp}) {
    FILE4SEQ_WRITE seq;
    file4seq_write_init(&seq, f, 0, area, sizeof area);
    ASSERT_EQ(file4seq_write(&seq, bytes.data(), 10000), 0) << joined();
    ASSERT_EQ(file4seq_write_flush(&seq), 0) << joined();
    EXPECT_EQ(file4len(f), 10000);
    std::string back(10000, '\0');
    ASSERT_EQ(file4read_all(f, 0, &back[0], 10000), 0);
    EXPECT_EQ(back, bytes);
  }
  EXPECT_EQ(vexa_test::read_file("f.bin"), pattern(3000));
  EXPECT_EQ(temp.on_disk, 0);
  EXPECT_EQ(file4close(&file), 0);
  EXPECT_EQ(file4close(&temp), 0);
  EXPECT_EQ(vexa_test::read_file("f.bin"), bytes);
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(CacheTest, ReadDirectReadsUnchangedBlocksOfASharedFileFromDisk) {
  FILE4 file;
  open_shared_cached(&file, "f.bin", pattern(1500));
  char buf[8];
  ASSERT_EQ(file4read_all(&file, 0, buf, 5), 0);
  ASSERT_EQ(file4read_all(&file, 1030, buf, 8), 0);

  // Another program rewrites bytes and appends.
  std::string other = pattern(1500);
  other.replace(1030, 8, "changed!");
  other += "appended";
  vexa_test::write_file("f.bin", other);
  ASSERT_EQ(file4read_all(&file, 1030, buf, 8), 0);
  EXPECT_EQ(std::string(buf, 8), pattern(1500).substr(1030, 8));  // the cached block
  vexa.opt.read_direct = 1;
  ASSERT_EQ(file4read_all(&file, 1030, buf, 8), 0);
  EXPECT_EQ(std::string(buf, 8), "changed!");
  ASSERT_EQ(file4read_all(&file, 1500, buf, 8), 0);
  EXPECT_EQ(std::string(buf, 8), "appended");
  vexa.opt.read_direct = 0;

  // A refresh drops the blocks, so the next read sees the disk too.
  other.replace(0, 5, "fresh");
  vexa_test::write_file("f.bin", other);
  ASSERT_EQ(file4read_all(&file, 0, buf, 5), 0);
  EXPECT_EQ(std::string(buf, 5), pattern(1500).substr(0, 5));
  ASSERT_EQ(file4refresh(&file), 0);
  ASSERT_EQ(file4read_all(&file, 0, buf, 5), 0);
  EXPECT_EQ(std::string(buf, 5), "fresh");
  EXPECT_EQ(file4close(&file), 0);
}

// A cache of four one-block buffers, smaller than the transfers: reads and writes go in
// pieces, evicted changed blocks are written back, and the bytes stay right.
TEST_F(CacheTest, TransfersLargerThanTheCacheKeepTheirBytes) {
  vexa.block_size = vexa.buffer_size = 1024;
  vexa.cache_memory_max = 6 * 1024;
  FILE4 file;
  open_cached(&file, "f.bin", "");
  ASSERT_EQ(vexa.opt.block_count, 4);
  std::string bytes = pattern(20000, 6);
  ASSERT_EQ(file4write(&file, 0, bytes.data(), 20000), 0);
  ASSERT_EQ(file4write(&file, 19990, "0123456789ABCDEF", 16), 0);
  bytes.replace(19990, 10, "0123456789");
  bytes += "ABCDEF";
  std::string back(bytes.size(), '\0');
  ASSERT_EQ(file4read_all(&file, 0, &back[0], static_cast<uint16_t>(bytes.size())), 0);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(file4close(&file), 0);
  EXPECT_EQ(vexa_test::read_file("f.bin"), bytes);
}

}  // namespace

namespace {

// Random reads, writes, cuts and flushes against a copy of the bytes kept in memory, through
// small caches: one-block buffers, and four-block buffers reading ahead; held writes or not;
// and a memory-only temporary file, which moves to the disk when blocks must be written.
TEST_F(CacheTest, RandomTransfersAgreeWithAPlainCopy) {
  struct Setup {
    uint16_t block, buffer;
    int8_t read_ahead;
    int16_t write_mode;
    bool temp;
  } setups[] = {{1024, 1024, 0, 1, false}, {512, 2048, 1, 1, false}, {512, 2048, 1, 0, false},
                {1024, 4096, 1, -1, false}, {1024, 2048, 0, 1, true}};
  std::mt19937 rng(4242);
  fault.fake_clock(5000);
  for (const Setup &s : setups) {
    SCOPED_TRACE(s.buffer);
    vexa.block_size = s.block;
    vexa.buffer_size = s.buffer;
    vexa.cache_memory_max = 6 * s.buffer;
    std::string copy = pattern(9000, s.block);
    FILE4 file;
    if (s.temp) {
      ASSERT_EQ(d4opt_start(&vexa), 0);
      ASSERT_EQ(file4temp(&file, &vexa, nullptr, 1), 0);
      ASSERT_EQ(file4write(&file, 0, copy.data(), static_cast<uint16_t>(copy.size())), 0);
    } else {
      open_cached(&file, "r.bin", copy);
    }
    vexa.opt.read_ahead = s.read_ahead;
    ASSERT_EQ(file4optimize_write(&file, s.write_mode), 0);
    for (int step = 0; step < 3000; ++step) {
      uint32_t what = rng() % 10;
      int32_t pos = static_cast<int32_t>(rng() % 12000);
      uint16_t len = static_cast<uint16_t>(rng() % 3000);
      if (what < 4) {
        std::string got(len, '\0');
        uint16_t n = file4read(&file, pos, &got[0], len);
        size_t expect = pos < int32_t(copy.size()) ? std::min<size_t>(len, copy.size() - pos) : 0;
        ASSERT_EQ(n, expect) << step;
        ASSERT_EQ(got.substr(0, n), copy.substr(std::min<size_t>(pos, copy.size()), n)) << step;
      } else if (what < 8) {
        std::string bytes = pattern(len, step);
        ASSERT_EQ(file4write(&file, pos, bytes.data(), len), 0) << step;
        if (copy.size() < size_t(pos) + len) copy.resize(size_t(pos) + len, '\0');
        copy.replace(pos, len, bytes);
      } else if (what == 8) {
        int32_t cut = static_cast<int32_t>(rng() % 11000);
        ASSERT_EQ(file4len_set(&file, cut), 0) << step;
        copy.resize(cut, '\0');
      } else {
        ASSERT_EQ(file4flush(&file), 0) << step;
        if (file.on_disk) {
          ASSERT_EQ(vexa_test::read_file(s.temp ? file.name : "r.bin"), copy) << step;
        }
      }
      ASSERT_EQ(file4len(&file), int32_t(copy.size())) << step;
      expect_counts_exact(&file);
    }
    bool temp_on_disk = file.on_disk;
    ASSERT_EQ(file4close(&file), 0);
    if (s.temp) {
      EXPECT_TRUE(temp_on_disk);
      EXPECT_TRUE(temp_files().empty());
    } else {
      EXPECT_EQ(vexa_test::read_file("r.bin"), copy);
    }
    EXPECT_EQ(d4opt_suspend(&vexa), 0);
    EXPECT_TRUE(messages.empty()) << joined();
  }
}

}  // namespace

namespace {

// Two files share the list of their kind; a flush of one writes all of its changed blocks and
// none of the other's, also after write-backs that failed, and the counts a flush relies on
// stay exact through writes, failures, cuts, reuse of blocks and refreshes.
TEST_F(CacheTest, AFlushWritesEveryChangedBlockOfItsFileAndNoneOfAnother) {
  vexa.block_size = 512;
  vexa.buffer_size = 2048;
  vexa.cache_memory_max = 8 * 2048;
  FILE4 a, b;
  std::string copy_a = pattern(6000, 1), copy_b = pattern(6000, 2);
  open_cached(&a, "a.bin", copy_a);
  vexa_test::write_file("b.bin", copy_b);
  ASSERT_EQ(file4open(&b, &vexa, "b.bin", 0), 0) << joined();
  ASSERT_EQ(file4optimize(&b, 1, 1), 0);
  ASSERT_EQ(file4optimize_write(&a, 1), 0);
  ASSERT_EQ(file4optimize_write(&b, 1), 0);
  std::mt19937 rng(77);
  for (int step = 0; step < 2000; ++step) {
    SCOPED_TRACE(step);
    bool first = rng() % 2;
    FILE4 *f = first ? &a : &b;
    std::string &copy = first ? copy_a : copy_b;
    std::string &other = first ? copy_b : copy_a;
    const char *name = first ? "a.bin" : "b.bin";
    uint32_t what = rng() % 12;
    int32_t pos = static_cast<int32_t>(rng() % 7000);
    if (what < 6) {
      uint16_t len = static_cast<uint16_t>(1 + rng() % 1500);
      std::string bytes = pattern(len, step);
      ASSERT_EQ(file4write(f, pos, bytes.data(), len), 0);
      if (copy.size() < size_t(pos) + len) copy.resize(size_t(pos) + len, '\0');
      copy.replace(pos, len, bytes);
    } else if (what < 8) {
      std::string got(700, '\0');
      uint16_t n = file4read(f, pos, &got[0], 700);
      ASSERT_EQ(got.substr(0, n), copy.substr(std::min<size_t>(pos, copy.size()), n));
    } else if (what == 8) {
      int32_t cut = static_cast<int32_t>(rng() % 6500);
      ASSERT_EQ(file4len_set(f, cut), 0);
      copy.resize(cut, '\0');
    } else if (what == 9) {
      // Blocks gathered from reuse go out first: the failing write is one of f's own.
      ASSERT_EQ(opt4flush_write_buffer(&vexa.opt), 0);
      fault.reset();
      fault.fail_write_at(1);
      file4flush(f);
      e4set(&vexa, 0);
      fault.reset();
      messages.clear();
    } else {
      ASSERT_EQ(file4low_flush(f, what == 10 ? 0 : 1), 0);
      ASSERT_EQ(vexa_test::read_file(name), copy);
      EXPECT_EQ(f->opt_changed, 0);
      std::string other_got(other.size(), '\0');
      ASSERT_EQ(file4read_all(first ? &b : &a, 0, &other_got[0], static_cast<uint16_t>(other.size())), 0);
      ASSERT_EQ(other_got, other);
    }
    expect_counts_exact(&a);
    expect_counts_exact(&b);
  }
  ASSERT_EQ(file4close(&a), 0);
  ASSERT_EQ(file4close(&b), 0);
  EXPECT_EQ(vexa_test::read_file("a.bin"), copy_a);
  EXPECT_EQ(vexa_test::read_file("b.bin"), copy_b);
}

}  // namespace
