// The record buffer: reading records by number, the record count, deletion flags.
#include <cstring>

#include "core/export.h"
#include "core/le4.h"
#include "data/data4format.h"
#include "data/data4hooks.h"
#include "data/data4record.h"
#include "file/file4.h"

namespace vexa {

void d4note_locked_read(DATA4 *data) {
  if (d4lock_test(data, data->rec_num)) {
    memcpy(data->record_old, data->record, data->record_width);
    data->rec_num_old = data->rec_num;
    data->lock_read_fresh = 1;
  } else {
    data->lock_read_fresh = 0;
  }
  file4note_op(&data->file, opt4_op_go);
}

}  // namespace vexa

namespace {

// Reads the record at pos into the buffer; true when all of it was there.
bool d4read_whole(DATA4 *data, int64_t pos) {
  return file4read(&data->file, static_cast<int32_t>(pos), data->record, data->record_width) == data->record_width;
}

// The buffer holds no record of the file.
void d4go_nowhere(DATA4 *data) {
  memset(data->record, ' ', data->record_width);
  data->rec_num = -1;
}

}  // namespace

using namespace vexa;

extern "C" int16_t d4go(DATA4 *data, int32_t rec) {
  VEXA4 *vexa = data->vexa;
  int16_t rc = d4update_record(data, 0);
  if (rc != 0) return rc;
  if (!d4lock_test(data, rec)) {
    if ((rc = d4unlock_data(data)) != 0) return rc;
    // Record numbers below 1 lock nothing: the read below refuses them.
    if (vexa->lock_on_read && rec >= 1 && (rc = d4lock(data, rec)) != 0) return rc;
  }
  {
    D4ReadDirect direct(data, !data->lock_read_fresh && data->file.cached && !data->file_locked &&
                                  d4lock_test(data, rec));
    rc = d4go_data(data, rec);
  }
  if (rc != 0) return rc;
  data->bof = data->eof = 0;
  d4note_locked_read(data);
  return 0;
}
V4ALIAS(d4go, D4GO)

extern "C" int16_t d4go_data(DATA4 *data, int32_t rec) {
  VEXA4 *vexa = data->vexa;
  if (vexa->error_code < 0) return -1;
  // The memo texts held are those of the record the buffer held.
  d4memo_reset(data);
  int64_t pos = d4record_offset(data, rec);
  bool whole = pos >= 0 && d4read_whole(data, pos);
  if (vexa->error_code < 0) return -1;
  if (!whole && pos >= 0) {
    // A record the header counts is part of the file: missing, the file was cut short. Another
    // program may have written the record, and then its count, since the first read.
    int32_t count = d4reccount(data);
    if (count < 0) return -1;
    if (rec <= count) {
      {
        D4ReadDirect direct(data);
        whole = d4read_whole(data, pos);
      }
      if (vexa->error_code < 0) return -1;
      if (!whole) {
        d4go_nowhere(data);
        if (d4check_length(data, count) != 0) return -1;
      }
    }
  }
  if (whole) {
    data->rec_num = rec;
    return 0;
  }
  d4go_nowhere(data);
  if (vexa->report_go_error) return e4(vexa, err4_read, data->file.name);
  return stat4_entry;
}
V4ALIAS(d4go_data, D4GO_DATA)

extern "C" int16_t d4go_eof(DATA4 *data) {
  int16_t rc = d4update_record(data, 1);
  if (rc != 0) return rc;
  int32_t count = d4reccount(data);
  if (count < 0) return -1;
  data->rec_num = count + 1;
  data->eof = 1;
  if (count == 0) data->bof = 1;
  memset(data->record, ' ', data->record_width);
  return stat4_eof;
}
V4ALIAS(d4go_eof, D4GO_EOF)

extern "C" int16_t d4read(DATA4 *data, int32_t rec, char *buf) {
  if (data->vexa->error_code < 0) return -1;
  int64_t pos = d4record_offset(data, rec);
  if (pos < 0) return stat4_entry;
  uint16_t got = file4read(&data->file, static_cast<int32_t>(pos), buf, data->record_width);
  if (data->vexa->error_code < 0) return -1;
  return got == data->record_width ? 0 : stat4_entry;
}
V4ALIAS(d4read, D4READ)

extern "C" int16_t d4read_old(DATA4 *data, int32_t rec) {
  if (data->vexa->error_code < 0) return -1;
  if (rec <= 0) {
    data->rec_num_old = rec;
    memset(data->record_old, ' ', data->record_width);
    return 0;
  }
  if (data->rec_num_old == rec) return 0;
  data->rec_num_old = -1;
  int16_t rc;
  {
    D4ReadDirect direct(data);
    rc = d4read(data, rec, data->record_old);
  }
  if (rc < 0) return -1;
  if (rc != 0) memset(data->record_old, ' ', data->record_width);
  data->rec_num_old = rec;
  return 0;
}
V4ALIAS(d4read_old, D4READ_OLD)

extern "C" int32_t d4reccount(DATA4 *data) {
  if (data->vexa->error_code < 0) return -1;
  if (data->num_recs >= 0) return data->num_recs;
  unsigned char count[4];
  uint16_t got = file4read(&data->file, d4pos_count, count, sizeof(count));
  if (data->vexa->error_code < 0) return -1;
  // A header cut short or a count beyond 32-bit positions is a damaged file.
  if (got != sizeof(count) || !d4count_fits(data, le4_get32(count))) {
    d4error_data(data);
    return -1;
  }
  int32_t value = static_cast<int32_t>(le4_get32(count));
  // A count kept is used to append: the file must hold the records it counts.
  if (d4lock_test_append(data)) {
    if (d4check_length(data, value) != 0) return -1;
    data->num_recs = value;
  }
  return value;
}
V4ALIAS(d4reccount, D4RECCOUNT)

extern "C" int32_t d4recno(DATA4 *data) { return data->rec_num; }
V4ALIAS(d4recno, D4RECNO)

extern "C" char *d4record(DATA4 *data) { return data->record; }
V4ALIAS(d4record, D4RECORD)

extern "C" uint16_t d4record_width(DATA4 *data) { return data->record_width; }
V4ALIAS(d4record_width, D4RECORD_WIDTH)

extern "C" int32_t d4record_position(DATA4 *data, int32_t rec) {
  return static_cast<int32_t>(d4record_offset(data, rec));
}
V4ALIAS(d4record_position, D4RECORD_POSITION)

extern "C" int16_t d4bof(DATA4 *data) { return data->vexa->error_code < 0 ? -1 : data->bof; }
V4ALIAS(d4bof, D4BOF)

extern "C" int16_t d4eof(DATA4 *data) { return data->vexa->error_code < 0 ? -1 : data->eof; }
V4ALIAS(d4eof, D4EOF)

extern "C" void d4blank(DATA4 *data) {
  memset(data->record, ' ', data->record_width);
  data->record_changed = 1;
}
V4ALIAS(d4blank, D4BLANK)

extern "C" void d4delete(DATA4 *data) {
  if (data->record[0] != '*') {
    data->record[0] = '*';
    data->record_changed = 1;
  }
}
V4ALIAS(d4delete, D4DELETE)

extern "C" void d4recall(DATA4 *data) {
  if (data->record[0] != ' ') {
    data->record[0] = ' ';
    data->record_changed = 1;
  }
}
V4ALIAS(d4recall, D4RECALL)

extern "C" int16_t d4deleted(DATA4 *data) { return data->record[0] != ' '; }
V4ALIAS(d4deleted, D4DELETED)
