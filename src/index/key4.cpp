// Keys: the conversion of evaluated expressions, seek text and doubles into the stored key
// forms, and the comparison of each key type.
//
// Numeric key (12 bytes of packed decimal):
//
//   byte 0      E = 52 + place of the decimal point after the first significant digit;
//               the value is 0.d1d2d3... x 10^(E - 52); 52 for zero
//   byte 1      bit 7 sign (1 negative) | bits 6-2 digit count (0-20) | bit 1 0 | bit 0 1
//   bytes 2-11  the digits, two to a byte, high half-byte first; unused half-bytes 0
//
// This library counts only significant digits (trailing zeros dropped). Files written by
// other programs may count the field width instead, or leave a stray digit in the unused
// half-byte of an odd count, so the comparison looks at the digits within each side's count
// and treats the ones past its last non-zero digit as zeros.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/export.h"
#include "expr/expr4.h"
#include "index/key4.h"

namespace vexa {
namespace {

constexpr int k_bcd_exponent_zero = 52;
constexpr int k_bcd_digits_max = 20;
constexpr uint8_t k_bcd_sign = 0x80;
constexpr uint8_t k_bcd_marker = 0x01;
constexpr double k_date_zero_double = 1.0E300;

bool key4digit(char c) { return c >= '0' && c <= '9'; }

int bcd_count(const uint8_t *key) {
  int count = (key[1] >> 2) & 0x1F;
  return count < k_bcd_digits_max ? count : k_bcd_digits_max;
}

// The i-th digit (from 0) of a key.
int bcd_digit(const uint8_t *key, int i) {
  uint8_t pair = key[2 + i / 2];
  return i % 2 == 0 ? pair >> 4 : pair & 0x0F;
}

// The significant digits of a key: those within its count up to the last non-zero one.
int bcd_significant(const uint8_t *key) {
  int n = bcd_count(key);
  while (n > 0 && bcd_digit(key, n - 1) == 0) --n;
  return n;
}

// Byte i of the digits with everything past the first `significant` digits read as zero.
uint8_t bcd_digit_pair(const uint8_t *key, int significant, int i) {
  if (2 * i + 1 < significant) return key[2 + i];
  if (2 * i < significant) return key[2 + i] & 0xF0;
  return 0;
}

uint8_t bcd_saturate(int exponent) {
  return static_cast<uint8_t>(exponent < 0 ? 0 : exponent > 255 ? 255 : exponent);
}

}  // namespace

int16_t key4bcd_compare(const void *a, const void *b) {
  const uint8_t *l = static_cast<const uint8_t *>(a);
  const uint8_t *r = static_cast<const uint8_t *>(b);
  int l_digits = bcd_significant(l), r_digits = bcd_significant(r);
  // A key without significant digits is zero, whatever its sign and exponent bytes say.
  int l_sign = l_digits > 0 && (l[1] & k_bcd_sign) ? -1 : 1;
  int r_sign = r_digits > 0 && (r[1] & k_bcd_sign) ? -1 : 1;
  if (l_sign != r_sign) return static_cast<int16_t>(l_sign);
  int l_exp = l_digits > 0 ? l[0] : 0, r_exp = r_digits > 0 ? r[0] : 0;
  if (l_exp != r_exp) return static_cast<int16_t>(l_exp < r_exp ? -l_sign : l_sign);
  int digits = l_digits > r_digits ? l_digits : r_digits;
  for (int i = 0; i < (digits + 1) / 2; ++i) {
    uint8_t lp = bcd_digit_pair(l, l_digits, i), rp = bcd_digit_pair(r, r_digits, i);
    if (lp != rp) return static_cast<int16_t>(lp < rp ? -l_sign : l_sign);
  }
  return 0;
}

// Zero lies at 2^63; a positive value above it by its magnitude (exponent, then digits), a
// negative one below it by the same.
uint64_t key4bcd_prefix(const void *key) {
  constexpr int k_prefix_digits = 13;
  constexpr uint64_t k_zero = uint64_t{1} << 63;
  const uint8_t *k = static_cast<const uint8_t *>(key);
  int digits = bcd_significant(k);
  if (digits == 0) return k_zero;
  uint64_t magnitude = uint64_t{k[0]} << (4 * k_prefix_digits);
  for (int i = 0; i < digits && i < k_prefix_digits; ++i)
    magnitude |= uint64_t(bcd_digit(k, i)) << (4 * (k_prefix_digits - 1 - i));
  return (k[1] & k_bcd_sign) ? k_zero - 1 - magnitude : k_zero | magnitude;
}

}  // namespace vexa

