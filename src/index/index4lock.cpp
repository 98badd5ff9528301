// The index lock, writing back, the change check for readers without the lock, and the free
// chain.
//
// The lock is the byte at EFFFFFFE of the index file. Taking it re-reads what other programs
// may have changed and drops the blocks in memory; releasing it writes back the header, the
// changed blocks and the roots. A reader without the lock runs the change check before it
// walks: the header, the tag table and every tag's header (its root among them) are read
// again, tags another program added are taken in, and every block in memory is dropped.
#include <cstring>
#include <initializer_list>

#include "core/export.h"
#include "index/index4.h"
#include "platform/plat4.h"

namespace vexa {

int16_t i4free_blocks(INDEX4 *index) {
  int16_t rc = 0;
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag)))
    if (t4free_all(tag) < 0) rc = -1;
  return rc;
}

namespace {

TAG4 *i4tag_by_alias(INDEX4 *index, const char *alias) {
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag)))
    if (std::strcmp(tag->alias, alias) == 0) return tag;
  return nullptr;
}

// Takes in the tag table just read: tags keep their records (the application holds them)
// and follow their entries, new entries become new tags, and the list follows the table's
// order. A tag whose entry is gone leaves the index unusable: err4_index.
int16_t i4table_apply(INDEX4 *index, const unsigned char *table) {
  int16_t count = index->header.tag_count;
  LIST4 ordered = {};
  int16_t rc = 0;
  for (int16_t i = 0; i < count && rc == 0; i++) {
    const unsigned char *entry = table + i * i4entry_size;
    TAG4 probe = {};
    t4alias_set(&probe, reinterpret_cast<const char *>(entry + i4e_name), i4e_name_len);
    TAG4 *tag = i4tag_by_alias(index, probe.alias);
    if (tag) {
      l4remove(&index->tags, tag);
      l4add(&ordered, tag);
      tag->header_offset = i4block_pos(static_cast<int32_t>(le4_get32(entry + i4e_block)));
      continue;
    }
    tag = t4alloc(index);
    if (!tag) {
      rc = -1;
      break;
    }
    l4add(&ordered, tag);
    rc = t4init(tag, index, reinterpret_cast<const char *>(entry));
  }
  bool lost = index->tags.count > 0;
  // Tags left over stay behind the others so that nothing the application holds is freed.
  while (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags))) {
    l4remove(&index->tags, tag);
    l4add(&ordered, tag);
  }
  LINK4 *selected = index->tags.selected;
  index->tags = ordered;
  index->tags.selected = selected;
  if (rc == 0 && lost) rc = i4error_index(index);
  return rc;
}

// True when the table lists exactly the index's tags at their header blocks, in order.
bool i4table_same(INDEX4 *index, const unsigned char *table) {
  if (index->tags.count != index->header.tag_count) return false;
  int16_t i = 0;
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag)), i++) {
    const unsigned char *entry = table + i * i4entry_size;
    TAG4 probe = {};
    t4alias_set(&probe, reinterpret_cast<const char *>(entry + i4e_name), i4e_name_len);
    if (std::strcmp(probe.alias, tag->alias) != 0 ||
        i4block_pos(static_cast<int32_t>(le4_get32(entry + i4e_block))) != tag->header_offset)
      return false;
  }
  return true;
}

// The selected tag of the index when its current block is a leaf on a key.
TAG4 *i4positioned_tag(INDEX4 *index) {
  TAG4 *tag = static_cast<TAG4 *>(static_cast<void *>(index->tags.selected));
  if (!tag) return nullptr;
  B4BLOCK *block = t4block(tag);
  return block && b4leaf(block) && t4key(tag) ? tag : nullptr;
}

// True when block is held by a tag of the index: on a path, on a saved stack, a root or a
// tag header.
bool i4block_live(INDEX4 *index, int32_t block) {
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag))) {
    if (tag->header.root == block || tag->header_offset == i4block_pos(block)) return true;
    for (LIST4 *list : {&tag->blocks, &tag->saved_blocks})
      for (B4BLOCK *b = static_cast<B4BLOCK *>(l4first(list)); b; b = static_cast<B4BLOCK *>(l4next(list, b)))
        if (b->block_no == block) return true;
  }
  return false;
}

