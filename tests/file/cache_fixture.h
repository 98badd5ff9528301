// The fixture of the block-cache tests: a fresh directory, a context with its defaults, the
// message boxes collected, and a counting (and, on request, failing) platform.
#ifndef VEXA_TESTS_CACHE_FIXTURE_H
#define VEXA_TESTS_CACHE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d4all.h"
#include "file/opt4.h"
#include "message_capture.h"
#include "plat4_fault.h"
#include "platform/plat4.h"
#include "test_support.h"

class CacheTest : public ::testing::Test, public vexa_test::MessageCapture {
 protected:
  void SetUp() override {
    d4init(&vexa);
    vexa::plat4_install(&fault);
  }
  void TearDown() override {
    d4init_undo(&vexa);
    vexa::plat4_install(nullptr);
  }

  // n bytes of a pattern that differs from block to block and within each block.
  static std::string pattern(size_t n, int seed = 0) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('A' + (i * 7 + i / 1024 + seed) % 26);
    return bytes;
  }

  // Writes bytes to name, opens it exclusively and hands it to the started cache as kind.
  void open_cached(FILE4 *file, const char *name, const std::string &bytes, int16_t kind = 1) {
    vexa_test::write_file(name, bytes);
    vexa.open_exclusive = 1;
    ASSERT_EQ(file4open(file, &vexa, name, 0), 0) << joined();
    ASSERT_EQ(d4opt_start(&vexa), 0);
    ASSERT_EQ(file4optimize(file, 1, kind), 0) << joined();
    ASSERT_EQ(file->cached, 1);
  }

  // The same for a file opened shared, handed to the cache explicitly.
  void open_shared_cached(FILE4 *file, const char *name, const std::string &bytes) {
    vexa_test::write_file(name, bytes);
    ASSERT_EQ(d4opt_start(&vexa), 0);
    ASSERT_EQ(file4open(file, &vexa, name, 0), 0) << joined();
    ASSERT_EQ(file4optimize(file, 1, 1), 0) << joined();
    ASSERT_EQ(file->cached, 1);
  }

  int reads() const { return fault.calls(vexa::Plat4Op::read); }
  int writes() const { return fault.calls(vexa::Plat4Op::write); }

  OPT4BLOCK *block(FILE4 *file, int32_t pos) { return vexa::opt4block_find(file, pos); }

  // The file's counts of cached and of changed blocks agree with its blocks in the cache.
  void expect_counts_exact(FILE4 *file) {
    int32_t blocks = 0, changed = 0;
    for (int32_t i = 0; vexa.opt.blocks && i < vexa.opt.block_count; ++i)
      if (vexa.opt.blocks[i].file == file) {
        ++blocks;
        if (vexa.opt.blocks[i].changed) ++changed;
      }
    EXPECT_EQ(file->opt_blocks, blocks);
    EXPECT_EQ(file->opt_changed, changed);
  }

  vexa_test::TempDir dir;
  VEXA4 vexa;
  vexa::FaultPlatform fault;
};

#endif
