// The index rows of the data files (data/data4hooks.h): what a data file asks of its open
// index files, installed when the library is loaded. The library archive is one prelinked
// object, so a program linked with it statically has these rows whatever it calls.
//
//   | row               | for every index file of the data file, in list order            |
//   |-------------------|-----------------------------------------------------------------|
//   | open_production   | i4open without a name; one not marked production is closed     |
//   | create_production | i4create without a name                                         |
//   | close_all         | i4close, the next one taken first                               |
//   | update            | t4update of every tag                                           |
//   | flush             | i4flush                                                         |
//   | refresh           | file4refresh                                                    |
//   | optimize          | file4optimize as an index file (kind 2)                         |
//   | optimize_write    | file4optimize_write                                             |
//   | lock_pass         | i4lock until one does not give 0                                |
//   | unlock            | i4unlock                                                        |
//   | all_locked        | file_locked of each (true with none open)                       |
//   | write_keys        | d4keys_write: the changed entries of a record write replaced     |
//   | unwrite_keys      | d4keys_unwrite: a write's entries put back                       |
//   | add_keys          | d4keys_add: the entries of an append added                       |
//   | remove_keys       | d4keys_remove: an append's entries taken back                    |
//   | reindex           | d4reindex; with mark, the file marked as being rebuilt          |
#include "data/data4hooks.h"
#include "index/index4.h"
#include "index/index4data.h"
#include "index/keys4.h"
#include "index/reindex4.h"

namespace vexa {
namespace {

INDEX4 *i4first(DATA4 *data) { return static_cast<INDEX4 *>(l4first(&data->indexes)); }
INDEX4 *i4next(DATA4 *data, INDEX4 *index) { return static_cast<INDEX4 *>(l4next(&data->indexes, index)); }

// Runs step on every index file of the data file; -1 when one of them gave a negative result.
template <typename Step>
int16_t i4each(DATA4 *data, Step step) {
  int16_t rc = 0;
  for (INDEX4 *index = i4first(data); index; index = i4next(data, index))
    if (step(index) < 0) rc = -1;
  return rc;
}

int16_t i4rows_update(DATA4 *data) {
  return i4each(data, [](INDEX4 *index) {
    int16_t rc = 0;
    for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
         tag = static_cast<TAG4 *>(l4next(&index->tags, tag)))
      if (t4update(tag) < 0) rc = -1;
    return rc;
  });
}

int16_t i4rows_flush(DATA4 *data) {
  return i4each(data, [](INDEX4 *index) { return i4flush(index) != 0 ? -1 : 0; });
}

int16_t i4rows_refresh(DATA4 *data) {
  return i4each(data, [](INDEX4 *index) { return file4refresh(&index->file); });
}

int16_t i4rows_optimize(DATA4 *data, int16_t mode) {
  return i4each(data, [mode](INDEX4 *index) { return file4optimize(&index->file, mode, 2); });
}

int16_t i4rows_optimize_write(DATA4 *data, int16_t mode) {
  return i4each(data, [mode](INDEX4 *index) { return file4optimize_write(&index->file, mode); });
}

// Stops at the first index file that is not locked at once: stat4_locked lets d4lock_index
// release the others and try the whole pass again.
int16_t i4rows_lock_pass(DATA4 *data) {
  for (INDEX4 *index = i4first(data); index; index = i4next(data, index)) {
    int16_t rc = i4lock(index);
    if (rc != 0) return rc;
  }
  return 0;
}

int16_t i4rows_unlock(DATA4 *data) {
  return i4each(data, [](INDEX4 *index) { return i4unlock(index); });
}

int16_t i4rows_all_locked(DATA4 *data) {
  for (INDEX4 *index = i4first(data); index; index = i4next(data, index))
    if (!index->file_locked) return 0;
  return 1;
}

int16_t i4rows_reindex(DATA4 *data, int16_t mark) {
  if (!mark) return d4reindex(data);
  return i4each(data, [](INDEX4 *index) { return i4mark_building(index); });
}

const Data4IndexRows k_index_rows = {
    .open_production = i4open_production,
    .create_production = i4create_production,
    .close_all = i4close_all,
    .update = i4rows_update,
    .flush = i4rows_flush,
    .refresh = i4rows_refresh,
    .optimize = i4rows_optimize,
    .optimize_write = i4rows_optimize_write,
    .lock_pass = i4rows_lock_pass,
    .unlock = i4rows_unlock,
    .all_locked = i4rows_all_locked,
    .write_keys = d4keys_write,
    .unwrite_keys = d4keys_unwrite,
    .add_keys = d4keys_add,
    .remove_keys = d4keys_remove,
    .reindex = i4rows_reindex,
};

__attribute__((constructor)) void i4rows_install() { d4index_rows_install(&k_index_rows); }

}  // namespace
}  // namespace vexa
