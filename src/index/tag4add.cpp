// Key maintenance: adding an entry to a tag (with splits of full blocks and growth of the root)
// and removing one (with emptied blocks given to the free chain, the root shrinking, and the
// keys of the branches above corrected).
//
//   add      seek the key; insert at the search position, before every equal key; a full
//            block is split first, its lower half going to a new block whose (number, last
//            key) goes into the parent; a split root gets a new root above the two halves
//   remove   take the entry out of its leaf; an emptied block goes to the free chain and
//            its entry in the parent is removed next; a branch left with one child is
//            bypassed; when a block's last key changed, the key of the first block above
//            that is not its parent's rightmost child takes the new last key
//
// A change is made under the index lock: when this program does not hold it, the operation
// takes it and gives it back at the end, which writes the header, the changed blocks and the
// root. Before any changed block reaches the file the header goes first (b4flush), so the
// free chain, the end of the file and the versions on disk never lag behind the blocks.
#include <cstring>

#include "core/export.h"
#include "index/index4.h"

namespace vexa {

int16_t t4key_calc(TAG4 *tag, char **key) {
  int16_t len = expr4key(tag->expr, key);
  if (len == tag->header.key_len) return 0;
  if (len >= 0)
    e4describe(tag->vexa, err4_result, "Unexpected key evaluation length:", tag->alias, nullptr);
  return -1;
}

namespace {

B4BLOCK *t4last(TAG4 *tag) { return static_cast<B4BLOCK *>(l4last(&tag->blocks)); }

// The key of the current record, copied out of the context's key buffer (which taking the
// lock and the walk may use). 0 or -1.
int16_t t4key_copy(TAG4 *tag, unsigned char *out) {
  char *key = nullptr;
  if (t4key_calc(tag, &key) != 0) return -1;
  std::memcpy(out, key, static_cast<uint16_t>(tag->header.key_len));
  return 0;
}

int16_t t4write_byte(TAG4 *tag, int32_t offset, uint8_t value) {
  return file4write(&tag->index->file, tag->header_offset + offset, &value, 1);
}

// A block whose contents contradict the operation (a corrupt tree): err4_index.
int16_t t4corrupt(TAG4 *tag) { return i4error_index(tag->index, "Corrupt index file"); }

// Holds the index lock for one change: taken when this program does not hold it, and given
// back at the end (which writes the changes back) whatever the change gave.
class T4Change {
 public:
  explicit T4Change(TAG4 *tag) : index_(tag->index) {}
  T4Change(const T4Change &) = delete;
  T4Change &operator=(const T4Change &) = delete;

  // 0 with the lock held, a lock result, or negative (a read-only file takes no change).
  int16_t begin() {
    if (index_->file.is_read_only)
      return e4describe(index_->vexa, err4_parm, "Attempt to write to a read-only file",
                        index_->file.name, nullptr);
    if (index_->file_locked) return 0;
    int16_t rc = i4lock(index_);
    if (rc == 0) taken_ = true;
    return rc;
  }
  // rc, or -1 when giving the lock back failed. An error reported before stays the one
  // error_code holds.
  int16_t end(int16_t rc) {
    if (!taken_) return rc;
    taken_ = false;
    int16_t code = e4set(index_->vexa, 0);
    int16_t unlocked = i4unlock(index_);
    if (code < 0) e4set(index_->vexa, code);
    return unlocked != 0 && rc >= 0 ? -1 : rc;
  }

