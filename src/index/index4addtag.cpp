// Adding tags to an index file that holds tags already. The new tag's keys are computed from
// the records and sorted as a rebuild does; its tree is written after the file's last block
// and its header block after the tree. Nothing of the tags there is written: their header
// blocks, their trees and the free chain stay as they are, so a file another program wrote
// keeps what that program put in them.
//
//   refuse   a 48th tag, a name the index has, a read-only file: before anything is written
//   build    the keys, then the tree from eof_block on and the tag's header block after it
//   table    the tag's entry past tag_count (no reader takes it yet), and the link of the
//            name tree that leads to it
//   mark     in the production index, the field that is exactly the key expression
//   header   eof_block, the build date and tag_count, in one write, the last: from here the
//            file holds the tag
//
// Each tag is added on its own, one after the other. A failure puts back what was written for
// the tag (header, tag table, field mark, the file's length) and the tag is gone from memory
// too. Were the platform to refuse those writes as well, the file still holds its old tags as
// they were: until the header is written no reader looks past the old tags.
#include <cstring>

#include "core/export.h"
#include "core/guard4.h"
#include "file/file4.h"
#include "index/index4.h"
#include "index/index4build.h"
#include "index/reindex4.h"

namespace vexa {

namespace {

constexpr int32_t d4field_mark_pos = 31;  // the mark's byte in a field descriptor
constexpr int32_t d4descriptor_size = 32;

// What the index file and the data file held before a tag was added, put back after a
// failure.
class I4AddUndo {
 public:
  explicit I4AddUndo(INDEX4 *index) : index_(index) {}

  // Reads the header, the tag table and the length. 0 or negative.
  int16_t take() {
    if (file4read_all(&index_->file, 0, header_, sizeof header_) != 0 ||
        file4read_all(&index_->file, i4pos_table, table_, sizeof table_) != 0)
      return -1;
    length_ = file4len(&index_->file);
    return length_ < 0 ? -1 : 0;
  }
  const unsigned char *table() const { return table_; }

  // Writes 1 as the mark of field (from 1) of the data file, keeping the mark it had.
  int16_t field_mark(int16_t field) {
    FILE4 *data_file = &index_->data->file;
    const int32_t pos = field * d4descriptor_size + d4field_mark_pos;
    if (file4read_all(data_file, pos, &field_mark_, 1) != 0) return -1;
    field_ = field;
    const char one = 1;
    return file4write(data_file, pos, &one, 1);
  }

  // Puts back everything, whatever error is pending; the first write that fails ends it.
  void restore() {
    E4Aside aside(index_->vexa);
    if (file4write(&index_->file, 0, header_, sizeof header_) < 0 ||
        file4write(&index_->file, i4pos_table, table_, sizeof table_) < 0)
      return;
    if (field_ > 0 &&
        file4write(&index_->data->file, field_ * d4descriptor_size + d4field_mark_pos, &field_mark_, 1) < 0)
      return;
    file4len_set(&index_->file, length_);
  }

