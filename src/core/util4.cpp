// Utilities that reach the platform: today's date, the wait for the next second, and
// removing and renaming files.
#include "core/export.h"
#include "platform/plat4.h"

extern "C" void u4yymmdd(char *out) {
  vexa::Platform &plat = vexa::plat4();
  vexa::Plat4Time now = plat.local_time(plat.time_now());
  out[0] = static_cast<char>(static_cast<unsigned char>(now.year - 1900));
  out[1] = static_cast<char>(now.month);
  out[2] = static_cast<char>(now.day);
}
V4ALIAS(u4yymmdd, U4YYMMDD)

extern "C" void u4delay_sec(void) { vexa::plat4().delay_next_second(); }
V4ALIAS(u4delay_sec, U4DELAY_SEC)

extern "C" int16_t u4remove(const char *name) {
  return static_cast<int16_t>(vexa::plat4().remove(name));
}
V4ALIAS(u4remove, U4REMOVE)

extern "C" int16_t u4rename(const char *old_name, const char *new_name) {
  return static_cast<int16_t>(vexa::plat4().rename(old_name, new_name));
}
V4ALIAS(u4rename, U4RENAME)
