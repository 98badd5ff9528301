// Creating data files and rewriting their header.
#include <cstring>

#include "core/export.h"
#include "core/guard4.h"
#include "core/le4.h"
#include "core/name4.h"
#include "data/data4format.h"
#include "data/data4hooks.h"
#include "data/field4type.h"

namespace vexa {
namespace {

constexpr uint16_t k_d4create_buffer = 2048;  // the sequential writer's buffer

// The 32-byte descriptor of one field to create.
void d4descriptor_build(unsigned char *d, const FIELD4INFO *info) {
  memset(d, 0, d4descriptor_size);
  char name[d4field_name_len + 1];
  u4ncpy(name, info->name, sizeof(name));
  for (int k = static_cast<int>(strlen(name)) - 1; k >= 0 && name[k] == ' '; k--) name[k] = 0;
  c4upper(name);
  memcpy(d + d4field_pos_name, name, strlen(name));
  const FIELD4TYPE &rule = f4type_rule(info->type);
  d[d4field_pos_type] = static_cast<unsigned char>(f4upper_type(info->type));
  uint16_t len = f4create_len(rule, static_cast<uint16_t>(info->len));
  d[d4field_pos_len] = static_cast<unsigned char>(len);
  if (rule.len_high_byte) d[d4field_pos_dec] = static_cast<unsigned char>(len >> 8);
  if (rule.decimals) d[d4field_pos_dec] = static_cast<unsigned char>(info->dec);
}

// Takes back what a failed d4create made, on every path out until keep(): the data file and,
// once made, the memo file. The code of the failure stays in error_code.
class D4CreateUndo {
 public:
  explicit D4CreateUndo(const char *file_name) : file_name_(file_name) {}
  ~D4CreateUndo() {
    if (file_name_) u4remove(file_name_);
    if (file_name_ && memo_name_) u4remove(memo_name_);
  }
  D4CreateUndo(const D4CreateUndo &) = delete;
  D4CreateUndo &operator=(const D4CreateUndo &) = delete;

  void memo_made(const char *memo_name) { memo_name_ = memo_name; }
  void keep() { file_name_ = nullptr; }

 private:
  const char *file_name_;
  const char *memo_name_ = nullptr;
};

}  // namespace
}  // namespace vexa

using namespace vexa;

// A creation that fails removes the files it made, so that a retry finds the name free and
// nothing is left that looks like a data file of the caller's.
extern "C" DATA4 *d4create(VEXA4 *vexa, const char *name, const FIELD4INFO *fields, const TAG4INFO *tags) {
  if (vexa == nullptr || vexa->error_code < 0) return nullptr;
  char file_name[d4name_max + 1];
  char memo_name[d4name_max + 1];
  if (d4name_build(file_name, name) != 0) {
    u4name_error(vexa, err4_create, name, "DBF", 0);
    return nullptr;
  }

  // Every field is checked against the rules of its type before anything is written.
  int32_t record_len = 1;
  int32_t n_fields = 0;
  bool needs_memo = false;
  for (const FIELD4INFO *info = fields; info != nullptr && info->name != nullptr; info++, n_fields++) {
    const FIELD4TYPE &rule = f4type_rule(info->type);
    uint16_t len = static_cast<uint16_t>(info->len);
    const char *broken = !f4type_len_fits(rule, len)              ? "Invalid Field Length"
                         : !f4type_dec_fits(rule, len, info->dec) ? "Invalid Field Decimals"
                                                                  : nullptr;
    if (broken) {
      e4describe(vexa, err4_create, broken, info->name, file_name);
      return nullptr;
    }
    record_len += f4create_len(rule, len);
    if (rule.memo) needs_memo = true;
  }
  if (record_len >= d4record_len_limit) {
    e4(vexa, err4_record_len, file_name);
    return nullptr;
  }
  if (!d4field_count_fits(n_fields)) {
    e4describe(vexa, err4_create, "Too Many Fields", file_name, nullptr);
    return nullptr;
  }

  FILE4 file;
  if (file4create(&file, vexa, file_name, 1) != 0) return nullptr;
  D4CreateUndo undo(file_name);

  unsigned char header[d4header_size] = {};
  header[d4pos_version] = needs_memo ? d4version_memo : d4version_plain;
  u4yymmdd(reinterpret_cast<char *>(header) + d4pos_update_year);
  le4_put16(header + d4pos_header_len, static_cast<uint16_t>(d4header_len_of(n_fields)));
  le4_put16(header + d4pos_record_len, static_cast<uint16_t>(record_len));

  char buffer[k_d4create_buffer];
  FILE4SEQ_WRITE seq;
  file4seq_write_init(&seq, &file, 0, buffer, sizeof(buffer));
  int16_t rc = file4seq_write(&seq, header, d4header_size);
  for (int32_t j = 0; rc == 0 && j < n_fields; j++) {
    unsigned char d[d4descriptor_size];
    d4descriptor_build(d, fields + j);
    rc = file4seq_write(&seq, d, d4descriptor_size);
  }
  const char tail[2] = {d4header_end, d4eof_mark};
  if (rc == 0) rc = file4seq_write(&seq, tail, 2);
  if (rc == 0) rc = file4seq_write_flush(&seq);
  if (file4close(&file) != 0 || rc != 0 || vexa->error_code < 0) return nullptr;

  if (needs_memo) {
    if (d4memo_name_build(memo_name, file_name) != 0) {
      u4name_error(vexa, err4_create, name, "DBT", 1);
      return nullptr;
    }
    if (d4memo_file_create(vexa, memo_name) != 0) return nullptr;
    undo.memo_made(memo_name);
  }

  U4Closing<DATA4, d4close> data(d4open(vexa, name));
  if (data == nullptr) return nullptr;
  if (tags != nullptr && d4index_create_production(data.get(), tags) != 0) return nullptr;
  undo.keep();
  return data.release();
}
V4ALIAS(d4create, D4CREATE)

extern "C" int16_t d4update_header(DATA4 *data, int16_t update_date, int16_t write_count) {
  if (data->vexa->error_code < 0) return -1;
  if (update_date) {
    char today[3];
    u4yymmdd(today);
    data->update_year = static_cast<uint8_t>(today[0]);
    data->update_month = static_cast<uint8_t>(today[1]);
    data->update_day = static_cast<uint8_t>(today[2]);
  }
  // The header up to the record length: version, date, count and header length.
  unsigned char image[d4pos_record_len];
  image[d4pos_version] = static_cast<unsigned char>(data->version);
  image[d4pos_update_year] = static_cast<unsigned char>(data->update_year);
  image[d4pos_update_month] = static_cast<unsigned char>(data->update_month);
  image[d4pos_update_day] = static_cast<unsigned char>(data->update_day);
  if (write_count) {
    // The count is written only as known: a count not cached is read again first.
    int32_t count = data->num_recs >= 0 ? data->num_recs : d4reccount(data);
    if (count < 0) return -1;
    le4_put32(image + d4pos_count, static_cast<uint32_t>(count));
    le4_put16(image + d4pos_header_len, data->header_len);
  }
  int from = update_date ? d4pos_version : d4pos_count;
  int to = write_count ? d4pos_record_len : (update_date ? d4pos_count : d4pos_version);
  if (to > from && file4write(&data->file, from, image + from, static_cast<uint16_t>(to - from)) != 0)
    return -1;
  data->file_changed = 0;
  return 0;
}
V4ALIAS(d4update_header, D4UPDATE_HEADER)
