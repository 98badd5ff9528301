// Appending records: preparing the buffer, the append under the append lock, and the
// bytes written at the end of the file.
#include <cstring>

#include "core/export.h"
#include "core/guard4.h"
#include "core/le4.h"
#include "data/data4format.h"
#include "data/data4hooks.h"
#include "data/data4record.h"
#include "file/file4.h"

using namespace vexa;

namespace {

// Puts the file back as it was before a failed append of the record at pos: the records the
// header counts (count) and the end mark behind them, as every append leaves the file. When
// the header may have been written, its count is written again. The error that ended the
// append is the one reported and kept.
void d4append_undo(DATA4 *data, int32_t count, int32_t pos, bool header) {
  VEXA4 *vexa = data->vexa;
  E4Aside aside(vexa);
  U4Setting<int16_t> silent(vexa->errors_silent, 1);
  // Cutting first and then writing the mark into the kept byte needs no new room on a full disk.
  if (file4len_set(&data->file, pos + 1) == 0) file4write(&data->file, pos, &d4eof_mark, 1);
  if (header) {
    unsigned char bytes[4];
    le4_put32(bytes, static_cast<uint32_t>(count));
    file4write(&data->file, d4pos_count, bytes, sizeof(bytes));
  }
}

// Writes the buffer with the end mark behind it as record count + 1 (d4append_data); *count
// receives the count before the append. The file must hold the records its header counts: a
// file cut short is refused, so that no record is written behind a hole (under the append lock
// d4reccount checks that when it keeps the count). A failed write puts the file back.
int16_t d4append_write(DATA4 *data, int32_t *count) {
  bool checked = d4lock_test_append(data);
  *count = d4reccount(data);
  if (*count < 0) return -1;
  if (!checked && d4check_length(data, *count) != 0) return -1;
  int64_t pos = d4record_offset(data, *count + 1);
  if (pos < 0) return e4(data->vexa, err4_write, data->file.name);
  data->file_changed = 1;
  data->record[data->record_width] = d4eof_mark;
  int16_t rc = file4write(&data->file, static_cast<int32_t>(pos), data->record,
                          static_cast<uint16_t>(data->record_width + 1));
  data->record[data->record_width] = 0;
  if (rc != 0) {
    d4append_undo(data, *count, static_cast<int32_t>(pos), false);
    return -1;
  }
  data->rec_num = *count + 1;
  data->record_changed = 0;
  if (d4lock_test_append(data)) data->num_recs = *count + 1;
  return 0;
}

// The new record did not become part of the file after its keys were added: the index files
// take them back under their locks, with the pending error put aside meanwhile. The locks are
// given back when the append took them (which writes the index files as they were).
void d4append_take_back_keys(DATA4 *data, bool took_index) {
  E4Aside aside(data->vexa);
  if (d4lock_test_index(data) || d4lock_index(data) == 0) d4index_remove_keys(data);
  if (took_index) d4unlock_index(data);
}

}  // namespace

extern "C" int16_t d4append_start(DATA4 *data, int16_t use_memo) {
  int16_t rc = d4update_record(data, 1);
  if (rc != 0) return rc;
  if (use_memo && data->rec_num >= 1 && data->n_memo_fields > 0) {
    if ((rc = d4lock(data, data->rec_num)) != 0) return rc;
    // The copies come from the record as it is on the disk.
    if (d4read(data, data->rec_num, data->record_old) < 0) return -1;
    d4memo_read_old(data);
    if (data->vexa->error_code < 0) return -1;
  }
  for (int16_t j = 0; j < data->n_fields; j++)
    if (data->fields[j].memo != nullptr) f4assign_long(data->fields + j, 0);
  if ((rc = d4unlock_data(data)) != 0) return rc;
  data->rec_num = 0;
  return 0;
}
V4ALIAS(d4append_start, D4APPEND_START)

extern "C" int16_t d4append(DATA4 *data) {
  VEXA4 *vexa = data->vexa;
  if (vexa->error_code < 0) return -1;
  file4note_op(&data->file, opt4_op_append);
  bool held = d4lock_test_append(data);
  int16_t rc = d4lock_append(data);
  if (rc != 0) return rc;

  // The count is read under the append lock; one read under a lock held since (or of a file
  // no one else can change) is still right.
  if (!held) data->num_recs = -1;
  int32_t count;
  {
    D4ReadDirect direct(data);
    count = d4reccount(data);
    rc = count < 0 ? -1 : d4lock(data, count + 1);
  }
  if (rc != 0) {
    d4unlock_append(data);
    return rc;
  }

  data->bof = data->eof = 0;
  data->record_changed = 0;
  data->rec_num = count + 1;

  bool took_index = !d4lock_test_index(data);
  if (took_index && (rc = d4lock_index(data)) != 0) {
    d4unlock_append(data);
    return rc;
  }
  rc = d4index_add_keys(data);
  if (rc < 0 || rc == stat4_unique) {
    E4Aside aside(vexa);
    data->rec_num = 0;
    d4unlock_append(data);
    if (took_index) d4unlock_index(data);
    return rc;
  }
  // The keys reach the index files before the record does; when they cannot be written the
  // record is not appended.
  if (took_index && d4unlock_index(data) != 0) rc = -1;

  // The texts go into the memo file first; a text not written fails the append.
  int32_t before = 0;
  bool texts_written = false;
  if (rc == 0) {
    rc = d4memo_append(data);
    texts_written = rc == 0;
  }
  if (rc == 0) rc = d4append_write(data, &before);
  if (rc == 0 && d4update_header(data, 1, 1) != 0) {
    d4append_undo(data, before, static_cast<int32_t>(d4record_offset(data, before + 1)), true);
    rc = -1;
  }
  // A record not counted in the header is not part of the file: the buffer stays an append
  // in preparation, so nothing writes it back as a record.
  if (rc != 0) {
    d4append_take_back_keys(data, took_index);
    if (texts_written) d4memo_take_back(data);
    data->rec_num = 0;
    data->num_recs = -1;
  }
  d4unlock_append(data);
  return rc;
}
V4ALIAS(d4append, D4APPEND)

extern "C" int16_t d4append_data(DATA4 *data) {
  int32_t before = 0;
  return d4append_write(data, &before);
}
V4ALIAS(d4append_data, D4APPEND_DATA)

extern "C" int16_t d4append_blank(DATA4 *data) {
  int16_t rc = d4append_start(data, 0);
  if (rc != 0) return rc;
  d4blank(data);
  return d4append(data);
}
V4ALIAS(d4append_blank, D4APPEND_BLANK)
