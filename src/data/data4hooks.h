// Where a data file meets its index files and its memo file: two tables of functions, which
// the index code and the memo code install when the library is loaded, so that the data
// files depend on neither. The default rows serve a data file without index or memo files:
// each does nothing and reports success. Tests install rows of their own (a recording
// index) to see what the data files ask of their indexes. The static library is one
// prelinked object, so a program linked with it has the rows installed at load whatever it
// calls.
//
// The data-file code calls the d4index_ and d4memo_ functions below, which go through the
// rows installed; the comment of each row says what the row does.
#ifndef VEXA_DATA_DATA4HOOKS_H
#define VEXA_DATA_DATA4HOOKS_H

#include <cstdint>

#include "d4all.h"

namespace vexa {

// ---- Production index and other index files (INDEX4 in data->indexes) ----
struct Data4IndexRows {
  // Opens the production index (i4open with no name) and closes it again with i4close when
  // it is not marked as a production index.
  int16_t (*open_production)(DATA4 *data);
  // Creates the production index from the tag descriptions (i4create with no name).
  int16_t (*create_production)(DATA4 *data, const TAG4INFO *tags);
  // Closes every index file of the data file (i4close), taking the next one first.
  int16_t (*close_all)(DATA4 *data);
  // Writes every tag's changed blocks (t4update).
  int16_t (*update)(DATA4 *data);
  // Flushes every index file (i4flush); -1 when one fails.
  int16_t (*flush)(DATA4 *data);
  // Refreshes every index file (file4refresh) so that other users' changes are seen.
  int16_t (*refresh)(DATA4 *data);
  // Hands every index file to the cache (file4optimize with kind 2).
  int16_t (*optimize)(DATA4 *data, int16_t mode);
  // Sets the write mode of every index file's cache entries (file4optimize_write).
  int16_t (*optimize_write)(DATA4 *data, int16_t mode);
  // Locks the index files in list order (i4lock) and returns the first nonzero result.
  int16_t (*lock_pass)(DATA4 *data);
  // Releases every index file lock (i4unlock, which writes the index's changes first).
  int16_t (*unlock)(DATA4 *data);
  // Answers whether every open index file is locked; with none open that is true.
  int16_t (*all_locked)(DATA4 *data);
  // Reads the on-disk record into record_old (d4read_old) and, for every tag whose key or
  // filter result differs, replaces the old key by the new one under the index locks,
  // restoring every changed tag on a unique-key refusal, which it returns.
  int16_t (*write_keys)(DATA4 *data, int32_t rec);
  // Takes back what write_keys did for rec when the record could not be written after all:
  // the buffer's keys out, those of record_old (still the record as stored) in again. Called
  // with error_code set; the pending error is kept.
  int16_t (*unwrite_keys)(DATA4 *data, int32_t rec);
  // Adds the buffer's key for rec_num to every tag (t4add_calc in tag order), taking the
  // keys back (t4remove_calc) from the tags before one that refuses, and returns the refusal.
  int16_t (*add_keys)(DATA4 *data);
  // Takes back from every tag the buffer's key for rec_num that add_keys added
  // (t4remove_calc), when the record could not be written after all. Called under the
  // index locks with error_code cleared.
  int16_t (*remove_keys)(DATA4 *data);
  // Rebuilds every index file from the records (d4reindex): 0, a positive result or negative.
  // With mark set it only marks each index file as being rebuilt, so that no open takes it
  // for an index until a rebuild completes it: a pack broken off between moving the records
  // and rebuilding leaves no index naming the old record numbers.
  int16_t (*reindex)(DATA4 *data, int16_t mark);
};

// ---- Memo file (data->memo_file) and memo states (data->memo_fields) ----
struct Data4MemoRows {
  // Opens the memo file name (memo4file_open: FILE4 with a copy of the name, block size from
  // its header).
  int16_t (*file_open)(DATA4 *data, const char *name);
  // Creates the memo file name with the context's memo_block_size and closes it again.
  int16_t (*file_create)(VEXA4 *vexa, const char *name);
  // Forgets every memo state of the current record (f4memo_reset of each memo field).
  void (*reset)(DATA4 *data);
  // Makes the buffer's memo block numbers those on the disk (d4validate_memo_ids).
  int16_t (*validate_ids)(DATA4 *data);
  // Writes each changed memo text (f4memo_update); negative on failure, else the first
  // positive result or 0.
  int16_t (*update)(DATA4 *data);
  // Loads each memo field's text from the entry named in record_old (f4memo_read_low).
  int16_t (*read_old)(DATA4 *data);
  // Writes each nonempty memo text as a new entry and stores its block number in the field,
  // blanking the fields without text (the memo step of d4append). A failure takes back the
  // entries written before it.
  int16_t (*append)(DATA4 *data);
  // Frees the entries that append wrote, when the record could not be appended after all, and
  // blanks their fields; the texts stay in the memo states for the next try. Called with the
  // error that ended the append still pending.
  void (*take_back)(DATA4 *data);
  // Locks the memo file (memo4file_lock, waiting until granted).
  int16_t (*lock)(DATA4 *data);
  // Releases the memo file lock (memo4file_unlock).
  int16_t (*unlock)(DATA4 *data);
};

// The rows a data file has without index and memo files.
extern const Data4IndexRows d4index_rows_default;
extern const Data4MemoRows d4memo_rows_default;

// Installs rows (NULL: the default rows), which must outlive their use; returns the rows
// installed before. Called at library load, or by a test while no other thread is in the
// library. Inside the library only: nothing of this is exported.
const Data4IndexRows *d4index_rows_install(const Data4IndexRows *rows);
const Data4MemoRows *d4memo_rows_install(const Data4MemoRows *rows);

// The calls of the data-file code, each through the installed row of the same name.
int16_t d4index_open_production(DATA4 *data);
int16_t d4index_create_production(DATA4 *data, const TAG4INFO *tags);
int16_t d4index_close_all(DATA4 *data);
int16_t d4index_update(DATA4 *data);
int16_t d4index_flush(DATA4 *data);
int16_t d4index_refresh(DATA4 *data);
int16_t d4index_optimize(DATA4 *data, int16_t mode);
int16_t d4index_optimize_write(DATA4 *data, int16_t mode);
int16_t d4index_lock_pass(DATA4 *data);
int16_t d4index_unlock(DATA4 *data);
int16_t d4index_all_locked(DATA4 *data);
int16_t d4index_write_keys(DATA4 *data, int32_t rec);
int16_t d4index_unwrite_keys(DATA4 *data, int32_t rec);
int16_t d4index_add_keys(DATA4 *data);
int16_t d4index_remove_keys(DATA4 *data);
int16_t d4index_reindex(DATA4 *data, int16_t mark);

int16_t d4memo_file_open(DATA4 *data, const char *name);
int16_t d4memo_file_create(VEXA4 *vexa, const char *name);
void d4memo_reset(DATA4 *data);
int16_t d4memo_validate_ids(DATA4 *data);
int16_t d4memo_update(DATA4 *data);
int16_t d4memo_read_old(DATA4 *data);
int16_t d4memo_append(DATA4 *data);
void d4memo_take_back(DATA4 *data);
int16_t d4memo_lock(DATA4 *data);
int16_t d4memo_unlock(DATA4 *data);

}  // namespace vexa

#endif
