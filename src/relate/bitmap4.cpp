// Candidate sets of the top data file from its tags.
//
// The query's .AND./.OR. structure becomes a tree whose leaves are ranges over the keys of one
// tag. A leaf is made from a comparison of a tag's key expression with a constant (either side)
// and holds its range as two inclusive keys of the tag's key form, lower (ge) and upper (le), in
// the order of the values; the leaves of one tag under one branch are merged (the tighter bounds
// under .AND., one range covering both under .OR. when they meet), and the tree is walked into
// an F4FLAG: a leaf seeks its range in the tag and sets the record of each key in it, or, when
// the range holds more than half of the tag, the records of the keys outside it in a set that is
// then flipped.
//
// A set only ever admits more records than the comparisons do, never fewer, since every term is
// still evaluated on the records read:
//   character keys   the comparison reads the shorter of key and constant; the range covers
//                    every key that the comparison can hold for (a constant shorter than the
//                    key is a prefix: padded with 00 bytes below and FF bytes above);
//   numeric keys     the constant is widened by a part in 10^12 on either side, past the
//                    rounding of keys to 15 digits, and strict bounds become inclusive;
//   date keys        the same; a blank date is 0 to the query but the greatest key of the tag,
//                    so the blank keys are taken in whenever 0 lies in the range.
// A descending tag walks its range from the upper bound. Unique and filtered tags hold fewer
// records than match and answer nothing (e4is_tag). Memory running out drops the set of a
// leaf (an .OR. above it then admits every record).
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/export.h"
#include "expr/expr4.h"
#include "relate/log4.h"
#include "relate/relate4.h"
#include "relate/relate4seek.h"

using namespace vexa;

