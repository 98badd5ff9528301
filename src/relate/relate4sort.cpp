// The relation sort. The set-up scans every qualifying composite record once and hands the
// sorter one entry per record: the entry number (scan order) as its record number, the sort
// key, and the record numbers of the nodes in sort_data_list (0 for a node at its end of
// file). The walk pulls the entries from the sorter one at a time and positions the listed
// nodes on them; the other nodes are looked up from their masters as usual.
//
// A relate4scan node that the sort expression does not mention (nor anything below it) is
// left out of the list and not stepped while the sort is built, so that it does not multiply
// the entries; the walk steps it through its matches within each entry. That holds while
// stepping it never has to wait for a listed node: every such node comes before every listed
// node in the scan list, and none has a scan node as its sibling (among sibling scan nodes
// only one stands on real records at a time, which a lookup from the master cannot restore).
// Otherwise every node is listed and each composite record is an entry of its own.
//
// With backward skipping enabled every entry taken from the sorter is appended to a
// temporary file, entry n at (n - 1) x sort_entry_len, so that earlier entries can be read
// again. The file is written and read in blocks kept in memory (sort_file_cache): the block
// being filled, and the last block read back.
#include <cstring>

#include "core/export.h"
#include "expr/expr4.h"
#include "file/file4.h"
#include "index/sort4.h"
#include "relate/relate4.h"

using namespace vexa;

