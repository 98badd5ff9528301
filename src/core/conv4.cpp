// Conversions between the fixed-width text of record fields and numbers, and small text
// routines. Field values are text of fixed width, so these rules decide what numeric
// fields and numeric keys look like on disk.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/export.h"
#include "platform/plat4.h"

namespace {

bool c4is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool c4is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the leading decimal number of the n characters of text: sign, digits, point,
// digits and an exponent. Only the decimal form is taken (no hexadecimal, infinity or
// not-a-number); 0 when there is no digit.
size_t c4decimal_prefix(const char *text, size_t n) {
  auto at = [&](size_t i) { return i < n ? text[i] : '\0'; };
  size_t i = 0;
  if (at(i) == '+' || at(i) == '-') ++i;
  size_t digits = 0;
  for (; c4is_digit(at(i)); ++i) ++digits;
  if (at(i) == '.')
    for (++i; c4is_digit(at(i)); ++i) ++digits;
  if (digits == 0) return 0;
  if (at(i) == 'e' || at(i) == 'E') {
    size_t e = i + 1;
    if (at(e) == '+' || at(e) == '-') ++e;
    if (c4is_digit(at(e))) {
      while (c4is_digit(at(e))) ++e;
      i = e;
    }
  }
  return i;
}

// The leading number of the first len characters of text (fewer at a NUL) as a C string,
// the blanks in front of it skipped. The whole field is read, however wide: the number is
// built in small when it fits, else in big.
class C4number {
 public:
  C4number(const char *text, int16_t len) {
    size_t n = 0;
    if (text)
      while (static_cast<int>(n) < len && text[n]) ++n;
    size_t start = 0;
    while (start < n && c4is_blank(text[start])) ++start;
    size_t size = start < n ? c4decimal_prefix(text + start, n - start) : 0;
    if (size < sizeof small_) {
      if (size) std::memcpy(small_, text + start, size);
      small_[size] = '\0';
    } else {
      big_.assign(text + start, size);
    }
    text_ = size < sizeof small_ ? small_ : big_.c_str();
  }
  C4number(const C4number &) = delete;
  C4number &operator=(const C4number &) = delete;
  const char *c_str() const { return text_; }

