// The function table of the expression language and the routine of every row.
//
// A routine with k arguments finds their result pointers in the top k entries of the state's
// stack (first argument deepest), removes them and pushes one pointer to its result. The
// parser lays a function's result where its first argument's result begins, so several
// routines compute in place; each of them still reads through the argument pointers, so a
// value that lies elsewhere (a field read in place, a calculation's result) is copied first.
#include <cmath>
#include <cstring>

#include "core/export.h"
#include "core/guard4.h"
#include "expr/expr4.h"

namespace vexa {

int32_t expr4to_long(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

namespace {

// The evaluation state of this thread. Every routine reaches it, so it lives in the static TLS
// block (initial-exec): a plain offset from the thread pointer, where the shared library's
// default model would call __tls_get_addr in each routine. Its 200-odd bytes fit in the room
// the dynamic linker keeps for libraries that are loaded later.
__attribute__((tls_model("initial-exec"))) thread_local Expr4State S;
static_assert(sizeof(Expr4State) <= 256, "the static TLS room is small");

char *result() { return S.base + S.step->result_offset; }
uint16_t len() { return S.step->result_len; }
// Argument i of k still on the stack.
char *arg(int k, int i) { return S.stack[S.top - k + i]; }
void drop(int k) { S.top -= k; }
void push(char *p) { S.stack[S.top++] = p; }
char *record_of(const EXPR4STEP *step) { return *static_cast<char **>(step->aux_ptr); }
// Field offsets are unsigned: records may be wider than 32,767 bytes.
char *field_ptr() { return record_of(S.step) + static_cast<uint16_t>(S.step->aux_int); }

// Replaces the k arguments by a result written at the step's place. It takes the arguments off
// the stack, so a routine reads them before: never in the same call as replace(), whose other
// arguments the compiler may evaluate first or last (g++ and clang differ).
char *replace(int k) {
  drop(k);
  char *r = result();
  push(r);
  return r;
}
void put_d(int k, double v) { expr4put_d(replace(k), v); }
void put_l(int k, int v) { expr4put_l(replace(k), static_cast<int16_t>(v)); }

// The first argument moved to the result's place, for routines that work in place.
char *in_place(char *a, uint16_t n) {
  char *r = result();
  if (a != r) std::memmove(r, a, n);
  return r;
}

// Length of the value produced by the sub-expression ending just before step.
uint16_t len_before(const EXPR4STEP *step) { return step[-1].result_len; }

// ---- fields ----
void r_field_ptr() { push(field_ptr()); }
void r_field_copy() {
  std::memmove(result(), field_ptr(), len());
  push(result());
}
void r_field_log() {
  char c = *field_ptr();
  put_l(0, c == 'T' || c == 't' || c == 'Y' || c == 'y');
}
void r_field_day() { put_d(0, static_cast<double>(date4long(field_ptr()))); }
void r_field_double() { put_d(0, c4atod(field_ptr(), static_cast<int16_t>(len()))); }
// The memo text of the current record (read from the memo file when needed), as far as the
// value's length reaches.
void r_field_memo() {
  char *r = result();
  uint16_t n = 0;
  FIELD4 *field = S.step->field_ref;
  const char *text = field && field->memo ? f4memo_ptr(field) : nullptr;
  if (text) {
    uint16_t text_len = f4memo_len(field);
    n = text_len < len() ? text_len : len();
    std::memmove(r, text, n);
  }
  std::memset(r + n, 0, len() - n);
  push(r);
}

// ---- constants ----
void r_const() {
  std::memcpy(result(), S.constants + S.step->aux_int, len());
  push(result());
}
void r_true() { put_l(0, 1); }
void r_false() { put_l(0, 0); }

// ---- logical ----
void r_not() {
  char *a = arg(1, 0);
  int v = expr4get_l(a) == 0;
  drop(1);
  expr4put_l(result(), static_cast<int16_t>(v));
  push(result());
}
void r_or() {
  int k = S.step->arg_count, v = 0;
  for (int i = 0; i < k; ++i) v |= expr4get_l(arg(k, i)) != 0;
  put_l(k, v);
}
void r_and() {
  int k = S.step->arg_count, v = 1;
  for (int i = 0; i < k; ++i) v &= expr4get_l(arg(k, i)) != 0;
  put_l(k, v);
}

// ---- concatenation ----
void r_concat() {
  uint16_t m = static_cast<uint16_t>(S.step->aux_int);
  char *a = arg(2, 0), *b = arg(2, 1);
  char *r = in_place(a, m);
  if (b != r + m) std::memmove(r + m, b, len() - m);
  replace(2);
}
// Fill bytes at the end of the left operand move behind the right operand.
void concat_moving(char fill) {
  uint16_t m = static_cast<uint16_t>(S.step->aux_int);
  char *a = arg(2, 0), *b = arg(2, 1);
  char *r = in_place(a, m);
  if (b != r + m) std::memmove(r + m, b, len() - m);
  uint16_t t = 0;
  while (t < m && r[m - 1 - t] == fill) ++t;
  if (t > 0) {
    std::memmove(r + m - t, r + m, len() - m);
    std::memset(r + len() - t, fill, t);
  }
  replace(2);
}
void r_concat_nul() { concat_moving('\0'); }
void r_concat_blank() { concat_moving(' '); }

// ---- arithmetic ----
double left_d() { return expr4get_d(arg(2, 0)); }
double right_d() { return expr4get_d(arg(2, 1)); }
void r_add() { put_d(2, left_d() + right_d()); }
void r_num_plus_date() { put_d(2, right_d() == 0 ? 0 : left_d() + right_d()); }
void r_date_plus_num() { put_d(2, left_d() == 0 ? 0 : left_d() + right_d()); }
void r_sub() { put_d(2, left_d() - right_d()); }
void r_date_minus_date() {
  put_d(2, left_d() == 0 || right_d() == 0 ? 0 : left_d() - right_d());
}
void r_date_minus_num() { put_d(2, left_d() == 0 ? 0 : left_d() - right_d()); }
void r_pow() { put_d(2, std::pow(left_d(), right_d())); }
void r_mul() { put_d(2, left_d() * right_d()); }
void r_div() { put_d(2, left_d() / right_d()); }

// ---- comparison ----
int compare_bytes() {
  return std::memcmp(arg(2, 0), arg(2, 1), static_cast<size_t>(S.step->aux_int));
}
int flag() { return S.step->aux_ptr != nullptr; }
// Numbers and dates compare by value: 0 and -0 are equal, and NaN equals nothing.
int compare_d() {
  double l = left_d(), r = right_d();
  return l < r ? -1 : l > r ? 1 : l == r ? 0 : 2;
}
void r_eq_bytes() { put_l(2, compare_bytes() == 0); }
void r_eq_d() { put_l(2, compare_d() == 0); }
// Not-equal is a logical 0 or 1 like every other comparison, so that expr4true can tell a
// true result from a failure and (A # B) = .T. holds when A and B differ.
void r_ne_bytes() { put_l(2, compare_bytes() != 0); }
void r_ne_d() { put_l(2, compare_d() != 0); }
void r_ge_c() { put_l(2, compare_bytes() >= 0); }
void r_le_c() { put_l(2, compare_bytes() <= 0); }
void r_gt_c() {
  int c = compare_bytes();
  put_l(2, c > 0 ? 1 : c < 0 ? 0 : flag());
}
void r_lt_c() {
  int c = compare_bytes();
  put_l(2, c < 0 ? 1 : c > 0 ? 0 : flag());
}
void r_gt_d() { put_l(2, left_d() > right_d()); }
void r_le_d() { put_l(2, !(left_d() > right_d())); }
void r_ge_d() { put_l(2, left_d() >= right_d()); }
void r_lt_d() { put_l(2, !(left_d() >= right_d())); }
void r_contains() {
  const EXPR4STEP *right_step = S.step - 1;
  const EXPR4STEP *left_step = right_step - right_step->span;
  size_t m = left_step->result_len, n = right_step->result_len;
  const char *a = arg(2, 0), *b = arg(2, 1);
  int found = 0;
  if (m <= n)
    for (size_t i = 0; i + m <= n && !found; ++i) found = std::memcmp(b + i, a, m) == 0;
  put_l(2, found);
}

// ---- functions ----
void r_del() {
  *result() = *record_of(S.step);
  push(result());
}
void r_str() {
  double v = expr4get_d(arg(1, 0));
  c4dtoa45(v, replace(1), static_cast<int16_t>(len()), S.step->aux_int);
}
void r_substr() {
  char *a = arg(1, 0);
  std::memmove(replace(1), a + S.step->aux_int, len());
}
void r_time() {
  date4time_now(result());
  push(result());
}
void r_upper() {
  char *r = in_place(arg(1, 0), len());
  r[len()] = '\0';
  c4upper(r);
  replace(1);
}
void r_dtos() {
  const char *date = arg(1, 0);
  std::memmove(replace(1), date, 8);
}
void r_dtos_day() {
  double v = expr4get_d(arg(1, 0));
  date4assign(replace(1), expr4to_long(v));
}
void dtoc_from(const char *date) {
  char out[256];
  date4format(date, out, S.constants + S.step->aux_int);
  size_t n = std::strlen(out);
  char *r = replace(1);
  for (uint16_t i = 0; i < len(); ++i) r[i] = i < n ? out[i] : ' ';
}
void r_dtoc() {
  char date[9];
  std::memcpy(date, arg(1, 0), 8);
  date[8] = '\0';
  dtoc_from(date);
}
void r_dtoc_day() {
  char date[9];
  date4assign(date, expr4to_long(expr4get_d(arg(1, 0))));
  date[8] = '\0';
  dtoc_from(date);
}
void r_trim() {
  char *r = in_place(arg(1, 0), len());
  c4trim_n(r, static_cast<int16_t>(len() + 1));
  replace(1);
}
void r_ltrim() {
  char *r = in_place(arg(1, 0), len());
  uint16_t skip = 0;
  while (skip < len() && (r[skip] == ' ' || r[skip] == '\0')) ++skip;
  std::memmove(r, r + skip, len() - skip);
  std::memset(r + len() - skip, 0, skip);
  replace(1);
}
void r_iif() {
  char *c = arg(3, 0), *a = arg(3, 1), *b = arg(3, 2);
  char *pick = expr4get_l(c) != 0 ? a : b;
  std::memmove(replace(3), pick, len());
}
// Eight characters of text as a NUL-terminated date, blank-padded.
void date_text(char *date, const char *text, uint16_t n) {
  std::memset(date, ' ', 8);
  std::memcpy(date, text, n < 8 ? n : 8);
  date[8] = '\0';
}
void r_stod() {
  char date[9];
  date_text(date, arg(1, 0), len_before(S.step));
  put_d(1, static_cast<double>(date4long(date)));
}
void r_ctod() {
  char text[256], date[9];
  uint16_t n = len_before(S.step);
  if (n > sizeof text - 1) n = sizeof text - 1;
  std::memcpy(text, arg(1, 0), n);
  text[n] = '\0';
  date4init(date, text, S.constants + S.step->aux_int);
  date[8] = '\0';
  put_d(1, static_cast<double>(date4long(date)));
}
void r_date() {
  char date[9];
  date4today(date);
  date[8] = '\0';
  put_d(0, static_cast<double>(date4long(date)));
}
// Day, month or year of a D argument, or of a day number.
void date_part(int32_t (*part)(const char *), bool from_day) {
  char date[9];
  if (from_day)
    date4assign(date, expr4to_long(expr4get_d(arg(1, 0))));
  else
    std::memcpy(date, arg(1, 0), 8);
  date[8] = '\0';
  put_d(1, static_cast<double>(part(date)));
}
void r_day() { date_part(date4day, false); }
void r_day_d() { date_part(date4day, true); }
void r_month() { date_part(date4month, false); }
void r_month_d() { date_part(date4month, true); }
void r_year() { date_part(date4year, false); }
void r_year_d() { date_part(date4year, true); }
void r_deleted() { put_l(0, *record_of(S.step) == '*'); }
void r_reccount() { put_d(0, static_cast<double>(d4reccount(static_cast<DATA4 *>(S.step->aux_ptr)))); }
void r_recno() { put_d(0, static_cast<double>(d4recno(static_cast<DATA4 *>(S.step->aux_ptr)))); }
void r_val() {
  put_d(1, c4atod(arg(1, 0), static_cast<int16_t>(len_before(S.step))));
}

// A calculation's steps write from this step's place on; the whole state is kept around
// the nested evaluation. The value is left at this step's place so that routines working
// in place never write into a record buffer.
void r_calc() {
  EXPR4CALC *calc = static_cast<EXPR4CALC *>(S.step->aux_ptr);
  char *r = result();
  EXPR4 *inner = calc->expr;
  VEXA4 *vexa = S.expr->vexa;
  if (S.calc_nesting >= k_expr4_calc_nesting || !inner || inner->step_count < 1 ||
      inner->result_len != len() ||
      static_cast<uint32_t>(S.step->result_offset) + inner->buffer_len > vexa->expr_buffer_len) {
    if (vexa->error_code >= 0) e4(vexa, err4_overflow, calc->name);
    push(r);
    return;
  }
  char *value;
  {
    U4Setting<Expr4State> outer(S);
    S.calc_nesting = outer.kept().calc_nesting + 1;
    // The first step of an expression always writes at its start: that is where the
    // calculation's results lie now, whatever replaced its expression meanwhile.
    if (inner->step_count > 0) calc->result_offset = inner->steps[0].result_offset;
    expr4calc_result_pos(calc, S.step->result_offset);
    value = expr4run(inner, outer.kept().base, 0, inner->step_count - 1);
  }
  if (value && value != r) std::memmove(r, value, len());
  push(r);
}
// Report totals carry no value until the report work supplies them.
void r_total() { put_d(0, 0.0); }
void r_pageno() { put_d(0, static_cast<double>(S.expr->vexa->page_number)); }

}  // namespace

Expr4State &expr4state() { return S; }

#define ROW(routine, name, code, prio, type, args, a0, a1, a2) \
  {routine, name, code, static_cast<uint8_t>(sizeof(name) - 1), prio, type, args, {a0, a1, a2, 0}}
#define OVL(routine, code, prio, type, args, a0, a1, a2) \
  {routine, nullptr, code, 0, prio, type, args, {a0, a1, a2, 0}}

constexpr EXPR4FUNC_ROW expr4table[expr4function_rows] = {
    OVL(r_field_ptr, 0, 0, 'C', 0, 0, 0, 0),  // 0 character field, in place
    OVL(r_field_copy, 1, 0, 'C', 0, 0, 0, 0),
    OVL(r_field_log, 2, 0, 'L', 0, 0, 0, 0),
    OVL(r_field_day, 3, 0, 'd', 0, 0, 0, 0),
    OVL(r_field_ptr, 4, 0, 'D', 0, 0, 0, 0),
    OVL(r_field_double, 5, 0, 'n', 0, 0, 0, 0),
    OVL(r_field_ptr, 6, 0, 'N', 0, 0, 0, 0),
    OVL(r_field_memo, 7, 0, 'C', 0, 0, 0, 0),
    OVL(r_const, 8, 0, 'n', 0, 0, 0, 0),
    OVL(r_const, 9, 0, 'C', 0, 0, 0, 0),
    ROW(r_true, ".TRUE.", 14, 0, 'L', 0, 0, 0, 0),  // 10
    ROW(r_true, ".T.", 14, 0, 'L', 0, 0, 0, 0),
    ROW(r_false, ".FALSE.", 16, 0, 'L', 0, 0, 0, 0),
    ROW(r_false, ".F.", 16, 0, 'L', 0, 0, 0, 0),
    ROW(r_not, ".NOT.", 18, 5, 'L', 1, 'L', 0, 0),
    ROW(r_or, ".OR.", 20, 3, 'L', -1, 'L', 0, 0),  // 15
    ROW(r_and, ".AND.", 22, 4, 'L', -1, 'L', 0, 0),
    ROW(r_concat, "+", 25, 7, 'C', 2, 'C', 'C', 0),
    OVL(r_concat_nul, 25, 7, 'C', 2, 'C', 'C', 0),
    OVL(r_add, 25, 7, 'n', 2, 'n', 'n', 0),
    OVL(r_num_plus_date, 25, 7, 'd', 2, 'n', 'd', 0),  // 20
    OVL(r_date_plus_num, 25, 7, 'd', 2, 'd', 'n', 0),
    ROW(r_concat_blank, "-", 30, 7, 'C', 2, 'C', 'C', 0),
    OVL(r_sub, 30, 7, 'n', 2, 'n', 'n', 0),
    OVL(r_date_minus_date, 30, 7, 'n', 2, 'd', 'd', 0),
    OVL(r_date_minus_num, 30, 7, 'd', 2, 'd', 'n', 0),  // 25
    ROW(r_eq_bytes, "=", 40, 6, 'L', 2, 'C', 'C', 0),
    OVL(r_eq_bytes, 40, 6, 'L', 2, 'L', 'L', 0),
    OVL(r_eq_d, 40, 6, 'L', 2, 'n', 'n', 0),
    OVL(r_eq_d, 40, 6, 'L', 2, 'd', 'd', 0),
    ROW(r_ne_bytes, "#", 50, 6, 'L', 2, 'C', 'C', 0),  // 30
    ROW(r_ne_bytes, "<>", 50, 6, 'L', 2, 'C', 'C', 0),
    OVL(r_ne_d, 50, 6, 'L', 2, 'n', 'n', 0),
    OVL(r_ne_d, 50, 6, 'L', 2, 'd', 'd', 0),
    OVL(r_ne_bytes, 50, 6, 'L', 2, 'L', 'L', 0),
    ROW(r_ge_c, ">=", 60, 6, 'L', 2, 'C', 'C', 0),  // 35
    OVL(r_ge_d, 60, 6, 'L', 2, 'n', 'n', 0),
    OVL(r_ge_d, 60, 6, 'L', 2, 'd', 'd', 0),
    ROW(r_le_c, "<=", 70, 6, 'L', 2, 'C', 'C', 0),
    OVL(r_le_d, 70, 6, 'L', 2, 'n', 'n', 0),
    OVL(r_le_d, 70, 6, 'L', 2, 'd', 'd', 0),  // 40
    ROW(r_gt_c, ">", 80, 6, 'L', 2, 'C', 'C', 0),
    OVL(r_gt_d, 80, 6, 'L', 2, 'n', 'n', 0),
    OVL(r_gt_d, 80, 6, 'L', 2, 'd', 'd', 0),
    ROW(r_lt_c, "<", 90, 6, 'L', 2, 'C', 'C', 0),
    OVL(r_lt_d, 90, 6, 'L', 2, 'n', 'n', 0),  // 45
    OVL(r_lt_d, 90, 6, 'L', 2, 'd', 'd', 0),
    ROW(r_pow, "^", 100, 9, 'n', 2, 'n', 'n', 0),
    ROW(r_pow, "**", 100, 9, 'n', 2, 'n', 'n', 0),
    ROW(r_mul, "*", 102, 8, 'n', 2, 'n', 'n', 0),
    ROW(r_div, "/", 105, 8, 'n', 2, 'n', 'n', 0),  // 50
    ROW(r_contains, "$", 110, 6, 'L', 2, 'C', 'C', 0),
    ROW(r_del, "DEL", 130, 0, 'C', 0, 0, 0, 0),
    ROW(r_str, "STR", 140, 0, 'C', 1, 'n', 0, 0),
    ROW(r_substr, "SUBSTR", 150, 0, 'C', 1, 'C', 0, 0),
    ROW(r_time, "TIME", 160, 0, 'C', 0, 0, 0, 0),  // 55
    ROW(r_upper, "UPPER", 170, 0, 'C', 1, 'C', 0, 0),
    ROW(r_dtos, "DTOS", 180, 0, 'C', 1, 'D', 0, 0),
    OVL(r_dtos_day, 180, 0, 'C', 1, 'd', 0, 0),
    ROW(r_dtoc, "DTOC", 200, 0, 'C', 1, 'D', 0, 0),
    OVL(r_dtoc_day, 200, 0, 'C', 1, 'd', 0, 0),  // 60
    ROW(r_trim, "TRIM", 220, 0, 'C', 1, 'C', 0, 0),
    ROW(r_ltrim, "LTRIM", 230, 0, 'C', 1, 'C', 0, 0),
    ROW(r_substr, "LEFT", 240, 0, 'C', 1, 'C', 0, 0),
    ROW(r_iif, "IIF", 250, 0, 'C', 3, 'L', 'C', 'C'),
    OVL(r_iif, 250, 0, 'n', 3, 'L', 'n', 'n'),  // 65
    OVL(r_iif, 250, 0, 'd', 3, 'L', 'd', 'd'),
    OVL(r_iif, 250, 0, 'L', 3, 'L', 'L', 'L'),
    ROW(r_stod, "STOD", 260, 0, 'd', 1, 'C', 0, 0),
    ROW(r_ctod, "CTOD", 270, 0, 'd', 1, 'C', 0, 0),
    ROW(r_date, "DATE", 280, 0, 'd', 0, 0, 0, 0),  // 70
    ROW(r_day, "DAY", 290, 0, 'n', 1, 'D', 0, 0),
    OVL(r_day_d, 290, 0, 'n', 1, 'd', 0, 0),
    ROW(r_month, "MONTH", 310, 0, 'n', 1, 'D', 0, 0),
    OVL(r_month_d, 310, 0, 'n', 1, 'd', 0, 0),
    ROW(r_year, "YEAR", 340, 0, 'n', 1, 'D', 0, 0),  // 75
    OVL(r_year_d, 340, 0, 'n', 1, 'd', 0, 0),
    ROW(r_deleted, "DELETED", 350, 0, 'L', 0, 0, 0, 0),
    ROW(r_reccount, "RECCOUNT", 360, 0, 'n', 0, 0, 0, 0),
    ROW(r_recno, "RECNO", 370, 0, 'n', 0, 0, 0, 0),
    ROW(r_val, "VAL", 380, 0, 'n', 1, 'C', 0, 0),  // 80
    OVL(r_calc, 390, 0, '-', 0, 0, 0, 0),
    OVL(r_total, 400, 0, 'n', 0, 0, 0, 0),
    ROW(r_pageno, "PAGENO", 410, 0, 'n', 0, 0, 0, 0),
    OVL(nullptr, -1, 0, 0, 0, 0, 0, 0),
};

#undef ROW
#undef OVL

namespace {

constexpr bool expr4same_name(const char *a, const char *b) {
  if (!a || !b) return a == b;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// Overloads of one operation stand together: the codes never go down, up to the end marker,
// which is the last row and the only one without a routine.
constexpr bool expr4rows_in_order() {
  for (int row = 1; row < e4row_end; ++row)
    if (expr4table[row].code < expr4table[row - 1].code || !expr4table[row].routine) return false;
  return e4row_end == expr4function_rows - 1 && expr4table[e4row_end].code < 0 &&
         !expr4table[e4row_end].routine;
}

// The rows the parser and the typing pass name (expr4.h): name (nullptr: none), code and
// result type of each.
struct Expr4Named {
  int16_t row;
  const char *name;
  int16_t code;
  char result_type;
};
constexpr Expr4Named k_expr4named[] = {
    {e4row_field_c, nullptr, 0, 'C'},
    {e4row_field_c_copy, nullptr, 1, 'C'},
    {e4row_field_l, nullptr, 2, 'L'},
    {e4row_field_d_day, nullptr, 3, 'd'},
    {e4row_field_d, nullptr, 4, 'D'},
    {e4row_field_n_double, nullptr, 5, 'n'},
    {e4row_field_n, nullptr, 6, 'N'},
    {e4row_field_memo, nullptr, 7, 'C'},
    {e4row_const_n, nullptr, 8, 'n'},
    {e4row_const_c, nullptr, 9, 'C'},
    {e4rows_dot_first, ".TRUE.", 14, 'L'},
    {e4rows_dot_last, ".NOT.", 18, 'L'},
    {e4row_not, ".NOT.", 18, 'L'},
    {e4row_or, ".OR.", 20, 'L'},
    {e4row_and, ".AND.", 22, 'L'},
    {e4row_concat, "+", 25, 'C'},
    {e4row_concat_nul, nullptr, 25, 'C'},
    {e4row_concat_blank, "-", 30, 'C'},
    {e4row_ge_c, ">=", 60, 'L'},
    {e4row_le_c, "<=", 70, 'L'},
    {e4row_gt_c, ">", 80, 'L'},
    {e4row_lt_c, "<", 90, 'L'},
    {e4row_contains, "$", 110, 'L'},
    {e4row_del, "DEL", 130, 'C'},
    {e4row_str, "STR", 140, 'C'},
    {e4row_substr, "SUBSTR", 150, 'C'},
    {e4row_upper, "UPPER", 170, 'C'},
    {e4row_dtoc, "DTOC", 200, 'C'},
    {e4row_dtoc_day, nullptr, 200, 'C'},
    {e4row_trim, "TRIM", 220, 'C'},
    {e4row_ltrim, "LTRIM", 230, 'C'},
    {e4row_left, "LEFT", 240, 'C'},
    {e4row_iif, "IIF", 250, 'C'},
    {e4row_ctod, "CTOD", 270, 'd'},
    {e4row_deleted, "DELETED", 350, 'L'},
    {e4row_reccount, "RECCOUNT", 360, 'n'},
    {e4row_recno, "RECNO", 370, 'n'},
    {e4row_calc, nullptr, 390, '-'},
    {e4row_total, nullptr, 400, 'n'},
    {e4row_end, nullptr, -1, 0},
};

// The first named row that is not that row of the table, or -1.
constexpr int expr4named_wrong() {
  for (const Expr4Named &n : k_expr4named) {
    const EXPR4FUNC_ROW &f = expr4table[n.row];
    if (!expr4same_name(f.name, n.name) || f.code != n.code || f.result_type != n.result_type)
      return n.row;
  }
  return -1;
}

}  // namespace

static_assert(expr4rows_in_order(), "overloads stand together, the end marker last");
static_assert(expr4named_wrong() == -1, "a row named in expr4.h is another row of the table");
static_assert(e4rows_operator_first == e4row_or);
static_assert(e4rows_operator_last == e4row_contains);
static_assert(e4rows_function_first == e4row_del);

}  // namespace vexa

extern "C" int16_t e4lookup(const char *name, int16_t len, int16_t first, int16_t last) {
  char buf[9];
  u4ncpy(buf, name, sizeof buf);
  c4upper(buf);
  if (first < 0) first = 0;
  for (int16_t row = first; row <= last && row < expr4function_rows; ++row) {
    const EXPR4FUNC_ROW &f = vexa::expr4table[row];
    if (f.code < 0) break;
    if (!f.name || f.name[0] != buf[0]) continue;
    if (len >= 0 && len != f.name_len) continue;
    if (std::strncmp(buf, f.name, f.name_len) == 0) return row;
  }
  return -1;
}
V4ALIAS(e4lookup, E4LOOKUP)

extern "C" EXPR4FUNC_ROW *expr4functions(EXPR4FUNC_ROW **table) {
  // The table is shared and only read (see d4all.h): the interface's pointer is not const.
  EXPR4FUNC_ROW *rows = const_cast<EXPR4FUNC_ROW *>(vexa::expr4table);
  if (table) *table = rows;
  return rows;
}
V4ALIAS(expr4functions, EXPR4FUNCTIONS)

extern "C" int16_t expr4compare_flip(int16_t row) {
  switch (row) {
    case vexa::e4row_ge_c: return vexa::e4row_lt_c;
    case vexa::e4row_lt_c: return vexa::e4row_ge_c;
    case vexa::e4row_le_c: return vexa::e4row_gt_c;
    case vexa::e4row_gt_c: return vexa::e4row_le_c;
    default: return row;
  }
}
V4ALIAS(expr4compare_flip, EXPR4COMPARE_FLIP)
