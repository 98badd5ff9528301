// Assigning values to fields in the record buffer.
#include <cmath>
#include <cstring>

#include "core/export.h"
#include "data/field4.h"

namespace vexa {
namespace {

// The number conversions write at most 32,767 characters: a wider field is blanked and
// gets the number right-aligned in its last 32,767 characters.
char *f4number_area(FIELD4 *field, int16_t *width) {
  char *ptr = f4assign_ptr(field);
  *width = f4text_len(field);
  if (field->len > *width) {
    memset(ptr, ' ', field->len);
    ptr += field->len - *width;
  }
  return ptr;
}

void f4put_long(FIELD4 *field, int32_t value) {
  int16_t width;
  char *ptr = f4number_area(field, &width);
  c4ltoa45(value, ptr, width);
}

// An integer as text: through the floating form when the field has decimals.
void f4put_integer(FIELD4 *field, int32_t value) {
  if (field->dec > 0)
    f4assign_double(field, value);
  else
    f4put_long(field, value);
}

// A day number as the field's date text (at most the field's length of its 8 characters).
void f4put_date(FIELD4 *field, int32_t day) {
  char date[8];
  date4assign(date, day);
  char *ptr = f4assign_ptr(field);
  memset(ptr, ' ', field->len);
  memcpy(ptr, date, field->len < 8 ? field->len : 8);
}

// The whole day number of a value; NaN and values beyond 32 bits are no date.
int32_t f4day_of(double value) {
  if (!(value > -2147483648.0 && value < 2147483648.0)) return 0;
  return static_cast<int32_t>(value);
}

}  // namespace
}  // namespace vexa

using namespace vexa;

extern "C" char *f4assign_ptr(FIELD4 *field) {
  field->data->record_changed = 1;
  return f4ptr(field);
}
V4ALIAS(f4assign_ptr, F4ASSIGN_PTR)

extern "C" void f4blank(FIELD4 *field) { memset(f4assign_ptr(field), ' ', field->len); }
V4ALIAS(f4blank, F4BLANK)

extern "C" void f4assign_n(FIELD4 *field, const char *text, uint16_t len) {
  char *ptr = f4assign_ptr(field);
  uint16_t n = len < field->len ? len : field->len;
  memmove(ptr, text, n);  // the text may be another field of the same record
  memset(ptr + n, ' ', field->len - n);
}
V4ALIAS(f4assign_n, F4ASSIGN_N)

extern "C" void f4assign(FIELD4 *field, const char *text) {
  size_t len = strlen(text);
  f4assign_n(field, text, static_cast<uint16_t>(len < field->len ? len : field->len));
}
V4ALIAS(f4assign, F4ASSIGN)

extern "C" char f4assign_char(FIELD4 *field, char ch) {
  if (field->data->vexa->error_code < 0) return ch;
  f4blank(field);
  if (field->len > 0) *f4ptr(field) = ch;
  return ch;
}
V4ALIAS(f4assign_char, F4ASSIGN_CHAR)

extern "C" void f4assign_int(FIELD4 *field, int16_t value) {
  if (field->data->vexa->error_code < 0) return;
  f4put_integer(field, value);
}
V4ALIAS(f4assign_int, F4ASSIGN_INT)

extern "C" void f4assign_long(FIELD4 *field, int32_t value) {
  if (field->data->vexa->error_code < 0) return;
  if (field->type == 'D')
    f4put_date(field, value);
  else
    f4put_integer(field, value);
}
V4ALIAS(f4assign_long, F4ASSIGN_LONG)

extern "C" void f4assign_double(FIELD4 *field, double value) {
  if (field->data->vexa->error_code < 0) return;
  if (field->type == 'D') {
    f4put_date(field, f4day_of(value));
    return;
  }
  int16_t width;
  char *ptr = f4number_area(field, &width);
  c4dtoa45(value, ptr, width, field->dec);
}
V4ALIAS(f4assign_double, F4ASSIGN_DOUBLE)

extern "C" void f4assign_field(FIELD4 *target, FIELD4 *source) {
  if (target->data->vexa->error_code < 0) return;
  bool numeric_source = source->type == 'N' || source->type == 'F';
  switch (target->type) {
    case 'C':
      f4assign_n(target, f4ptr(source), source->len);
      break;
    case 'D':
      if (source->type == 'D') f4assign_n(target, f4ptr(source), source->len);
      break;
    case 'N':
    case 'F':
      if (numeric_source && source->len == target->len && source->dec == target->dec)
        memmove(f4assign_ptr(target), f4ptr(source), target->len);
      else
        f4assign_double(target, f4double(source));
      break;
    case 'L':
      if (source->type == 'L') f4assign_n(target, f4ptr(source), source->len);
      break;
    default:
      break;
  }
}
V4ALIAS(f4assign_field, F4ASSIGN_FIELD)
