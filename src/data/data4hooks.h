// Places where a data file meets its production index and its memo file. Until those
// subsystems are part of the library each hook does nothing and reports success; the
// comment of each one says what it will do.
#ifndef VEXA_DATA_DATA4HOOKS_H
#define VEXA_DATA_DATA4HOOKS_H

#include <cstdint>

#include "d4all.h"

namespace vexa {

// ---- Production index and other index files (INDEX4 in data->indexes) ----

// Will open the production index (i4open with no name) and close it again with i4close
// when it is not marked as a production index.
int16_t d4index_open_production(DATA4 *data);
// Will create the production index from the tag descriptions (i4create with no name).
int16_t d4index_create_production(DATA4 *data, const TAG4INFO *tags);
// Will close every index file of the data file (i4close), taking the next one first.
int16_t d4index_close_all(DATA4 *data);
// Will write every tag's changed blocks (t4update).
int16_t d4index_update(DATA4 *data);
// Will flush every index file (i4flush); -1 when one fails.
int16_t d4index_flush(DATA4 *data);
// Will refresh every index file (file4refresh) so that other users' changes are seen.
int16_t d4index_refresh(DATA4 *data);
// Will hand every index file to the cache (file4optimize with kind 2).
int16_t d4index_optimize(DATA4 *data, int16_t mode);
// Will set the write mode of every index file's cache entries (file4optimize_write).
int16_t d4index_optimize_write(DATA4 *data, int16_t mode);
// Will lock the index files in list order (i4lock) and return the first nonzero result.
int16_t d4index_lock_pass(DATA4 *data);
// Will release every index file lock (i4unlock, which writes the index's changes first).
int16_t d4index_unlock(DATA4 *data);
// Will answer whether every open index file is locked; with none open that is true.
int16_t d4index_all_locked(DATA4 *data);
// Will read the on-disk record into record_old (d4read_old) and, for every tag whose key
// or filter result differs, replace the old key by the new one under the index locks,
// restoring every changed tag on a unique-key refusal, which it returns.
int16_t d4index_write_keys(DATA4 *data, int32_t rec);
// Will add the buffer's key for rec_num to every tag (t4add_calc in tag order), taking the
// keys back (t4remove_calc) from the tags before one that refuses, and return the refusal.
int16_t d4index_add_keys(DATA4 *data);

// ---- Memo file (data->memo_file) and memo states (data->memo_fields) ----

// Will open the memo file name (memo4file_open: FILE4 with a copy of the name, block size
// from its header).
int16_t d4memo_file_open(DATA4 *data, const char *name);
// Will create the memo file name with the context's memo_block_size and close it again.
int16_t d4memo_file_create(VEXA4 *vexa, const char *name);
// Will forget every memo state of the current record (f4memo_reset of each memo field).
void d4memo_reset(DATA4 *data);
// Will make the buffer's memo block numbers those on the disk (d4validate_memo_ids).
int16_t d4memo_validate_ids(DATA4 *data);
// Will write each changed memo text (f4memo_update); negative on failure, else the first
// positive result or 0.
int16_t d4memo_update(DATA4 *data);
// Will load each memo field's text from the entry named in record_old (f4memo_read_low).
int16_t d4memo_read_old(DATA4 *data);
// Will write each nonempty memo text as a new entry and store its block number in the
// field, blanking the fields without text (the memo step of d4append).
int16_t d4memo_append(DATA4 *data);
// Will lock the memo file (memo4file_lock, waiting until granted).
int16_t d4memo_lock(DATA4 *data);
// Will release the memo file lock (memo4file_unlock).
int16_t d4memo_unlock(DATA4 *data);

}  // namespace vexa

#endif
