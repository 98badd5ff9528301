// Data file throughput against shapelib's DBF layer, the same work for both in one run:
//   (a) create a file of N records of five fields (C, N, N with decimals, D, L) by appending,
//       the file open exclusively;
//   (b) read every field of every record as text;
//   (c) read R random records by number (one field's text each).
// Prints the seconds of each and the ratio (this library / shapelib; below 1 is faster).
// This library works with its block cache started, the way an application that has a file to
// itself reads it; shapelib reads through stdio's buffers.
//
//   bench_data [--records N] [--random R]     defaults: 1000000 records, 100000 random reads
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "d4all.h"

#ifdef VEXA_HAVE_SHAPELIB
#include <shapefil.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The values of record i (counting from 0), the same for both libraries.
struct Row {
  char name[32];
  long qty;
  double price;
  char when[9];
  char ok;
};

void make_row(long i, Row *row) {
  std::snprintf(row->name, sizeof row->name, "name %ld", i);
  row->qty = i % 100000;
  row->price = (i % 1000000) / 100.0;
  std::snprintf(row->when, sizeof row->when, "%04ld%02ld%02ld", 1950 + i % 70, 1 + i % 12, 1 + i % 28);
  row->ok = i % 3 ? 'T' : 'F';
}

struct Figures {
  double create = 0, scan = 0, random = 0;
  unsigned long checksum = 0;  // keeps the reads from being optimised away, and compares the two
  bool ok = false;
};

std::vector<int32_t> random_records(long records, long reads) {
  std::mt19937 rng(12345);
  std::vector<int32_t> out(reads);
  for (auto &rec : out) rec = 1 + int32_t(rng() % records);
  return out;
}

Figures run_vexa(const std::string &name, long records, const std::vector<int32_t> &picks) {
  Figures f;
  VEXA4 vexa;
  d4init(&vexa);
  vexa.open_exclusive = 1;
  vexa.create_no_overwrite = 0;
  if (d4opt_start(&vexa) != 0) std::fprintf(stderr, "the block cache could not be started\n");
  static const FIELD4INFO fields[] = {{(char *)"NAME", 'C', 20, 0},  {(char *)"QTY", 'N', 8, 0},
                                      {(char *)"PRICE", 'N', 12, 2}, {(char *)"WHEN", 'D', 8, 0},
                                      {(char *)"OK", 'L', 1, 0},     {nullptr, 0, 0, 0}};
  Clock::time_point start = Clock::now();
  DATA4 *data = d4create(&vexa, name.c_str(), fields, nullptr);
  if (!data) {
    std::fprintf(stderr, "d4create failed with %d\n", vexa.error_code);
    d4init_undo(&vexa);
    return f;
  }
  FIELD4 *fld[5];
  for (int16_t j = 0; j < 5; ++j) fld[j] = d4field_j(data, int16_t(j + 1));
  Row row;
  for (long i = 0; i < records; ++i) {
    make_row(i, &row);
    if (d4append_start(data, 0) != 0) break;
    f4assign(fld[0], row.name);
    f4assign_long(fld[1], row.qty);
    f4assign_double(fld[2], row.price);
    f4assign(fld[3], row.when);
    f4assign_char(fld[4], row.ok);
    if (d4append(data) != 0) break;
  }
  f.ok = d4reccount(data) == records;
  d4close(data);
  f.create = seconds_since(start);

  start = Clock::now();
  data = d4open(&vexa, name.c_str());
  if (!data) {
    d4init_undo(&vexa);
    f.ok = false;
    return f;
  }
  for (int16_t j = 0; j < 5; ++j) fld[j] = d4field_j(data, int16_t(j + 1));
  int32_t count = d4reccount(data);
  for (int32_t rec = 1; rec <= count; ++rec) {
    if (d4go(data, rec) != 0) break;
    for (FIELD4 *field : fld) f.checksum += std::strlen(f4str(field));
  }
  f.scan = seconds_since(start);

  start = Clock::now();
  for (int32_t rec : picks) {
    if (d4go(data, rec) != 0) break;
    f.checksum += std::strlen(f4str(fld[0]));
  }
  f.random = seconds_since(start);
  d4close(data);
  d4init_undo(&vexa);
  return f;
}

#ifdef VEXA_HAVE_SHAPELIB
// shapelib trims the text it hands out; its lengths are counted as this library's untrimmed ones
// would be, so that the checksums of the two runs agree.
unsigned long field_width(DBFHandle dbf, int field) {
  int width = 0, decimals = 0;
  DBFGetFieldInfo(dbf, field, nullptr, &width, &decimals);
  return width;
}

