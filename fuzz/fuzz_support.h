// What the fuzz targets share: writing the fuzzer's input out as a file, a folder of their own.
#ifndef VEXA_FUZZ_SUPPORT_H
#define VEXA_FUZZ_SUPPORT_H

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace vexa_fuzz

#endif
