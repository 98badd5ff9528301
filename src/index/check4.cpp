// Checking an index file: every block accounted for exactly once, then every tag against the
// data file (t4check). d4check checks every index file of a data file.
//
// Blocks are counted in slots of block_bytes after the first 2048 bytes,
//
//   slot = (block number * 512 - 2048) / block_bytes,   (file length - 2048) / block_bytes slots,
//
// and each block found marks its slot: the blocks of the free chain, then for each tag its
// header block and every block of its tree. A block off the slots (in the file head, off
// their grid, not wholly inside the file), a slot marked twice, or a slot left unmarked is
// reported.
#include <cstring>
#include <new>
#include <vector>

#include "core/export.h"
#include "index/index4.h"

namespace vexa {

namespace {

constexpr int32_t i4head_bytes = i4first_block * i4chunk;  // 2048: header and tag table
constexpr int32_t i4table_read_pos = 512;                  // the tag table's block

class BlockAccount {
 public:
  explicit BlockAccount(INDEX4 *index)
      : index_(index), vexa_(index->vexa), chunks_(index->header.block_chunks), bytes_(index->header.block_bytes) {}

  int16_t run() {
    int32_t len = file4len(&index_->file);
    if (len < 0) return -1;
    file_blocks_ = len / i4chunk;
    int32_t slots = len > i4head_bytes ? (len - i4head_bytes) / bytes_ : 0;
    try {
      marks_.assign(static_cast<size_t>(slots), false);
    } catch (const std::bad_alloc &) {
      e4(vexa_, err4_memory, "i4check()");
      return -1;
    }
    if (free_chain() < 0) return -1;
    if (tags() < 0) return -1;
    for (bool marked : marks_) {
      if (!marked) {
        e4(vexa_, err4_result, "Lost Block in Index File");
        break;
      }
    }
    return vexa_->error_code < 0 ? -1 : 0;
  }

 private:
  // The slot of block, or -1 when the block is none of the file's slots.
  int32_t slot_of(int32_t block) const {
    if (block < i4first_block || (block - i4first_block) % chunks_ != 0) return -1;
    int64_t slot = (block - i4first_block) / chunks_;
    return slot < static_cast<int64_t>(marks_.size()) ? static_cast<int32_t>(slot) : -1;
  }
  // Marks the slot of block; false when it is none or was marked already.
  bool mark(int32_t block) {
    int32_t slot = slot_of(block);
    if (slot < 0 || marks_[static_cast<size_t>(slot)]) return false;
    marks_[static_cast<size_t>(slot)] = true;
    return true;
  }
  int16_t reached_twice() { return e4describe(vexa_, err4_result, "Corrupted Index File in Check", nullptr, nullptr); }

  // The 4 bytes at pos: 0 read, 1 past the end of the file, -1 failure.
  int16_t read32(int32_t pos, int32_t *value) {
    unsigned char bytes[4];
    uint16_t got = file4read(&index_->file, pos, bytes, sizeof bytes);
    if (vexa_->error_code < 0) return -1;
    if (got != sizeof bytes) return 1;
    *value = static_cast<int32_t>(le4_get32(bytes));
    return 0;
  }

  // The chain from free_list ends at 0 or at the block just past the end of the file.
  int16_t free_chain() {
    int32_t block = index_->header.free_list;
    while (block != 0 && block != file_blocks_) {
      int32_t next = 0;
      int16_t rc = mark(block) ? read32(i4block_pos(block) + b4pos_next_free, &next) : 1;
      if (rc < 0) return -1;
      if (rc > 0) {
        e4(vexa_, err4_index, "Corrupted Free Block Chain in Index File");
        return 0;
      }
      block = next;
    }
    return 0;
  }

