// The field types: one row per type letter with every rule of the type, and the rule of
// field names.
//
//   | Type | Meaning   | Lengths  | Decimals        | Byte 17          | Memo | In expressions |
//   |------|-----------|----------|-----------------|------------------|------|----------------|
//   | C    | character | 1-65535  | -               | length high byte |      | C              |
//   | N    | numeric   | 1-255    | 0, 1 to len - 2 | decimals         |      | N              |
//   | F    | floating  | 1-255    | 0, 1 to len - 2 | decimals         |      | N              |
//   | D    | date      | 8        | -               | zero             |      | D              |
//   | L    | logical   | 1        | -               | zero             |      | L              |
//   | M    | memo      | 10       | -               | zero             | yes  | C              |
//   | G    | general   | 10       | -               | zero             | yes  | -              |
//   | else |           | 0        | -               | length high byte |      | -              |
//
// The lengths of N and F fields and their decimals are stored in one byte each. A record,
// deletion flag included, stays below 65,535 bytes (d4create checks the sum).
#include "data/field4type.h"

#include "core/export.h"
#include "data/data4format.h"

namespace vexa {
namespace {

constexpr FIELD4TYPE k_field4types[] = {
    // type, meaning, len_min, len_max, decimals, len_high_byte, memo, expr_type
    {'C', "character", 1, 65535, 0, 1, 0, 'C'},
    {'N', "numeric", 1, 255, 2, 0, 0, 'N'},
    {'F', "floating", 1, 255, 2, 0, 0, 'N'},
    {'D', "date", 8, 8, 0, 0, 0, 'D'},
    {'L', "logical", 1, 1, 0, 0, 0, 'L'},
    {'M', "memo", 10, 10, 0, 0, 1, 'C'},
    {'G', "general", 10, 10, 0, 0, 1, 0},
    {0, nullptr, 0, 0, 0, 0, 0, 0},
};

// Every other letter: created with no length, read with bytes 16 and 17 as its length.
constexpr FIELD4TYPE k_field4other = {0, "", 0, 0, 0, 1, 0, 0};

constexpr const FIELD4TYPE *f4type_find(int16_t type) {
  for (const FIELD4TYPE &rule : k_field4types)
    if (rule.type != 0 && rule.type == type) return &rule;
  return nullptr;
}

constexpr bool f4letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool f4digit(char c) { return c >= '0' && c <= '9'; }

// The rows as the rest of the library reads them.
static_assert(f4type_find('D')->len_min == 8 && f4type_find('D')->len_max == 8,
              "a date is the 8 characters CCYYMMDD");
static_assert(f4type_find('C')->len_max == UINT16_MAX, "bytes 16 and 17 hold a character length");
static_assert(f4type_find('N')->len_max == UINT8_MAX && f4type_find('F')->len_max == UINT8_MAX,
              "byte 16 holds a numeric length");

}  // namespace

const FIELD4TYPE &f4type_rule(int16_t type) {
  const FIELD4TYPE *rule = f4type_find(f4upper_type(type));
  return rule ? *rule : k_field4other;
}

bool f4type_len_fits(const FIELD4TYPE &rule, uint16_t len) {
  return rule.len_min == rule.len_max || (len >= rule.len_min && len <= rule.len_max);
}

bool f4type_dec_fits(const FIELD4TYPE &rule, uint16_t len, int16_t dec) {
  return dec == 0 || (rule.decimals && dec >= 1 && dec <= len - rule.decimals);
}

}  // namespace vexa

using namespace vexa;

extern "C" const FIELD4TYPE *d4field_type_rule(int16_t type) {
  return f4type_find(f4upper_type(type));
}
V4ALIAS(d4field_type_rule, D4FIELD_TYPE_RULE)

extern "C" const FIELD4TYPE *d4field_type_rules(void) { return k_field4types; }
V4ALIAS(d4field_type_rules, D4FIELD_TYPE_RULES)

extern "C" int16_t d4field_name_valid(const char *name) {
  if (name == nullptr || !f4letter(name[0])) return 0;
  int len = 1;
  for (; name[len] != 0; len++)
    if (len >= d4field_name_len || !(f4letter(name[len]) || f4digit(name[len]) || name[len] == '_'))
      return 0;
  return 1;
}
V4ALIAS(d4field_name_valid, D4FIELD_NAME_VALID)
