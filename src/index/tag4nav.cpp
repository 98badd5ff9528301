// The walk of a tag: the path of blocks from the root to the current leaf, the stack of blocks
// kept off the path, and top, bottom, seek, skip, go and positions.
//
//   blocks (the path):   root -> child at root.position -> ... -> current block (last)
//   saved_blocks:        blocks that left the path, the last one on top
//
// Going up pushes the block leaving the path; going down pops the top block and reuses it
// unread when it holds the wanted block. A descent that meets a block it cannot trust (out
// of date, or not a tree block at all) gives 2; the walk then starts again from the root
// after t4out_of_date, at most t4restarts_max times in one operation, after which the file
// is reported corrupt. A file no other program can change is reported corrupt at once.
#include <cstring>
#include <initializer_list>

#include "core/export.h"
#include "file/file4.h"
#include "index/index4format.h"

using namespace vexa;

namespace {

bool t4failed(TAG4 *tag) { return tag->vexa->error_code < 0; }

B4BLOCK *t4last(TAG4 *tag) { return static_cast<B4BLOCK *>(l4last(&tag->blocks)); }

// A block that cannot be followed: reported at once for a stable file (-1), else 2.
int16_t t4untrusted(TAG4 *tag) {
  if (i4stable(tag->index)) {
    if (!t4failed(tag)) i4error_index(tag->index, "Corrupt index file");
    return -1;
  }
  return 2;
}

// One more restart of the walk; -1 once the file has changed under the walk too often.
int16_t t4restart(TAG4 *tag, int *restarts) {
  if (t4failed(tag)) return -1;
  if (++*restarts > t4restarts_max) {
    i4error_index(tag->index, "Corrupt index file");
    return -1;
  }
  return t4out_of_date(tag) < 0 ? -1 : 0;
}

// Reads the root's block number from the tag header when it is not known.
int16_t t4root_load(TAG4 *tag) {
  if (tag->header.root > 0) return 0;
  unsigned char bytes[4];
  if (file4read_all(&tag->index->file, tag->header_offset + t4h_root, bytes, sizeof bytes) != 0) return -1;
  int32_t root = static_cast<int32_t>(le4_get32(bytes));
  if (!i4block_valid(tag->index, root)) return t4untrusted(tag);
  tag->header.root = root;
  return 0;
}

// Writes back and forgets every block of the saved stack (their order no longer follows the
// path once a block was read into a reused unit).
int16_t t4saved_invalidate(TAG4 *tag) {
  int16_t rc = 0;
  for (B4BLOCK *b = static_cast<B4BLOCK *>(l4first(&tag->saved_blocks)); b;
       b = static_cast<B4BLOCK *>(l4next(&tag->saved_blocks, b))) {
    // A block that could not be written keeps its number and changes for the next try.
    if (b4flush(b) < 0) rc = -1;
    else b->block_no = -1;
  }
  return rc;
}

// The saved stack keeps at most t4saved_max blocks: the oldest beyond them (the bottom of the
// stack) are written and freed, so that a long run of changes, each leaving split halves
// there, keeps neither an ever longer list to search nor its memory. 0, or -1 when one could
// not be written (it stays, with its changes).
constexpr int t4saved_max = 16;

int16_t t4saved_trim(TAG4 *tag) {
  while (tag->saved_blocks.count > t4saved_max) {
    B4BLOCK *oldest = static_cast<B4BLOCK *>(l4first(&tag->saved_blocks));
    if (b4flush(oldest) != 0) return -1;
    l4remove(&tag->saved_blocks, oldest);
    b4free(oldest);
  }
  return 0;
}

// Positions a freshly loaded block for a walk to the first (forward) or last entry.
void t4enter(B4BLOCK *block, int direction) {
  if (direction > 0) {
    block->position = 0;
    return;
  }
  b4go_eof(block);
  if (b4leaf(block) && block->position > 0) block->position--;
}

// Goes down to a leaf, entering each new block in direction: 0 at a leaf, 2, -1.
int16_t t4descend(TAG4 *tag, int direction) {
  for (;;) {
    int16_t rc = t4down(tag);
    if (rc == 1) return 0;
    if (rc != 0) return rc;
    t4enter(t4last(tag), direction);
  }
}

// The first key (direction 1) or the last (-1); an empty tag stays at its end. 0 or -1.
int16_t t4end(TAG4 *tag, int direction, int *restarts) {
  for (;;) {
    int16_t rc = t4up_to_root(tag);
    if (rc == 0) {
      t4enter(t4last(tag), direction);
      rc = t4descend(tag, direction);
      if (rc == 0) return 0;
    }
    if (rc < 0) return -1;
    if (t4restart(tag, restarts) < 0) return -1;
  }
}

int32_t t4skip_r(TAG4 *tag, int32_t count, int *restarts);

// A sought key shorter than the tag's keys matches the keys that begin with it (character
// tags); the other comparisons read whole keys, so the short key is read from a copy padded
// with zero bytes.
int16_t t4seek_r(TAG4 *tag, const void *key, int16_t len, int *restarts) {
  if (len > tag->header.key_len) len = tag->header.key_len;
  if (len < 0) len = 0;
  unsigned char padded[t4key_len_max];
  if (len < tag->header.key_len) {
    std::memset(padded, 0, sizeof padded);
    if (len > 0) std::memcpy(padded, key, static_cast<size_t>(len));
    key = padded;
  }
  for (;;) {
    int16_t rc = t4up_to_root(tag);
    while (rc == 0) {
      B4BLOCK *block = t4last(tag);
      int16_t found = b4seek(block, key, len);
      if (b4leaf(block)) {
        // A leaf whose keys all sort before the sought one, when the tree goes on to the
        // right of it: the next greater key begins the next leaf.
        if (found != 0 && block->position >= B4View(block).key_count()) {
          bool more = false;
          for (B4BLOCK *b = static_cast<B4BLOCK *>(l4first(&tag->blocks)); b != block;
               b = static_cast<B4BLOCK *>(l4next(&tag->blocks, b)))
            if (b->position < B4View(b).key_count()) more = true;
          if (more && t4skip_r(tag, 1, restarts) < 0 && t4failed(tag)) return -1;
        }
        return found;
      }
      rc = t4down(tag);
    }
    if (rc < 0) return -1;
    if (t4restart(tag, restarts) < 0) return -1;
  }
}

int16_t t4go_r(TAG4 *tag, const void *key, int32_t rec, int *restarts) {
  uint16_t len = static_cast<uint16_t>(tag->header.key_len);
  int16_t rc = t4seek_r(tag, key, tag->header.key_len, restarts);
  if (rc != 0) return rc;
  // No run of equal keys is longer than the file's blocks can hold; a longer one comes from
  // blocks shared between branches, and would go on for ever.
  const I4HEADER &h = tag->index->header;
  int64_t most = static_cast<int64_t>(h.eof_block / h.block_chunks + 1) * tag->header.keys_max;
  for (int64_t steps = 0;; steps++) {
    if (steps > most) {
      i4error_index(tag->index, "Corrupt index file");
      return -1;
    }
    if (t4recno(tag) == rec) return 0;
    int32_t moved = t4skip_r(tag, 1, restarts);
    if (t4failed(tag)) return -1;
    if (moved != 1) return 1;
    const char *current = t4key(tag);
    if (!current || tag->compare(current, key, len) != 0) return 1;
  }
}

// The entry a skip stands on, to find it again after a restart.
struct T4Place {
  bool at_end;
  int32_t rec;
  char key[t4key_len_max];
};

void t4place_save(TAG4 *tag, T4Place *place) {
  const char *key = t4key(tag);
  place->at_end = key == nullptr;
  place->rec = t4recno(tag);
  if (key) std::memcpy(place->key, key, static_cast<uint16_t>(tag->header.key_len));
}

// Back on the saved entry: 0 on it, 1 on the entry after it (it was removed), -1.
int16_t t4place_restore(TAG4 *tag, const T4Place *place, int *restarts) {
  if (place->at_end) {
    if (t4end(tag, -1, restarts) < 0) return -1;
    b4go_eof(t4last(tag));
    return 0;
  }
  int16_t rc = t4go_r(tag, place->key, place->rec, restarts);
  if (rc <= 0) return rc;
  return t4seek_r(tag, place->key, tag->header.key_len, restarts) < 0 ? -1 : 1;
}

int32_t t4skip_r(TAG4 *tag, int32_t count, int *restarts) {
  if (t4failed(tag)) return -count;
  file4note_op(&tag->index->file, opt4_op_tag_skip);
  if (tag->blocks.count == 0 && t4end(tag, 1, restarts) < 0) return -count;
  const int direction = count >= 0 ? 1 : -1;
  int32_t left = count;
  if (!b4leaf(t4last(tag))) {
    int16_t rc = t4descend(tag, direction);
    if (rc == 2) rc = t4end(tag, direction, restarts);
    if (rc < 0) return -count;
  }
  T4Place place;
  for (;;) {
    left -= b4skip(t4last(tag), left);
    if (left == 0) return count;

    // The neighbouring leaf: up until a block can move one entry, then down its edge.
    t4place_save(tag, &place);
    for (;;) {
      if (tag->blocks.count <= 1) {
        // No neighbour: the skip ends on the last key going forward, the first going back.
        if (t4end(tag, -direction, restarts) < 0) return -count;
        return count - left;
      }
      t4up(tag);
      if (b4skip(t4last(tag), direction) == direction) break;
    }
    int16_t rc = t4descend(tag, direction);
    if (rc == 0) {
      left -= direction;
      continue;
    }
    if (rc < 0) return -count;
    if (t4restart(tag, restarts) < 0) return -count;
    rc = t4place_restore(tag, &place, restarts);
    if (rc < 0) return -count;
    // Landing after a removed entry is a step forward already.
    if (rc == 1 && direction > 0) left -= 1;
    if (left == 0) return count;
  }
}

}  // namespace