namespace {

constexpr int16_t bitmap4pool_first = 10;
constexpr int16_t bitmap4pool_expand = 5;
constexpr double bitmap4widen = 1e-12;      // relative widening of numeric constants
constexpr double bitmap4widen_zero = 1e-30; // absolute widening near 0
constexpr double bitmap4blank_date = 1e99;  // blank date keys (1E100, 1E300) lie above this

enum class Op { eq, ne, ge, le, gt, lt };

// The key type a tag must have to answer the comparison row, and the comparison; 0 for rows no
// tag answers (logical comparisons).
char bitmap4comparison(int16_t row, Op *op) {
  static const struct {
    int16_t row;
    char family;
    Op op;
  } rows[] = {{26, 'C', Op::eq}, {28, 'N', Op::eq}, {29, 'D', Op::eq}, {30, 'C', Op::ne}, {31, 'C', Op::ne},
              {32, 'N', Op::ne}, {33, 'D', Op::ne}, {35, 'C', Op::ge}, {36, 'N', Op::ge}, {37, 'D', Op::ge},
              {38, 'C', Op::le}, {39, 'N', Op::le}, {40, 'D', Op::le}, {41, 'C', Op::gt}, {42, 'N', Op::gt},
              {43, 'D', Op::gt}, {44, 'C', Op::lt}, {45, 'N', Op::lt}, {46, 'D', Op::lt}};
  for (const auto &r : rows)
    if (r.row == row) {
      *op = r.op;
      return r.family;
    }
  return 0;
}

Op bitmap4mirror(Op op) {
  switch (op) {
    case Op::ge: return Op::le;
    case Op::le: return Op::ge;
    case Op::gt: return Op::lt;
    case Op::lt: return Op::gt;
    default: return op;
  }
}

const char *bitmap4op_text(Op op) {
  static const char *texts[] = {"=", "#", ">=", "<=", ">", "<"};
  return texts[static_cast<int>(op)];
}

// Appends text to the leaf's description behind the word joining (cut to its room).
void bitmap4describe(BITMAP4 *leaf, const char *text, const char *joining = " .AND. ") {
  const size_t used = std::strlen(leaf->text);
  const size_t room = sizeof leaf->text - used;
  std::snprintf(leaf->text + used, room, "%.*s%.*s", used ? static_cast<int>(std::strlen(joining)) : 0, joining,
                static_cast<int>(room), text);
}

// The constant as the query would write it.
void bitmap4constant_text(char *out, size_t size, char type, const char *value, uint16_t len) {
  if (type == 'C') {
    const char quote = std::memchr(value, '\'', len) ? '"' : '\'';
    const int shown = len > 60 ? 60 : len;
    std::snprintf(out, size, "%c%.*s%c%s", quote, shown, value, quote, len > shown ? "..." : "");
    return;
  }
  double v;
  std::memcpy(&v, value, sizeof v);
  if (type == 'd') {
    char date[9] = {};
    date4assign(date, static_cast<int32_t>(v));
    std::snprintf(out, size, "STOD('%.8s')", date);
    return;
  }
  std::snprintf(out, size, "%.15g", v);
}

// The character key of L bytes that begins with the k bytes of c and is filled with fill.
void bitmap4pad(char *out, const char *c, int k, int L, unsigned char fill) {
  std::memcpy(out, c, static_cast<size_t>(k));
  std::memset(out + k, fill, static_cast<size_t>(L - k));
}

// The next (step 1) or previous (-1) character key of L bytes; false when there is none.
bool bitmap4neighbour(char *key, int L, int step) {
  for (int i = L - 1; i >= 0; i--) {
    auto *b = reinterpret_cast<unsigned char *>(key + i);
    if (step > 0 ? *b != 0xFF : *b != 0x00) {
      *b = static_cast<unsigned char>(*b + step);
      for (int j = i + 1; j < L; j++) key[j] = static_cast<char>(step > 0 ? 0x00 : 0xFF);
      return true;
    }
  }
  return false;
}

// Fills the leaf's bounds for "key op constant". false when the comparison cannot be answered
// (a numeric or date not-equal, a constant that is not a number, a full pool).
bool bitmap4bounds(BITMAP4 *leaf, Op op, char type, const char *value, uint16_t m) {
  LOG4 *log = leaf->log;
  TAG4 *tag = leaf->tag;
  const int L = tag->header.key_len;
  char key[relate4key_max];
  if (L <= 0 || static_cast<size_t>(L) > sizeof key) return false;
  if (type == 'C') {
    const int k = m < L ? m : L;
    switch (op) {
      case Op::ne: return false;  // made by the caller
      case Op::gt:
        if (L > m) op = Op::ge;
        break;
      case Op::lt:
        if (L < m) op = Op::le;
        break;
      default: break;
    }
    if (op == Op::eq || op == Op::ge) {
      bitmap4pad(key, value, k, L, 0x00);
      if (const4put(&leaf->ge, log, key, static_cast<uint16_t>(L)) < 0) return false;
    }
    if (op == Op::eq || op == Op::le) {
      bitmap4pad(key, value, k, L, 0xFF);
      if (const4put(&leaf->le, log, key, static_cast<uint16_t>(L)) < 0) return false;
    }
    if (op == Op::gt || op == Op::lt) {
      // Strict bounds on whole keys become the inclusive bound of the neighbouring key.
      bitmap4pad(key, value, k, L, op == Op::gt ? 0xFF : 0x00);
      if (!bitmap4neighbour(key, L, op == Op::gt ? 1 : -1)) {
        leaf->trivial = 1;
        return true;
      }
      if (const4put(op == Op::gt ? &leaf->ge : &leaf->le, log, key, static_cast<uint16_t>(L)) < 0) return false;
    }
    return true;
  }
  double c;
  std::memcpy(&c, value, sizeof c);
  if (op == Op::ne || !std::isfinite(c) || !tag->double_convert) return false;
  double delta = std::fabs(c) * bitmap4widen;
  if (delta < bitmap4widen_zero) delta = bitmap4widen_zero;
  const uint16_t len = static_cast<uint16_t>(leaf->key_type == 'N' ? 12 : 8);
  if (op == Op::eq || op == Op::ge || op == Op::gt) {
    tag->double_convert(key, c - delta);
    if (const4put(&leaf->ge, log, key, len) < 0) return false;
  }
  if (op == Op::eq || op == Op::le || op == Op::lt) {
    tag->double_convert(key, c + delta);
    if (const4put(&leaf->le, log, key, len) < 0) return false;
  }
  return true;
}

// A leaf for the comparison at step, or nullptr.
BITMAP4 *bitmap4leaf(LOG4 *log, int16_t step, int16_t and_or, BITMAP4 *parent) {
  EXPR4 *expr = log->expr;
  Op op;
  const char family = bitmap4comparison(expr->steps[step].table_row, &op);
  if (!family) return nullptr;
  const int16_t right = static_cast<int16_t>(step - 1);
  const int16_t left = static_cast<int16_t>(right - expr->steps[right].span);
  if (left < 0) return nullptr;
  DATA4 *data = log->relation->top->data;
  int16_t tag_step, const_step;
  if (e4is_constant(expr, right) && e4is_tag(&log->terms[left], expr, left, data)) {
    tag_step = left;
    const_step = right;
  } else if (e4is_constant(expr, left) && e4is_tag(&log->terms[right], expr, right, data)) {
    tag_step = right;
    const_step = left;
    op = bitmap4mirror(op);
  } else {
    return nullptr;
  }
  TAG4 *tag = log->terms[tag_step].tag;
  char *value = nullptr;
  const char type = static_cast<char>(expr4table[expr->steps[const_step].table_row].result_type);
  BITMAP4 *leaf = nullptr;
  bool made = t4type(tag) == family && expr4execute(expr, const_step, &value) == 0 && value;
  if (made) leaf = bitmap4create(log, parent, and_or, 0);
  if (leaf) {
    leaf->tag = tag;
    leaf->key_type = family;
    const uint16_t m = type == 'C' ? expr->steps[const_step].result_len : 8;
    if (type == 'C' && op == Op::ne) {
      // Keys that begin with the constant (as far as the key reaches) are left out.
      const uint16_t k = m < tag->header.key_len ? m : static_cast<uint16_t>(tag->header.key_len);
      CONST4 c{};
      made = k == 0 ? (leaf->trivial = 1, true) : const4put(&c, log, value, k) == 0 && const4add_ne(leaf, &c) == 0;
    } else {
      made = bitmap4bounds(leaf, op, type, value, m);
    }
    if (made) {
      char constant[80], text[96];
      bitmap4constant_text(constant, sizeof constant, type, value, m);
      std::snprintf(text, sizeof text, "%s %s %s", t4alias(tag), bitmap4op_text(op), constant);
      bitmap4describe(leaf, text);
    }
  }
  if (!made || !leaf) {
    if (leaf) bitmap4destroy(leaf, parent);
    log->terms[tag_step].tag = nullptr;
    return nullptr;
  }
  return leaf;
}

// The tree of the sub-expression ending at step, or nullptr when it has none.
BITMAP4 *bitmap4build(LOG4 *log, int16_t step, int16_t and_or, BITMAP4 *parent) {
  EXPR4 *expr = log->expr;
  const int16_t row = expr->steps[step].table_row;
  if (row != e4row_and && row != e4row_or) return bitmap4leaf(log, step, and_or, parent);
  BITMAP4 *branch = bitmap4create(log, parent, row == e4row_and ? 1 : 2, 1);
  if (!branch) return nullptr;
  int16_t at = static_cast<int16_t>(step - 1);
  for (int16_t i = 0; i < expr->steps[step].arg_count && at >= 0; i++) {
    BITMAP4 *child = bitmap4build(log, at, branch->and_or, branch);
    if (!child && branch->and_or == 2) {
      bitmap4destroy(branch, parent);
      return nullptr;
    }
    at = static_cast<int16_t>(at - expr->steps[at].span);
  }
  if (!l4first(&branch->children)) {
    bitmap4destroy(branch, parent);
    return nullptr;
  }
  return branch;
}

BITMAP4 *bitmap4child(BITMAP4 *map, BITMAP4 *after) {
  return static_cast<BITMAP4 *>(after ? l4next(&map->children, after) : l4first(&map->children));
}

// ---- Walking a leaf's range ----

// One bound of a range in the tag's order: key of len bytes, or none (the tag's end).
struct Bound {
  const char *key = nullptr;
  uint16_t len = 0;
};
struct Range {
  Bound start, end;
};

struct Walk {
  BITMAP4 *leaf;
  TAG4 *tag;
  F4FLAG *set;
  int32_t keys = 0;
};

// Positions the tag on the first key of the range's start (t4top without one): 0, -1.
int16_t bitmap4seek(TAG4 *tag, const Bound &b) {
  if (!b.key) return t4top(tag) < 0 ? -1 : 0;
  return t4seek(tag, b.key, static_cast<int16_t>(b.len)) < 0 ? -1 : 0;
}

double bitmap4position(TAG4 *tag) {
  if (t4eof(tag)) return 1.0;
  double p = t4position(tag);
  return p < 0 ? 0 : p;
}

void bitmap4mark(Walk &w) {
  const int32_t rec = t4recno(w.tag);
  w.keys++;
  if (rec >= 1 && rec <= w.set->n_bits)
    w.set->bits[rec / 8] = static_cast<unsigned char>(w.set->bits[rec / 8] | 1u << (rec % 8));
}

// Steps on; false at the end of the tag or after a failure (error_code tells).
bool bitmap4next(TAG4 *tag) { return t4skip(tag, 1) == 1 && !t4eof(tag); }

// Marks the keys from the current one while they lie before end (inside: up to and with end).
int16_t bitmap4mark_until(Walk &w, const Bound &end, bool inside) {
  TAG4 *tag = w.tag;
  if (t4eof(tag)) return 0;
  for (;;) {
    const char *key = t4key(tag);
    if (!key) return w.leaf->log->vexa->error_code < 0 ? -1 : 0;
    if (end.key) {
      const int16_t c = tag->compare(key, end.key, end.len);
      if (inside ? c > 0 : c >= 0) return 0;
    }
    bitmap4mark(w);
    if (!bitmap4next(tag)) return w.leaf->log->vexa->error_code < 0 ? -1 : 0;
  }
}

// The ranges of the leaf in the tag's order (at most two: dates in range and blank dates).
int bitmap4ranges(BITMAP4 *leaf, Range *out, char *blank_key) {
  LOG4 *log = leaf->log;
  TAG4 *tag = leaf->tag;
  Range value[2];
  int n = 0;
  Bound lower, upper;
  if (leaf->ge.len) lower = {const4return(log, &leaf->ge), leaf->ge.len};
  if (leaf->le.len) upper = {const4return(log, &leaf->le), leaf->le.len};
  if (leaf->key_type == 'D') {
    double lo = -HUGE_VAL, hi = HUGE_VAL;
    if (lower.key) std::memcpy(&lo, lower.key, sizeof lo);
    if (upper.key) std::memcpy(&hi, upper.key, sizeof hi);
    std::memcpy(blank_key, &bitmap4blank_date, sizeof bitmap4blank_date);
    const Bound blank{blank_key, 8};
    if (!(hi < bitmap4blank_date)) upper = blank;  // real dates only; blanks below if they belong
    if (lo < bitmap4blank_date) value[n++] = {lower, upper};
    if (lo <= 0 && hi >= 0) value[n++] = {blank, Bound{}};
  } else {
    value[n++] = {lower, upper};
  }
  const bool descending = t4is_descending(tag) != 0;
  for (int i = 0; i < n; i++) {
    const Range &r = value[descending ? n - 1 - i : i];
    out[i] = descending ? Range{r.end, r.start} : r;
  }
  return n;
}

// Walks the leaf's range into set: the keys inside it, or (for more than half of the tag)
// the keys outside it with the set flipped. 0 or -1.
int16_t bitmap4walk(BITMAP4 *leaf, F4FLAG *set, int32_t *keys) {
  TAG4 *tag = leaf->tag;
  DATA4 *data = leaf->log->relation->top->data;
  if (relate4shared(data) && t4version_check(tag, 0) < 0) return -1;
  Walk w{leaf, tag, set};
  char blank_key[8];
  Range ranges[2];
  const int n = bitmap4ranges(leaf, ranges, blank_key);
  double inside = 0;
  for (int i = 0; i < n; i++) {
    if (bitmap4seek(tag, ranges[i].start) < 0) return -1;
    const double from = ranges[i].start.key ? bitmap4position(tag) : 0.0;
    if (ranges[i].end.key && bitmap4seek(tag, ranges[i].end) < 0) return -1;
    const double to = ranges[i].end.key ? bitmap4position(tag) : 1.0;
    if (to > from) inside += to - from;
  }
  if (inside > 0.5) {
    if (t4top(tag) < 0) return -1;
    bool at_end = false;
    for (int i = 0; i < n && !at_end; i++) {
      if (ranges[i].start.key && bitmap4mark_until(w, ranges[i].start, false) < 0) return -1;
      if (!ranges[i].end.key) {
        at_end = true;
        break;
      }
      // Past the end of the range: the first key above it (none when the range reaches the
      // last key).
      if (bitmap4seek(tag, ranges[i].end) < 0) return -1;
      while (!t4eof(tag)) {
        const char *key = t4key(tag);
        if (!key || tag->compare(key, ranges[i].end.key, ranges[i].end.len) > 0) break;
        if (!bitmap4next(tag)) {
          at_end = true;
          break;
        }
      }
      if (t4eof(tag)) at_end = true;
      if (leaf->log->vexa->error_code < 0) return -1;
    }
    if (!at_end && bitmap4mark_until(w, Bound{}, true) < 0) return -1;
    f4flag_flip_returns(set);
  } else {
    for (int i = 0; i < n; i++) {
      if (bitmap4seek(tag, ranges[i].start) < 0) return -1;
      if (bitmap4mark_until(w, ranges[i].end, true) < 0) return -1;
    }
  }
  // Not-equal values: the records of the keys that begin with them are taken out.
  for (auto *c = static_cast<CONST4 *>(l4first(&leaf->ne)); c; c = static_cast<CONST4 *>(l4next(&leaf->ne, c))) {
    const char *value = const4return(leaf->log, c);
    if (t4seek(tag, value, static_cast<int16_t>(c->len)) < 0) return -1;
    while (!t4eof(tag)) {
      const char *key = t4key(tag);
      if (!key || tag->compare(key, value, c->len) != 0) break;
      const int32_t rec = t4recno(tag);
      w.keys++;
      if (rec >= 1 && rec <= set->n_bits) {
        if (set->flipped)
          set->bits[rec / 8] = static_cast<unsigned char>(set->bits[rec / 8] | 1u << (rec % 8));
        else
          set->bits[rec / 8] = static_cast<unsigned char>(set->bits[rec / 8] & ~(1u << (rec % 8)));
      }
      if (!bitmap4next(tag)) break;
    }
    if (leaf->log->vexa->error_code < 0) return -1;
  }
  *keys = w.keys;
  return 0;
}

// A zeroed set for n records; false when memory runs out even with the cache suspended.
bool bitmap4set_init(LOG4 *log, F4FLAG *set, int32_t n) {
  VEXA4 *vexa = log->vexa;
  const int16_t before = vexa->error_code;
  if (f4flag_init(set, vexa, n) == 0) return true;
  log4quiet(vexa, before);
  if (vexa->error_code < 0) return false;
  d4opt_suspend(vexa);
  log4quiet(vexa, before);
  if (f4flag_init(set, vexa, n) == 0) return true;
  log4quiet(vexa, before);
  std::memset(set, 0, sizeof *set);
  return false;
}

void bitmap4record(LOG4 *log, BITMAP4 *leaf, int8_t flipped, int32_t keys) {
  if (log->set_count >= log4sets_max) return;
  LOG4SET &s = log->sets[log->set_count++];
  s.tag = leaf->tag;
  std::snprintf(s.text, sizeof s.text, "%s", leaf->text);
  s.flipped = flipped;
  s.trivial = leaf->trivial ? 1 : 0;
  s.keys = keys;
}

// The set of the node: 1 made in *out, 0 every record (no set), -1 a failure.
int16_t bitmap4eval(BITMAP4 *map, int32_t n, F4FLAG *out) {
  LOG4 *log = map->log;
  std::memset(out, 0, sizeof *out);
  if (!map->is_branch) {
    if (map->trivial == 2) return 0;
    if (!bitmap4set_init(log, out, n)) return log->vexa->error_code < 0 ? -1 : 0;
    int32_t keys = 0;
    if (map->trivial != 1 && bitmap4walk(map, out, &keys) < 0) {
      u4free(out->bits);
      std::memset(out, 0, sizeof *out);
      return -1;
    }
    bitmap4record(log, map, static_cast<int8_t>(out->flipped), keys);
    return 1;
  }
  bool have = false;
  for (BITMAP4 *child = bitmap4child(map, nullptr); child; child = bitmap4child(map, child)) {
    F4FLAG part;
    const int16_t rc = bitmap4eval(child, n, &part);
    if (rc < 0 || (rc == 0 && map->and_or == 2)) {
      u4free(out->bits);
      std::memset(out, 0, sizeof *out);
      return rc;
    }
    if (rc == 0) continue;
    if (!have) {
      *out = part;
      have = true;
      continue;
    }
    if (map->and_or == 1)
      f4flag_and(out, &part);
    else
      f4flag_or(out, &part);
    u4free(part.bits);
  }
  return have ? 1 : 0;
}

// Members of the set among records 1 to n_bits.
int32_t bitmap4members(const F4FLAG *set) {
  int64_t count = 0;
  for (int32_t r = 0; r / 8 <= set->n_bits / 8; r += 8) {
    unsigned b = set->bits[r / 8];
    if (set->flipped) b = ~b & 0xFFu;
    if (r == 0) b &= 0xFEu;
    if (r / 8 == set->n_bits / 8) b &= 0xFFu >> (7 - set->n_bits % 8);
    count += std::popcount(b);
  }
  return static_cast<int32_t>(count);
}

}  // namespace