// The next block of the free chain after block: 0 ends it; -2 when the block lies past the
// end of the file (the chain ends there too); -1 after an error.
int32_t i4free_next(INDEX4 *index, int32_t block) {
  unsigned char bytes[4];
  uint16_t got = file4read(&index->file, i4block_pos(block) + b4pos_next_free, bytes, sizeof bytes);
  if (index->vexa->error_code < 0) return -1;
  if (got == 0) return -2;
  if (got != sizeof bytes) {
    file4read_error(&index->file);
    return -1;
  }
  int32_t next = static_cast<int32_t>(le4_get32(bytes));
  if (next < 0) {  // no block has such a number: the chain is corrupt
    i4error_index(index);
    return -1;
  }
  return next;
}

// Walks the whole free chain once after the header was read: every block in range and on
// the grid, and no cycle (found by Brent's method, without memory). 0 or err4_index reported.
int16_t i4free_chain_check(INDEX4 *index) {
  if (index->free_checked) return 0;
  int32_t tortoise = index->header.free_list, hare = tortoise;
  int64_t power = 1, steps = 0;
  while (hare > 0) {
    if (!i4block_valid(index, hare)) return i4error_index(index);
    hare = i4free_next(index, hare);
    if (hare == -1) return -1;
    if (hare == tortoise) return i4error_index(index);
    if (++steps == power) {
      tortoise = hare;
      power *= 2;
      steps = 0;
    }
  }
  index->free_checked = 1;
  return 0;
}

int16_t i4write_byte(INDEX4 *index, int32_t pos, uint8_t value) {
  return file4write(&index->file, pos, &value, 1);
}

}  // namespace
}  // namespace vexa

using namespace vexa;

extern "C" int16_t i4version_check(INDEX4 *index, int16_t keep) {
  if (!index || index->vexa->error_code < 0) return -1;
  if (i4stable(index)) return 0;
  VEXA4 *vexa = index->vexa;
  // Blocks of the file the cache holds may be stale as well.
  if (index->file.cached && file4refresh(&index->file) < 0) return -1;

  TAG4 *positioned = keep ? i4positioned_tag(index) : nullptr;
  if (positioned) {
    std::memcpy(vexa->saved_key, t4key(positioned), static_cast<size_t>(positioned->header.key_len));
    vexa->saved_recno = t4recno(positioned);
  }
  if (i4free_blocks(index) < 0) return -1;

  unsigned char table[i4table_size];
  int16_t rc = i4read_head(index, table, true);
  if (rc != 0) return rc;
  index->free_checked = 0;
  if (!i4table_same(index, table) && (rc = i4table_apply(index, table)) != 0) return rc;
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag)))
    if ((rc = t4header_read(tag, true)) != 0) return rc;

  if (positioned && t4go(positioned, vexa->saved_key, vexa->saved_recno) < 0) return -1;
  return 0;
}
V4ALIAS(i4version_check, I4VERSION_CHECK)

extern "C" int16_t t4version_check(TAG4 *tag, int16_t keep) { return i4version_check(tag->index, keep); }
V4ALIAS(t4version_check, T4VERSION_CHECK)

extern "C" int16_t i4lock(INDEX4 *index) {
  if (!index || index->vexa->error_code < 0) return -1;
  if (index->file_locked) return 0;
  int16_t rc = file4lock(&index->file, i4lock_pos, 1);
  if (rc != 0) return rc;
  file4refresh(&index->file);
  int32_t len = file4len(&index->file);
  if (len == 0 || (len > 0 && i4version_check(index, 1) == 0)) {
    index->file_locked = 1;
    return 0;
  }
  file4unlock(&index->file, i4lock_pos, 1);
  return -1;
}
V4ALIAS(i4lock, I4LOCK)

