// The external sorter.
//
// Item (item_len bytes):   key (key_len) | record number (int32_t, as in memory) | extra
// Chunk (chunk_size bytes): LINK4 in `chunks` | item | item | ... (chunk_items items)
//
// Items collect in chunks; `items` points at each item slot. When the load is full (the
// chunks reach memory_max, or memory is refused and the free end of the pointer array has
// taken what it can hold) the load is sorted (in stretches that fit the processor's cache,
// merged as it is read) and its items written in order as one run to the spill file. A load
// that never filled is read from memory the same way. Reading merges the runs through one buffer per run carved from the
// chunks, the runs kept in a heap by their current items. When there are more runs than
// the buffers can serve at once, groups of runs are first merged into longer runs appended
// to the spill file, as many passes as needed, each pass merging as few runs at a time as
// that number of passes allows, so that the buffers stay as large as possible.
//
// Items are never aligned: record numbers are copied bytewise, and keys go to the compare
// routine as bytes.
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/export.h"
#include "file/file4.h"
#include "index/key4.h"
#include "index/sort4.h"
#include "platform/plat4.h"

namespace vexa {

namespace {
int16_t sort4relate_release_none(RELATE4 *) { return 0; }
}  // namespace

Sort4Hooks sort4hooks = {sort4relate_release_none};

namespace {

constexpr uint32_t k_chunk_head = sizeof(LINK4);
constexpr uint32_t k_rec_len = sizeof(int32_t);
constexpr uint32_t k_pointer_len = sizeof(char *);
constexpr uint32_t k_read_piece = 65535;   // the most one file read moves
constexpr uint32_t k_insertion_len = 16;   // ranges this short are sorted by insertion

// Blocks that may be larger than a single allocation of 65,535 bytes: the pointer array
// and the run tables. They go back with u4free.
void *sort4alloc_large(uint64_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX) return nullptr;
  return plat4().alloc(static_cast<size_t>(bytes));
}

int32_t sort4rec(const SORT4 *sort, const char *item) {
  int32_t rec;
  std::memcpy(&rec, item + sort->key_len, sizeof rec);
  return rec;
}

// Key, then record number.
int sort4item_cmp(const SORT4 *sort, const char *a, const char *b) {
  int rc = sort->compare(a, b, static_cast<uint16_t>(sort->key_len));
  if (rc != 0) return rc;
  int32_t ra = sort4rec(sort, a), rb = sort4rec(sort, b);
  return (ra > rb) - (ra < rb);
}

// ---- Sorting ----
//
// Quicksort with a three-way partition around the median of three, the smaller side done
// first and the larger kept on an explicit stack; short ranges by insertion, and ranges
// that recurse too deeply by heapsort. Every loop is bounded by the range itself, so a
// comparison that is not transitive (date keys equal within a tolerance) only leaves the
// order imperfect; it never reads outside the array. The elements are item pointers, or
// entries of a pointer and its key's prefix; cmp gives below, equal to or above 0.

template <typename T, typename Cmp>
void sort4insertion(T *v, size_t lo, size_t hi, Cmp &cmp) {
  for (size_t i = lo + 1; i < hi; ++i) {
    T item = v[i];
    size_t j = i;
    for (; j > lo && cmp(item, v[j - 1]) < 0; --j) v[j] = v[j - 1];
    v[j] = item;
  }
}

template <typename T, typename Cmp>
void sort4sift(T *v, size_t root, size_t n, Cmp &cmp) {
  for (;;) {
    size_t child = 2 * root + 1;
    if (child >= n) return;
    if (child + 1 < n && cmp(v[child], v[child + 1]) < 0) ++child;
    if (cmp(v[root], v[child]) >= 0) return;
    std::swap(v[root], v[child]);
    root = child;
  }
}

template <typename T, typename Cmp>
void sort4heapsort(T *v, size_t n, Cmp &cmp) {
  for (size_t i = n / 2; i-- > 0;) sort4sift(v, i, n, cmp);
  for (size_t end = n; end-- > 1;) {
    std::swap(v[0], v[end]);
    sort4sift(v, 0, end, cmp);
  }
}

template <typename T, typename Cmp>
void sort4quick(T *v, size_t n, Cmp &cmp) {
  struct Range {
    size_t lo, hi;
    int depth;
  };
  Range stack[64];
  int top = 0;
  int depth_max = 2;
  for (size_t m = n; m > 1; m >>= 1) depth_max += 2;
  Range r{0, n, 0};
  for (;;) {
    while (r.hi - r.lo > k_insertion_len) {
      if (r.depth >= depth_max) {
        sort4heapsort(v + r.lo, r.hi - r.lo, cmp);
        r.lo = r.hi;
        break;
      }
      // The median of the first, middle and last items becomes the pivot at lo.
      size_t mid = r.lo + (r.hi - r.lo) / 2, last = r.hi - 1;
      if (cmp(v[mid], v[r.lo]) < 0) std::swap(v[mid], v[r.lo]);
      if (cmp(v[last], v[mid]) < 0) {
        std::swap(v[last], v[mid]);
        if (cmp(v[mid], v[r.lo]) < 0) std::swap(v[mid], v[r.lo]);
      }
      std::swap(v[r.lo], v[mid]);
      T pivot = v[r.lo];
      // [lo, lt) below the pivot, [lt, i) equal to it, [gt, hi) above it.
      size_t lt = r.lo, i = r.lo + 1, gt = r.hi;
      while (i < gt) {
        int c = cmp(v[i], pivot);
        if (c < 0)
          std::swap(v[lt++], v[i++]);
        else if (c > 0)
          std::swap(v[i], v[--gt]);
        else
          ++i;
      }
      Range below{r.lo, lt, r.depth + 1}, above{gt, r.hi, r.depth + 1};
      bool below_smaller = lt - r.lo < r.hi - gt;
      stack[top++] = below_smaller ? above : below;
      r = below_smaller ? below : above;
    }
    if (r.hi > r.lo) sort4insertion(v, r.lo, r.hi, cmp);
    if (top == 0) return;
    r = stack[--top];
  }
}

// Sorts n item pointers by key, then record number.
void sort4pointers(const SORT4 *sort, char **v, size_t n) {
  auto cmp = [sort](const char *a, const char *b) { return sort4item_cmp(sort, a, b); };
  sort4quick(v, n, cmp);
}

// ---- Key prefixes ----
//
// For the comparisons of the library's own key types, the first bytes of a key give a 64-bit
// number in the same order: keys whose prefixes differ compare as their prefixes do, and
// only keys with equal prefixes need the comparison itself. Date keys (doubles compared
// within a tolerance) and an application's own comparisons have none.

using Sort4Prefix = uint64_t (*)(const char *key, int16_t len);

uint64_t sort4prefix_text(const char *key, int16_t len) {
  if (len >= 8) {
    uint64_t word;
    std::memcpy(&word, key, sizeof word);
    return __builtin_bswap64(word);
  }
  uint64_t p = 0;
  for (int16_t i = 0; i < len; ++i) p |= uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * i);
  return p;
}
uint64_t sort4prefix_text_desc(const char *key, int16_t len) { return ~sort4prefix_text(key, len); }
uint64_t sort4prefix_bcd(const char *key, int16_t) { return key4bcd_prefix(key); }
uint64_t sort4prefix_bcd_desc(const char *key, int16_t) { return ~key4bcd_prefix(key); }