 private:
  INDEX4 *index_;
  unsigned char header_[i4header_size] = {};
  unsigned char table_[i4table_size] = {};
  int32_t length_ = 0;
  int16_t field_ = 0;
  char field_mark_ = 0;
};

// The tag table entry of tag, its header at header_block, with the name tree's links.
void i4entry_make(const TAG4 *tag, int32_t header_block, const unsigned char *name, unsigned char left,
                  unsigned char right, unsigned char parent, unsigned char *entry) {
  std::memset(entry, 0, i4entry_size);
  le4_put32(entry + i4e_block, static_cast<uint32_t>(header_block));
  std::memcpy(entry + i4e_name, name, i4e_name_len - 1);
  entry[i4e_marker] = t4type_base;
  entry[i4e_left] = left;
  entry[i4e_right] = right;
  entry[i4e_parent] = parent;
  entry[i4e_marker2] = 2;
  entry[i4e_key_type] = static_cast<unsigned char>(tag->header.key_type);
}

// The tag table with the new tag at position count (from 0) and in the name tree. The links
// of the entries there are kept, the new tag hanging from the first empty link its name
// reaches; links that lead outside the table or round in a circle are made again for all
// tags, in table order. The other bytes of the entries there stay as they are.
void i4table_make(const unsigned char *old_table, int16_t count, const TAG4 *tag, int32_t header_block,
                  unsigned char *table) {
  std::memcpy(table, old_table, i4table_size);
  unsigned char names[i4tags_max][i4e_name_len] = {};
  unsigned char left[i4tags_max] = {}, right[i4tags_max] = {}, parent[i4tags_max] = {};
  for (int16_t i = 0; i < count; i++) {
    const unsigned char *entry = old_table + i * i4entry_size;
    std::memcpy(names[i], entry + i4e_name, i4e_name_len);
    left[i] = entry[i4e_left];
    right[i] = entry[i4e_right];
    parent[i] = entry[i4e_parent];
  }
  std::memcpy(names[count], tag->alias, std::strlen(tag->alias));
  if (!i4name_insert(names, count, left, right, parent)) {
    std::memset(left, 0, sizeof left);
    std::memset(right, 0, sizeof right);
    std::memset(parent, 0, sizeof parent);
    for (int16_t i = 1; i <= count; i++) i4name_insert(names, i, left, right, parent);
  }
  for (int16_t i = 0; i < count; i++) {
    unsigned char *entry = table + i * i4entry_size;
    entry[i4e_left] = left[i];
    entry[i4e_right] = right[i];
    entry[i4e_parent] = parent[i];
  }
  i4entry_make(tag, header_block, names[count], left[count], right[count], parent[count],
               table + count * i4entry_size);
}

// Writes the new tag (the last of the index's tags, counted in tag_count) into the file as
// the opening comment says. 0, stat4_unique, or negative; undo then puts the file back.
int16_t i4add_write(INDEX4 *index, TAG4 *tag, I4AddUndo *undo) {
  VEXA4 *vexa = index->vexa;
  I4HEADER &h = index->header;
  const int16_t count = static_cast<int16_t>(h.tag_count - 1);

  I4Build build(index);
  if (build.start_at(h.eof_block) != 0) return -1;
  int16_t rc = i4build_tag(&build, tag);
  if (rc != 0) return rc;
  const int32_t header_block = build.position() + h.block_chunks;
  U4Block<unsigned char> image(static_cast<unsigned char *>(u4alloc_er(vexa, h.block_bytes)));
  if (!image) return err4_memory;
  t4header_image(tag, image.get());
  tag->header_offset = i4block_pos(header_block);
  if (file4write(&index->file, tag->header_offset, image.get(), static_cast<uint16_t>(h.block_bytes)) < 0) return -1;
  h.eof_block = header_block + h.block_chunks;
  if (file4len_set(&index->file, i4block_pos(h.eof_block)) < 0) return -1;

  unsigned char table[i4table_size];
  i4table_make(undo->table(), count, tag, header_block, table);
  if (file4write(&index->file, i4pos_table, table, static_cast<uint16_t>((count + 1) * i4entry_size)) < 0) return -1;
  if (h.production) {
    int16_t field = t4key_field(tag);
    if (field > 0 && undo->field_mark(field) < 0) return -1;
  }

  u4yymmdd(reinterpret_cast<char *>(h.reindex_date));
  unsigned char bytes[i4header_size];
  i4header_put(&h, bytes);
  if (file4write(&index->file, 0, bytes, sizeof bytes) < 0) return -1;
  tag->changed = 0;
  return 0;
}

// The tag described by info, added. 0, stat4_unique, or negative, with the index in memory
// and the file as they were.
int16_t i4add_one(INDEX4 *index, const TAG4INFO *info) {
  VEXA4 *vexa = index->vexa;
  TAG4 probe = {};
  t4alias_set(&probe, info->name, 10);
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag)))
    if (std::strcmp(tag->alias, probe.alias) == 0)
      return e4describe(vexa, err4_index, "Tag already in Index File:", probe.alias, index->file.name);

  I4AddUndo undo(index);
  if (undo.take() != 0) return -1;
  const I4HEADER kept = index->header;
  const int32_t tags_before = index->tags.count;
  int16_t rc = t4create(index, info);
  if (rc == 0 && vexa->error_code < 0) rc = -1;
  if (rc == 0) {
    rc = i4add_write(index, static_cast<TAG4 *>(l4last(&index->tags)), &undo);
    if (rc == 0) return 0;
    undo.restore();
  }
  if (index->tags.count > tags_before) {
    TAG4 *tag = static_cast<TAG4 *>(l4last(&index->tags));
    l4remove(&index->tags, tag);
    t4release(tag);
  }
  index->header = kept;
  return rc < 0 ? -1 : rc;
}

// The locks an addition needs, taken when this program does not hold them and given back at
// the end: the whole data file (no record changes while the keys are read) and the index.
class I4AddLocks {
 public:
  explicit I4AddLocks(INDEX4 *index) : index_(index) {}
  I4AddLocks(const I4AddLocks &) = delete;
  I4AddLocks &operator=(const I4AddLocks &) = delete;
  ~I4AddLocks() {
    E4Aside aside(index_->vexa);
    if (index_taken_ && i4unlock(index_) != 0) aside.take_pending();
    if (data_taken_ && d4unlock_file(index_->data) != 0) aside.take_pending();
  }

  // 0, or a lock result.
  int16_t take() {
    DATA4 *data = index_->data;
    if (!d4lock_test_file(data)) {
      int16_t rc = d4lock_file(data);
      if (rc != 0) return rc;
      data_taken_ = true;
    }
    if (!index_->file_locked) {
      int16_t rc = i4lock(index_);
      if (rc != 0) return rc;
      index_taken_ = true;
    }
    return 0;
  }

 private:
  INDEX4 *index_;
  bool data_taken_ = false;
  bool index_taken_ = false;
};

int16_t i4too_many(INDEX4 *index, int count) {
  if (index->tags.count + count <= i4tags_max) return 0;
  e4describe(index->vexa, err4_index, "Too Many Tags", index->file.name, nullptr);
  return -1;
}

}  // namespace
}  // namespace vexa

using namespace vexa;

extern "C" int16_t i4add_tag(INDEX4 *index, const TAG4INFO *tags) {
  if (!index || !index->vexa || index->vexa->error_code < 0) return -1;
  VEXA4 *vexa = index->vexa;
  int count = 0;
  while (tags && tags[count].name) count++;
  if (count == 0) return 0;
  if (index->file.is_read_only) {
    e4describe(vexa, err4_parm, "Attempt to write to a read-only file", index->file.name, nullptr);
    return -1;
  }
  if (i4too_many(index, count) != 0) return -1;

  file4note_op(&index->file, opt4_op_reindex);
  File4CacheSuspended suspension(vexa);
  I4AddLocks locks(index);
  int16_t rc = locks.take();
  if (rc != 0) return rc;
  // The lock read the file again: another program may have added tags meanwhile. What is
  // changed in memory goes to the file first, so that the header written holds it.
  if (i4too_many(index, count) != 0 || i4header_check(index) != 0 || i4update(index) != 0) return -1;
  for (int i = 0; i < count; i++)
    if ((rc = i4add_one(index, &tags[i])) != 0) return rc < 0 ? -1 : rc;
  return 0;
}
V4ALIAS(i4add_tag, I4ADD_TAG)