extern "C" int16_t t4down(TAG4 *tag) {
  if (t4failed(tag)) return -1;
  INDEX4 *index = tag->index;
  B4BLOCK *parent = t4last(tag);
  int32_t wanted;
  if (parent) {
    if (b4leaf(parent)) return 1;
    wanted = b4recno(parent, parent->position);
  } else {
    int16_t rc = t4root_load(tag);
    if (rc != 0) return rc;
    wanted = tag->header.root;
  }
  if (tag->blocks.count >= t4depth_max || !i4block_valid(index, wanted)) return t4untrusted(tag);

  if (t4saved_trim(tag) != 0) return -1;
  // A block of the saved stack that holds the wanted one is taken as it is: it may hold
  // changes not yet written (the halves of a split wait there until the tag is written).
  // The topmost one is taken when a number is there twice.
  B4BLOCK *block = nullptr;
  if (LINK4 *top = tag->saved_blocks.last) {
    LINK4 *link = top;
    do {
      B4BLOCK *b = static_cast<B4BLOCK *>(static_cast<void *>(link));
      if (b->block_no == wanted) {
        block = b;
        break;
      }
      link = link->prev;
    } while (link != top);
  }
  // While no other program can change the file (open exclusively, or under the index lock of
  // a file open for writing: a read-only one takes no real lock), the saved blocks stay right
  // whatever is read next: they are kept, the unit used least recently is the one read into,
  // and only a full stack gives one up.
  const bool stable = index->file.is_exclusive || (index->file_locked && !index->file.is_read_only);
  if (block) l4remove(&tag->saved_blocks, block);
  else if (!stable) block = static_cast<B4BLOCK *>(l4pop(&tag->saved_blocks));
  else if (tag->saved_blocks.count >= t4saved_max)
    l4remove(&tag->saved_blocks, block = static_cast<B4BLOCK *>(l4first(&tag->saved_blocks)));
  bool fresh = block == nullptr;
  if (fresh && !(block = b4alloc(tag, -1))) return -1;
  l4add(&tag->blocks, block);
  if (fresh || block->block_no != wanted) {
    // A block whose changes cannot be written goes back to the saved stack with them.
    if (b4flush(block) != 0) {
      l4remove(&tag->blocks, block);
      l4add(&tag->saved_blocks, block);
      return -1;
    }
    block->block_no = -1;
    int16_t rc = i4read_block(&index->file, wanted, parent, block);
    if (rc != 0) {
      l4remove(&tag->blocks, block);
      block->block_no = -1;
      block->changed = 0;
      l4add(&tag->saved_blocks, block);
      if (rc < 0 || t4failed(tag)) return -1;
      return t4untrusted(tag);
    }
    block->block_no = wanted;
    if (!stable && t4saved_invalidate(tag) < 0) return -1;
  }
  block->position = 0;
  return 0;
}
V4ALIAS(t4down, T4DOWN)

