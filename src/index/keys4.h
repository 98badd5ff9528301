// The keys of a data file's records in its open tags: the work of the index rows that the
// data files call when records are written and appended (data/data4hooks.h).
#ifndef VEXA_INDEX_KEYS4_H
#define VEXA_INDEX_KEYS4_H

#include "d4all.h"

namespace vexa {

// Replaces, in every tag, the entry of record rec as stored (read into record_old) by the
// entry of the buffer, all or nothing; the record must be locked. record_old keeps the stored
// record, for d4keys_unwrite. 0, stat4_unique, err4_unique, a lock result, or -1.
int16_t d4keys_write(DATA4 *data, int32_t rec);
// Takes back what d4keys_write did for record rec, when the record could not be written
// after all: the buffer's entries out, record_old's in. The pending error is put aside
// meanwhile. 0 or -1.
int16_t d4keys_unwrite(DATA4 *data, int32_t rec);
// Adds the buffer's entry for rec_num to every tag in tag order, taking back the entries
// added when one tag refuses or fails. 0, stat4_unique, err4_unique, or -1.
int16_t d4keys_add(DATA4 *data);
// Removes the buffer's entry for rec_num from every tag; an entry not there is passed over.
// 0, or -1 when one removal failed (the others are still made).
int16_t d4keys_remove(DATA4 *data);

}  // namespace vexa

#endif