extern "C" int16_t i4unlock(INDEX4 *index) {
  if (!index || index->vexa->error_code < 0) return -1;
  if (!index->file_locked) return 0;
  if (i4update(index) != 0) return -1;
  if (file4unlock(&index->file, i4lock_pos, 1) != 0) return -1;
  index->file_locked = 0;
  index->free_checked = 0;
  return 0;
}
V4ALIAS(i4unlock, I4UNLOCK)

extern "C" int16_t i4update(INDEX4 *index) {
  if (!index || index->vexa->error_code < 0) return -1;
  if (!index->file_locked) return 0;
  if (i4update_header(index) != 0) return -1;
  int16_t rc = 0;
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag))) {
    // Written, the root is read again under the next lock (others may move it meanwhile,
    // unless the file is open exclusively); not written, the tag keeps its blocks and root
    // for the next try.
    if (t4update(tag) != 0) rc = -1;
    else if (!index->file.is_exclusive) tag->header.root = -1;
  }
  return rc;
}
V4ALIAS(i4update, I4UPDATE)

extern "C" int16_t i4update_header(INDEX4 *index) {
  if (!index || index->vexa->error_code < 0) return -1;
  if (!index->changed) return 0;
  unsigned char bytes[i4header_size];
  i4header_put(&index->header, bytes);
  if (file4write(&index->file, 0, bytes, sizeof bytes) < 0) return -1;
  index->changed = 0;
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag))) {
    if (!tag->changed) continue;
    tag->header.version++;
    tag->changed = 0;
    if (i4write_byte(index, tag->header_offset + t4h_version, tag->header.version) < 0) return -1;
    if (tag->filter_keys != tag->filter_keys_saved) {
      if (i4write_byte(index, tag->header_offset + t4h_filter_keys, static_cast<uint8_t>(tag->filter_keys)) < 0)
        return -1;
      tag->filter_keys_saved = tag->filter_keys;
    }
  }
  return 0;
}
V4ALIAS(i4update_header, I4UPDATE_HEADER)

extern "C" int16_t i4flush(INDEX4 *index) {
  int16_t rc = i4update(index);
  if (rc != 0) return rc;
  rc = file4flush(&index->file);
  if (rc == 0 && index->file.on_disk && plat4().sync(index->file.hand) < 0)
    rc = e4(index->vexa, err4_write, index->file.name);
  return rc;
}
V4ALIAS(i4flush, I4FLUSH)

// A block handed out must not be held by a tag (a free chain that leads into live blocks is
// corrupt), and the end of the file must stay within 32-bit positions.
extern "C" int32_t i4extend(INDEX4 *index) {
  if (!index || index->vexa->error_code < 0) return -1;
  I4HEADER &h = index->header;
  if (h.free_list != 0) {
    if (i4free_chain_check(index) != 0) return -1;
    int32_t block = h.free_list;
    int32_t next = i4free_next(index, block);
    if (next == -1) return -1;
    if (next != -2) {
      if (i4block_live(index, block)) {
        i4error_index(index);
        return -1;
      }
      h.free_list = next;
      index->changed = 1;
      return block;
    }
    h.free_list = 0;  // the chain runs past the end of the file
  }
  if (static_cast<int64_t>(h.eof_block) + h.block_chunks > INT32_MAX / i4chunk) {
    e4(index->vexa, err4_len_set, index->file.name);
    return -1;
  }
  int32_t block = h.eof_block;
  h.eof_block += h.block_chunks;
  index->changed = 1;
  return block;
}
V4ALIAS(i4extend, I4EXTEND)

extern "C" int16_t i4shrink(INDEX4 *index, int32_t block) {
  if (!index || index->vexa->error_code < 0) return -1;
  if (!i4block_valid(index, block)) {
    i4error_index(index);
    return -1;
  }
  unsigned char bytes[4];
  le4_put32(bytes, static_cast<uint32_t>(index->header.free_list));
  if (file4write(&index->file, i4block_pos(block) + b4pos_next_free, bytes, sizeof bytes) < 0) return -1;
  index->header.free_list = block;
  index->changed = 1;
  return 0;
}
V4ALIAS(i4shrink, I4SHRINK)
