// Blocks of the cache: finding them, taking them for reuse, writing them back gathered,
// flushing and cutting a file's blocks.
//
// A block of file f at position p lives in chain ((p + f.hash_init) >> block_shift) & hash_mask.
// Written-back blocks are gathered in write_buffer while they continue it, so that a run of
// neighbouring changed blocks of one file reaches the disk in one write of up to one buffer:
//
//   write_buffer | block at write_start | next block | ... |   (write_blocks <= blocks_per_buffer)
//                ^ write_start                               ^ write_end
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "core/export.h"
#include "file/file4.h"
#include "file/opt4.h"
#include "platform/plat4.h"

namespace vexa {
namespace {

OPT4 *opt4of(FILE4 *file) { return &file->vexa->opt; }

void opt4summary_add(Opt4Summary &summary, uint8_t print) {
  uint8_t *prints = summary.prints;
  if (prints[3] == k_opt4print_overflow) return;
  for (int i = 0; i < 4; ++i)
    if (prints[i] == 0) {
      prints[i] = print;
      return;
    }
  prints[3] = k_opt4print_overflow;
}

// After block left its chain: its fingerprint goes, or, for a chain that overflowed and fits
// again, the summary is made anew from the chain.
void opt4summary_remove(OPT4 *opt, uint32_t chain, const OPT4BLOCK *block) {
  uint8_t *prints = opt4summaries(opt)[chain].prints;
  if (prints[3] != k_opt4print_overflow) {
    uint8_t print = opt4print(opt4probe(opt, block->file, block->pos).key);
    for (int i = 0; i < 4; ++i)
      if (prints[i] == print) {
        prints[i] = 0;
        return;
      }
    return;
  }
  const LIST4 &head = opt->hash_table[chain];
  if (head.count > 4) return;
  for (int i = 0; i < 4; ++i) prints[i] = 0;
  for (LINK4 *link = head.last; link;) {
    link = link->next;  // from the first to the last
    const OPT4BLOCK *in = reinterpret_cast<const OPT4BLOCK *>(link);
    opt4summary_add(opt4summaries(opt)[chain], opt4print(opt4probe(opt, in->file, in->pos).key));
    if (link == head.last) break;
  }
}

// Drops a block wholly: out of its chain and list, cleared, into avail (at the front when
// first is set, so that it is reused before the others).
void opt4block_drop(OPT4 *opt, OPT4BLOCK *block, LIST4 *list, bool first) {
  opt4block_remove(block, 0);
  l4remove(list, &block->lru_link);
  LINK4 *head = static_cast<LINK4 *>(l4first(&opt->avail));
  if (first && head)
    l4add_before(&opt->avail, head, &block->lru_link);
  else
    l4add(&opt->avail, &block->lru_link);
}

// Writes back the run of changed blocks of file that holds block, from its first block on.
int16_t opt4run_write(FILE4 *file, OPT4BLOCK *block) {
  OPT4 *opt = opt4of(file);
  for (OPT4BLOCK *prev; block->pos >= opt->block_len &&
                        (prev = opt4block_find(file, block->pos - opt->block_len)) != nullptr && prev->changed;)
    block = prev;
  int16_t rc = 0;
  while (block && block->changed) {
    if (opt4block_write_gathered(block) != 0) rc = -1;
    block = block->pos <= INT32_MAX - opt->block_len ? opt4block_find(file, block->pos + opt->block_len) : nullptr;
  }
  return rc;
}

// The least recently used link of list among the last blocks of file that the walk from the
// most recently used end meets until it has seen `wanted` of those it counts (all of the file's
// blocks, or its changed ones); NULL when it meets none. Blocks of a file that is flushed often
// are among the recent ones, so the walk ends long before the list's start.
LINK4 *opt4file_oldest(LIST4 *list, const FILE4 *file, int32_t wanted, bool changed_only) {
  LINK4 *oldest = nullptr;
  if (wanted <= 0 || !list->last) return nullptr;
  int32_t seen = 0;
  for (LINK4 *link = list->last;; link = link->prev) {
    const OPT4BLOCK *block = opt4block_of_lru(link);
    if (block->file == file && (!changed_only || block->changed)) {
      oldest = link;
      if (++seen >= wanted) break;
    }
    if (link == list->last->next) break;  // the first
  }
  return oldest;
}

// Writes back every changed block of list that belongs to file (any file when file is NULL).
// For one file the walk starts at its least recently used changed block and ends when the
// file has none left (writing does not move blocks in the list).
int16_t opt4list_write(LIST4 *list, FILE4 *file) {
  int16_t rc = 0;
  void *link = nullptr;
  if (file) {
    LINK4 *oldest = opt4file_oldest(list, file, file->opt_changed, true);
    if (!oldest) return 0;
    link = oldest->prev == list->last ? nullptr : oldest->prev;
  }
  while ((!file || file->opt_changed > 0) && (link = l4next(list, link)) != nullptr) {
    OPT4BLOCK *block = opt4block_of_lru(link);
    if (block->changed && (!file || block->file == file) && opt4run_write(block->file, block) != 0) rc = -1;
  }
  return rc;
}

// Calls act on each block of file in list, from the most recently used end back until all of
// the file's blocks were met; act may drop the block it is given.
template <class Act>
void opt4file_each_block(LIST4 *list, const FILE4 *file, Act act) {
  int32_t left = file->opt_blocks;
  for (LINK4 *link = list->last; link && left > 0;) {
    LINK4 *prev = link == list->last->next ? nullptr : link->prev;
    OPT4BLOCK *block = opt4block_of_lru(link);
    if (block->file == file) {
      --left;
      act(block);
    }
    link = prev;
  }
}

// Puts the unchanged blocks of list that belong to file (any file when NULL) into avail. For
// one file the walk goes from the most recently used end back until it has met all of the
// file's blocks.
void opt4list_drop(OPT4 *opt, LIST4 *list, FILE4 *file) {
  if (file) {
    opt4file_each_block(list, file, [&](OPT4BLOCK *block) {
      if (!block->changed) opt4block_drop(opt, block, list, false);
    });
    return;
  }
  for (void *link = l4first(list); link;) {
    void *next = l4next(list, link);
    OPT4BLOCK *block = opt4block_of_lru(link);
    if (!block->changed) opt4block_drop(opt, block, list, false);
    link = next;
  }
}

}  // namespace

OPT4BLOCK *opt4chain_walk(const OPT4 *opt, uint32_t chain, const FILE4 *file, int32_t pos) {
  LINK4 *last = opt->hash_table[chain].last;
  if (!last) return nullptr;
  for (LINK4 *link = last->next;; link = link->next) {
    OPT4BLOCK *block = reinterpret_cast<OPT4BLOCK *>(link);  // hash_link begins the descriptor
    if (block->file == file && block->pos == pos) return block;
    if (link == last) return nullptr;
  }
}

// A block read again and again (records after records in it) is already the most recent.
void opt4block_touch(OPT4BLOCK *block) {
  LIST4 *list = opt4file_find_list(block->file);
  if (!list || list->last == &block->lru_link) return;
  l4remove(list, &block->lru_link);
  l4add(list, &block->lru_link);
}

OPT4BLOCK *opt4block_take(FILE4 *file) {
  OPT4 *opt = opt4of(file);
  OPT4BLOCK *block = nullptr;
  if (void *link = l4first(&opt->avail)) {
    l4remove(&opt->avail, link);
    block = opt4block_of_lru(link);
  } else {
    if (++opt->reuse_count > opt4reuse_limit) d4update_prio(file->vexa);
    LIST4 *list;
    for (;;) {
      if (opt->prio[2]->count > opt->keep_min)
        list = opt->prio[2];
      else if (opt->prio[1]->count > opt->keep_min)
        list = opt->prio[1];
      else
        list = opt->prio[0];
      if (list->count > 0) break;
      if (opt->keep_min == 0) return nullptr;
      --opt->keep_min;
    }
    void *oldest = l4first(list);
    l4remove(list, oldest);
    block = opt4block_of_lru(oldest);
    opt4block_remove(block, 1);
  }
  l4add(opt4file_find_list(file), &block->lru_link);
  return block;
}

void opt4block_install(OPT4BLOCK *block, FILE4 *file, int32_t pos) {
  block->file = file;
  block->pos = pos;
  ++file->opt_blocks;
  OPT4 *opt = opt4of(file);
  Opt4Probe probe = opt4probe(opt, file, pos);
  l4add(&opt->hash_table[probe.chain], &block->hash_link);
  opt4summary_add(*probe.summary, opt4print(probe.key));
}

int16_t opt4block_write_gathered(OPT4BLOCK *block) {
  OPT4 *opt = opt4of(block->file);
  int16_t rc = 0;
  if (opt->write_blocks &&
      (opt->write_file != block->file || block->pos != opt->write_end || opt->write_blocks >= opt->blocks_per_buffer))
    rc = opt4flush_write_buffer(opt);
  opt4block_set_changed(block, false);
  if (block->len <= 0) return rc;
  if (opt->write_blocks == 0) {
    opt->write_file = block->file;
    opt->write_start = opt->write_end = block->pos;
  }
  std::memcpy(opt->write_buffer + (opt->write_end - opt->write_start), block->data, block->len);
  opt->write_end += block->len;
  ++opt->write_blocks;
  return rc;
}

int16_t opt4write_buffer_clear_range(FILE4 *file, int32_t pos, int32_t len) {
  OPT4 *opt = opt4of(file);
  if (opt->write_blocks == 0 || opt->write_file != file) return 0;
  if (int64_t(pos) + len <= opt->write_start || pos >= opt->write_end) return 0;
  return opt4flush_write_buffer(opt);
}

void opt4file_forget_block(FILE4 *file, int32_t pos) {
  OPT4BLOCK *block = opt4block_find(file, pos);
  if (!block) return;
  if (block->changed) opt4run_write(file, block);
  if (file->vexa->opt.write_file == file) opt4flush_write_buffer(&file->vexa->opt);
  if (!block->changed) opt4block_drop(opt4of(file), block, opt4file_find_list(file), true);
}

void opt4file_grow(FILE4 *file, int32_t old_len, int32_t new_len) {
  OPT4 *opt = opt4of(file);
  int32_t pos = old_len - old_len % opt->block_len;
  OPT4BLOCK *block = opt4block_find(file, pos);
  if (!block || pos + block->len != old_len) return;
  int32_t len = static_cast<int32_t>(std::min<int64_t>(opt->block_len, int64_t(new_len) - pos));
  std::memset(static_cast<char *>(block->data) + block->len, 0, len - block->len);
  block->len = static_cast<int16_t>(len);
}

}  // namespace vexa