namespace {

constexpr int16_t relate4sort_needed = 108;
constexpr uint32_t relate4sort_block_max = 61440;  // bytes of one block of the temporary file

struct R4SortFile {
  uint32_t block_len;  // bytes of a block: a whole number of entries
  char *write_block;   // the entries after written_len, not yet on the file
  uint32_t write_used;
  int32_t written_len;  // bytes on the file
  char *read_block;     // a copy of file bytes from read_pos
  int32_t read_pos;
  uint32_t read_len;
};

R4SortFile *relate4sort_cache(RELATE4ROOT *root) { return static_cast<R4SortFile *>(root->sort_file_cache); }

int32_t relate4get_recno(const char *p) {
  int32_t rec;
  std::memcpy(&rec, p, sizeof rec);
  return rec;
}

void relate4sort_states_clear(RELATE4ROOT *root) {
  for (RELATE4 *at = root->top; at; relate4next(&at)) at->sort_state = 0;
}

// The temporary file and its blocks.
void relate4sort_file_close(RELATE4ROOT *root) {
  if (R4SortFile *cache = relate4sort_cache(root)) {
    u4free(cache->write_block);
    u4free(cache->read_block);
    u4free(cache);
    root->sort_file_cache = nullptr;
  }
  file4close(&root->sort_file);
  root->sort_file.hand = -1;
}

int16_t relate4sort_file_open(RELATE4ROOT *root) {
  VEXA4 *vexa = root->vexa;
  auto *cache = static_cast<R4SortFile *>(u4alloc_er(vexa, sizeof(R4SortFile)));
  if (!cache) return -1;
  root->sort_file_cache = cache;
  const uint32_t entry = static_cast<uint32_t>(root->sort_entry_len);
  cache->block_len = relate4sort_block_max / entry * entry;
  cache->write_block = static_cast<char *>(u4alloc_er(vexa, static_cast<int32_t>(cache->block_len)));
  cache->read_block = static_cast<char *>(u4alloc_er(vexa, static_cast<int32_t>(cache->block_len)));
  if (!cache->write_block || !cache->read_block) return -1;
  return file4temp_nowait(&root->sort_file, vexa, nullptr, 1) < 0 ? -1 : 0;
}

// A failure of the temporary file: the file goes at once (the sort cannot go back any more).
int16_t relate4sort_file_fail(RELATE4ROOT *root) {
  relate4sort_file_close(root);
  return -1;
}

int16_t relate4sort_file_flush(RELATE4ROOT *root) {
  R4SortFile *cache = relate4sort_cache(root);
  if (cache->write_used == 0) return 0;
  if (int64_t{cache->written_len} + cache->write_used > INT32_MAX) {
    e4describe(root->vexa, err4_write, "relate4sort()", "File Name:", root->sort_file.name);
    return relate4sort_file_fail(root);
  }
  if (file4write(&root->sort_file, cache->written_len, cache->write_block, static_cast<uint16_t>(cache->write_used)) < 0)
    return relate4sort_file_fail(root);
  cache->written_len += static_cast<int32_t>(cache->write_used);
  cache->write_used = 0;
  return 0;
}

// Appends the record numbers in sort_buffer as the next entry.
int16_t relate4sort_file_append(RELATE4ROOT *root) {
  R4SortFile *cache = relate4sort_cache(root);
  if (!cache) return -1;
  const uint32_t entry = static_cast<uint32_t>(root->sort_entry_len);
  if (cache->write_used + entry > cache->block_len && relate4sort_file_flush(root) < 0) return -1;
  std::memcpy(cache->write_block + cache->write_used, root->sort_buffer, entry);
  cache->write_used += entry;
  root->sort_file_pos += static_cast<int32_t>(entry);
  return 0;
}

// Reads the entry at pos into sort_buffer: from the block being filled, the block read last,
// or a new block read from the file ending with the entry (walks go backward more often than
// they jump).
int16_t relate4sort_file_read(RELATE4ROOT *root, int32_t pos) {
  R4SortFile *cache = relate4sort_cache(root);
  if (!cache) return -1;
  const uint32_t entry = static_cast<uint32_t>(root->sort_entry_len);
  if (pos < 0 || int64_t{pos} + entry > root->sort_file_pos) return -1;
  if (pos >= cache->written_len) {
    std::memcpy(root->sort_buffer, cache->write_block + (pos - cache->written_len), entry);
    return 0;
  }
  if (pos < cache->read_pos || int64_t{pos} + entry > int64_t{cache->read_pos} + cache->read_len) {
    int64_t start = int64_t{pos} + entry - cache->block_len;
    if (start < 0) start = 0;
    int64_t len = cache->written_len - start;
    if (len > cache->block_len) len = cache->block_len;
    cache->read_len = 0;
    if (file4read_all(&root->sort_file, static_cast<int32_t>(start), cache->read_block, static_cast<uint16_t>(len)) < 0)
      return -1;
    cache->read_pos = static_cast<int32_t>(start);
    cache->read_len = static_cast<uint32_t>(len);
  }
  std::memcpy(root->sort_buffer, cache->read_block + (pos - cache->read_pos), entry);
  return 0;
}

// Whether a step of expr (or of a calculation it calls) reads a field of data.
bool relate4expr_uses(EXPR4 *expr, DATA4 *data, int depth = 0) {
  if (!expr || depth > 16) return false;
  for (int16_t i = 0; i < expr->step_count; i++) {
    const EXPR4STEP &step = expr->steps[i];
    if (step.field_ref && step.field_ref->data == data) return true;
    if (step.table_row == e4row_calc && step.aux_ptr &&
        relate4expr_uses(static_cast<EXPR4CALC *>(step.aux_ptr)->expr, data, depth + 1))
      return true;
  }
  // RECNO(), DELETED() and the like read the expression's own file, the top file, which is
  // always listed.
  return false;
}

// r4data_list_build with every node counted as needed.
int16_t relate4list_all(LIST4 *list, RELATE4 *relate) {
  for (RELATE4 *slave = relate4first_slave(relate); slave; slave = relate4next_slave(relate, slave))
    if (relate4list_all(list, slave) < 0) return -1;
  relate->sort_state = relate4sort_needed;
  return r4data_list_add(list, relate->vexa, relate);
}

// Whether the scan nodes left out can be stepped within each entry (see the top of the file).
bool relate4sort_skips_sound(RELATE4ROOT *root) {
  bool listed_seen = false;
  for (LINK4 *link = static_cast<LINK4 *>(l4first(&root->scan_list)); link;
       link = static_cast<LINK4 *>(l4next(&root->scan_list, link))) {
    RELATE4 *relate = reinterpret_cast<RELATE4LIST *>(link)->relate;
    if (relate->sort_state != relate4sort_skip) {
      listed_seen = true;
      continue;
    }
    if (listed_seen) return false;
    RELATE4 *master = relate->master;
    for (RELATE4 *sibling = relate4first_slave(master); sibling; sibling = relate4next_slave(master, sibling))
      if (sibling != relate && sibling->relation_type == relate4scan) return false;
  }
  return true;
}

// Ends a build that failed: everything goes but the sort text.
int16_t relate4sort_fail(RELATE4ROOT *root, EXPR4 *expr, int16_t rc) {
  expr4free(expr);
  relate4sort_free(root, false);
  return rc;
}

// The comparison of the sorter for keys of the expression's type.
KEY4COMPARE relate4sort_compare(EXPR4 *expr) {
  switch (expr4type(expr)) {
    case 'D':
    case 'd': return t4cmp_doub;
    case 'N':
    case 'n': return c4bcd_cmp;
    default: return t4memcmp;
  }
}

// The sorter's memory callback: the block cache is suspended first, then the query's bitmaps
// are given back; nonzero when something was given back.
int16_t relate4sort_release(RELATE4 *relate) {
  if (!relate) return 0;
  RELATE4ROOT *root = relate->root;
  VEXA4 *vexa = root->vexa;
  if (vexa->opt.active) {
    d4opt_suspend(vexa);
    if (!vexa->opt.active) return 1;
  }
  if (!root->bitmaps_freed) {
    relate4free_bitmaps(root->top);
    root->bitmaps_freed = 1;
    return 1;
  }
  return 0;
}

__attribute__((constructor)) void relate4sort_install() { sort4hooks.relate_release = relate4sort_release; }

// The record numbers of the listed nodes into sort_buffer.
void relate4sort_fill(RELATE4ROOT *root) {
  char *out = root->sort_buffer;
  for (auto *entry = static_cast<R4DATA_LIST *>(l4first(&root->sort_data_list)); entry;
       entry = static_cast<R4DATA_LIST *>(l4next(&root->sort_data_list, entry))) {
    DATA4 *data = entry->data;
    int32_t rec = data->eof || data->rec_num < 1 ? 0 : data->rec_num;
    std::memcpy(out, &rec, sizeof rec);
    out += sizeof rec;
  }
}

}  // namespace