extern "C" int16_t t4up(TAG4 *tag) {
  B4BLOCK *block = static_cast<B4BLOCK *>(l4pop(&tag->blocks));
  if (!block) return 1;
  l4add(&tag->saved_blocks, block);
  return 0;
}
V4ALIAS(t4up, T4UP)

extern "C" int16_t t4up_to_root(TAG4 *tag) {
  while (t4up(tag) == 0) {
  }
  return t4down(tag);
}
V4ALIAS(t4up_to_root, T4UP_TO_ROOT)

extern "C" int16_t t4out_of_date(TAG4 *tag) {
  INDEX4 *index = tag->index;
  if (i4stable(index)) return i4error_index(index, "Corrupt index file");
  u4delay_sec();
  if (file4refresh(&index->file) < 0) return -1;
  // What was read before may be gone: the header, the table and the roots are read again.
  return i4version_check(index, 0);
}
V4ALIAS(t4out_of_date, T4OUT_OF_DATE)

extern "C" int16_t t4top(TAG4 *tag) {
  if (t4failed(tag)) return -1;
  int restarts = 0;
  return t4end(tag, 1, &restarts);
}
V4ALIAS(t4top, T4TOP)

extern "C" int16_t t4bottom(TAG4 *tag) {
  if (t4failed(tag)) return -1;
  int restarts = 0;
  return t4end(tag, -1, &restarts);
}
V4ALIAS(t4bottom, T4BOTTOM)

