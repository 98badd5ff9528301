// Opens arbitrary bytes as a data file (no production index, no messages) and reads every field
// of the first records through every conversion, then closes. A corrupt or hostile file must
// give an error code, never a crash or a read outside a buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "d4all.h"

namespace {

// Records read per input, so that a header claiming millions of records stays fast.
constexpr int32_t kMaxRecords = 64;

// A folder of our own for the input file, made once per fuzzing process.
const std::string &input_name() {
  static const std::string name = [] {
    char tmpl[] = "/tmp/vexa-data-fuzz-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir) std::abort();
    return std::string(dir) + "/FUZZ.DBF";
  }();
  return name;
}

bool write_input(const std::string &name, const uint8_t *bytes, size_t size) {
  FILE *out = std::fopen(name.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(bytes, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  const std::string &name = input_name();
  if (!write_input(name, bytes, size)) return 0;

  VEXA4 vexa;
  d4init(&vexa);
  vexa.auto_open = 0;
  vexa.errors_silent = 1;
  vexa.report_go_error = 0;
  DATA4 *data = d4open(&vexa, name.c_str());
  if (data) {
    FIELD4INFO *info = d4field_info(data);
    if (info) u4free(info);
    int32_t count = d4reccount(data);
    int32_t last = count < kMaxRecords ? count : kMaxRecords;
    for (int32_t rec = 1; rec <= last; ++rec) {
      if (d4go(data, rec) == 0) {
        d4deleted(data);
        read_fields(data);
      }
      e4set(&vexa, 0);
    }
    // The last record the header claims, and the first one past it.
    if (count > kMaxRecords && d4go(data, count) == 0) read_fields(data);
    e4set(&vexa, 0);
    if (count >= 0 && count < INT32_MAX) d4go(data, count + 1);
    e4set(&vexa, 0);
    d4close(data);
  }
  d4init_undo(&vexa);
  return 0;
}
