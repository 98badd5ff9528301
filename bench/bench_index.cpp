// Index files over 1,000,000 records (NAME C(20), AMOUNT N(10,2), WHEN D), in one run:
//   (a) i4reindex of an index with three tags (UPPER(NAME), AMOUNT, WHEN) against the least
//       such a build does: std::sort of the same keys in memory (each tag's keys, computed
//       beforehand, by that tag's comparison and then by record number) plus one sequential
//       write of the sorted keys; best of three each, and their ratio;
//   (b) random seeks of existing keys on each tag, with its blocks in memory (the block
//       cache started, large enough for the whole index, and the files open exclusively), per
//       second;
//   (c) a full walk of that tag (t4top, then t4skip by 1, reading each key) against a walk of
//       the sorted keys in memory.
// Works in a fresh folder under /tmp, removed at the end.
//
//   bench_index [--records N]     default: 1000000 records
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "d4all.h"

namespace {

DATA4 *make_table(VEXA4 *vexa, long records) {
  static const FIELD4INFO fields[] = {{(char *)"NAME", 'C', 20, 0},
                                      {(char *)"AMOUNT", 'N', 10, 2},
                                      {(char *)"WHEN", 'D', 8, 0},
                                      {nullptr, 0, 0, 0}};
  DATA4 *data = d4create(vexa, "bench_index", fields, nullptr);
  if (!data) return nullptr;
  FIELD4 *name = d4field(data, "NAME"), *amount = d4field(data, "AMOUNT"), *when = d4field(data, "WHEN");
  std::mt19937 rng(7);
  char text[21], day[9];
  for (long i = 0; i < records; ++i) {
    if (d4append_start(data, 0) != 0) return nullptr;
    d4blank(data);
    int len = 6 + static_cast<int>(rng() % 15);
    for (int k = 0; k < len; ++k) {
      unsigned r = rng();
      text[k] = static_cast<char>((r & 32 ? 'a' : 'A') + (r >> 8) % 26);
    }
    text[len] = '\0';
    f4assign(name, text);
    f4assign_double(amount, static_cast<double>(static_cast<int32_t>(rng() % 20000000) - 10000000) / 100.0);
    std::snprintf(day, sizeof day, "%04u%02u%02u", static_cast<unsigned>(1900 + rng() % 150),
                  static_cast<unsigned>(1 + rng() % 12), static_cast<unsigned>(1 + rng() % 28));
    f4assign(when, day);
    if (d4append(data) != 0) return nullptr;
  }
  return data;
}

// One tag's keys with their record numbers, laid out as the sorter lays them out.
struct TagKeys {
  TAG4 *tag;
  size_t item_len;
  std::vector<char> items;
};

// The keys of every tag, computed from the records (not timed).
std::vector<TagKeys> collect_keys(DATA4 *data, INDEX4 *index) {
  std::vector<TagKeys> all;
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag)))
    all.push_back({tag, static_cast<size_t>(tag->header.key_len) + 4, {}});
  int32_t count = d4reccount(data);
  for (TagKeys &t : all) t.items.resize(t.item_len * static_cast<size_t>(count));
  for (int32_t rec = 1; rec <= count; ++rec) {
    d4go(data, rec);
    for (TagKeys &t : all) {
      char *key = nullptr;
      int16_t len = expr4key(t.tag->expr, &key);
      char *item = t.items.data() + t.item_len * static_cast<size_t>(rec - 1);
      std::memcpy(item, key, static_cast<size_t>(len));
      std::memcpy(item + len, &rec, 4);
    }
  }
  return all;
}

// Sorts each tag's keys with std::sort, by the tag's comparison and then by record number,
// and writes all the sorted keys once to a file.
template <size_t N>
struct Item {
  char bytes[N];
};

template <size_t N>
void sort_items(std::vector<char> *raw, KEY4COMPARE compare, int16_t key_len) {
  auto *first = reinterpret_cast<Item<N> *>(raw->data());
  auto *last = first + raw->size() / N;
  std::sort(first, last, [&](const Item<N> &a, const Item<N> &b) {
    int rc = compare(a.bytes, b.bytes, static_cast<uint16_t>(key_len));
    if (rc != 0) return rc < 0;
    int32_t ra, rb;
    std::memcpy(&ra, a.bytes + key_len, 4);
    std::memcpy(&rb, b.bytes + key_len, 4);
    return ra < rb;
  });
}

