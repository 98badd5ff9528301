// The sorter alone: 1,000,000 items of a 20-byte key and a record number through sort4
// (put all, read all back in order), against std::sort of the same items plus one
// sequential write of them to a file, the least an external sort does. Twice: with the
// default memory (everything sorts in memory) and with 4 MiB (runs are written to the spill
// file and merged). Each way is timed three times, alternating, and the best times are
// printed with their ratio. Works in a fresh folder under /tmp, removed at the end.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "bench_support.h"
#include "d4all.h"

namespace {

constexpr size_t k_items = 1000000;
constexpr int k_key_len = 20;

struct Item {
  char key[k_key_len];
  int32_t rec;
};

// Sorts with std::sort and writes the sorted items once; the record numbers summed.
double time_std(const std::vector<Item> &source, uint64_t *sum) {
  vexa_bench::Timer start;
  std::vector<Item> items = source;
  std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
    int rc = std::memcmp(a.key, b.key, k_key_len);
    return rc != 0 ? rc < 0 : a.rec < b.rec;
  });
  int fd = open("std_sorted.bin", O_CREAT | O_TRUNC | O_WRONLY, 0644);
  const char *bytes = reinterpret_cast<const char *>(items.data());
  size_t total = items.size() * sizeof(Item);
  for (size_t done = 0; done < total;) {
    ssize_t n = write(fd, bytes + done, std::min<size_t>(total - done, 1 << 20));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  for (const Item &item : items) *sum += static_cast<uint32_t>(item.rec);
  double t = start.seconds();
  unlink("std_sorted.bin");
  return t;
}

// Puts every item into sort4 and reads them all back; -1 on failure.
double time_sort4(VEXA4 *vexa, const std::vector<Item> &items, uint32_t memory_max, uint64_t *sum,
                  int32_t *runs) {
  vexa_bench::Timer start;
  SORT4 sort;
  if (sort4init(&sort, vexa, k_key_len, 0) != 0) return -1;
  if (memory_max) sort.memory_max = memory_max;
  for (const Item &item : items)
    if (sort4put(&sort, item.rec, item.key, nullptr) != 0) return -1;
  *runs = sort.run_count;
  if (sort4get_init(&sort) != 0) return -1;
  int32_t rec;
  void *key, *extra;
  int rc;
  while ((rc = sort4get(&sort, &rec, &key, &extra)) == 0) *sum += static_cast<uint32_t>(rec);
  return rc == 1 ? start.seconds() : -1;
}

}  // namespace

int main() {
  char folder[] = "/tmp/vexa_bench_sort_XXXXXX";
  if (!mkdtemp(folder)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder);

  // Keys of 20 letters with a common prefix, as keys of a name tag often have.
  std::mt19937 rng(42);
  std::vector<Item> items(k_items);
  for (size_t i = 0; i < k_items; ++i) {
    std::memcpy(items[i].key, "CUSTOMER", 8);
    for (int k = 8; k < k_key_len; ++k) items[i].key[k] = static_cast<char>('A' + rng() % 26);
    items[i].rec = static_cast<int32_t>(i + 1);
  }

  VEXA4 vexa;
  d4init(&vexa);
  int status = 0;
  for (uint32_t memory_max : {0u, 4u << 20}) {
    double best_std = 1e9, best_sort = 1e9;
    uint64_t sum_std = 0, sum_sort = 0;
    int32_t runs = 0;
    for (int round = 0; round < 3; ++round) {
      best_std = std::min(best_std, time_std(items, &sum_std));
      double t = time_sort4(&vexa, items, memory_max, &sum_sort, &runs);
      if (t < 0) {
        std::fprintf(stderr, "sort4 failed: error %d\n", vexa.error_code);
        status = 1;
        break;
      }
      best_sort = std::min(best_sort, t);
    }
    if (status) break;
    if (sum_std != sum_sort) {
      std::fprintf(stderr, "the two sorts disagree\n");
      status = 1;
      break;
    }
    std::printf("sort4 %s (%d runs): %.3f s; std::sort + one write: %.3f s; ratio %.2f\n",
                memory_max ? "with 4 MiB" : "in memory", runs, best_sort, best_std, best_sort / best_std);
  }
  d4init_undo(&vexa);
  std::filesystem::current_path(old_cwd);
  std::filesystem::remove_all(folder);
  return status;
}
