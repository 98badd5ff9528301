// Takes arbitrary text as the query of a relation of two files (a master and a slave sought in
// its tag), sets the relation up and walks it: top, a few skips forward and back, bottom. The
// first input byte chooses the slave's relation type and error action and whether backward
// skipping is enabled; the rest is the query text. Nothing may crash, hang or touch memory
// outside its buffers, and a walk that succeeds stands on records of the files.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "d4all.h"
#include "fuzz_support.h"

namespace {

using World = vexa_fuzz::RelationWorld;

void add(DATA4 *data, const char *name, double qty, const char *link, bool deleted) {
  if (d4append_start(data, 0) != 0) std::abort();
  d4blank(data);
  f4assign(d4field(data, "NAME"), name);
  f4assign_double(d4field(data, "QTY"), qty);
  f4assign(d4field(data, "LINK"), link);
  if (deleted) d4delete(data);
  if (d4append(data) != 0) std::abort();
}

World &world() {
  static World *w = [] {
    const std::string folder = vexa_fuzz::fresh_folder("query-fuzz");
    World *made = vexa_fuzz::relation_world_new();
    static const FIELD4INFO fields[] = {{(char *)"NAME", 'C', 6, 0},
                                        {(char *)"QTY", 'N', 6, 1},
                                        {(char *)"LINK", 'C', 3, 0},
                                        {nullptr, 0, 0, 0}};
    made->master = d4create(&made->vexa, (folder + "master").c_str(), fields, nullptr);
    made->slave = d4create(&made->vexa, (folder + "slave").c_str(), fields, nullptr);
    if (!made->master || !made->slave) std::abort();
    add(made->master, "ANNA", 12.5, "B", false);
    add(made->master, "BOB", -3, "Q", true);
    add(made->master, "CY", 0, "A", false);
    add(made->master, "DEE", 900, "B", false);
    add(made->slave, "B", 1, "x", false);
    add(made->slave, "A", 2, "y", false);
    add(made->slave, "B", 3, "z", true);
    TAG4INFO tags[] = {{(char *)"NAME", (char *)"NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    if (!i4create(made->slave, nullptr, tags)) std::abort();
    made->relation = relate4init(made->master);
    made->node = made->relation ? relate4create_slave(made->relation, made->slave, "LINK", d4tag(made->slave, "NAME"))
                                : nullptr;
    if (!made->node) std::abort();
    return vexa_fuzz::relation_world_keep(made);
  }();
  return *w;
}

void check_position(World &w) {
  for (DATA4 *d : {w.master, w.slave}) {
    int32_t rec = d4recno(d);
    if (!d4eof(d) && rec > 0 && rec > d4reccount(d)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  World &w = world();
  if (size == 0) return 0;
  const int16_t types[] = {relate4exact, relate4scan, relate4approx};
  const int16_t actions[] = {relate4blank, relate4skip_rec, relate4terminate};
  relate4type(w.node, types[bytes[0] % 3]);
  relate4error_action(w.node, actions[(bytes[0] / 3) % 3]);
  w.vexa.report_relate_error = (bytes[0] >> 4) & 1;
  relate4skip_enable(w.relation, static_cast<int8_t>((bytes[0] >> 5) & 1));
  std::string text(reinterpret_cast<const char *>(bytes + 1), size - 1);
  relate4query_set(w.relation, text.c_str());
  if (relate4top(w.relation) == 0) {
    check_position(w);
    const int32_t skips[] = {1, 1, -1, 2, -3, 0, 5};
    for (int32_t n : skips)
      if (relate4skip(w.relation, n) == 0) check_position(w);
    e4set(&w.vexa, 0);
    if (relate4bottom(w.relation) == 0) check_position(w);
    relate4skip(w.relation, -1);
  }
  relate4eof(w.relation);
  e4set(&w.vexa, 0);
  return 0;
}
