// Ordered navigation of a data file: the selection of a tag among all its index files, and
// top, bottom, skip, seek and positions in record-number order or in the selected tag's order.
//
//   data->indexes.selected        the index file of the selected tag (none: record order)
//   index->tags.selected          that index file's selected tag
//
// Only the selected index file keeps a selected tag, so that closing it (which passes the
// list's selection to another index file) leaves the data file in record order.
#include <cstring>

#include "core/export.h"
#include "file/file4.h"
#include "index/index4format.h"

using namespace vexa;

namespace {

INDEX4 *i4first_of(DATA4 *data) { return static_cast<INDEX4 *>(l4first(&data->indexes)); }
INDEX4 *i4next_of(DATA4 *data, INDEX4 *index) {
  return static_cast<INDEX4 *>(l4next(&data->indexes, index));
}
INDEX4 *i4prev_of(DATA4 *data, INDEX4 *index) {
  return static_cast<INDEX4 *>(l4prev(&data->indexes, index));
}

bool d4failed(DATA4 *data) { return data->vexa->error_code < 0; }

// Runs a record read with report_go_error cleared.
struct D4GoQuiet {
  explicit D4GoQuiet(VEXA4 *vexa) : vexa_(vexa), kept_(vexa->report_go_error) { vexa->report_go_error = 0; }
  ~D4GoQuiet() { vexa_->report_go_error = kept_; }
  VEXA4 *vexa_;
  int16_t kept_;
};

// The key of the current record under tag, copied to out (t4key_len_max bytes); its length,
// or -1.
int16_t d4record_key(TAG4 *tag, char *out) {
  char *key = nullptr;
  int16_t len = expr4key(tag->expr, &key);
  if (len < 0) return -1;
  if (len > tag->header.key_len) len = tag->header.key_len;
  std::memcpy(out, key, static_cast<size_t>(len));
  return len;
}

// Reads the record of the tag's current entry; at the end of the tag, the end of file.
int16_t d4go_tag(DATA4 *data, TAG4 *tag) {
  if (t4eof(tag)) return d4go_eof(data);
  return d4go(data, t4recno(tag));
}

// Top (direction 1) or bottom (-1).
int16_t d4end(DATA4 *data, int direction) {
  VEXA4 *vexa = data->vexa;
  if (d4failed(data)) return -1;
  if (TAG4 *tag = d4tag_selected(data)) {
    int16_t rc = d4update_record(data, 1);
    if (rc != 0) return rc;
    if (t4version_check(tag, 0) < 0) return -1;
    rc = direction > 0 ? t4top(tag) : t4bottom(tag);
    if (rc != 0) return rc;
    if (!t4eof(tag)) return d4go(data, t4recno(tag));
  } else if (direction > 0) {
    int16_t rc;
    {
      D4GoQuiet quiet(vexa);
      rc = d4go(data, 1);
    }
    if (rc <= 0) return rc;
    int32_t count = d4reccount(data);
    if (count < 0) return -1;
    if (count > 0) return d4go(data, 1);
  } else {
    int32_t count = d4reccount(data);
    if (count < 0) return -1;
    if (count > 0) return d4go(data, count);
  }
  data->bof = 1;
  return d4go_eof(data);
}

int16_t d4skip_records(DATA4 *data, int32_t n) {
  data->bof = 0;
  int64_t t = static_cast<int64_t>(data->rec_num) + n;
  file4note_op(&data->file, opt4_op_skip);
  if (t > 0 && t <= INT32_MAX) {
    int16_t rc;
    {
      D4GoQuiet quiet(data->vexa);
      rc = d4go(data, static_cast<int32_t>(t));
    }
    if (rc != stat4_entry) return rc;
  }
  int32_t count = d4reccount(data);
  if (count < 0) return -1;
  if (count > 0 && t <= count) {
    if (t >= 1) return d4go(data, static_cast<int32_t>(t));
    int16_t rc = d4go(data, 1);
    if (rc != 0) return rc;
    data->bof = 1;
    return stat4_bof;
  }
  if (count == 0) {
    int16_t rc = d4go_eof(data);
    if (rc != stat4_eof) return rc;
    data->bof = 1;
  }
  if (n < 0) {
    data->bof = 1;
    return stat4_bof;
  }
  return d4go_eof(data);
}

int16_t d4skip_tag(DATA4 *data, TAG4 *tag, int32_t n) {
  if (data->eof) {
    if (n >= 0) return d4go_eof(data);
    int16_t rc = d4bottom(data);
    if (rc == stat4_eof) {
      rc = d4go_eof(data);
      return rc == stat4_eof ? stat4_bof : rc;
    }
    if (rc != 0) return rc;
    n++;  // the bottom was one step back
  }
  data->bof = 0;
  if (data->record_changed) {
    int16_t rc = d4update_record(data, 0);
    if (rc != 0) return rc;
  }
  if (t4version_check(tag, 1) < 0) return -1;
  if (n == 0) return 0;

  if (t4recno(tag) != data->rec_num) {
    // The tag stands elsewhere: it is put on the current record's key. A record the tag has
    // no entry for (its key changed, or it fails the filter) leaves the tag on the entry after
    // where the key belongs, which is a step forward already.
    int16_t rc = d4go(data, data->rec_num);
    if (rc != 0) return rc;
    char key[t4key_len_max];
    if (d4record_key(tag, key) < 0) return -1;
    rc = t4go(tag, key, data->rec_num);
    if (rc < 0) return -1;
    if (rc != 0 && n > 0) n--;
  }
  int32_t moved = t4skip(tag, n);
  if (d4failed(data)) return -1;
  if (n > 0 && moved != n) return d4go_eof(data);
  if (t4eof(tag)) {
    if (n < 0) data->bof = 1;
    return d4go_eof(data);
  }
  int16_t rc = d4go(data, t4recno(tag));
  if (rc != 0) return rc;
  if (moved == n) return 0;
  data->bof = 1;
  return stat4_bof;
}

// The end of a seek whose t4seek gave r. A file other programs may change can hold entries
// whose records have other keys by now: the record found is checked against the tag, and the
// seek steps on past entries that no longer hold. Keys compare with the tag's comparison
// (keys of other programs need not be byte for byte those of this library), and with the
// sought key over the sought length only (a prefix seek finds the keys that begin with it).
int16_t d4seek_finish(DATA4 *data, TAG4 *tag, const char *sought, int16_t sought_len, int16_t r) {
  if (t4eof(tag)) return d4go_eof(data);
  if (d4lock_test_file(data)) {
    int16_t rc = d4go(data, t4recno(tag));
    return rc != 0 ? rc : r;
  }
  const uint16_t key_len = static_cast<uint16_t>(tag->header.key_len);
  for (bool skipped = false;; skipped = true) {
    int16_t rc = d4go(data, t4recno(tag));
    if (rc != 0) return rc;
    char key[t4key_len_max];
    if (d4record_key(tag, key) < 0) return -1;
    const char *stored = t4key(tag);
    if (stored && tag->compare(key, stored, key_len) == 0) {
      if (!skipped) return r;
      int16_t c = tag->compare(key, sought, static_cast<uint16_t>(sought_len));
      if (c == 0) return 0;
      if (c > 0) return stat4_after;
    }
    int32_t moved = t4skip(tag, 1);
    if (d4failed(data)) return -1;
    if (moved != 1) return d4go_eof(data);
  }
}

// Seeks key (len bytes, already in the tag's key form) in tag.
int16_t d4seek_key(DATA4 *data, TAG4 *tag, const char *key, int16_t len) {
  if (t4version_check(tag, 0) < 0) return -1;
  int16_t r = t4seek(tag, key, len);
  if (r < 0) return -1;
  return d4seek_finish(data, tag, key, len, r);
}

// The tag to seek with after the record was written back; NULL with *rc set otherwise.
TAG4 *d4seek_tag(DATA4 *data, int16_t *rc) {
  if (d4failed(data)) {
    *rc = -1;
    return nullptr;
  }
  TAG4 *tag = d4tag_default(data);
  if (!tag) {
    *rc = stat4_no_tag;
    return nullptr;
  }
  *rc = d4update_record(data, 1);
  return *rc == 0 ? tag : nullptr;
}

}  // namespace

