// Locking records, the append position and whole data files.
//
// The locks are one-byte (or range) locks of the platform at positions beyond any real
// contents of the files; they are the protocol between every program sharing the files:
//
//   | Lock                | Position (hexadecimal)  | Length   |
//   |---------------------|-------------------------|----------|
//   | record n            | EFFFFFFE - n            | 1        |
//   | record-locking gate | EFFFFFFE                | 1        |
//   | append position     | EFFFFFFF                | 1        |
//   | whole data file     | 40000000                | B0000000 |
//
// The whole-file range covers every record byte, the gate and the append byte. A program
// takes the gate, then its record bytes, then releases the gate, so that a group of
// record locks is taken as one step with respect to the other programs.
#include "core/export.h"
#include "core/guard4.h"
#include "data/data4hooks.h"
#include "file/file4.h"

using namespace vexa;

namespace {

uint32_t d4record_lock_pos(int32_t rec) { return static_cast<uint32_t>(lock4_record_base - rec); }

int16_t d4lock_record_byte(DATA4 *data, int32_t rec) {
  return file4lock(&data->file, d4record_lock_pos(rec), 1);
}

// Record numbers below 1 have no lock byte (0 would be the gate itself).
int16_t d4check_lock_rec(DATA4 *data, int32_t rec) {
  if (rec >= 1) return 0;
  return e4describe(data->vexa, err4_parm, "Record Number Outside the File", data->file.name, nullptr);
}

int16_t d4result(DATA4 *data, int16_t rc) { return data->vexa->error_code < 0 ? -1 : rc; }

}  // namespace

extern "C" int16_t d4lock(DATA4 *data, int32_t rec) {
  if (data->vexa->error_code < 0) return -1;
  if (d4lock_test(data, rec)) return 0;
  if (d4check_lock_rec(data, rec) != 0) return -1;
  d4unlock_index(data);
  d4unlock_records(data);
  if (data->vexa->error_code < 0) return -1;
  int16_t rc = file4lock(&data->file, lock4_gate, 1);
  if (rc != 0) return rc;
  rc = d4lock_record_byte(data, rec);
  file4unlock(&data->file, lock4_gate, 1);
  if (rc != 0) return d4result(data, rc);
  data->locks[0] = rec;
  data->n_locks = 1;
  return d4result(data, 0);
}
V4ALIAS(d4lock, D4LOCK)

extern "C" int16_t d4lock_group(DATA4 *data, const int32_t *recs, int16_t count) {
  VEXA4 *vexa = data->vexa;
  if (vexa->error_code < 0) return -1;
  if (data->file_locked || data->file.is_exclusive) return 0;
  if (count < 0 || (count > 0 && recs == nullptr))
    return e4describe(vexa, err4_parm, "d4lock_group()", data->file.name, nullptr);
  for (int16_t j = 0; j < count; j++)
    if (d4check_lock_rec(data, recs[j]) != 0) return -1;
  if (d4unlock(data) != 0) return -1;

  if (count > data->locks_allocated) {
    if (data->locks_allocated > 1) u4free(data->locks);
    data->locks = static_cast<int32_t *>(u4alloc_er(vexa, static_cast<int32_t>(sizeof(int32_t)) * count));
    data->locks_allocated = count;
    if (data->locks == nullptr) {
      data->locks = &data->lock_slot;
      data->locks_allocated = 1;
      return err4_memory;
    }
  }

  // The records to lock, in the order given: a record given twice is locked once (its byte,
  // held already, would refuse every pass).
  int16_t wanted = 0;
  for (int16_t j = 0; j < count; j++) {
    int16_t k = 0;
    while (k < wanted && data->locks[k] != recs[j]) k++;
    if (k == wanted) data->locks[wanted++] = recs[j];
  }

  // The gate is waited for as any single lock; each pass then tries every record once.
  int16_t rc = file4lock(&data->file, lock4_gate, 1);
  if (rc != 0) return d4result(data, rc);
  {
    U4Setting<int16_t> tries(vexa->lock_tries, 1);
    int16_t passes = tries.kept();
    for (;;) {
      rc = 0;
      while (rc == 0 && data->n_locks < wanted) {
        rc = d4lock_record_byte(data, data->locks[data->n_locks]);
        if (rc == 0) data->n_locks++;
      }
      if (rc == 0) break;
      d4unlock_records(data);
      if (rc != stat4_locked || passes == 0 || vexa->error_code < 0) break;
      u4delay_sec();
      if (passes > 0) passes--;
    }
  }
  file4unlock(&data->file, lock4_gate, 1);
  return d4result(data, rc);
}
V4ALIAS(d4lock_group, D4LOCK_GROUP)

extern "C" int16_t d4lock_append(DATA4 *data) {
  if (data->vexa->error_code < 0) return -1;
  if (d4lock_test_append(data)) return 0;
  d4unlock_records(data);
  int16_t rc = file4lock(&data->file, lock4_append, 1);
  // The count and the length are read from the disk under this lock, not from the cache (whose
  // length is that of this program's last writes, all on the disk since its locks were let go).
  if (!data->file.is_exclusive) file4forget_cached(&data->file);
  if (rc == 0) data->append_locked = 1;
  return d4result(data, rc);
}
V4ALIAS(d4lock_append, D4LOCK_APPEND)

