// Rebuilding index files from their data files.
//
//   read    every record once, in record order; for each tag whose filter holds for it,
//           (key, record number) into that tag's sorter
//   mark    the header marked as being written (i4h_building): from here until the head
//           is written the file is no index for any open
//   trees   each tag's tree from its sorter, in tag order, after the tag headers (I4Build)
//   head    header, tag table and tag header blocks from offset 0; the file cut to its end
//
// Nothing is written to the index file before every key has been computed and sorted, so a
// record that cannot be read or a key that cannot be evaluated leaves the file as it was.
#include <cstring>

#include "core/export.h"
#include "file/file4.h"
#include "index/index4.h"
#include "index/index4build.h"
#include "index/reindex4.h"

namespace vexa {

namespace {

// What each sorter may hold in memory when several sort at once: an equal share of the
// default, but never less than this.
constexpr uint32_t i4sort_memory_min = 1UL << 20;
// Bytes of the data file read at once.
constexpr uint16_t i4read_buffer_min = 1024;

// The data file's record buffer and current record, put back on every way out.
class RecordKeep {
 public:
  explicit RecordKeep(DATA4 *data) : data_(data) {}
  ~RecordKeep() {
    if (!copy_) return;
    std::memcpy(data_->record, copy_, data_->record_width);
    data_->rec_num = rec_num_;
    data_->record_changed = changed_;
    u4free(copy_);
  }
  RecordKeep(const RecordKeep &) = delete;
  RecordKeep &operator=(const RecordKeep &) = delete;

  // 0, or err4_memory reported.
  int16_t save() {
    copy_ = static_cast<char *>(u4alloc_er(data_->vexa, data_->record_width + 1));
    if (!copy_) return err4_memory;
    std::memcpy(copy_, data_->record, data_->record_width);
    rec_num_ = data_->rec_num;
    changed_ = data_->record_changed;
    return 0;
  }

 private:
  DATA4 *data_;
  char *copy_ = nullptr;
  int32_t rec_num_ = 0;
  int16_t changed_ = 0;
};

static_assert(i4tags_max * sizeof(SORT4) <= 65535, "the sorters of an index file fit one allocation");

// One sorter per tag, in tag order (or for the one tag given), released on every way out.
class TagSorts {
 public:
  explicit TagSorts(INDEX4 *index, TAG4 *only = nullptr) : index_(index), only_(only) {}
  ~TagSorts() {
    for (int i = 0; i < ready_; i++) sort4free(&sorts_[i]);
    u4free(sorts_);
    u4free(tags_);
  }
  TagSorts(const TagSorts &) = delete;
  TagSorts &operator=(const TagSorts &) = delete;

  // A sorter for every tag, ordering by the tag's comparison. 0 or negative (reported).
  int16_t start() {
    VEXA4 *vexa = index_->vexa;
    count_ = only_ ? 1 : static_cast<int>(index_->tags.count);
    if (count_ == 0) return 0;
    tags_ = static_cast<TAG4 **>(u4alloc_er(vexa, static_cast<int32_t>(count_ * sizeof(TAG4 *))));
    sorts_ = static_cast<SORT4 *>(u4alloc_er(vexa, static_cast<int32_t>(count_ * sizeof(SORT4))));
    if (!tags_ || !sorts_) return err4_memory;
    uint32_t share = static_cast<uint32_t>(sort4memory_default / count_);
    int i = 0;
    for (TAG4 *tag = only_ ? only_ : static_cast<TAG4 *>(l4first(&index_->tags)); tag && i < count_;
         tag = static_cast<TAG4 *>(l4next(&index_->tags, tag)), i++) {
      tags_[i] = tag;
      if (sort4init(&sorts_[i], vexa, tag->header.key_len, 0) != 0) return -1;
      ready_ = i + 1;
      sorts_[i].compare = tag->compare;
      sorts_[i].memory_max = share < i4sort_memory_min ? i4sort_memory_min : share;
    }
    return 0;
  }
  int count() const { return count_; }
  TAG4 *tag(int i) const { return tags_[i]; }
  SORT4 *sort(int i) const { return &sorts_[i]; }

