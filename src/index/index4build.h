// Writing a whole index file, as creating it and rebuilding it do: the tree of each tag
// written bottom-up from its keys in the tag's order, then the file head (header, tag table
// and tag header blocks) from offset 0.
//
//   I4Build build(index);
//   build.start();
//   for each tag:  build.tag_start(tag); build.tag_add(rec, key) for each key in order;
//                  build.tag_finish();
//   build.head_write();
//
// Tag header blocks lie at 4 + i * block_chunks; the trees follow them. Leaves and branches
// are written full (keys_max keys) except the last block of each level; every branch key is
// the last key of its child's subtree; the last block written of a tag is its root.
#ifndef VEXA_INDEX_INDEX4BUILD_H
#define VEXA_INDEX_INDEX4BUILD_H

#include "index/index4format.h"

namespace vexa {

class I4Build {
 public:
  explicit I4Build(INDEX4 *index) : index_(index) {}
  ~I4Build();
  I4Build(const I4Build &) = delete;
  I4Build &operator=(const I4Build &) = delete;

  // Takes the write buffer; the trees start after the last tag header. 0 or err4_memory.
  int16_t start();
  // The same, with the first tree starting at block first (a tag added to a file goes after
  // its last block). 0 or err4_memory.
  int16_t start_at(int32_t first);
  // Starts the tree of tag (its key_len, group_len and keys_max set). 0 or negative.
  int16_t tag_start(TAG4 *tag);
  // Adds the entry (rec, key); keys come in the tag's order. A unique tag drops a repeated
  // key, or fails: err4_unique reported ("Creating Tag" and the tag's name) or stat4_unique,
  // as its unique_error says. 0, stat4_unique or negative.
  int16_t tag_add(int32_t rec, const void *key);
  // Writes the blocks still open; the last one is the tag's root. 0 or negative.
  int16_t tag_finish();
  // Writes the header (build date today, free chain empty), the tag table with the name tree
  // and the tag header blocks, and sets the file's length. For the production index, a field
  // that is exactly a tag's key expression gets its mark in the data file. 0 or negative.
  int16_t head_write();
  // The block number of the last block written.
  int32_t position() const { return position_; }

 private:
  unsigned char *level(int i);  // the level buffer i (0: leaves), taken when first needed
  int16_t block_write(unsigned char *image);
  int16_t leaf_flush();

  INDEX4 *index_;
  TAG4 *tag_ = nullptr;
  FILE4SEQ_WRITE writer_ = {};
  char *buffer_ = nullptr;
  uint16_t buffer_size_ = 0;
  unsigned char *levels_[t4depth_max] = {};
  int32_t position_ = 0;  // block number of the last block written
  bool have_last_ = false;
  unsigned char last_key_[t4key_len_max] = {};
};

// The image of the tag's header block (block_bytes bytes at image): bytes 0-23 from the tag
// (its reserved fields zero), the key expression, the filter marks and the filter text. The
// filter-keys byte written becomes the tag's saved one.
void t4header_image(TAG4 *tag, unsigned char *image);

// Puts tag i into the name tree held by the links (1-based table positions, 0 for none) of
// the tags before it: from the first tag, left when its 11-byte name sorts below the
// visited one's, else right, to the first empty link. false, with nothing changed, when the
// links lead outside the first i tags or round in a circle.
bool i4name_insert(const unsigned char (*names)[i4e_name_len], int16_t i, unsigned char *left,
                   unsigned char *right, unsigned char *parent);

// The field of the index's data file that is exactly the tag's key expression (the
// production index marks it at byte 31 of its descriptor), or 0.
int16_t t4key_field(TAG4 *tag);

}  // namespace vexa

#endif
