// Internals of the key routines shared by the index sources.
#ifndef VEXA_INDEX_KEY4_H
#define VEXA_INDEX_KEY4_H

#include <cstdint>

#include "d4all.h"

namespace vexa {

constexpr int16_t k_key4_numeric_len = 12;  // packed decimal
constexpr int16_t k_key4_date_len = 8;      // a double

// The order of two numeric keys by value: -1, 0 or 1.
int16_t key4bcd_compare(const void *a, const void *b);
// A number in the same order as the numeric key's value: the sign, the exponent and the
// first 13 significant digits. Keys whose prefixes differ compare as their prefixes do.
uint64_t key4bcd_prefix(const void *key);

}  // namespace vexa

#endif
