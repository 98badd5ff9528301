// Opens arbitrary bytes as the index file of a fixed data file (its fields are those the seed
// files and the index files of other programs use), walks every tag both ways, seeks the keys
// it met, positions by fractions, and takes the lock, blocks and the change check, adds and
// removes keys, checks the blocks and the tags against the data file, dumps every tag and
// rebuilds the file (which must then check clean), all under
// a clock that does not wait. Every run is made once with the file read-only (a damaged block
// is reported at once) and once shared (the walk restarts before it gives up). A corrupt or
// hostile file must give an error code, never a crash, a hang or a read outside a buffer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "d4all.h"
#include "fuzz_support.h"
#include "platform/plat4.h"
#include "plat4_fault.h"

namespace {

// Steps of one walk, so that a huge claimed tree stays fast.
constexpr int kMaxSteps = 2000;
constexpr int kMaxSeeks = 40;

const FIELD4INFO kFields[] = {
    {(char *)"TEST1", 'C', 50, 0},   {(char *)"TEST2", 'N', 10, 0},  {(char *)"ID", 'N', 6, 0},
    {(char *)"LAST", 'C', 16, 0},    {(char *)"FIRST", 'C', 12, 0},  {(char *)"CITY", 'C', 20, 0},
    {(char *)"BIRTH", 'D', 8, 0},    {(char *)"BALANCE", 'N', 10, 2}, {(char *)"ACTIVE", 'L', 1, 0},
    {(char *)"KEY", 'C', 20, 0},     {(char *)"WIDE", 'C', 100, 0},  {(char *)"NUM", 'N', 8, 2},
    {(char *)"DAY", 'D', 8, 0},      {nullptr, 0, 0, 0},
};

// A folder of our own with the data file, made once per fuzzing process.
const std::string &folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/vexa-index-fuzz-XXXXXX";
    const char *made = mkdtemp(tmpl);
    if (!made) std::abort();
    std::string name = std::string(made) + "/FUZZ.DBF";
    VEXA4 vexa;
    d4init(&vexa);
    DATA4 *data = d4create(&vexa, name.c_str(), kFields, nullptr);
    if (!data) std::abort();
    d4close(data);
    d4init_undo(&vexa);
    return std::string(made);
  }();
  return dir;
}

void walk_tag(VEXA4 *vexa, TAG4 *tag) {
  std::vector<std::string> keys;
  int16_t len = tag->header.key_len;
  if (t4top(tag) == 0) {
    for (int i = 0; i < kMaxSteps && !t4eof(tag); i++) {
      if (const char *key = t4key(tag)) {
        if (keys.size() < kMaxSeeks) keys.push_back(std::string(key, static_cast<size_t>(len)));
      }
      t4recno(tag);
      t4position(tag);
      if (t4skip(tag, 1) != 1) break;
    }
  }
  e4set(vexa, 0);
  if (t4bottom(tag) == 0) {
    for (int i = 0; i < kMaxSteps; i++)
      if (t4skip(tag, -1) != -1) break;
  }
  e4set(vexa, 0);
  for (const std::string &key : keys) {
    t4seek(tag, key.data(), len);
    t4go(tag, key.data(), t4recno(tag));
    t4go(tag, key.data(), 0x7FFFFFFF);
    e4set(vexa, 0);
  }
  t4position_set(tag, 0.5);
  t4skip(tag, 100000);
  t4skip(tag, -100000);
  t4position_set(tag, 1.0);
  t4seek(tag, "", 0);
  e4set(vexa, 0);
}

// Adds a few entries to every tag (enough to split a block of small keys) and takes them out
// again, on whatever tree the file holds.
void change_keys(VEXA4 *vexa, INDEX4 *index) {
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag))) {
    std::string key(static_cast<size_t>(tag->header.key_len > 0 ? tag->header.key_len : 1), 'K');
    for (int32_t rec = 1; rec <= 60; rec++) {
      key[0] = static_cast<char>('A' + rec % 26);
      t4add(tag, key.data(), rec);
      e4set(vexa, 0);
    }
    for (int32_t rec = 1; rec <= 60; rec++) {
      key[0] = static_cast<char>('A' + rec % 26);
      t4remove(tag, key.data(), rec);
      e4set(vexa, 0);
    }
  }
}

// The block accounting and the dump of every tag, then a rebuild from the (empty) data file,
// after which the file must account for every block.
void check_dump_rebuild(VEXA4 *vexa, INDEX4 *index) {
  static const int null_out = ::open("/dev/null", O_WRONLY);
  i4check(index);
  e4set(vexa, 0);
  for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
       tag = static_cast<TAG4 *>(l4next(&index->tags, tag))) {
    t4dump(tag, static_cast<int16_t>(null_out), 1);
    e4set(vexa, 0);
  }
  if (i4reindex(index) == 0 && i4check(index) != 0) std::abort();
  e4set(vexa, 0);
}

void run(const std::string &name, bool read_only) {
  VEXA4 vexa;
  d4init(&vexa);
  vexa.auto_open = 0;
  vexa.errors_silent = 1;
  vexa.lock_tries = 1;
  DATA4 *data = d4open(&vexa, (folder() + "/FUZZ.DBF").c_str());
  if (!data) std::abort();
  vexa.open_read_only = read_only ? 1 : 0;
  INDEX4 *index = i4open(data, name.c_str());
  if (index) {
    TAG4INFO *info = i4tag_info(index);
    u4free(info);
    for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
         tag = static_cast<TAG4 *>(l4next(&index->tags, tag)))
      walk_tag(&vexa, tag);
    if (!read_only) {
      i4version_check(index, 1);
      e4set(&vexa, 0);
      if (i4lock(index) == 0) {
        for (int i = 0; i < 3; i++) {
          int32_t block = i4extend(index);
          if (block > 0 && i == 1) i4shrink(index, block);
        }
        e4set(&vexa, 0);
        if (TAG4 *first = static_cast<TAG4 *>(l4first(&index->tags))) walk_tag(&vexa, first);
        e4set(&vexa, 0);
        change_keys(&vexa, index);
        d4check(data);
        e4set(&vexa, 0);
        check_dump_rebuild(&vexa, index);
        i4unlock(index);
      }
      e4set(&vexa, 0);
    }
    i4close(index);
  }
  e4set(&vexa, 0);
  d4close(data);
  d4init_undo(&vexa);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  const std::string name = folder() + "/FUZZ.MDX";
  if (!vexa_fuzz::write_input(name, bytes, size)) return 0;
  static vexa::FaultPlatform platform;  // the POSIX platform with a clock that does not wait
  platform.reset();
  platform.fake_clock(1000000);
  vexa::plat4_install(&platform);
  run(name, true);
  if (!vexa_fuzz::write_input(name, bytes, size)) return 0;
  run(name, false);
  vexa::plat4_install(nullptr);
  return 0;
}
