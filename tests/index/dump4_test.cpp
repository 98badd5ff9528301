// t4dump: the text of a tag's tree written to a handle, branches only or with the leaves,
// character keys cut to 50 bytes, other keys without their bytes, and a failing write.
#include <fcntl.h>
#include <unistd.h>

#include "platform/plat4.h"
#include "plat4_fault.h"
#include "reindex_fixture.h"

namespace {

using vexa_test::read_file;

class TagDump : public ReindexTest {
 protected:
  // What t4dump writes for tag with the flag leaves, or "(failed)".
  std::string dump(TAG4 *tag, int16_t leaves) {
    std::string name = dir.file("dump.txt");
    int fd = ::open(name.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    int16_t rc = t4dump(tag, static_cast<int16_t>(fd), leaves);
    ::close(fd);
    return rc == 0 ? read_file(name) : "(failed)";
  }
  static std::string line(long number, const std::string &key = "") {
    char text[32];
    std::snprintf(text, sizeof text, "\r\n%10ld      ", number);
    return text + key;
  }
  static std::string heading(bool leaf, long block, int level) {
    char text[80];
    std::snprintf(text, sizeof text, "\r\n\r\n%s B4BLOCK #: %ld   Level %d\r\n\r\n", leaf ? "Leaf" : "Branch", block, level);
    return std::string(text) + (leaf ? "Record Number   Key\r\n" : "FILE4 B4BLOCK      Key\r\n");
  }
  // A table of count rows with one C(100) field K = "k000", "k001" ...; its tag K.
  TAG4 *wide(int count) {
    DATA4 *data = make_data("wide", {{(char *)"K", 'C', 100, 0}, {(char *)"N", 'N', 6, 0}});
    for (int i = 0; data && i < count; i++) {
      EXPECT_EQ(d4append_start(data, 0), 0);
      char text[16];
      std::snprintf(text, sizeof text, "k%03d", i);
      f4assign(d4field(data, "K"), text);
      f4assign_long(d4field(data, "N"), count - i);
      EXPECT_EQ(d4append(data), 0);
    }
    TAG4INFO tags[] = {{(char *)"K", (char *)"K", nullptr, 0, 0},
                       {(char *)"N", (char *)"N", nullptr, 0, 0},
                       {nullptr, nullptr, nullptr, 0, 0}};
    INDEX4 *index = data ? i4create(data, nullptr, tags) : nullptr;
    EXPECT_NE(index, nullptr) << joined();
    return index ? i4tag(index, "K") : nullptr;
  }
  static std::string key_text(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "k%03d", i);
    return ckey(text, 50);
  }
};

TEST_F(TagDump, SingleLeaf) {
  TAG4 *tag = wide(3);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(dump(tag, 0), "\r\n\r\n");
  EXPECT_EQ(dump(tag, 1), "\r\n\r\n" + heading(true, 8, 0) + line(1, key_text(0)) + line(2, key_text(1)) +
                              line(3, key_text(2)));
}

// 91 keys of 100 bytes, 9 to a block: the root (block 32) over a full branch (28) of leaves
// 8 to 26 and the last leaf (30).
TEST_F(TagDump, BranchesAndLeaves) {
  TAG4 *tag = wide(91);
  ASSERT_NE(tag, nullptr);
  std::string root = heading(false, 32, 0) + line(28, key_text(89)) + line(30);
  std::string branch = heading(false, 28, 1);
  for (int leaf = 0; leaf < 9; leaf++) branch += line(8 + 2 * leaf, key_text(9 * leaf + 8));
  branch += line(8 + 2 * 9);
  EXPECT_EQ(dump(tag, 0), "\r\n\r\n" + root + branch);

  std::string with_leaves = "\r\n\r\n" + root + branch;
  for (int leaf = 0; leaf < 10; leaf++) {
    with_leaves += heading(true, 8 + 2 * leaf, 2);
    for (int k = 0; k < 9; k++) with_leaves += line(9 * leaf + k + 1, key_text(9 * leaf + k));
  }
  with_leaves += heading(true, 30, 1) + line(91, key_text(90));
  EXPECT_EQ(dump(tag, 1), with_leaves);
}

// A numeric tag lists numbers alone; a write that fails gives -1 with err4_write.
TEST_F(TagDump, NumericKeysAndFailedWrites) {
  TAG4 *tag = wide(3);
  ASSERT_NE(tag, nullptr);
  TAG4 *n = i4tag(tag->index, "N");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(dump(n, 1), "\r\n\r\n" + heading(true, 10, 0) + line(3) + line(2) + line(1));

  vexa::FaultPlatform faulty;
  faulty.fail_write_at(2);
  vexa::plat4_install(&faulty);
  EXPECT_EQ(dump(tag, 1), "(failed)");
  vexa::plat4_install(nullptr);
  EXPECT_EQ(vexa.error_code, err4_write);
  take_messages();
}

}  // namespace