 private:
  INDEX4 *index_;
  TAG4 *only_;
  TAG4 **tags_ = nullptr;
  SORT4 *sorts_ = nullptr;
  int count_ = 0;
  int ready_ = 0;
};

// Reads every record into the data file's record buffer and gives each tag the key of each
// record its filter lets through. 0 or negative.
int16_t i4keys_read(INDEX4 *index, const TagSorts &sorts) {
  DATA4 *data = index->data;
  VEXA4 *vexa = index->vexa;
  int32_t count = d4reccount(data);
  if (count < 0) return -1;
  if (count == 0 || sorts.count() == 0) return 0;
  uint16_t size = vexa->sort_buffer_size < i4read_buffer_min ? i4read_buffer_min : vexa->sort_buffer_size;
  char *buffer = static_cast<char *>(u4alloc_er(vexa, size));
  if (!buffer) return err4_memory;
  FILE4SEQ_READ reader;
  file4seq_read_init(&reader, &data->file, d4record_position(data, 1), buffer, size);
  int16_t rc = 0;
  for (int32_t rec = 1; rec <= count && rc == 0; rec++) {
    if (file4seq_read_all(&reader, data->record, data->record_width) != 0) {
      rc = -1;
      break;
    }
    data->rec_num = rec;
    for (int i = 0; i < sorts.count(); i++) {
      TAG4 *tag = sorts.tag(i);
      if (tag->filter) {
        int16_t passes = expr4true(tag->filter);
        if (passes < 0) {
          rc = -1;
          break;
        }
        if (passes == 0) continue;
      }
      char *key = nullptr;
      if (t4key_calc(tag, &key) != 0) {
        rc = -1;
        break;
      }
      if (sort4put(sorts.sort(i), rec, key, nullptr) != 0) {
        rc = -1;
        break;
      }
    }
  }
  u4free(buffer);
  return rc;
}

// A unique tag whose unique_error is err4_unique refuses a repeated key as one whose
// unique_error is stat4_unique does while the file is written; the code is put back after.
class UniqueQuiet {
 public:
  explicit UniqueQuiet(TAG4 *tag) : tag_(tag), kept_(tag->unique_error) {
    if (kept_ == err4_unique) tag->unique_error = stat4_unique;
  }
  ~UniqueQuiet() { tag_->unique_error = kept_; }
  UniqueQuiet(const UniqueQuiet &) = delete;
  UniqueQuiet &operator=(const UniqueQuiet &) = delete;
  int16_t kept() const { return kept_; }

 private:
  TAG4 *tag_;
  int16_t kept_;
};

// Writes one tag's tree from its sorted keys. A key the unique tag refuses is left out;
// *refused (when still NULL) then names the tag and *refused_code its unique_error.
int16_t i4tree_write(I4Build *build, TAG4 *tag, SORT4 *sort, TAG4 **refused, int16_t *refused_code) {
  UniqueQuiet quiet(tag);
  tag->header.version++;
  if (build->tag_start(tag) != 0) return -1;
  for (;;) {
    int32_t rec = 0;
    void *key = nullptr, *extra = nullptr;
    int16_t rc = sort4get(sort, &rec, &key, &extra);
    if (rc == 1) break;
    if (rc != 0) return -1;
    rc = build->tag_add(rec, key);
    if (rc == stat4_unique) {
      if (!*refused) {
        *refused = tag;
        *refused_code = quiet.kept();
      }
      continue;
    }
    if (rc != 0) return -1;
  }
  return build->tag_finish();
}

// The result of a build in which the tag refused (when not NULL) a repeated key: err4_unique
// reported ("Creating Tag" and the tag's name) when its unique_error was err4_unique, else
// stat4_unique; 0 when no tag refused one.
int16_t i4refused_result(TAG4 *refused, int16_t refused_code) {
  if (!refused) return 0;
  if (refused_code == err4_unique)
    return e4describe(refused->vexa, err4_unique, "Creating Tag", refused->alias, nullptr);
  return stat4_unique;
}

}  // namespace

int16_t i4mark_building(INDEX4 *index) {
  const unsigned char building = 0;
  index->header.eof_block = 0;
  return file4write(&index->file, i4h_building, &building, 1);
}

int16_t i4build_tags(INDEX4 *index) {
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag))) {
    if (t4free_all(tag) < 0) return -1;
    if (t4init_from_expr(tag) != 0) return -1;
  }
  RecordKeep record(index->data);
  if (record.save() != 0) return -1;
  TagSorts sorts(index);
  if (sorts.start() != 0 || i4keys_read(index, sorts) != 0) return -1;
  for (int i = 0; i < sorts.count(); i++)
    if (sort4get_init(sorts.sort(i)) != 0) return -1;

  I4Build build(index);
  if (build.start() != 0 || i4mark_building(index) < 0) return -1;
  TAG4 *refused = nullptr;
  int16_t refused_code = 0;
  for (int i = 0; i < sorts.count(); i++)
    if (i4tree_write(&build, sorts.tag(i), sorts.sort(i), &refused, &refused_code) != 0) return -1;
  if (build.head_write() != 0) {
    index->header.eof_block = 0;  // the head sets it before it is written
    return -1;
  }
  index->changed = 0;
  for (int i = 0; i < sorts.count(); i++) sorts.tag(i)->changed = 0;

  return i4refused_result(refused, refused_code);
}

