// Opens arbitrary bytes as a data file (no production index, no messages) and reads every field
// of the first records through every conversion, then closes. A second copy of the bytes is then
// changed: records are locked, rewritten, deleted and recalled, and appended. A corrupt or
// hostile file must give an error code, never a crash or a read outside a buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "d4all.h"
#include "fuzz_support.h"

namespace {

// Records read or changed per input, so that a header claiming millions of records stays fast.
constexpr int32_t kMaxRecords = 64;
constexpr int32_t kMaxChanged = 4;

// A folder of our own for the input files, made once per fuzzing process.
const std::string &input_dir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/vexa-data-fuzz-XXXXXX";
    const char *made = mkdtemp(tmpl);
    if (!made) std::abort();
    return std::string(made);
  }();
  return dir;
}

void read_fields(DATA4 *data) {
  char buf[16];
  for (int16_t j = 1; j <= d4num_fields(data); ++j) {
    FIELD4 *field = d4field_j(data, j);
    f4str(field);
    f4ncpy(field, buf, sizeof buf);
    f4double(field);
    f4long(field);
    f4int(field);
    f4true(field);
    f4char(field);
    f4type(field);
  }
}

// Gives every field a value through a different assignment, by the record number.
void assign_fields(DATA4 *data, int64_t rec) {
  for (int16_t j = 1; j <= d4num_fields(data); ++j) {
    FIELD4 *field = d4field_j(data, j);
    switch ((rec + j) % 6) {
      case 0: f4assign(field, "19991231"); break;
      case 1: f4assign_double(field, -12345.678 * static_cast<double>(rec)); break;
      case 2: f4assign_long(field, static_cast<int32_t>(rec * 1000003 % 2000000011)); break;
      case 3: f4assign_char(field, 'T'); break;
      case 4: f4blank(field); break;
      default: f4assign_field(field, d4field_j(data, 1)); break;
    }
  }
}

void read_records(VEXA4 *vexa, DATA4 *data) {
  FIELD4INFO *info = d4field_info(data);
  if (info) u4free(info);
  int32_t count = d4reccount(data);
  int32_t last = count < kMaxRecords ? count : kMaxRecords;
  for (int32_t rec = 1; rec <= last; ++rec) {
    if (d4go(data, rec) == 0) {
      d4deleted(data);
      read_fields(data);
    }
    e4set(vexa, 0);
  }
  // The last record the header claims, the first one past it and the end-of-file position.
  if (count > kMaxRecords && d4go(data, count) == 0) read_fields(data);
  e4set(vexa, 0);
  if (count >= 0 && count < INT32_MAX) d4go(data, count + 1);
  e4set(vexa, 0);
  d4go_eof(data);
  e4set(vexa, 0);
}

void change_records(VEXA4 *vexa, DATA4 *data) {
  const int32_t count = d4reccount(data);
  e4set(vexa, 0);
  const int32_t last = count < kMaxChanged ? count : kMaxChanged;
  // Locks of every kind, each released again. The group's records are distinct: a record
  // given twice is refused by its own lock, which waits for ever under the default lock_tries.
  const int32_t group[] = {1, count, count / 2 + 1};
  d4lock_group(data, group, static_cast<int16_t>(count > 2 ? 3 : count > 1 ? 2 : count > 0 ? 1 : 0));
  d4unlock(data);
  d4lock_append(data);
  d4lock_file(data);
  d4lock_all(data);
  d4unlock(data);
  e4set(vexa, 0);

  for (int32_t rec = 1; rec <= last; ++rec) {
    if (d4lock(data, rec) != 0 || d4go(data, rec) != 0) {
      e4set(vexa, 0);
      continue;
    }
    assign_fields(data, rec);
    if (rec % 2) d4delete(data); else d4recall(data);
    d4write(data, rec);
    e4set(vexa, 0);
  }
  if (count > 0 && d4go(data, count) == 0) {
    d4delete(data);
    d4update_record(data, 1);
  }
  e4set(vexa, 0);

  // Appends, also to a file shorter than its count: a failed append leaves the file as it was.
  for (int32_t n = 0; n < 2; ++n) {
    if (d4append_start(data, 0) == 0) {
      d4blank(data);
      assign_fields(data, int64_t{count} + n + 1);
      const int32_t length = file4len(&data->file);
      const int16_t rc = d4append(data);
      e4set(vexa, 0);
      if (rc != 0 && file4len(&data->file) != length) std::abort();
    }
    e4set(vexa, 0);
  }
  d4append_blank(data);
  e4set(vexa, 0);
  d4flush(data);
  e4set(vexa, 0);
  read_records(vexa, data);
}

// Opens name and runs pass over it, then closes it.
void with_file(VEXA4 *vexa, const std::string &name, void (*pass)(VEXA4 *, DATA4 *)) {
  DATA4 *data = d4open(vexa, name.c_str());
  if (data) {
    pass(vexa, data);
    d4close(data);
  }
  e4set(vexa, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  const std::string input = input_dir() + "/FUZZ.DBF", copy = input_dir() + "/WORK.DBF";
  if (!vexa_fuzz::write_input(input, bytes, size) || !vexa_fuzz::write_input(copy, bytes, size)) return 0;

  VEXA4 vexa;
  d4init(&vexa);
  vexa.auto_open = 0;
  vexa.errors_silent = 1;
  vexa.report_go_error = 0;
  vexa.lock_tries = 0;  // one try: nothing else holds the files, so nothing is waited for
  with_file(&vexa, input, read_records);
  with_file(&vexa, copy, change_records);
  d4init_undo(&vexa);
  return 0;
}
