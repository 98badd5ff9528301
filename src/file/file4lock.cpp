// Byte-range locks. A request never waits on the platform; a range held by another program
// is asked for again up to lock_tries times (-1: until granted), one try a second. While a
// try waits for its second, the range is asked for at short intervals too, so that it is
// taken soon after the other program lets it go rather than at the next second.
#include "core/export.h"
#include "file/file4.h"
#include "platform/plat4.h"

using namespace vexa;

namespace {

constexpr int16_t k_lock_held = 1;

// One request: 0 granted (or locking not available), k_lock_held, or the code of err4_lock
// for any other refusal (reported).
struct LockRequest {
  FILE4 *file;
  uint32_t pos, len;
  int16_t result;
};

int16_t file4lock_ask(LockRequest *request) {
  FILE4 *file = request->file;
  plat4_set_errno(0);
  if (plat4().lock(file->hand, request->pos, request->len) == 0) {
    file4set_write_opt(file, 1);
    return request->result = 0;
  }
  int number = plat4_errno();
  if (number == plat4_err_locked) return request->result = k_lock_held;
  if (number == plat4_err_no_locking) return request->result = 0;
  return request->result = file4fail(file, err4_lock);
}

bool file4lock_decided(void *request) {
  return file4lock_ask(static_cast<LockRequest *>(request)) != k_lock_held;
}

}  // namespace

extern "C" int16_t file4lock(FILE4 *file, uint32_t pos, uint32_t len) {
  if (!file || !file->vexa) return -1;
  if (file->is_read_only || file->is_exclusive) return 0;
  VEXA4 *vexa = file->vexa;
  if (vexa->error_code < 0) return -1;
  int attempts = vexa->lock_tries == 0 ? 1 : vexa->lock_tries;
  LockRequest request = {file, pos, len, 0};
  for (;;) {
    if (file4lock_ask(&request) != k_lock_held) return request.result;
    if (attempts == 1) return stat4_locked;
    if (attempts > 1) --attempts;
    if (plat4().delay_next_second_until(file4lock_decided, &request)) return request.result;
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
