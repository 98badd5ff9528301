// The index and memo hooks of the data files: see data4hooks.h for what each will do.
#include "data/data4hooks.h"

namespace vexa {

int16_t d4index_open_production(DATA4 *) { return 0; }
int16_t d4index_create_production(DATA4 *, const TAG4INFO *) { return 0; }
int16_t d4index_close_all(DATA4 *) { return 0; }
int16_t d4index_update(DATA4 *) { return 0; }
int16_t d4index_flush(DATA4 *) { return 0; }
int16_t d4index_refresh(DATA4 *) { return 0; }
int16_t d4index_optimize(DATA4 *, int16_t) { return 0; }
int16_t d4index_optimize_write(DATA4 *, int16_t) { return 0; }
int16_t d4index_lock_pass(DATA4 *) { return 0; }
int16_t d4index_unlock(DATA4 *) { return 0; }
int16_t d4index_all_locked(DATA4 *) { return 1; }
int16_t d4index_write_keys(DATA4 *, int32_t) { return 0; }
int16_t d4index_add_keys(DATA4 *) { return 0; }

int16_t d4memo_file_open(DATA4 *, const char *) { return 0; }
int16_t d4memo_file_create(VEXA4 *, const char *) { return 0; }
void d4memo_reset(DATA4 *) {}
int16_t d4memo_validate_ids(DATA4 *) { return 0; }
int16_t d4memo_update(DATA4 *) { return 0; }
int16_t d4memo_read_old(DATA4 *) { return 0; }
int16_t d4memo_append(DATA4 *) { return 0; }
int16_t d4memo_lock(DATA4 *) { return 0; }
int16_t d4memo_unlock(DATA4 *) { return 0; }

}  // namespace vexa
