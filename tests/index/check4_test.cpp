// The block accounting of i4check: files written by other programs and by this library are
// clean, a block on the free chain is accounted for, and every kind of damage is reported
// with its text: a free chain that loops or leaves the file, a block reached twice, a block
// outside the file's slots, a block neither used nor free.
#include <functional>

#include "reindex_fixture.h"

namespace {

using vexa_test::read_file;
using vexa_test::write_file;

class BlockCheck : public ReindexTest {
 protected:
  // i4check of the index file name of data, opened afresh; its result.
  int16_t check_file(DATA4 *data, const char *name) {
    INDEX4 *index = i4open(data, name);
    EXPECT_NE(index, nullptr) << joined();
    if (!index) return -2;
    int16_t rc = i4check(index);
    int16_t code = e4set(&vexa, 0);
    i4close(index);
    e4set(&vexa, code);
    return rc;
  }
};

TEST_F(BlockCheck, FilesOfOtherProgramsAreClean) {
  if (vexa_test::fixtures_dir().empty()) GTEST_SKIP() << "../shared/fixtures is not present";
  vexa.auto_open = 0;
  for (const char *pair : {"dbase4-mdx/TEST", "xbase64-mdx/PEOPLE"}) {
    std::string base = std::string(pair).substr(std::string(pair).find('/') + 1);
    ASSERT_TRUE(copy_fixture(std::string(pair) + ".DBF"));
    ASSERT_TRUE(copy_fixture(std::string(pair) + ".MDX"));
    DATA4 *data = open_data(base);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(check_file(data, nullptr), 0) << pair << joined();
    EXPECT_TRUE(messages.empty()) << joined();
    close_data(data);
  }
}

// A built file is clean, and stays clean with a block given back to the free chain.
TEST_F(BlockCheck, FreeBlocksAreAccountedFor) {
  INDEX4 *index = every_tag("free", people(600, 1));
  ASSERT_NE(index, nullptr);
  DATA4 *data = index->data;
  EXPECT_EQ(i4check(index), 0) << joined();

  ASSERT_EQ(i4lock(index), 0);
  int32_t block = i4extend(index);
  ASSERT_EQ(block, index->header.eof_block - index->header.block_chunks);
  std::string zeros(static_cast<size_t>(index->header.block_bytes), '\0');
  ASSERT_EQ(file4write(&index->file, block * 512, zeros.data(), static_cast<uint16_t>(zeros.size())), 0);
  ASSERT_EQ(i4shrink(index, block), 0);
  ASSERT_EQ(i4unlock(index), 0);
  EXPECT_EQ(i4check(index), 0) << joined();
  ASSERT_EQ(i4close(index), 0);
  EXPECT_EQ(check_file(data, nullptr), 0) << joined();
  EXPECT_EQ(u32_at(read_file(dir.file("FREE.MDX")), 36), static_cast<uint32_t>(block));
}

TEST_F(BlockCheck, DamageIsReportedWithItsText) {
  INDEX4 *index = name_and_when("hurt", people(600, 2));
  ASSERT_NE(index, nullptr);
  DATA4 *data = index->data;
  ASSERT_EQ(i4close(index), 0);
  const std::string good = read_file(dir.file("HURT.MDX"));
  const uint32_t name_root = u32_at(good, 4 * 512);
  const uint32_t name_child = u32_at(good, name_root * 512 + 8);  // the first block below NAME's root
  const uint32_t end = static_cast<uint32_t>(good.size() / 512);  // the next block after the file

  // One more block after the end, counted by the header, with next pointing at next.
  auto extra_block = [=](std::string &b, uint32_t next, bool on_chain) {
    b.append(1024, '\0');
    put32(b, 32, end + 2);
    put32(b, end * 512 + 4, next);
    if (on_chain) put32(b, 36, end);
  };
  struct Case {
    const char *what;
    std::function<void(std::string &)> patch;
    int16_t code;
    const char *text;
  } cases[] = {
      {"a free chain that loops", [&](std::string &b) { extra_block(b, end, true); }, err4_index,
       "Corrupted Free Block Chain in Index File"},
      {"a free chain that leaves the file", [&](std::string &b) { extra_block(b, 4000, true); }, err4_index,
       "Corrupted Free Block Chain in Index File"},
      {"a free chain into the file head", [&](std::string &b) { extra_block(b, 2, true); }, err4_index,
       "Corrupted Free Block Chain in Index File"},
      {"a free chain to a negative block", [&](std::string &b) { extra_block(b, 0xFFFFFFF0u, true); }, err4_index,
       "Corrupted Free Block Chain in Index File"},
      {"a tree block on the free chain", [&](std::string &b) { put32(b, 36, name_child); }, err4_result,
       "Corrupted Index File in Check"},
      {"two tags with one root", [&](std::string &b) { put32(b, 6 * 512, name_root); }, err4_result,
       "Corrupted Index File in Check"},
      {"a child in the file head", [&](std::string &b) { put32(b, name_root * 512 + 8, 1); }, err4_result,
       "Corrupted Index File in Check"},
      {"a child off the grid", [&](std::string &b) { put32(b, name_root * 512 + 8, name_child + 1); }, err4_result,
       "Corrupted Index File in Check"},
      {"a block neither used nor free", [&](std::string &b) { extra_block(b, 0, false); }, err4_result,
       "Lost Block in Index File"},
      {"blocks behind the end of the index", [&](std::string &b) { b.append(2048, '\0'); }, err4_result,
       "Lost Block in Index File"},
  };
  for (const Case &c : cases) {
    std::string bytes = good;
    c.patch(bytes);
    write_file(dir.file("HURT.MDX"), bytes);
    EXPECT_EQ(check_file(data, nullptr), -1) << c.what;
    EXPECT_EQ(vexa.error_code, c.code) << c.what;
    std::string shown = take_messages();
    EXPECT_NE(shown.find(c.text), std::string::npos) << c.what << ": " << shown;
  }
  // Taking blocks from such a chain is refused as well.
  std::string negative = good;
  extra_block(negative, 0xFFFFFFF0u, true);
  write_file(dir.file("HURT.MDX"), negative);
  index = i4open(data, nullptr);
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(i4lock(index), 0);
  EXPECT_EQ(i4extend(index), -1);
  EXPECT_EQ(vexa.error_code, err4_index);
  take_messages();
  i4close(index);

  write_file(dir.file("HURT.MDX"), good);
  EXPECT_EQ(check_file(data, nullptr), 0) << joined();
}

}  // namespace
