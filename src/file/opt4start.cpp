// The block cache's life: starting and suspending it, files joining and leaving, holding
// writes, and the priorities that decide which kind of block is given up first.
//
// Memory at start, for n buffers of buffer_len bytes (blocks_per_buffer blocks each):
//
//   buffers     | n + 2 pointers          | the buffers' memory, carved into blocks
//   hash_table  | hash_size LIST4 chains, | hash_size = 2 << floor(log2(blocks)); with fewer
//               | then hash_size summaries | buffers than asked for, fewer chains in its memory
//   blocks      | n x blocks_per_buffer   | descriptors, block i in buffer i / per buffer
//   read_buffer, write_buffer | buffer_len bytes each
//
// With the defaults (1024-byte blocks, 16384-byte buffers, 983040 bytes allowed): 58 buffers,
// 928 blocks, 1024 chains.
#include <cstdint>
#include <cstring>

#include "core/export.h"
#include "core/lib4.h"
#include "file/file4.h"
#include "file/opt4.h"
#include "platform/plat4.h"

namespace vexa {
namespace {

// The cache's memory has no 65,535-byte limit: it comes from the platform directly.
void *opt4mem_alloc(size_t size) { return size ? plat4().alloc(size) : nullptr; }

void opt4mem_free(void *block) {
  if (block && plat4().free(block) < 0) e4severe(err4_memory, "Memory Error");
}

int opt4log2(uint32_t value) {
  int bits = 0;
  while (value > 1) {
    value >>= 1;
    ++bits;
  }
  return bits;
}

void opt4free_all(OPT4 *opt, int16_t buffers) {
  if (opt->buffers)
    for (int16_t i = 0; i < buffers; ++i) opt4mem_free(opt->buffers[i]);
  opt4mem_free(opt->buffers);
  opt4mem_free(opt->hash_table);
  opt4mem_free(opt->blocks);
  opt4mem_free(opt->read_buffer);
  opt4mem_free(opt->write_buffer);
  opt->buffers = nullptr;
  opt->hash_table = nullptr;
  opt->blocks = nullptr;
  opt->read_buffer = opt->write_buffer = nullptr;
  opt->avail = LIST4{};
  opt->data_blocks = LIST4{};
  opt->index_blocks = LIST4{};
  opt->other_blocks = LIST4{};
  opt->buffer_count = 0;
  opt->block_count = 0;
}

void opt4write_state_clear(OPT4 *opt) {
  opt->write_start = opt->write_end = 0;
  opt->write_blocks = 0;
  opt->write_file = nullptr;
}

// Allocates for n buffers and returns the number of buffers obtained (0 when a fixed part
// failed). Every block of the buffers obtained waits in avail.
int16_t opt4alloc(OPT4 *opt, int16_t n) {
  int16_t per = opt->blocks_per_buffer;
  opt->buffers = static_cast<char **>(opt4mem_alloc((n + 2) * sizeof(char *)));
  opt->hash_table = static_cast<LIST4 *>(opt4mem_alloc(opt4hash_table_bytes(opt->hash_size)));
  opt->blocks = static_cast<OPT4BLOCK *>(opt4mem_alloc(size_t(n) * per * sizeof(OPT4BLOCK)));
  if (!opt->buffers || !opt->hash_table || !opt->blocks) return 0;
  opt->write_buffer = static_cast<char *>(opt4mem_alloc(opt->buffer_len));
  opt->read_buffer = static_cast<char *>(opt4mem_alloc(opt->buffer_len));
  if (!opt->write_buffer || !opt->read_buffer) return 0;
  opt4write_state_clear(opt);
  int16_t k = 0;
  for (; k < n; ++k) {
    // Every block is filled (read, written or zeroed) before its bytes are used.
    char *buffer = static_cast<char *>(plat4().alloc_unfilled(opt->buffer_len));
    if (!buffer) break;
    opt->buffers[k] = buffer;
    for (int16_t j = 0; j < per; ++j) {
      OPT4BLOCK *block = opt->blocks + k * per + j;
      block->data = buffer + int32_t(j) * opt->block_len;
      l4add(&opt->avail, &block->lru_link);
    }
  }
  return k;
}

// Buffers that cache_memory_max leaves beside the two work buffers; a setting beyond what a
// 16-bit count can hold gives the most buffers rather than a count that wrapped around.
int16_t opt4buffers_allowed(const VEXA4 *vexa) {
  int32_t n = vexa->cache_memory_max / vexa->opt.buffer_len - 2;
  return static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n);
}

// Gives file its place in the hash table: its blocks start hash_next chains further on, and
// the next file starts behind its length.
void opt4file_place(OPT4 *opt, FILE4 *file) {
  int32_t len = file->on_disk ? file4len(file) : 0;
  if (len < 0) len = 0;
  file->hash_init = opt->hash_next * opt->block_len;
  opt->hash_next = static_cast<int32_t>((len / opt->block_len + opt->hash_next) % opt->block_count);
}

void opt4file_join(OPT4 *opt, FILE4 *file) {
  if (file->hash_init == -1) opt4file_place(opt, file);
  if (!file->cached) file->opt_blocks = file->opt_changed = 0;  // the cache holds none of it
  file->len = -1;
  file->cached = 1;
}

}  // namespace

