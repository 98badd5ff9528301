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
#include <cstdint>
#include <cstring>

#include "d4all.h"

namespace vexa {

// What the cache knows of one hash chain without walking it. The hash table's memory holds
// hash_size chain heads and behind them hash_size summaries, chain i's summary at i:
//
//   prints | fingerprints of the chain's blocks (odd numbers), 0 for a free place; when more
//          | blocks share the chain than there are places, the last holds k_opt4print_overflow
//          | and lookups walk the chain (as they do for a block whose fingerprint is that)
//   missed | the key of the chain's block read last from disk without being kept, 0 for none
//
// A lookup that finds no fingerprint of its block knows it is missing without touching a
// descriptor. The summaries are small, so that they stay in the processor's caches while disk
// reads pass through, and those of neighbouring blocks lie side by side.
struct Opt4Summary {
  uint8_t prints[4];
  uint32_t missed;
};

constexpr uint8_t k_opt4print_overflow = 0xFF;

inline Opt4Summary *opt4summaries(const OPT4 *opt) {
  return reinterpret_cast<Opt4Summary *>(opt->hash_table + opt->hash_size);
}

// Bytes of the hash table's memory for chains chain heads with their summaries.
inline size_t opt4hash_table_bytes(uint32_t chains) {
  return size_t(chains) * (sizeof(LIST4) + sizeof(Opt4Summary));
}

// The chain of file's block at pos (opt4file_hash without its checks).
inline uint32_t opt4chain(const OPT4 *opt, const FILE4 *file, int32_t pos) {
  return ((uint32_t(pos) + uint32_t(file->hash_init)) >> opt->block_shift) & opt->hash_mask;
}

// Where the cache looks for a block: its chain, the chain's summary, and the block's key, whose
// high byte gives the block's fingerprint. (A key of 0 reads as noted: the block is kept.)
struct Opt4Probe {
  uint32_t chain;
  uint32_t key;
  Opt4Summary *summary;
};

// The probe of file's block at pos, for a file that is cached.
inline Opt4Probe opt4probe(const OPT4 *opt, const FILE4 *file, int32_t pos) {
  uint64_t both = uint64_t(reinterpret_cast<uintptr_t>(file)) << 32 | uint32_t(pos);
  uint32_t chain = opt4chain(opt, file, pos);
  return {chain, uint32_t((both * 0x9E3779B97F4A7C15ull) >> 32), opt4summaries(opt) + chain};
}

inline uint8_t opt4print(uint32_t key) { return static_cast<uint8_t>(key >> 24 | 1); }

// False when the probe's block is certainly not cached. The four fingerprints are compared at
// once: a byte of prints ^ print is zero where they agree.
inline bool opt4probe_may_hold(const Opt4Probe &probe) {
  uint32_t prints;
  std::memcpy(&prints, probe.summary->prints, sizeof prints);
  uint32_t diff = prints ^ (opt4print(probe.key) * 0x01010101u);
  return ((diff - 0x01010101u) & ~diff & 0x80808080u) != 0 ||
         probe.summary->prints[3] == k_opt4print_overflow;
}

// The block of file at pos in chain, or NULL.
OPT4BLOCK *opt4chain_walk(const OPT4 *opt, uint32_t chain, const FILE4 *file, int32_t pos);

// The cached block of file at pos (a multiple of block_len), or NULL.
inline OPT4BLOCK *opt4block_find(FILE4 *file, int32_t pos) {
  const OPT4 *opt = &file->vexa->opt;
  if (!file->cached || !opt->hash_table) return nullptr;
  Opt4Probe probe = opt4probe(opt, file, pos);
  return opt4probe_may_hold(probe) ? opt4chain_walk(opt, probe.chain, file, pos) : nullptr;
}

// Notes that the probe's block is read past the cache and returns true; when it was the one
// noted last in its chain, the note is taken back instead and the result is false.
inline bool opt4probe_note_missed(const Opt4Probe &probe) {
  if (probe.summary->missed == probe.key) {
    probe.summary->missed = 0;
    return false;
  }
  probe.summary->missed = probe.key;
  return true;
}

// The position of the block that holds the byte at `at`.
inline int64_t opt4block_start(const OPT4 *opt, int64_t at) {
  int64_t len = opt->block_len;
  return (len & (len - 1)) == 0 ? at & ~(len - 1) : at - at % len;
}

// The descriptor whose lru_link is link.
inline OPT4BLOCK *opt4block_of_lru(void *link) {
  return reinterpret_cast<OPT4BLOCK *>(static_cast<char *>(link) - offsetof(OPT4BLOCK, lru_link));
}

// Marks a block changed or unchanged, keeping its file's count of changed blocks (opt_changed)
// exact: a flush looks for no more changed blocks of a file than it counts.
inline void opt4block_set_changed(OPT4BLOCK *block, bool changed) {
  if (bool(block->changed) == changed) return;
  block->changed = changed ? 1 : 0;
  if (block->file) block->file->opt_changed += changed ? 1 : -1;
}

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
