// Data file throughput, each figure beside a yardstick measured in the same run:
//   (a) create a file of N records of five fields (C, N, N with decimals, D, L) by appending,
//       the file open exclusively, without the block cache and with it, against shapelib;
//   (b) read every field of every record as text, with the cache, against shapelib;
//   (c) read R random records by number (one field's text each), with the cache, against shapelib;
//   (d) the scan of (b) against two plain reads of the file, in 64 KiB pieces: one adds up every
//       byte, the other cuts every field of each record out as text and sums it as the scans do
//       (the machine's limits for going through the file and for the scan's work);
//   (e) the random reads of (c) with the cache against the same reads without it;
//   (f) 1, 2 and 8 processes appending to one shared file at once (S records in all), the
//       records per second of all of them together, against one process alone.
// Both libraries write the same values, and the checksum covers the text each reads back (its
// leading and trailing blanks left out, as shapelib trims them), so the two must agree.
// Ratios are this library / the yardstick in seconds (below 1 is faster); for (f) the rate of
// several processes / the rate of one (1 is no loss).
//
//   bench_data [--records N] [--random R] [--shared S]
//       defaults: 1000000 records, 100000 random reads, 40000 shared appends
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "d4all.h"

#ifdef VEXA_HAVE_SHAPELIB
#include <shapefil.h>
#endif

namespace {

// The values of record i (counting from 0), the same for both libraries.
struct Row {
  char name[32];
  long qty;
  double price;
  char when[16];  // CCYYMMDD; room to spare for the formatting
  char ok;
};

void make_row(long i, Row *row) {
  std::snprintf(row->name, sizeof row->name, "name %ld", i);
  row->qty = i % 100000;
  row->price = (i % 1000000) / 100.0;
  std::snprintf(row->when, sizeof row->when, "%04ld%02ld%02ld", 1950 + i % 70, 1 + i % 12, 1 + i % 28);
  row->ok = i % 3 ? 'T' : 'F';
}

// A sum over the text of a field as read back, its leading and trailing blanks left out: this
// library hands out the whole width, shapelib trims.
unsigned long text_sum(const char *text) {
  if (!text) return 0;
  const char *end = text + std::strlen(text);
  while (*text == ' ') ++text;
  while (end > text && end[-1] == ' ') --end;
  unsigned long sum = 0;
  for (; text < end; ++text) sum = sum * 31 + static_cast<unsigned char>(*text);
  return sum;
}

struct Timed {
  double seconds = 0;
  unsigned long checksum = 0;  // keeps the reads from being optimised away, and compares the runs
  bool ok = false;
};

std::vector<int32_t> random_records(long records, long reads) {
  std::mt19937 rng(12345);
  std::vector<int32_t> out(reads);
  for (auto &rec : out) rec = 1 + int32_t(rng() % records);
  return out;
}

const FIELD4INFO k_fields[] = {{(char *)"NAME", 'C', 20, 0},  {(char *)"QTY", 'N', 8, 0},
                               {(char *)"PRICE", 'N', 12, 2}, {(char *)"WHEN", 'D', 8, 0},
                               {(char *)"OK", 'L', 1, 0},     {nullptr, 0, 0, 0}};

// A context of this library, exclusive opens, the cache started or not.
struct Context {
  VEXA4 vexa;
  explicit Context(bool cached, bool exclusive = true) {
    d4init(&vexa);
    vexa.open_exclusive = exclusive ? 1 : 0;
    vexa.create_no_overwrite = 0;
    if (cached && d4opt_start(&vexa) != 0) std::fprintf(stderr, "the block cache could not be started\n");
  }
  ~Context() { d4init_undo(&vexa); }
};

void fields_of(DATA4 *data, FIELD4 *fld[5]) {
  for (int16_t j = 0; j < 5; ++j) fld[j] = d4field_j(data, int16_t(j + 1));
}

// Appends records first .. first + count - 1; false when one failed.
bool append_rows(DATA4 *data, long first, long count) {
  FIELD4 *fld[5];
  fields_of(data, fld);
  Row row;
  for (long i = first; i < first + count; ++i) {
    make_row(i, &row);
    if (d4append_start(data, 0) != 0) return false;
    f4assign(fld[0], row.name);
    f4assign_long(fld[1], row.qty);
    f4assign_double(fld[2], row.price);
    f4assign(fld[3], row.when);
    f4assign_char(fld[4], row.ok);
    if (d4append(data) != 0) return false;
  }
  return true;
}

Timed vexa_create(const std::string &name, long records, bool cached) {
  Timed t;
  Context c(cached);
  vexa_bench::Timer timer;
  DATA4 *data = d4create(&c.vexa, name.c_str(), k_fields, nullptr);
  if (!data) {
    std::fprintf(stderr, "d4create failed with %d\n", c.vexa.error_code);
    return t;
  }
  t.ok = append_rows(data, 0, records) && d4reccount(data) == records;
  t.ok = d4close(data) == 0 && t.ok;
  t.seconds = timer.seconds();
  return t;
}

Timed vexa_scan(const std::string &name) {
  Timed t;
  Context c(true);
  vexa_bench::Timer timer;
  DATA4 *data = d4open(&c.vexa, name.c_str());
  if (!data) return t;
  FIELD4 *fld[5];
  fields_of(data, fld);
  int32_t count = d4reccount(data), rec = 1;
  for (; rec <= count && d4go(data, rec) == 0; ++rec)
    for (FIELD4 *field : fld) t.checksum += text_sum(f4str(field));
  t.ok = rec > count;
  d4close(data);
  t.seconds = timer.seconds();
  return t;
}

Timed vexa_random(const std::string &name, const std::vector<int32_t> &picks, bool cached) {
  Timed t;
  Context c(cached);
  DATA4 *data = d4open(&c.vexa, name.c_str());
  if (!data) return t;
  FIELD4 *field = d4field_j(data, 1);
  vexa_bench::Timer timer;
  size_t done = 0;
  for (; done < picks.size() && d4go(data, picks[done]) == 0; ++done) t.checksum += text_sum(f4str(field));
  t.seconds = timer.seconds();
  t.ok = done == picks.size();
  d4close(data);
  return t;
}

// The machine's limit for going through the file: read in 64 KiB pieces, every byte added up.
Timed plain_bytes(const std::string &name) {
  Timed t;
  vexa_bench::Timer timer;
  int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0) return t;
  std::vector<unsigned char> buffer(64 * 1024);
  ssize_t got;
  while ((got = read(fd, buffer.data(), buffer.size())) > 0)
    for (ssize_t i = 0; i < got; ++i) t.checksum += buffer[i];
  t.ok = got == 0;
  close(fd);
  t.seconds = timer.seconds();
  return t;
}

