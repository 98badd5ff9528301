// Helpers shared by the record operations (reading, writing, refreshing).
#ifndef VEXA_DATA_DATA4RECORD_H
#define VEXA_DATA_DATA4RECORD_H

#include "d4all.h"
#include "file/file4.h"

namespace vexa {

// While it lives, reads of the data file that must come from the disk go past the cache (on
// at the start, off on every path out); nothing when on is false or for a file the cache
// does not serve.
class D4ReadDirect {
 public:
  explicit D4ReadDirect(DATA4 *data, bool on = true) : data_(on ? data : nullptr) {
    if (data_) file4read_direct(&data_->file, true);
  }
  ~D4ReadDirect() {
    if (data_) file4read_direct(&data_->file, false);
  }
  D4ReadDirect(const D4ReadDirect &) = delete;
  D4ReadDirect &operator=(const D4ReadDirect &) = delete;

 private:
  DATA4 *data_;
};
// After a record was read: keeps it as record_old when it is locked (and marks the read
// fresh), else clears lock_read_fresh; notes the use for the cache.
void d4note_locked_read(DATA4 *data);

}  // namespace vexa

#endif
