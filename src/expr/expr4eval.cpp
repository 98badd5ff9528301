// Evaluation of a parsed expression and the small accessors around EXPR4.
//
// The steps run in order over the context's shared buffer (expr_buffer); the parser placed
// every result there, so nothing is allocated while evaluating.
#include "core/export.h"
#include "expr/expr4.h"

namespace vexa {

// Runs an expression's steps through the calling thread's state and hands the value out as a
// pointer with its length, a truth value or a double. The typed readers go through expr4vary,
// which runs the whole expression, while expr4execute runs one sub-expression; both rely on
// expr4evaluate to size the buffer first and clear the state afterwards. The result may point into
// the shared buffer or straight into a record, so use or copy it before the next evaluation or
// record change.
char *expr4run(EXPR4 *expr, char *base, int first, int last) {
  Expr4State &s = expr4state();
  s.base = base;
  // calc_nesting is not reset here: r_calc raises it just before it runs a nested expression.
  s.top = 0;
  s.expr = expr;
  s.constants = expr->constants;
  for (int i = first; i <= last; ++i) {
    s.step = expr->steps + i;
    s.step->routine();
  }
  return s.top > 0 ? s.stack[s.top - 1] : base;
}

namespace {

// Runs the steps first..last and leaves the state cleared; NULL when the buffer cannot be
// made large enough.
char *expr4evaluate(EXPR4 *expr, int first, int last) {
  VEXA4 *vexa = expr->vexa;
  if (vexa->expr_buffer_len < expr->buffer_len &&
      u4alloc_again(vexa, &vexa->expr_buffer, &vexa->expr_buffer_len, expr->buffer_len) < 0)
    return nullptr;
  char *value = expr4run(expr, vexa->expr_buffer, first, last);
  expr4state() = Expr4State{};
  return value;
}

}  // namespace
}  // namespace vexa

using vexa::expr4evaluate;

extern "C" int16_t expr4vary(EXPR4 *expr, char **result) {
  if (expr->vexa->error_code < 0) return -1;
  char *value = expr4evaluate(expr, 0, expr->step_count - 1);
  if (!value) return -1;
  *result = value;
  return static_cast<int16_t>(expr->result_len);
}
V4ALIAS(expr4vary, EXPR4VARY)

extern "C" int16_t expr4execute(EXPR4 *expr, int16_t index, char **result) {
  VEXA4 *vexa = expr->vexa;
  if (vexa->error_code < 0) return -1;
  if (index < 0 || index >= expr->step_count)
    return e4describe(vexa, err4_parm, "expr4execute()", expr->source, nullptr);
  // span counts the steps of the sub-expression that ends at index: index 6 with span 3 runs steps
  // 4 to 6.
  int first = index - expr->steps[index].span + 1;
  char *value = expr4evaluate(expr, first < 0 ? 0 : first, index);
  if (value) *result = value;
  return vexa->error_code < 0 ? vexa->error_code : 0;
}
V4ALIAS(expr4execute, EXPR4EXECUTE)

extern "C" int16_t expr4true(EXPR4 *expr) {
  char *value;
  if (expr4vary(expr, &value) < 0) return -1;
  if (expr->result_type != 'L')
    return e4describe(expr->data->vexa, err4_result, "expr4true()", "Expecting logical result.",
                      nullptr);
  // Logical routines store 0 or 1, so a negative return stays free to mean failure.
  return vexa::expr4get_l(value);
}
V4ALIAS(expr4true, EXPR4TRUE)

extern "C" double *expr4double(EXPR4 *expr, double *result) {
  *result = 0.0;
  char *value;
  int16_t len = expr4vary(expr, &value);
  if (len < 0) return result;
  switch (expr->result_type) {
    case 'C':
    // A field read in place has no NUL behind it, so len bounds the conversion.
    case 'N': *result = c4atod(value, len); break;
    case 'D': {
      char date[9];
      std::memcpy(date, value, 8);
      date[8] = '\0';
      *result = static_cast<double>(date4long(date));
      break;
    }
    case 'd':
    case 'n': *result = vexa::expr4get_d(value); break;
    default: break;
  }
  return result;
}
V4ALIAS(expr4double, EXPR4DOUBLE)

extern "C" int16_t expr4key_len(EXPR4 *expr) {
  // Key widths depend on the type, not the result: an 'N' field 5 wide still gives 12, where
  // expr4len gives 5.
  switch (expr->result_type) {
    case 'D':
    case 'd': return 8;
    case 'N':
    case 'n': return 12;
    default: return static_cast<int16_t>(expr->result_len);
  }
}
V4ALIAS(expr4key_len, EXPR4KEY_LEN)

extern "C" int16_t expr4len(EXPR4 *expr) { return static_cast<int16_t>(expr->result_len); }
V4ALIAS(expr4len, EXPR4LEN)

extern "C" int16_t expr4type(EXPR4 *expr) { return expr->result_type; }
V4ALIAS(expr4type, EXPR4TYPE)

extern "C" const char *expr4source(EXPR4 *expr) {
  return expr && expr->source ? expr->source : "";
}
V4ALIAS(expr4source, EXPR4SOURCE)

extern "C" void expr4free(EXPR4 *expr) { u4free(expr); }
V4ALIAS(expr4free, EXPR4FREE)