Sort4Prefix sort4prefix_for(KEY4COMPARE compare) {
  if (compare == t4memcmp) return sort4prefix_text;
  if (compare == t4desc_memcmp) return sort4prefix_text_desc;
  if (compare == c4bcd_cmp) return sort4prefix_bcd;
  if (compare == t4desc_bcd_cmp) return sort4prefix_bcd_desc;
  return nullptr;
}

// An item pointer with its key's prefix, while a stretch is sorted.
struct Sort4Entry {
  uint64_t prefix;
  char *item;
};

// ---- Sorting a load in stretches ----
//
// A load is sorted in stretches of about k_piece_bytes of items and pointers, small enough
// for the processor's cache (with the keys' prefixes beside the pointers when the
// comparison has them), and the stretches are merged as the load is read through a tree of
// losers: piece_heap[0] is the stretch whose next item is smallest, piece_heap[t] (t from 1)
// the stretch that lost the match at node t, the stretches being the leaves count to
// 2 * count - 1 below it. Each item read replays the matches on its stretch's way up, one
// comparison a level. When the table of stretches cannot be had, the load is sorted whole
// and read from items_next.

constexpr uint32_t k_piece_bytes = 256 * 1024;
constexpr uint32_t k_piece_items_min = 256;

uint32_t sort4piece_items(const SORT4 *sort) {
  uint32_t n = k_piece_bytes / (uint32_t(sort->item_len) + k_pointer_len);
  return n < k_piece_items_min ? k_piece_items_min : n;
}

// The prefix of an item's key: of its bytes from prefix_skip on, which all keys of the load
// share before it.
uint64_t sort4prefix_of(const SORT4 *sort, Sort4Prefix prefix, const char *item) {
  return prefix(item + sort->prefix_skip, static_cast<int16_t>(sort->key_len - sort->prefix_skip));
}

