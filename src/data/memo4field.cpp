// The memo state of each memo field: its text for the current record, read when first asked
// for and written with the record; and the memo rows of the data files.
#include <cstring>

#include "core/export.h"
#include "core/guard4.h"
#include "data/data4format.h"
#include "data/data4hooks.h"
#include "data/memo4file.h"

namespace vexa {
namespace {

VEXA4 *f4vexa(FIELD4 *field) { return field->data->vexa; }

// The state holds the shared empty text.
void memo4state_empty(F4MEMO *memo) {
  // The shared text belongs to no field, so it must not reach u4free; contents that differ from it
  // are memory owned by this state.
  if (memo->contents != f4memo_null) u4free(memo->contents);
  memo->contents = f4memo_null;
  memo->text_max = 0;
  memo->len_max = 0;
  memo->text_len = 0;
  memo->len = 0;
}

// text_len holds the true length, while len and len_max are 16-bit copies that stop at 65,535: a
// text of 70,000 bytes gives text_len 70000 and len 65535. text_max must be set before the call,
// since len_max is taken from it.
void memo4state_set_len(F4MEMO *memo, uint32_t len) {
  memo->text_len = len;
  memo->len = static_cast<uint16_t>(len > 65535 ? 65535 : len);
  memo->len_max = static_cast<uint16_t>(memo->text_max > 65535 ? 65535 : memo->text_max);
}

// Reads the entry at block into the state (the capacity kept); status 0 on success.
int16_t memo4state_read(F4MEMO *memo, int32_t block) {
  DATA4 *data = memo->field->data;
  uint32_t len = 0;
  // The shared text is passed on as no buffer with capacity 0, so that reading allocates memory of
  // the state's own instead of writing into the shared text.
  char *buf = memo->contents == f4memo_null ? nullptr : memo->contents;
  uint32_t cap = buf ? memo->text_max : 0;
  int16_t rc = 0;
  if (file4open_test(&data->memo_file.file)) {
    rc = memo4file_read(&data->memo_file, block, &buf, &cap, &len);
  } else if (memo4text_room(data->vexa, &buf, &cap, 0, 0) == 0) {
    buf[0] = 0;  // a memo field of a data file without memo file has no texts
  } else {
    rc = -1;
  }
  // Stored before rc is looked at: a read that fails may already have freed the old buffer for a
  // larger one, and memo->contents would then point at freed memory.
  memo->contents = buf ? buf : f4memo_null;
  memo->text_max = buf ? cap : 0;
  if (rc != 0) {
    memo4state_empty(memo);
    // Status 1 means not loaded, so the next f4memo_ptr or f4memo_len_long tries the read again.
    memo->status = 1;
    return -1;
  }
  memo4state_set_len(memo, len);
  memo->status = 0;
  return 0;
}

// The block number a record's memo field holds (blanks and bad text: 0).
int32_t memo4block_in(FIELD4 *field, const char *record) {
  int32_t block = c4atol(record + field->offset, static_cast<int16_t>(field->len));
  return block < 0 ? 0 : block;
}

// Stores block as the field's block number (0 blanks it).
void memo4block_store(FIELD4 *field, int32_t block) {
  if (block > 0)
    f4assign_long(field, block);
  else
    f4blank(field);
}

// ---- the memo rows ----

int16_t d4memo_row_open(DATA4 *data, const char *name) { return memo4file_open(&data->memo_file, data, name); }

// Works on a local MEMO4FILE, as no data file is passed along. memo4file_create then takes the
// VEXA4 from memo.file.vexa, which must therefore be set first.
int16_t d4memo_row_create(VEXA4 *vexa, const char *name) {
  MEMO4FILE memo = {};
  memo.file.hand = -1;
  memo.file.vexa = vexa;
  int16_t rc = memo4file_create(&memo, nullptr, name, static_cast<uint16_t>(vexa->memo_block_size), false);
  // The file can be open even when creation failed, for instance at writing the header, so it is
  // closed in both cases. A failed close counts only when no earlier result would be lost.
  if (file4open_test(&memo.file) && file4close(&memo.file) != 0 && rc == 0) rc = -1;
  return rc;
}

void d4memo_row_reset(DATA4 *data) {
  for (int16_t j = 0; j < data->n_memo_fields; j++) f4memo_reset(data->memo_fields[j].field);
}

// A negative result ends the loop at once. A positive one is kept while the remaining fields are
// still tried, and the first such result is returned. A field whose write did not succeed stays
// marked as changed.
int16_t d4memo_row_update(DATA4 *data) {
  int16_t result = 0;
  for (int16_t j = 0; j < data->n_memo_fields; j++) {
    int16_t rc = f4memo_update(data->memo_fields[j].field);
    if (rc < 0) return rc;
    if (rc > 0 && result == 0) result = rc;
  }
  return result;
}

// Loads the texts that the block numbers in record_old name, not those in the record buffer.
// Marking them as changed makes the next update write them for the current record.
int16_t d4memo_row_read_old(DATA4 *data) {
  for (int16_t j = 0; j < data->n_memo_fields; j++) {
    F4MEMO *memo = data->memo_fields + j;
    if (memo4state_read(memo, memo4block_in(memo->field, data->record_old)) != 0) return -1;
    memo->changed = 1;
  }
  return 0;
}

// Frees the entries of the first count memo fields of the buffer and blanks the fields, the
// pending error put aside meanwhile.
void memo4take_back(DATA4 *data, int16_t count) {
  E4Aside aside(data->vexa);
  U4Setting<int16_t> silent(data->vexa->errors_silent, 1);
  for (int16_t j = 0; j < count; j++) {
    FIELD4 *field = data->memo_fields[j].field;
    int32_t block = memo4block_in(field, data->record);
    // Length 0 gives up the entry. The number that comes back in block is not needed, because the
    // field is blanked next.
    if (block > 0) memo4file_write(&data->memo_file, &block, "", 0);
    f4blank(field);
    // memo4file_write refuses to work while error_code is negative, so an error at one field is
    // cleared before the next field's turn.
    e4set(data->vexa, 0);
  }
}

int16_t d4memo_row_append(DATA4 *data) {
  for (int16_t j = 0; j < data->n_memo_fields; j++) {
    F4MEMO *memo = data->memo_fields + j;
    // Starts at 0, not at the number in the buffer: that number may name another record's entry,
    // which memo4file_write would free or overwrite. A field without a loaded text keeps 0 and is
    // blanked.
    int32_t block = 0;
    if (memo->status == 0 && memo->text_len > 0) {
      int16_t rc = memo4file_write(&data->memo_file, &block, memo->contents, memo->text_len);
      if (rc != 0) {
        // Only the fields before j have new entries: a failure at j = 2 takes back fields 0 and 1,
        // and field 2 keeps the number it had.
        memo4take_back(data, j);
        return rc;
      }
    }
    memo4block_store(memo->field, block);
    memo->changed = 0;
  }
  return 0;
}

// The buffer must still hold the block numbers that the append stored, since the entries they name
// are given up.
void d4memo_row_take_back(DATA4 *data) { memo4take_back(data, data->n_memo_fields); }

int16_t d4memo_row_lock(DATA4 *data) { return memo4file_lock(&data->memo_file); }
int16_t d4memo_row_unlock(DATA4 *data) { return memo4file_unlock(&data->memo_file); }

const Data4MemoRows d4memo_rows = {
    .file_open = d4memo_row_open,
    .file_create = d4memo_row_create,
    .reset = d4memo_row_reset,
    .validate_ids = d4validate_memo_ids,
    .update = d4memo_row_update,
    .read_old = d4memo_row_read_old,
    .append = d4memo_row_append,
    .take_back = d4memo_row_take_back,
    .lock = d4memo_row_lock,
    .unlock = d4memo_row_unlock,
};

// A constructor function runs when the program or library is loaded, so the table is installed
// without an explicit call. It has static storage and stays valid afterwards.
__attribute__((constructor)) void d4memo_rows_load() { d4memo_rows_install(&d4memo_rows); }

}  // namespace
}  // namespace vexa

