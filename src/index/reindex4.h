// Building the tags of an index file from the records of its data file, as creating and
// rebuilding an index file do.
#ifndef VEXA_INDEX_REINDEX4_H
#define VEXA_INDEX_REINDEX4_H

#include <cstdint>

#include "index/index4format.h"

namespace vexa {

// While an index file is being written, the high byte of its header's block_bytes is 0 (a
// block size no file has): no open takes the file for an index. Writing the file sets it
// last, with one byte.
constexpr int i4h_building = i4h_block_bytes + 1;

// Computes every tag's keys from every record of the index's data file (one pass over the
// data file for all tags, deleted records included, filters applied), sorts them per tag and
// writes the whole file: the trees bottom-up after the tag headers, then the file head. The
// data file's record buffer and current record are left as they were.
//
// A unique tag leaves a repeated key out and the build goes on, so that the file written is
// whole; the first tag that met one then decides the result: err4_unique reported ("Creating
// Tag" and its name) for a tag whose unique_error is err4_unique, stat4_unique for one whose
// unique_error is stat4_unique.
//
// Nothing is written before every key is computed and sorted, so a record that cannot be
// read or a key that cannot be evaluated leaves the file as it was. From the first tree block
// written until the head is complete the file is marked as being written (i4h_building): a
// build that fails there (a full disk) leaves a file that no open takes for an index, and
// the index in memory (its eof_block 0) refuses every walk until it is built again.
//
// 0, stat4_unique, or negative.
int16_t i4build_tags(INDEX4 *index);

class I4Build;
// Computes the one tag's keys from every record as i4build_tags does and writes its tree with
// build (started where the tree goes); the tag's root is then the last block written. A
// repeated key the unique tag refuses is left out and decides the result as there. Nothing
// is written before every key is computed and sorted. 0, stat4_unique, or negative.
int16_t i4build_tag(I4Build *build, TAG4 *tag);
// Marks the file as being written, and the index in memory as holding no blocks, until the
// head is written again (by i4build_tags). 0 or negative.
int16_t i4mark_building(INDEX4 *index);

}  // namespace vexa

#endif
