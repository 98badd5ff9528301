// Record flag sets: one bit per record, record r at bit r % 8 of byte r / 8.
//
//   byte:    0                1                      n_bits / 8      n_bits / 8 + 1
//   records: 0 (none) ... 7   8 ... 15     ...       ... n_bits ...  (spare)
//
// A flipped set means the complement of its bits. Only records 1 to n_bits are members of a
// set; the bits of record 0 and of those past n_bits are never read as members. Arrays up to
// the single-allocation limit come from u4alloc_free (the cache gives memory back when it is
// short); larger ones, for files of more than 524,263 records, from the platform directly.
// u4free gives back either.
#include <cstring>

#include "core/export.h"
#include "platform/plat4.h"

using namespace vexa;

namespace {

constexpr int64_t k_flag_alloc_max = 65535;  // what u4alloc gives at once

int64_t f4flag_bytes(int32_t n_bits) { return static_cast<int64_t>(n_bits) / 8 + 2; }

// The set is usable for a bit operation named name: 0, -1 after an error (the array is
// released), or err4_info reported for a record outside the set.
int16_t f4flag_check(F4FLAG *set, int32_t r, const char *name) {
  if (set->vexa && set->vexa->error_code < 0) {
    u4free(set->bits);
    set->bits = nullptr;
    return -1;
  }
  if (!set->bits || r < 0 || r > set->n_bits) return e4(set->vexa, err4_info, name);
  return 0;
}

// The byte i of the set as membership (inverted when flipped).
unsigned char f4flag_member_byte(const F4FLAG *set, int64_t i) {
  unsigned char b = set->bits[i];
  return set->flipped ? static_cast<unsigned char>(~b) : b;
}

// Lowest and highest set bit of a nonzero byte.
int f4flag_low_bit(unsigned b) { return __builtin_ctz(b); }
int f4flag_high_bit(unsigned b) { return 31 - __builtin_clz(b); }

// Combines each byte of target with other's as sets: op(a, b) on the bytes read as members.
template <class Op>
void f4flag_combine(F4FLAG *target, const F4FLAG *other, Op op) {
  if (!target->bits || !other->bits || target->n_bits != other->n_bits) return;
  for (int64_t i = f4flag_bytes(target->n_bits) - 1; i >= 0; i--)
    target->bits[i] = static_cast<unsigned char>(op(f4flag_member_byte(target, i), f4flag_member_byte(other, i)));
  target->flipped = 0;
}

}  // namespace

// 1 when a bit from first to last is value (0 or 1), 0 when none is, -1 on an error.
static int16_t f4flag_find(F4FLAG *set, int32_t first, int32_t last, int16_t value) {
  for (int64_t r = first; r <= last; r++) {
    int16_t rc = f4flag_is_set(set, static_cast<int32_t>(r));
    if (rc < 0) return -1;
    if ((rc != 0) == (value != 0)) return 1;
  }
  return 0;
}

extern "C" int16_t f4flag_init(F4FLAG *set, VEXA4 *vexa, int32_t n) {
  std::memset(set, 0, sizeof *set);
  if (vexa && vexa->error_code < 0) return -1;
  set->vexa = vexa;
  if (n < 0) {
    e4(vexa, err4_info, "f4flag_init()");
    return -1;
  }
  set->n_bits = n;
  if (n == 0) return 0;
  int64_t bytes = f4flag_bytes(n);
  set->bits = static_cast<unsigned char *>(bytes <= k_flag_alloc_max ? u4alloc_free(vexa, static_cast<int32_t>(bytes))
                                                                     : plat4().alloc(static_cast<size_t>(bytes)));
  return set->bits ? 0 : -1;
}
V4ALIAS(f4flag_init, F4FLAG_INIT)

extern "C" int16_t f4flag_set(F4FLAG *set, int32_t r) {
  int16_t rc = f4flag_check(set, r, "f4flag_set()");
  if (rc != 0) return rc;
  set->bits[r / 8] = static_cast<unsigned char>(set->bits[r / 8] | 1u << (r % 8));
  return 0;
}
V4ALIAS(f4flag_set, F4FLAG_SET)

extern "C" int16_t f4flag_reset(F4FLAG *set, int32_t r) {
  int16_t rc = f4flag_check(set, r, "f4flag_reset()");
  if (rc != 0) return rc;
  set->bits[r / 8] = static_cast<unsigned char>(set->bits[r / 8] & ~(1u << (r % 8)));
  return 0;
}
V4ALIAS(f4flag_reset, F4FLAG_RESET)