extern "C" TAG4 *d4tag_next(DATA4 *data, TAG4 *tag) {
  INDEX4 *index;
  if (tag) {
    if (TAG4 *next = static_cast<TAG4 *>(l4next(&tag->index->tags, tag))) return next;
    index = i4next_of(data, tag->index);
  } else {
    index = i4first_of(data);
  }
  for (; index; index = i4next_of(data, index))
    if (TAG4 *first = static_cast<TAG4 *>(l4first(&index->tags))) return first;
  return nullptr;
}
V4ALIAS(d4tag_next, D4TAG_NEXT)

extern "C" TAG4 *d4tag_prev(DATA4 *data, TAG4 *tag) {
  INDEX4 *index;
  if (tag) {
    if (TAG4 *prev = static_cast<TAG4 *>(l4prev(&tag->index->tags, tag))) return prev;
    index = i4prev_of(data, tag->index);
  } else {
    index = static_cast<INDEX4 *>(l4last(&data->indexes));
  }
  for (; index; index = i4prev_of(data, index))
    if (TAG4 *last = static_cast<TAG4 *>(l4last(&index->tags))) return last;
  return nullptr;
}
V4ALIAS(d4tag_prev, D4TAG_PREV)

extern "C" TAG4 *d4tag(DATA4 *data, const char *name) {
  VEXA4 *vexa = data->vexa;
  if (vexa->error_code < 0) return nullptr;
  int16_t report = vexa->report_tag_name_error;
  vexa->report_tag_name_error = 0;
  TAG4 *found = nullptr;
  for (INDEX4 *index = i4first_of(data); index && !found; index = i4next_of(data, index))
    found = i4tag(index, name);
  vexa->report_tag_name_error = report;
  if (!found && report && vexa->error_code >= 0) e4(vexa, err4_tag_name, name ? name : "");
  return found;
}
V4ALIAS(d4tag, D4TAG)

