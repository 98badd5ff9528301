// vexa query --explain: how a relation's query was answered, written after the walk.
#ifndef VEXA_TOOL_EXPLAIN_H
#define VEXA_TOOL_EXPLAIN_H

#include <cstdio>
#include <string>

#include "d4all.h"

namespace vexa_tool {

// The text of the sub-expression ending at step, as the expression language writes it.
std::string expression_text(EXPR4 *expr, int16_t step);
// Writes the query's terms in the order of evaluation (with the tags that answer them and
// the nodes they read), the sets made from the tags, the candidate records and the records
// read, to out.
void explain_query(RELATE4 *relation, bool bitmaps_off, FILE *out);

}  // namespace vexa_tool

#endif
