// What the relation sources share: the walk over a node's slaves, the query and the places
// where query optimisation and the relation sort take part.
//
// Query optimisation (d4log.h: log4bitmap_do, log4determine_evaluation_order, log4true) is
// called by the set-up and the scan (relate4scan.cpp); the relation sort (relate4sort.cpp) by
// the set-up, relate4changed, relate4bottom and the sorted walk.
#ifndef VEXA_RELATE_RELATE4_H
#define VEXA_RELATE_RELATE4_H

#include <cstdint>

#include "d4all.h"

namespace vexa {

inline RELATE4ROOT *relate4root(RELATE4 *relate) { return relate->root; }
inline bool relate4failed(RELATE4 *relate) { return relate->vexa->error_code < 0; }

inline RELATE4 *relate4first_slave(RELATE4 *relate) {
  return static_cast<RELATE4 *>(l4first(&relate->slaves));
}
inline RELATE4 *relate4next_slave(RELATE4 *relate, RELATE4 *slave) {
  return static_cast<RELATE4 *>(l4next(&relate->slaves, slave));
}

// Before its first record: positioned there by relate4blank_set (record number -1).
inline bool relate4before_first(RELATE4 *relate) {
  return relate->data->bof && relate->data->rec_num < 1;
}

// Gives every entry of the scan list back to its pool.
inline void relate4scan_list_free(RELATE4ROOT *root) {
  while (void *entry = l4pop(&root->scan_list)) mem4free(root->scan_pool, entry);
}

// Stores a copy of value in *text for a setting of the relation (the query, the sort), after
// marking the relation changed; NULL or "" leaves none. 0, or -1 (where names the call).
int16_t relate4text_set(RELATE4 *relate, char **text, const char *value, const char *where);

// The query: parsed from root->query_text into root->query_log (0, or -1 after reporting a
// query that does not parse or is not logical); freed again.
int16_t log4init(RELATE4ROOT *root);
void log4free(RELATE4ROOT *root);

// The relation sort (relate4sort.cpp): relate4sort builds the sorted order at the set-up (0,
// stat4_eof for a relation without composite records, stat4_terminate, stat4_locked or -1);
// relate4sort_free frees the sort state and its temporary file, with free_text also the sort
// text.
int16_t relate4sort(RELATE4ROOT *root);
void relate4sort_free(RELATE4ROOT *root, bool free_text);
// The memory a relation sort's sorter may hold (0: the sorter's own limit); tests lower it so
// that small sorts write runs.
extern uint32_t relate4sort_memory_max;
// Releases the query's candidate sets of the relation (every record a candidate again) and
// sets bitmaps_freed; the terms are evaluated on every record as always.
void relate4free_bitmaps(RELATE4 *relate);

}  // namespace vexa

#endif