using namespace vexa;

extern "C" LIST4 *opt4file_find_list(FILE4 *file) {
  if (!file || !file->vexa) return nullptr;
  return opt4kind_list(&file->vexa->opt, file->cache_type);
}
V4ALIAS(opt4file_find_list, OPT4FILE_FIND_LIST)

extern "C" uint32_t opt4file_hash(FILE4 *file, int32_t pos) {
  return opt4chain(opt4of(file), file, pos);
}
V4ALIAS(opt4file_hash, OPT4FILE_HASH)

extern "C" OPT4BLOCK *opt4file_return_block(uint32_t chain, int32_t pos, FILE4 *file) {
  if (!file || !file->cached) return nullptr;
  OPT4 *opt = opt4of(file);
  if (!opt->hash_table || chain >= opt->hash_size) return nullptr;
  return opt4chain_walk(opt, chain, file, pos);
}
V4ALIAS(opt4file_return_block, OPT4FILE_RETURN_BLOCK)

extern "C" void opt4file_lru_top(FILE4 *file, LINK4 *link, int16_t at_lru_end) {
  LIST4 *list = opt4file_find_list(file);
  if (!list) return;
  l4remove(list, link);
  if (!at_lru_end) return;
  if (LINK4 *head = static_cast<LINK4 *>(l4first(list)))
    l4add_before(list, head, link);
  else
    l4add(list, link);
}
V4ALIAS(opt4file_lru_top, OPT4FILE_LRU_TOP)

