// Single allocations: zero-filled blocks of at most 65,535 bytes from the platform, at a
// fixed address until u4free. Record, key and memo lengths are 16-bit, hence the limit.
#include <cstring>

#include "core/export.h"
#include "platform/plat4.h"

namespace {
constexpr int32_t k_alloc_max = 65535;
}

extern "C" void *u4alloc(int32_t size) {
  if (size < 0 || size > k_alloc_max) return nullptr;
  return vexa::plat4().alloc(static_cast<size_t>(size));
}
V4ALIAS(u4alloc, U4ALLOC)

// When memory runs out while the cache holds buffers, the cache gives them back for one
// more try and starts again with what is left.
extern "C" void *u4alloc_free(VEXA4 *vexa, int32_t size) {
  void *block = u4alloc(size);
  if (block || !vexa || vexa->opt.buffer_count == 0) return block;
  d4opt_suspend(vexa);
  block = u4alloc(size);
  d4opt_start(vexa);
  return block;
}
V4ALIAS(u4alloc_free, U4ALLOC_FREE)

extern "C" void *u4alloc_er(VEXA4 *vexa, int32_t size) {
  void *block = u4alloc_free(vexa, size);
  if (!block && vexa) e4(vexa, err4_memory, nullptr);
  return block;
}
V4ALIAS(u4alloc_er, U4ALLOC_ER)

extern "C" int16_t u4alloc_again(VEXA4 *vexa, char **block, uint16_t *len, uint16_t new_len) {
  if (*len >= new_len) return 0;
  char *grown = static_cast<char *>(u4alloc_free(vexa, new_len));
  if (!grown) {
    if (vexa) e4(vexa, err4_memory, nullptr);
    return err4_memory;
  }
  if (*block) std::memcpy(grown, *block, *len);
  u4free(*block);
  *block = grown;
  *len = new_len;
  return 0;
}
V4ALIAS(u4alloc_again, U4ALLOC_AGAIN)

extern "C" void u4free(void *block) {
  if (!block) return;
  if (vexa::plat4().free(block) < 0) e4severe(err4_memory, "Memory Error");
}
V4ALIAS(u4free, U4FREE)
