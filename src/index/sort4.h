// Internals of the sorter: where it meets the relations above it.
#ifndef VEXA_INDEX_SORT4_H
#define VEXA_INDEX_SORT4_H

#include <cstdint>

#include "d4all.h"

namespace vexa {

// Installed by the relation code at library load. Until then the row does nothing.
struct Sort4Hooks {
  // Has the relation give back one of its query bitmaps; nonzero when it gave one back, so
  // that an allocation that failed may be tried again.
  int16_t (*relate_release)(RELATE4 *relate);
};
extern Sort4Hooks sort4hooks;

}  // namespace vexa

#endif