extern "C" int16_t t4seek(TAG4 *tag, const void *key, int16_t len) {
  if (t4failed(tag)) return -1;
  file4note_op(&tag->index->file, opt4_op_tag_seek);
  int restarts = 0;
  return t4seek_r(tag, key, len, &restarts);
}
V4ALIAS(t4seek, T4SEEK)

extern "C" int32_t t4skip(TAG4 *tag, int32_t count) {
  int restarts = 0;
  return t4skip_r(tag, count, &restarts);
}
V4ALIAS(t4skip, T4SKIP)

extern "C" int16_t t4go(TAG4 *tag, const void *key, int32_t rec) {
  if (t4failed(tag)) return -1;
  int restarts = 0;
  return t4go_r(tag, key, rec, &restarts);
}
V4ALIAS(t4go, T4GO)

extern "C" B4BLOCK *t4block(TAG4 *tag) { return t4last(tag); }
V4ALIAS(t4block, T4BLOCK)

extern "C" int16_t t4eof(TAG4 *tag) {
  B4BLOCK *block = t4last(tag);
  return !block || block->position >= B4View(block).key_count() ? 1 : 0;
}
V4ALIAS(t4eof, T4EOF)

extern "C" int32_t t4recno(TAG4 *tag) {
  B4BLOCK *block = t4last(tag);
  if (!block || !b4leaf(block)) return -2;
  if (block->position >= B4View(block).key_count()) return 0;
  return b4recno(block, block->position);
}
V4ALIAS(t4recno, T4RECNO)

