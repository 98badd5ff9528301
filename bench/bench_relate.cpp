// Relations, in one run: composite records per second of a relation walk (relate4top, then
// relate4skip by 1) against the same join done directly with d4seek and d4skip (or d4go for a
// record number), which is what the walk does at the least; printed with their ratio, for
//   (a) a master related exactly to a slave on a tag (one match each);
//   (b) a scan slave with 1, 10 and 100 matches per master record;
//   (c) a record-number relation;
// each once with the block cache started (the files open exclusively, as the cache takes
// them) and once without (the files shared: every lookup looks for changes other programs
// made and checks the record it finds, on both sides). About N composite records per case.
// Works in a fresh folder under /tmp, removed at the end.
//
//   bench_relate [--records N]     default: 100000 composite records per case
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "d4all.h"

namespace {

const FIELD4INFO fields[] = {{(char *)"KEY", 'C', 8, 0}, {(char *)"NUM", 'N', 8, 0}, {nullptr, 0, 0, 0}};

// "K" and seven digits, and a NUL (out holds 9 bytes).
void key_text(char *out, long i) {
  char text[24];
  std::snprintf(text, sizeof text, "K%07ld", i % 10000000);
  std::memcpy(out, text, 9);
}

// A master of masters records whose KEY is the key of slave group i and NUM the record number
// of a slave record; a slave of masters * per records, per with each key, with the tag KEY.
bool make_tables(VEXA4 *vexa, const std::string &master_name, const std::string &slave_name, long masters,
                 long per) {
  DATA4 *master = d4create(vexa, master_name.c_str(), fields, nullptr);
  DATA4 *slave = d4create(vexa, slave_name.c_str(), fields, nullptr);
  if (!master || !slave) return false;
  char key[9];
  for (long i = 0; i < masters; ++i) {
    if (d4append_start(master, 0) != 0) return false;
    key_text(key, (i * 7919) % masters);  // the masters visit the keys out of order
    f4assign(d4field(master, "KEY"), key);
    f4assign_long(d4field(master, "NUM"), static_cast<int32_t>(1 + ((i * 7919) % masters) * per));
    if (d4append(master) != 0) return false;
  }
  for (long i = 0; i < masters * per; ++i) {
    if (d4append_start(slave, 0) != 0) return false;
    key_text(key, i / per);
    f4assign(d4field(slave, "KEY"), key);
    f4assign_long(d4field(slave, "NUM"), static_cast<int32_t>(i));
    if (d4append(slave) != 0) return false;
  }
  TAG4INFO tags[] = {{(char *)"KEY", (char *)"KEY", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  if (!i4create(slave, nullptr, tags)) return false;
  return d4close(master) == 0 && d4close(slave) == 0;
}

struct Measure {
  long records;
  double seconds;
};

// The relation walk: composite records and the time.
Measure walk_relation(DATA4 *master, DATA4 *slave, int16_t type, bool tagged) {
  RELATE4 *relation = relate4init(master);
  RELATE4 *node = relate4create_slave(relation, slave, tagged ? "KEY" : "NUM", tagged ? d4tag(slave, "KEY") : nullptr);
  relate4type(node, type);
  long count = 0;
  vexa_bench::Timer timer;
  for (int16_t rc = relate4top(relation); rc == 0; rc = relate4skip(relation, 1)) ++count;
  Measure m{count, timer.seconds()};
  relate4free(relation, 0);
  return m;
}

// The same join directly: for each master record, the slave's matches by d4seek and d4skip
// (one for exact), or d4go by record number.
Measure walk_direct(DATA4 *master, DATA4 *slave, int16_t type, bool tagged) {
  FIELD4 *master_key = d4field(master, "KEY"), *master_num = d4field(master, "NUM");
  FIELD4 *slave_key = d4field(slave, "KEY");
  d4tag_select(master, nullptr);
  d4tag_select(slave, tagged ? d4tag(slave, "KEY") : nullptr);
  long count = 0;
  vexa_bench::Timer timer;
  for (int16_t rc = d4top(master); rc == 0; rc = d4skip(master, 1)) {
    if (!tagged) {
      if (d4go(slave, f4long(master_num)) == 0) ++count;
      continue;
    }
    if (d4seek_n(slave, f4ptr(master_key), 8) != 0) continue;
    ++count;
    if (type != relate4scan) continue;
    while (d4skip(slave, 1) == 0 && std::memcmp(f4ptr(slave_key), f4ptr(master_key), 8) == 0) ++count;
  }
  return {count, timer.seconds()};
}

struct Case {
  const char *name;
  long per;      // slave records per key
  int16_t type;
  bool tagged;
};

}  // namespace

int main(int argc, char **argv) {
  const long records = vexa_bench::records_arg(argc, argv, 100000);
  char tmpl[] = "/tmp/vexa-bench-relate-XXXXXX";
  const char *dir = mkdtemp(tmpl);
  if (!dir || chdir(dir) != 0) return 1;
  const Case cases[] = {{"exact on a tag", 1, relate4exact, true},
                        {"scan, 1 match", 1, relate4scan, true},
                        {"scan, 10 matches", 10, relate4scan, true},
                        {"scan, 100 matches", 100, relate4scan, true},
                        {"record number", 1, relate4exact, false}};
  VEXA4 vexa;
  d4init(&vexa);
  for (long per : {1L, 10L, 100L}) {
    std::string m = "M" + std::to_string(per), s = "S" + std::to_string(per);
    if (!make_tables(&vexa, m, s, records / per < 1 ? 1 : records / per, per)) {
      std::fprintf(stderr, "cannot build the tables\n");
      return 1;
    }
  }
  d4init_undo(&vexa);
  std::printf("%-20s %-8s %14s %14s %7s\n", "case", "cache", "relation/s", "direct/s", "ratio");
  for (bool cached : {true, false}) {
    d4init(&vexa);
    vexa.open_exclusive = cached ? 1 : 0;
    vexa.cache_memory_max = 256L * 1024 * 1024;
    for (const Case &c : cases) {
      std::string m = "M" + std::to_string(c.per), s = "S" + std::to_string(c.per);
      DATA4 *master = d4open(&vexa, m.c_str());
      DATA4 *slave = d4open(&vexa, s.c_str());
      if (!master || !slave) return 1;
      if (cached) d4opt_start(&vexa);
      walk_direct(master, slave, c.type, c.tagged);  // a first pass fills the cache
      Measure best_r{0, 1e30}, best_d{0, 1e30};
      for (int round = 0; round < 3; ++round) {
        Measure r = walk_relation(master, slave, c.type, c.tagged);
        Measure d = walk_direct(master, slave, c.type, c.tagged);
        if (r.records != d.records) {
          std::fprintf(stderr, "%s: the relation gives %ld composite records, the direct join %ld\n", c.name,
                       r.records, d.records);
          return 1;
        }
        if (r.seconds < best_r.seconds) best_r = r;
        if (d.seconds < best_d.seconds) best_d = d;
      }
      const double rel = best_r.records / best_r.seconds, direct = best_d.records / best_d.seconds;
      std::printf("%-20s %-8s %14.0f %14.0f %7.2f\n", c.name, cached ? "started" : "none", rel, direct, rel / direct);
      if (cached) d4opt_suspend(&vexa);
      d4close(master);
      d4close(slave);
    }
    d4init_undo(&vexa);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
