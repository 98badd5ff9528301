// Byte-range locks. A request never waits on the platform; a range held by another program
// is asked for again once a second, up to lock_tries times (-1: until granted).
#include "core/export.h"
#include "file/file4.h"
#include "platform/plat4.h"

using namespace vexa;

extern "C" int16_t file4lock(FILE4 *file, uint32_t pos, uint32_t len) {
  if (!file || !file->vexa) return -1;
  if (file->is_read_only || file->is_exclusive) return 0;
  VEXA4 *vexa = file->vexa;
  if (vexa->error_code < 0) return -1;
  int attempts = vexa->lock_tries == 0 ? 1 : vexa->lock_tries;
  Platform &plat = plat4();
  for (;;) {
    plat4_set_errno(0);
    if (plat.lock(file->hand, pos, len) == 0) {
      file4set_write_opt(file, 1);
      return 0;
    }
    int number = plat4_errno();
    if (number == plat4_err_no_locking) return 0;
    if (number != plat4_err_locked) return file4fail(file, err4_lock);
    if (attempts == 1) return stat4_locked;
    if (attempts > 1) --attempts;
    u4delay_sec();
  }
}
V4ALIAS(file4lock, FILE4LOCK)

extern "C" int16_t file4unlock(FILE4 *file, uint32_t pos, uint32_t len) {
  if (!file || !file->vexa) return -1;
  if (file->is_read_only || file->is_exclusive) return 0;
  file4set_write_opt(file, 0);
  plat4_set_errno(0);
  if (plat4().unlock(file->hand, pos, len) < 0 && plat4_errno() != plat4_err_no_locking)
    return file4fail(file, err4_unlock);
  return 0;
}
V4ALIAS(file4unlock, FILE4UNLOCK)
