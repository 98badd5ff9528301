// The constants of the query's ranges, held in the query's constant pool, and the tests that
// tell a constant sub-expression and a tag's key expression in the query.
#include <cstring>

#include "core/export.h"
#include "expr/expr4.h"
#include "relate/log4.h"

using namespace vexa;

namespace {

// Offsets and lengths within the pool are kept as uint16_t, so the pool may not grow past what
// that type can hold.
constexpr uint32_t const4pool_max = 65535;
constexpr uint16_t const4pool_step = 256;

// Relies on the field rows being contiguous in the table, from e4row_field_c to e4row_field_memo.
bool const4field_row(int16_t row) { return row >= e4row_field_c && row <= e4row_field_memo; }

// Rows whose value changes with the time or the file rather than with the record: a key made
// of one is not the value the query computes now.
bool const4volatile_row(int16_t row) {
  return row == 55 /* TIME */ || row == 70 /* DATE */ || row == e4row_reccount || row == e4row_calc ||
         row == e4row_total || row == 83 /* PAGENO */;
}

// Whether step a of expression ea and step b of expression eb compute the same.
bool const4same_step(EXPR4 *ea, const EXPR4STEP &a, EXPR4 *eb, const EXPR4STEP &b) {
  // Two field steps match on the field and aux_ptr alone; their rows and lengths are not compared.
  if (const4field_row(a.table_row) && const4field_row(b.table_row))
    return a.field_ref == b.field_ref && a.aux_ptr == b.aux_ptr;
  if (a.table_row != b.table_row || a.result_len != b.result_len || a.span != b.span || a.arg_count != b.arg_count ||
      a.aux_ptr != b.aux_ptr)
    return false;
  // For the constant and date picture rows aux_int is an offset into the owning expression's
  // constants. Equal text may lie at different offsets, so the bytes are compared instead of the
  // offsets.
  switch (a.table_row) {
    case e4row_const_n:
    case e4row_const_c:
      return std::memcmp(ea->constants + a.aux_int, eb->constants + b.aux_int, a.result_len) == 0;
    case e4row_dtoc:
    case e4row_dtoc_day:
    case e4row_ctod:
      return std::strcmp(ea->constants + a.aux_int, eb->constants + b.aux_int) == 0;
    default: return a.aux_int == b.aux_int;
  }
}

}  // namespace

// Makes room for len more bytes but leaves const_used alone; const4put advances it. A failed call
// leaves the old pool in place.
extern "C" int16_t const4mem_alloc(LOG4 *log, uint16_t len) {
  // Summed in 32 bits so that it cannot wrap: 65000 used plus 1000 gives 66000 and is refused.
  const uint32_t need = static_cast<uint32_t>(log->const_used) + len;
  if (need > const4pool_max) return -1;
  if (need <= log->const_len) return 0;
  // The extra step spares a reallocation for each small constant: a need of 320 allocates 576. A
  // need of 65400 would give 65656 and is cut to 65535, which still covers it.
  uint32_t size = need + const4pool_step;
  if (size > const4pool_max) size = const4pool_max;
  auto *pool = static_cast<char *>(u4alloc_free(log->vexa, static_cast<int32_t>(size)));
  if (!pool) return -1;
  if (log->const_pool) std::memcpy(pool, log->const_pool, log->const_used);
  // Pointers had from const4return die here, which is why a CONST4 holds an offset and not an
  // address.
  u4free(log->const_pool);
  log->const_pool = pool;
  log->const_len = static_cast<uint16_t>(size);
  return 0;
}
V4ALIAS(const4mem_alloc, CONST4MEM_ALLOC)

extern "C" int16_t const4put(CONST4 *c, LOG4 *log, const void *bytes, uint16_t len) {
  // The bytes must not lie in the pool itself, since growing it frees the old block before they
  // are copied.
  if (const4mem_alloc(log, len) < 0) return -1;
  if (len) std::memcpy(log->const_pool + log->const_used, bytes, len);
  c->offset = log->const_used;
  c->len = len;
  log->const_used = static_cast<uint16_t>(log->const_used + len);
  return 0;
}
V4ALIAS(const4put, CONST4PUT)

extern "C" char *const4return(LOG4 *log, const CONST4 *c) { return log->const_pool + c->offset; }
V4ALIAS(const4return, CONST4RETURN)

extern "C" int16_t const4get(CONST4 *c, BITMAP4 *leaf, LOG4 *log, int16_t step) {
  char *value = nullptr;
  if (expr4execute(log->expr, step, &value) != 0 || !value) return -1;
  // The type comes from the step's own row, as the step may be a sub-expression whose type differs
  // from that of the whole query.
  const char type = static_cast<char>(expr4table[log->expr->steps[step].table_row].result_type);
  const uint16_t len = type == 'C' ? log->expr->steps[step].result_len : static_cast<uint16_t>(sizeof(double));
  // const4compare chooses its comparison by key_type, so it has to be set before constants of this
  // leaf are compared.
  if (leaf) leaf->key_type = type;
  return const4put(c, log, value, len);
}
V4ALIAS(const4get, CONST4GET)

