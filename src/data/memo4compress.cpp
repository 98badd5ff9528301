// Memo compression: every text copied, in record order, into a new memo file without free
// space, which then takes the place of the old one.
//
// Nothing of the originals changes until the new memo file is whole and durable. Then a copy
// of the old memo file is made (durable too), the records get their new block numbers, and
// the new contents are copied over the memo file (which other programs may hold open, so it
// is not renamed). A failure in these steps puts the old block numbers and the old contents
// back; the copies are removed at the end.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/export.h"
#include "core/guard4.h"
#include "core/le4.h"
#include "data/data4format.h"
#include "data/data4hooks.h"
#include "data/data4write.h"
#include "data/memo4file.h"
#include "file/file4.h"

namespace vexa {
namespace {

// A memo file made for the work, removed when the work ends.
class Memo4Temp {
 public:
  Memo4Temp() {
    memo_.file.hand = -1;
  }
  ~Memo4Temp() {
    if (file4open_test(&memo_.file) || memo_.file.name) {
      E4Aside aside(memo_.file.vexa);
      memo_.file.is_temp = 1;
      file4close(&memo_.file);
    }
  }
  Memo4Temp(const Memo4Temp &) = delete;
  Memo4Temp &operator=(const Memo4Temp &) = delete;
  MEMO4FILE *get() { return &memo_; }

 private:
  MEMO4FILE memo_ = {};
};

// Copies the contents of from over those of to (written from the start, then cut to the new
// length), and makes them durable. 0 or -1.
int16_t memo4copy_over(FILE4 *to, FILE4 *from) {
  int32_t len = file4len(from);
  if (len < 0) return -1;
  constexpr uint16_t piece = 32768;
  U4Block<char> buf(static_cast<char *>(u4alloc_er(to->vexa, piece)));
  if (!buf) return -1;
  for (int32_t pos = 0; pos < len;) {
    uint16_t n = static_cast<uint16_t>(len - pos < piece ? len - pos : piece);
    if (file4read_all(from, pos, buf.get(), n) != 0 || file4write(to, pos, buf.get(), n) != 0) return -1;
    pos += n;
  }
  if (file4len(to) != len && file4len_set(to, len) != 0) return -1;
  if (file4flush(to) != 0) return -1;
  return d4sync(to);
}

// Creates the work file with the extension ext beside the data file (refused when it exists).
int16_t memo4work_file(DATA4 *data, MEMO4FILE *work, const char *ext) {
  VEXA4 *vexa = data->vexa;
  char name[d4name_max + 1];
  u4ncpy(name, data->file.name, sizeof name);
  if (u4name_ext(name, sizeof name, ext, 1) != 0)
    return e4describe(vexa, err4_create, "Memo File Name is too Long", data->file.name, nullptr);
  U4Setting<int16_t> no_overwrite(vexa->create_no_overwrite, 1);
  U4Setting<int16_t> report(vexa->report_create_error, 1);
  int16_t rc = file4create(&work->file, vexa, name, 1);
  if (rc == 0) work->file.is_temp = 1;
  work->data = data;
  return rc;
}

// The work of one compression.
class Memo4Compress {
 public:
  explicit Memo4Compress(DATA4 *data) : data_(data), vexa_(data->vexa), memo_(&data->memo_file) {}

  int16_t run() {
    int32_t count = d4reccount(data_);
    if (count < 0) return -1;
    count_ = count;
    width_ = data_->memo_fields ? data_->memo_fields[0].field->len : 10;
    try {
      new_ids_.resize(size_t(count) * data_->n_memo_fields);
      old_ids_.resize(size_t(count) * data_->n_memo_fields * width_);
      row_.resize(data_->record_width + 1);
    } catch (const std::bad_alloc &) {
      return e4(vexa_, err4_memory, "d4memo_compress()");
    }
    if (build() != 0) return -1;
    return commit();
  }

 private:
  // Copies every text into the new memo file and makes it durable.
  int16_t build() {
    MEMO4FILE *fresh = fresh_.get();
    bool old_layout = memo4old_layout(memo_);
    if (memo4file_create(fresh, data_, nullptr, memo4block(memo_), old_layout) != 0) return -1;
    uint32_t b = memo4block(memo_);
    int64_t next = 1;
    Memo4Buffer text;
    for (int32_t rec = 1; rec <= count_; rec++) {
      if (d4read(data_, rec, row_.data()) != 0) return vexa_->error_code < 0 ? -1 : d4error_data(data_);
      for (int16_t j = 0; j < data_->n_memo_fields; j++) {
        const FIELD4 *field = data_->memo_fields[j].field;
        size_t at = size_t(rec - 1) * data_->n_memo_fields + j;
        memcpy(old_ids_.data() + at * width_, row_.data() + field->offset, width_);
        int32_t block = c4atol(row_.data() + field->offset, static_cast<int16_t>(field->len));
        if (memo4file_read(memo_, block < 0 ? 0 : block, &text.text, &text.cap, &text.len) != 0) return -1;
        uint32_t len = text.len;
        if (len == 0) {
          new_ids_[at] = 0;
          continue;
        }
        uint64_t used = old_layout ? uint64_t(len) + 2 : uint64_t(len) + memo4entry_head;
        int64_t blocks = static_cast<int64_t>((used + b - 1) / b);
        if ((next + blocks) * b > INT32_MAX) return e4describe(vexa_, err4_info, "d4memo_compress()", "Memo File is Full", memo_->file.name);
        if (write_entry(fresh, next, text.text, len, old_layout) != 0) return -1;
        new_ids_[at] = static_cast<int32_t>(next);
        next += blocks;
      }
    }
    unsigned char head[4];
    le4_put32(head, static_cast<uint32_t>(next));
    if (file4write(&fresh->file, 0, head, sizeof head) != 0) return -1;
    if (file4flush(&fresh->file) != 0 || d4sync(&fresh->file) != 0) return -1;
    return 0;
  }

