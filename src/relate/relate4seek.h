// The positioning steps that the lookups of a slave and the scan share.
#ifndef VEXA_RELATE_RELATE4SEEK_H
#define VEXA_RELATE_RELATE4SEEK_H

#include <cstddef>
#include <cstdint>

#include "d4all.h"

namespace vexa {

// The longest key of a tag (the context keeps a key of this size for its tag positions).
constexpr size_t relate4key_max = sizeof(VEXA4::saved_key);

// Whether other programs may change the data file (not locked whole, not exclusive).
bool relate4shared(DATA4 *data);
// Whether the data file's current record has the key of the tag's current entry: 1, 0, -1.
int16_t relate4entry_holds(TAG4 *tag);
// d4go with report_go_error cleared: 0, stat4_entry (no such record), stat4_locked or -1.
int16_t relate4go(DATA4 *data, int32_t rec);
// Whether the tag's current key equals key over len bytes (the tag's comparison).
bool relate4key_matches(RELATE4 *relate, const char *key, int16_t len);
// Seeks the master's key in the slave's tag and reads the record of the first entry not below
// it (going backward on a scan node: of the last entry equal to it), passing stale entries.
// *found tells whether the entry's key equals the sought one; *rec is the entry's record
// number, 0 at the end of the tag (the slave is then left where it is). With check set, a
// record that is no candidate of the query is not read: stat4_filtered. 0, stat4_locked, -1.
int16_t relate4seek_tag(RELATE4 *relate, int8_t direction, bool check, bool *found, int32_t *rec);

}  // namespace vexa

#endif