namespace vexa {

uint32_t relate4sort_memory_max = 0;

int16_t relate4sort(RELATE4ROOT *root) {
  VEXA4 *vexa = root->vexa;
  RELATE4 *top = root->top;
  if (vexa->error_code < 0) return -1;
  relate4sort_free(root, false);
  EXPR4 *expr = expr4parse(top->data, root->sort_text);
  if (!expr) return -1;
  root->sort_mode = 120;
  root->sort_exhausted = 0;
  int16_t rc = relate4top(top);
  if (rc == stat4_eof) {
    // No composite record: an empty sorted order (appending records does not change it).
    expr4free(expr);
    root->sort_mode = 121;
    root->sort_exhausted = 1;
    root->sort_at_end = 1;
    return stat4_eof;
  }
  if (rc != 0) return relate4sort_fail(root, expr, rc);

  char *key = nullptr;
  const int16_t key_len = expr4key(expr, &key);
  if (key_len <= 0) {
    if (key_len == 0) e4describe(vexa, err4_result, "relate4sort()", "Sort key of no length.", root->sort_text);
    return relate4sort_fail(root, expr, -1);
  }
  if (r4data_list_build(&root->sort_data_list, top, expr, relate4sort_needed) < 0)
    return relate4sort_fail(root, expr, -1);
  if (!relate4sort_skips_sound(root)) {
    r4data_list_free(&root->sort_data_list);
    relate4sort_states_clear(root);
    if (relate4list_all(&root->sort_data_list, top) < 0) return relate4sort_fail(root, expr, -1);
  }
  root->sort_entry_len = static_cast<int16_t>(4 * root->sort_data_list.count);
  root->sort_buffer = static_cast<char *>(u4alloc_er(vexa, root->sort_entry_len));
  if (!root->sort_buffer) return relate4sort_fail(root, expr, -1);
  rc = sort4init_free(&root->sort, vexa, key_len, root->sort_entry_len, top);
  if (rc != 0) return relate4sort_fail(root, expr, rc);
  root->sort.compare = relate4sort_compare(expr);
  if (relate4sort_memory_max) root->sort.memory_max = relate4sort_memory_max;

  // A key shorter than the first (a trimmed text) is padded with blanks.
  char *padded = static_cast<char *>(u4alloc_er(vexa, key_len));
  if (!padded) return relate4sort_fail(root, expr, -1);
  rc = relate4top(top);
  int32_t h = 0;
  while (rc == 0) {
    relate4sort_fill(root);
    int16_t len = expr4key(expr, &key);
    if (len < 0) {
      rc = -1;
      break;
    }
    if (len < key_len) {
      std::memcpy(padded, key, static_cast<size_t>(len));
      std::memset(padded + len, ' ', static_cast<size_t>(key_len - len));
      key = padded;
    }
    if (sort4put(&root->sort, h, key, root->sort_buffer) < 0) {
      rc = -1;
      break;
    }
    h++;
    rc = relate4skip(top, 1);
  }
  u4free(padded);
  if (rc != stat4_eof) return relate4sort_fail(root, expr, rc == 0 ? -1 : rc);
  expr4free(expr);
  root->sort_count = h;
  root->sort_mode = 121;
  if (root->skip_backward && relate4sort_file_open(root) < 0) return relate4sort_fail(root, nullptr, -1);
  if (sort4get_init_free(&root->sort, top) != 0) return relate4sort_fail(root, nullptr, -1);
  root->sort_fetched = 0;
  root->sort_file_pos = 0;
  root->sort_position = 0;
  root->sort_at_end = 0;
  return 0;
}

void relate4sort_free(RELATE4ROOT *root, bool free_text) {
  sort4free(&root->sort);
  u4free(root->sort_buffer);
  root->sort_buffer = nullptr;
  relate4sort_file_close(root);
  if (root->sort_data_list.count > 0 || root->sort_mode != 0) relate4sort_states_clear(root);
  r4data_list_free(&root->sort_data_list);
  root->sort_entry_len = 0;
  root->sort_count = root->sort_fetched = root->sort_position = root->sort_file_pos = 0;
  root->sort_at_end = root->sort_exhausted = 0;
  root->sort_mode = 0;
  if (free_text) {
    u4free(root->sort_text);
    root->sort_text = nullptr;
  }
}

}  // namespace vexa