LIST4 *opt4kind_list(OPT4 *opt, int kind) {
  switch (kind) {
    case -1: return &opt->avail;
    case opt4data: return &opt->data_blocks;
    case opt4index: return &opt->index_blocks;
    case opt4other: return &opt->other_blocks;
    default: return nullptr;
  }
}

}  // namespace vexa

using namespace vexa;

extern "C" int16_t d4opt_start(VEXA4 *vexa) {
  if (!vexa) return -1;
  OPT4 *opt = &vexa->opt;
  if (opt->buffer_count || opt->active) return 0;
  if (vexa->block_size == 0 || vexa->buffer_size == 0 || vexa->buffer_size < vexa->block_size) return -1;
  if (vexa->block_size > INT16_MAX) return -1;  // a block's valid length is 16-bit
  opt->block_len = vexa->block_size;
  opt->buffer_len = vexa->buffer_size;
  opt->hash_next = 0;
  opt->prio[0] = &opt->data_blocks;
  opt->prio[1] = &opt->index_blocks;
  opt->prio[2] = &opt->other_blocks;
  opt->recent_ops = opt4_op_start;
  opt->reuse_count = opt4reuse_limit;

  int16_t n = opt4buffers_allowed(vexa);
  while (n <= 3) {
    if (opt->buffer_len == opt->block_len) return -1;
    opt->buffer_len -= opt->block_len;
    n = opt4buffers_allowed(vexa);
  }
  for (;;) {
    opt->active = 1;
    opt->blocks_per_buffer = opt->keep_min = static_cast<int16_t>(opt->buffer_len / opt->block_len);
    opt->block_shift = static_cast<uint8_t>(opt4log2(opt->block_len));
    opt->hash_size = 2u << opt4log2(uint32_t(n) * opt->blocks_per_buffer);
    int16_t k = opt4alloc(opt, n);
    if (k > 3) {
      opt->buffer_count = k;
      opt->block_count = int32_t(k) * opt->blocks_per_buffer;
      opt->hash_size = 2u << opt4log2(opt->block_count);
      opt->hash_mask = opt->hash_size - 1;
      for (FILE4 *file = nullptr; (file = static_cast<FILE4 *>(l4next(&opt->files, file))) != nullptr;)
        opt4file_join(opt, file);
      return 0;
    }
    opt4free_all(opt, k);
    if (k == 0) {
      opt->active = 0;
      return -1;
    }
    opt->buffer_len = opt->buffer_len / 2 / opt->block_len * opt->block_len;
    if (n > 4) n = 4;
    if (opt->buffer_len <= 0) {
      opt->active = 0;
      return -1;
    }
  }
}
V4ALIAS(d4opt_start, D4OPT_START)

extern "C" int16_t d4opt_suspend(VEXA4 *vexa) {
  if (!vexa) return -1;
  OPT4 *opt = &vexa->opt;
  if (opt->buffer_count == 0 || opt->active == 0) return 0;
  bool failed = false;
  for (FILE4 *file = nullptr; (file = static_cast<FILE4 *>(l4next(&opt->files, file))) != nullptr;) {
    if (file->cached && file4low_flush(file, 1) != 0) failed = true;
    file->cached = 0;
  }
  if (opt4flush_write_buffer(opt) != 0) failed = true;
  opt->active = 0;
  opt4free_all(opt, opt->buffer_count);
  opt4write_state_clear(opt);
  if (failed) return e4(vexa, err4_opt_removal, nullptr);
  return 0;
}
V4ALIAS(d4opt_suspend, D4OPT_SUSPEND)

// The cache's row of the context: short of memory, a started cache writes its blocks back
// and gives up its buffers, then starts again with what is left; the context's end stops it.
namespace {
int16_t opt4give_back(VEXA4 *vexa) {
  if (vexa->opt.buffer_count == 0) return 0;
  d4opt_suspend(vexa);
  return 1;
}

void opt4take_up(VEXA4 *vexa) { d4opt_start(vexa); }

__attribute__((constructor)) void opt4row_install() {
  lib4row_install(lib4file, {nullptr, opt4give_back, opt4take_up});
}
}  // namespace

