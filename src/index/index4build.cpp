// Writing a whole index file: trees bottom-up through a sequential writer, then the head.
#include "index/index4build.h"

#include <cstring>

#include "core/export.h"
#include "index/reindex4.h"

namespace vexa {

namespace {

// An entry of a block being filled.
void b4entry_put(unsigned char *image, int16_t group_len, int32_t i, int32_t number, const void *key,
                 int16_t key_len) {
  unsigned char *entry = image + b4pos_entries + i * group_len;
  le4_put32(entry, static_cast<uint32_t>(number));
  if (key) std::memcpy(entry + b4entry_key, key, static_cast<size_t>(key_len));
}

int16_t b4count(const unsigned char *image) { return static_cast<int16_t>(le4_get16(image + b4pos_count)); }

// The links of the name tree over the tags' 11-byte names, each tag inserted in table order.
void i4name_tree(const unsigned char (*names)[i4e_name_len], int16_t count, unsigned char *left,
                 unsigned char *right, unsigned char *parent) {
  for (int16_t i = 1; i < count; i++) i4name_insert(names, i, left, right, parent);
}

// Sets a setting of the context for the life of the object.
class ScopedSetting {
 public:
  ScopedSetting(int16_t *setting, int16_t value) : setting_(setting), kept_(*setting) { *setting = value; }
  ~ScopedSetting() { *setting_ = kept_; }

 private:
  int16_t *setting_;
  int16_t kept_;
};

// The production index marks each field that is exactly a tag's key expression (byte 31 of
// its descriptor).
int16_t i4field_marks(INDEX4 *index) {
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag))) {
    int16_t j = t4key_field(tag);
    if (j < 1) continue;
    const char one = 1;
    if (file4write(&index->data->file, j * 32 + 31, &one, 1) < 0) return -1;
  }
  return 0;
}

}  // namespace

bool i4name_insert(const unsigned char (*names)[i4e_name_len], int16_t i, unsigned char *left,
                   unsigned char *right, unsigned char *parent) {
  if (i == 0) return true;
  int16_t j = 0;
  // A walk of more steps than there are tags goes round in a circle.
  for (int16_t steps = 0; steps < i; steps++) {
    unsigned char *link = std::memcmp(names[i], names[j], i4e_name_len) < 0 ? &left[j] : &right[j];
    if (*link == 0) {
      *link = static_cast<unsigned char>(i + 1);
      parent[i] = static_cast<unsigned char>(j + 1);
      return true;
    }
    if (*link > i) return false;
    j = static_cast<int16_t>(*link - 1);
  }
  return false;
}

int16_t t4key_field(TAG4 *tag) {
  ScopedSetting quiet(&tag->vexa->report_field_name_error, 0);
  int16_t j = d4field_number(tag->index->data, expr4source(tag->expr));
  return j > 0 ? j : 0;
}

void t4header_image(TAG4 *tag, unsigned char *image) {
  T4HEADER &t = tag->header;
  t.reserved4 = t.reserved10 = t.reserved16 = 0;
  t.reserved21 = 0;
  std::memset(image, 0, static_cast<size_t>(tag->index->header.block_bytes));
  t4header_put(&t, image);
  const char *text = expr4source(tag->expr);
  std::memcpy(image + t4h_expr, text, std::strlen(text));
  if (tag->filter) {
    image[t4h_has_filter] = 1;
    image[t4h_filter_keys] = static_cast<unsigned char>(tag->filter_keys);
    tag->filter_keys_saved = tag->filter_keys;
    text = expr4source(tag->filter);
    std::memcpy(image + t4h_filter, text, std::strlen(text));
  }
}

I4Build::~I4Build() {
  u4free(buffer_);
  for (unsigned char *l : levels_) u4free(l);
}

int16_t I4Build::start() {
  VEXA4 *vexa = index_->vexa;
  buffer_size_ = vexa->sort_buffer_size < 1024 ? 1024 : vexa->sort_buffer_size;
  buffer_ = static_cast<char *>(u4alloc_er(vexa, buffer_size_));
  if (!buffer_) return err4_memory;
  int16_t count = static_cast<int16_t>(index_->tags.count);
  position_ = (count - 1) * index_->header.block_chunks + i4first_block;
  return 0;
}

int16_t I4Build::start_at(int32_t first) {
  int16_t rc = start();
  position_ = first - index_->header.block_chunks;
  return rc;
}

unsigned char *I4Build::level(int i) {
  if (i >= t4depth_max) {
    i4error_index(index_);
    return nullptr;
  }
  if (!levels_[i]) levels_[i] = static_cast<unsigned char *>(u4alloc_er(index_->vexa, index_->header.block_bytes));
  return levels_[i];
}

int16_t I4Build::tag_start(TAG4 *tag) {
  tag_ = tag;
  have_last_ = false;
  for (unsigned char *l : levels_)
    if (l) std::memset(l, 0, static_cast<size_t>(index_->header.block_bytes));
  if (!level(0)) return -1;
  file4seq_write_init(&writer_, &index_->file, i4block_pos(position_ + index_->header.block_chunks), buffer_,
                      buffer_size_);
  return 0;
}

int16_t I4Build::block_write(unsigned char *image) {
  if (file4seq_write(&writer_, image, static_cast<uint16_t>(index_->header.block_bytes)) < 0) return -1;
  position_ += index_->header.block_chunks;
  std::memset(image, 0, static_cast<size_t>(index_->header.block_bytes));
  return 0;
}