// The prefix of the stretch's next item (0 without a prefix or at its end).
void sort4piece_load(SORT4 *sort, SORT4PIECE *piece, Sort4Prefix prefix) {
  piece->prefix = prefix && piece->next < piece->end ? sort4prefix_of(sort, prefix, sort->items[piece->next]) : 0;
}

// For text keys: the bytes every key of the load begins with, which no prefix need hold.
int16_t sort4common_len(const SORT4 *sort, Sort4Prefix prefix) {
  if (prefix != sort4prefix_text && prefix != sort4prefix_text_desc) return 0;
  uint32_t n = sort->items_used;
  if (n < 2) return 0;
  const char *first = sort->items[0];
  int16_t common = sort->key_len;
  for (uint32_t i = 1; i < n && common > 0; ++i) {
    const char *key = sort->items[i];
    int16_t m = 0;
    while (m < common && key[m] == first[m]) ++m;
    common = m;
  }
  return common;
}

// True when stretch a goes before stretch b: the stretch numbered pieces_open (the start of
// the tree) before all, a stretch read to its end after all, else by their next items.
bool sort4piece_before(const SORT4 *sort, uint32_t a, uint32_t b) {
  const uint32_t none = sort->pieces_open;
  if (a == none || b == none) return a == none && b != none;
  const SORT4PIECE &pa = sort->pieces[a], &pb = sort->pieces[b];
  if (pa.next == pa.end || pb.next == pb.end) return pb.next == pb.end && pa.next != pa.end;
  if (pa.prefix != pb.prefix) return pa.prefix < pb.prefix;
  int rc = sort4item_cmp(sort, sort->items[pa.next], sort->items[pb.next]);
  return rc != 0 ? rc < 0 : a < b;
}

// Replays the matches of stretch s from its leaf to the top.
void sort4piece_replay(SORT4 *sort, uint32_t s) {
  uint32_t *tree = sort->piece_heap;
  for (uint32_t t = (s + sort->pieces_open) / 2; t > 0; t /= 2)
    if (sort4piece_before(sort, tree[t], s)) std::swap(s, tree[t]);
  tree[0] = s;
}

// Room for count stretches; false when memory is refused.
bool sort4pieces_room(SORT4 *sort, uint32_t count) {
  if (count <= sort->pieces_max) return true;
  auto *pieces = static_cast<SORT4PIECE *>(sort4alloc_large(uint64_t{count} * sizeof(SORT4PIECE)));
  auto *tree = static_cast<uint32_t *>(sort4alloc_large(uint64_t{count} * sizeof(uint32_t)));
  if (!pieces || !tree) {
    u4free(pieces);
    u4free(tree);
    return false;
  }
  u4free(sort->pieces);
  u4free(sort->piece_heap);
  sort->pieces = pieces;
  sort->piece_heap = tree;
  sort->pieces_max = count;
  return true;
}

// Sorts the n pointers at v, with the help of the keys' prefixes when entries (room for n)
// is given.
void sort4stretch(const SORT4 *sort, char **v, uint32_t n, Sort4Prefix prefix, Sort4Entry *entries) {
  if (!entries) {
    sort4pointers(sort, v, n);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) entries[i] = Sort4Entry{sort4prefix_of(sort, prefix, v[i]), v[i]};
  auto cmp = [sort](const Sort4Entry &a, const Sort4Entry &b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    return sort4item_cmp(sort, a.item, b.item);
  };
  sort4quick(entries, n, cmp);
  for (uint32_t i = 0; i < n; ++i) v[i] = entries[i].item;
}

// Sorts the items_used items in memory for reading them with sort4load_next.
void sort4order(SORT4 *sort) {
  uint32_t n = sort->items_used, per = sort4piece_items(sort);
  uint32_t count = n / per + (n % per != 0);
  sort->items_next = 0;
  sort->pieces_open = 0;
  Sort4Prefix prefix = sort4prefix_for(sort->compare);
  sort->prefix_skip = sort4common_len(sort, prefix);
  uint32_t stretch = count < 2 ? n : per;
  auto *entries = prefix && stretch > k_insertion_len
                      ? static_cast<Sort4Entry *>(sort4alloc_large(uint64_t{stretch} * sizeof(Sort4Entry)))
                      : nullptr;
  if (count < 2 || !sort4pieces_room(sort, count)) {
    sort4stretch(sort, sort->items, n, prefix, n <= stretch ? entries : nullptr);
    u4free(entries);
    return;
  }
  for (uint32_t p = 0; p < count; ++p) {
    uint32_t first = p * per, end = n - first < per ? n : first + per;
    sort4stretch(sort, sort->items + first, end - first, prefix, entries);
    sort->pieces[p] = SORT4PIECE{first, end, 0};
    sort4piece_load(sort, &sort->pieces[p], prefix);
    sort->piece_heap[p] = count;
  }
  u4free(entries);
  sort->pieces_open = count;
  for (uint32_t p = count; p-- > 0;) sort4piece_replay(sort, p);
}