using namespace vexa;

// Keeps the loaded text up to len and fills the rest with zeros: going from 5 to 8 bytes clears
// bytes 5 to 7 and puts the end zero at byte 8. A text not yet loaded is not read first, so all
// len bytes become zero.
extern "C" int16_t f4memo_set_len(FIELD4 *field, uint16_t len) {
  F4MEMO *memo = field->memo;
  if (memo == nullptr) return e4describe(f4vexa(field), err4_parm, "f4memo_set_len()", "Not a Memo Field", field->name);
  char *buf = memo->contents == f4memo_null ? nullptr : memo->contents;
  uint32_t cap = buf ? memo->text_max : 0;
  uint32_t keep = memo->status == 0 ? memo->text_len : 0;
  if (memo4text_room(f4vexa(field), &buf, &cap, len, keep) != 0) {
    // Out of memory, the old text is dropped too and the state goes back to not loaded.
    memo4state_empty(memo);
    memo->status = 1;
    return err4_memory;
  }
  if (keep < len) memset(buf + keep, 0, len - keep);
  buf[len] = 0;
  memo->contents = buf;
  memo->text_max = cap;
  memo4state_set_len(memo, len);
  memo->status = 0;
  memo->changed = 1;
  field->data->record_changed = 1;
  return 0;
}
V4ALIAS(f4memo_set_len, F4MEMO_SET_LEN)

