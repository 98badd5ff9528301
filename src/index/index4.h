// Helpers the index sources share: records from the pools, the reading of the file head
// and of tag headers, names.
#ifndef VEXA_INDEX_INDEX4_H
#define VEXA_INDEX_INDEX4_H

#include <cstddef>

#include "index/index4format.h"

namespace vexa {

constexpr int i4name_max = 257;  // longest index file name taken

// A zeroed INDEX4 of the context's pool for data (file closed), or NULL after err4_memory.
INDEX4 *i4alloc(DATA4 *data);
// A zeroed TAG4 of the context's pool for index (root not known), or NULL after err4_memory.
TAG4 *t4alloc(INDEX4 *index);
// Frees the tag's blocks and expressions and gives it back to the pool (not unlinked here).
void t4release(TAG4 *tag);
// A tag of the index from its description, added to the end of its tags (tag_count counts
// it): name, type code and uniqueness, the expressions parsed and checked (texts of at most
// 220 characters, a logical filter), key length and type from the key expression. 0 or
// negative; the tag then stays in the list, for the caller to take off or free with the index.
int16_t t4create(INDEX4 *index, const TAG4INFO *info);
// Creates the index's pool of blocks; 0 or err4_memory.
int16_t i4block_pool_create(INDEX4 *index);
// The file name of an index: name with "MDX" added when it has no extension, or the data
// file's name with the extension "MDX"; upper case. out holds i4name_max + 1 bytes.
void i4name_build(char *out, DATA4 *data, const char *name);

// Checks the header record; 0 or err4_index reported.
int16_t i4header_check(INDEX4 *index);
// Checks the header block numbers of the tag table's first tag_count entries: in range, on
// the block grid and all different. 0 or err4_index reported.
int16_t i4table_check(INDEX4 *index, const unsigned char *table);
// Reads and checks the header and the tag table (i4table_size bytes into table); with direct
// set a cached file is read from the disk. 0 or negative.
int16_t i4read_head(INDEX4 *index, unsigned char *table, bool direct);

// The tag's alias from at most max_len characters of name: cut to 10, trailing blanks
// removed, upper case.
void t4alias_set(TAG4 *tag, const char *name, size_t max_len);
// The key type letter a key expression gives ('D' for dates, 'N' for numbers, else its type).
char t4key_type_of(EXPR4 *expr);
// The key of the data file's current record into *key (the context's key buffer): 0, or -1
// (a failed evaluation, or err4_result for a length other than the tag's).
int16_t t4key_calc(TAG4 *tag, char **key);
// err4_index "Filter should be Logical" for a filter that is not logical; else 0.
int16_t t4filter_check(TAG4 *tag);

// The block accounting of i4check alone (the tags are not checked against their records):
// every block is a tag header, in one tag's tree or on the free chain, exactly once. Writes
// the index's changes and locks it first; 0, a lock result, or -1 after reporting damage.
int16_t i4check_blocks(INDEX4 *index);

}  // namespace vexa

#endif
