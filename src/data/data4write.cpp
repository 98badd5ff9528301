// Writing records back, flushing and refreshing data files.
#include "core/export.h"
#include "core/guard4.h"
#include "data/data4format.h"
#include "data/data4hooks.h"
#include "data/data4record.h"
#include "data/data4write.h"
#include "file/file4.h"
#include "platform/plat4.h"

namespace vexa {

int16_t d4check_write_rec(DATA4 *data, int32_t rec) {
  int32_t count = d4reccount(data);
  if (count < 0) return -1;
  if (rec >= 1 && rec <= count) return 0;
  // A record beyond the count would lie outside the file's records and be lost.
  return e4describe(data->vexa, err4_write, "Record Number Outside the File", data->file.name, nullptr);
}

int16_t d4sync(FILE4 *file) {
  if (!file4open_test(file) || !file->on_disk) return 0;
  if (plat4().sync(file->hand) < 0) return e4describe(file->vexa, err4_write, file->name, plat4_reason(), nullptr);
  return 0;
}

namespace {

// Locks record rec (already checked to be in the file) and writes the buffer as its bytes.
int16_t d4write_record_bytes(DATA4 *data, int32_t rec) {
  int64_t pos = d4record_offset(data, rec);
  if (pos < 0) return e4(data->vexa, err4_write, data->file.name);
  int16_t rc = d4lock(data, rec);
  if (rc != 0) return rc;
  int16_t changed = data->record_changed;
  data->record_changed = 0;
  data->file_changed = 1;
  if (file4write(&data->file, static_cast<int32_t>(pos), data->record, data->record_width) < 0) {
    data->record_changed = changed;  // the change is still only in the buffer
    return -1;
  }
  return 0;
}

// A record write that failed part way may have left some of the new bytes: the record as
// stored before (record_old, when it was read for the keys) is written back over them, with
// the error that ended the write kept. Writing over bytes the file holds needs no new room.
void d4write_restore(DATA4 *data, int32_t rec) {
  if (data->rec_num_old != rec) return;
  int64_t pos = d4record_offset(data, rec);
  if (pos < 0) return;
  E4Aside aside(data->vexa);
  U4Setting<int16_t> silent(data->vexa->errors_silent, 1);
  file4write(&data->file, static_cast<int32_t>(pos), data->record_old, data->record_width);
}

}  // namespace
}  // namespace vexa

using namespace vexa;

extern "C" int16_t d4update_record(DATA4 *data, int16_t unlock) {
  if (data->vexa->error_code < 0) return -1;
  if (data->rec_num <= 0 || data->eof) {
    d4memo_reset(data);
    data->record_changed = 0;
    return 0;
  }
  if (data->record_changed) {
    int16_t rc = d4write(data, data->rec_num);
    if (rc != 0) return rc;
  }
  d4memo_reset(data);
  data->rec_num_old = -1;
  if (unlock) return d4unlock_records(data);
  return 0;
}
V4ALIAS(d4update_record, D4UPDATE_RECORD)

extern "C" int16_t d4write(DATA4 *data, int32_t rec) {
  if (data->vexa->error_code < 0) return -1;
  if (d4check_write_rec(data, rec) != 0) return -1;
  int16_t changed = data->record_changed;
  data->record_changed = 0;
  int16_t rc = 0;
  if (data->n_memo_fields > 0 && (rc = d4memo_validate_ids(data)) != 0) {
    data->record_changed = changed;
    return rc;
  }
  // Key maintenance: starts a fresh position and locks the record before any key changes.
  // record_old then holds the record as stored until the record is written; the keys are
  // put back from it when the memo texts or the record cannot be written.
  data->bof = data->eof = 0;
  file4note_op(&data->file, opt4_op_write_keys);
  rc = d4lock(data, rec);
  if (rc == 0) rc = d4index_write_keys(data, rec);
  data->record_changed = changed;
  if (rc == 0) {
    int16_t result = d4memo_update(data);
    rc = result < 0 ? -1 : d4write_record_bytes(data, rec);
    if (rc == 0) {
      rc = result;
    } else {
      if (result >= 0) d4write_restore(data, rec);
      d4index_unwrite_keys(data, rec);
    }
  }
  data->rec_num_old = -1;
  return rc < 0 ? -1 : rc;
}
V4ALIAS(d4write, D4WRITE)

