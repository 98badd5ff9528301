// DATA_LIST4: a small growable array of relation nodes, used by the query's terms to name the
// nodes that must be read to evaluate them.
#include "core/export.h"
#include "relate/relate4.h"

namespace {
constexpr uint16_t data_list4grow = 5;
}

extern "C" int16_t data_list4add(DATA_LIST4 *list, VEXA4 *vexa, RELATE4 *relate) {
  if (!list || vexa->error_code < 0) return -1;
  // A null node or one already listed counts as success, which keeps the entries distinct.
  if (!relate || data_list4is_in(list, relate)) return 0;
  if (list->count >= list->capacity) {
    const uint32_t slots = static_cast<uint32_t>(list->capacity) + data_list4grow;
    const uint32_t bytes = slots * sizeof(RELATE4 *);
    // The size is passed on as uint16_t. With 8-byte pointers 8190 slots take 65520 bytes and fit,
    // while 8195 would take 65560 and are refused.
    if (bytes > 65535) {
      e4(vexa, err4_memory, "data_list4add()");
      return -1;
    }
    char *block = reinterpret_cast<char *>(list->items);
    if (u4alloc_again(vexa, &block, &list->bytes, static_cast<uint16_t>(bytes)) != 0) return -1;
    list->items = reinterpret_cast<RELATE4 **>(block);
    list->capacity = static_cast<uint16_t>(slots);
  }
  list->items[list->count++] = relate;
  return 0;
}
V4ALIAS(data_list4add, DATA_LIST4ADD)

extern "C" int16_t data_list4is_in(DATA_LIST4 *list, RELATE4 *relate) {
  if (!list) return 0;
  for (uint16_t i = 0; i < list->count; i++)
    if (list->items[i] == relate) return 1;
  return 0;
}
V4ALIAS(data_list4is_in, DATA_LIST4IS_IN)

extern "C" int16_t data_list4remove(DATA_LIST4 *list, DATA_LIST4 *other) {
  if (!list) return 0;
  // The last entry fills the gap and i stays put so that it is tested too. Removing A and C from
  // A, B, C gives C, B and then B; order is not kept.
  for (uint16_t i = 0; i < list->count;) {
    if (data_list4is_in(other, list->items[i]))
      list->items[i] = list->items[--list->count];
    else
      i++;
  }
  return static_cast<int16_t>(list->count);
}
V4ALIAS(data_list4remove, DATA_LIST4REMOVE)

extern "C" int16_t data_list4expand_from_db_tree(DATA_LIST4 *list, VEXA4 *vexa) {
  if (!list || vexa->error_code < 0) return -1;
  // Counts down from the original end, so masters appended on the way are not walked again; each
  // walk already climbs to the root. A list of C, whose masters are B and then A, becomes C, B, A.
  for (int32_t i = static_cast<int32_t>(list->count) - 1; i >= 0; i--)
    for (RELATE4 *master = list->items[i]->master; master; master = master->master)
      if (data_list4add(list, vexa, master) < 0) return -1;
  return 0;
}
V4ALIAS(data_list4expand_from_db_tree, DATA_LIST4EXPAND_FROM_DB_TREE)

extern "C" int16_t data_list4read_records(DATA_LIST4 *list) {
  if (!list) return 0;
  // Read from the end: the expanded list C, B, A is read as A, B, C, masters first.
  for (int32_t i = static_cast<int32_t>(list->count) - 1; i >= 0; i--) {
    int16_t rc = relate4read_in(list->items[i]);
    // Passed on unchanged because log4true treats them differently: filtered makes the query false
    // for this record, terminate is handed to its caller. Other negative codes become -1.
    if (rc == stat4_filtered || rc == stat4_terminate) return rc;
    if (rc < 0) return -1;
  }
  return 0;
}
V4ALIAS(data_list4read_records, DATA_LIST4READ_RECORDS)
