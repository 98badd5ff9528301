// Helpers shared by the record operations (reading, writing, refreshing).
#ifndef VEXA_DATA_DATA4RECORD_H
#define VEXA_DATA_DATA4RECORD_H

#include "d4all.h"

namespace vexa {

// Turns the cache's direct reads on or off around a read that must come from the disk;
// nothing for a file the cache does not serve.
void d4read_direct(DATA4 *data, bool on);
// After a record was read: keeps it as record_old when it is locked (and marks the read
// fresh), else clears lock_read_fresh; notes the use for the cache.
void d4note_locked_read(DATA4 *data);

}  // namespace vexa

#endif