// The machine's limit for the scan: the file read in 64 KiB pieces, and of every record each
// field's bytes cut out as text and summed as the scans sum them.
Timed plain_read(const std::string &name) {
  Timed t;
  vexa_bench::Timer timer;
  int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0) return t;
  unsigned char head[12];
  if (read(fd, head, sizeof head) != ssize_t(sizeof head)) {
    close(fd);
    return t;
  }
  long count = long(head[4]) | long(head[5]) << 8 | long(head[6]) << 16 | long(head[7]) << 24;
  long header = long(head[8]) | long(head[9]) << 8, width = long(head[10]) | long(head[11]) << 8;
  const int widths[5] = {20, 8, 12, 8, 1};
  std::vector<char> buffer(64 * 1024 / width * width);
  char text[32];
  long done = 0;
  off_t pos = header;
  ssize_t got;
  while (done < count && (got = pread(fd, buffer.data(), buffer.size(), pos)) >= width) {
    pos += got - got % width;
    for (const char *record = buffer.data(); record + width <= buffer.data() + got && done < count;
         record += width, ++done) {
      const char *field = record + 1;
      for (int w : widths) {
        std::memcpy(text, field, size_t(w));
        text[w] = '\0';
        t.checksum += text_sum(text);
        field += w;
      }
    }
  }
  t.ok = done == count;
  close(fd);
  t.seconds = timer.seconds();
  return t;
}