extern "C" int16_t f4flag_is_set(F4FLAG *set, int32_t r) {
  int16_t rc = f4flag_check(set, r, "f4flag_is_set()");
  if (rc != 0) return rc;
  return (set->bits[r / 8] >> (r % 8)) & 1;
}
V4ALIAS(f4flag_is_set, F4FLAG_IS_SET)

extern "C" int16_t f4flag_set_range(F4FLAG *set, int32_t first, int32_t count) {
  for (int64_t r = first; r < static_cast<int64_t>(first) + count; r++) {
    int16_t rc = f4flag_set(set, static_cast<int32_t>(r));
    if (rc != 0) return rc;
  }
  return 0;
}
V4ALIAS(f4flag_set_range, F4FLAG_SET_RANGE)

extern "C" int16_t f4flag_is_all_set(F4FLAG *set, int32_t first, int32_t last) {
  int16_t clear = f4flag_find(set, first, last, 0);
  return clear < 0 ? -1 : clear == 0 ? 1 : 0;
}
V4ALIAS(f4flag_is_all_set, F4FLAG_IS_ALL_SET)

extern "C" int16_t f4flag_is_any_set(F4FLAG *set, int32_t first, int32_t last) {
  return f4flag_find(set, first, last, 1);
}
V4ALIAS(f4flag_is_any_set, F4FLAG_IS_ANY_SET)

extern "C" void f4flag_and(F4FLAG *target, const F4FLAG *other) {
  f4flag_combine(target, other, [](unsigned a, unsigned b) { return a & b; });
}
V4ALIAS(f4flag_and, F4FLAG_AND)

extern "C" void f4flag_or(F4FLAG *target, const F4FLAG *other) {
  f4flag_combine(target, other, [](unsigned a, unsigned b) { return a | b; });
}
V4ALIAS(f4flag_or, F4FLAG_OR)

extern "C" int16_t f4flag_flip_returns(F4FLAG *set) {
  set->flipped = set->flipped ? 0 : 1;
  return set->flipped;
}
V4ALIAS(f4flag_flip_returns, F4FLAG_FLIP_RETURNS)

// Every byte up to the one of record n_bits, so that record n_bits is set also when n_bits
// is a multiple of 8.
extern "C" void f4flag_set_all(F4FLAG *set) {
  if (set->bits) std::memset(set->bits, 0xFF, static_cast<size_t>(set->n_bits / 8 + 1));
}
V4ALIAS(f4flag_set_all, F4FLAG_SET_ALL)

extern "C" int16_t f4flag_is_set_flip(F4FLAG *set, int32_t r) {
  if (!set->bits || r < 0 || r > set->n_bits) return 1;
  return (f4flag_member_byte(set, r / 8) >> (r % 8)) & 1;
}
V4ALIAS(f4flag_is_set_flip, F4FLAG_IS_SET_FLIP)

// Whole bytes at a time: the first byte masked to the records from r on (forward) or up to r
// (backward), then full bytes up to the one of record n_bits (forward) or record 1 (backward).
extern "C" int32_t f4flag_get_next_flip(F4FLAG *set, int32_t r, int8_t direction) {
  if (!set->bits || r < 0 || r > set->n_bits) return 0;
  const int64_t last_byte = set->n_bits / 8;
  const unsigned last_mask = 0xFFu >> (7 - set->n_bits % 8);  // records up to n_bits
  if (direction >= 0) {
    int32_t from = r < 1 ? 1 : r;
    int64_t i = from / 8;
    unsigned b = f4flag_member_byte(set, i) & (0xFFu << (from % 8));
    for (;;) {
      if (i == last_byte) b &= last_mask;
      if (b) return static_cast<int32_t>(i * 8 + f4flag_low_bit(b) - r);
      if (i == last_byte) return set->n_bits - r + 1;
      b = f4flag_member_byte(set, ++i);
    }
  }
  int64_t i = r / 8;
  unsigned b = f4flag_member_byte(set, i) & (0xFFu >> (7 - r % 8));
  for (;;) {
    if (i == 0) b &= 0xFEu;  // record 0 is none
    if (b) return static_cast<int32_t>(r - (i * 8 + f4flag_high_bit(b)));
    if (i == 0) return r;
    b = f4flag_member_byte(set, --i);
  }
}
V4ALIAS(f4flag_get_next_flip, F4FLAG_GET_NEXT_FLIP)
