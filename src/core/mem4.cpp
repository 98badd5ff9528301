// Pools of equal-sized units, shared library-wide between records of the same size.
//
// A chunk is one allocation:          A header block is one allocation:
//   LINK4        (in the pool's chunks)  LINK4        (in pool_header_blocks)
//   unit 0                               MEM4 x 10    (each in pool_headers_free or
//   unit 1 ...   back to back                          pools_in_use)
//
// A free unit uses its first bytes as its LINK4 in free_units. Units are laid out with a
// stride of unit_size rounded up to the platform's strictest alignment (and never below a
// LINK4), so every unit is naturally aligned.
//
// The registry and every pool are shared by all contexts, on whatever thread each runs: one
// mutex guards them all. It is never held while memory is taken from or given back to the
// platform (u4alloc_free may stop and restart a context's cache), so it guards list work only.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/export.h"
#include "core/mem4.h"
#include "platform/plat4.h"

namespace vexa {
namespace {

Mem4Registry g_registry;  // zero: three empty lists
// Guards g_registry and the lists and counts of every pool. A constant-initialised mutex, so
// the load and the end of the library (outside the order of other initialisers) may use it.
std::mutex g_mem4_mutex;
using Mem4Lock = std::unique_lock<std::mutex>;

constexpr int k_headers_per_block = 10;
constexpr size_t k_chunk_max = 65535;  // the single-allocation limit

size_t mem4stride(uint16_t unit_size) {
  size_t size = unit_size < sizeof(LINK4) ? sizeof(LINK4) : unit_size;
  constexpr size_t align = alignof(std::max_align_t);
  return (size + align - 1) / align * align;
}

// Units in the next chunk, cut to what one allocation can hold; 0 when not even one fits.
size_t mem4chunk_units(const MEM4 *pool) {
  int16_t wanted = pool->chunks.count == 0 ? pool->first_units : pool->expand_units;
  size_t units = wanted < 1 ? 1 : static_cast<size_t>(wanted);
  size_t fit = (k_chunk_max - sizeof(LINK4)) / mem4stride(pool->unit_size);
  return units < fit ? units : fit;
}

// A zeroed header in pools_in_use, or nullptr when no header is free. Called under the lock.
MEM4 *mem4take_header() {
  MEM4 *pool = static_cast<MEM4 *>(l4pop(&g_registry.pool_headers_free));
  if (!pool) return nullptr;
  std::memset(pool, 0, sizeof(*pool));
  l4add(&g_registry.pools_in_use, pool);
  return pool;
}

// Frees the allocations of a list that no pool or registry refers to any more.
void mem4free_list(LIST4 *list) {
  while (void *block = l4pop(list)) u4free(block);
}

// Moves every link of from to the end of to.
void mem4move_list(LIST4 *to, LIST4 *from) {
  while (void *link = l4pop(from)) l4add(to, link);
}

// One more chunk, its memory taken through the context that asks for a unit (a shared pool
// has no context of its own). Called under the lock, which is let go while the chunk is
// allocated.
void *mem4alloc_chunk_for(MEM4 *pool, VEXA4 *vexa, Mem4Lock &lock) {
  size_t units = mem4chunk_units(pool);
  if (units == 0) return nullptr;
  size_t stride = mem4stride(pool->unit_size);
  lock.unlock();
  char *chunk = static_cast<char *>(
      u4alloc_free(vexa, static_cast<int32_t>(sizeof(LINK4) + units * stride)));
  lock.lock();
  if (!chunk) return nullptr;
  for (size_t i = 0; i < units; ++i) l4add(&pool->free_units, chunk + sizeof(LINK4) + i * stride);
  l4add(&pool->chunks, chunk);
  return chunk;
}

}  // namespace

const Mem4Registry &mem4registry() { return g_registry; }

}  // namespace vexa

using namespace vexa;

extern "C" void mem4init(void) {
  Mem4Lock lock(g_mem4_mutex);
  std::memset(&g_registry, 0, sizeof(g_registry));
}
V4ALIAS(mem4init, MEM4INIT)

extern "C" void mem4reset(void) {
  LIST4 blocks = {};
  {
    Mem4Lock lock(g_mem4_mutex);
    for (void *p = l4first(&g_registry.pools_in_use); p; p = l4next(&g_registry.pools_in_use, p))
      mem4move_list(&blocks, &static_cast<MEM4 *>(p)->chunks);
    mem4move_list(&blocks, &g_registry.pool_header_blocks);
    std::memset(&g_registry, 0, sizeof(g_registry));
  }
  mem4free_list(&blocks);
}
V4ALIAS(mem4reset, MEM4RESET)

