// The rules of the field types, one row per type letter (field4type.cpp), as d4create, d4open
// and the expression parser use them; the C interface gives the same rows (d4field_type_rule).
#ifndef VEXA_DATA_FIELD4TYPE_H
#define VEXA_DATA_FIELD4TYPE_H

#include <cstdint>

#include "d4all.h"

namespace vexa {

// The type letter in upper case.
inline int16_t f4upper_type(int16_t type) {
  return static_cast<int16_t>(type >= 'a' && type <= 'z' ? type - 'a' + 'A' : type);
}

// The rules of type (either case); for a letter without rules the row of every other letter:
// length 0 on create, bytes 16 and 17 as the length on open, no decimals, no expression value.
const FIELD4TYPE &f4type_rule(int16_t type);

// True when the field keeps its text in the memo file (types M and G).
inline bool f4is_memo_type(int16_t type) { return f4type_rule(type).memo != 0; }

// The length a field of the rule's type is created with when len is given.
inline uint16_t f4create_len(const FIELD4TYPE &rule, uint16_t len) {
  return rule.len_min == rule.len_max ? rule.len_max : len;
}

// Whether d4create takes the given length for a field of the rule's type: any length for a
// type of one length (it is not used), else one from len_min to len_max.
bool f4type_len_fits(const FIELD4TYPE &rule, uint16_t len);
// Whether d4create takes the given decimals for a field of the rule's type and length: 0, or
// for a type with decimals 1 up to the length minus rule.decimals.
bool f4type_dec_fits(const FIELD4TYPE &rule, uint16_t len, int16_t dec);

}  // namespace vexa

#endif
