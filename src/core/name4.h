// File names as the library builds them for the files it opens and creates, and the refusal
// of a name that does not fit.
#ifndef VEXA_CORE_NAME4_H
#define VEXA_CORE_NAME4_H

#include "d4all.h"

namespace vexa {

// The longest file name, in characters, that the library opens or creates.
constexpr int u4name_max = 257;

// Builds in out (size bytes) the name of a file from name as the caller gave it: the extension
// ext (nullptr: none) is added when the name has none, or put in place of its own with
// replace, and the result is upper-cased, except when it names an existing file exactly as
// written: of two files whose names differ only in case, the one named exactly is the one
// meant. Written out, an extension put in place of one in small letters (or added to a base
// name in small letters) is spelt in small letters too. 0, or -1 when the name does not fit
// (out is then empty).
int16_t u4name_file(char *out, uint16_t size, const char *name, const char *ext, int16_t replace);

// Reports that the file name built from name, ext and replace as u4name_file builds it is too
// long: code through e4describe with "File Name:", the name (its end behind "..." when the
// whole would not fit into the message) and the platform's reason. Returns code.
int16_t u4name_error(VEXA4 *vexa, int16_t code, const char *name, const char *ext, int16_t replace);

}  // namespace vexa

#endif
