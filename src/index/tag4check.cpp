// Checking a tag against its data file.
//
//   entries     the walk from the first key: each record number from 1 to the record count
//               and seen once (marked in a flag set over the records), each stored key the
//               key of its record, each key not before the one ahead of it (nor equal to it
//               in a unique tag)
//   records     each record: a marked one passes the filter; an unmarked one that passes is
//               missing, unless a unique tag holds its key for another record (looked up by
//               the key's bytes)
//   separators  from the last leaf back to the first: each leaf's last key is the key above
//               it in the first branch of its path that has a key at its position
//
// The first finding is reported and ends the check.
#include <cstring>

#include "core/export.h"
#include "index/index4.h"

namespace vexa {

namespace {

// A flag set whose array goes back when the owner goes.
struct F4FlagHeld {
  F4FLAG set{};
  F4FlagHeld() = default;
  F4FlagHeld(const F4FlagHeld &) = delete;
  F4FlagHeld &operator=(const F4FlagHeld &) = delete;
  ~F4FlagHeld() { u4free(set.bits); }
};

class TagCheck {
 public:
  explicit TagCheck(TAG4 *tag)
      : tag_(tag), data_(tag->index->data), vexa_(tag->vexa), len_(tag->header.key_len),
        unique_(t4unique(tag) != 0) {}

  // 0, or -1 after the first finding was reported.
  int16_t run(int32_t count) {
    count_ = count;
    if (count == 0) {
      if (t4top(tag_) < 0) return -1;
      if (!t4eof(tag_)) return failed(e4describe(vexa_, err4_info, "t4check()", "Database is empty.", nullptr));
      return 0;
    }
    if (f4flag_init(&seen_.set, vexa_, count) != 0) return failed(e4(vexa_, err4_memory, "t4check()"));
    if (entries() < 0 || records() < 0 || separators() < 0) return -1;
    return vexa_->error_code < 0 ? -1 : 0;
  }

 private:
  static int16_t failed(int16_t) { return -1; }
  int16_t tag_info(const char *text) { return failed(e4describe(vexa_, err4_info, text, tag_->alias, nullptr)); }
  int16_t tag_result(const char *text) { return failed(e4describe(vexa_, err4_result, text, tag_->alias, nullptr)); }
  int16_t corrupted() { return tag_info("Tag is corrupted"); }

  // Reads record rec into the record buffer; 0 or -1.
  int16_t read(int32_t rec) {
    int16_t rc = d4go(data_, rec);
    if (rc == 0) return 0;
    return rc < 0 ? -1 : failed(e4(vexa_, err4_result, nullptr));
  }
  // The key of the record in the buffer into key (len_ bytes); 0 or -1.
  int16_t record_key(char *key) {
    char *made = nullptr;
    int16_t len = expr4key(tag_->expr, &made);
    if (len < 0) return -1;
    if (len != len_) return tag_result("Unexpected key evaluation length:");
    std::memcpy(key, made, static_cast<size_t>(len_));
    return 0;
  }
  // Numeric keys of other programs may differ in digits past the significant ones.
  bool same_key(const char *a, const char *b) const {
    if (tag_->header.key_type == 'N') return c4bcd_cmp(a, b, static_cast<uint16_t>(len_)) == 0;
    return std::memcmp(a, b, static_cast<size_t>(len_)) == 0;
  }