// A pool that gains a second user belongs to no single context any more: its vexa is
// cleared, so that it never refers to a context that has ended while the pool lives on.
extern "C" MEM4 *mem4create(VEXA4 *vexa, int16_t first_units, uint16_t unit_size,
                            int16_t expand_units, int16_t is_private) {
  if (vexa && vexa->error_code < 0) return nullptr;
  Mem4Lock lock(g_mem4_mutex);
  if (!is_private) {
    LIST4 *in_use = &g_registry.pools_in_use;
    for (void *p = l4first(in_use); p; p = l4next(in_use, p)) {
      MEM4 *pool = static_cast<MEM4 *>(p);
      if (pool->unit_size != unit_size || pool->users <= 0) continue;
      if (first_units > pool->first_units) pool->first_units = first_units;
      if (expand_units > pool->expand_units) pool->expand_units = expand_units;
      pool->users++;
      pool->vexa = nullptr;
      return pool;
    }
  }
  MEM4 *pool = mem4take_header();
  if (!pool) {
    // Carve a new header block; another thread may have made a pool of this size meanwhile,
    // which is then one more pool of the size, as when the first was private.
    lock.unlock();
    char *block = static_cast<char *>(
        u4alloc_free(vexa, sizeof(LINK4) + k_headers_per_block * sizeof(MEM4)));
    if (!block) {
      if (vexa) e4set(vexa, err4_memory);
      return nullptr;
    }
    lock.lock();
    MEM4 *headers = reinterpret_cast<MEM4 *>(block + sizeof(LINK4));
    for (int i = 0; i < k_headers_per_block; ++i) l4add(&g_registry.pool_headers_free, &headers[i]);
    l4add(&g_registry.pool_header_blocks, block);
    pool = mem4take_header();
  }
  pool->first_units = first_units;
  pool->unit_size = unit_size;
  pool->expand_units = expand_units;
  pool->users = is_private ? -1 : 1;
  pool->vexa = vexa;
  return pool;
}
V4ALIAS(mem4create, MEM4CREATE)

extern "C" void *mem4alloc_chunk(MEM4 *pool) {
  if (!pool) return nullptr;
  Mem4Lock lock(g_mem4_mutex);
  return mem4alloc_chunk_for(pool, pool->vexa, lock);
}
V4ALIAS(mem4alloc_chunk, MEM4ALLOC_CHUNK)

extern "C" void *mem4alloc2(MEM4 *pool, VEXA4 *vexa) {
  if (!pool) return nullptr;
  if (vexa && vexa->error_code < 0) return nullptr;
  Mem4Lock lock(g_mem4_mutex);
  VEXA4 *owner = vexa ? vexa : pool->vexa;
  void *unit = l4pop(&pool->free_units);
  if (!unit && mem4alloc_chunk_for(pool, owner, lock)) unit = l4pop(&pool->free_units);
  uint16_t unit_size = pool->unit_size;
  lock.unlock();
  if (!unit) {
    if (owner) e4set(owner, err4_memory);
    return nullptr;
  }
  std::memset(unit, 0, unit_size);
  return unit;
}
V4ALIAS(mem4alloc2, MEM4ALLOC2)

extern "C" void *mem4alloc(MEM4 *pool) { return mem4alloc2(pool, nullptr); }
V4ALIAS(mem4alloc, MEM4ALLOC)

extern "C" void *mem4create_alloc(VEXA4 *vexa, MEM4 **pool, int16_t first_units,
                                  uint16_t unit_size, int16_t expand_units, int16_t is_private) {
  if (!*pool) {
    *pool = mem4create(vexa, first_units, unit_size, expand_units, is_private);
    if (!*pool) return nullptr;
  }
  return mem4alloc2(*pool, vexa);
}
V4ALIAS(mem4create_alloc, MEM4CREATE_ALLOC)

extern "C" void mem4free(MEM4 *pool, void *unit) {
  if (!pool || !unit) return;
  Mem4Lock lock(g_mem4_mutex);
  l4add(&pool->free_units, unit);
}
V4ALIAS(mem4free, MEM4FREE)

// A header already back on pool_headers_free has users 0; releasing it again does nothing.
extern "C" void mem4release(MEM4 *pool) {
  if (!pool) return;
  LIST4 chunks;  // the pool's chunks, freed once the lock is let go
  {
    Mem4Lock lock(g_mem4_mutex);
    if (pool->users == 0) return;
    pool->users--;
    if (pool->users > 0) return;
    pool->users = 0;
    chunks = pool->chunks;
    pool->chunks = LIST4{};
    l4remove(&g_registry.pools_in_use, pool);
    l4add(&g_registry.pool_headers_free, pool);
  }
  mem4free_list(&chunks);
}
V4ALIAS(mem4release, MEM4RELEASE)

// Library load empties the registry; the end frees every chunk and header block, whatever
// contexts still exist. The load runs before any other initialiser of the library. The end
// runs at exit (or when the library is unloaded), before the platform's own end: the
// platform is built first, so its end is registered earlier and comes later.
namespace {
void lib4_unload() { mem4reset(); }

__attribute__((constructor(101))) void lib4_load() {
  mem4init();
  plat4_posix();
  std::atexit(lib4_unload);
}
}  // namespace