Figures run_shapelib(const std::string &name, long records, const std::vector<int32_t> &picks) {
  Figures f;
  Clock::time_point start = Clock::now();
  DBFHandle dbf = DBFCreate(name.c_str());
  if (!dbf) return f;
  DBFAddField(dbf, "NAME", FTString, 20, 0);
  DBFAddField(dbf, "QTY", FTInteger, 8, 0);
  DBFAddField(dbf, "PRICE", FTDouble, 12, 2);
  DBFAddNativeFieldType(dbf, "WHEN", 'D', 8, 0);
  DBFAddField(dbf, "OK", FTLogical, 1, 0);
  Row row;
  for (long i = 0; i < records; ++i) {
    make_row(i, &row);
    int rec = int(i);
    DBFWriteStringAttribute(dbf, rec, 0, row.name);
    DBFWriteIntegerAttribute(dbf, rec, 1, int(row.qty));
    DBFWriteDoubleAttribute(dbf, rec, 2, row.price);
    DBFWriteStringAttribute(dbf, rec, 3, row.when);
    DBFWriteLogicalAttribute(dbf, rec, 4, row.ok);
  }
  f.ok = DBFGetRecordCount(dbf) == records;
  DBFClose(dbf);
  f.create = seconds_since(start);

  start = Clock::now();
  dbf = DBFOpen(name.c_str(), "rb");
  if (!dbf) {
    f.ok = false;
    return f;
  }
  unsigned long widths[5];
  for (int j = 0; j < 5; ++j) widths[j] = field_width(dbf, j);
  int count = DBFGetRecordCount(dbf);
  for (int rec = 0; rec < count; ++rec)
    for (int j = 0; j < 5; ++j) f.checksum += DBFReadStringAttribute(dbf, rec, j) ? widths[j] : 0;
  f.scan = seconds_since(start);

  start = Clock::now();
  for (int32_t rec : picks) f.checksum += DBFReadStringAttribute(dbf, rec - 1, 0) ? widths[0] : 0;
  f.random = seconds_since(start);
  DBFClose(dbf);
  return f;
}
#endif

void print_row(const char *what, double vexa_s, double other_s) {
  if (other_s > 0)
    std::printf("%-34s %9.3f s %9.3f s   ratio %.2f\n", what, vexa_s, other_s, vexa_s / other_s);
  else
    std::printf("%-34s %9.3f s\n", what, vexa_s);
}

}  // namespace

int main(int argc, char **argv) {
  long records = 1000000, reads = 100000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc) {
      records = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--random") == 0 && i + 1 < argc) {
      reads = std::atol(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--records N] [--random R]\n", argv[0]);
      return 2;
    }
  }
  if (records < 1 || records > 10000000 || reads < 0) {
    std::fprintf(stderr, "records must lie between 1 and 10000000, random reads must not be negative\n");
    return 2;
  }

  char tmpl[] = "/tmp/vexa-bench-data-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string dir = tmpl;
  std::vector<int32_t> picks = random_records(records, reads);

  Figures vexa = run_vexa(dir + "/VEXA.DBF", records, picks);
  Figures other;
#ifdef VEXA_HAVE_SHAPELIB
  other = run_shapelib(dir + "/shape.dbf", records, picks);
#endif
  struct stat st;
  long long vexa_len = stat((dir + "/VEXA.DBF").c_str(), &st) == 0 ? st.st_size : -1;
  long long other_len = stat((dir + "/shape.dbf").c_str(), &st) == 0 ? st.st_size : -1;
  unlink((dir + "/VEXA.DBF").c_str());
  unlink((dir + "/shape.dbf").c_str());
  rmdir(dir.c_str());

  std::printf("data files: %ld records of five fields (C, N, N with decimals, D, L), %ld random reads\n",
              records, reads);
#ifdef VEXA_HAVE_SHAPELIB
  std::printf("%-34s %11s %11s\n", "", "vexa", "shapelib");
#else
  std::printf("(shapelib not found: this library's figures only)\n");
#endif
  print_row("(a) create by appending", vexa.create, other.create);
  print_row("(b) read every field as text", vexa.scan, other.scan);
  print_row("(c) random reads by number", vexa.random, other.random);
  std::printf("file sizes: %lld and %lld bytes\n", vexa_len, other_len);
  if (!vexa.ok) {
    std::printf("this library did not complete the work\n");
    return 1;
  }
#ifdef VEXA_HAVE_SHAPELIB
  if (!other.ok) std::printf("shapelib did not complete the work\n");
  if (other.ok && other.checksum != vexa.checksum) std::printf("the two read different amounts of text\n");
#endif
  return 0;
}
