// The dump of a tag's tree as text to a handle, block by block from the root: each branch
// (and, when asked, each leaf) with its heading, then one line per entry, then the blocks
// below a branch one level deeper.
//
//   \r\n\r\nBranch B4BLOCK #: 12   Level 0\r\n\r\n
//   FILE4 B4BLOCK      Key\r\n
//   \r\n         8      ALPHA                  (number in 10 places, 6 blanks, key bytes)
//   \r\n        10                             (the rightmost child: its number alone)
//
// Character keys show at most 50 of their bytes; other keys show none.
#include <cstdio>
#include <cstring>

#include "core/export.h"
#include "index/index4format.h"
#include "platform/plat4.h"

namespace vexa {

namespace {

constexpr size_t t4dump_line = 200;       // bytes of one formatted text
constexpr int16_t t4dump_key_bytes = 50;  // key bytes shown of a character key

// Writes len bytes at the handle's position; 0, or err4_write reported.
int16_t t4dump_write(TAG4 *tag, int16_t hand, const void *bytes, size_t len) {
  if (len == 0) return 0;
  int64_t put = plat4().write(hand, plat4_pos_current, bytes, len);
  if (put == static_cast<int64_t>(len)) return 0;
  return e4describe(tag->vexa, err4_write, "t4dump()", tag->alias, nullptr);
}

int16_t t4dump_text(TAG4 *tag, int16_t hand, const char *format, long number, int level = 0) {
  char text[t4dump_line];
  int n = std::snprintf(text, sizeof text, format, number, level);
  if (n < 0) return -1;
  return t4dump_write(tag, hand, text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

// Dumps the block below the current one (the root for an empty path) and everything under it.
int16_t t4dump_block(TAG4 *tag, int16_t hand, int16_t leaves, int level) {
  int16_t rc = t4down(tag);
  if (rc != 0) return -1;
  B4BLOCK *block = t4block(tag);
  B4View view(block);
  const int16_t count = view.key_count();
  const bool leaf = view.leaf();
  if (!leaf || leaves) {
    const char *heading = leaf ? "\r\n\r\nLeaf B4BLOCK #: %ld   Level %d\r\n\r\n"
                               : "\r\n\r\nBranch B4BLOCK #: %ld   Level %d\r\n\r\n";
    if (t4dump_text(tag, hand, heading, block->block_no, level) < 0 ||
        t4dump_text(tag, hand, leaf ? "Record Number   Key\r\n" : "FILE4 B4BLOCK      Key\r\n", 0) < 0)
      return -1;
    const int16_t shown = tag->header.key_type == 'C'
                              ? (view.key_len() < t4dump_key_bytes ? view.key_len() : t4dump_key_bytes)
                              : 0;
    for (int16_t i = 0; i < count; i++) {
      if (t4dump_text(tag, hand, "\r\n%10ld      ", view.number(i)) < 0) return -1;
      if (unsigned char *key = view.key(i); key && t4dump_write(tag, hand, key, static_cast<size_t>(shown)) < 0)
        return -1;
    }
    if (!leaf && t4dump_text(tag, hand, "\r\n%10ld      ", view.number(count)) < 0) return -1;
  }
  if (!leaf) {
    for (int16_t i = 0; i <= count; i++) {
      block->position = i;
      if (t4dump_block(tag, hand, leaves, level + 1) < 0) return -1;
    }
  }
  t4up(tag);
  return 0;
}

}  // namespace
}  // namespace vexa

using namespace vexa;

extern "C" int16_t t4dump(TAG4 *tag, int16_t hand, int16_t leaves) {
  if (!tag || !tag->vexa || tag->vexa->error_code < 0) return -1;
  int16_t rc = i4lock(tag->index);
  if (rc != 0) return rc;
  if (t4free_all(tag) < 0) return -1;
  if (t4dump_write(tag, hand, "\r\n\r\n", 4) < 0) return -1;
  return t4dump_block(tag, hand, leaves, 0);
}
V4ALIAS(t4dump, T4DUMP)
