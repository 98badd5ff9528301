// What the query sources share (log4.cpp, bitmap4.cpp, const4.cpp).
#ifndef VEXA_RELATE_LOG4_H
#define VEXA_RELATE_LOG4_H

#include <cstdint>

#include "d4all.h"

namespace vexa {

// Memory that ran out while the query's terms or sets were made is no failure: an err4_memory
// set since the error code was before is cleared again.
void log4quiet(VEXA4 *vexa, int16_t before);
// The steps at which the arguments of the step end, first argument first; their number, or
// -1 for more than max.
int16_t log4args(EXPR4 *expr, int16_t step, int16_t *args, int16_t max);

}  // namespace vexa

#endif
