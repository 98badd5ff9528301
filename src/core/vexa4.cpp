// The library context: its defaults, its end, and the build description.
#include <cstring>

#include "core/export.h"
#include "core/lib4.h"

extern "C" void d4init(VEXA4 *vexa) {
  if (!vexa) return;
  std::memset(vexa, 0, sizeof(*vexa));
  vexa->cache_write_default = -1;
  vexa->unique_default = stat4_unique_continue;
  std::strcpy(vexa->date_picture, "MM/DD/YY");
  vexa->block_size = 1024;
  vexa->sort_chunk_size = 61440;
  vexa->sort_buffer_size = 4096;
  vexa->buffer_size = 16384;
  vexa->memo_block_size = 512;
  vexa->memo_expr_len = 1024;
  vexa->block_pool_expand = 10;
  vexa->data_pool_expand = 5;
  vexa->index_pool_expand = 5;
  vexa->tag_pool_expand = 10;
  vexa->data_pool_first = 5;
  vexa->block_pool_first = 10;
  vexa->index_pool_first = 5;
  vexa->tag_pool_first = 10;
  vexa->cache_memory_max = 0xF0000;
  vexa->auto_open = 1;
  vexa->report_create_error = 1;
  vexa->report_expr_error = 1;
  vexa->report_field_name_error = 1;
  vexa->report_go_error = 1;
  vexa->report_open_error = 1;
  vexa->cache_default = -1;
  vexa->report_relate_error = 1;
  vexa->create_no_overwrite = 1;
  vexa->report_skip_error = 1;
  vexa->report_tag_name_error = 1;
  vexa->lock_tries = -1;
  vexa->check_blocks = 1;
}
V4ALIAS(d4init, D4INIT)

namespace vexa {

namespace {
Lib4Row g_lib4rows[lib4layer_count];
}  // namespace

void lib4row_install(Lib4Layer layer, const Lib4Row &row) { g_lib4rows[layer] = row; }

const Lib4Row &lib4row(Lib4Layer layer) { return g_lib4rows[layer]; }

void lib4release_pool(MEM4 **pool) {
  mem4release(*pool);
  *pool = nullptr;
}

}  // namespace vexa

namespace {

void d4free_buffer(char **buffer, uint16_t *len) {
  u4free(*buffer);
  *buffer = nullptr;
  *len = 0;
}

}  // namespace

using namespace vexa;

// First every subsystem gives back what it holds for speed (the cache writes its blocks
// back and stops), then each ends, from the top layer down, so that nothing is closed
// while a layer above still uses it. The work buffers are the context's own.
extern "C" int16_t d4init_undo(VEXA4 *vexa) {
  if (!vexa) return -1;
  for (int layer = lib4layer_count - 1; layer >= 0; layer--)
    if (const Lib4Row &row = lib4row(Lib4Layer(layer)); row.give_back) row.give_back(vexa);
  for (int layer = lib4layer_count - 1; layer >= 0; layer--)
    if (const Lib4Row &row = lib4row(Lib4Layer(layer)); row.end) row.end(vexa);
  d4free_buffer(&vexa->expr_buffer, &vexa->expr_buffer_len);
  d4free_buffer(&vexa->field_buffer, &vexa->field_buffer_len);
  d4free_buffer(&vexa->key_buffer, &vexa->key_buffer_len);
  return vexa->error_code;
}
V4ALIAS(d4init_undo, D4INIT_UNDO)

// Bits of the build description are fixed; nothing in the library reads them.
extern "C" int32_t u4switch(void) { return 0x20024; }
V4ALIAS(u4switch, U4SWITCH)