extern "C" int16_t relate4sort_set(RELATE4 *relate, const char *sort) {
  if (!relate || relate4failed(relate)) return -1;
  return relate4text_set(relate, &relate->root->sort_text, sort, "relate4sort_set()");
}
V4ALIAS(relate4sort_set, RELATE4SORT_SET)

extern "C" int16_t relate4sort_get_record(RELATE4ROOT *root, int32_t n) {
  if (!root || root->vexa->error_code < 0) return -1;
  if (n <= 0) return stat4_bof;
  root->sort_at_end = 0;
  if (n > root->sort_fetched) {
    while (n > root->sort_fetched) {
      if (root->sort_exhausted) {
        root->sort_at_end = 1;
        return stat4_eof;
      }
      int32_t rec = 0;
      void *key = nullptr;
      void *extra = nullptr;
      int16_t rc = sort4get(&root->sort, &rec, &key, &extra);
      if (rc == 1) {
        sort4free(&root->sort);
        root->sort_at_end = 1;
        root->sort_exhausted = 1;
        return stat4_eof;
      }
      if (rc != 0) {
        sort4free(&root->sort);
        return rc < 0 ? -1 : rc;
      }
      root->sort_fetched++;
      std::memcpy(root->sort_buffer, extra, static_cast<size_t>(root->sort_entry_len));
      if (root->skip_backward && relate4sort_file_append(root) < 0) return -1;
    }
  } else {
    if (!root->skip_backward || !root->sort_file_cache) return -1;
    if (relate4sort_file_read(root, (n - 1) * root->sort_entry_len) < 0) return -1;
  }
  const char *p = root->sort_buffer;
  for (auto *entry = static_cast<R4DATA_LIST *>(l4first(&root->sort_data_list)); entry;
       entry = static_cast<R4DATA_LIST *>(l4next(&root->sort_data_list, entry)), p += 4) {
    int32_t rec = relate4get_recno(p);
    if (rec == 0) {
      if (d4go_eof(entry->data) < 0) return -1;
    } else {
      int16_t rc = d4go(entry->data, rec);
      if (rc < 0) return -1;
      if (rc != 0) return rc;
    }
    entry->relate->is_read = 1;
  }
  return 0;
}
V4ALIAS(relate4sort_get_record, RELATE4SORT_GET_RECORD)