extern "C" int16_t opt4block_remove(OPT4BLOCK *block, int16_t write) {
  if (!block || !block->file) return 0;
  OPT4 *opt = opt4of(block->file);
  uint32_t chain = opt4chain(opt, block->file, block->pos);
  l4remove(&opt->hash_table[chain], &block->hash_link);
  opt4summary_remove(opt, chain, block);
  --block->file->opt_blocks;
  int16_t rc = write && block->changed ? opt4block_write_gathered(block) : 0;
  opt4block_clear(block);
  return rc;
}
V4ALIAS(opt4block_remove, OPT4BLOCK_REMOVE)

extern "C" void opt4block_clear(OPT4BLOCK *block) {
  opt4block_set_changed(block, false);
  block->len = 0;
  block->file = nullptr;
  block->pos = 0;
}
V4ALIAS(opt4block_clear, OPT4BLOCK_CLEAR)

// The write goes out with the file's cache path switched off; when it fails, the blocks
// still cached in its range are marked changed again, so that a later flush retries them.
extern "C" int16_t opt4flush_write_buffer(OPT4 *opt) {
  if (!opt || opt->write_blocks == 0) return 0;
  FILE4 *file = opt->write_file;
  int32_t start = opt->write_start, end = opt->write_end;
  opt->write_blocks = 0;
  opt->write_file = nullptr;
  opt->write_start = opt->write_end = 0;
  int16_t cached = file->cached;
  int8_t held = file->write_held;
  file->cached = 0;
  file->write_held = 0;
  int16_t rc = file4write(file, start, opt->write_buffer, static_cast<uint16_t>(end - start));
  file->cached = cached;
  file->write_held = held;
  if (rc == 0) return 0;
  for (int32_t pos = start; pos < end; pos += opt->block_len)
    if (OPT4BLOCK *block = opt4block_find(file, pos)) opt4block_set_changed(block, true);
  return rc;
}
V4ALIAS(opt4flush_write_buffer, OPT4FLUSH_WRITE_BUFFER)