// Both are keys of the leaf's tag; the order is that of their values.
static int16_t const4compare(const CONST4 *a, const CONST4 *b, BITMAP4 *leaf) {
  const char *x = const4return(leaf->log, a), *y = const4return(leaf->log, b);
  switch (leaf->key_type) {
    case 'N': return c4bcd_cmp(x, y, 12);
    case 'D': return t4cmp_doub(x, y, 8);
    default: {
      // The common prefix decides first, then the shorter value sorts lower: "AB" comes before
      // "ABC", and only values of equal length can be equal.
      const uint16_t n = a->len < b->len ? a->len : b->len;
      int16_t rc = t4memcmp(x, y, n);
      if (rc != 0) return rc;
      return a->len < b->len ? -1 : a->len > b->len ? 1 : 0;
    }
  }
}

extern "C" int16_t const4less(const CONST4 *a, const CONST4 *b, BITMAP4 *leaf) {
  return const4compare(a, b, leaf) < 0 ? 1 : 0;
}
V4ALIAS(const4less, CONST4LESS)

extern "C" int16_t const4less_eq(const CONST4 *a, const CONST4 *b, BITMAP4 *leaf) {
  return const4compare(a, b, leaf) <= 0 ? 1 : 0;
}
V4ALIAS(const4less_eq, CONST4LESS_EQ)

extern "C" int16_t const4eq(const CONST4 *a, const CONST4 *b, BITMAP4 *leaf) {
  return const4compare(a, b, leaf) == 0 ? 1 : 0;
}
V4ALIAS(const4eq, CONST4EQ)

extern "C" CONST4 *const4duplicate(const CONST4 *c, BITMAP4 *leaf) {
  // The copy shares the bytes in the pool, so it is good only with the same query's log; the
  // caller owns the structure.
  auto *copy = static_cast<CONST4 *>(u4alloc_free(leaf->log->vexa, sizeof(CONST4)));
  if (!copy) return nullptr;
  copy->offset = c->offset;
  copy->len = c->len;
  return copy;
}
V4ALIAS(const4duplicate, CONST4DUPLICATE)

extern "C" int16_t const4add_ne(BITMAP4 *leaf, const CONST4 *c) {
  // Keeps the list free of equal values; a duplicate returns 0, just as an added value does.
  for (auto *at = static_cast<CONST4 *>(l4first(&leaf->ne)); at; at = static_cast<CONST4 *>(l4next(&leaf->ne, at)))
    if (const4eq(at, c, leaf)) return 0;
  CONST4 *copy = const4duplicate(c, leaf);
  if (!copy) return -1;
  l4add(&leaf->ne, copy);
  return 0;
}
V4ALIAS(const4add_ne, CONST4ADD_NE)

extern "C" void const4delete_ne(BITMAP4 *leaf, CONST4 *c) {
  // Unlinked before it is freed, or the list would run through released memory. Its bytes stay in
  // the pool.
  l4remove(&leaf->ne, c);
  u4free(c);
}
V4ALIAS(const4delete_ne, CONST4DELETE_NE)

extern "C" int16_t e4is_constant(EXPR4 *expr, int16_t step) {
  const int16_t row = expr->steps[step].table_row;
  if (row >= e4row_const_n && row <= 13) return 1;
  if (row != 68 /* STOD */ && row != e4row_ctod) return 0;
  // A sub-expression is stored with its operands before it, ending at step: step 7 with span 3
  // covers steps 5 to 7. A field among them makes the value depend on the record.
  for (int i = step - expr->steps[step].span + 1; i <= step; i++) {
    const int16_t r = expr->steps[i].table_row;
    if (const4field_row(r) || r > 80) return 0;
  }
  return 1;
}
V4ALIAS(e4is_constant, E4IS_CONSTANT)

extern "C" int16_t e4is_tag(LOG4TERM *term, EXPR4 *expr, int16_t step, DATA4 *data) {
  const EXPR4STEP &last = expr->steps[step];
  for (TAG4 *tag = d4tag_next(data, nullptr); tag; tag = d4tag_next(data, tag)) {
    EXPR4 *key = tag->expr;
    // A filtered or unique tag may lack keys for some records. Equal step counts keep the backward
    // walk below inside the sub-expression.
    if (tag->filter || t4unique(tag) != 0 || !key || key->step_count != last.span) continue;
    // Guards against an index whose stored key length differs from what its expression gives now.
    if (tag->header.key_len != expr4key_len(key)) continue;
    if (key->result_type == 'C' && key->pad_key_blanks) continue;
    bool same = true;
    // Both are walked back from their last steps: for step 9 and span 3, steps 9, 8, 7 are paired
    // with key steps 2, 1, 0.
    for (int16_t j = 0; same && j < key->step_count; j++) {
      const EXPR4STEP &b = key->steps[key->step_count - 1 - j];
      same = !const4volatile_row(b.table_row) && const4same_step(expr, expr->steps[step - j], key, b);
    }
    if (!same) continue;
    // The first matching tag wins; term may be null when only the answer is wanted.
    if (term) term->tag = tag;
    return 1;
  }
  return 0;
}
V4ALIAS(e4is_tag, E4IS_TAG)