 private:
  char small_[64];
  std::string big_;
  const char *text_;
};

// The usual field text (at most 15 significant digits, a point, no exponent) converts
// exactly without the run time: such a mantissa and a power of ten up to 1e22 are both
// exact doubles, so one division rounds once, as the full conversion would. Anything else
// answers false and goes to the full conversion.
bool c4atod_exact(const char *text, double *out) {
  static const double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char *p = text;
  while (c4is_blank(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  uint64_t mantissa = 0;
  int significant = 0, decimals = 0, digits = 0;
  bool point = false;
  for (;; ++p) {
    if (*p == '.' && !point) {
      point = true;
      continue;
    }
    if (!c4is_digit(*p)) break;
    ++digits;
    if (point) ++decimals;
    if (mantissa == 0 && *p == '0') continue;
    if (++significant > 15) return false;
    mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (*p != '\0' || digits == 0 || decimals > 22) return false;
  double value = static_cast<double>(mantissa) / powers[decimals];
  *out = negative ? -value : value;
  return true;
}

long c4atol_clamped(const char *text, int16_t len, long low, long high) {
  C4number number(text, len);
  long value = std::strtol(number.c_str(), nullptr, 10);
  return value < low ? low : value > high ? high : value;
}

void c4fill(char *out, int n, char c) { std::memset(out, c, static_cast<size_t>(n)); }

}  // namespace

extern "C" double c4atod(const char *text, int16_t len) {
  C4number number(text, len);
  double value;
  if (c4atod_exact(number.c_str(), &value)) return value;
  return std::strtod(number.c_str(), nullptr);
}
V4ALIAS(c4atod, C4ATOD)

// Values beyond the result's range are held at its nearest end.
extern "C" int16_t c4atoi(const char *text, int16_t len) {
  return static_cast<int16_t>(c4atol_clamped(text, len, INT16_MIN, INT16_MAX));
}
V4ALIAS(c4atoi, C4ATOI)

extern "C" int32_t c4atol(const char *text, int16_t len) {
  return static_cast<int32_t>(c4atol_clamped(text, len, INT32_MIN, INT32_MAX));
}
V4ALIAS(c4atol, C4ATOL)

extern "C" void c4ltoa45(int32_t value, char *out, int16_t width) {
  int n = width < 0 ? -width : width;
  if (n == 0) return;
  int64_t rest = value < 0 ? -static_cast<int64_t>(value) : value;
  for (int i = n - 1; i >= 0; --i, rest /= 10) out[i] = static_cast<char>('0' + rest % 10);
  if (rest > 0) return c4fill(out, n, '*');
  if (width > 0)
    for (int i = 0; i < n - 1 && out[i] == '0'; ++i) out[i] = ' ';
  if (value >= 0) return;
  if (out[0] != ' ') return c4fill(out, n, '*');
  int blank = 0;
  while (blank + 1 < n && out[blank + 1] == ' ') ++blank;
  out[blank] = '-';
}
V4ALIAS(c4ltoa45, C4LTOA45)

namespace {

__extension__ typedef unsigned __int128 c4u128;

// The text of "%.*f" for a finite value >= 0 with 0 to 15 decimals. A value of the double's
// 53-bit mantissa m and exponent e is m * 2^e exactly, so m * 10^decimals * 2^e, rounded half
// to even as printf rounds, is found in 128-bit integers; a result beyond 19 digits goes
// through snprintf.
void c4fixed(double value, int decimals, char *out, size_t size) {
  static constexpr uint64_t pow10[] = {1ULL,
                                       10ULL,
                                       100ULL,
                                       1000ULL,
                                       10000ULL,
                                       100000ULL,
                                       1000000ULL,
                                       10000000ULL,
                                       100000000ULL,
                                       1000000000ULL,
                                       10000000000ULL,
                                       100000000000ULL,
                                       1000000000000ULL,
                                       10000000000000ULL,
                                       100000000000000ULL,
                                       1000000000000000ULL};
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mantissa = bits & ((1ULL << 52) - 1);
  int exponent = biased - 1075;
  if (biased == 0) exponent = -1074;  // subnormal
  else mantissa |= 1ULL << 52;
  c4u128 scaled = static_cast<c4u128>(mantissa) * pow10[decimals];  // below 2^103
  c4u128 q;
  if (exponent >= 0) {
    if (exponent > 20) return static_cast<void>(std::snprintf(out, size, "%.*f", decimals, value));
    q = scaled << exponent;
  } else if (-exponent >= 104) {
    q = 0;  // below half a unit of the last decimal
  } else {
    const int shift = -exponent;
    q = scaled >> shift;
    const c4u128 rest = scaled & ((static_cast<c4u128>(1) << shift) - 1);
    const c4u128 half = static_cast<c4u128>(1) << (shift - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) q++;
  }
  if (q >= static_cast<c4u128>(10000000000000000000ULL))
    return static_cast<void>(std::snprintf(out, size, "%.*f", decimals, value));
  char digits[24];
  int n = 0;
  uint64_t rest = static_cast<uint64_t>(q);
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest > 0);
  while (n < decimals + 1) digits[n++] = '0';
  size_t k = 0;
  for (int i = n - 1; i >= decimals; --i) out[k++] = digits[i];
  if (decimals > 0) {
    out[k++] = '.';
    for (int i = decimals - 1; i >= 0; --i) out[k++] = digits[i];
  }
  out[k] = '\0';
}

}  // namespace

// The value rounded to the decimals used becomes a digit string without leading zeros and
// the place of the point in it (p): 3.14 is "314" with p 1, 0.05 is "5" with p -1.
//
// A width with no room for a digit behind the point is written without decimals, and an
// integer part of no characters has no "0" in front of the point: nothing is ever written
// outside the width.
extern "C" void c4dtoa45(double value, char *out, int16_t width, int16_t decimals) {
  if (width <= 0) return;
  c4fill(out, width, '0');
  int used = decimals;
  if (used > 15) used = 15;
  if (used > width - 1) used = width - 1;
  if (used < 0) used = 0;
  int int_part = used > 0 ? width - used - 1 : width;
  if (!std::isfinite(value)) return c4fill(out, width, '*');

  char fixed[400];  // the largest double has 309 integer digits
  c4fixed(std::fabs(value), used, fixed, sizeof fixed);
  const char *point = std::strchr(fixed, '.');
  int int_len = point ? static_cast<int>(point - fixed) : static_cast<int>(std::strlen(fixed));
  char digits[400];
  int ndigits = 0, p;
  if (!(int_len == 1 && fixed[0] == '0')) {
    p = int_len;
    for (int i = 0; i < int_len; ++i) digits[ndigits++] = fixed[i];
    if (point)
      for (const char *c = point + 1; *c; ++c) digits[ndigits++] = *c;
  } else {
    p = 0;
    const char *c = point ? point + 1 : "";
    for (; *c == '0'; ++c) --p;
    for (; *c; ++c) digits[ndigits++] = *c;
  }

  bool negative = value < 0;
  int sign_pos = p > 0 ? int_part - p - 1 : (int_part == 1 ? 0 : int_part - 2);
  if (p > int_part || (negative && sign_pos < 0)) return c4fill(out, width, '*');

  if (p > 0) {
    c4fill(out, int_part - p, ' ');
    std::memcpy(out + int_part - p, digits, static_cast<size_t>(p));
  } else if (int_part > 0) {
    c4fill(out, int_part - 1, ' ');
    out[int_part - 1] = '0';
  }
  if (negative) out[sign_pos] = '-';
  if (used == 0) return;
  out[int_part] = '.';
  for (int i = 0; i < used; ++i) {
    int idx = p + i;
    out[int_part + 1 + i] = idx >= 0 && idx < ndigits ? digits[idx] : '0';
  }
}
V4ALIAS(c4dtoa45, C4DTOA45)

// The output starts as the target picture. Each run of one letter in the source picture
// fills the run of that letter that starts at its first place in the target picture;
// source characters of letters the target does not have, or beyond its run, are dropped.
// A source shorter than its picture ends the work at its NUL.
extern "C" void c4encode(char *out, const char *source, const char *to_picture,
                         const char *from_picture) {
  std::strcpy(out, to_picture);
  size_t i = 0;
  while (from_picture[i] && source[i]) {
    char letter = from_picture[i];
    const char *first = std::strchr(to_picture, letter);
    if (!first) {
      ++i;
      continue;
    }
    size_t t = static_cast<size_t>(first - to_picture);
    out[t++] = source[i++];
    for (; from_picture[i] == letter && source[i]; ++i)
      if (to_picture[t] == letter) out[t++] = source[i];
  }
}
V4ALIAS(c4encode, C4ENCODE)

extern "C" void c4trim_n(char *text, int16_t size) {
  if (size <= 0 || !text) return;
  size_t len = strnlen(text, static_cast<size_t>(size - 1));
  text[len] = '\0';
  while (len > 0 && text[len - 1] == ' ') text[--len] = '\0';
}
V4ALIAS(c4trim_n, C4TRIM_N)

extern "C" void c4upper(char *text) {
  if (text) vexa::plat4_ansi_upper(text);
}
V4ALIAS(c4upper, C4UPPER)

extern "C" void c4lower(char *text) {
  if (!text) return;
  for (; *text; ++text)
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text + ('a' - 'A'));
}
V4ALIAS(c4lower, C4LOWER)

extern "C" int16_t c4calc_type(uint32_t value) {
  int16_t n = 0;
  for (; value > 1; value >>= 1) ++n;
  return n;
}
V4ALIAS(c4calc_type, C4CALC_TYPE)
