// Helpers shared by writing and appending.
#ifndef VEXA_DATA_DATA4WRITE_H
#define VEXA_DATA_DATA4WRITE_H

#include "d4all.h"

namespace vexa {

// 0 when rec is a record of the file (1 to the record count); else reports err4_write
// with the file name (a record written beyond the count would be lost) and returns -1.
int16_t d4check_write_rec(DATA4 *data, int32_t rec);

// Makes what was written to an open file durable (an application's explicit flush, a
// temporary file before it takes a file's place; nothing for a closed or memory-only file);
// 0, or err4_write with the platform's reason.
int16_t d4sync(FILE4 *file);

}  // namespace vexa

#endif
