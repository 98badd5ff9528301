// Keys kept while records are appended, in one run (NAME C(20), AMOUNT N(10,2), WHEN D, with a
// tag on each field, the names, amounts and dates in random order):
//   (a) N appends to the table with its three tags, the files open exclusively with the block
//       cache started, against shapelib appending the same records to a table without any
//       index; appends per second of each, and their ratio (ours / shapelib: 1 or more is at
//       least as fast);
//   (b) 100,000 d4seek calls of random existing names on the NAME tag, each reading its
//       record, per second;
//   (c) a walk of the whole table in NAME order (d4top, then d4skip by 1), records per second;
//   (d) the appends of (a) to the table open shared (no exclusive open; each append takes
//       the append and index locks, which read the index's header and tags again), without
//       the block cache and with it started as in (a), appends per second, and their ratio
//       to (a); the first S records of (a), as a shared append is the slower by far.
// Works in a fresh folder under /tmp, removed at the end.
//
//   bench_keys [--records N] [--shared S]     defaults: 1000000 records, S = 100000 (at most N)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "d4all.h"

#ifdef VEXA_HAVE_SHAPELIB
#include <shapefil.h>
#endif

namespace {

// The values of one record.
struct Row {
  char name[21];
  double amount;
  char when[9];
};

std::vector<Row> make_rows(long records) {
  std::vector<Row> rows(static_cast<size_t>(records));
  std::mt19937 rng(7);
  for (Row &row : rows) {
    int len = 6 + static_cast<int>(rng() % 15);
    for (int k = 0; k < len; ++k) {
      unsigned r = rng();
      row.name[k] = static_cast<char>((r & 32 ? 'a' : 'A') + (r >> 8) % 26);
    }
    row.name[len] = '\0';
    row.amount = static_cast<double>(static_cast<int32_t>(rng() % 20000000) - 10000000) / 100.0;
    std::snprintf(row.when, sizeof row.when, "%04u%02u%02u", static_cast<unsigned>(1900 + rng() % 150),
                  static_cast<unsigned>(1 + rng() % 12), static_cast<unsigned>(1 + rng() % 28));
  }
  return rows;
}

const FIELD4INFO k_fields[] = {{(char *)"NAME", 'C', 20, 0},
                               {(char *)"AMOUNT", 'N', 10, 2},
                               {(char *)"WHEN", 'D', 8, 0},
                               {nullptr, 0, 0, 0}};
const TAG4INFO k_tags[] = {{(char *)"NAME", (char *)"NAME", nullptr, 0, 0},
                           {(char *)"AMOUNT", (char *)"AMOUNT", nullptr, 0, 0},
                           {(char *)"WHEN", (char *)"WHEN", nullptr, 0, 0},
                           {nullptr, nullptr, nullptr, 0, 0}};

// A context opening files exclusively or shared, with the block cache started (room for
// every block of the files) or not.
struct Context {
  VEXA4 vexa;
  explicit Context(bool exclusive, bool cached = true) {
    d4init(&vexa);
    vexa.open_exclusive = exclusive ? 1 : 0;
    vexa.create_no_overwrite = 0;
    vexa.cache_memory_max = 512L << 20;
    if (cached && d4opt_start(&vexa) != 0) std::fprintf(stderr, "the block cache could not be started\n");
  }
  ~Context() { d4init_undo(&vexa); }
};

// Creates name with its three tags and appends the rows, closing it at the end; the seconds,
// or a negative number when something failed.
double append_all(const std::string &name, const std::vector<Row> &rows, size_t count, bool exclusive,
                  bool cached = true) {
  Context c(exclusive, cached);
  vexa_bench::Timer timer;
  DATA4 *data = d4create(&c.vexa, name.c_str(), k_fields, k_tags);
  if (!data) return -1;
  // The files' blocks in the cache, and writes held there (for a shared file, while it is
  // locked) until the blocks go out.
  if (cached && (d4optimize(data, 1) != 0 || d4optimize_write(data, 1) != 0)) return -1;
  FIELD4 *fname = d4field(data, "NAME"), *famount = d4field(data, "AMOUNT"), *fwhen = d4field(data, "WHEN");
  bool ok = true;
  for (size_t i = 0; i < count && ok; ++i) {
    const Row &row = rows[i];
    ok = d4append_start(data, 0) == 0;
    f4assign(fname, row.name);
    f4assign_double(famount, row.amount);
    f4assign(fwhen, row.when);
    ok = ok && d4append(data) == 0;
  }
  ok = ok && d4reccount(data) == static_cast<int32_t>(count);
  if (d4close(data) != 0) ok = false;
  double seconds = timer.seconds();
  if (!ok) std::fprintf(stderr, "appending failed (error %d)\n", c.vexa.error_code);
  return ok ? seconds : -1;
}

#ifdef VEXA_HAVE_SHAPELIB
double shapelib_append_all(const std::string &name, const std::vector<Row> &rows) {
  vexa_bench::Timer timer;
  DBFHandle dbf = DBFCreate(name.c_str());
  if (!dbf) return -1;
  DBFAddField(dbf, "NAME", FTString, 20, 0);
  DBFAddField(dbf, "AMOUNT", FTDouble, 10, 2);
  DBFAddNativeFieldType(dbf, "WHEN", 'D', 8, 0);
  bool ok = true;
  int rec = 0;
  for (Row row : rows) {
    ok = DBFWriteStringAttribute(dbf, rec, 0, row.name) && ok;
    ok = DBFWriteDoubleAttribute(dbf, rec, 1, row.amount) && ok;
    // Its string call on a D field stores "       0": the date goes in as the field's bytes.
    ok = DBFWriteAttributeDirectly(dbf, rec, 2, row.when) && ok;
    ++rec;
  }
  ok = ok && DBFGetRecordCount(dbf) == rec;
  DBFClose(dbf);
  double seconds = timer.seconds();
  return ok ? seconds : -1;
}
#endif

// The name of the current record without its trailing blanks.
std::string name_of(FIELD4 *field) {
  std::string text = f4str(field);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  const long records = vexa_bench::records_arg(argc, argv, 1000000);
  long shared = 100000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--shared") == 0) shared = std::atol(argv[i + 1]);
  if (shared < 1 || shared > records) shared = records;
  const long seeks = 100000;

  char folder[] = "/tmp/vexa_bench_keys_XXXXXX";
  if (!mkdtemp(folder)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  int status = 0;
  std::vector<Row> rows = make_rows(records);

  // (a) appends keeping three tags, against shapelib without any index
  double ours = append_all("KEYS", rows, rows.size(), true);
  double theirs = -1;
#ifdef VEXA_HAVE_SHAPELIB
  theirs = shapelib_append_all("shape.dbf", rows);
#endif
  if (ours <= 0) {
    std::printf("(a) the appends failed\n");
    return 1;
  }
  double our_rate = records / ours;
  std::printf("bench_keys: %ld records of NAME C(20), AMOUNT N(10,2), WHEN D\n", records);
  if (theirs > 0)
    std::printf("(a) appends, 3 tags, exclusive, cache: %.0f per second; shapelib, no index: %.0f per second; "
                "ratio %.2f\n",
                our_rate, records / theirs, our_rate / (records / theirs));
  else
    std::printf("(a) appends, 3 tags, exclusive, cache: %.0f per second (shapelib not found: no comparison)\n",
                our_rate);

  {
    Context c(true);
    DATA4 *data = d4open(&c.vexa, "KEYS");
    TAG4 *tag = data ? d4tag(data, "NAME") : nullptr;
    if (!tag || d4check(data) != 0) {
      std::printf("the table or its index is not as it should be (error %d)\n", c.vexa.error_code);
      return 1;
    }
    d4tag_select(data, tag);
    FIELD4 *name = d4field(data, "NAME");

    // (b) seeks of random existing names, each reading its record
    std::mt19937 rng(11);
    std::vector<const char *> picks(static_cast<size_t>(seeks));
    for (const char *&p : picks) p = rows[rng() % rows.size()].name;
    d4top(data);  // the first blocks into the cache
    long found = 0;
    vexa_bench::Timer at;
    for (const char *p : picks) found += d4seek(data, p) == 0 && name_of(name) == p;
    double seek_s = at.seconds();
    std::printf("(b) d4seek of random names, each reading its record: %.0f per second (%ld of %ld found)\n",
                seeks / seek_s, found, seeks);
    if (found != seeks) status = 1;

    // (c) the whole table in tag order
    long walked = 0;
    std::string last;
    bool ordered = true;
    at.restart();
    for (int16_t rc = d4top(data); rc == 0 && !d4eof(data); rc = d4skip(data, 1), ++walked) {
      std::string now = name_of(name);
      if (now < last) ordered = false;
      last.swap(now);
    }
    double walk_s = at.seconds();
    std::printf("(c) walk in NAME order with d4skip: %.0f records per second (%ld records%s)\n", walked / walk_s,
                walked, ordered ? "" : ", OUT OF ORDER");
    if (walked != records || !ordered) status = 1;
    d4close(data);
  }

  // (d) the same appends to a shared table, without the cache and with it
  for (bool cached : {false, true}) {
    double shared_s = append_all("SHARED", rows, static_cast<size_t>(shared), false, cached);
    if (shared_s <= 0) {
      std::printf("(d) the shared appends failed\n");
      status = 1;
      continue;
    }
    std::printf("(d) appends, 3 tags, shared file, %s: %.0f per second (%ld records); ratio to (a) %.2f\n",
                cached ? "cache" : "no cache", shared / shared_s, shared, (shared / shared_s) / our_rate);
  }

  std::filesystem::current_path(old_cwd);
  std::filesystem::remove_all(folder);
  return status;
}