extern "C" TAG4 *d4tag_selected(DATA4 *data) {
  INDEX4 *index = static_cast<INDEX4 *>(static_cast<void *>(data->indexes.selected));
  return index ? static_cast<TAG4 *>(static_cast<void *>(index->tags.selected)) : nullptr;
}
V4ALIAS(d4tag_selected, D4TAG_SELECTED)

extern "C" TAG4 *d4tag_default(DATA4 *data) {
  if (TAG4 *tag = d4tag_selected(data)) return tag;
  return d4tag_next(data, nullptr);
}
V4ALIAS(d4tag_default, D4TAG_DEFAULT)

extern "C" void d4tag_select(DATA4 *data, TAG4 *tag) {
  if (INDEX4 *was = static_cast<INDEX4 *>(static_cast<void *>(data->indexes.selected))) was->tags.selected = nullptr;
  if (!tag) {
    data->indexes.selected = nullptr;
    return;
  }
  data->indexes.selected = &tag->index->link;
  tag->index->tags.selected = &tag->link;
}
V4ALIAS(d4tag_select, D4TAG_SELECT)

extern "C" int16_t d4top(DATA4 *data) { return d4end(data, 1); }
V4ALIAS(d4top, D4TOP)

extern "C" int16_t d4bottom(DATA4 *data) { return d4end(data, -1); }
V4ALIAS(d4bottom, D4BOTTOM)

