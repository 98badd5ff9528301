// Helpers of the field operations.
#ifndef VEXA_DATA_FIELD4_H
#define VEXA_DATA_FIELD4_H

#include "d4all.h"

namespace vexa {

// The field's length as the 16-bit count the conversions take (wider fields are read in
// their first 32,767 characters).
int16_t f4text_len(const FIELD4 *field);
// The field's date text as 8 characters and a NUL, blank-padded when the field is shorter.
void f4date_text(const FIELD4 *field, char *out);

}  // namespace vexa

#endif
