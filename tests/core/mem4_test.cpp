/*
 * Checks the pool allocator and the u4alloc functions beneath it. Pools with equal unit sizes are
 * shared through a registry that outlives a single VEXA4 context, so tests look up headers in its
 * in-use and free lists and count users. Units come from chunks, return to the pool on mem4free,
 * and the chunks go when the last user releases the pool. Failures are provoked by a negative
 * error code, an oversized request or a fault platform that fails a chosen allocation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

#include "core/mem4.h"
#include "d4all.h"
#include "message_capture.h"
#include "plat4_fault.h"

using vexa_test::MessageCapture;

namespace {

bool all_zero(const void *p, size_t n) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

class PoolTest : public testing::Test {
 protected:
  void SetUp() override { d4init(&vexa); }
  VEXA4 vexa;
};

TEST_F(PoolTest, SameUnitSizeSharesOnePoolUntilTheLastRelease) {
  MEM4 *a = mem4create(&vexa, 2, 40, 3, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->users, 1);
  EXPECT_EQ(a->vexa, &vexa);
  VEXA4 other;
  d4init(&other);
  // Sharing keeps the larger of both requests: first units go from 2 to 4, while the expansion
  // stays 3 because 1 is smaller.
  MEM4 *b = mem4create(&other, 4, 40, 1, 0);  // another context, same size
  EXPECT_EQ(b, a);
  EXPECT_EQ(a->users, 2);
  EXPECT_EQ(a->first_units, 4);   // raised
  EXPECT_EQ(a->expand_units, 3);  // kept
  EXPECT_EQ(a->vexa, nullptr);    // shared: no single owner any more
  EXPECT_NE(mem4create(&vexa, 2, 48, 3, 0), a);  // another size: another pool

  // Allocating one unit gives the pool a chunk, so the releases below have something to keep or
  // free.
  void *unit = mem4alloc(a);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(a->chunks.count, 1);
  // a and b are the same pointer, so this drops the users from 2 to 1. The header can still be
  // read after the last release because it moves to the registry's list of free headers.
  mem4release(a);
  EXPECT_EQ(a->users, 1);
  EXPECT_EQ(a->chunks.count, 1);  // still alive
  EXPECT_EQ(l4seek(&vexa::mem4registry().pools_in_use, a), 1);
  mem4release(b);
  EXPECT_EQ(a->chunks.count, 0);  // chunks freed
  EXPECT_EQ(l4seek(&vexa::mem4registry().pools_in_use, a), 0);
  EXPECT_EQ(l4seek(&vexa::mem4registry().pool_headers_free, a), 1);
  mem4release(a);  // a third release of a freed header changes nothing
  EXPECT_EQ(l4seek(&vexa::mem4registry().pool_headers_free, a), 1);
}

TEST_F(PoolTest, PrivatePoolsAreNeverShared) {
  MEM4 *shared = mem4create(&vexa, 1, 64, 1, 0);
  // The last argument 1 asks for a private pool, marked by a user count of -1, so a later request
  // for the same size passes it by.
  MEM4 *mine = mem4create(&vexa, 1, 64, 1, 1);
  EXPECT_NE(mine, shared);
  EXPECT_EQ(mine->users, -1);
  EXPECT_NE(mem4create(&vexa, 1, 64, 1, 0), mine);  // joins the shared one
  EXPECT_EQ(shared->users, 2);
  ASSERT_NE(mem4alloc(mine), nullptr);
  mem4release(mine);  // its first release frees it
  EXPECT_EQ(mine->chunks.count, 0);
  EXPECT_EQ(l4seek(&vexa::mem4registry().pools_in_use, mine), 0);
  mem4release(shared);
  mem4release(shared);
}

TEST_F(PoolTest, UnitsAreZeroedAlignedAndReusedLastInFirstOut) {
  // Three units first and two per expansion: units 4 and 6 each force a new chunk, giving three
  // chunks for seven units.
  MEM4 *pool = mem4create(&vexa, 3, 20, 2, 1);
  std::set<void *> seen;
  void *units[7];
  for (void *&u : units) {
    u = mem4alloc2(pool, &vexa);
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(all_zero(u, 20));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(u) % alignof(std::max_align_t), 0u);
    // The units are dirtied so that the zero check after reuse proves that mem4alloc clears a
    // recycled unit, and not just fresh memory.
    std::memset(u, 0xAB, 20);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_EQ(pool->chunks.count, 3);  // 3 + 2 + 2 units
  // Unit 2 is freed before unit 5, so 5 must come back first.
  mem4free(pool, units[2]);
  mem4free(pool, units[5]);
  EXPECT_EQ(mem4alloc(pool), units[5]);
  void *again = mem4alloc(pool);
  EXPECT_EQ(again, units[2]);
  EXPECT_TRUE(all_zero(again, 20));
  // A null unit or a null pool must be accepted; again still belongs to the pool and goes with it.
  mem4free(pool, nullptr);
  mem4free(nullptr, again);
  mem4release(pool);
}

TEST_F(PoolTest, ASmallUnitStillHoldsItsLink) {
  // One byte is asked for, but a unit must have room for a LINK4, so neighbours lie at least that
  // far apart. Which address is higher is not fixed, hence the subtraction both ways.
  MEM4 *pool = mem4create(&vexa, 4, 1, 4, 1);
  void *a = mem4alloc(pool);
  void *b = mem4alloc(pool);
  EXPECT_GE(static_cast<char *>(a) > static_cast<char *>(b)
                ? static_cast<char *>(a) - static_cast<char *>(b)
                : static_cast<char *>(b) - static_cast<char *>(a),
            static_cast<ptrdiff_t>(sizeof(LINK4)));
  mem4free(pool, a);
  mem4free(pool, b);
  mem4release(pool);
}

// 10 units of 10,000 bytes do not fit one allocation: the chunk takes as many as fit.
TEST_F(PoolTest, AChunkNeverExceedsOneAllocation) {
  // With a limit of 65535 bytes at most six such units fit in a chunk, so eight units need a
  // second one.
  MEM4 *pool = mem4create(&vexa, 10, 10000, 10, 1);
  for (int i = 0; i < 8; ++i) ASSERT_NE(mem4alloc(pool), nullptr) << i;
  EXPECT_EQ(pool->chunks.count, 2);
  mem4release(pool);
}

TEST_F(PoolTest, ANegativeErrorCodeRefusesPools) {
  MEM4 *pool = mem4create(&vexa, 2, 32, 2, 1);
  // With a unit ready to hand out, the null below can come only from the error code and not from a
  // lack of memory.
  mem4free(pool, mem4alloc(pool));  // a free unit is waiting
  vexa.error_code = err4_read;
  EXPECT_EQ(mem4alloc2(pool, &vexa), nullptr);
  EXPECT_EQ(mem4create(&vexa, 2, 32, 2, 0), nullptr);
  MEM4 *none = nullptr;
  EXPECT_EQ(mem4create_alloc(&vexa, &none, 2, 32, 2, 0), nullptr);
  EXPECT_EQ(none, nullptr);
  vexa.error_code = 0;
  EXPECT_NE(mem4alloc2(pool, &vexa), nullptr);
  mem4release(pool);
}

TEST_F(PoolTest, CreateAllocMakesThePoolOnce) {
  MEM4 *pool = nullptr;
  void *a = mem4create_alloc(&vexa, &pool, 2, 72, 2, 1);
  ASSERT_NE(pool, nullptr);
  MEM4 *first = pool;
  // A private pool is never found by its size, so getting the same pool again shows that a
  // non-null pool pointer is reused.
  void *b = mem4create_alloc(&vexa, &pool, 2, 72, 2, 1);
  EXPECT_EQ(pool, first);
  EXPECT_NE(a, b);
  mem4release(pool);
}

TEST_F(PoolTest, OutOfMemorySetsTheCodeSilently) {
  MessageCapture capture;
  MEM4 *pool = mem4create(&vexa, 2, 32, 2, 1);
  vexa::FaultPlatform fault;
  // Armed after the pool exists, so the first allocation to fail is the one for the chunk.
  fault.fail_at(vexa::Plat4Op::alloc, 1, ENOMEM);
  vexa::plat4_install(&fault);
  EXPECT_EQ(mem4alloc2(pool, &vexa), nullptr);
  // The fault object is a local, so it must be uninstalled before it goes out of scope.
  vexa::plat4_install(nullptr);
  EXPECT_EQ(vexa.error_code, err4_memory);
  EXPECT_TRUE(capture.messages.empty());
  mem4release(pool);
}

TEST(Alloc, LimitAndZeroFill) {
  // 65535 bytes is the largest block granted; one more, or a negative size, gives null.
  EXPECT_EQ(u4alloc(65536), nullptr);
  EXPECT_EQ(u4alloc(-1), nullptr);
  char *block = static_cast<char *>(u4alloc(65535));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(all_zero(block, 65535));
  u4free(block);
  u4free(nullptr);
}

TEST(Alloc, FailuresReportOutOfMemory) {
  VEXA4 vexa;
  d4init(&vexa);
  MessageCapture capture;
  // 70000 is over the limit, so this fails without any fault platform.
  EXPECT_EQ(u4alloc_er(&vexa, 70000), nullptr);
  EXPECT_EQ(vexa.error_code, err4_memory);
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.box_text(0), "Error #: -920\nOut of Memory\n");
  EXPECT_EQ(u4alloc_er(nullptr, 70000), nullptr);  // no context: nothing to report to
  EXPECT_EQ(capture.messages.size(), 1u);
}

TEST(Alloc, AgainGrowsAndKeepsTheContents) {
  VEXA4 vexa;
  d4init(&vexa);
  MessageCapture capture;
  char *block = nullptr;
  uint16_t len = 0;
  // block and len are both input and output: a null block with length 0 makes a first allocation,
  // and len then holds the new size.
  ASSERT_EQ(u4alloc_again(&vexa, &block, &len, 4), 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(len, 4);
  std::memcpy(block, "abcd", 4);
  char *old = block;
  EXPECT_EQ(u4alloc_again(&vexa, &block, &len, 4), 0);  // not longer: unchanged
  EXPECT_EQ(u4alloc_again(&vexa, &block, &len, 2), 0);
  EXPECT_EQ(block, old);
  EXPECT_EQ(len, 4);
  ASSERT_EQ(u4alloc_again(&vexa, &block, &len, 1000), 0);
  EXPECT_EQ(len, 1000);
  EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
  // The 4 old bytes are kept and the other 996 of the 1000 are zero.
  EXPECT_TRUE(all_zero(block + 4, 996));

  vexa::FaultPlatform fault;
  fault.fail_at(vexa::Plat4Op::alloc, 1, ENOMEM);
  vexa::plat4_install(&fault);
  char *kept = block;
  // On failure the pointer and length stay as they were, so the caller still owns the old block
  // and has to free it.
  EXPECT_EQ(u4alloc_again(&vexa, &block, &len, 2000), err4_memory);
  vexa::plat4_install(nullptr);
  EXPECT_EQ(block, kept);
  EXPECT_EQ(len, 1000);
  EXPECT_EQ(vexa.error_code, err4_memory);
  EXPECT_EQ(capture.messages.size(), 1u);
  u4free(block);
}

}  // namespace