using namespace vexa;

// ---- Character keys ----

extern "C" int16_t t4memcmp(const void *a, const void *b, uint16_t len) {
  int rc = std::memcmp(a, b, len);
  return static_cast<int16_t>(rc < 0 ? -1 : rc > 0 ? 1 : 0);
}
V4ALIAS(t4memcmp, T4MEMCMP)

extern "C" int16_t t4desc_memcmp(const void *a, const void *b, uint16_t len) {
  return static_cast<int16_t>(-t4memcmp(a, b, len));
}
V4ALIAS(t4desc_memcmp, T4DESC_MEMCMP)
V4ALIAS(t4desc_memcmp, _T4DESC_MEMCMP)

extern "C" void t4str_copy(void *out, const char *text, int16_t len) {
  if (len > 0) std::memcpy(out, text, static_cast<size_t>(len));
}
V4ALIAS(t4str_copy, T4STR_COPY)

// ---- Numeric keys ----

extern "C" void c4bcd_from_str(void *out, const char *text, int16_t len) {
  uint8_t *key = static_cast<uint8_t *>(out);
  std::memset(key, 0, k_key4_numeric_len);
  int n = len > 0 ? len : 0, i = 0;
  uint8_t sign = 0;
  while (i < n && text[i] == ' ') ++i;
  if (i < n && (text[i] == '-' || text[i] == '+')) sign = text[i++] == '-' ? k_bcd_sign : 0;
  while (i < n && (text[i] == ' ' || text[i] == '0')) ++i;

  int exponent = k_bcd_exponent_zero;
  bool after_point = false;
  if (i < n && text[i] == '.') {
    after_point = true;
    for (++i; i < n && text[i] == '0'; ++i) --exponent;
  }
  int stored = 0, zero_run = 0;
  for (; i < n; ++i) {
    char c = text[i];
    if (c == '.' && !after_point) {
      after_point = true;
      continue;
    }
    if (!key4digit(c)) break;
    if (stored == k_bcd_digits_max) {
      // Dropped digits still move the decimal point while they stand before it.
      if (after_point) break;
      ++exponent;
      continue;
    }
    int digit = c - '0';
    key[2 + stored / 2] |= static_cast<uint8_t>(stored % 2 == 0 ? digit << 4 : digit);
    ++stored;
    zero_run = digit == 0 ? zero_run + 1 : 0;
    if (!after_point) ++exponent;
  }
  int count = stored - zero_run;
  key[0] = count > 0 ? bcd_saturate(exponent) : k_bcd_exponent_zero;
  key[1] = static_cast<uint8_t>((count > 0 ? sign : 0) | count << 2 | k_bcd_marker);
}
V4ALIAS(c4bcd_from_str, C4BCD_FROM_STR)

// The double becomes 15 significant digits and the place p of the decimal point, written as
// text that c4bcd_from_str reads: ".000ddd" for p < 0, "ddd.ddd" otherwise, with zeros after
// the fifteenth digit when p is larger.
extern "C" void c4bcd_from_double(void *out, double value) {
  uint8_t *key = static_cast<uint8_t *>(out);
  if (std::isnan(value)) value = 0.0;
  if (std::isinf(value)) {
    std::memset(key, 0, k_key4_numeric_len);
    key[0] = 255;
    key[1] = static_cast<uint8_t>((value < 0 ? k_bcd_sign : 0) | 1 << 2 | k_bcd_marker);
    key[2] = 0x10;
    return;
  }
  constexpr int k_digits = 15;
  char scientific[32];
  std::snprintf(scientific, sizeof scientific, "%.*e", k_digits - 1, std::fabs(value));
  char digits[k_digits];
  digits[0] = scientific[0];
  std::memcpy(digits + 1, scientific + 2, k_digits - 1);
  int point = std::atoi(scientific + k_digits + 2) + 1;  // after "d." and 14 digits, the 'e'

  char text[2 + 400];  // sign, point, and at most 324 zeros before or 309 digits after
  int n = 0;
  if (std::signbit(value)) text[n++] = '-';
  if (point < 0) {
    text[n++] = '.';
    for (int z = 0; z < -point; ++z) text[n++] = '0';
    std::memcpy(text + n, digits, k_digits);
    n += k_digits;
  } else {
    for (int d = 0; d < point; ++d) text[n++] = d < k_digits ? digits[d] : '0';
    if (point < k_digits) {
      text[n++] = '.';
      std::memcpy(text + n, digits + point, static_cast<size_t>(k_digits - point));
      n += k_digits - point;
    }
  }
  c4bcd_from_str(key, text, static_cast<int16_t>(n));
}
V4ALIAS(c4bcd_from_double, C4BCD_FROM_DOUBLE)

