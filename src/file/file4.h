// Internal helpers shared by the file-access sources.
//
// The block cache is not started by this version of the library (d4opt_start refuses), so
// no FILE4 is ever `cached` and every transfer goes straight to the platform.
#ifndef VEXA_FILE_FILE4_H
#define VEXA_FILE_FILE4_H

#include "d4all.h"

namespace vexa {

// True when file belongs to a context whose error_code is not negative.
inline bool file4ready(const FILE4 *file) {
  return file && file->vexa && file->vexa->error_code >= 0;
}

// The name to show in a message about file.
inline const char *file4name_text(const FILE4 *file) { return file->name ? file->name : "Unknown Name"; }

// Gives an open file its name: a copy it owns (copy set) or the caller's text. A failed
// allocation is reported as err4_memory; the file is then closed and the code returned.
int16_t file4name_set(FILE4 *file, const char *name, int16_t copy);

}  // namespace vexa

#endif