 private:
  INDEX4 *index_;
  bool taken_ = false;
};

void t4note_change(TAG4 *tag) {
  tag->index->changed = 1;
  tag->changed = 1;
  tag->header.version++;
}

// Takes block off the path, gives its number to the free chain and its unit to the pool
// (unwritten: its contents are of no use now). 0 or -1.
int16_t t4block_drop(TAG4 *tag, B4BLOCK *block) {
  l4remove(&tag->blocks, block);
  int16_t rc = i4shrink(tag->index, block->block_no);
  b4free(block);
  return rc;
}

int16_t t4add_locked(TAG4 *tag, const void *key, int32_t rec) {
  INDEX4 *index = tag->index;
  const uint16_t len = static_cast<uint16_t>(tag->header.key_len);
  int16_t rc = t4seek(tag, key, tag->header.key_len);
  if (rc < 0) return -1;
  if (tag->header.unique_flag && rc == 0) {
    switch (tag->unique_error) {
      case err4_unique: e4(tag->vexa, err4_unique, index->file.name); return err4_unique;
      case stat4_unique:
      case stat4_unique_continue: return tag->unique_error;
      default: break;
    }
  }
  B4BLOCK *current = t4last(tag);
  if (!current || !b4leaf(current)) return t4corrupt(tag);
  if (tag->filter && !tag->filter_keys) {
    if (t4write_byte(tag, t4h_filter_keys, 1) < 0) return -1;
    tag->filter_keys = 1;
    tag->filter_keys_saved = 0;
  }
  t4note_change(tag);

  unsigned char entry_key[t4key_len_max];
  std::memcpy(entry_key, key, len);
  int32_t number = rec;
  int32_t upper_no = 0;
  while (current) {
    B4View view(current);
    if (view.key_count() < tag->header.keys_max)
      return b4insert(current, entry_key, number) == 0 ? 0 : t4corrupt(tag);
    const bool branch = !view.leaf();
    l4remove(&tag->blocks, current);
    B4BLOCK *lower = t4split(tag, current);
    if (!lower) {
      l4add(&tag->saved_blocks, current);
      return -1;
    }
    l4add(&tag->saved_blocks, lower);
    B4View low(lower);
    // A split branch's lower half ends with a child pointer alone.
    if (branch) low.set_key_count(static_cast<int16_t>(low.key_count() - 1));
    B4BLOCK *into = lower->position < low.key_count() + (branch ? 1 : 0) ? lower : current;
    if (b4insert(into, entry_key, number) != 0) {
      l4add(&tag->saved_blocks, current);
      return t4corrupt(tag);
    }
    int16_t last = b4lastpos(lower);
    std::memcpy(entry_key, low.key(last), len);
    number = lower->block_no;
    lower->position = last;
    upper_no = current->block_no;
    // Both halves wait on the saved stack, changed, until the tag is written: nothing is
    // written while the split is under way, so a failed write cannot leave it half done.
    l4add(&tag->saved_blocks, current);
    current = t4last(tag);
  }

  // The root was split: a new root over its two halves.
  int32_t no = i4extend(index);
  if (no < 0) return -1;
  B4BLOCK *root = b4alloc(tag, no);
  if (!root) return -1;
  l4add(&tag->blocks, root);
  root->position = 0;
  if (b4insert(root, entry_key, upper_no) != 0 || b4insert(root, entry_key, number) != 0)
    return t4corrupt(tag);
  B4View(root).set_key_count(1);
  tag->header.root = no;
  tag->root_changed = 1;
  return 0;
}

// The tag becomes an empty leaf in its root block.
int16_t t4root_empty(TAG4 *tag, B4BLOCK *root) {
  std::memset(b4data(root), 0, static_cast<size_t>(tag->index->header.block_bytes));
  root->position = 0;
  root->changed = 1;
  if (tag->filter) {
    if (t4write_byte(tag, t4h_filter_keys, 0) < 0) return -1;
    tag->filter_keys = 0;
    tag->filter_keys_saved = 1;
  }
  return 0;
}

int16_t t4remove_locked(TAG4 *tag) {
  const uint16_t len = static_cast<uint16_t>(tag->header.key_len);
  B4BLOCK *x = t4last(tag);
  if (!x || !b4leaf(x) || x->position < 0 || x->position >= B4View(x).key_count())
    return stat4_entry;
  t4note_change(tag);
  bool carry = false;  // the key below changed the last key of x's subtree
  unsigned char carried[t4key_len_max];
  for (;;) {
    B4BLOCK *parent = static_cast<B4BLOCK *>(l4prev(&tag->blocks, x));
    B4View view(x);
    if (carry) {
      if (x->position < b4lastpos(x)) {
        if (!view.key(x->position)) return t4corrupt(tag);
        std::memcpy(view.key(x->position), carried, len);
        x->changed = 1;
        return 0;
      }
      if (!parent) return 0;
      x = parent;
      continue;
    }
    if (b4lastpos(x) <= 0) {
      // The last entry of x goes: the root becomes empty, another block is freed and its
      // entry in the parent goes next.
      if (!parent) return t4root_empty(tag, x);
      if (t4block_drop(tag, x) < 0) return -1;
      x = parent;
      continue;
    }
    const bool leaf = view.leaf();
    const int16_t n = view.key_count();
    if (parent && x->position == b4lastpos(x)) {
      const unsigned char *becomes_last = view.key(leaf ? n - 2 : n - 1);
      if (!becomes_last) return t4corrupt(tag);
      std::memcpy(carried, becomes_last, len);
      carry = true;
    }
    if (b4remove(x) != 0) return t4corrupt(tag);
    if (leaf || view.key_count() > 0) {
      x->position = b4lastpos(x);
    } else {
      // A branch with one child left: the child takes its place.
      int32_t child = view.number(0);
      if (!parent) {
        unsigned char bytes[4];
        le4_put32(bytes, static_cast<uint32_t>(child));
        if (file4write(&tag->index->file, tag->header_offset + t4h_root, bytes, sizeof bytes) < 0)
          return -1;
        tag->header.root = child;
        carry = false;
      } else {
        B4View(parent).set_number(parent->position, child);
        parent->changed = 1;
      }
      if (t4block_drop(tag, x) < 0) return -1;
    }
    if (!carry) return 0;
    x = parent;
  }
}

}  // namespace
}  // namespace vexa