extern "C" int16_t c4bcd_cmp(const void *a, const void *b, uint16_t) {
  return key4bcd_compare(a, b);
}
V4ALIAS(c4bcd_cmp, C4BCD_CMP)
V4ALIAS(c4bcd_cmp, _C4BCD_CMP)

extern "C" int16_t t4desc_bcd_cmp(const void *a, const void *b, uint16_t) {
  return static_cast<int16_t>(-key4bcd_compare(a, b));
}
V4ALIAS(t4desc_bcd_cmp, T4DESC_BCD_CMP)
V4ALIAS(t4desc_bcd_cmp, _T4DESC_BCD_CMP)

// ---- Date keys ----

extern "C" int16_t t4cmp_doub(const void *a, const void *b, uint16_t) {
  double l, r;
  std::memcpy(&l, a, sizeof l);
  std::memcpy(&r, b, sizeof r);
  double d = l - r;
  if (d > 1.0E-13) return 2;
  if (d < -1.0E-13) return -1;
  return 0;
}
V4ALIAS(t4cmp_doub, T4CMP_DOUB)
V4ALIAS(t4cmp_doub, _T4CMP_DOUB)

extern "C" int16_t t4desc_cmp_doub(const void *a, const void *b, uint16_t len) {
  return static_cast<int16_t>(-t4cmp_doub(a, b, len));
}
V4ALIAS(t4desc_cmp_doub, T4DESC_CMP_DOUB)
V4ALIAS(t4desc_cmp_doub, _T4DESC_CMP_DOUB)

extern "C" void t4str_to_date(void *out, const char *text, int16_t len) {
  char date[8];
  std::memset(date, ' ', sizeof date);
  if (len > 0) std::memcpy(date, text, static_cast<size_t>(len < 8 ? len : 8));
  double day = static_cast<double>(date4long(date));
  std::memcpy(out, &day, sizeof day);
}
V4ALIAS(t4str_to_date, T4STR_TO_DATE)

extern "C" void t4double_copy(void *out, double value) { std::memcpy(out, &value, sizeof value); }
V4ALIAS(t4double_copy, T4DOUBLE_COPY)

// ---- Evaluated results ----

extern "C" int16_t expr4key_convert(EXPR4 *expr, char **value, int16_t len, int16_t type) {
  VEXA4 *vexa = expr->vexa;
  int16_t key_len = type == 'D' || type == 'd' ? k_key4_date_len
                    : type == 'N' || type == 'n' ? k_key4_numeric_len
                                                 : (len > 0 ? len : 0);
  if (vexa->key_buffer_len < key_len + 1 &&
      u4alloc_again(vexa, &vexa->key_buffer, &vexa->key_buffer_len,
                    static_cast<uint16_t>(key_len + 1)) < 0)
    return -1;
  char *key = vexa->key_buffer;
  const char *source = *value;
  switch (type) {
    case 'D': {
      char date[8];
      std::memset(date, ' ', sizeof date);
      std::memcpy(date, source, static_cast<size_t>(len > 0 ? (len < 8 ? len : 8) : 0));
      double day = date4format_mdx(date);
      if (day == 0.0) day = k_date_zero_double;
      std::memcpy(key, &day, sizeof day);
      break;
    }
    case 'd': {
      double day;
      std::memcpy(&day, source, sizeof day);
      if (day == 0.0) day = k_date_zero_double;
      std::memcpy(key, &day, sizeof day);
      break;
    }
    case 'N': c4bcd_from_str(key, source, len); break;
    case 'n': c4bcd_from_double(key, expr4get_d(source)); break;
    default:
      std::memmove(key, source, static_cast<size_t>(key_len));
      if (type == 'C' && expr->pad_key_blanks)
        for (int i = key_len - 1; i >= 0 && key[i] == '\0'; --i) key[i] = ' ';
      break;
  }
  key[key_len] = '\0';
  *value = key;
  return key_len;
}
V4ALIAS(expr4key_convert, EXPR4KEY_CONVERT)

extern "C" int16_t expr4key(EXPR4 *expr, char **key) {
  if (expr->vexa->error_code < 0) return -1;
  char *value;
  int16_t len = expr4vary(expr, &value);
  if (len < 0) return -1;
  int16_t key_len = expr4key_convert(expr, &value, len, expr->result_type);
  if (key_len >= 0) *key = value;
  return key_len;
}
V4ALIAS(expr4key, EXPR4KEY)
