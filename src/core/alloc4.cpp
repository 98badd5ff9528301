// Single allocations: zero-filled blocks of at most 65,535 bytes from the platform, at a
// fixed address until u4free. Record, key and memo lengths are 16-bit, hence the limit.
#include <cstring>

#include "core/export.h"
#include "core/lib4.h"
#include "platform/plat4.h"

using namespace vexa;

namespace {
constexpr int32_t k_alloc_max = 65535;
}

extern "C" void *u4alloc(int32_t size) {
  if (size < 0 || size > k_alloc_max) return nullptr;
  return vexa::plat4().alloc(static_cast<size_t>(size));
}
V4ALIAS(u4alloc, U4ALLOC)

// When memory runs out, the subsystems that hold memory only for speed (the cache's buffers)
// give it back for one more try, and then take up their work with what is left.
extern "C" void *u4alloc_free(VEXA4 *vexa, int32_t size) {
  void *block = u4alloc(size);
  if (block || !vexa) return block;
  bool gave[lib4layer_count] = {};
  bool any = false;
  for (int layer = lib4layer_count - 1; layer >= 0; layer--) {
    const Lib4Row &row = lib4row(Lib4Layer(layer));
    gave[layer] = row.give_back && row.give_back(vexa) != 0;
    any = any || gave[layer];
  }
  if (!any) return nullptr;
  block = u4alloc(size);
  for (int layer = 0; layer < lib4layer_count; layer++) {
    const Lib4Row &row = lib4row(Lib4Layer(layer));
    if (gave[layer] && row.take_up) row.take_up(vexa);
  }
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