// procs processes append total records to one file opened shared (deny-none, no cache) at
// once; the records per second of all of them together, or 0 when one failed.
double shared_rate(const std::string &name, int procs, long total) {
  {
    Context c(false);
    DATA4 *data = d4create(&c.vexa, name.c_str(), k_fields, nullptr);
    if (!data || d4close(data) != 0) return 0;
  }
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) return 0;
  std::fflush(nullptr);
  long each = total / procs;
  std::vector<pid_t> children;
  for (int k = 0; k < procs; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(go[1]);
      bool ok;
      {
        Context c(false, false);
        DATA4 *data = d4open(&c.vexa, name.c_str());
        char byte = data ? 'R' : 'F';
        ok = write(ready[1], &byte, 1) == 1 && data;
        if (ok && read(go[0], &byte, 1) < 0) ok = false;  // the parent closes go: all start
        ok = ok && append_rows(data, k * each, k + 1 == procs ? total - k * each : each);
        if (data) ok = d4close(data) == 0 && ok;
      }
      _exit(ok ? 0 : 1);
    }
    if (pid > 0) children.push_back(pid);
  }
  close(ready[1]);
  close(go[0]);
  bool ok = children.size() == size_t(procs);
  for (int k = 0; k < procs; ++k) {
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1 || byte != 'R') ok = false;
  }
  vexa_bench::Timer timer;
  close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
  }
  double seconds = timer.seconds();
  close(ready[0]);
  Context c(false);
  DATA4 *data = d4open(&c.vexa, name.c_str());
  if (!data || d4reccount(data) != total) ok = false;
  if (data) d4close(data);
  unlink(name.c_str());
  return ok && seconds > 0 ? total / seconds : 0;
}

#ifdef VEXA_HAVE_SHAPELIB
Timed shapelib_create(const std::string &name, long records) {
  Timed t;
  vexa_bench::Timer timer;
  DBFHandle dbf = DBFCreate(name.c_str());
  if (!dbf) return t;
  DBFAddField(dbf, "NAME", FTString, 20, 0);
  DBFAddField(dbf, "QTY", FTInteger, 8, 0);
  DBFAddField(dbf, "PRICE", FTDouble, 12, 2);
  DBFAddNativeFieldType(dbf, "WHEN", 'D', 8, 0);
  DBFAddField(dbf, "OK", FTLogical, 1, 0);
  Row row;
  bool ok = true;
  for (long i = 0; i < records; ++i) {
    make_row(i, &row);
    int rec = int(i);
    ok = DBFWriteStringAttribute(dbf, rec, 0, row.name) && ok;
    ok = DBFWriteIntegerAttribute(dbf, rec, 1, int(row.qty)) && ok;
    ok = DBFWriteDoubleAttribute(dbf, rec, 2, row.price) && ok;
    // Its string call on a D field stores "       0" and reports success; the date goes in
    // as the field's eight bytes.
    ok = DBFWriteAttributeDirectly(dbf, rec, 3, row.when) && ok;
    ok = DBFWriteLogicalAttribute(dbf, rec, 4, row.ok) && ok;
  }
  t.ok = ok && DBFGetRecordCount(dbf) == records;
  DBFClose(dbf);
  t.seconds = timer.seconds();
  return t;
}

Timed shapelib_scan(const std::string &name) {
  Timed t;
  vexa_bench::Timer timer;
  DBFHandle dbf = DBFOpen(name.c_str(), "rb");
  if (!dbf) return t;
  int count = DBFGetRecordCount(dbf);
  for (int rec = 0; rec < count; ++rec)
    for (int j = 0; j < 5; ++j) t.checksum += text_sum(DBFReadStringAttribute(dbf, rec, j));
  t.ok = true;
  DBFClose(dbf);
  t.seconds = timer.seconds();
  return t;
}

Timed shapelib_random(const std::string &name, const std::vector<int32_t> &picks) {
  Timed t;
  DBFHandle dbf = DBFOpen(name.c_str(), "rb");
  if (!dbf) return t;
  vexa_bench::Timer timer;
  for (int32_t rec : picks) t.checksum += text_sum(DBFReadStringAttribute(dbf, rec - 1, 0));
  t.seconds = timer.seconds();
  t.ok = true;
  DBFClose(dbf);
  return t;
}
#endif

void print_row(const char *what, const Timed &ours, const Timed &other) {
  if (other.ok && other.seconds > 0)
    std::printf("%-38s %9.3f s %9.3f s   ratio %.2f\n", what, ours.seconds, other.seconds, ours.seconds / other.seconds);
  else
    std::printf("%-38s %9.3f s\n", what, ours.seconds);
}

long file_size(const std::string &name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

}  // namespace

