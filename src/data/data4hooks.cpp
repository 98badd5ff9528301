// The index and memo rows of the data files: the defaults, their installation, and the calls
// that go through them (see data4hooks.h).
#include "data/data4hooks.h"

namespace vexa {

namespace {

// One stub per signature in the two tables, so some stubs fill many rows. The 0 they return is
// what callers such as d4append and d4create test for, so these go on as if the index or memo step
// had succeeded.
int16_t d4none(DATA4 *) { return 0; }
int16_t d4none_mode(DATA4 *, int16_t) { return 0; }
int16_t d4none_rec(DATA4 *, int32_t) { return 0; }
int16_t d4none_name(DATA4 *, const char *) { return 0; }
int16_t d4none_tags(DATA4 *, const TAG4INFO *) { return 0; }
// Takes the context, not a DATA4: d4create makes the memo file before it opens the data file.
int16_t d4none_create(VEXA4 *, const char *) { return 0; }
void d4none_reset(DATA4 *) {}
// Every one of no index files is locked.
int16_t d4none_locked(DATA4 *) { return 1; }

// Both pointers start as addresses of constants, so they are set before any dynamic initializer
// runs. An install made while the library loads is therefore not overwritten later, whatever the
// order of the source files.
const Data4IndexRows *g_index_rows = &d4index_rows_default;
const Data4MemoRows *g_memo_rows = &d4memo_rows_default;

}  // namespace

// Designated rows: the compiler checks each against the table's names and order, and the
// sizes below that none is left out.
const Data4IndexRows d4index_rows_default = {
    .open_production = d4none,
    .create_production = d4none_tags,
    .close_all = d4none,
    .update = d4none,
    .flush = d4none,
    .refresh = d4none,
    .optimize = d4none_mode,
    .optimize_write = d4none_mode,
    .lock_pass = d4none,
    .unlock = d4none,
    .all_locked = d4none_locked,
    .write_keys = d4none_rec,
    .unwrite_keys = d4none_rec,
    .add_keys = d4none,
    .remove_keys = d4none,
    .reindex = d4none_mode,
};

const Data4MemoRows d4memo_rows_default = {
    .file_open = d4none_name,
    .file_create = d4none_create,
    .reset = d4none_reset,
    .validate_ids = d4none,
    .update = d4none,
    .read_old = d4none,
    .append = d4none,
    .take_back = d4none_reset,
    .lock = d4none,
    .unlock = d4none,
};

// The size counts the struct's members: a 17th row stops the build here until the number is
// changed. A member without an initializer above would be a null pointer, which the calls below do
// not test for.
static_assert(sizeof(Data4IndexRows) == 16 * sizeof(void (*)()), "a row of every index call");
static_assert(sizeof(Data4MemoRows) == 10 * sizeof(void (*)()), "a row of every memo call");

// Null is turned into the default rows, so the pointer is never null. Passing the returned rows
// back in restores the earlier state.
const Data4IndexRows *d4index_rows_install(const Data4IndexRows *rows) {
  const Data4IndexRows *before = g_index_rows;
  g_index_rows = rows ? rows : &d4index_rows_default;
  return before;
}

const Data4MemoRows *d4memo_rows_install(const Data4MemoRows *rows) {
  const Data4MemoRows *before = g_memo_rows;
  g_memo_rows = rows ? rows : &d4memo_rows_default;
  return before;
}

// Each call reads the pointer afresh, so newly installed rows also serve data files that are
// already open.
int16_t d4index_open_production(DATA4 *data) { return g_index_rows->open_production(data); }
int16_t d4index_create_production(DATA4 *data, const TAG4INFO *tags) {
  return g_index_rows->create_production(data, tags);
}
int16_t d4index_close_all(DATA4 *data) { return g_index_rows->close_all(data); }
int16_t d4index_update(DATA4 *data) { return g_index_rows->update(data); }
int16_t d4index_flush(DATA4 *data) { return g_index_rows->flush(data); }
int16_t d4index_refresh(DATA4 *data) { return g_index_rows->refresh(data); }
int16_t d4index_optimize(DATA4 *data, int16_t mode) { return g_index_rows->optimize(data, mode); }
int16_t d4index_optimize_write(DATA4 *data, int16_t mode) {
  return g_index_rows->optimize_write(data, mode);
}
int16_t d4index_lock_pass(DATA4 *data) { return g_index_rows->lock_pass(data); }
// d4unlock_index drops this result and goes by error_code, so a failing row must set that too.
int16_t d4index_unlock(DATA4 *data) { return g_index_rows->unlock(data); }
int16_t d4index_all_locked(DATA4 *data) { return g_index_rows->all_locked(data); }
int16_t d4index_write_keys(DATA4 *data, int32_t rec) { return g_index_rows->write_keys(data, rec); }
int16_t d4index_unwrite_keys(DATA4 *data, int32_t rec) {
  return g_index_rows->unwrite_keys(data, rec);
}
// After a negative result or stat4_unique d4append does not call d4index_remove_keys, so the row
// must leave no keys behind.
int16_t d4index_add_keys(DATA4 *data) { return g_index_rows->add_keys(data); }
// d4append resets rec_num only after this call, so the row still sees the new record's number.
int16_t d4index_remove_keys(DATA4 *data) { return g_index_rows->remove_keys(data); }
int16_t d4index_reindex(DATA4 *data, int16_t mark) { return g_index_rows->reindex(data, mark); }

int16_t d4memo_file_open(DATA4 *data, const char *name) {
  return g_memo_rows->file_open(data, name);
}
int16_t d4memo_file_create(VEXA4 *vexa, const char *name) {
  return g_memo_rows->file_create(vexa, name);
}
void d4memo_reset(DATA4 *data) { g_memo_rows->reset(data); }
int16_t d4memo_validate_ids(DATA4 *data) { return g_memo_rows->validate_ids(data); }
int16_t d4memo_update(DATA4 *data) { return g_memo_rows->update(data); }
int16_t d4memo_read_old(DATA4 *data) { return g_memo_rows->read_old(data); }
int16_t d4memo_append(DATA4 *data) { return g_memo_rows->append(data); }
// d4append calls this only when d4memo_append returned 0 and a later step failed.
void d4memo_take_back(DATA4 *data) { g_memo_rows->take_back(data); }
int16_t d4memo_lock(DATA4 *data) { return g_memo_rows->lock(data); }
int16_t d4memo_unlock(DATA4 *data) { return g_memo_rows->unlock(data); }

}  // namespace vexa