extern "C" int16_t f4memo_assign_n(FIELD4 *field, const char *text, uint16_t len) {
  if (field->memo == nullptr) {
    f4assign_n(field, text, len);
    return 0;
  }
  // The text may lie in the state's own memory, which set_len may move.
  if (len > 0 && text >= field->memo->contents && text < field->memo->contents + field->memo->text_len) {
    // Moved to the front before the length changes, with memmove because the two ranges may
    // overlap. Should set_len then allocate new memory, it copies the text from the front.
    memmove(field->memo->contents, text, len);
    return f4memo_set_len(field, len);
  }
  int16_t rc = f4memo_set_len(field, len);
  if (rc != 0) return rc;
  if (len > 0) memcpy(field->memo->contents, text, len);
  return 0;
}
V4ALIAS(f4memo_assign_n, F4MEMO_ASSIGN_N)

extern "C" int16_t f4memo_assign(FIELD4 *field, const char *text) {
  if (f4vexa(field)->error_code < 0) return -1;
  size_t len = text ? strlen(text) : 0;
  // f4memo_assign_n takes a 16-bit length, to which 65,536 would be cut down as 0.
  if (len > 65535)
    return e4describe(f4vexa(field), err4_parm, "f4memo_assign()", "Memo Text Longer than 65,535 Bytes", field->name);
  return f4memo_assign_n(field, text ? text : "", static_cast<uint16_t>(len));
}
V4ALIAS(f4memo_assign, F4MEMO_ASSIGN)

extern "C" int16_t f4memo_read(FIELD4 *field) {
  F4MEMO *memo = field->memo;
  DATA4 *data = field->data;
  if (memo == nullptr) return 0;
  if (data->vexa->error_code < 0) return -1;
  // Reading replaces the text in memory, so a change not yet written is given up here.
  memo->changed = 0;
  if (data->rec_num < 0) return memo4state_read(memo, 0);
  // With lock_on_read the record is locked and its block numbers are refreshed first, so the text
  // comes from the entry that the file names now.
  if (data->vexa->lock_on_read) {
    int16_t rc = d4validate_memo_ids(data);
    if (rc != 0) return rc;
  }
  return memo4state_read(memo, memo4block_in(field, data->record));
}
V4ALIAS(f4memo_read, F4MEMO_READ)

extern "C" uint32_t f4memo_len_long(FIELD4 *field) {
  F4MEMO *memo = field->memo;
  if (memo == nullptr) return field->len;
  if (memo->status == 1 && f4memo_read(field) != 0) return 0;
  return memo->text_len;
}
V4ALIAS(f4memo_len_long, F4MEMO_LEN_LONG)

extern "C" uint16_t f4memo_len(FIELD4 *field) {
  uint32_t len = f4memo_len_long(field);
  return static_cast<uint16_t>(len > 65535 ? 65535 : len);
}
V4ALIAS(f4memo_len, F4MEMO_LEN)

