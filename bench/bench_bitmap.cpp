// Queries answered from a tag's candidate set, in one run, on a table of N records (ID N(7),
// GRP N(3) = ID mod 100, NAME C(10)) with a tag on GRP:
//   (a) GRP = 42 (1% of the records) walked with the set against the same query with
//       bitmaps_off (every record read and the query evaluated on it): the ratio;
//   (b) the set alone (bitmap4evaluate: seeking and walking the tag, building the F4FLAG) for
//       GRP = 42 (1%, the keys of the range walked) and for GRP >= 10 (90%, the keys outside
//       the range walked and the set flipped), against the walk of (a) without sets;
// once with the files shared and no cache, once open exclusively with the block cache started.
// The table is written whole as a file first; the tag is built by i4create. Works in a fresh
// folder under /tmp, removed at the end.
//
//   bench_bitmap [--records N]     default: 1,000,000 records
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "d4all.h"

namespace {

// Writes the table with n records straight into name.
bool write_table(const std::string &name, long n) {
  std::string bytes(32, '\0');
  bytes[0] = 0x03;
  bytes[1] = 126;
  bytes[2] = 1;
  bytes[3] = 1;
  for (int i = 0; i < 4; i++) bytes[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  const int fields = 3, header = 32 + 32 * fields + 1, record = 1 + 7 + 3 + 10;
  bytes[8] = static_cast<char>(header & 0xFF);
  bytes[9] = static_cast<char>(header >> 8);
  bytes[10] = static_cast<char>(record);
  const struct {
    const char *name;
    char type;
    int len;
  } defs[] = {{"ID", 'N', 7}, {"GRP", 'N', 3}, {"NAME", 'C', 10}};
  for (const auto &d : defs) {
    std::string f(32, '\0');
    std::memcpy(&f[0], d.name, std::strlen(d.name));
    f[11] = d.type;
    f[16] = static_cast<char>(d.len);
    bytes += f;
  }
  bytes += '\r';
  bytes.reserve(bytes.size() + static_cast<size_t>(n) * record + 1);
  char text[64];
  for (long r = 1; r <= n; r++) {
    std::snprintf(text, sizeof text, " %7ld%3ld%-10s", r, r % 100, r % 3 ? "SMITH" : "JONES");
    bytes.append(text, static_cast<size_t>(record));
  }
  bytes += '\x1a';
  FILE *out = std::fopen(name.c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && ok;
}

struct Walk {
  long records;
  long reads;
  double seconds;
};

Walk walk(RELATE4 *relation, const char *query) {
  relate4query_set(relation, query);
  long count = 0;
  vexa_bench::Timer timer;
  for (int16_t rc = relate4top(relation); rc == 0; rc = relate4skip(relation, 1)) ++count;
  const double s = timer.seconds();
  return {count, relation->root->query_log ? relation->root->query_log->reads : -1, s};
}

// The set of the relation's query made again, timed (best of three).
double set_build(RELATE4 *relation, const char *query) {
  relate4query_set(relation, query);
  relate4top(relation);
  LOG4 *log = relation->root->query_log;
  double best = 1e9;
  for (int i = 0; i < 3; i++) {
    log->set_count = 0;
    vexa_bench::Timer timer;
    bitmap4evaluate(log, static_cast<int16_t>(log->expr->step_count - 1));
    const double s = timer.seconds();
    if (s < best) best = s;
  }
  return best;
}

bool run_case(VEXA4 *vexa, const std::string &name, bool cached, long n) {
  vexa->open_exclusive = cached ? 1 : 0;
  DATA4 *data = d4open(vexa, name.c_str());
  if (!data) return false;
  if (cached) d4opt_start(vexa);
  RELATE4 *relation = relate4init(data);
  const char *narrow = "GRP = 42", *wide = "GRP >= 10";
  vexa->bitmaps_off = 1;
  Walk off = walk(relation, narrow);
  vexa->bitmaps_off = 0;
  Walk on = walk(relation, narrow);
  const double narrow_set = set_build(relation, narrow);
  const double wide_set = set_build(relation, wide);
  LOG4 *log = relation->root->query_log;
  const long wide_candidates = log ? log->candidates : -1;
  const long wide_keys = log && log->set_count ? log->sets[0].keys : -1;
  std::printf("%s:\n", cached ? "exclusive, block cache started" : "shared, no cache");
  std::printf("  GRP = 42 with the set:      %8ld records (%ld read) in %8.4f s\n", on.records, on.reads, on.seconds);
  std::printf("  GRP = 42 with bitmaps_off:  %8ld records (%ld read) in %8.4f s   ratio %.1fx (goal 20x)\n",
              off.records, off.reads, off.seconds, off.seconds / on.seconds);
  std::printf("  set alone, GRP = 42 (1%%):   %8.4f s   %.1fx faster than the scan without sets\n", narrow_set,
              off.seconds / narrow_set);
  std::printf("  set alone, GRP >= 10 (90%%): %8.4f s   %.1fx faster than the scan without sets (%ld candidates, "
              "%ld keys walked outside the range, flipped)\n",
              wide_set, off.seconds / wide_set, wide_candidates, wide_keys);
  std::printf("  set for 90%% / set for 1%%:   %.2f\n", wide_set / narrow_set);
  relate4free(relation, 0);
  if (cached) d4opt_suspend(vexa);
  return d4close(data) == 0 && on.records == n / 100 + (n % 100 >= 42 ? 1 : 0) && off.records == on.records;
}

}  // namespace

int main(int argc, char **argv) {
  const long n = vexa_bench::records_arg(argc, argv, 1000000);
  char folder[] = "/tmp/vexa-bench-bitmap-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string name = std::string(folder) + "/T.DBF";
  int status = 0;
  VEXA4 vexa;
  d4init(&vexa);
  std::printf("bench_bitmap: %ld records\n", n);
  vexa_bench::Timer timer;
  if (!write_table(name, n)) status = 1;
  DATA4 *data = status ? nullptr : d4open(&vexa, name.c_str());
  TAG4INFO tags[] = {{(char *)"GRP", (char *)"GRP", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  if (!data || !i4create(data, nullptr, tags) || d4close(data) != 0) status = 1;
  std::printf("table written and tag built in %.2f s\n", timer.seconds());
  for (bool cached : {false, true})
    if (status == 0 && !run_case(&vexa, name, cached, n)) {
      std::printf("a walk gave the wrong records\n");
      status = 1;
    }
  d4init_undo(&vexa);
  std::filesystem::remove_all(folder);
  return status;
}