// The write buffer goes out before anything is dropped: a block whose write fails stays
// changed and is kept.
extern "C" int16_t opt4file_flush_list(FILE4 *file, LIST4 *list, int16_t drop) {
  if (!file || !file->vexa || !list) return 0;
  OPT4 *opt = opt4of(file);
  if (opt->buffer_count == 0) return 0;
  int16_t rc = opt4list_write(list, file);
  if (opt->write_file == file && opt4flush_write_buffer(opt) != 0) rc = -1;
  if (drop) opt4list_drop(opt, list, file);
  return rc;
}
V4ALIAS(opt4file_flush_list, OPT4FILE_FLUSH_LIST)

extern "C" int16_t opt4flush_all(OPT4 *opt, int16_t drop) {
  if (!opt || opt->buffer_count == 0) return 0;
  int16_t rc = opt4flush_write_buffer(opt);
  LIST4 *lists[3] = {&opt->data_blocks, &opt->index_blocks, &opt->other_blocks};
  for (LIST4 *list : lists) {
    int16_t r = opt4list_write(list, nullptr);
    if (r != 0) rc = r;
  }
  int16_t r = opt4flush_write_buffer(opt);
  if (r != 0) rc = r;
  if (drop)
    for (LIST4 *list : lists) opt4list_drop(opt, list, nullptr);
  return rc;
}
V4ALIAS(opt4flush_all, OPT4FLUSH_ALL)

// Gathered bytes beyond the cut are forgotten too, so that a later write-back does not make
// the file long again.
extern "C" void opt4file_delete(FILE4 *file, int32_t from, int32_t to) {
  LIST4 *list = opt4file_find_list(file);
  if (!list || !file->cached) return;
  OPT4 *opt = opt4of(file);
  opt4file_each_block(list, file, [&](OPT4BLOCK *block) {
    if (block->pos >= from && block->pos < to)
      opt4block_drop(opt, block, list, true);
    else if (block->pos < from && block->pos + block->len > from)
      block->len = static_cast<int16_t>(from - block->pos);
  });
  if (opt->write_blocks && opt->write_file == file && opt->write_end > from) {
    if (opt->write_start >= from) {
      opt->write_blocks = 0;
      opt->write_file = nullptr;
      opt->write_start = opt->write_end = 0;
    } else {
      opt->write_end = from;
    }
  }
}
V4ALIAS(opt4file_delete, OPT4FILE_DELETE)