extern "C" BITMAP4 *bitmap4create(LOG4 *log, BITMAP4 *parent, int16_t and_or, int16_t is_branch) {
  VEXA4 *vexa = log->vexa;
  const int16_t before = vexa->error_code;
  auto *map = static_cast<BITMAP4 *>(
      mem4create_alloc(vexa, &vexa->bitmap_pool, bitmap4pool_first, sizeof(BITMAP4), bitmap4pool_expand, 0));
  if (!map) {
    log4quiet(vexa, before);
    return nullptr;
  }
  std::memset(map, 0, sizeof *map);
  map->log = log;
  map->relate = log->relation->top;
  map->and_or = and_or;
  map->is_branch = is_branch;
  if (parent) l4add(&parent->children, map);
  return map;
}
V4ALIAS(bitmap4create, BITMAP4CREATE)

extern "C" void bitmap4destroy(BITMAP4 *map, BITMAP4 *parent) {
  if (!map) return;
  while (auto *child = static_cast<BITMAP4 *>(l4first(&map->children))) bitmap4destroy(child, map);
  while (auto *c = static_cast<CONST4 *>(l4pop(&map->ne))) u4free(c);
  if (parent) l4remove(&parent->children, map);
  mem4free(map->log->vexa->bitmap_pool, map);
}
V4ALIAS(bitmap4destroy, BITMAP4DESTROY)

