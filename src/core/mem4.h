// The process-wide pool registry, for code that inspects it (tests, dumps) while no other
// thread uses the pools.
#ifndef VEXA_CORE_MEM4_H
#define VEXA_CORE_MEM4_H

#include "d4all.h"

namespace vexa {

struct Mem4Registry {
  LIST4 pools_in_use;       // headers of live pools
  LIST4 pool_headers_free;  // unused headers
  LIST4 pool_header_blocks; // allocations of a LINK4 followed by ten headers
};

const Mem4Registry &mem4registry();

}  // namespace vexa

#endif