int16_t i4build_tag(I4Build *build, TAG4 *tag) {
  RecordKeep record(tag->index->data);
  if (record.save() != 0) return -1;
  TagSorts sorts(tag->index, tag);
  if (sorts.start() != 0 || i4keys_read(tag->index, sorts) != 0 || sort4get_init(sorts.sort(0)) != 0) return -1;
  TAG4 *refused = nullptr;
  int16_t refused_code = 0;
  if (i4tree_write(build, tag, sorts.sort(0), &refused, &refused_code) != 0) return -1;
  return i4refused_result(refused, refused_code);
}

}  // namespace vexa

using namespace vexa;

extern "C" int16_t i4reindex(INDEX4 *index) {
  if (!index || !index->vexa || index->vexa->error_code < 0) return -1;
  VEXA4 *vexa = index->vexa;
  file4note_op(&index->file, opt4_op_reindex);
  File4CacheSuspended suspension(vexa);
  int16_t rc = i4lock(index);
  if (rc != 0) return rc;
  rc = i4build_tags(index);
  return rc < 0 ? -1 : rc;
}
V4ALIAS(i4reindex, I4REINDEX)

// The first positive result of an index file (stat4_unique) is returned once all are built.
extern "C" int16_t d4reindex(DATA4 *data) {
  if (!data || !data->vexa || data->vexa->error_code < 0) return -1;
  int16_t rc = d4lock_all(data);
  if (rc != 0) return rc;
  for (INDEX4 *index = static_cast<INDEX4 *>(l4first(&data->indexes)); index;
       index = static_cast<INDEX4 *>(l4next(&data->indexes, index)))
    if ((rc = i4lock(index)) != 0) return rc;
  File4CacheSuspended suspension(data->vexa);
  int16_t result = 0;
  for (INDEX4 *index = static_cast<INDEX4 *>(l4first(&data->indexes)); index;
       index = static_cast<INDEX4 *>(l4next(&data->indexes, index))) {
    rc = i4reindex(index);
    if (rc < 0) return -1;
    if (rc > 0 && result == 0) result = rc;
  }
  return result;
}
V4ALIAS(d4reindex, D4REINDEX)

// Names compare with their directories, without extensions, in upper case; no name stands
// for the data file's own name, the name of its production index.
extern "C" INDEX4 *d4index(DATA4 *data, const char *name) {
  if (!data) return nullptr;
  char wanted[i4name_max + 1], have[i4name_max + 1];
  u4name_piece(wanted, sizeof wanted, name ? name : data->file.name, 1, 0);
  for (INDEX4 *index = static_cast<INDEX4 *>(l4first(&data->indexes)); index;
       index = static_cast<INDEX4 *>(l4next(&data->indexes, index))) {
    u4name_piece(have, sizeof have, index->file.name, 1, 0);
    if (std::strcmp(have, wanted) == 0) return index;
  }
  return nullptr;
}
V4ALIAS(d4index, D4INDEX)