  int16_t entries() {
    char previous[t4key_len_max], stored[t4key_len_max], made[t4key_len_max];
    if (t4top(tag_) < 0) return -1;
    for (bool first = true; !t4eof(tag_); first = false) {
      int32_t rec = t4recno(tag_);
      const char *key = t4key(tag_);
      if (rec == -2 || !key) return failed(e4(vexa_, err4_result, nullptr));
      if (rec < 1 || rec > count_) return tag_info("Incorrect Record Number in tag:");
      int16_t was = f4flag_is_set(&seen_.set, rec);
      if (was < 0) return -1;
      if (was) return tag_info("Repeated Record Number in tag:");
      if (f4flag_set(&seen_.set, rec) != 0) return -1;
      entries_++;
      std::memcpy(stored, key, static_cast<size_t>(len_));
      if (read(rec) < 0 || record_key(made) < 0) return -1;
      if (!same_key(made, stored)) return tag_result("Tag is out of date:");
      if (!first) {
        int16_t order = tag_->compare(previous, stored, static_cast<uint16_t>(len_));
        if (order > 0) return tag_result("The tag is out of order:");
        if (order == 0 && unique_) return tag_result("Identical keys in unique key tag:");
      }
      std::memcpy(previous, stored, static_cast<size_t>(len_));
      int32_t moved = t4skip(tag_, 1);
      if (vexa_->error_code < 0) return -1;
      if (moved != 1) break;
    }
    return 0;
  }

  int16_t records() {
    char key[t4key_len_max];
    for (int32_t rec = 1; rec <= count_; rec++) {
      int16_t marked = f4flag_is_set(&seen_.set, rec);
      if (marked < 0) return -1;
      if (!tag_->filter && (marked || !unique_)) {
        if (!marked) return missing();
        continue;
      }
      if (read(rec) < 0) return -1;
      int16_t passes = 1;
      if (tag_->filter && (passes = expr4true(tag_->filter)) < 0) return -1;
      if (marked) {
        if (!passes) return failed(e4describe(vexa_, err4_info, "t4check()", tag_->alias, nullptr));
        continue;
      }
      if (!passes) continue;
      if (!unique_) return missing();
      if (record_key(key) < 0) return -1;
      int16_t found = t4seek(tag_, key, len_);
      if (found < 0) return -1;
      if (found != 0) return missing();
    }
    return 0;
  }
  int16_t missing() { return failed(e4describe(vexa_, err4_info, "t4check()", "Record is missing.", tag_->alias)); }

  int16_t separators() {
    if (t4bottom(tag_) < 0) return -1;
    if (t4eof(tag_)) return 0;
    for (int64_t passed = 0;;) {
      B4BLOCK *leaf = t4block(tag_);
      int32_t n = leaf ? B4View(leaf).key_count() : 0;
      if (n <= 0) return corrupted();
      int32_t moved = t4skip(tag_, -n);
      if (vexa_->error_code < 0) return -1;
      if (moved != -n) return 0;
      // The walk back passes no more keys than the walk forward met.
      if ((passed += n) > entries_) return corrupted();
      leaf = t4block(tag_);
      const char *key = t4key(tag_);
      if (!leaf || !key) return corrupted();
      B4BLOCK *above = static_cast<B4BLOCK *>(l4prev(&tag_->blocks, leaf));
      while (above && above->position >= B4View(above).key_count())
        above = static_cast<B4BLOCK *>(l4prev(&tag_->blocks, above));
      const unsigned char *separator = above ? B4View(above).key(above->position) : nullptr;
      if (!separator || std::memcmp(separator, key, static_cast<size_t>(len_)) != 0) return corrupted();
    }
  }

  TAG4 *tag_;
  DATA4 *data_;
  VEXA4 *vexa_;
  int16_t len_;
  bool unique_;
  int32_t count_ = 0;
  int64_t entries_ = 0;
  F4FlagHeld seen_;
};

}  // namespace
}  // namespace vexa

using namespace vexa;

extern "C" int16_t t4check(TAG4 *tag) {
  if (!tag || !tag->vexa || tag->vexa->error_code < 0) return -1;
  VEXA4 *vexa = tag->vexa;
  DATA4 *data = tag->index->data;
  int16_t rc = d4lock_file(data);
  if (rc == 0) rc = i4lock(tag->index);
  if (rc == 0) rc = d4refresh(data);
  if (rc != 0) return rc;
  rc = d4update_record(data, 0);
  if (rc < 0) return -1;
  if (rc > 0) return e4describe(vexa, err4_result, "t4check()", "d4flush_record() did not work.", nullptr);
  int32_t count = d4reccount(data);
  if (count < 0) return -1;
  return TagCheck(tag).run(count);
}
V4ALIAS(t4check, T4CHECK)
