// The index file format and the helpers the index operations share.
//
// Numbers are little-endian. Blocks are counted in 512-byte units ("block numbers"); a block
// is block_chunks units long.
//
//   | Byte offset        | Length      | Content                                            |
//   |--------------------|-------------|----------------------------------------------------|
//   |                  0 |          48 | file header                                        |
//   |                 48 |         481 | zero                                               |
//   |                529 |           1 | 1                                                  |
//   |                530 |          14 | zero                                               |
//   |                544 |        1504 | tag table: 47 entries of 32 bytes                  |
//   | 2048 (block 4)     | block a tag | tag header blocks (this library writes the i-th at |
//   |                    |             | block 4 + i * block_chunks; others place them      |
//   |                    |             | elsewhere: the table entry says where)             |
//   | after them         |             | tree blocks and free blocks, in any order          |
//
// File header (48 bytes):
//
//   | Offset | Width | Content                                                            |
//   |--------|-------|--------------------------------------------------------------------|
//   |      0 |     1 | version, 2                                                         |
//   |      1 |     3 | date of the last build: year - 1900, month, day                    |
//   |      4 |    16 | data file name without directory and extension, NUL-padded        |
//   |     20 |     2 | block_chunks: block size in 512-byte units, 2 to 63                |
//   |     22 |     2 | block_bytes = block_chunks * 512                                   |
//   |     24 |     1 | production: 1 for the production index                            |
//   |     25 |     1 | slot count, 48                                                     |
//   |     26 |     2 | slot size, 32                                                      |
//   |     28 |     2 | tag_count, 0 to 47                                                 |
//   |     30 |     2 | reserved                                                           |
//   |     32 |     4 | eof_block: the block number just past the last block               |
//   |     36 |     4 | free_list: first free block, 0 for none                            |
//   |     40 |     4 | reserved                                                           |
//   |     44 |     3 | date of creation                                                   |
//   |     47 |     1 | reserved                                                           |
//
// Tag table entry (32 bytes at 544 + 32 * i; entries past tag_count are zero):
//
//   | Offset | Width | Content                                                            |
//   |--------|-------|--------------------------------------------------------------------|
//   |      0 |     4 | block number of the tag header block                               |
//   |      4 |    11 | tag name, upper case, NUL-padded (10 characters at most)           |
//   |     15 |     1 | 0x10                                                               |
//   |     16 |     1 | left link of the name tree (1-based table position, 0 for none)    |
//   |     17 |     1 | right link                                                         |
//   |     18 |     1 | parent link                                                        |
//   |     19 |     1 | 2                                                                  |
//   |     20 |     1 | key type letter                                                    |
//   |     21 |    11 | zero                                                               |
//
// Tag header block (one block):
//
//   | Offset | Width | Content                                                            |
//   |--------|-------|--------------------------------------------------------------------|
//   |      0 |     4 | root block number                                                  |
//   |      4 |     4 | reserved                                                           |
//   |      8 |     1 | type code: 0x10, + 0x40 unique, + 0x08 descending                  |
//   |      9 |     1 | key type: C, N or D                                                |
//   |     10 |     2 | reserved                                                           |
//   |     12 |     2 | key length                                                         |
//   |     14 |     2 | keys_max = (block_bytes - 12) / group_len                          |
//   |     16 |     2 | reserved                                                           |
//   |     18 |     2 | group_len = (key length + 7) with the two low bits cleared         |
//   |     20 |     1 | version: change counter, wrapping at 256                           |
//   |     21 |     1 | reserved                                                           |
//   |     22 |     2 | 0x4000 for a unique tag                                            |
//   |     24 |   221 | key expression, NUL-padded (220 characters at most)                |
//   |    245 |     1 | 1 when the tag has a filter                                        |
//   |    246 |     1 | 1 while a filtered tag holds keys                                  |
//   |    247 |   515 | zero                                                               |
//   |    762 |  rest | filter expression, NUL-padded to the end of the block              |
//
// Tree block (block_bytes bytes at block number * 512):
//
//   | Offset             | Width     | Content                                             |
//   |--------------------|-----------|-----------------------------------------------------|
//   |                  0 |         2 | number of keys n                                    |
//   |                  2 |         6 | zero; a free block holds the next free block at 4   |
//   | 8 + i * group_len  | group_len | entry i, 0 to n: a 4-byte number, then the key      |
//
// In a leaf, entries 0 to n - 1 hold (record number, key) in key order and entry n has the
// number 0. In a branch, entries 0 to n - 1 hold (child block, last key of that child's
// subtree) and entry n only the rightmost child. Entry n's number always fits in the block;
// its key bytes do not when n is keys_max.
#ifndef VEXA_INDEX_INDEX4FORMAT_H
#define VEXA_INDEX_INDEX4FORMAT_H

