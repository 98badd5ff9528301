// Memo files inside the library: the two layouts, reading and writing entries, the chain of
// free runs.
//
// Layout of data files with version 8B (and every memo version but 83), block size b:
//
//   header (block 0)
//   | Offset | Size | Content                                                        |
//   |--------|------|----------------------------------------------------------------|
//   |      0 |    4 | block number of the first free run (a new file: 1)             |
//   |      4 |    4 | zero (the header starts the chain as a run of length 0)        |
//   |      8 |    8 | base name of the file, NUL-padded (zero for a temporary file)  |
//   |     16 |    2 | zero                                                           |
//   |     18 |    2 | 258                                                            |
//   |     20 |    2 | block size b (0 read as 512)                                   |
//   |     22 |    2 | zero                                                           |
//
//   entry at block n (byte n * b), ceil((len + 8) / b) blocks
//   | 0 | 2 | FFFF | 2 | 2 | 8, the text offset | 4 | 4 | len + 8 | 8 | len | the text |
//
//   free run: block number of the next run (4), length in blocks (4). The runs ascend and
//   end with the block just behind the end of the file, which stands for the room there.
//
// Layout of data files with version 83: blocks of 512 bytes; header bytes 0-3 hold the next
// free block, the rest is not read. A text starts at its block and ends at its first 1A
// (or the end of the file); new texts go at the next free block as text + 1A 1A.
#ifndef VEXA_DATA_MEMO4FILE_H
#define VEXA_DATA_MEMO4FILE_H

#include <cstdint>
#include <vector>

#include "d4all.h"

namespace vexa {

constexpr int memo4header_size = 24;
constexpr int memo4entry_head = 8;
constexpr uint16_t memo4entry_mark = 0xFFFF;
constexpr uint32_t memo4old_block = 512;  // the block size of the older layout
constexpr uint32_t memo4lock_pos = 0xEFFFFFFEUL;
constexpr uint8_t memo4version_old = 0x83;

// True for the older layout (data file version 83).
bool memo4old_layout(const MEMO4FILE *memo);
// The block size, read unsigned.
inline uint32_t memo4block(const MEMO4FILE *memo) { return static_cast<uint16_t>(memo->block_size); }

// Opens the memo file name of data: its block size from the header (checked). 0 or negative.
int16_t memo4file_open(MEMO4FILE *memo, DATA4 *data, const char *name);
// Creates a memo file with the given block size and layout and leaves it open in memo. With
// name NULL the file is the data file's name with the extension "TMP" (refused when it
// exists), removed when closed. 0 or negative.
int16_t memo4file_create(MEMO4FILE *memo, DATA4 *data, const char *name, uint32_t block_size, bool old_layout);

// Memory for a text of len bytes and its NUL: *buf grows (its bytes up to keep kept) when
// *cap is smaller. 0, or err4_memory after reporting it.
int16_t memo4text_room(VEXA4 *vexa, char **buf, uint32_t *cap, uint32_t len, uint32_t keep);

// A text buffer of memo4file_read, freed at the end of its scope.
struct Memo4Buffer {
  char *text = nullptr;
  uint32_t cap = 0, len = 0;
  Memo4Buffer() = default;
  ~Memo4Buffer() { u4free(text); }
  Memo4Buffer(const Memo4Buffer &) = delete;
  Memo4Buffer &operator=(const Memo4Buffer &) = delete;
};

// Reads the text at block into *buf (grown as memo4text_room does) and its length into *len,
// NUL-terminated. A block of 0 or less, and a block without the entry mark, give length 0.
// Entries that cannot be right (a text offset other than 8, a length beyond the file, a
// block outside the file) are reported as err4_info "memo4file_read()". 0 or negative.
int16_t memo4file_read(MEMO4FILE *memo, int32_t block, char **buf, uint32_t *cap, uint32_t *len);

// Writes a text of len bytes in place of the entry at *block (0: none) and sets *block to its
// block number (0 for an empty text). Takes the memo file lock for the work when it is not
// held. 0, stat4_locked, or negative (the memo file is then as it was).
int16_t memo4file_write(MEMO4FILE *memo, int32_t *block, const char *text, uint32_t len);

// The blocks the entry at block takes, from its stored length (older layout: up to its 1A 1A
// or 1A); 0 for no entry (block 0, or no entry mark). Negative for an entry that cannot be
// read. For the check. file_len: the memo file's length when known, else -1.
int64_t memo4entry_blocks(MEMO4FILE *memo, int32_t block, int32_t file_len = -1);

// One free run of the chain.
struct Memo4Run {
  uint32_t block;
  uint32_t len;
};
// The chain of free runs as stored, checked, and its end (the first block behind the file's
// room). The older layout has no runs; its end is the next free block. 0 or negative (err4_info
// "memo4file_chain()" for a damaged chain).
int16_t memo4chain_read(MEMO4FILE *memo, std::vector<Memo4Run> *runs, uint32_t *end, int32_t file_len = -1);

// The blocks the file holds: its length (file_len when known, else -1) in blocks, rounded up.
int64_t memo4file_blocks(MEMO4FILE *memo, int32_t file_len = -1);

}  // namespace vexa

#endif