double time_std(const std::vector<TagKeys> &keys) {
  vexa_bench::Timer start;
  int fd = open("std_sorted.bin", O_CREAT | O_TRUNC | O_WRONLY, 0644);
  for (const TagKeys &t : keys) {
    std::vector<char> items = t.items;
    int16_t len = t.tag->header.key_len;
    switch (t.item_len) {
      case 24: sort_items<24>(&items, t.tag->compare, len); break;
      case 16: sort_items<16>(&items, t.tag->compare, len); break;
      case 12: sort_items<12>(&items, t.tag->compare, len); break;
      default: std::fprintf(stderr, "unexpected key length %d\n", len); std::exit(1);
    }
    for (size_t done = 0; done < items.size();) {
      ssize_t n = write(fd, items.data() + done, std::min<size_t>(items.size() - done, 1 << 20));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  close(fd);
  double t = start.seconds();
  unlink("std_sorted.bin");
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  long records = vexa_bench::records_arg(argc, argv, 1000000);

  char folder[] = "/tmp/vexa_bench_index_XXXXXX";
  if (!mkdtemp(folder)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder);

  VEXA4 vexa;
  d4init(&vexa);
  vexa.open_exclusive = 1;  // the files are this program's alone: blocks are kept by the cache
  vexa.cache_memory_max = 256L << 20;  // room for every block of the index file
  d4opt_start(&vexa);
  int status = 0;
  vexa_bench::Timer start;
  DATA4 *data = make_table(&vexa, records);
  TAG4INFO tags[] = {{(char *)"UNAME", (char *)"UPPER(NAME)", nullptr, 0, 0},
                     {(char *)"AMOUNT", (char *)"AMOUNT", nullptr, 0, 0},
                     {(char *)"WHEN", (char *)"WHEN", nullptr, 0, 0},
                     {nullptr, nullptr, nullptr, 0, 0}};
  INDEX4 *index = data ? i4create(data, nullptr, tags) : nullptr;
  if (!index) {
    std::fprintf(stderr, "bench_index: cannot build the table and its index (error %d)\n", vexa.error_code);
    return 1;
  }
  std::printf("bench_index: %ld records and their index built in %.2f s\n", records, start.seconds());

  // (a) the rebuild against std::sort and one write of the same keys
  std::vector<TagKeys> keys = collect_keys(data, index);
  double best_std = 1e9, best_reindex = 1e9;
  for (int round = 0; round < 3 && status == 0; ++round) {
    best_std = std::min(best_std, time_std(keys));
    vexa_bench::Timer t;
    if (i4reindex(index) != 0) {
      std::fprintf(stderr, "i4reindex failed: error %d\n", vexa.error_code);
      status = 1;
    }
    best_reindex = std::min(best_reindex, t.seconds());
  }
  if (status) return status;
  std::printf("(a) reindex, 3 tags: %.3f s; std::sort of the keys + one write: %.3f s; ratio %.2f\n", best_reindex,
              best_std, best_reindex / best_std);

  // (b) random seeks of existing keys, on each tag
  std::mt19937 rng(11);
  size_t count = keys[0].items.size() / keys[0].item_len;
  std::vector<size_t> picks(1000000);
  for (size_t &p : picks) p = rng() % count;
  for (const TagKeys &t : keys) {
    t4top(t.tag);  // the blocks into the cache
    for (int pass = 0; pass < 2; ++pass) {
      long found = 0;
      int16_t len = t.tag->header.key_len;
      vexa_bench::Timer at;
      for (size_t p : picks) found += t4seek(t.tag, t.items.data() + p * t.item_len, len) == 0;
      double s = at.seconds();
      if (pass == 1)
        std::printf("(b) random seeks on %s: %.0f per second (%ld of %zu found)\n", expr4source(t.tag->expr),
                    static_cast<double>(picks.size()) / s, found, picks.size());
    }
  }

  // (c) a full walk, keys only, against a walk of the sorted keys in memory
  TAG4 *uname = i4tag(index, "UNAME");
  const TagKeys &names = keys[0];
  std::vector<char> sorted = names.items;
  sort_items<24>(&sorted, uname->compare, 20);
  vexa_bench::Timer t;
  uint64_t sum_tag = 0;
  long walked = 0;
  if (t4top(uname) == 0) {
    do {
      sum_tag += static_cast<unsigned char>(t4key(uname)[19]);
      walked++;
    } while (t4skip(uname, 1) == 1);
  }
  double walk_s = t.seconds();
  t.restart();
  uint64_t sum_mem = 0;
  for (size_t at = 0; at < sorted.size(); at += 24) {
    const char *key = sorted.data() + at;
    asm volatile("" : : "r"(key) : "memory");
    sum_mem += static_cast<unsigned char>(key[19]);
  }
  double mem_s = t.seconds();
  std::printf("(c) full walk of UPPER(NAME): %ld keys in %.3f s (%.1f ns a key); in memory %.1f ns a key%s\n", walked,
              walk_s, walk_s * 1e9 / static_cast<double>(walked), mem_s * 1e9 / static_cast<double>(count),
              sum_tag == sum_mem && static_cast<size_t>(walked) == count ? "" : "  (WALKS DIFFER)");

  i4close(index);
  d4close(data);
  d4init_undo(&vexa);
  std::filesystem::current_path(old_cwd);
  std::filesystem::remove_all(folder);
  return status;
}
