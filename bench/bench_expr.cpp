// Expression evaluation against the same computation written directly in C++, over the
// same records in one run:
//   (a) a character key   UPPER(LAST)+DTOS(BIRTH)
//   (b) a numeric value   AMOUNT*1.1-DISCOUNT
//   (c) a condition       STATE = 'CA' .AND. AMOUNT > 100 .OR. DELETED()
// The records are read once with d4go and kept in memory; every pass then copies each one
// into the record buffer before computing, and a pass that only copies gives the cost that
// is taken off both. Prints nanoseconds per evaluation and the ratio (expression / direct).
//
//   bench_expr [--records N]     default: 1000000 records
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "d4all.h"

namespace {

const char *const kStates[] = {"CA", "NY", "TX", "WA", "CA", "OR"};
const char *const kNames[] = {"smith", "Jones", "garcia", "Miller", "davis", "Rodriguez", "wilson"};

DATA4 *make_table(VEXA4 *vexa, long records) {
  static const FIELD4INFO fields[] = {{(char *)"LAST", 'C', 20, 0},    {(char *)"BIRTH", 'D', 8, 0},
                                      {(char *)"AMOUNT", 'N', 10, 2},  {(char *)"DISCOUNT", 'N', 8, 2},
                                      {(char *)"STATE", 'C', 2, 0},    {nullptr, 0, 0, 0}};
  DATA4 *data = d4create(vexa, "bench_expr", fields, nullptr);
  if (!data) return nullptr;
  FIELD4 *last = d4field(data, "LAST"), *birth = d4field(data, "BIRTH");
  FIELD4 *amount = d4field(data, "AMOUNT"), *discount = d4field(data, "DISCOUNT");
  FIELD4 *state = d4field(data, "STATE");
  char day[9];
  for (long i = 0; i < records; ++i) {
    if (d4append_start(data, 0) != 0) return nullptr;
    d4blank(data);
    std::string name = std::string(kNames[i % 7]) + std::to_string(i % 1000);
    f4assign(last, name.c_str());
    std::snprintf(day, sizeof day, "%04ld%02ld%02ld", 1940 + i % 60, 1 + i % 12, 1 + i % 28);
    f4assign(birth, day);
    f4assign_double(amount, static_cast<double>(i % 5000) / 7.0);
    f4assign_double(discount, static_cast<double>(i % 100) / 4.0);
    f4assign(state, kStates[i % 6]);
    if (i % 50 == 0) d4delete(data);
    if (d4append(data) != 0) return nullptr;
  }
  return data;
}

// The fields' text read straight from the record buffer.
double number_at(const char *p, size_t len) {
  char buf[32];
  std::memcpy(buf, p, len);
  buf[len] = '\0';
  return std::strtod(buf, nullptr);
}

struct Pass {
  double seconds = 0;
  double checksum = 0;
};

// Every record of the file, one after another.
std::vector<char> load_records(DATA4 *data, long records) {
  size_t width = d4record_width(data);
  std::vector<char> all(width * static_cast<size_t>(records));
  for (long rec = 1; rec <= records; ++rec) {
    d4go(data, rec);
    std::memcpy(all.data() + width * static_cast<size_t>(rec - 1), d4record(data), width);
  }
  return all;
}

template <typename Fn>
Pass run_pass(DATA4 *data, const std::vector<char> &all, Fn &&fn) {
  Pass p;
  size_t width = d4record_width(data);
  char *record = d4record(data);
  vexa_bench::Timer timer;
  for (size_t at = 0; at < all.size(); at += width) {
    std::memcpy(record, all.data() + at, width);
    p.checksum += fn();
  }
  p.seconds = timer.seconds();
  return p;
}

void report(const char *what, const Pass &read, const Pass &expr, const Pass &direct, long n) {
  double e = (expr.seconds - read.seconds) * 1e9 / static_cast<double>(n);
  double d = (direct.seconds - read.seconds) * 1e9 / static_cast<double>(n);
  std::printf("%-48s expression %8.1f ns  direct %8.1f ns  ratio %5.2f%s\n", what, e, d,
              d > 0 ? e / d : 0.0, expr.checksum == direct.checksum ? "" : "  (RESULTS DIFFER)");
}

}  // namespace

