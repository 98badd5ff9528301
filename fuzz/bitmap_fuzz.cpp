// Takes arbitrary text as the query of a relation of two files and walks it twice, with the
// candidate sets of the master's tags and with bitmaps_off: both walks must give the same
// composite records, forwards and backwards. The master has a plain tag (NAME), a descending
// one (QTY), a unique one (LINK) and a date tag (DAY); the first input byte chooses the tag
// the master is walked in (or record order) and the slave's relation type; the rest is the
// query text. Nothing may crash, hang or touch memory outside its buffers.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "d4all.h"
#include "fuzz_support.h"

namespace {

using World = vexa_fuzz::RelationWorld;

void add(DATA4 *data, const char *name, double qty, const char *link, const char *day) {
  if (d4append_start(data, 0) != 0) std::abort();
  d4blank(data);
  f4assign(d4field(data, "NAME"), name);
  f4assign_double(d4field(data, "QTY"), qty);
  f4assign(d4field(data, "LINK"), link);
  f4assign(d4field(data, "DAY"), day);
  if (d4append(data) != 0) std::abort();
}

World &world() {
  static World *w = [] {
    const std::string folder = vexa_fuzz::fresh_folder("bitmap-fuzz");
    World *made = vexa_fuzz::relation_world_new();
    static const FIELD4INFO fields[] = {{(char *)"NAME", 'C', 6, 0},
                                        {(char *)"QTY", 'N', 6, 1},
                                        {(char *)"LINK", 'C', 3, 0},
                                        {(char *)"DAY", 'D', 8, 0},
                                        {nullptr, 0, 0, 0}};
    made->master = d4create(&made->vexa, (folder + "master").c_str(), fields, nullptr);
    made->slave = d4create(&made->vexa, (folder + "slave").c_str(), fields, nullptr);
    if (!made->master || !made->slave) std::abort();
    const char *names[] = {"ANNA", "BOB", "", "A", "ANNABE", "ZED", "B B"};
    const char *days[] = {"20240101", "", "19991231", "20240102", ""};
    for (int i = 0; i < 40; i++)
      add(made->master, names[i % 7], (i * 37 % 23) - 8.5, i % 3 ? "B" : "A", days[i % 5]);
    add(made->slave, "B", 1, "x", "");
    add(made->slave, "A", 2, "y", "20000101");
    TAG4INFO tags[] = {{(char *)"NAME", (char *)"NAME", nullptr, 0, 0},
                       {(char *)"QTY", (char *)"QTY", nullptr, 0, 1},
                       {(char *)"LINK", (char *)"LINK", nullptr, stat4_unique_continue, 0},
                       {(char *)"DAY", (char *)"DAY", nullptr, 0, 0},
                       {nullptr, nullptr, nullptr, 0, 0}};
    if (!i4create(made->master, nullptr, tags)) std::abort();
    TAG4INFO slave_tags[] = {{(char *)"NAME", (char *)"NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    if (!i4create(made->slave, nullptr, slave_tags)) std::abort();
    made->relation = relate4init(made->master);
    made->node = made->relation ? relate4create_slave(made->relation, made->slave, "LINK", d4tag(made->slave, "NAME"))
                                : nullptr;
    if (!made->node) std::abort();
    return vexa_fuzz::relation_world_keep(made);
  }();
  return *w;
}

// The composite records (master and slave record numbers) and the result that ended the walk.
std::vector<int32_t> walk(World &w, bool backward, int16_t *last) {
  std::vector<int32_t> out;
  int16_t rc = backward ? relate4bottom(w.relation) : relate4top(w.relation);
  for (; rc == 0 && out.size() < 400; rc = relate4skip(w.relation, backward ? -1 : 1)) {
    out.push_back(d4recno(w.master));
    out.push_back(d4eof(w.slave) ? 0 : d4recno(w.slave));
  }
  *last = rc;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  World &w = world();
  if (size == 0) return 0;
  const char *orders[] = {nullptr, "NAME", "QTY", "DAY"};
  d4tag_select(w.master, orders[bytes[0] % 4] ? d4tag(w.master, orders[bytes[0] % 4]) : nullptr);
  const int16_t types[] = {relate4exact, relate4scan};
  relate4type(w.node, types[(bytes[0] / 4) % 2]);
  relate4skip_enable(w.relation, 1);
  std::string text(reinterpret_cast<const char *>(bytes + 1), size - 1);
  for (bool backward : {false, true}) {
    std::vector<int32_t> got[2];
    int16_t last[2] = {0, 0};
    for (int16_t off : {0, 1}) {
      w.vexa.bitmaps_off = off;
      if (relate4query_set(w.relation, text.c_str()) != 0) {
        e4set(&w.vexa, 0);
        return 0;
      }
      got[off] = walk(w, backward, &last[off]);
      e4set(&w.vexa, 0);
    }
    w.vexa.bitmaps_off = 0;
    if (got[0] != got[1] || last[0] != last[1]) std::abort();
  }
  relate4query_set(w.relation, nullptr);
  e4set(&w.vexa, 0);
  return 0;
}
