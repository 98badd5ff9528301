// Internal helpers of the block cache, shared by its sources (opt4start.cpp, opt4block.cpp,
// opt4io.cpp) and by the positioned I/O of file4io.cpp.
//
// A block descriptor is always in exactly one LRU list: `avail` while it holds nothing
// (`file` NULL, in no hash chain), else the list of its file's kind, least recently used
// first, and then also in the hash chain of its (file, pos).
//
//   descriptor   | hash_link | lru_link | changed | len | file | pos | data
//   in avail     |    -      |  avail   |    0    |  0  | NULL |  0  | its memory
//   in use       |  chain    |  kind    |  0/1    | <=block_len | f | k*block_len | ...
#ifndef VEXA_FILE_OPT4_H
#define VEXA_FILE_OPT4_H

#include <cstddef>

#include "d4all.h"

namespace vexa {

// The descriptor whose lru_link is link.
inline OPT4BLOCK *opt4block_of_lru(void *link) {
  return reinterpret_cast<OPT4BLOCK *>(static_cast<char *>(link) - offsetof(OPT4BLOCK, lru_link));
}

// The cached block of file at pos (a multiple of block_len), or NULL.
OPT4BLOCK *opt4block_find(FILE4 *file, int32_t pos);
// Moves an installed block to the most recently used end of its kind's list.
void opt4block_touch(OPT4BLOCK *block);
// A block for file, taken from avail or, with the priorities, from the lists (its old
// contents written back first); it waits at the most recently used end of the file's list
// and is in no chain until opt4block_install. NULL when the cache has no block at all.
OPT4BLOCK *opt4block_take(FILE4 *file);
// Puts a taken block into the chain of (file, pos).
void opt4block_install(OPT4BLOCK *block, FILE4 *file, int32_t pos);
// Writes a changed block back through the gathering write buffer; 0 or the failure of
// writing the buffer out.
int16_t opt4block_write_gathered(OPT4BLOCK *block);
// Writes the write buffer out first when it holds bytes of file within [pos, pos + len).
int16_t opt4write_buffer_clear_range(FILE4 *file, int32_t pos, int32_t len);
// Reads the block at its position from disk into its memory; bytes beyond the end of the
// disk file that lie within the length the cache knows are zero. 0 or a negative code.
int16_t opt4block_read(OPT4BLOCK *block);
// After a file grew from old_len to new_len, the block holding the old end covers the new
// zero bytes up to its end.
void opt4file_grow(FILE4 *file, int32_t old_len, int32_t new_len);
// Gives up the cached block of file at pos (written back first when changed), so that the
// next read of it comes from disk.
void opt4file_forget_block(FILE4 *file, int32_t pos);
// The list of the kind of file (avail for -1), NULL when it has none.
LIST4 *opt4kind_list(OPT4 *opt, int kind);

// Bits of OPT4.read_ahead: the kind of file whose sequential reads are read ahead, data files
// (skipping records) or index files (skipping in a tag; with both bits only index files).
constexpr int8_t opt4ahead_data = 1;
constexpr int8_t opt4ahead_index = 2;

// Blocks reused (OPT4.reuse_count) before the priorities are computed again from the
// operations noted since (d4update_prio). A cache starts at the limit, so that its first
// reuse computes them; after index building they are computed again after half as many.
constexpr uint8_t opt4reuse_limit = 10;
constexpr uint8_t opt4reuse_after_build = 5;

}  // namespace vexa

#endif