extern "C" int16_t d4skip(DATA4 *data, int32_t count) {
  VEXA4 *vexa = data->vexa;
  if (vexa->error_code < 0) return -1;
  if (data->rec_num < 1) {
    if (vexa->report_skip_error == 1) e4(vexa, err4_info, "Skip must be made from valid record number");
    return -1;
  }
  TAG4 *tag = d4tag_selected(data);
  return tag ? d4skip_tag(data, tag, count) : d4skip_records(data, count);
}
V4ALIAS(d4skip, D4SKIP)

extern "C" int16_t d4seek_n(DATA4 *data, const char *text, int16_t len) {
  int16_t rc;
  TAG4 *tag = d4seek_tag(data, &rc);
  if (!tag) return rc;
  if (!text) text = "";
  if (len <= 0) {
    size_t n = std::strlen(text);
    len = static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n);
  }
  const int16_t key_len = tag->header.key_len;
  char key[t4key_len_max + 1];
  int16_t seek_len = key_len;
  if (t4type(tag) == 'C') {
    if (len > key_len) len = key_len;
    seek_len = len;
  }
  tag->seek_convert(key, text, len);
  return d4seek_key(data, tag, key, seek_len);
}
V4ALIAS(d4seek_n, D4SEEK_N)

extern "C" int16_t d4seek(DATA4 *data, const char *text) { return d4seek_n(data, text, 0); }
V4ALIAS(d4seek, D4SEEK)

extern "C" int16_t d4seek_double(DATA4 *data, double value) {
  int16_t rc;
  TAG4 *tag = d4seek_tag(data, &rc);
  if (!tag) return rc;
  if (!tag->double_convert) {
    e4describe(data->vexa, err4_info, "Seek of a number needs a numeric or date tag", tag->alias, nullptr);
    return -1;
  }
  char key[t4key_len_max + 1];
  tag->double_convert(key, value);
  return d4seek_key(data, tag, key, tag->header.key_len);
}
V4ALIAS(d4seek_double, D4SEEK_DOUBLE)

extern "C" double d4position(DATA4 *data) {
  if (d4failed(data)) return -1.0;
  if (data->eof) return 1.1;
  TAG4 *tag = d4tag_selected(data);
  if (tag && data->rec_num > 0) {
    if (t4recno(tag) != data->rec_num) {
      // The tag is put on the current record: on its entry, or where its key belongs.
      char key[t4key_len_max];
      if (d4record_key(tag, key) < 0) return -1.0;
      if (t4version_check(tag, 0) < 0) return -1.0;
      if (t4go(tag, key, data->rec_num) < 0) return -1.0;
    }
    return t4position(tag);
  }
  int32_t count = d4reccount(data);
  if (count < 0) return -1.0;
  if (count == 0 || data->rec_num <= 0) return 0.0;
  if (data->rec_num > count) return 1.1;
  return static_cast<double>(data->rec_num - 1) / (count > 1 ? count - 1 : 1);
}
V4ALIAS(d4position, D4POSITION)

extern "C" int16_t d4position2(DATA4 *data, double *result) {
  *result = d4position(data);
  return *result < 0 ? -1 : 0;
}
V4ALIAS(d4position2, D4POSITION2)

extern "C" int16_t d4position_set(DATA4 *data, double fraction) {
  if (d4failed(data)) return -1;
  if (fraction > 1.0) return d4go_eof(data);
  if (!(fraction > 0.0)) return d4top(data);
  if (TAG4 *tag = d4tag_selected(data)) {
    int16_t rc = d4update_record(data, 1);
    if (rc != 0) return rc;
    if (t4position_set(tag, fraction) != 0) return -1;
    return d4go_tag(data, tag);
  }
  int32_t count = d4reccount(data);
  if (count < 0) return -1;
  if (count == 0) return d4go_eof(data);
  double at = fraction * (count - 1) + 1.5;
  int32_t rec = at >= count ? count : static_cast<int32_t>(at);
  return d4go(data, rec);
}
V4ALIAS(d4position_set, D4POSITION_SET)
