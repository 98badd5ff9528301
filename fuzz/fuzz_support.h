// What the fuzz targets share: writing the fuzzer's input out as a file, a folder of their own,
// and the relation of two data files that the query targets keep for all their runs.
#ifndef VEXA_FUZZ_SUPPORT_H
#define VEXA_FUZZ_SUPPORT_H

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "d4all.h"

namespace vexa_fuzz {

// Writes size bytes as the whole file name; false when it cannot be written.
inline bool write_input(const std::string &name, const uint8_t *bytes, size_t size) {
  FILE *out = std::fopen(name.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(bytes, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

// A new folder /tmp/vexa-NAME-XXXXXX for one fuzzing process, with a "/" behind it; the
// process ends when it cannot be made.
inline std::string fresh_folder(const std::string &name) {
  std::string pattern = "/tmp/vexa-" + name + "-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern + "/";
}

// A context with a master and a slave data file related by relation (node: the slave's node),
// kept for all the runs of a fuzzing process.
struct RelationWorld {
  VEXA4 vexa;
  DATA4 *master = nullptr;
  DATA4 *slave = nullptr;
  RELATE4 *relation = nullptr;
  RELATE4 *node = nullptr;
};

inline RelationWorld *&relation_world_kept() {
  static RelationWorld *kept = nullptr;
  return kept;
}

// Frees the world when the process ends, before the library's unload gives back the pools.
inline void relation_world_free() {
  RelationWorld *&world = relation_world_kept();
  if (!world) return;
  relate4free(world->relation, 0);
  d4init_undo(&world->vexa);
  delete world;
  world = nullptr;
}

// A new world with its context set up (messages silent) and nothing open.
inline RelationWorld *relation_world_new() {
  RelationWorld *world = new RelationWorld;
  d4init(&world->vexa);
  world->vexa.errors_silent = 1;
  return world;
}

// The world complete: it is freed when the process ends.
inline RelationWorld *relation_world_keep(RelationWorld *world) {
  relation_world_kept() = world;
  std::atexit(relation_world_free);
  return world;
}

}  // namespace vexa_fuzz

#endif