// A full leaf is written; its last key goes up as the separator, writing full branches on
// the way.
int16_t I4Build::leaf_flush() {
  const T4HEADER &h = tag_->header;
  unsigned char *leaf = levels_[0];
  unsigned char separator[t4key_len_max];
  std::memcpy(separator, leaf + b4pos_entries + (b4count(leaf) - 1) * h.group_len + b4entry_key,
              static_cast<size_t>(h.key_len));
  if (block_write(leaf) < 0) return -1;
  for (int i = 1;; i++) {
    unsigned char *branch = level(i);
    if (!branch) return -1;
    int16_t n = b4count(branch);
    if (n < h.keys_max) {
      b4entry_put(branch, h.group_len, n, position_, separator, h.key_len);
      le4_put16(branch + b4pos_count, static_cast<uint16_t>(n + 1));
      return 0;
    }
    b4entry_put(branch, h.group_len, n, position_, nullptr, h.key_len);
    if (block_write(branch) < 0) return -1;
  }
}

int16_t I4Build::tag_add(int32_t rec, const void *key) {
  const T4HEADER &h = tag_->header;
  if (h.unique_flag && have_last_ && tag_->compare(last_key_, key, static_cast<uint16_t>(h.key_len)) == 0) {
    if (tag_->unique_error == err4_unique)
      return e4describe(tag_->vexa, err4_unique, "Creating Tag", tag_->alias, nullptr);
    if (tag_->unique_error == stat4_unique) return stat4_unique;
    return 0;
  }
  std::memcpy(last_key_, key, static_cast<size_t>(h.key_len));
  have_last_ = true;
  unsigned char *leaf = levels_[0];
  if (b4count(leaf) >= h.keys_max && leaf_flush() < 0) return -1;
  int16_t n = b4count(leaf);
  b4entry_put(leaf, h.group_len, n, rec, key, h.key_len);
  le4_put16(leaf + b4pos_count, static_cast<uint16_t>(n + 1));
  if (tag_->filter) {
    tag_->filter_keys = 1;
    tag_->filter_keys_saved = 0;
  }
  return 0;
}

// The last leaf (even an empty one, the root of an empty tag), then each level holding a
// key, with the block written before it as its rightmost child.
int16_t I4Build::tag_finish() {
  const T4HEADER &h = tag_->header;
  if (block_write(levels_[0]) < 0) return -1;
  for (int i = 1; i < t4depth_max && levels_[i]; i++) {
    int16_t n = b4count(levels_[i]);
    if (n == 0) continue;
    b4entry_put(levels_[i], h.group_len, n, position_, nullptr, h.key_len);
    if (block_write(levels_[i]) < 0) return -1;
  }
  if (file4seq_write_flush(&writer_) < 0) return -1;
  tag_->header.root = position_;
  tag_->root_changed = 0;
  return 0;
}

int16_t I4Build::head_write() {
  INDEX4 *index = index_;
  I4HEADER &h = index->header;
  const int16_t count = static_cast<int16_t>(index->tags.count);
  h.tag_count = count;
  h.eof_block = position_ + h.block_chunks;
  h.free_list = 0;
  h.reserved30 = 0;
  h.reserved40 = 0;
  h.reserved47 = 0;
  u4yymmdd(reinterpret_cast<char *>(h.reindex_date));
  index->free_checked = 0;

  file4seq_write_init(&writer_, &index->file, 0, buffer_, buffer_size_);
  unsigned char bytes[i4header_size];
  i4header_put(&h, bytes);
  // The header goes out marked as being written and is completed by one byte once
  // everything else is in the file.
  const unsigned char complete = bytes[i4h_building];
  bytes[i4h_building] = 0;
  const char one = 1;
  if (file4seq_write(&writer_, bytes, sizeof bytes) < 0 ||
      file4seq_write_repeat(&writer_, i4pos_marker - i4header_size, 0) < 0 || file4seq_write(&writer_, &one, 1) < 0 ||
      file4seq_write_repeat(&writer_, i4pos_table - i4pos_marker - 1, 0) < 0)
    return -1;

  unsigned char names[i4tags_max][i4e_name_len] = {};
  unsigned char left[i4tags_max] = {}, right[i4tags_max] = {}, parent[i4tags_max] = {};
  int16_t i = 0;
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag)), i++)
    std::memcpy(names[i], tag->alias, std::strlen(tag->alias));
  i4name_tree(names, count, left, right, parent);
  i = 0;
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag)), i++) {
    unsigned char entry[i4entry_size] = {};
    int32_t block = i4first_block + i * h.block_chunks;
    tag->header_offset = i4block_pos(block);
    le4_put32(entry + i4e_block, static_cast<uint32_t>(block));
    std::memcpy(entry + i4e_name, names[i], i4e_name_len - 1);
    entry[i4e_marker] = t4type_base;
    entry[i4e_left] = left[i];
    entry[i4e_right] = right[i];
    entry[i4e_parent] = parent[i];
    entry[i4e_marker2] = 2;
    entry[i4e_key_type] = static_cast<unsigned char>(tag->header.key_type);
    if (file4seq_write(&writer_, entry, sizeof entry) < 0) return -1;
  }
  if (file4seq_write_repeat(&writer_, (i4tags_max - count) * i4entry_size, 0) < 0) return -1;
  if (h.production && i4field_marks(index) < 0) return -1;

  unsigned char *image = level(0);
  if (!image) return -1;
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag))) {
    t4header_image(tag, image);
    if (file4seq_write(&writer_, image, static_cast<uint16_t>(h.block_bytes)) < 0) return -1;
  }
  if (file4seq_write_flush(&writer_) < 0) return -1;
  // Cut before the mark of completion: a file whose cut failed still reads as being written
  // (its blocks beyond the end would be lost blocks to its check).
  if (file4len_set(&index->file, i4block_pos(h.eof_block)) < 0) return -1;
  return file4write(&index->file, i4h_building, &complete, 1) < 0 ? -1 : 0;
}

}  // namespace vexa