// The next item of the sorted load, or nullptr after the last.
const char *sort4load_next(SORT4 *sort) {
  if (!sort->items || sort->items_next >= sort->items_used) return nullptr;
  if (sort->pieces_open == 0) return sort->items[sort->items_next++];
  uint32_t top = sort->piece_heap[0];
  SORT4PIECE *piece = &sort->pieces[top];
  const char *item = sort->items[piece->next++];
  sort->items_next++;
  // The stretch's item after the next one is wanted when this stretch next comes up, by
  // then from the processor's cache.
  if (piece->next + 1 < piece->end) __builtin_prefetch(sort->items[piece->next + 1]);
  sort4piece_load(sort, piece, sort4prefix_for(sort->compare));
  sort4piece_replay(sort, top);
  return item;
}

// ---- Memory ----

// Items a load may hold under memory_max, a whole number of chunks (at least one).
uint32_t sort4items_limit(const SORT4 *sort) {
  uint64_t per_chunk = sort->chunk_size + uint64_t{sort->chunk_items} * k_pointer_len;
  uint64_t chunks = sort->memory_max / per_chunk;
  if (chunks < 1) chunks = 1;
  uint64_t limit = chunks * sort->chunk_items;
  return static_cast<uint32_t>(limit < UINT32_MAX / 2 ? limit : UINT32_MAX / 2);
}

// Gives the pointer array room for wanted pointers; false when memory is refused.
bool sort4grow_pointers(SORT4 *sort, uint32_t wanted) {
  if (wanted <= sort->items_max) return true;
  uint64_t capacity = uint64_t{sort->items_max} * 2;
  if (capacity < wanted) capacity = wanted;
  if (capacity > sort->items_limit) capacity = sort->items_limit < wanted ? wanted : sort->items_limit;
  char **grown = static_cast<char **>(sort4alloc_large(capacity * k_pointer_len));
  if (!grown) return false;
  if (sort->items) std::memcpy(grown, sort->items, uint64_t{sort->items_ready} * k_pointer_len);
  u4free(sort->items);
  sort->items = grown;
  sort->items_max = static_cast<uint32_t>(capacity);
  return true;
}

// One more chunk of item slots while the load may grow. When memory is refused, the free
// end of the pointer array holds as many items as fit beside their pointers, and the load
// grows no more.
void sort4take_memory(SORT4 *sort) {
  if (!sort->grow_ok) return;
  sort->items_limit = sort4items_limit(sort);
  if (sort->items_ready >= sort->items_limit) return;
  if (sort4grow_pointers(sort, sort->items_ready + sort->chunk_items)) {
    if (char *chunk = static_cast<char *>(u4alloc_free(sort->vexa, sort->chunk_size))) {
      l4add(&sort->chunks, chunk);
      sort->chunk_count++;
      for (uint32_t i = 0; i < sort->chunk_items; ++i)
        sort->items[sort->items_ready++] = chunk + k_chunk_head + i * uint32_t(sort->item_len);
      return;
    }
  }
  sort->grow_ok = 0;
  uint64_t free_bytes = uint64_t{sort->items_max - sort->items_ready} * k_pointer_len;
  uint32_t fit = static_cast<uint32_t>(free_bytes / (sort->item_len + k_pointer_len));
  if (fit == 0) return;
  char *area = reinterpret_cast<char *>(sort->items + sort->items_ready + fit);
  for (uint32_t i = 0; i < fit; ++i) sort->items[sort->items_ready++] = area + i * uint32_t(sort->item_len);
  sort->items_max = sort->items_ready;
}

// Frees what the failure left, keeping the failure's code.
int16_t sort4fail(SORT4 *sort, int16_t rc) {
  VEXA4 *vexa = sort->vexa;
  int16_t code = vexa && vexa->error_code < 0 ? vexa->error_code : rc;
  sort4free(sort);
  return code < 0 ? code : -1;
}

int16_t sort4memory_error(SORT4 *sort) {
  VEXA4 *vexa = sort->vexa;
  sort4free(sort);
  e4(vexa, err4_memory, "Sorting");
  return -1;
}

// ---- Runs on the spill file ----