  static int16_t write_entry(MEMO4FILE *fresh, int64_t block, const char *text, uint32_t len, bool old_layout) {
    int64_t pos = block * memo4block(fresh);
    if (!old_layout) {
      unsigned char head[memo4entry_head];
      le4_put16(head, memo4entry_mark);
      le4_put16(head + 2, memo4entry_head);
      le4_put32(head + 4, len + memo4entry_head);
      if (file4write(&fresh->file, static_cast<int32_t>(pos), head, sizeof head) != 0) return -1;
      pos += memo4entry_head;
    }
    while (len > 0) {
      uint16_t piece = static_cast<uint16_t>(len > 65535 ? 65535 : len);
      if (file4write(&fresh->file, static_cast<int32_t>(pos), text, piece) != 0) return -1;
      pos += piece;
      text += piece;
      len -= piece;
    }
    if (old_layout) {
      static const char marks[2] = {0x1A, 0x1A};
      if (file4write(&fresh->file, static_cast<int32_t>(pos), marks, 2) != 0) return -1;
    }
    return 0;
  }

  // Writes the block numbers of records 1 to last (new ones, or the kept old ones); *done is
  // the last record written to. 0 or -1.
  int16_t write_ids(int32_t last, bool fresh_ids, int32_t *done) {
    std::string digits;
    for (int32_t rec = 1; rec <= last; rec++) {
      *done = rec;  // counted before its writes: a failure within it is put back too
      int64_t pos = d4record_offset(data_, rec);
      for (int16_t j = 0; j < data_->n_memo_fields; j++) {
        const FIELD4 *field = data_->memo_fields[j].field;
        size_t at = size_t(rec - 1) * data_->n_memo_fields + j;
        const char *bytes = old_ids_.data() + at * width_;
        if (fresh_ids) {
          // Leading zeros; blanks for no text.
          digits.assign(width_, new_ids_[at] > 0 ? '0' : ' ');
          for (int32_t v = new_ids_[at], k = width_ - 1; v > 0 && k >= 0; v /= 10, k--) digits[k] = char('0' + v % 10);
          bytes = digits.data();
        }
        if (file4write(&data_->file, static_cast<int32_t>(pos + field->offset), bytes, width_) != 0) return -1;
      }
    }
    return 0;
  }

  // The old block numbers of records 1 to done back, keeping the error that ended the work.
  void restore_ids(int32_t done) {
    E4Aside aside(vexa_);
    U4Setting<int16_t> silent(vexa_->errors_silent, 1);
    int32_t ignored = 0;
    write_ids(done, false, &ignored);
    file4flush(&data_->file);
    d4sync(&data_->file);
  }

  int16_t commit() {
    MEMO4FILE *kept = kept_.get();
    if (memo4work_file(data_, kept, "TMB") != 0 || memo4copy_over(&kept->file, &memo_->file) != 0) return -1;
    int32_t done = 0;
    data_->file_changed = 1;
    if (write_ids(count_, true, &done) != 0 || file4flush(&data_->file) != 0 || d4sync(&data_->file) != 0) {
      restore_ids(done);
      return -1;
    }
    if (memo4copy_over(&memo_->file, &fresh_.get()->file) != 0) {
      E4Aside aside(vexa_);
      U4Setting<int16_t> silent(vexa_->errors_silent, 1);
      memo4copy_over(&memo_->file, &kept->file);
      aside.take_pending();
      restore_ids(count_);
      return -1;
    }
    return 0;
  }

  DATA4 *data_;
  VEXA4 *vexa_;
  MEMO4FILE *memo_;
  int32_t count_ = 0;
  uint16_t width_ = 10;
  std::vector<int32_t> new_ids_;
  std::vector<char> old_ids_;
  std::vector<char> row_;
  Memo4Temp fresh_, kept_;
};

}  // namespace
}  // namespace vexa

using namespace vexa;

extern "C" int16_t d4memo_compress(DATA4 *data) {
  VEXA4 *vexa = data->vexa;
  if (vexa->error_code < 0) return -1;
  if (data->n_memo_fields == 0 || !file4open_test(&data->memo_file.file)) return 0;
  int16_t rc = d4update(data);
  if (rc == 0) rc = d4lock_file(data);
  if (rc == 0) rc = memo4file_lock(&data->memo_file);
  if (rc != 0) return rc;
  rc = Memo4Compress(data).run();
  // The buffer's block numbers and texts are those of the file now (or still).
  d4memo_reset(data);
  if (data->rec_num >= 1 && data->rec_num <= d4reccount(data)) {
    E4Aside aside(vexa);
    d4read(data, data->rec_num, data->record);
    aside.take_pending();
  }
  return rc == 0 && vexa->error_code >= 0 ? 0 : -1;
}
V4ALIAS(d4memo_compress, D4MEMO_COMPRESS)