#include <cstddef>
#include <cstdint>

#include "core/le4.h"
#include "d4all.h"
#include "d4index.h"

namespace vexa {

constexpr int32_t i4chunk = 512;             // bytes of one block-number unit
constexpr int i4header_size = 48;
constexpr int32_t i4pos_marker = 529;        // the byte 1 after the header
constexpr int32_t i4pos_table = 544;
constexpr int i4entry_size = 32;
constexpr int i4table_size = i4tags_max * i4entry_size;  // 1504
constexpr int32_t i4first_block = 4;         // block number of the first tag header
constexpr int16_t i4chunks_min = 2;          // a tag header needs 1024 bytes
constexpr int16_t i4chunks_max = 63;
constexpr uint32_t i4lock_pos = 0xEFFFFFFEUL;

// File header offsets.
constexpr int i4h_block_chunks = 20;
constexpr int i4h_block_bytes = 22;
constexpr int i4h_tag_count = 28;
constexpr int i4h_eof_block = 32;
constexpr int i4h_free_list = 36;

// Tag table entry offsets.
constexpr int i4e_block = 0;
constexpr int i4e_name = 4;
constexpr int i4e_name_len = 11;
constexpr int i4e_marker = 15;    // 0x10
constexpr int i4e_left = 16;
constexpr int i4e_right = 17;
constexpr int i4e_parent = 18;
constexpr int i4e_marker2 = 19;   // 2
constexpr int i4e_key_type = 20;

// Tag header offsets.
constexpr int t4h_size = 24;      // bytes 0-23 held in TAG4.header
constexpr int t4h_root = 0;
constexpr int t4h_version = 20;
constexpr int t4h_expr = 24;
constexpr int t4h_expr_area = 221;
constexpr int t4h_has_filter = 245;
constexpr int t4h_filter_keys = 246;
constexpr int t4h_filter = 762;
constexpr int t4h_text_max = 220;  // characters of an expression text
constexpr int t4h_read_len = t4h_filter + t4h_text_max + 1;  // what a tag needs of its header block
constexpr uint8_t t4type_base = 0x10;
constexpr uint8_t t4type_unique = 0x40;
constexpr uint8_t t4type_descending = 0x08;
constexpr int16_t t4unique_flag = 0x4000;

// Tree block offsets.
constexpr int b4pos_count = 0;
constexpr int b4pos_next_free = 4;
constexpr int b4pos_entries = 8;
constexpr int b4entry_key = 4;     // the key follows the entry's number

// Limits checked when a tag is created or opened: a key must fit the context's saved-key area
// (saved positions and the skip's restart copy it there), and a block must hold enough keys
// that both halves of a split branch keep a key.
constexpr int16_t t4key_len_max = static_cast<int16_t>(sizeof(VEXA4::saved_key));
constexpr int16_t t4keys_min = 3;
// Deepest path a walk follows; deeper trees are corrupt (a cycle of child blocks among them).
constexpr int t4depth_max = 32;
// Restarts of one walk after blocks found out of date before the file counts as corrupt.
constexpr int t4restarts_max = 3;

static_assert(sizeof(I4HEADER) == i4header_size, "file header record");
static_assert(sizeof(T4HEADER) == t4h_size, "tag header record");

// The header records from and into their file bytes.
void i4header_get(I4HEADER *header, const unsigned char *bytes);
void i4header_put(const I4HEADER *header, unsigned char *bytes);
void t4header_get(T4HEADER *header, const unsigned char *bytes);
void t4header_put(const T4HEADER *header, unsigned char *bytes);

// The group length a key length gives, and the keys a block of block_bytes holds.
inline int16_t t4group_len_for(int16_t key_len) { return static_cast<int16_t>((key_len + 7) & ~3); }
inline int16_t t4keys_max_for(int16_t block_bytes, int16_t group_len) {
  return static_cast<int16_t>(static_cast<uint16_t>(block_bytes - 12) / static_cast<uint16_t>(group_len));
}

// Byte offset of a block number.
inline int32_t i4block_pos(int32_t block_no) { return block_no * i4chunk; }

// True when block_no can be a tree block of the index: behind the tag table, on the grid of
// blocks that starts at block 4, and wholly before eof_block.
bool i4block_valid(const INDEX4 *index, int32_t block_no);

// Reports err4_index with the index file's name (and text when given); returns the code.
int16_t i4error_index(INDEX4 *index, const char *text = nullptr);

// True when no other program can change the file under this one: open exclusively or
// read-only, or locked.
inline bool i4stable(const INDEX4 *index) {
  return index->file.is_exclusive || index->file.is_read_only || index->file_locked;
}

// Checks a tag header's numbers against its index: key length within the saved-key area,
// group length and keys per block agreeing with it and the block size, root in range (or
// not yet known). 0, or err4_index reported.
int16_t t4header_check(TAG4 *tag);

// Reads bytes 0-23 and the filter-keys byte of the tag's header block into the tag (with the
// cache's direct reads when direct is set) and checks them; 0 or negative.
int16_t t4header_read(TAG4 *tag, bool direct);

// Sets key_len, key_type, group_len, keys_max and the key routines from the parsed key
// expression; what a new tag (and a rebuilt one) takes from its expression. 0 or negative.
int16_t t4init_from_expr(TAG4 *tag);

// Releases every block of every tag of the index (changed ones written first); 0 or -1.
int16_t i4free_blocks(INDEX4 *index);

// The block image and a view of it that knows where it ends: every entry handed out lies
// inside the image, and no key is handed out past it.
inline unsigned char *b4data(B4BLOCK *block) { return reinterpret_cast<unsigned char *>(block + 1); }
inline const unsigned char *b4data(const B4BLOCK *block) {
  return reinterpret_cast<const unsigned char *>(block + 1);
}

class B4View {
 public:
  B4View(B4BLOCK *block)
      : image_(b4data(block)),
        bytes_(block->tag->index->header.block_bytes),
        group_(block->tag->header.group_len),
        key_len_(block->tag->header.key_len) {}

