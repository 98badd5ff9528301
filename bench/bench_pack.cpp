// Packing a data file, against the machine's limit measured in the same run: a plain copy of
// the same bytes with read and write in 64 KiB pieces, made durable with fdatasync (as a pack
// of an exclusive file makes its new file durable before it takes the old one's place).
//
//   (a) d4pack of N records with 10% deleted, the file open exclusively (built anew beside
//       itself and renamed over it), without tags;
//   (b) the same on a shared file (compacted in place under the whole-file lock);
//   (c) (a) with three tags (character, numeric, date) rebuilt afterwards, beside d4reindex of
//       the same tags over the packed file alone.
// Ratios are this library / the copy in seconds (1 is the machine's limit). Each run starts
// from a fresh copy of the same file, made outside the timing; the page cache is warm for all.
//
//   bench_pack [--records N]     default 1000000 records
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "d4all.h"

namespace {

const char table[] = "BENCHPK.DBF";
const char spare[] = "BENCHPK.ORG";

// Copies from to to with read and write in 64 KiB pieces, then fdatasync; false on a failure.
bool plain_copy(const char *from, const char *to, bool sync) {
  int in = open(from, O_RDONLY);
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = in >= 0 && out >= 0;
  std::vector<char> buf(65536);
  while (ok) {
    ssize_t got = read(in, buf.data(), buf.size());
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = write(out, buf.data(), static_cast<size_t>(got)) == got;
  }
  if (ok && sync) ok = fdatasync(out) == 0;
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  return ok;
}

// N records, every tenth deleted, written into spare.
bool make_spare(long records) {
  VEXA4 vexa;
  d4init(&vexa);
  vexa.open_exclusive = 1;
  vexa.create_no_overwrite = 0;
  d4opt_start(&vexa);
  const FIELD4INFO fields[] = {{(char *)"NAME", 'C', 20, 0},
                               {(char *)"CITY", 'C', 12, 0},
                               {(char *)"AMOUNT", 'N', 10, 2},
                               {(char *)"WHEN", 'D', 8, 0},
                               {nullptr, 0, 0, 0}};
  DATA4 *data = d4create(&vexa, table, fields, nullptr);
  bool ok = data != nullptr;
  FIELD4 *name = ok ? d4field(data, "NAME") : nullptr, *city = ok ? d4field(data, "CITY") : nullptr;
  FIELD4 *amount = ok ? d4field(data, "AMOUNT") : nullptr, *when = ok ? d4field(data, "WHEN") : nullptr;
  char text[32];
  for (long i = 0; ok && i < records; i++) {
    ok = d4append_start(data, 0) == 0;
    d4blank(data);
    std::snprintf(text, sizeof text, "name %ld", (i * 7919) % records);
    f4assign(name, text);
    f4assign(city, i % 2 ? "Lyon" : "Aberdeen");
    f4assign_double(amount, static_cast<double>(i % 100000) / 4.0);
    std::snprintf(text, sizeof text, "%04ld%02ld%02ld", 1950 + i % 70, 1 + i % 12, 1 + i % 28);
    f4assign(when, text);
    if (i % 10 == 3) d4delete(data);
    ok = ok && d4append(data) == 0;
  }
  if (data && d4close(data) != 0) ok = false;
  d4init_undo(&vexa);
  return ok && plain_copy(table, spare, false);
}

const TAG4INFO tags[] = {{(char *)"NAME", (char *)"NAME", nullptr, 0, 0},
                         {(char *)"AMOUNT", (char *)"AMOUNT", nullptr, 0, 0},
                         {(char *)"WHEN", (char *)"WHEN", nullptr, 0, 0},
                         {nullptr, nullptr, nullptr, 0, 0}};

struct Timed {
  double seconds = -1;    // -1: the run failed
  double reindex = -1;    // d4reindex of the packed file alone, with tags
  long left = 0;          // records after the pack
};

// A fresh copy of the spare file, opened as asked (with the three tags built when with_tags),
// packed under the timer.
Timed timed_pack(bool exclusive, bool with_tags) {
  Timed timed;
  std::remove("BENCHPK.MDX");
  if (!plain_copy(spare, table, false)) return timed;
  VEXA4 vexa;
  d4init(&vexa);
  vexa.open_exclusive = exclusive ? 1 : 0;
  vexa.create_no_overwrite = 0;
  DATA4 *data = d4open(&vexa, table);
  if (data && with_tags && !i4create(data, nullptr, tags)) {
    d4close(data);
    data = nullptr;
  }
  if (data) {
    vexa_bench::Timer timer;
    if (d4pack(data) == 0) timed.seconds = timer.seconds();
    timed.left = d4reccount(data);
    if (with_tags && timed.seconds >= 0) {
      timer.restart();
      if (d4reindex(data) == 0) timed.reindex = timer.seconds();
    }
    d4close(data);
  }
  d4init_undo(&vexa);
  return timed;
}

}  // namespace

int main(int argc, char **argv) {
  const long records = vexa_bench::records_arg(argc, argv, 1000000);
  std::printf("pack of %ld records, every tenth deleted (NAME C(20), CITY C(12), AMOUNT N(10,2), WHEN D)\n", records);
  if (!make_spare(records)) {
    std::printf("cannot make the table\n");
    return 1;
  }
  vexa_bench::Timer timer;
  if (!plain_copy(spare, "BENCHPK.CPY", true)) {
    std::printf("cannot copy the table\n");
    return 1;
  }
  const double copy = timer.seconds();
  std::remove("BENCHPK.CPY");
  std::printf("  plain copy of the file (read/write, 64 KiB, fdatasync)   %8.3f s\n", copy);

  struct Run {
    const char *what;
    bool exclusive, tags;
  } runs[] = {{"(a) exclusive, no tags", true, false},
              {"(b) shared, no tags (in place)", false, false},
              {"(c) exclusive, three tags rebuilt", true, true}};
  int status = 0;
  for (const Run &run : runs) {
    Timed t = timed_pack(run.exclusive, run.tags);
    if (t.seconds < 0 || t.left != records - (records + 6) / 10) {
      std::printf("  %-36s failed\n", run.what);
      status = 1;
      continue;
    }
    std::printf("  %-56s %8.3f s   ratio %.2f\n", run.what, t.seconds, t.seconds / copy);
    if (run.tags && t.reindex >= 0)
      std::printf("      of which the rebuild (d4reindex of the same tags alone) %8.3f s\n", t.reindex);
  }
  std::remove(table);
  std::remove(spare);
  std::remove("BENCHPK.MDX");
  return status;
}