extern "C" int16_t file4optimize(FILE4 *file, int16_t mode, int16_t type) {
  if (!file || !file->vexa) return -1;
  VEXA4 *vexa = file->vexa;
  OPT4 *opt = &vexa->opt;
  if (mode == -1) mode = file->is_exclusive || file->is_read_only ? 1 : 0;
  if (mode == 1) {
    if (file->cached && file->cache_type) return 0;
    if (vexa->error_code < 0) return -1;
    if (type < opt4data || type > opt4other) return e4(vexa, err4_parm, "file4optimize");
    if (opt->buffer_count && opt->active) {
      opt4file_place(opt, file);
      opt4file_join(opt, file);
    } else {
      file->hash_init = -1;
    }
    if (!file->cache_type) l4add(&opt->files, file);
    file->cache_type = static_cast<int8_t>(type);
    return file4optimize_write(file, vexa->cache_write_default);
  }
  if (mode != 0 || !file->cache_type) return 0;
  int16_t rc = file4optimize_write(file, 0);
  int16_t flushed = file->cached ? file4low_flush(file, 1) : 0;
  // Blocks that could not be written go too: no block may outlive its file's place in the
  // cache (the failure is reported below).
  if (file->cached) opt4file_delete(file, 0, INT32_MAX);
  l4remove(&opt->files, file);
  file->cache_type = 0;
  file->cached = 0;
  file->write_held = 0;
  if (rc == 0 && flushed == 0) return 0;
  if (vexa->error_code < 0) return vexa->error_code;
  return e4(vexa, err4_opt_flush, file4name_text(file));
}
V4ALIAS(file4optimize, FILE4OPTIMIZE)

// Mode 0 also stops holding writes: after it, every write reaches the disk.
extern "C" int16_t file4optimize_write(FILE4 *file, int16_t mode) {
  if (!file || !file->vexa) return -1;
  if (mode == file->write_mode) return 0;
  // A file out of the cache (the cache suspended, or not started yet) holds no writes; the
  // mode is kept for when it joins (a file made while the cache is suspended, such as a new
  // index file, would otherwise write every block through once the cache runs again).
  if (!file->cached) {
    if (mode < -1 || mode > 1) return 0;
    file->write_held = mode != 0 && file->is_exclusive ? 1 : 0;
    file->write_mode = static_cast<int8_t>(mode);
    return 0;
  }
  int16_t rc = 0;
  switch (mode) {
    case -1:
      if (file->is_exclusive) {
        file->write_held = 1;
      } else {
        rc = file4low_flush(file, 0);
        file->write_held = 0;
      }
      break;
    case 0:
      rc = file4low_flush(file, 0);
      file->write_held = 0;
      break;
    case 1:
      if (file->is_exclusive) file->write_held = 1;
      break;
    default:
      return 0;
  }
  file->write_mode = static_cast<int8_t>(mode);
  return rc;
}
V4ALIAS(file4optimize_write, FILE4OPTIMIZE_WRITE)

// Held writes of a shared file reach the disk before its lock is let go, so that no other
// program reads around them or has its own writes overwritten by them later.
extern "C" void file4set_write_opt(FILE4 *file, int16_t on) {
  if (!file || file->write_mode != 1) return;
  int8_t held = on ? 1 : 0;
  if (file->write_held == held) return;
  if (!held && file->cached) file4low_flush(file, 0);
  file->write_held = held;
}
V4ALIAS(file4set_write_opt, FILE4SET_WRITE_OPT)

extern "C" int16_t d4update_prio(VEXA4 *vexa) {
  OPT4 *opt = &vexa->opt;
  if (opt->recent_ops == opt->ops_applied) return 0;
  int16_t ops = opt->recent_ops;
  opt->ops_applied = static_cast<uint8_t>(ops);
  opt->recent_ops = 0;
  opt->reuse_count = 0;
  opt->prio[2] = &opt->other_blocks;
  LIST4 *data_first[2] = {&opt->data_blocks, &opt->index_blocks};
  LIST4 *index_first[2] = {&opt->index_blocks, &opt->data_blocks};
  LIST4 **order = data_first;
  opt->read_ahead = 0;
  if (ops & ~0xFF) return e4(vexa, err4_info, "Invalid mode");
  if (ops & (opt4_op_reindex | opt4_op_start)) {
    order = index_first;
    opt->reuse_count = opt4reuse_after_build;
  } else if (ops & (opt4_op_append | opt4_op_write_keys)) {
    order = data_first;
  } else if (ops & opt4_op_tag_seek) {
    order = index_first;
  } else {
    opt->read_ahead = static_cast<int8_t>(((ops & opt4_op_skip) ? opt4ahead_data : 0) |
                                          ((ops & opt4_op_tag_skip) ? opt4ahead_index : 0));
  }
  opt->prio[0] = order[0];
  opt->prio[1] = order[1];
  return 0;
}
V4ALIAS(d4update_prio, D4UPDATE_PRIO)

extern "C" int16_t opt4set_priority(OPT4 *opt, const char *order) {
  for (int i = 0; i < 3; ++i)
    if (LIST4 *list =
            order[i] >= opt4data && order[i] <= opt4other ? opt4kind_list(opt, order[i]) : nullptr)
      opt->prio[i] = list;
  return 3;
}
V4ALIAS(opt4set_priority, OPT4SET_PRIORITY)