  int16_t key_count() const { return static_cast<int16_t>(le4_get16(image_ + b4pos_count)); }
  void set_key_count(int16_t n) { le4_put16(image_ + b4pos_count, static_cast<uint16_t>(n)); }
  // The entry i when its number lies inside the image, else nullptr.
  unsigned char *entry(int32_t i) const {
    if (i < 0) return nullptr;
    int64_t at = b4pos_entries + static_cast<int64_t>(i) * group_;
    return at + 4 <= bytes_ ? image_ + at : nullptr;
  }
  // The key bytes of entry i when they lie inside the image, else nullptr.
  unsigned char *key(int32_t i) const {
    unsigned char *e = entry(i);
    if (!e || (e - image_) + b4entry_key + key_len_ > bytes_) return nullptr;
    return e + b4entry_key;
  }
  // The number of entry i; 0 outside the image.
  int32_t number(int32_t i) const {
    unsigned char *e = entry(i);
    return e ? static_cast<int32_t>(le4_get32(e)) : 0;
  }
  void set_number(int32_t i, int32_t value) {
    if (unsigned char *e = entry(i)) le4_put32(e, static_cast<uint32_t>(value));
  }
  bool leaf() const { return number(key_count()) == 0; }
  unsigned char *image() const { return image_; }
  int32_t bytes() const { return bytes_; }
  int16_t group_len() const { return group_; }
  int16_t key_len() const { return key_len_; }

 private:
  unsigned char *image_;
  int32_t bytes_;
  int16_t group_;
  int16_t key_len_;
};

}  // namespace vexa

#endif
