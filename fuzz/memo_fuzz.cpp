// Opens a table whose memo file is the fuzzer's input: a fixed data file (4 records, memo fields
// TXT and MORE), its version byte (older or newer memo layout) and the records' block numbers
// taken from the first bytes of the input, the rest as the memo file. Every text is read, the
// check is run, a text is written and the memo file compressed, and every text read again. A
// damaged memo file must give an error code or empty texts, never a crash, a hang or a read
// outside a buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "d4all.h"
#include "fuzz_support.h"

namespace {

constexpr int kRecords = 4;
constexpr size_t kPrefix = 1 + 2 * kRecords * 2;  // version choice, then 16-bit block numbers

// A folder of our own, with the data file's bytes as made once by the library.
struct Setup {
  std::string dir;
  std::string dbf;
};

const Setup &setup() {
  static const Setup made = [] {
    char tmpl[] = "/tmp/vexa-memo-fuzz-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir) std::abort();
    const std::string base = std::string(dir) + "/T";
    VEXA4 vexa;
    d4init(&vexa);
    static const FIELD4INFO fields[] = {{(char *)"ID", 'N', 4, 0},
                                        {(char *)"TXT", 'M', 10, 0},
                                        {(char *)"MORE", 'M', 10, 0},
                                        {nullptr, 0, 0, 0}};
    DATA4 *data = d4create(&vexa, base.c_str(), fields, nullptr);
    if (!data) std::abort();
    for (int i = 1; i <= kRecords; i++) {
      d4append_start(data, 0);
      d4blank(data);
      f4assign_long(d4field(data, "ID"), i);
      if (d4append(data) != 0) std::abort();
    }
    d4close(data);
    d4init_undo(&vexa);
    std::string bytes;
    FILE *in = std::fopen((base + ".DBF").c_str(), "rb");
    if (!in) std::abort();
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) bytes.append(buf, n);
    std::fclose(in);
    if (bytes.size() < 32 * 4 + 1 + kRecords * 25) std::abort();
    return Setup{dir, bytes};
  }();
  return made;
}

void read_all(DATA4 *data) {
  VEXA4 *vexa = data->vexa;
  char buf[32];
  for (int32_t rec = 1; rec <= d4reccount(data); rec++) {
    if (d4go(data, rec) != 0) {
      e4set(vexa, 0);
      continue;
    }
    for (const char *name : {"TXT", "MORE"}) {
      FIELD4 *field = d4field(data, name);
      const char *text = f4memo_ptr(field);
      uint32_t len = f4memo_len_long(field);
      if (text && len > 0 && text[len] != 0) std::abort();  // every text is NUL-terminated
      f4memo_ncpy(field, buf, sizeof buf);
      e4set(vexa, 0);
    }
  }
}

void note(void *, const char *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  const Setup &made = setup();
  if (size < kPrefix) return 0;
  std::string dbf = made.dbf;
  dbf[0] = static_cast<char>(bytes[0] & 1 ? 0x83 : 0x8B);
  // The block numbers of the records, as the data file stores them.
  const int header_len = static_cast<unsigned char>(dbf[8]) | static_cast<unsigned char>(dbf[9]) << 8;
  const int width = static_cast<unsigned char>(dbf[10]) | static_cast<unsigned char>(dbf[11]) << 8;
  for (int rec = 0; rec < kRecords; rec++)
    for (int f = 0; f < 2; f++) {
      const uint8_t *p = bytes + 1 + (rec * 2 + f) * 2;
      char digits[16];
      std::snprintf(digits, sizeof digits, "%10u", static_cast<unsigned>(p[0] | p[1] << 8));
      std::memcpy(&dbf[header_len + rec * width + 5 + f * 10], digits, 10);
    }
  const std::string base = made.dir + "/T";
  if (!vexa_fuzz::write_input(base + ".DBF", reinterpret_cast<const uint8_t *>(dbf.data()), dbf.size()) ||
      !vexa_fuzz::write_input(base + ".DBT", bytes + kPrefix, size - kPrefix))
    return 0;

  VEXA4 vexa;
  d4init(&vexa);
  vexa.errors_silent = 1;
  vexa.lock_tries = 1;
  DATA4 *data = d4open(&vexa, base.c_str());
  if (data) {
    read_all(data);
    f4memo_check_each(&data->memo_file, note, nullptr);
    e4set(&vexa, 0);
    // A text written in place of record 2's, then a compression.
    if (d4go(data, 2) == 0) {
      f4memo_assign(d4field(data, "TXT"), "a new text of record two");
      d4write(data, 2);
    }
    e4set(&vexa, 0);
    d4unlock(data);
    e4set(&vexa, 0);
    d4memo_compress(data);
    e4set(&vexa, 0);
    read_all(data);
    d4close(data);
  }
  d4init_undo(&vexa);
  return 0;
}