extern "C" void bitmap4constant_combine(BITMAP4 *a, BITMAP4 *b) {
  if (a->trivial == 1 || b->trivial == 2) return;
  if (b->trivial == 1) {
    a->trivial = 1;
    return;
  }
  if (a->trivial == 2) {
    a->trivial = 0;
    a->ge = b->ge;
    a->le = b->le;
  } else {
    if (b->ge.len && (!a->ge.len || const4less(&a->ge, &b->ge, a))) a->ge = b->ge;
    if (b->le.len && (!a->le.len || const4less(&b->le, &a->le, a))) a->le = b->le;
  }
  while (auto *c = static_cast<CONST4 *>(l4first(&b->ne))) {
    l4remove(&b->ne, c);
    if (const4add_ne(a, c) < 0) {
      // The value is not taken out: the set then admits those records too.
    }
    u4free(c);
  }
  if (a->ge.len && a->le.len && const4less(&a->le, &a->ge, a)) a->trivial = 1;
  bitmap4describe(a, b->text);
}
V4ALIAS(bitmap4constant_combine, BITMAP4CONSTANT_COMBINE)

extern "C" int16_t bitmap4combine_leafs(BITMAP4 *a, BITMAP4 *b) {
  if (a->is_branch || b->is_branch || a->tag != b->tag) return 1;
  if (a->and_or != 2) {
    bitmap4constant_combine(a, b);
    return 0;
  }
  // .OR.: one range covering both, when they meet and neither leaves values out.
  if (a->trivial == 2 || b->trivial == 1) return 0;
  if (b->trivial == 2) {
    a->trivial = 2;
    return 0;
  }
  if (l4first(&a->ne) || l4first(&b->ne)) return 1;
  if (a->trivial == 1) {
    a->trivial = 0;
    a->ge = b->ge;
    a->le = b->le;
    std::snprintf(a->text, sizeof a->text, "%s", b->text);
    return 0;
  }
  const CONST4 *lo = !a->ge.len ? &b->ge : !b->ge.len ? &a->ge : const4less(&a->ge, &b->ge, a) ? &b->ge : &a->ge;
  const CONST4 *hi = !a->le.len ? &b->le : !b->le.len ? &a->le : const4less(&a->le, &b->le, a) ? &a->le : &b->le;
  if (lo->len && hi->len && const4less(hi, lo, a)) return 1;  // apart: two walks
  a->ge = !a->ge.len || !b->ge.len ? CONST4{} : const4less(&a->ge, &b->ge, a) ? a->ge : b->ge;
  a->le = !a->le.len || !b->le.len ? CONST4{} : const4less(&a->le, &b->le, a) ? b->le : a->le;
  if (!a->ge.len && !a->le.len) a->trivial = 2;
  bitmap4describe(a, b->text, " .OR. ");
  return 0;
}
V4ALIAS(bitmap4combine_leafs, BITMAP4COMBINE_LEAFS)