int main(int argc, char **argv) {
  long records = 1000000, reads = 100000, shared = 40000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc) {
      records = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--random") == 0 && i + 1 < argc) {
      reads = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--shared") == 0 && i + 1 < argc) {
      shared = std::atol(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--records N] [--random R] [--shared S]\n", argv[0]);
      return 2;
    }
  }
  if (records < 1 || records > 10000000 || reads < 0 || shared < 8 || shared > 10000000) {
    std::fprintf(stderr,
                 "records must lie between 1 and 10000000, random reads must not be negative, shared appends "
                 "must lie between 8 and 10000000\n");
    return 2;
  }

  char tmpl[] = "/tmp/vexa-bench-data-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string dir = tmpl;
  std::string ours = dir + "/VEXA.DBF", theirs = dir + "/shape.dbf";
  std::vector<int32_t> picks = random_records(records, reads);

  Timed create_direct = vexa_create(ours, records, false);
  Timed create_cached = vexa_create(ours, records, true);
  Timed bytes = plain_bytes(ours);
  Timed plain = plain_read(ours);
  Timed scan = vexa_scan(ours);
  Timed random_cached = vexa_random(ours, picks, true);
  Timed random_direct = vexa_random(ours, picks, false);
  Timed other_create, other_scan, other_random;
#ifdef VEXA_HAVE_SHAPELIB
  other_create = shapelib_create(theirs, records);
  other_scan = shapelib_scan(theirs);
  other_random = shapelib_random(theirs, picks);
#endif
  long ours_len = file_size(ours), theirs_len = file_size(theirs);
  unlink(ours.c_str());
  unlink(theirs.c_str());
  const int procs[] = {1, 2, 8};
  double rates[3];
  for (int k = 0; k < 3; ++k) rates[k] = shared_rate(dir + "/SHARED.DBF", procs[k], shared);
  rmdir(dir.c_str());

  std::printf("data files: %ld records of five fields (C, N, N with decimals, D, L), %ld random reads\n",
              records, reads);
#ifdef VEXA_HAVE_SHAPELIB
  std::printf("%-38s %11s %11s\n", "", "vexa", "shapelib");
#else
  std::printf("(shapelib not found: no comparison with it)\n");
#endif
  print_row("(a) create by appending, no cache", create_direct, other_create);
  print_row("(a) create by appending, cache", create_cached, other_create);
  print_row("(b) read every field as text, cache", scan, other_scan);
  print_row("(c) random reads by number, cache", random_cached, other_random);
  std::printf("%-38s %11s %11s\n", "", "vexa", "plain read");
  print_row("(d) read every field as text, cache", scan, bytes);
  std::printf("%-38s %11s %11s\n", "", "vexa", "plain scan");
  print_row("(d) read every field as text, cache", scan, plain);
  std::printf("%-38s %11s %11s\n", "", "cache", "no cache");
  print_row("(e) random reads by number", random_cached, random_direct);
  std::printf("(f) appends to one shared file, %ld records in all (records per second, all together):\n", shared);
  for (int k = 0; k < 3; ++k)
    std::printf("    %d process%s %14.0f /s   ratio to one %.2f\n", procs[k], procs[k] == 1 ? "  " : "es", rates[k],
                rates[0] > 0 ? rates[k] / rates[0] : 0.0);
  std::printf("file sizes: %ld and %ld bytes\n", ours_len, theirs_len);

  int rc = 0;
  if (!create_direct.ok || !create_cached.ok || !scan.ok || !random_cached.ok || !random_direct.ok || !plain.ok ||
      !bytes.ok) {
    std::printf("this library did not complete the work\n");
    rc = 1;
  }
  if (scan.checksum != plain.checksum) {
    std::printf("the scan and the plain read read different text\n");
    rc = 1;
  }
  if (random_cached.checksum != random_direct.checksum) {
    std::printf("random reads with and without the cache read different text\n");
    rc = 1;
  }
  for (int k = 0; k < 3; ++k)
    if (rates[k] <= 0) {
      std::printf("the appends of %d shared writers did not complete\n", procs[k]);
      rc = 1;
    }
#ifdef VEXA_HAVE_SHAPELIB
  if (!other_create.ok || !other_scan.ok || !other_random.ok) std::printf("shapelib did not complete the work\n");
  if (other_scan.ok && other_scan.checksum != scan.checksum) {
    std::printf("the two libraries read back different text\n");
    rc = 1;
  }
  if (other_random.ok && other_random.checksum != random_cached.checksum) {
    std::printf("the two libraries read back different text at random\n");
    rc = 1;
  }
#endif
  return rc;
}
