// Sequential reading of a 200 MB file: the library's sequential reader with a 16,384-byte
// buffer against plain read() calls with the same buffer, in the same run. The file is made
// in /tmp and removed at the end. Each way is timed three times, alternating, after one
// warm-up pass, and the best time of each is printed with their ratio (close to 1).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "d4all.h"

namespace {

constexpr int64_t k_file_len = 200LL * 1000 * 1000;
constexpr uint16_t k_buffer_len = 16384;

// Bytes summed so that the reads cannot be optimised away.
uint64_t sum_bytes(const char *buf, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; i += 512) sum += static_cast<unsigned char>(buf[i]);
  return sum;
}

double time_plain(const char *name, uint64_t *sum) {
  std::vector<char> buf(k_buffer_len);
  vexa_bench::Timer timer;
  int fd = open(name, O_RDONLY);
  ssize_t n;
  while ((n = read(fd, buf.data(), buf.size())) > 0) *sum += sum_bytes(buf.data(), static_cast<size_t>(n));
  close(fd);
  return timer.seconds();
}

double time_seq(VEXA4 *vexa, const char *name, uint64_t *sum) {
  std::vector<char> buf(k_buffer_len), out(k_buffer_len);
  vexa_bench::Timer timer;
  FILE4 file;
  if (file4open(&file, vexa, name, 0) != 0) return -1;
  FILE4SEQ_READ seq;
  file4seq_read_init(&seq, &file, 0, buf.data(), k_buffer_len);
  uint16_t n;
  while ((n = file4seq_read(&seq, out.data(), k_buffer_len)) > 0) *sum += sum_bytes(out.data(), n);
  file4close(&file);
  return timer.seconds();
}

}  // namespace

int main() {
  char name[] = "/tmp/vexa_bench_seq_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) {
    std::perror("mkstemp");
    return 1;
  }
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + i / 4096);
  for (int64_t done = 0; done < k_file_len;) {
    size_t n = static_cast<size_t>(std::min<int64_t>(block.size(), k_file_len - done));
    if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
      std::perror("write");
      close(fd);
      unlink(name);
      return 1;
    }
    done += static_cast<int64_t>(n);
  }
  close(fd);

  VEXA4 vexa;
  d4init(&vexa);
  vexa.open_read_only = 1;
  uint64_t plain_sum = 0, seq_sum = 0;
  time_plain(name, &plain_sum);  // warm-up: the file comes into the page cache
  double plain_best = 1e9, seq_best = 1e9;
  for (int round = 0; round < 3; ++round) {
    plain_sum = seq_sum = 0;
    double s = time_seq(&vexa, name, &seq_sum);
    double p = time_plain(name, &plain_sum);
    if (s < 0) {
      std::fprintf(stderr, "the file could not be opened\n");
      unlink(name);
      return 1;
    }
    seq_best = std::min(seq_best, s);
    plain_best = std::min(plain_best, p);
  }
  unlink(name);
  if (seq_sum != plain_sum) {
    std::fprintf(stderr, "the two ways read different bytes\n");
    return 1;
  }
  std::printf("file %lld bytes, buffer %u bytes\n", static_cast<long long>(k_file_len), k_buffer_len);
  std::printf("sequential reader: %.3f s (%.0f MB/s)\n", seq_best, k_file_len / seq_best / 1e6);
  std::printf("plain read():      %.3f s (%.0f MB/s)\n", plain_best, k_file_len / plain_best / 1e6);
  std::printf("ratio reader/read: %.3f\n", seq_best / plain_best);
  d4init_undo(&vexa);
  return 0;
}