extern "C" char *f4memo_ptr(FIELD4 *field) {
  F4MEMO *memo = field->memo;
  if (memo == nullptr) return f4ptr(field);
  if (memo->status == 1 && f4memo_read(field) != 0) return nullptr;
  return memo->contents;
}
V4ALIAS(f4memo_ptr, F4MEMO_PTR)

extern "C" char *f4memo_str(FIELD4 *field) { return field->memo ? f4memo_ptr(field) : f4str(field); }
V4ALIAS(f4memo_str, F4MEMO_STR)

extern "C" uint16_t f4memo_ncpy(FIELD4 *field, char *buf, uint16_t size) {
  VEXA4 *vexa = f4vexa(field);
  if (vexa->error_code > 0) e4set(vexa, 0);
  if (vexa->error_code < 0 || size == 0) return 0;
  const char *text = f4memo_str(field);
  if (text == nullptr) {
    buf[0] = 0;
    return 0;
  }
  // A memo text may contain zero bytes, so its stored length counts, not strlen.
  uint32_t len = field->memo ? f4memo_len_long(field) : static_cast<uint32_t>(strlen(text));
  uint16_t n = static_cast<uint16_t>(len < uint32_t(size - 1) ? len : uint32_t(size - 1));
  memcpy(buf, text, n);
  buf[n] = 0;
  return n;
}
V4ALIAS(f4memo_ncpy, F4MEMO_NCPY)

extern "C" void f4memo_reset(FIELD4 *field) {
  F4MEMO *memo = field->memo;
  if (memo == nullptr) return;
  memo->text_len = 0;
  memo->len = 0;
  memo->status = 1;
  memo->changed = 0;
}
V4ALIAS(f4memo_reset, F4MEMO_RESET)

extern "C" void f4memo_free(FIELD4 *field) {
  F4MEMO *memo = field->memo;
  if (memo == nullptr) return;
  memo4state_empty(memo);
  memo->status = 1;
}
V4ALIAS(f4memo_free, F4MEMO_FREE)

extern "C" int16_t f4memo_update(FIELD4 *field) {
  if (field->memo == nullptr || !field->memo->changed) return 0;
  return f4memo_write(field);
}
V4ALIAS(f4memo_update, F4MEMO_UPDATE)

extern "C" int16_t f4memo_write(FIELD4 *field) {
  F4MEMO *memo = field->memo;
  DATA4 *data = field->data;
  if (memo == nullptr) return 0;
  if (data->vexa->error_code < 0) return -1;
  // Must come before the block number is taken from the buffer: memo4file_write frees or reuses
  // the blocks of that entry, and an outdated number could name another text's blocks.
  int16_t rc = d4validate_memo_ids(data);
  if (rc != 0) return rc;
  int32_t old = memo4block_in(field, data->record);
  int32_t block = old;
  uint32_t len = memo->status == 0 ? memo->text_len : 0;
  rc = memo4file_write(&data->memo_file, &block, memo->contents, len);
  if (rc != 0) return rc;
  // The number can change even for a shorter text. Outside the older layout, an entry of 3 blocks
  // at 20 rewritten with 2 blocks moves to 21, and block 20 becomes free.
  if (block != old) memo4block_store(field, block);
  memo->changed = 0;
  return 0;
}
V4ALIAS(f4memo_write, F4MEMO_WRITE)

extern "C" int16_t d4validate_memo_ids(DATA4 *data) {
  if (data->vexa->error_code < 0) return -1;
  if (data->lock_read_fresh || data->rec_num <= 0) return 0;
  int16_t rc = d4lock(data, data->rec_num);
  if (rc != 0) return rc;
  if (d4read_old(data, data->rec_num) < 0) return -1;
  for (int16_t j = 0; j < data->n_memo_fields; j++) {
    const FIELD4 *field = data->memo_fields[j].field;
    // Only the memo fields' block numbers are copied from record_old, so changes to other fields
    // in the buffer are kept.
    memcpy(data->record + field->offset, data->record_old + field->offset, field->len);
  }
  data->lock_read_fresh = 1;
  return 0;
}
V4ALIAS(d4validate_memo_ids, D4VALIDATE_MEMO_IDS)