extern "C" int16_t d4lock_file(DATA4 *data) {
  if (data->vexa->error_code < 0) return -1;
  if (d4lock_test_file(data)) return 0;
  if (d4unlock(data) != 0) return -1;
  int16_t rc = file4lock(&data->file, lock4_file_pos, lock4_file_len);
  if (rc == 0) {
    data->file_locked = 1;
    file4refresh(&data->file);
  }
  return d4result(data, rc);
}
V4ALIAS(d4lock_file, D4LOCK_FILE)

extern "C" int16_t d4lock_index(DATA4 *data) {
  VEXA4 *vexa = data->vexa;
  if (vexa->error_code < 0) return -1;
  U4Setting<int16_t> tries(vexa->lock_tries, 1);
  int16_t passes = tries.kept();
  int16_t rc;
  for (;;) {
    rc = d4index_lock_pass(data);
    if (rc != stat4_locked) break;
    if (d4index_unlock(data) != 0) {
      rc = -1;
      break;
    }
    if (passes == 0) break;
    u4delay_sec();
    if (passes > 0) passes--;
  }
  return d4result(data, rc);
}
V4ALIAS(d4lock_index, D4LOCK_INDEX)

extern "C" int16_t d4lock_all(DATA4 *data) {
  int16_t rc = d4lock_file(data);
  if (rc == 0 && file4open_test(&data->memo_file.file)) rc = d4memo_lock(data);
  if (rc == 0) rc = d4lock_index(data);
  if (rc != 0) {
    E4Aside aside(data->vexa);
    d4unlock(data);
  }
  return rc;
}
V4ALIAS(d4lock_all, D4LOCK_ALL)

extern "C" int16_t d4lock_test(DATA4 *data, int32_t rec) {
  if (data->file_locked) return 1;
  for (int16_t j = 0; j < data->n_locks; j++)
    if (data->locks[j] == rec) return 1;
  return 0;
}
V4ALIAS(d4lock_test, D4LOCK_TEST)

extern "C" int16_t d4lock_test_append(DATA4 *data) {
  return data->file_locked || data->append_locked || data->file.is_exclusive;
}
V4ALIAS(d4lock_test_append, D4LOCK_TEST_APPEND)

extern "C" int16_t d4lock_test_file(DATA4 *data) { return data->file_locked || data->file.is_exclusive; }
V4ALIAS(d4lock_test_file, D4LOCK_TEST_FILE)

extern "C" int16_t d4lock_test_index(DATA4 *data) {
  return data->file.is_exclusive || d4index_all_locked(data);
}
V4ALIAS(d4lock_test_index, D4LOCK_TEST_INDEX)

extern "C" int16_t d4unlock(DATA4 *data) {
  if (d4update(data) < 0) return -1;
  d4unlock_data(data);
  if (data->n_memo_fields > 0 && file4open_test(&data->memo_file.file)) d4memo_unlock(data);
  d4unlock_index(data);
  return d4result(data, 0);
}
V4ALIAS(d4unlock, D4UNLOCK)

extern "C" int16_t d4unlock_data(DATA4 *data) {
  d4unlock_file(data);
  d4unlock_append(data);
  d4unlock_records(data);
  return d4result(data, 0);
}
V4ALIAS(d4unlock_data, D4UNLOCK_DATA)

extern "C" int16_t d4unlock_file(DATA4 *data) {
  if (data->file_locked) {
    if (file4unlock(&data->file, lock4_file_pos, lock4_file_len) != 0) return -1;
    data->rec_num_old = -1;
    data->lock_read_fresh = 0;
    data->file_locked = 0;
    data->num_recs = -1;
  }
  return d4result(data, 0);
}
V4ALIAS(d4unlock_file, D4UNLOCK_FILE)

extern "C" int16_t d4unlock_append(DATA4 *data) {
  if (data->append_locked) {
    if (file4unlock(&data->file, lock4_append, 1) != 0) return -1;
    data->append_locked = 0;
    data->num_recs = -1;
  }
  return d4result(data, 0);
}
V4ALIAS(d4unlock_append, D4UNLOCK_APPEND)

extern "C" int16_t d4unlock_records(DATA4 *data) {
  data->rec_num_old = -1;
  data->lock_read_fresh = 0;
  while (data->n_locks > 0) {
    data->n_locks--;
    if (file4unlock(&data->file, d4record_lock_pos(data->locks[data->n_locks]), 1) != 0) return -1;
  }
  return d4result(data, 0);
}
V4ALIAS(d4unlock_records, D4UNLOCK_RECORDS)

extern "C" int16_t d4unlock_index(DATA4 *data) {
  d4index_unlock(data);
  return d4result(data, 0);
}
V4ALIAS(d4unlock_index, D4UNLOCK_INDEX)

extern "C" int16_t d4unlock_files(VEXA4 *vexa) {
  int16_t result = 0;
  for (DATA4 *data = static_cast<DATA4 *>(l4first(&vexa->data_list)); data != nullptr;
       data = static_cast<DATA4 *>(l4next(&vexa->data_list, data)))
    if (d4unlock(data) != 0) result = -1;
  return vexa->error_code < 0 ? -1 : result;
}
V4ALIAS(d4unlock_files, D4UNLOCK_FILES)
