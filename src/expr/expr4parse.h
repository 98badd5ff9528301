// The state of one call of expr4parse, shared by the grammar (expr4parse.cpp) and the
// typing pass (expr4type.cpp).
#ifndef VEXA_EXPR_EXPR4PARSE_H
#define VEXA_EXPR_EXPR4PARSE_H

#include <cstdint>

#include "expr/expr4.h"

namespace vexa {

constexpr int k_expr4_op_stack = 64;  // entries of the operator stack (128 bytes)
constexpr int16_t k_expr4_bracket = -5;  // an open bracket or argument list
constexpr int16_t k_expr4_more = -6;     // one more operand for the operator pushed after it
constexpr int16_t k_expr4_empty = -3;    // what an empty operator stack reads as

// The words of an expression beyond the parser's fixed limits.
constexpr const char *k_expr4_too_complex = "Expression too Complex";
constexpr const char *k_expr4_nested_too_deep = "Operators and Brackets Nested too Deep";

struct Expr4Parser {
  VEXA4 *vexa = nullptr;
  DATA4 *data = nullptr;
  const char *text = nullptr;
  int32_t pos = 0, len = 0;

  int16_t ops[k_expr4_op_stack] = {};
  int n_ops = 0;
  int pending_not = 0;  // .NOT. read whose operator entry is still to come

  char constants[k_expr4_constants] = {};
  int n_constants = 0;

  int n_steps = 0;  // steps are built in vexa->expr_buffer
  uint16_t buffer_len = 0;
  uint16_t result_len = 0;
  int16_t result_type = 0;
  int8_t pad_key_blanks = 0;

  EXPR4STEP *step(int i) const { return reinterpret_cast<EXPR4STEP *>(vexa->expr_buffer) + i; }
  // Copies len bytes into the constant area; its offset, or -1 (reported) when full.
  int add_constant(const void *bytes, int count);
  // Reports code with the whole text unless report_expr_error is 0; returns false.
  bool fail(int16_t code);
  // Reports code for an expression beyond one of the parser's fixed limits: "Expression too
  // Complex", the limit and the whole text, unless report_expr_error is 0; returns false.
  bool too_complex(int16_t code, const char *limit);
};

// The typing pass over the steps of a parse: overloads, conversions, lengths, the layout in
// the evaluation buffer. False after reporting a failure.
bool expr4type_steps(Expr4Parser &p);

}  // namespace vexa

#endif