using namespace vexa;

extern "C" B4BLOCK *t4split(TAG4 *tag, B4BLOCK *full) {
  if (tag->vexa->error_code < 0) return nullptr;
  int32_t no = i4extend(tag->index);
  if (no < 0) return nullptr;
  B4BLOCK *lower = b4alloc(tag, no);
  if (!lower) return nullptr;
  B4View from(full), to(lower);
  const int16_t n = from.key_count();
  const int16_t moved = static_cast<int16_t>((n + 1) / 2);
  const int32_t start = b4pos_entries + moved * from.group_len();
  std::memcpy(to.image() + b4pos_entries, from.image() + b4pos_entries,
              static_cast<size_t>(start - b4pos_entries));
  to.set_key_count(moved);
  // The upper half moves to the start with what follows it (the rightmost child or the end
  // entry of a leaf); the place it leaves is cleared.
  const int32_t rest = from.bytes() - start;
  std::memmove(from.image() + b4pos_entries, from.image() + start, static_cast<size_t>(rest));
  std::memset(from.image() + b4pos_entries + rest, 0, static_cast<size_t>(start - b4pos_entries));
  from.set_key_count(static_cast<int16_t>(n - moved));
  lower->position = full->position;
  full->position = static_cast<int16_t>(full->position - moved);
  lower->changed = 1;
  full->changed = 1;
  return lower;
}
V4ALIAS(t4split, T4SPLIT)

extern "C" int16_t t4add(TAG4 *tag, const void *key, int32_t rec) {
  if (!tag || tag->vexa->error_code < 0) return -1;
  T4Change change(tag);
  int16_t rc = change.begin();
  if (rc != 0) return rc;
  return change.end(t4add_locked(tag, key, rec));
}
V4ALIAS(t4add, T4ADD)

extern "C" int16_t t4add_calc(TAG4 *tag, int32_t rec) {
  if (!tag || tag->vexa->error_code < 0) return -1;
  if (tag->filter) {
    int16_t passes = expr4true(tag->filter);
    if (passes < 0) return -1;
    if (passes == 0) return 0;
  }
  unsigned char key[t4key_len_max];
  if (t4key_copy(tag, key) != 0) return -1;
  return t4add(tag, key, rec);
}
V4ALIAS(t4add_calc, T4ADD_CALC)

extern "C" int16_t t4remove(TAG4 *tag, const void *key, int32_t rec) {
  if (!tag || tag->vexa->error_code < 0) return -1;
  T4Change change(tag);
  int16_t rc = change.begin();
  if (rc != 0) return rc;
  rc = t4go(tag, key, rec);
  if (rc < 0) return change.end(-1);
  if (rc > 0) return change.end(stat4_entry);
  return change.end(t4remove_locked(tag));
}
V4ALIAS(t4remove, T4REMOVE)

extern "C" int16_t t4remove_calc(TAG4 *tag, int32_t rec) {
  if (!tag || tag->vexa->error_code < 0) return -1;
  unsigned char key[t4key_len_max];
  if (t4key_copy(tag, key) != 0) return -1;
  return t4remove(tag, key, rec);
}
V4ALIAS(t4remove_calc, T4REMOVE_CALC)

// Without the lock the current entry is noted, the lock taken (which drops the blocks in
// memory) and the entry found again.
extern "C" int16_t t4remove_current(TAG4 *tag) {
  if (!tag || tag->vexa->error_code < 0) return -1;
  if (tag->index->file_locked && !tag->index->file.is_read_only) return t4remove_locked(tag);
  const char *key = t4key(tag);
  if (!key || t4recno(tag) <= 0) return stat4_entry;
  unsigned char copy[t4key_len_max];
  std::memcpy(copy, key, static_cast<uint16_t>(tag->header.key_len));
  return t4remove(tag, copy, t4recno(tag));
}
V4ALIAS(t4remove_current, T4REMOVE_CURRENT)