extern "C" int16_t d4write_data(DATA4 *data, int32_t rec) {
  if (data->vexa->error_code < 0) return -1;
  if (d4check_write_rec(data, rec) != 0) return -1;
  return d4write_record_bytes(data, rec);
}
V4ALIAS(d4write_data, D4WRITE_DATA)

extern "C" int16_t d4update(DATA4 *data) {
  if (d4update_record(data, 0) != 0) return -1;
  if (d4index_update(data) != 0) return -1;
  return data->vexa->error_code < 0 ? -1 : 0;
}
V4ALIAS(d4update, D4UPDATE)

extern "C" int16_t d4changed(DATA4 *data, int16_t flag) {
  int16_t old = data->record_changed;
  if (flag >= 0) data->record_changed = flag > 0 ? 1 : 0;
  return old;
}
V4ALIAS(d4changed, D4CHANGED)

extern "C" int16_t d4flush_data(DATA4 *data) {
  int16_t rc = d4update_record(data, 0);
  int16_t data_rc = file4flush(&data->file);
  if (rc == 0) rc = data_rc;
  if (file4open_test(&data->memo_file.file)) {
    int16_t memo_rc = file4flush(&data->memo_file.file);
    if (rc == 0) rc = memo_rc;
  }
  if (rc == 0) rc = d4sync(&data->file);
  if (rc == 0) rc = d4sync(&data->memo_file.file);
  return rc;
}
V4ALIAS(d4flush_data, D4FLUSH_DATA)

extern "C" int16_t d4flush(DATA4 *data) {
  int16_t rc = d4flush_data(data);
  if (d4index_flush(data) != 0) return -1;
  return rc;
}
V4ALIAS(d4flush, D4FLUSH)

extern "C" int16_t d4flush_files(VEXA4 *vexa) {
  int16_t result = 0;
  for (DATA4 *data = static_cast<DATA4 *>(l4first(&vexa->data_list)); data != nullptr;
       data = static_cast<DATA4 *>(l4next(&vexa->data_list, data))) {
    int16_t rc = d4flush(data);
    if (rc != 0) result = rc;
  }
  return result;
}
V4ALIAS(d4flush_files, D4FLUSH_FILES)

extern "C" int16_t d4refresh(DATA4 *data) {
  file4refresh(&data->file);
  if (file4open_test(&data->memo_file.file)) file4refresh(&data->memo_file.file);
  d4index_refresh(data);
  return data->vexa->error_code < 0 ? -1 : 0;
}
V4ALIAS(d4refresh, D4REFRESH)

extern "C" int16_t d4refresh_record(DATA4 *data) {
  if (data->vexa->error_code < 0) return -1;
  if (d4lock_test_file(data) || data->rec_num <= 0) return 0;
  int32_t count = d4reccount(data);
  if (count < 0) return -1;
  if (data->rec_num > count) return 0;
  int16_t rc;
  {
    D4ReadDirect direct(data);
    if (file4open_test(&data->memo_file.file)) file4refresh(&data->memo_file.file);
    d4memo_reset(data);
    data->record_changed = 0;
    rc = d4go_data(data, data->rec_num);
  }
  if (rc != 0) return rc;
  data->bof = data->eof = 0;
  d4note_locked_read(data);
  return data->vexa->error_code < 0 ? -1 : 0;
}
V4ALIAS(d4refresh_record, D4REFRESH_RECORD)

extern "C" int16_t d4optimize(DATA4 *data, int16_t mode) {
  int16_t rc = file4optimize(&data->file, mode, opt4data);
  if (d4index_optimize(data, mode) < 0) rc = -1;
  if (file4open_test(&data->memo_file.file) &&
      file4optimize(&data->memo_file.file, mode, opt4other) < 0)
    rc = -1;
  return rc < 0 ? -1 : 0;
}
V4ALIAS(d4optimize, D4OPTIMIZE)

extern "C" int16_t d4optimize_write(DATA4 *data, int16_t mode) {
  int16_t rc = file4optimize_write(&data->file, mode);
  if (file4open_test(&data->memo_file.file) && file4optimize_write(&data->memo_file.file, mode) < 0) rc = -1;
  if (d4index_optimize_write(data, mode) < 0) rc = -1;
  return rc < 0 ? -1 : 0;
}
V4ALIAS(d4optimize_write, D4OPTIMIZE_WRITE)
