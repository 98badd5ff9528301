/* Vexa indexes: keys, tags and index files, and the external sorter. */
#ifndef D4INDEX_H
#define D4INDEX_H

#include "d4base.h"
#include "d4expr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======================================================================================
 * Keys
 *
 * A key is a fixed-length byte string whose form follows the tag's key type:
 *   'C'  the bytes of the expression's text, as long as the expression;
 *   'N'  12 bytes of packed decimal:
 *          byte 0     52 plus the place of the decimal point after the first significant
 *                     digit (52 for zero);
 *          byte 1     bit 7 the sign (1 negative), bits 6-2 the number of significant digits
 *                     (0-20), bit 0 always 1;
 *          bytes 2-11 the digits, two to a byte, first digit in the high half-byte.
 *        123.45 is 37 15 12 34 50 00..., -0.05 is 33 85 50 00..., 0 is 34 01 00...
 *        Files of other programs may count more digits than are significant, or leave a
 *        stray half-byte after an odd count: the comparison reads the significant digits
 *        only, so such keys compare equal to the keys this library makes.
 *   'D'  the day number as an 8-byte double (1.0E100 for a blank date text, 1.0E300 for a
 *        date double of 0.0), so that blank dates sort after every real date.
 * Keys are not aligned in memory: every routine reads and writes them bytewise.
 * ====================================================================================== */

/* A key comparison over len bytes: below 0, 0 or above 0 as a sorts before, with or after b.
 * Tags and the sorter call nothing else to order keys. */
typedef int16_t (*KEY4COMPARE)(const void *a, const void *b, uint16_t len);
/* Turns seek text of len bytes into a key of the tag's type at out. */
typedef void (*KEY4SEEK_CONVERT)(void *out, const char *text, int16_t len);
/* Turns a double into a key of the tag's type at out. */
typedef void (*KEY4DOUBLE_CONVERT)(void *out, double value);

/* Turns an evaluated result (*value, len bytes of the given type letter) into a key in the
 * context's key_buffer, followed by a NUL, and points *value at it. Returns the key length
 * (8 for dates, 12 for numbers, else len), or -1 when key_buffer cannot be made large
 * enough (err4_memory is reported). */
V4API int16_t expr4key_convert(EXPR4 *expr, char **value, int16_t len, int16_t type);
/* Evaluates expr and converts the result with expr4key_convert; *key then points at
 * key_buffer. The key length, or -1 on a pending error or a failed evaluation. */
V4API int16_t expr4key(EXPR4 *expr, char **key);

/* Character keys. The plain byte comparison: unsigned bytes over len, -1 or 1 at the
 * first difference, else 0. t4desc_memcmp is its negation (descending tags). */
V4API int16_t t4memcmp(const void *a, const void *b, uint16_t len);
V4API int16_t t4desc_memcmp(const void *a, const void *b, uint16_t len);
/* Seek conversion of character tags: copies len bytes of text to out. */
V4API void t4str_copy(void *out, const char *text, int16_t len);

/* Numeric keys. Fills 12 bytes at out with the packed decimal of the first len bytes of
 * text: leading blanks, a sign, digits with one decimal point; the first other character
 * ends the number. Digits after the twentieth are dropped (integer digits still count for
 * the place of the point). */
V4API void c4bcd_from_str(void *out, const char *text, int16_t len);
/* Fills 12 bytes at out with the packed decimal of value rounded to 15 significant digits.
 * Not-a-number gives the key of 0; infinities and magnitudes beyond 10^203 give the
 * largest key of their sign. */
V4API void c4bcd_from_double(void *out, double value);
/* Compares two numeric keys by value; len is not used. Below 0, 0 or above 0.
 * t4desc_bcd_cmp is its negation. */
V4API int16_t c4bcd_cmp(const void *a, const void *b, uint16_t len);
V4API int16_t t4desc_bcd_cmp(const void *a, const void *b, uint16_t len);

/* Date keys. Compares two doubles (len is not used): -1 when a is below b by more than
 * 1.0E-13, 2 when above by more than that, else 0. t4desc_cmp_doub is its negation. */
V4API int16_t t4cmp_doub(const void *a, const void *b, uint16_t len);
V4API int16_t t4desc_cmp_doub(const void *a, const void *b, uint16_t len);
/* Seek conversion of date tags: the day number of the date text "CCYYMMDD" (0 for a blank
 * text, -1 for an invalid date) as a double at out. Text shorter than 8 bytes is read as
 * if blank-padded. */
V4API void t4str_to_date(void *out, const char *text, int16_t len);
/* Double conversion of date tags: copies value to out. */
V4API void t4double_copy(void *out, double value);

/* The five comparisons are also exported as _C4BCD_CMP, _T4DESC_BCD_CMP, _T4CMP_DOUB,
 * _T4DESC_CMP_DOUB and _T4DESC_MEMCMP, for applications that look them up by name to hand
 * them to the sorter. */

#ifdef __cplusplus
}
#endif
#endif /* D4INDEX_H */