// Room in run_table for one more run; false when memory is refused.
bool sort4grow_runs(SORT4 *sort) {
  if (sort->run_count < sort->run_table_max) return true;
  int64_t capacity = sort->run_table_max < 64 ? 64 : int64_t{sort->run_table_max} * 2;
  if (capacity > INT32_MAX) return false;
  SORT4RUN *grown = static_cast<SORT4RUN *>(sort4alloc_large(uint64_t(capacity) * sizeof(SORT4RUN)));
  if (!grown) return false;
  if (sort->run_table) std::memcpy(grown, sort->run_table, uint64_t(sort->run_count) * sizeof(SORT4RUN));
  u4free(sort->run_table);
  sort->run_table = grown;
  sort->run_table_max = static_cast<int32_t>(capacity);
  return true;
}

// Positions in the spill file are 32-bit: a sort that would write past 2 GiB fails.
int16_t sort4spill_room(SORT4 *sort, uint64_t bytes) {
  if (sort->spill_len + bytes <= INT32_MAX) return 0;
  return e4describe(sort->vexa, err4_write, "Sorting", "File Name:", sort->spill_name);
}

// Sorts the items in memory and writes them as the next run.
int16_t sort4write_run(SORT4 *sort) {
  VEXA4 *vexa = sort->vexa;
  if (!sort4grow_runs(sort)) return err4_memory;
  uint64_t bytes = uint64_t{sort->items_used} * uint32_t(sort->item_len);
  if (sort4spill_room(sort, bytes) < 0) return -1;
  sort4order(sort);
  if (sort->run_count == 0) {
    if (file4temp_nowait(&sort->spill_file, vexa, sort->spill_name, 1) < 0) return -1;
    file4seq_write_init(&sort->spill_writer, &sort->spill_file, 0, sort->spill_buffer,
                        sort->spill_buffer ? vexa->sort_buffer_size : 0);
  }
  while (const char *item = sort4load_next(sort))
    if (file4seq_write(&sort->spill_writer, item, static_cast<uint16_t>(sort->item_len)) < 0) return -1;
  SORT4RUN &run = sort->run_table[sort->run_count];
  run = SORT4RUN{};
  run.offset = static_cast<int32_t>(sort->spill_len);
  run.end = static_cast<int32_t>(sort->spill_len + bytes);
  run.run = sort->run_count++;
  sort->spill_len += static_cast<uint32_t>(bytes);
  sort->items_used = 0;
  sort->items_next = 0;
  return 0;
}

// Fills the run's buffer from its next bytes: 0, 1 when the run has no more, or negative.
int16_t sort4run_load(SORT4 *sort, SORT4RUN *run) {
  run->position = run->held = 0;
  if (run->offset >= run->end) return 1;
  uint32_t want = static_cast<uint32_t>(run->end - run->offset);
  if (want > sort->run_buffer_bytes) want = sort->run_buffer_bytes;
  for (uint32_t done = 0; done < want;) {
    uint32_t piece = want - done < k_read_piece ? want - done : k_read_piece;
    int16_t rc = file4read_all(&sort->spill_file, run->offset + static_cast<int32_t>(done),
                               run->buffer + done, static_cast<uint16_t>(piece));
    if (rc < 0) return rc;
    done += piece;
  }
  run->held = want;
  run->offset += static_cast<int32_t>(want);
  return 0;
}

const char *sort4current(const SORT4RUN *run) { return run->buffer + run->position; }

bool sort4run_before(const SORT4 *sort, const SORT4RUN *a, const SORT4RUN *b) {
  int rc = sort4item_cmp(sort, sort4current(a), sort4current(b));
  return rc != 0 ? rc < 0 : a->run < b->run;
}

void sort4heap_down(SORT4 *sort, int32_t root) {
  SORT4RUN **heap = sort->run_heap;
  int32_t n = sort->runs_open;
  for (;;) {
    int32_t child = 2 * root + 1;
    if (child >= n) return;
    if (child + 1 < n && sort4run_before(sort, heap[child + 1], heap[child])) ++child;
    if (!sort4run_before(sort, heap[child], heap[root])) return;
    std::swap(heap[root], heap[child]);
    root = child;
  }
}

// Loads the first buffer of `count` runs from run_table[first] on, each into its buffer, and
// orders them.
int16_t sort4heap_start(SORT4 *sort, int32_t first, int32_t count, char *const *buffers) {
  sort->runs_open = 0;
  sort->top_given = 0;
  for (int32_t k = 0; k < count; ++k) {
    SORT4RUN *run = &sort->run_table[first + k];
    run->buffer = buffers[k];
    int16_t rc = sort4run_load(sort, run);
    if (rc < 0) return rc;
    if (rc == 0) sort->run_heap[sort->runs_open++] = run;
  }
  for (int32_t i = sort->runs_open / 2; i-- > 0;) sort4heap_down(sort, i);
  return 0;
}