  int16_t tags() {
    unsigned char table[i4head_bytes - i4table_read_pos];
    if (file4read_all(&index_->file, i4table_read_pos, table, sizeof table) != 0) return -1;
    const unsigned char *entry = table + (i4pos_table - i4table_read_pos);
    int i = 0;
    for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index_->tags)); tag && i < i4tags_max;
         tag = static_cast<TAG4 *>(l4next(&index_->tags, tag)), i++, entry += i4entry_size) {
      int32_t header_block = static_cast<int32_t>(le4_get32(entry + i4e_block));
      if (!mark(header_block)) return reached_twice();
      if (t4free_all(tag) < 0) return -1;
      int32_t root = 0;
      int16_t rc = read32(i4block_pos(header_block) + t4h_root, &root);
      if (rc < 0) return -1;
      if (rc > 0 || tree(tag, root, 0) < 0) return rc > 0 ? reached_twice() : -1;
    }
    return 0;
  }

  // Marks block and, for a branch, every block below it.
  int16_t tree(TAG4 *tag, int32_t block, int depth) {
    if (depth >= t4depth_max || !mark(block)) return reached_twice();
    if (image_.empty()) {
      try {
        image_.resize(static_cast<size_t>(bytes_));
      } catch (const std::bad_alloc &) {
        return e4(vexa_, err4_memory, "i4check()");
      }
    }
    if (file4read_all(&index_->file, i4block_pos(block), image_.data(), static_cast<uint16_t>(bytes_)) != 0)
      return -1;
    const T4HEADER &h = tag->header;
    int32_t n = le4_get16(image_.data() + b4pos_count);
    if (n > h.keys_max) return reached_twice();
    // entry n's number lies inside the block for every count up to keys_max
    auto number = [&](int32_t i) {
      return static_cast<int32_t>(le4_get32(image_.data() + b4pos_entries + i * h.group_len));
    };
    if (number(n) == 0) return 0;
    std::vector<int32_t> children;
    try {
      for (int32_t i = 0; i <= n; i++) children.push_back(number(i));
    } catch (const std::bad_alloc &) {
      return e4(vexa_, err4_memory, "i4check()");
    }
    for (int32_t child : children)
      if (tree(tag, child, depth + 1) < 0) return -1;
    return 0;
  }

  INDEX4 *index_;
  VEXA4 *vexa_;
  int32_t chunks_;
  int32_t bytes_;
  int32_t file_blocks_ = 0;
  std::vector<bool> marks_;
  std::vector<unsigned char> image_;
};

}  // namespace
}  // namespace vexa

using namespace vexa;

int16_t vexa::i4check_blocks(INDEX4 *index) {
  if (!index || !index->vexa || index->vexa->error_code < 0) return -1;
  if (i4update(index) != 0) return -1;
  int16_t rc = i4lock(index);
  if (rc != 0) return rc < 0 ? -1 : rc;
  return BlockAccount(index).run() != 0 ? -1 : 0;
}

extern "C" int16_t i4check(INDEX4 *index) {
  int16_t rc = i4check_blocks(index);
  if (rc != 0) return rc;
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag)))
    if ((rc = t4check(tag)) != 0) return rc < 0 ? -1 : rc;
  return 0;
}
V4ALIAS(i4check, I4CHECK)

extern "C" int16_t d4check(DATA4 *data) {
  if (!data || !data->vexa || data->vexa->error_code < 0) return -1;
  int16_t rc = d4lock_file(data);
  if (rc != 0) return rc;
  for (INDEX4 *index = static_cast<INDEX4 *>(l4first(&data->indexes)); index;
       index = static_cast<INDEX4 *>(l4next(&data->indexes, index)))
    if ((rc = i4check(index)) != 0) return rc < 0 ? -1 : rc;
  return 0;
}
V4ALIAS(d4check, D4CHECK)

extern "C" int16_t d4free_blocks(DATA4 *data) {
  if (!data) return -1;
  int16_t result = 0;
  for (INDEX4 *index = static_cast<INDEX4 *>(l4first(&data->indexes)); index;
       index = static_cast<INDEX4 *>(l4next(&data->indexes, index)))
    for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
         tag = static_cast<TAG4 *>(l4next(&index->tags, tag)))
      if (t4free_all(tag) < 0) result = -1;
  return result;
}
V4ALIAS(d4free_blocks, D4FREE_BLOCKS)