extern "C" char *t4key(TAG4 *tag) {
  B4BLOCK *block = t4last(tag);
  if (!block || block->position < 0 || block->position >= B4View(block).key_count()) return nullptr;
  return b4key_key(block, block->position);
}
V4ALIAS(t4key, T4KEY)

extern "C" char *t4key_data(TAG4 *tag) {
  B4BLOCK *block = t4last(tag);
  return block ? b4key(block, block->position) : nullptr;
}
V4ALIAS(t4key_data, T4KEY_DATA)

extern "C" double t4position(TAG4 *tag) {
  if (t4failed(tag)) return -1.0;
  double x = 0.5;
  for (B4BLOCK *block = t4last(tag); block; block = static_cast<B4BLOCK *>(l4prev(&tag->blocks, block))) {
    B4View view(block);
    int32_t count = view.leaf() ? view.key_count() : view.key_count() + 1;
    x = count == 0 ? 0.0 : (block->position + x) / count;
  }
  return x;
}
V4ALIAS(t4position, T4POSITION)

extern "C" int16_t t4position2(TAG4 *tag, double *result) {
  *result = t4position(tag);
  return *result < 0 ? -1 : 0;
}
V4ALIAS(t4position2, T4POSITION2)

extern "C" int16_t t4position_set(TAG4 *tag, double fraction) {
  if (t4failed(tag)) return -1;
  if (!(fraction >= 0.0)) fraction = 0.0;
  if (fraction > 1.0) fraction = 1.0;
  if (i4version_check(tag->index, 0) < 0) return -1;
  int restarts = 0;
  for (;;) {
    double f = fraction;
    int16_t rc = t4up_to_root(tag);
    while (rc == 0) {
      B4BLOCK *block = t4last(tag);
      B4View view(block);
      int32_t count = view.leaf() ? view.key_count() : view.key_count() + 1;
      double p = count * f;
      int32_t i = static_cast<int32_t>(p);
      if (i >= count) i = count - 1;
      if (i < 0) i = 0;
      block->position = static_cast<int16_t>(i);
      f = p - i;
      rc = t4down(tag);
    }
    if (rc == 1) return 0;
    if (rc < 0) return -1;
    if (t4restart(tag, &restarts) < 0) return -1;
  }
}
V4ALIAS(t4position_set, T4POSITION_SET)

extern "C" int16_t t4update(TAG4 *tag) {
  int16_t rc = 0;
  for (LIST4 *list : {&tag->saved_blocks, &tag->blocks}) {
    LINK4 *last = list->last;
    if (!last) continue;
    LINK4 *link = last;
    do {
      link = link->next;
      B4BLOCK *b = static_cast<B4BLOCK *>(static_cast<void *>(link));
      if (b->changed && b4flush(b) < 0) rc = -1;
    } while (link != last);
  }
  if (rc == 0 && tag->root_changed) {
    unsigned char bytes[4];
    le4_put32(bytes, static_cast<uint32_t>(tag->header.root));
    if (file4write(&tag->index->file, tag->header_offset + t4h_root, bytes, sizeof bytes) < 0) return -1;
    tag->root_changed = 0;
  }
  return rc;
}
V4ALIAS(t4update, T4UPDATE)

extern "C" int16_t t4free_saved(TAG4 *tag) {
  int16_t rc = t4update(tag);
  while (B4BLOCK *b = static_cast<B4BLOCK *>(l4pop(&tag->saved_blocks))) {
    if (b4flush(b) < 0) rc = -1;
    b4free(b);
  }
  return rc;
}
V4ALIAS(t4free_saved, T4FREE_SAVED)

extern "C" int16_t t4free_all(TAG4 *tag) {
  while (t4up(tag) == 0) {
  }
  return t4free_saved(tag);
}
V4ALIAS(t4free_all, T4FREE_ALL)