extern "C" int16_t relate4sort_next_record(RELATE4ROOT *root) {
  if (!root || root->vexa->error_code < 0) return -1;
  int16_t rc = relate4sort_get_record(root, root->sort_position + 1);
  if (rc == 0) root->sort_position++;
  if (rc == stat4_eof) root->sort_position = root->sort_count + 1;
  return rc;
}
V4ALIAS(relate4sort_next_record, RELATE4SORT_NEXT_RECORD)

// Before the first entry the position is 0, so that the next step forward gives entry 1.
extern "C" int16_t relate4sort_prev_record(RELATE4ROOT *root) {
  if (!root || root->vexa->error_code < 0) return -1;
  int16_t rc = relate4sort_get_record(root, root->sort_position - 1);
  if (rc == 0) root->sort_position--;
  if (rc == stat4_bof) root->sort_position = 0;
  return rc;
}
V4ALIAS(relate4sort_prev_record, RELATE4SORT_PREV_RECORD)

extern "C" int16_t r4data_list_add(LIST4 *list, VEXA4 *vexa, RELATE4 *relate) {
  if (!list || !vexa || !relate || vexa->error_code < 0) return -1;
  auto *entry = static_cast<R4DATA_LIST *>(u4alloc_free(vexa, sizeof(R4DATA_LIST)));
  if (!entry) {
    e4(vexa, err4_memory, "relate4sort()");
    return -1;
  }
  entry->data = relate->data;
  entry->relate = relate;
  l4add(list, entry);
  return 0;
}
V4ALIAS(r4data_list_add, R4DATA_LIST_ADD)

extern "C" int16_t r4data_list_find(LIST4 *list, RELATE4 *relate) {
  if (!list) return 0;
  for (auto *entry = static_cast<R4DATA_LIST *>(l4first(list)); entry;
       entry = static_cast<R4DATA_LIST *>(l4next(list, entry)))
    if (entry->relate == relate) return 1;
  return 0;
}
V4ALIAS(r4data_list_find, R4DATA_LIST_FIND)

extern "C" void r4data_list_free(LIST4 *list) {
  if (!list) return;
  while (auto *entry = static_cast<R4DATA_LIST *>(l4pop(list))) {
    entry->relate->sort_state = 0;
    u4free(entry);
  }
}
V4ALIAS(r4data_list_free, R4DATA_LIST_FREE)

extern "C" int16_t r4data_list_build(LIST4 *list, RELATE4 *relate, EXPR4 *expr, int16_t inherited) {
  if (!list || !relate || relate4failed(relate)) return -1;
  relate->sort_state = relate4sort_needed;
  bool needed = relate4expr_uses(expr, relate->data);
  int16_t below;
  if (needed) {
    below = relate4sort_needed;
  } else if (relate->relation_type == relate4scan) {
    below = relate4scan;
  } else {
    needed = inherited != relate4scan;
    below = inherited;
  }
  for (RELATE4 *slave = relate4first_slave(relate); slave; slave = relate4next_slave(relate, slave)) {
    int16_t rc = r4data_list_build(list, slave, expr, below);
    if (rc < 0) return -1;
    if (rc == 1) needed = true;
  }
  if (needed) return r4data_list_add(list, relate->vexa, relate) < 0 ? -1 : 1;
  if (relate->relation_type == relate4scan) relate->sort_state = relate4sort_skip;
  return 0;
}
V4ALIAS(r4data_list_build, R4DATA_LIST_BUILD)