int main(int argc, char **argv) {
  long records = vexa_bench::records_arg(argc, argv, 1000000);

  char tmpl[] = "/tmp/vexa-bench-expr-XXXXXX";
  const char *dir = mkdtemp(tmpl);
  if (!dir || chdir(dir) != 0) return 1;
  VEXA4 vexa;
  d4init(&vexa);
  vexa.open_exclusive = 1;  // the table is this program's alone: built and read through the cache
  d4opt_start(&vexa);
  vexa_bench::Timer timer;
  DATA4 *data = make_table(&vexa, records);
  if (!data) {
    std::fprintf(stderr, "bench_expr: cannot build the table\n");
    return 1;
  }
  std::printf("bench_expr: %ld records built in %.2f s\n", records, timer.seconds());

  EXPR4 *key = expr4parse(data, "UPPER(LAST)+DTOS(BIRTH)");
  EXPR4 *value = expr4parse(data, "AMOUNT*1.1-DISCOUNT");
  EXPR4 *cond = expr4parse(data, "STATE = 'CA' .AND. AMOUNT > 100 .OR. DELETED()");
  if (!key || !value || !cond) return 1;
  char *rec = d4record(data);
  FIELD4 *f_last = d4field(data, "LAST"), *f_birth = d4field(data, "BIRTH");
  FIELD4 *f_amount = d4field(data, "AMOUNT"), *f_discount = d4field(data, "DISCOUNT");
  FIELD4 *f_state = d4field(data, "STATE");
  const size_t o_last = f_last->offset, o_birth = f_birth->offset, o_amount = f_amount->offset;
  const size_t o_discount = f_discount->offset, o_state = f_state->offset;

  std::vector<char> all = load_records(data, records);
  Pass read = run_pass(data, all, [] { return 0.0; });

  char *result;
  Pass key_expr = run_pass(data, all, [&] {
    expr4vary(key, &result);
    return static_cast<double>(static_cast<unsigned char>(result[3]) + result[27]);
  });
  char buf[29];
  Pass key_direct = run_pass(data, all, [&] {
    for (int i = 0; i < 20; ++i) {
      char c = rec[o_last + i];
      buf[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    std::memcpy(buf + 20, rec + o_birth, 8);
    asm volatile("" : : "r"(buf) : "memory");  // the whole key is made, as the expression makes it
    return static_cast<double>(static_cast<unsigned char>(buf[3]) + buf[27]);
  });
  report("(a) UPPER(LAST)+DTOS(BIRTH)", read, key_expr, key_direct, records);

  Pass value_expr = run_pass(data, all, [&] {
    double d;
    expr4vary(value, &result);
    std::memcpy(&d, result, 8);
    return d;
  });
  Pass value_direct = run_pass(data, all, [&] {
    return number_at(rec + o_amount, 10) * 1.1 - number_at(rec + o_discount, 8);
  });
  report("(b) AMOUNT*1.1-DISCOUNT", read, value_expr, value_direct, records);

  Pass cond_expr = run_pass(data, all, [&] { return static_cast<double>(expr4true(cond)); });
  Pass cond_direct = run_pass(data, all, [&] {
    bool ca = std::memcmp(rec + o_state, "CA", 2) == 0;
    return static_cast<double>((ca && number_at(rec + o_amount, 10) > 100) || rec[0] == '*');
  });
  report("(c) STATE = 'CA' .AND. AMOUNT > 100 .OR. DELETED()", read, cond_expr, cond_direct, records);
  std::printf("copying a record alone: %.1f ns\n", read.seconds * 1e9 / static_cast<double>(records));

  expr4free(key);
  expr4free(value);
  expr4free(cond);
  std::string file = data->file.name ? data->file.name : "";
  d4close(data);
  if (!file.empty()) u4remove(file.c_str());
  d4init_undo(&vexa);
  rmdir(dir);
  return 0;
}
