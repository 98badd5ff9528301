// Tree blocks in memory: taking them from the index's pool, reading them checked, and the
// operations on one block (search, step, insert, remove).
//
// A block read from the file is accepted only when its key count is within keys_max, so that
// every entry up to the count lies inside the image (see B4View). With check_blocks set it
// must also agree with its parent: a leaf's last key is the parent's key for it, a branch's
// first key does not sort before the parent's key to its left.
#include <cstring>

#include "core/export.h"
#include "index/index4format.h"

using namespace vexa;

extern "C" B4BLOCK *b4alloc(TAG4 *tag, int32_t block_no) {
  VEXA4 *vexa = tag->vexa;
  B4BLOCK *block = static_cast<B4BLOCK *>(mem4alloc2(tag->index->block_pool, vexa));
  if (!block) {
    e4(vexa, err4_memory, "b4alloc()");
    return nullptr;
  }
  block->tag = tag;
  block->block_no = block_no;
  return block;
}
V4ALIAS(b4alloc, B4ALLOC)

extern "C" void b4free(B4BLOCK *block) {
  if (block) mem4free(block->tag->index->block_pool, block);
}
V4ALIAS(b4free, B4FREE)

extern "C" int16_t b4flush(B4BLOCK *block) {
  if (!block->changed) return 0;
  INDEX4 *index = block->tag->index;
  if (block->block_no < 0) return i4error_index(index, "Corrupt index file");
  // The header (the end of the file, the free chain) and the versions reach the file before
  // the blocks they account for.
  if (index->changed && index->vexa->error_code >= 0 && i4update_header(index) != 0) return -1;
  int16_t rc = file4write(&index->file, i4block_pos(block->block_no), b4data(block),
                          static_cast<uint16_t>(index->header.block_bytes));
  if (rc < 0) return rc;
  block->changed = 0;
  return 0;
}
V4ALIAS(b4flush, B4FLUSH)

extern "C" int16_t b4go_eof(B4BLOCK *block) {
  block->position = B4View(block).key_count();
  return block->position;
}
V4ALIAS(b4go_eof, B4GO_EOF)

extern "C" char *b4key(B4BLOCK *block, int16_t i) {
  B4View view(block);
  if (i < 0 || i > view.key_count()) return nullptr;
  return reinterpret_cast<char *>(view.entry(i));
}
V4ALIAS(b4key, B4KEY)

extern "C" char *b4key_key(B4BLOCK *block, int16_t i) {
  B4View view(block);
  if (i < 0 || i > view.key_count()) return nullptr;
  return reinterpret_cast<char *>(view.key(i));
}
V4ALIAS(b4key_key, B4KEY_KEY)

extern "C" int32_t b4recno(B4BLOCK *block, int16_t i) {
  B4View view(block);
  if (i < 0 || i > view.key_count()) return 0;
  return view.number(i);
}
V4ALIAS(b4recno, B4RECNO)

extern "C" int16_t b4leaf(B4BLOCK *block) { return B4View(block).leaf() ? 1 : 0; }
V4ALIAS(b4leaf, B4LEAF)

extern "C" int16_t b4lastpos(B4BLOCK *block) {
  B4View view(block);
  return static_cast<int16_t>(view.leaf() ? view.key_count() - 1 : view.key_count());
}
V4ALIAS(b4lastpos, B4LASTPOS)

// The entries from position on move up one place; what falls off the end of the image is lost.
extern "C" int16_t b4insert(B4BLOCK *block, const void *key, int32_t number) {
  B4View view(block);
  int16_t n = view.key_count();
  int16_t pos = block->position;
  if (n >= block->tag->header.keys_max || pos < 0 || pos > n) return -1;
  unsigned char *at = view.entry(pos);
  int32_t from = static_cast<int32_t>(at - view.image());
  int32_t rest = view.bytes() - from - view.group_len();
  if (rest > 0) std::memmove(at + view.group_len(), at, static_cast<size_t>(rest));
  view.set_key_count(static_cast<int16_t>(n + 1));
  std::memcpy(view.key(pos), key, static_cast<size_t>(view.key_len()));
  view.set_number(pos, number);
  block->changed = 1;
  return 0;
}
V4ALIAS(b4insert, B4INSERT)

// A branch may lose its rightmost pointer (position key_count); the entry before it then
// becomes the rightmost.
extern "C" int16_t b4remove(B4BLOCK *block) {
  B4View view(block);
  int16_t n = view.key_count();
  bool leaf = view.leaf();
  int16_t pos = block->position;
  if (n == 0 || pos < 0 || pos > (leaf ? n - 1 : n)) return -1;
  unsigned char *at = view.entry(pos);
  int32_t from = static_cast<int32_t>(at - view.image()) + view.group_len();
  if (from < view.bytes()) std::memmove(at, at + view.group_len(), static_cast<size_t>(view.bytes() - from));
  view.set_key_count(static_cast<int16_t>(n - 1));
  block->changed = 1;
  if (leaf)
    if (unsigned char *k = view.key(n - 1)) std::memset(k, 0, static_cast<size_t>(view.key_len()));
  return 0;
}
V4ALIAS(b4remove, B4REMOVE)