// Moves the smallest run on to its next item.
int16_t sort4heap_advance(SORT4 *sort) {
  SORT4RUN *run = sort->run_heap[0];
  run->position += static_cast<uint32_t>(sort->item_len);
  if (run->position >= run->held) {
    int16_t rc = sort4run_load(sort, run);
    if (rc < 0) return rc;
    if (rc == 1) sort->run_heap[0] = sort->run_heap[--sort->runs_open];
  }
  sort4heap_down(sort, 0);
  return 0;
}

// Merges `count` runs from run_table[first] on into one run at the end of the spill file.
int16_t sort4merge_group(SORT4 *sort, int32_t first, int32_t count, char *const *buffers, SORT4RUN *out) {
  *out = SORT4RUN{};
  out->offset = static_cast<int32_t>(sort->spill_len);
  uint64_t bytes = 0;
  for (int32_t k = 0; k < count; ++k)
    bytes += uint64_t(sort->run_table[first + k].end - sort->run_table[first + k].offset);
  if (sort4spill_room(sort, bytes) < 0) return -1;
  int16_t rc = sort4heap_start(sort, first, count, buffers);
  while (rc == 0 && sort->runs_open > 0) {
    if (file4seq_write(&sort->spill_writer, sort4current(sort->run_heap[0]),
                       static_cast<uint16_t>(sort->item_len)) < 0)
      return -1;
    rc = sort4heap_advance(sort);
  }
  if (rc < 0) return rc;
  sort->spill_len += static_cast<uint32_t>(bytes);
  out->end = static_cast<int32_t>(sort->spill_len);
  return 0;
}

uint64_t sort4power(uint64_t base, int exponent, uint64_t cap) {
  uint64_t result = 1;
  for (int i = 0; i < exponent && result < cap; ++i) result *= base;
  return result;
}

// How many runs one merge reads at once: as few as the least number of passes allows.
int32_t sort4fan_in(uint64_t runs, uint64_t buffers_max) {
  uint64_t fan_max = runs < buffers_max ? runs : buffers_max;
  if (fan_max < 2) return static_cast<int32_t>(fan_max);
  int passes = 1;
  while (sort4power(fan_max, passes, runs) < runs) ++passes;
  uint64_t fan = 2;
  while (fan < fan_max && sort4power(fan, passes, runs) < runs) ++fan;
  return static_cast<int32_t>(fan);
}

// The read buffers of `fan` runs carved from the chunks, `per_chunk` to a chunk.
void sort4carve_buffers(SORT4 *sort, char **buffers, int32_t fan, uint32_t per_chunk) {
  char *chunk = static_cast<char *>(l4first(&sort->chunks));
  for (int32_t k = 0; k < fan; ++k) {
    uint32_t slot = static_cast<uint32_t>(k) % per_chunk;
    if (k > 0 && slot == 0) chunk = static_cast<char *>(l4next(&sort->chunks, chunk));
    buffers[k] = chunk + k_chunk_head + slot * sort->run_buffer_bytes;
  }
}

// Merges groups of `fan` runs into longer runs until no more than `fan` remain.
int16_t sort4merge_passes(SORT4 *sort, int32_t fan, char *const *buffers) {
  while (sort->run_count > fan) {
    int32_t count = (sort->run_count + fan - 1) / fan;
    SORT4RUN *merged = static_cast<SORT4RUN *>(sort4alloc_large(uint64_t(count) * sizeof(SORT4RUN)));
    if (!merged) return err4_memory;
    for (int32_t g = 0, out = 0; g < sort->run_count; g += fan, ++out) {
      int32_t n = sort->run_count - g < fan ? sort->run_count - g : fan;
      int16_t rc = n == 1 ? 0 : sort4merge_group(sort, g, n, buffers, &merged[out]);
      if (n == 1) merged[out] = sort->run_table[g];
      if (rc < 0) {
        u4free(merged);
        return rc;
      }
      merged[out].run = out;
    }
    if (file4seq_write_flush(&sort->spill_writer) < 0) {
      u4free(merged);
      return -1;
    }
    u4free(sort->run_table);
    sort->run_table = merged;
    sort->run_count = sort->run_table_max = count;
  }
  return 0;
}

}  // namespace
}  // namespace vexa

using namespace vexa;

