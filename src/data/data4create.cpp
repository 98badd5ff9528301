// Creating data files and rewriting their header.
#include <cstring>

#include "core/export.h"
#include "core/le4.h"
#include "core/name4.h"
#include "data/data4format.h"
#include "data/data4hooks.h"

namespace vexa {

int16_t f4create_len(int16_t type) {
  switch (type) {
    case 'C': case 'N': case 'F': return -1;
    case 'D': return 8;
    case 'L': return 1;
    case 'M': case 'G': return 10;
    default: return 0;
  }
}

namespace {

int16_t f4upper_type(int16_t type) {
  return static_cast<int16_t>(type >= 'a' && type <= 'z' ? type - 'a' + 'A' : type);
}

// The 32-byte descriptor of one field to create.
void d4descriptor_build(unsigned char *d, const FIELD4INFO *info) {
  memset(d, 0, d4descriptor_size);
  char name[11];
  u4ncpy(name, info->name, sizeof(name));
  for (int k = static_cast<int>(strlen(name)) - 1; k >= 0 && name[k] == ' '; k--) name[k] = 0;
  c4upper(name);
  memcpy(d, name, strlen(name));
  int16_t type = f4upper_type(info->type);
  d[d4field_pos_type] = static_cast<unsigned char>(type);
  int16_t fixed = f4create_len(type);
  uint16_t len = fixed < 0 ? static_cast<uint16_t>(info->len) : static_cast<uint16_t>(fixed);
  d[d4field_pos_len] = static_cast<unsigned char>(len);
  if (type == 'C') d[d4field_pos_dec] = static_cast<unsigned char>(len >> 8);
  if (type == 'N' || type == 'F') d[d4field_pos_dec] = static_cast<unsigned char>(info->dec);
}

// Takes back what a failed d4create made: the data file and, when given, the memo file. The
// code of the failure stays in error_code.
DATA4 *d4create_undo(const char *file_name, const char *memo_name) {
  u4remove(file_name);
  if (memo_name) u4remove(memo_name);
  return nullptr;
}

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

  int32_t record_len = 1;
  int32_t n_fields = 0;
  bool needs_memo = false;
  for (const FIELD4INFO *info = fields; info != nullptr && info->name != nullptr; info++, n_fields++) {
    int16_t type = f4upper_type(info->type);
    int16_t fixed = f4create_len(type);
    // Numeric lengths and decimals are stored in one byte each: wider ones would make a
    // file that no program can read back.
    if ((type == 'N' || type == 'F') &&
        (info->len < 0 || info->len > 255 || info->dec < 0 || info->dec > 255)) {
      e4describe(vexa, err4_create, "Invalid Field Length", info->name, file_name);
      return nullptr;
    }
    record_len += fixed < 0 ? static_cast<uint16_t>(info->len) : fixed;
    if (f4is_memo_type(type)) needs_memo = true;
  }
  if (record_len >= 65535) {
    e4(vexa, err4_record_len, file_name);
    return nullptr;
  }
  if (32 * n_fields + 34 >= 65535) {
    e4describe(vexa, err4_create, "Too Many Fields", file_name, nullptr);
    return nullptr;
  }

  FILE4 file;
  if (file4create(&file, vexa, file_name, 1) != 0) return nullptr;

  unsigned char header[d4header_size] = {};
  header[d4pos_version] = needs_memo ? d4version_memo : d4version_plain;
  u4yymmdd(reinterpret_cast<char *>(header) + 1);
  le4_put16(header + d4pos_header_len, static_cast<uint16_t>(32 * (n_fields + 1) + 1));
  le4_put16(header + d4pos_record_len, static_cast<uint16_t>(record_len));

  char buffer[2048];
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
  if (file4close(&file) != 0 || rc != 0 || vexa->error_code < 0) return d4create_undo(file_name, nullptr);

  if (needs_memo) {
    if (d4memo_name_build(memo_name, file_name) != 0) {
      u4name_error(vexa, err4_create, name, "DBT", 1);
      return d4create_undo(file_name, nullptr);
    }
    if (d4memo_file_create(vexa, memo_name) != 0) return d4create_undo(file_name, nullptr);
  }

  const char *made_memo = needs_memo ? memo_name : nullptr;
  DATA4 *data = d4open(vexa, name);
  if (data == nullptr) return d4create_undo(file_name, made_memo);
  if (tags != nullptr && d4index_create_production(data, tags) != 0) {
    d4close(data);
    return d4create_undo(file_name, made_memo);
  }
  return data;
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
  unsigned char image[10];
  image[0] = static_cast<unsigned char>(data->version);
  image[1] = static_cast<unsigned char>(data->update_year);
  image[2] = static_cast<unsigned char>(data->update_month);
  image[3] = static_cast<unsigned char>(data->update_day);
  if (write_count) {
    // The count is written only as known: a count not cached is read again first.
    int32_t count = data->num_recs >= 0 ? data->num_recs : d4reccount(data);
    if (count < 0) return -1;
    le4_put32(image + d4pos_count, static_cast<uint32_t>(count));
    le4_put16(image + d4pos_header_len, data->header_len);
  }
  int from = update_date ? 0 : d4pos_count;
  int to = write_count ? 10 : (update_date ? 4 : 0);
  if (to > from && file4write(&data->file, from, image + from, static_cast<uint16_t>(to - from)) != 0)
    return -1;
  data->file_changed = 0;
  return 0;
}
V4ALIAS(d4update_header, D4UPDATE_HEADER)