namespace {

// The binary search of b4seek with the comparison known when it is compiled: the first
// position whose key does not sort before key, and whether that key equals it.
template <typename Compare>
int16_t b4seek_with(B4BLOCK *block, const B4View &view, Compare compare) {
  int32_t lo = -1, hi = view.key_count();
  int last = 1;
  if (hi == 0) {
    block->position = 0;
    return 2;
  }
  while (lo < hi - 1) {
    int32_t mid = (lo + hi) / 2;
    int r = compare(view.key(mid));
    if (r < 0) {
      lo = mid;
    } else {
      hi = mid;
      last = r;
    }
  }
  block->position = static_cast<int16_t>(hi);
  return last == 0 ? 0 : 2;
}

}  // namespace

// The comparison of the tag is looked up once per search; the common ascending ones are
// done in line, every other one through the tag's routine.
extern "C" int16_t b4seek(B4BLOCK *block, const void *key, int16_t len) {
  B4View view(block);
  TAG4 *tag = block->tag;
  KEY4COMPARE compare = tag->compare;
  if (compare == t4memcmp) {
    size_t n = static_cast<uint16_t>(len);
    return b4seek_with(block, view, [key, n](const unsigned char *k) { return std::memcmp(k, key, n); });
  }
  if (compare == t4cmp_doub) {
    double right;
    std::memcpy(&right, key, sizeof right);
    return b4seek_with(block, view, [right](const unsigned char *k) {
      double left;
      std::memcpy(&left, k, sizeof left);
      double d = left - right;
      return d > 1.0E-13 ? 1 : d < -1.0E-13 ? -1 : 0;
    });
  }
  return b4seek_with(block, view, [compare, key, len](const unsigned char *k) {
    return static_cast<int>(compare(k, key, static_cast<uint16_t>(len)));
  });
}
V4ALIAS(b4seek, B4SEEK)

extern "C" int32_t b4skip(B4BLOCK *block, int32_t count) {
  B4View view(block);
  int32_t n = view.key_count();
  int32_t pos = block->position;
  int32_t room;
  if (count > 0) {
    room = view.leaf() ? (pos >= n ? 0 : n - 1 - pos) : n - pos;
    if (room < 0) room = 0;
    if (count > room) count = room;
  } else {
    room = -pos;
    if (room > 0) room = 0;
    if (count < room) count = room;
  }
  block->position = static_cast<int16_t>(pos + count);
  return count;
}
V4ALIAS(b4skip, B4SKIP)

namespace {

// The consistency of a block read below parent, as its parent's keys around it tell. The
// block has at least one key.
bool b4agrees(B4BLOCK *block, B4BLOCK *parent) {
  TAG4 *tag = block->tag;
  B4View view(block), up(parent);
  uint16_t len = static_cast<uint16_t>(tag->header.key_len);
  int32_t p = parent->position, m = up.key_count();
  int32_t n = view.key_count();
  if (m == 0) return true;  // a root branch with a single child has no key to compare
  if (p > m) return false;
  if (view.leaf()) {
    const unsigned char *last = view.key(n - 1);
    if (p < m) return tag->compare(up.key(p), last, len) == 0;
    return tag->compare(up.key(m - 1), last, len) <= 0;
  }
  const unsigned char *first = view.key(0);
  if (p > 0) return tag->compare(up.key(p - 1), first, len) <= 0;
  return tag->compare(up.key(0), first, len) >= 0;
}

}  // namespace

extern "C" int16_t i4read_block(FILE4 *file, int32_t block_no, B4BLOCK *parent, B4BLOCK *block) {
  TAG4 *tag = block->tag;
  INDEX4 *index = tag->index;
  if (file4read_all(file, i4block_pos(block_no), b4data(block),
                    static_cast<uint16_t>(index->header.block_bytes)) != 0)
    return -1;
  B4View view(block);
  int16_t n = view.key_count();
  bool ok = n >= 0 && n <= tag->header.keys_max;
  // Only a root may be empty.
  if (ok && parent) ok = n > 0 && (!tag->vexa->check_blocks || b4agrees(block, parent));
  if (ok) return 0;
  if (i4stable(index)) i4error_index(index, "Corrupt index file");
  return 1;
}
V4ALIAS(i4read_block, I4READ_BLOCK)
