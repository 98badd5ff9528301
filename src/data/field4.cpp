// Finding fields and reading their text from the record buffer.
#include <cstring>

#include "core/export.h"
#include "data/data4format.h"
#include "data/field4.h"

namespace vexa {

// The clamp keeps the cast in range: a length of 40000 becomes 32767, where the bare cast would
// give a negative count.
int16_t f4text_len(const FIELD4 *field) {
  return static_cast<int16_t>(field->len > INT16_MAX ? INT16_MAX : field->len);
}

void f4date_text(const FIELD4 *field, char *out) {
  // Blanks go in first so that a field shorter than 8 leaves no unset characters before the NUL.
  // out must have room for 9 characters.
  memset(out, ' ', 8);
  memcpy(out, f4ptr(const_cast<FIELD4 *>(field)), field->len < 8 ? field->len : 8);
  out[8] = 0;
}

}  // namespace vexa

using namespace vexa;

// Gives the 1-based position of the field, or -1 when no name matches or name is null.
extern "C" int16_t d4field_number(DATA4 *data, const char *name) {
  if (name != nullptr) {
    char wanted[256];
    u4ncpy(wanted, name, sizeof(wanted));
    // The comparison below is exact, so the wanted name is trimmed and put in upper case first.
    // This relies on the names in data->fields being upper case too.
    c4trim_n(wanted, sizeof(wanted));
    c4upper(wanted);
    for (int16_t j = 0; j < data->n_fields; j++)
      if (strcmp(data->fields[j].name, wanted) == 0) return static_cast<int16_t>(j + 1);
  }
  // A missing name sets an error only when report_field_name_error is on; callers must test for -1
  // either way.
  if (data->vexa->report_field_name_error) e4(data->vexa, err4_field_name, name);
  return -1;
}
V4ALIAS(d4field_number, D4FIELD_NUMBER)

extern "C" FIELD4 *d4field(DATA4 *data, const char *name) {
  // Field numbers start at 1 and the array at 0: number 3 is data->fields + 2.
  int16_t j = d4field_number(data, name);
  return j < 0 ? nullptr : data->fields + (j - 1);
}
V4ALIAS(d4field, D4FIELD)

extern "C" FIELD4 *d4field_j(DATA4 *data, int16_t j) {
  if (j < 1 || j > data->n_fields) return nullptr;
  return data->fields + (j - 1);
}
V4ALIAS(d4field_j, D4FIELD_J)

extern "C" FIELD4INFO *d4field_info(DATA4 *data) {
  if (data->vexa->error_code < 0) return nullptr;
  // One block: the rows, the closing row, then the names they point at.
  constexpr int32_t name_size = sizeof(FIELD4::name);
  // With 3 fields the block holds 4 rows and then 3 names. The returned pointer is the start of
  // the block, so freeing it releases the names as well.
  int32_t rows = static_cast<int32_t>(sizeof(FIELD4INFO)) * (data->n_fields + 1);
  char *block = static_cast<char *>(u4alloc(rows + name_size * data->n_fields));
  if (block == nullptr) return nullptr;
  FIELD4INFO *info = reinterpret_cast<FIELD4INFO *>(block);
  char *names = block + rows;
  for (int16_t j = 0; j < data->n_fields; j++) {
    const FIELD4 *field = data->fields + j;
    char *name = names + name_size * j;
    // The names are copied at their full fixed size, NUL included, so the rows do not point into
    // the data file's own field array.
    memcpy(name, field->name, name_size);
    info[j].name = name;
    info[j].type = field->type;
    info[j].len = static_cast<int16_t>(field->len);
    info[j].dec = field->dec;
  }
  return info;
}
V4ALIAS(d4field_info, D4FIELD_INFO)

extern "C" char *f4ptr(FIELD4 *field) { return field->data->record + field->offset; }
V4ALIAS(f4ptr, F4PTR)

extern "C" char *f4str(FIELD4 *field) {
  VEXA4 *vexa = field->data->vexa;
  // The buffer belongs to the VEXA4 and is shared by its fields: the next f4str call overwrites
  // the text returned here. It grows when it cannot hold the field and its NUL.
  if (vexa->field_buffer_len <= field->len &&
      u4alloc_again(vexa, &vexa->field_buffer, &vexa->field_buffer_len,
                    static_cast<uint16_t>(field->len + 1)) != 0)
    return nullptr;
  memcpy(vexa->field_buffer, f4ptr(field), field->len);
  vexa->field_buffer[field->len] = 0;
  return vexa->field_buffer;
}
V4ALIAS(f4str, F4STR)

extern "C" uint16_t f4ncpy(FIELD4 *field, char *buf, uint16_t size) {
  if (size == 0) return 0;
  // One byte is kept for the NUL: a 10-character field and a size of 5 give 4 characters, and 4 is
  // returned.
  uint16_t n = field->len < size - 1 ? field->len : static_cast<uint16_t>(size - 1);
  memcpy(buf, f4ptr(field), n);
  buf[n] = 0;
  return n;
}
V4ALIAS(f4ncpy, F4NCPY)

extern "C" char f4char(FIELD4 *field) { return *f4ptr(field); }
V4ALIAS(f4char, F4CHAR)

extern "C" int16_t f4true(FIELD4 *field) {
  char ch = *f4ptr(field);
  return ch == 'Y' || ch == 'y' || ch == 'T' || ch == 't';
}
V4ALIAS(f4true, F4TRUE)

extern "C" int16_t f4int(FIELD4 *field) {
  // The -1 for a pending error looks the same as a stored -1, so callers that care must look at
  // error_code.
  if (field->data->vexa->error_code < 0) return -1;
  return c4atoi(f4ptr(field), f4text_len(field));
}
V4ALIAS(f4int, F4INT)

extern "C" int32_t f4long(FIELD4 *field) {
  // A date gives its day number, not its digits read as a number; f4double takes the same path for
  // dates.
  if (field->type == 'D') {
    char date[9];
    f4date_text(field, date);
    return date4long(date);
  }
  return c4atol(f4ptr(field), f4text_len(field));
}
V4ALIAS(f4long, F4LONG)

extern "C" double f4double(FIELD4 *field) {
  if (field->type == 'D') return static_cast<double>(f4long(field));
  return c4atod(f4ptr(field), f4text_len(field));
}
V4ALIAS(f4double, F4DOUBLE)

extern "C" int16_t f4double2(FIELD4 *field, double *result) {
  *result = f4double(field);
  // The result is 0 whatever the field holds; it does not tell whether the text was a number.
  return 0;
}
V4ALIAS(f4double2, F4DOUBLE2)

extern "C" DATA4 *f4data(FIELD4 *field) { return field->data; }
V4ALIAS(f4data, F4DATA)

extern "C" int16_t f4decimals(FIELD4 *field) { return field->dec; }
V4ALIAS(f4decimals, F4DECIMALS)

extern "C" uint16_t f4len(FIELD4 *field) { return field->len; }
V4ALIAS(f4len, F4LEN)

extern "C" char *f4name(FIELD4 *field) { return field->name; }
V4ALIAS(f4name, F4NAME)

extern "C" int16_t f4type(FIELD4 *field) { return field->type == 'F' ? 'N' : field->type; }
V4ALIAS(f4type, F4TYPE)
