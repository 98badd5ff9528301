// Helpers shared by the record operations (reading, writing, refreshing).
#ifndef VEXA_DATA_DATA4RECORD_H
#define VEXA_DATA_DATA4RECORD_H

#include "d4all.h"
#include "file/file4.h"

namespace vexa {

// While it lives, reads of the data file that must come from the disk go past the cache (on
// at the start, as before on every path out); nothing when on is false or for a file the cache
// does not serve.
class D4ReadDirect : public File4ReadDirect {
 public:
  explicit D4ReadDirect(DATA4 *data, bool on = true) : File4ReadDirect(&data->file, on) {}
};
// After a record was read: keeps it as record_old when it is locked (and marks the read
// fresh), else clears lock_read_fresh; notes the use for the cache.
void d4note_locked_read(DATA4 *data);

}  // namespace vexa

#endif
