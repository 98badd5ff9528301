// Named calculations: parsed expressions that other expressions call as NAME(). They are
// kept per context in calc_list, in order of creation; a lookup finds the oldest of equal
// names.
#include <cstring>

#include "core/export.h"
#include "core/guard4.h"
#include "core/lib4.h"
#include "expr/expr4.h"

namespace {

constexpr int k_calc_name_max = 19;

// The first len characters of name (at most 19), upper case.
void calc4name(char *out, const char *name, int len) {
  if (len < 0 || len > k_calc_name_max) len = k_calc_name_max;
  u4ncpy(out, name, static_cast<uint16_t>(len + 1));
  c4upper(out);
}

bool name_equal_at(const char *text, const char *name, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(name[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

extern "C" EXPR4CALC *expr4calc_create(VEXA4 *vexa, EXPR4 *expr, const char *name) {
  EXPR4CALC *calc = static_cast<EXPR4CALC *>(
      mem4create_alloc(vexa, &vexa->calc_pool, 5, sizeof(EXPR4CALC), 5, 0));
  if (!calc) return nullptr;
  l4add(&vexa->calc_list, calc);
  calc->expr = expr;
  calc->total = nullptr;
  calc->result_offset = 0;
  calc4name(calc->name, name ? name : "", k_calc_name_max);
  expr4calc_massage(calc);
  return calc;
}
V4ALIAS(expr4calc_create, EXPR4CALC_CREATE)

extern "C" EXPR4CALC *expr4calc_lookup(VEXA4 *vexa, const char *name, int16_t len) {
  char wanted[k_calc_name_max + 1];
  calc4name(wanted, name, len < k_calc_name_max ? len : k_calc_name_max);
  for (EXPR4CALC *calc = static_cast<EXPR4CALC *>(l4first(&vexa->calc_list)); calc;
       calc = static_cast<EXPR4CALC *>(l4next(&vexa->calc_list, calc)))
    if (std::strcmp(calc->name, wanted) == 0) return calc;
  return nullptr;
}
V4ALIAS(expr4calc_lookup, EXPR4CALC_LOOKUP)

extern "C" void expr4calc_delete(EXPR4CALC *calc) {
  if (!calc) return;
  VEXA4 *vexa = calc->expr ? calc->expr->vexa : nullptr;
  if (!vexa) return;
  if (calc->total) {
    l4remove(&vexa->total_list, calc->total);
    mem4free(vexa->total_pool, calc->total);
  }
  l4remove(&vexa->calc_list, calc);
  expr4free(calc->expr);
  mem4free(vexa->calc_pool, calc);
}
V4ALIAS(expr4calc_delete, EXPR4CALC_DELETE)

extern "C" void expr4calc_reset(VEXA4 *vexa) {
  while (EXPR4CALC *calc = static_cast<EXPR4CALC *>(l4last(&vexa->calc_list))) {
    if (!calc->expr) {  // no context to free through: only unlink
      l4remove(&vexa->calc_list, calc);
      mem4free(vexa->calc_pool, calc);
      continue;
    }
    expr4calc_delete(calc);
  }
}
V4ALIAS(expr4calc_reset, EXPR4CALC_RESET)

// The expressions' row of the context's end: the named calculations still listed are deleted
// and the context's use of their pool is given back.
namespace {
void expr4end(VEXA4 *vexa) {
  expr4calc_reset(vexa);
  vexa::lib4release_pool(&vexa->calc_pool);
}

__attribute__((constructor)) void expr4row_install() {
  vexa::lib4row_install(vexa::lib4expr, {expr4end, nullptr, nullptr});
}
}  // namespace

// A bare numeric field yields its text; as a calculation it yields the double.
extern "C" void expr4calc_massage(EXPR4CALC *calc) {
  EXPR4 *expr = calc->expr;
  if (!expr || expr->result_type != 'N' || expr->step_count < 1) return;
  EXPR4STEP *step = expr->steps;
  expr->result_type = 'n';
  expr->result_len = 8;
  step->table_row = vexa::e4row_field_n_double;
  step->routine = vexa::expr4table[vexa::e4row_field_n_double].routine;
  step->result_len = f4len(step->field_ref);
  // The double needs 8 bytes wherever the field text was shorter.
  uint32_t need = static_cast<uint32_t>(step->result_offset) + 8 + 1;
  if (expr->buffer_len < need) expr->buffer_len = static_cast<uint16_t>(need);
}
V4ALIAS(expr4calc_massage, EXPR4CALC_MASSAGE)

extern "C" void expr4calc_result_pos(EXPR4CALC *calc, uint16_t offset) {
  int32_t d = static_cast<int32_t>(offset) - calc->result_offset;
  if (d == 0) return;
  calc->result_offset = offset;
  EXPR4 *expr = calc->expr;
  for (int16_t i = 0; i < expr->step_count; ++i)
    expr->steps[i].result_offset = static_cast<uint16_t>(expr->steps[i].result_offset + d);
}
V4ALIAS(expr4calc_result_pos, EXPR4CALC_RESULT_POS)

extern "C" int16_t expr4calc_name_change(EXPR4 **expr_ptr, const char *old_name,
                                         const char *new_name) {
  EXPR4 *expr = *expr_ptr;
  const char *text = expr4source(expr);
  size_t old_len = std::strlen(old_name), new_len = std::strlen(new_name);
  size_t text_len = std::strlen(text);
  if (old_len == 0) return 1;

  // First pass counts the replacements, second writes the new text.
  auto is_reference = [&](size_t i) {
    return text_len - i >= old_len && name_equal_at(text + i, old_name, old_len) &&
           !u4name_char(static_cast<unsigned char>(text[i + old_len])) &&
           (i == 0 || !u4name_char(static_cast<unsigned char>(text[i - 1])));
  };
  size_t count = 0;
  for (size_t i = 0; i < text_len;)
    if (is_reference(i)) {
      ++count;
      i += old_len;
    } else {
      ++i;
    }
  if (count == 0) return 1;

  size_t size = text_len - count * old_len + count * new_len + 1;
  if (size > INT32_MAX) return -1;
  vexa::U4Block<char> out(static_cast<char *>(u4alloc_er(expr->vexa, static_cast<int32_t>(size))));
  if (!out) return -1;
  size_t o = 0;
  for (size_t i = 0; i < text_len;)
    if (is_reference(i)) {
      std::memcpy(out.get() + o, new_name, new_len);
      o += new_len;
      i += old_len;
    } else {
      out.get()[o++] = text[i++];
    }
  out.get()[o] = '\0';
  EXPR4 *renamed = expr4parse(expr->data, out.get());
  out.reset();
  if (renamed) {
    expr4free(expr);
    *expr_ptr = renamed;
  }
  return 0;
}
V4ALIAS(expr4calc_name_change, EXPR4CALC_NAME_CHANGE)