extern "C" void bitmap4redistribute_branch(BITMAP4 *map) {
  // Children of the branch's own kind give their children to it.
  for (BITMAP4 *child = bitmap4child(map, nullptr); child;) {
    BITMAP4 *next = bitmap4child(map, child);
    if (child->is_branch && child->and_or == map->and_or) {
      while (auto *grand = static_cast<BITMAP4 *>(l4first(&child->children))) {
        l4remove(&child->children, grand);
        l4add(&map->children, grand);
        if (!next) next = grand;
      }
      bitmap4destroy(child, map);
    }
    child = next;
  }
  // The leaves of one tag merge.
  for (BITMAP4 *a = bitmap4child(map, nullptr); a; a = bitmap4child(map, a)) {
    if (a->is_branch) continue;
    a->and_or = map->and_or;
    for (BITMAP4 *b = bitmap4child(map, a); b;) {
      BITMAP4 *next = bitmap4child(map, b);
      if (!b->is_branch && b->tag == a->tag) {
        b->and_or = map->and_or;
        if (bitmap4combine_leafs(a, b) == 0) bitmap4destroy(b, map);
      }
      b = next;
    }
  }
}
V4ALIAS(bitmap4redistribute_branch, BITMAP4REDISTRIBUTE_BRANCH)

extern "C" BITMAP4 *bitmap4redistribute(BITMAP4 *map) {
  if (!map || !map->is_branch) return map;
  for (BITMAP4 *child = bitmap4child(map, nullptr); child;) {
    BITMAP4 *next = bitmap4child(map, child);
    l4remove(&map->children, child);
    BITMAP4 *kept = bitmap4redistribute(child);
    if (next)
      l4add_before(&map->children, next, kept);
    else
      l4add(&map->children, kept);
    child = next;
  }
  bitmap4redistribute_branch(map);
  BITMAP4 *only = bitmap4child(map, nullptr);
  if (only && !bitmap4child(map, only)) {
    l4remove(&map->children, only);
    bitmap4destroy(map, nullptr);
    return only;
  }
  return map;
}
V4ALIAS(bitmap4redistribute, BITMAP4REDISTRIBUTE)

