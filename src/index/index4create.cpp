// Creating index files: the tags from their descriptions, then the whole file written as a
// rebuild writes it.
#include <cstring>

#include "core/export.h"
#include "file/file4.h"
#include "index/index4.h"
#include "index/index4data.h"
#include "index/reindex4.h"

namespace vexa {

// Needs tag->expr parsed and the index's block_bytes set, since keys_max comes from how many
// groups of group_len fit a block. A negative length fails with -1 alone; zero, one above
// t4key_len_max, or one that leaves fewer than t4keys_min keys to a block is reported as "Key
// Length".
int16_t t4init_from_expr(TAG4 *tag) {
  INDEX4 *index = tag->index;
  T4HEADER &h = tag->header;
  int16_t len = expr4key_len(tag->expr);
  if (len < 0) return -1;
  if (len < 1 || len > t4key_len_max) return i4error_index(index, "Key Length");
  h.key_len = len;
  h.key_type = t4key_type_of(tag->expr);
  if (t4init_seek_conv(tag, h.key_type) < 0) return err4_index;
  h.group_len = t4group_len_for(len);
  h.keys_max = t4keys_max_for(index->header.block_bytes, h.group_len);
  if (h.keys_max < t4keys_min) return i4error_index(index, "Key Length");
  // The two start unequal; t4header_image makes them equal when it writes the byte of a filtered
  // tag.
  tag->filter_keys = 0;
  tag->filter_keys_saved = 1;
  return 0;
}

// The tag is linked and counted before anything that can fail, so a caller finds a half-made tag
// at the end of the list: i4create closes the whole index, i4add_one unlinks it and restores the
// header.
int16_t t4create(INDEX4 *index, const TAG4INFO *info) {
  TAG4 *tag = t4alloc(index);
  if (!tag) return -1;
  l4add(&index->tags, tag);
  index->header.tag_count++;
  t4alias_set(tag, info->name, 10);
  T4HEADER &h = tag->header;
  h.type_code = t4type_base;
  if (info->unique) {
    h.type_code |= t4type_unique;
    h.unique_flag = t4unique_flag;
    // Kept for I4Build::tag_add, which decides by it whether a repeated key is dropped or ends the
    // build.
    tag->unique_error = info->unique;
  }
  if (info->descending) h.type_code |= t4type_descending;
  const char *expression = info->expression ? info->expression : "";
  const char *filter = info->filter ? info->filter : "";
  // t4header_image copies both texts into the header block without checking their length, so the
  // limit has to hold here.
  if (std::strlen(expression) > t4h_text_max || std::strlen(filter) > t4h_text_max)
    return i4error_index(index, "Expression too long");
  tag->expr = expr4parse(index->data, expression);
  if (!tag->expr) return -1;
  if (filter[0] != '\0') {
    tag->filter = expr4parse(index->data, filter);
    if (!tag->filter) return -1;
    if (t4filter_check(tag) != 0) return err4_index;
  }
  return t4init_from_expr(tag);
}

namespace {

constexpr int32_t d4pos_production = 28;  // the data file header's production index flag
constexpr size_t i4data_name_max = 11;    // characters of the data file name in the header

}  // namespace
}  // namespace vexa

using namespace vexa;

extern "C" INDEX4 *i4create(DATA4 *data, const char *name, const TAG4INFO *tags) {
  if (!data || !data->vexa || data->vexa->error_code < 0) return nullptr;
  VEXA4 *vexa = data->vexa;
  e4set(vexa, 0);
  // The list ends at the first entry without a name; a null list counts as zero tags and still
  // gives an index.
  int count = 0;
  while (tags && tags[count].name) count++;
  if (count > i4tags_max) {
    e4describe(vexa, err4_index, "Too Many Tags", data->file.name, nullptr);
    return nullptr;
  }
  if (vexa->block_size % i4chunk != 0 || vexa->block_size / i4chunk < i4chunks_min ||
      vexa->block_size / i4chunk > i4chunks_max) {
    e4(vexa, err4_parm, "block_size");
    return nullptr;
  }

  File4CacheSuspended suspension(vexa);
  if (d4lock_file(data) != 0) return nullptr;
  INDEX4 *index = i4alloc(data);
  if (!index) return nullptr;

  // The tags are made before the file, so that a tag refused leaves no file behind.
  I4HEADER &h = index->header;
  h.version = 2;
  u4yymmdd(reinterpret_cast<char *>(h.create_date));
  h.production = name ? 0 : 1;
  h.slot_count = 48;
  h.slot_size = i4entry_size;
  char base[i4name_max + 1];
  u4name_piece(base, sizeof base, data->file.name, 0, 0);
  // At most 11 characters are copied: a 12-character base loses its last one, and a shorter one
  // leaves the zeros of the new header behind it.
  std::memcpy(h.data_name, base, strnlen(base, i4data_name_max));
  h.block_chunks = static_cast<int16_t>(vexa->block_size / i4chunk);
  // Must be set before the t4create calls below, which work out keys_max from it.
  h.block_bytes = static_cast<int16_t>(h.block_chunks * i4chunk);
  h.eof_block = i4first_block;
  for (int i = 0; i < count; i++) {
    if (t4create(index, &tags[i]) != 0 || vexa->error_code < 0) {
      i4close(index);
      return nullptr;
    }
  }

  char file_name[i4name_max + 1];
  i4name_build(file_name, data, name);
  int16_t rc = file4create(&index->file, vexa, file_name, 1);
  if (rc != 0) {
    // The caller gets only NULL, so a positive result is left in error_code to tell why.
    if (rc > 0) vexa->error_code = rc;
    i4close(index);
    return nullptr;
  }
  i4data_add(index);
  if (i4block_pool_create(index) != 0) {
    i4close(index);
    return nullptr;
  }
  // A unique tag refusing a repeated key leaves stat4_unique in error_code.
  rc = i4build_tags(index);
  if (rc != 0) {
    if (rc == stat4_unique) vexa->error_code = stat4_unique;
    i4close(index);
    return nullptr;
  }
  // The data file is marked as having a production index only once the tags are built, so a
  // failure before this leaves its flag byte unwritten.
  if (h.production) {
    data->has_mdx = 1;
    const char one = 1;
    if (file4write(&data->file, d4pos_production, &one, 1) < 0) {
      i4close(index);
      return nullptr;
    }
  }
  file4optimize(&index->file, vexa->cache_default, 2);
  return index;
}
V4ALIAS(i4create, I4CREATE)
