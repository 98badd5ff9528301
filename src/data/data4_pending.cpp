// Placeholder until the data subsystem lands: closing every data file of a context.
#include "core/export.h"

extern "C" int16_t d4close_all(VEXA4 *vexa) { return vexa && vexa->error_code < 0 ? -1 : 0; }
V4ALIAS(d4close_all, D4CLOSE_ALL)
