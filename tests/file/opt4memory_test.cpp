// Short of memory, the cache gives its buffers back so that an allocation can be tried once
// more, and starts again with whatever is left.
#include <cerrno>
#include <string>

#include "cache_fixture.h"

using vexa::Plat4Op;

TEST_F(CacheTest, AFailedAllocationIsTriedAgainWithTheCachesMemory) {
  struct Case {
    int failures;  // allocations refused in a row
    bool served;
  } cases[] = {{1, true}, {2, false}};
  for (const Case &c : cases) {
    FILE4 file;
    open_cached(&file, "spare.bin", pattern(4096));
    const std::string changed = pattern(100, 5);
    ASSERT_EQ(file4write(&file, 0, changed.data(), 100), 0);
    ASSERT_NE(vexa_test::read_file("spare.bin").substr(0, 100), changed);  // held by the cache

    fault.fail_at(Plat4Op::alloc, 1, ENOMEM, c.failures);
    void *block = u4alloc_free(&vexa, 1000);
    EXPECT_EQ(block != nullptr, c.served) << c.failures;
    u4free(block);
    // The blocks were written back when the cache gave its buffers up; it runs again.
    EXPECT_EQ(vexa_test::read_file("spare.bin").substr(0, 100), changed) << c.failures;
    EXPECT_GT(vexa.opt.buffer_count, 0) << c.failures;
    EXPECT_EQ(file.cached, 1) << c.failures;
    EXPECT_EQ(vexa.error_code, 0) << joined();
    EXPECT_EQ(file4close(&file), 0);
    ASSERT_EQ(d4opt_suspend(&vexa), 0);
  }
}

TEST_F(CacheTest, WithNoCacheRunningAFailedAllocationIsNotTriedAgain) {
  for (VEXA4 *context : {&vexa, static_cast<VEXA4 *>(nullptr)}) {
    fault.fail_at(Plat4Op::alloc, 1, ENOMEM);
    int before = fault.calls(Plat4Op::alloc);
    EXPECT_EQ(u4alloc_free(context, 1000), nullptr);
    EXPECT_EQ(fault.calls(Plat4Op::alloc) - before, 1);
  }
  EXPECT_EQ(vexa.error_code, 0);
  EXPECT_TRUE(messages.empty()) << joined();
}
