// The block cache against direct file access, the same work in one run:
//   (a) create a file of N records (three fields) by appending, open exclusively;
//   (b) read every record by number (d4go) and one field's text;
//   (c) read R random records by number;
//   (d) the same scan as (b), each record noted as a skip in record order (read-ahead).
// Prints the seconds of each without and with the cache and their ratio (cached / direct;
// below 1 is faster).
//
//   bench_cache [--records N] [--random R]     defaults: 500000 records, 100000 random reads
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "d4all.h"

namespace {

struct Figures {
  double create = 0, scan = 0, random = 0, ahead = 0;
  unsigned long checksum = 0;
  bool ok = false;
};

// With skipping set, each record is noted as a skip in record order, as d4skip notes it.
double scan(DATA4 *data, FIELD4 *field, unsigned long *checksum, bool skipping = false) {
  vexa_bench::Timer timer;
  int32_t count = d4reccount(data);
  for (int32_t rec = 1; rec <= count; ++rec) {
    if (skipping) data->vexa->opt.recent_ops |= opt4_op_skip;
    if (d4go(data, rec) != 0) break;
    *checksum += std::strlen(f4str(field));
  }
  return timer.seconds();
}

Figures run(const std::string &name, bool cached, long records, const std::vector<int32_t> &picks) {
  Figures f;
  VEXA4 vexa;
  d4init(&vexa);
  vexa.open_exclusive = 1;
  if (cached && d4opt_start(&vexa) != 0) {
    std::fprintf(stderr, "d4opt_start failed\n");
    d4init_undo(&vexa);
    return f;
  }
  static const FIELD4INFO fields[] = {
      {(char *)"NAME", 'C', 20, 0}, {(char *)"QTY", 'N', 8, 0}, {(char *)"OK", 'L', 1, 0}, {nullptr, 0, 0, 0}};
  vexa_bench::Timer timer;
  DATA4 *data = d4create(&vexa, name.c_str(), fields, nullptr);
  if (!data) {
    d4init_undo(&vexa);
    return f;
  }
  FIELD4 *fname = d4field(data, "NAME"), *fqty = d4field(data, "QTY");
  char text[32];
  for (long i = 0; i < records; ++i) {
    if (d4append_start(data, 0) != 0) break;
    std::snprintf(text, sizeof text, "name %ld", i);
    f4assign(fname, text);
    f4assign_long(fqty, i % 100000);
    if (d4append(data) != 0) break;
  }
  f.ok = d4reccount(data) == records;
  d4close(data);
  f.create = timer.seconds();

  data = d4open(&vexa, name.c_str());
  if (!data) {
    d4init_undo(&vexa);
    f.ok = false;
    return f;
  }
  fname = d4field(data, "NAME");
  f.scan = scan(data, fname, &f.checksum);
  timer.restart();
  for (int32_t rec : picks) {
    if (d4go(data, rec) != 0) break;
    f.checksum += std::strlen(f4str(fname));
  }
  f.random = timer.seconds();
  d4close(data);

  // Record skipping noted: the cache reads a buffer ahead in data files.
  if (cached) {
    d4opt_suspend(&vexa);
    d4opt_start(&vexa);
    vexa.opt.recent_ops = opt4_op_skip;
    d4update_prio(&vexa);
  }
  data = d4open(&vexa, name.c_str());
  if (data) {
    unsigned long again = 0;
    f.ahead = scan(data, d4field(data, "NAME"), &again, true);
    d4close(data);
  }
  d4init_undo(&vexa);
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  long records = 500000, reads = 100000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--records")) records = std::atol(argv[i + 1]);
    if (!std::strcmp(argv[i], "--random")) reads = std::atol(argv[i + 1]);
  }
  std::mt19937 rng(12345);
  std::vector<int32_t> picks(reads);
  for (auto &rec : picks) rec = 1 + int32_t(rng() % records);

  // The library makes data file names upper case.
  std::string base = "BENCH_CACHE_" + std::to_string(getpid());
  Figures direct = run(base + "_DIRECT", false, records, picks);
  Figures cached = run(base + "_CACHED", true, records, picks);
  for (const char *suffix : {"_DIRECT.DBF", "_CACHED.DBF"}) unlink((base + suffix).c_str());
  if (!direct.ok || !cached.ok || direct.checksum != cached.checksum) {
    std::fprintf(stderr, "runs disagree or failed\n");
    return 1;
  }
  std::printf("block cache: %ld records, %ld random reads\n", records, reads);
  std::printf("                                        direct      cached\n");
  std::printf("(a) create by appending             %8.3f s  %8.3f s   ratio %.2f\n", direct.create, cached.create,
              cached.create / direct.create);
  std::printf("(b) read every record by number     %8.3f s  %8.3f s   ratio %.2f\n", direct.scan, cached.scan,
              cached.scan / direct.scan);
  std::printf("(c) random reads by number          %8.3f s  %8.3f s   ratio %.2f\n", direct.random, cached.random,
              cached.random / direct.random);
  std::printf("(d) (b) with read-ahead             %8.3f s  %8.3f s   ratio %.2f\n", direct.ahead, cached.ahead,
              cached.ahead / direct.ahead);
  return 0;
}
