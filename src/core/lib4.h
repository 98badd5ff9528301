// The subsystems above the core, as the context meets them: one row of functions each,
// which the subsystem installs itself when the library is loaded. The core reaches the
// layers above it only through these rows, so it depends on none of them; a row left
// empty (the default) has nothing to do, as for a subsystem a program does not link.
//
//   | layer | end (d4init_undo)                          | give_back, take_up (u4alloc_free) |
//   |-------|--------------------------------------------|-----------------------------------|
//   | file  | -                                          | stops the cache, starts it again  |
//   | data  | closes the data files; releases data_pool, | -                                 |
//   |       | index_pool, tag_pool and bitmap_pool       |                                   |
//   | expr  | deletes the calculations; calc_pool        | -                                 |
//
// d4init_undo first asks every row to give back (which stops the cache), then ends them.
//
// Each row is installed from the source file that makes what the row ends or gives back
// (the data row beside d4open, the cache row beside d4opt_start, the expression row beside
// expr4calc_create). The static library is one prelinked object: a program linked with it
// has every row, whatever it calls.
// The rows are written at library load, before any context exists, and only read after.
#ifndef VEXA_CORE_LIB4_H
#define VEXA_CORE_LIB4_H

#include <cstdint>

#include "d4all.h"

namespace vexa {

// The layers above the core, lowest first.
enum Lib4Layer : int {
  lib4file,
  lib4data,
  lib4expr,
  lib4index,
  lib4relate,
  lib4report,
  lib4layer_count
};

struct Lib4Row {
  // At the context's end, from the top layer down: ends the subsystem's part of the context
  // (closes its files, frees what it made, releases its pools and sets them to NULL).
  void (*end)(VEXA4 *vexa);
  // Memory ran out: gives back memory held only for speed; nonzero when it gave some.
  int16_t (*give_back)(VEXA4 *vexa);
  // After the allocation was tried again: takes up the work with whatever memory is left.
  void (*take_up)(VEXA4 *vexa);
};

// Installs the row of layer; called once per subsystem at library load.
void lib4row_install(Lib4Layer layer, const Lib4Row &row);
// The row of layer (all NULL while none is installed).
const Lib4Row &lib4row(Lib4Layer layer);

// For the ends of the rows: gives back the context's use of *pool and sets *pool to NULL.
void lib4release_pool(MEM4 **pool);

}  // namespace vexa

#endif
