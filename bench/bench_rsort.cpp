// The relation sort, in one run: a relation of N composite records (a master related exactly
// to a slave on a tag) read in the order of a sort expression over the slave's field
// (relate4sort_set, then relate4top and relate4skip by 1 to the end), against what that takes
// at the least: the same scan done directly (d4skip over the master, d4seek in the slave),
// std::sort of the same keys with their record numbers, and the same reads of the records in
// sorted order (d4go on both files). Printed with their ratio, once as a forward walk and
// once with backward skipping enabled (the entries also go to the temporary file). The files
// are open exclusively with the block cache started.
// Works in a fresh folder under /tmp, removed at the end.
//
//   bench_rsort [--records N]     default: 1000000 composite records
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "d4all.h"

namespace {

const FIELD4INFO master_fields[] = {{(char *)"KEY", 'C', 8, 0}, {nullptr, 0, 0, 0}};
const FIELD4INFO slave_fields[] = {{(char *)"KEY", 'C', 8, 0}, {(char *)"NAME", 'C', 10, 0}, {nullptr, 0, 0, 0}};
constexpr size_t name_len = 10;

void key_text(char *out, long i) {
  char text[24];
  std::snprintf(text, sizeof text, "K%07ld", i % 10000000);
  std::memcpy(out, text, 9);
}

// MASTER: n records whose KEY visits the slave's keys out of order. SLAVE: n records, one per
// key, with a NAME of ten letters from a fixed pseudo-random sequence (many repeated), and the
// tag KEY.
bool make_tables(VEXA4 *vexa, long n) {
  DATA4 *master = d4create(vexa, "MASTER", master_fields, nullptr);
  DATA4 *slave = d4create(vexa, "SLAVE", slave_fields, nullptr);
  if (!master || !slave) return false;
  char key[9];
  for (long i = 0; i < n; ++i) {
    if (d4append_start(master, 0) != 0) return false;
    key_text(key, (i * 7919) % n);
    f4assign(d4field(master, "KEY"), key);
    if (d4append(master) != 0) return false;
  }
  uint32_t state = 12345;
  for (long i = 0; i < n; ++i) {
    if (d4append_start(slave, 0) != 0) return false;
    key_text(key, i);
    f4assign(d4field(slave, "KEY"), key);
    char name[name_len + 1];
    for (size_t j = 0; j < name_len; ++j) {
      state = state * 1103515245u + 12345u;
      name[j] = static_cast<char>('A' + (state >> 16) % (j < 3 ? 26 : 4));
    }
    name[name_len] = 0;
    f4assign(d4field(slave, "NAME"), name);
    if (d4append(slave) != 0) return false;
  }
  TAG4INFO tags[] = {{(char *)"KEY", (char *)"KEY", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  if (!i4create(slave, nullptr, tags)) return false;
  return d4close(master) == 0 && d4close(slave) == 0;
}

struct Measure {
  long records;
  double seconds;
  unsigned long check;  // a sum over the record numbers in the order read
};

// The sorted relation walked to its end.
Measure walk_sorted(DATA4 *master, DATA4 *slave, bool backward_skip) {
  RELATE4 *relation = relate4init(master);
  relate4create_slave(relation, slave, "KEY", d4tag(slave, "KEY"));
  relate4sort_set(relation, "SLAVE->NAME");
  relate4skip_enable(relation, backward_skip ? 1 : 0);
  Measure m{0, 0, 0};
  vexa_bench::Timer timer;
  for (int16_t rc = relate4top(relation); rc == 0; rc = relate4skip(relation, 1)) {
    ++m.records;
    m.check = m.check * 31 + static_cast<unsigned long>(d4recno(master)) * 7 + static_cast<unsigned long>(d4recno(slave));
  }
  m.seconds = timer.seconds();
  relate4free(relation, 0);
  return m;
}

struct Entry {
  char name[name_len];
  int32_t number;  // scan order
  int32_t master_rec;
  int32_t slave_rec;
};

// The same by hand: the scan, std::sort of (key, scan order) with the record numbers, and the
// records read again in sorted order.
Measure walk_direct(DATA4 *master, DATA4 *slave) {
  FIELD4 *master_key = d4field(master, "KEY"), *slave_name = d4field(slave, "NAME");
  d4tag_select(master, nullptr);
  d4tag_select(slave, d4tag(slave, "KEY"));
  Measure m{0, 0, 0};
  vexa_bench::Timer timer;
  std::vector<Entry> entries;
  for (int16_t rc = d4top(master); rc == 0; rc = d4skip(master, 1)) {
    Entry e{};
    if (d4seek_n(slave, f4ptr(master_key), 8) == 0)
      std::memcpy(e.name, f4ptr(slave_name), name_len);
    else
      std::memset(e.name, ' ', name_len);
    e.number = static_cast<int32_t>(entries.size());
    e.master_rec = d4recno(master);
    e.slave_rec = d4eof(slave) ? 0 : d4recno(slave);
    entries.push_back(e);
  }
  std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
    int c = std::memcmp(a.name, b.name, name_len);
    return c != 0 ? c < 0 : a.number < b.number;
  });
  for (const Entry &e : entries) {
    d4go(master, e.master_rec);
    d4go(slave, e.slave_rec);
    ++m.records;
    m.check = m.check * 31 + static_cast<unsigned long>(d4recno(master)) * 7 + static_cast<unsigned long>(d4recno(slave));
  }
  m.seconds = timer.seconds();
  return m;
}

}  // namespace

int main(int argc, char **argv) {
  const long records = vexa_bench::records_arg(argc, argv, 1000000);
  char tmpl[] = "/tmp/vexa-bench-rsort-XXXXXX";
  const char *dir = mkdtemp(tmpl);
  if (!dir || chdir(dir) != 0) return 1;
  VEXA4 vexa;
  d4init(&vexa);
  if (!make_tables(&vexa, records)) {
    std::fprintf(stderr, "cannot build the tables\n");
    return 1;
  }
  d4init_undo(&vexa);

  d4init(&vexa);
  vexa.open_exclusive = 1;
  vexa.cache_memory_max = 256L * 1024 * 1024;
  DATA4 *master = d4open(&vexa, "MASTER");
  DATA4 *slave = d4open(&vexa, "SLAVE");
  if (!master || !slave) return 1;
  d4opt_start(&vexa);
  walk_direct(master, slave);  // a first pass fills the cache
  std::printf("%ld composite records sorted by SLAVE->NAME\n", records);
  std::printf("%-26s %12s %12s %10s\n", "case", "relation s", "direct s", "time ratio");
  int status = 0;
  for (bool backward_skip : {false, true}) {
    Measure best_r{0, 1e30, 0}, best_d{0, 1e30, 0};
    for (int round = 0; round < 3; ++round) {
      Measure r = walk_sorted(master, slave, backward_skip);
      Measure d = walk_direct(master, slave);
      if (r.records != d.records || r.check != d.check) {
        std::fprintf(stderr, "the sorted relation gives %ld records (check %lu), the direct sort %ld (check %lu)\n",
                     r.records, r.check, d.records, d.check);
        status = 1;
      }
      if (r.seconds < best_r.seconds) best_r = r;
      if (d.seconds < best_d.seconds) best_d = d;
    }
    std::printf("%-26s %12.3f %12.3f %10.2f\n", backward_skip ? "with backward skipping" : "forward only",
                best_r.seconds, best_d.seconds, best_r.seconds / best_d.seconds);
  }
  d4opt_suspend(&vexa);
  d4init_undo(&vexa);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