extern "C" int16_t sort4init_set(SORT4 *sort, VEXA4 *vexa, int16_t key_len, int16_t extra_len) {
  std::memset(sort, 0, sizeof *sort);
  sort->vexa = vexa;
  sort->spill_file.hand = -1;
  if (!vexa || vexa->error_code < 0) return -1;
  int32_t item_len = int32_t{key_len} + extra_len + int32_t{k_rec_len};
  if (key_len < 0 || extra_len < 0 || item_len > INT16_MAX) {
    e4(vexa, err4_parm, "sort4init()");
    return -1;
  }
  sort->compare = t4memcmp;
  sort->key_len = key_len;
  sort->extra_len = extra_len;
  sort->extra_offset = static_cast<int16_t>(key_len + k_rec_len);
  sort->item_len = static_cast<int16_t>(item_len);
  uint32_t chunk_size = vexa->sort_chunk_size;
  if (chunk_size < k_chunk_head + uint32_t(item_len)) chunk_size = k_chunk_head + uint32_t(item_len);
  sort->chunk_size = static_cast<uint16_t>(chunk_size);
  sort->chunk_items = (chunk_size - k_chunk_head) / uint32_t(item_len);
  sort->memory_max = sort4memory_default;
  sort->grow_ok = 1;
  return 0;
}
V4ALIAS(sort4init_set, SORT4INIT_SET)

extern "C" int16_t sort4init_alloc(SORT4 *sort) {
  VEXA4 *vexa = sort->vexa;
  if (vexa->sort_buffer_size > 0) {
    sort->spill_buffer = static_cast<char *>(u4alloc_free(vexa, vexa->sort_buffer_size));
    if (!sort->spill_buffer) return err4_memory;
  }
  sort->items_limit = sort4items_limit(sort);
  if (!sort4grow_pointers(sort, sort->chunk_items)) return err4_memory;
  return 0;
}
V4ALIAS(sort4init_alloc, SORT4INIT_ALLOC)

extern "C" int16_t sort4init(SORT4 *sort, VEXA4 *vexa, int16_t key_len, int16_t extra_len) {
  if (!sort) return -1;
  if (sort4init_set(sort, vexa, key_len, extra_len) < 0) return -1;
  if (sort4init_alloc(sort) != 0) return sort4memory_error(sort);
  return 0;
}
V4ALIAS(sort4init, SORT4INIT)

extern "C" int16_t sort4init_free(SORT4 *sort, VEXA4 *vexa, int16_t key_len, int16_t extra_len,
                                  RELATE4 *relate) {
  for (;;) {
    if (sort4init_set(sort, vexa, key_len, extra_len) < 0) return -1;
    if (sort4init_alloc(sort) == 0) return 0;
    sort4free(sort);
    if (!sort4hooks.relate_release(relate)) return sort4memory_error(sort);
  }
}
V4ALIAS(sort4init_free, SORT4INIT_FREE)

extern "C" int16_t sort4put(SORT4 *sort, int32_t rec, const void *key, const void *extra) {
  VEXA4 *vexa = sort->vexa;
  if (!vexa || vexa->error_code < 0 || sort->item_len == 0 || !sort->items) return -1;
  if (sort->items_used >= sort->items_ready) sort4take_memory(sort);
  if (sort->items_used >= sort->items_ready) {
    if (sort->items_ready == 0) return sort4memory_error(sort);
    int16_t rc = sort4write_run(sort);
    if (rc == err4_memory) return sort4memory_error(sort);
    if (rc < 0) return sort4fail(sort, rc);
  }
  char *item = sort->items[sort->items_used++];
  std::memcpy(item, key, static_cast<size_t>(sort->key_len));
  std::memcpy(item + sort->key_len, &rec, sizeof rec);
  if (sort->extra_len > 0) std::memcpy(item + sort->extra_offset, extra, static_cast<size_t>(sort->extra_len));
  return 0;
}
V4ALIAS(sort4put, SORT4PUT)

extern "C" void sort4get_mem_init(SORT4 *sort) {
  if (sort->items) sort4order(sort);
}
V4ALIAS(sort4get_mem_init, SORT4GET_MEM_INIT)

