// Internals of the expression subsystem: the evaluation state shared by the routines, the
// rows of the function table by number, and the error switch of the parser.
#ifndef VEXA_EXPR_EXPR4_H
#define VEXA_EXPR_EXPR4_H

#include <cstdint>
#include <cstring>

#include "d4all.h"

namespace vexa {

// Rows of the function table that the parser and the typing pass name.
enum Expr4Row : int16_t {
  e4row_field_c = 0,
  e4row_field_c_copy = 1,
  e4row_field_l = 2,
  e4row_field_d_day = 3,
  e4row_field_d = 4,
  e4row_field_n_double = 5,
  e4row_field_n = 6,
  e4row_field_memo = 7,
  e4row_const_n = 8,
  e4row_const_c = 9,
  e4row_not = 14,
  e4row_or = 15,
  e4row_and = 16,
  e4row_concat = 17,
  e4row_concat_nul = 18,
  e4row_concat_blank = 22,
  e4row_ge_c = 35,
  e4row_le_c = 38,
  e4row_gt_c = 41,
  e4row_lt_c = 44,
  e4row_contains = 51,
  e4row_del = 52,
  e4row_str = 53,
  e4row_substr = 54,
  e4row_upper = 56,
  e4row_dtoc = 59,
  e4row_dtoc_day = 60,
  e4row_trim = 61,
  e4row_ltrim = 62,
  e4row_left = 63,
  e4row_iif = 64,
  e4row_ctod = 69,
  e4row_deleted = 77,
  e4row_reccount = 78,
  e4row_recno = 79,
  e4row_calc = 81,
  e4row_total = 82,
  e4row_end = 84,
};

// The first and last rows searched for operators, logical constants and functions.
constexpr int16_t e4rows_operator_first = 15, e4rows_operator_last = 51;
constexpr int16_t e4rows_dot_first = 10, e4rows_dot_last = 14;
constexpr int16_t e4rows_function_first = 52;

constexpr int k_expr4_constants = 512;  // bytes of the constant area
constexpr int k_expr4_depth = 20;       // values pending during evaluation
constexpr int k_expr4_extent_max = 32767;
constexpr int k_expr4_calc_nesting = 20;  // calculations evaluated inside each other

// The function table (85 rows), constant: its rows are checked against the names above when
// the library is compiled.
extern const EXPR4FUNC_ROW expr4table[expr4function_rows];

// The state of the running evaluation: one per thread (an evaluation runs on one thread from
// start to end), cleared when an evaluation ends.
struct Expr4State {
  char *base = nullptr;             // the evaluation buffer
  char *stack[k_expr4_depth + 1] = {};  // result pointers, first argument deepest
  int top = 0;                      // pointers on the stack
  EXPR4 *expr = nullptr;            // the expression being evaluated
  const char *constants = nullptr;  // its constant area
  EXPR4STEP *step = nullptr;        // the step being run
  int calc_nesting = 0;             // calculations being evaluated inside this one
};
// The evaluation state of the calling thread.
Expr4State &expr4state();

// Runs steps first..last of expr over the buffer base and returns the pointer left on the
// stack. The state is the caller's to save and restore.
char *expr4run(EXPR4 *expr, char *base, int first, int last);

// Reports a parse error unless report_expr_error is 0; returns code.
int16_t expr4error(VEXA4 *vexa, int16_t code, const char *s1 = nullptr, const char *s2 = nullptr,
                   const char *s3 = nullptr);

// Values in the buffer are not aligned: they are read and written bytewise.
inline double expr4get_d(const char *p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void expr4put_d(char *p, double v) { std::memcpy(p, &v, sizeof v); }
inline int16_t expr4get_l(const char *p) {
  int16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void expr4put_l(char *p, int16_t v) { std::memcpy(p, &v, sizeof v); }

// A double held as a day number or count, brought into the 32-bit range (NaN gives 0).
int32_t expr4to_long(double value);

}  // namespace vexa

#endif
