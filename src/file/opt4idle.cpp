// The block cache's entry points. This version of the library does not start the cache:
// d4opt_start refuses, so no file is ever cached and the others have nothing to do.
#include "core/export.h"

extern "C" int16_t d4opt_start(VEXA4 *vexa) { return -1; }
V4ALIAS(d4opt_start, D4OPT_START)

extern "C" int16_t d4opt_suspend(VEXA4 *vexa) { return 0; }
V4ALIAS(d4opt_suspend, D4OPT_SUSPEND)

extern "C" int16_t file4optimize(FILE4 *file, int16_t mode, int16_t type) { return 0; }
V4ALIAS(file4optimize, FILE4OPTIMIZE)

extern "C" int16_t file4optimize_write(FILE4 *file, int16_t mode) { return 0; }
V4ALIAS(file4optimize_write, FILE4OPTIMIZE_WRITE)

extern "C" void file4set_write_opt(FILE4 *file, int16_t on) {}
V4ALIAS(file4set_write_opt, FILE4SET_WRITE_OPT)