extern "C" int16_t sort4spools_init(SORT4 *sort, int16_t flag) {
  VEXA4 *vexa = sort->vexa;
  if (!vexa || vexa->error_code < 0 || sort->item_len == 0) return -1;
  if (flag == 0 && sort->items) {
    if (sort->items_used > 0) {
      int16_t rc = sort4write_run(sort);
      if (rc < 0) return rc;
    }
    if (file4seq_write_flush(&sort->spill_writer) < 0) return -1;
    u4free(sort->items);
    sort->items = nullptr;
    sort->items_max = sort->items_ready = sort->items_used = 0;
  }
  if (sort->chunk_count == 0) {
    char *chunk = static_cast<char *>(u4alloc_free(vexa, sort->chunk_size));
    if (!chunk) return err4_memory;
    l4add(&sort->chunks, chunk);
    sort->chunk_count = 1;
  }
  uint64_t slots = uint64_t(sort->chunk_count) * sort->chunk_items;
  int32_t fan = sort4fan_in(uint64_t(sort->run_count), slots);
  if (fan < 1 || (fan < 2 && sort->run_count > 1)) return err4_memory;
  uint32_t per_chunk = static_cast<uint32_t>((fan + sort->chunk_count - 1) / sort->chunk_count);
  sort->run_buffer_bytes = sort->chunk_items / per_chunk * uint32_t(sort->item_len);

  u4free(sort->run_heap);
  sort->run_heap = static_cast<SORT4RUN **>(sort4alloc_large(uint64_t(fan) * sizeof(SORT4RUN *)));
  char **buffers = static_cast<char **>(sort4alloc_large(uint64_t(fan) * sizeof(char *)));
  int16_t rc = sort->run_heap && buffers ? 0 : err4_memory;
  if (rc == 0) {
    sort4carve_buffers(sort, buffers, fan, per_chunk);
    rc = sort4merge_passes(sort, fan, buffers);
  }
  if (rc == 0) {
    u4free(sort->spill_buffer);
    sort->spill_buffer = nullptr;
    rc = sort4heap_start(sort, 0, sort->run_count, buffers);
  }
  u4free(buffers);
  if (rc == err4_memory) {
    u4free(sort->run_heap);
    sort->run_heap = nullptr;
  }
  return rc;
}
V4ALIAS(sort4spools_init, SORT4SPOOLS_INIT)

extern "C" int16_t sort4get_init(SORT4 *sort) {
  VEXA4 *vexa = sort->vexa;
  if (!vexa || vexa->error_code < 0 || sort->item_len == 0) return -1;
  if (sort->run_count == 0) {
    sort4get_mem_init(sort);
    u4free(sort->spill_buffer);
    sort->spill_buffer = nullptr;
    return 0;
  }
  int16_t rc = sort4spools_init(sort, 0);
  if (rc == err4_memory) return sort4memory_error(sort);
  return rc < 0 ? sort4fail(sort, rc) : 0;
}
V4ALIAS(sort4get_init, SORT4GET_INIT)

extern "C" int16_t sort4get_init_free(SORT4 *sort, RELATE4 *relate) {
  for (;;) {
    VEXA4 *vexa = sort->vexa;
    if (!vexa || vexa->error_code < 0 || sort->item_len == 0) return -1;
    if (sort->run_count == 0) return sort4get_init(sort);
    int16_t rc = sort4spools_init(sort, 0);
    if (rc == 0) return 0;
    if (rc != err4_memory) return sort4fail(sort, rc);
    if (!sort4hooks.relate_release(relate)) return sort4memory_error(sort);
  }
}
V4ALIAS(sort4get_init_free, SORT4GET_INIT_FREE)

extern "C" int16_t sort4get(SORT4 *sort, int32_t *rec, void **key, void **extra) {
  VEXA4 *vexa = sort->vexa;
  if (vexa && vexa->error_code < 0) return -1;
  if (!vexa || sort->item_len == 0) return 1;
  const char *item;
  if (sort->run_count == 0) {
    item = sort4load_next(sort);
    if (!item) {
      sort4free(sort);
      return 1;
    }
  } else {
    if (!sort->run_heap) return -1;  // sort4get_init has not run
    if (sort->top_given) {
      int16_t rc = sort4heap_advance(sort);
      if (rc < 0) {
        sort4fail(sort, rc);
        return -1;
      }
      sort->top_given = 0;
    }
    if (sort->runs_open == 0) {
      sort4free(sort);
      return 1;
    }
    item = sort4current(sort->run_heap[0]);
    sort->top_given = 1;
  }
  *rec = sort4rec(sort, item);
  *key = const_cast<char *>(item);
  *extra = const_cast<char *>(item + sort->extra_offset);
  return 0;
}
V4ALIAS(sort4get, SORT4GET)

extern "C" int16_t sort4free(SORT4 *sort) {
  if (!sort) return -1;
  VEXA4 *vexa = sort->vexa;
  u4free(sort->run_table);
  u4free(sort->run_heap);
  u4free(sort->pieces);
  u4free(sort->piece_heap);
  u4free(sort->items);
  u4free(sort->spill_buffer);
  while (void *chunk = l4pop(&sort->chunks)) u4free(chunk);
  int16_t rc = file4close(&sort->spill_file) < 0 ? -1 : 0;
  std::memset(sort, 0, sizeof *sort);
  sort->vexa = vexa;
  sort->spill_file.hand = -1;
  return rc;
}
V4ALIAS(sort4free, SORT4FREE)