extern "C" int16_t bitmap4evaluate(LOG4 *log, int16_t last) {
  if (!log || log->vexa->error_code < 0) return -1;
  VEXA4 *vexa = log->vexa;
  RELATE4ROOT *root = log->relation;
  RELATE4 *top = root->top;
  if (vexa->bitmaps_off) {
    root->bitmaps_freed = 1;
    return 0;
  }
  if (!log->terms) return 0;
  const int32_t n = d4reccount(top->data);
  if (n < 0) return -1;
  if (n == 0) return 0;
  const int16_t before = vexa->error_code;
  BITMAP4 *tree = bitmap4build(log, last, 1, nullptr);
  log4quiet(vexa, before);
  if (vexa->error_code < 0) {
    bitmap4destroy(tree, nullptr);
    return -1;
  }
  if (!tree) return 0;
  tree = bitmap4redistribute(tree);
  F4FLAG set;
  const int16_t rc = bitmap4eval(tree, n, &set);
  bitmap4destroy(tree, nullptr);
  u4free(log->const_pool);
  log->const_pool = nullptr;
  log->const_used = log->const_len = 0;
  if (rc < 0) return -1;
  if (rc == 1) {
    u4free(top->flags.bits);
    top->flags = set;
    log->candidates = bitmap4members(&set);
    log->set_records = n;
  }
  return 0;
}
V4ALIAS(bitmap4evaluate, BITMAP4EVALUATE)

namespace vexa {

void relate4free_bitmaps(RELATE4 *relate) {
  if (!relate) return;
  RELATE4ROOT *root = relate->root;
  u4free(root->relate.flags.bits);
  root->relate.flags = F4FLAG{};
  root->bitmaps_freed = 1;
  if (root->query_log) root->query_log->candidates = -1;
}

}  // namespace vexa
