// Opening, creating and closing files, and the temporary working files TEMPnnnn.TMP.
#include <cerrno>
#include <cstring>

#include "core/export.h"
#include "core/guard4.h"
#include "core/name4.h"
#include "file/file4.h"
#include "platform/plat4.h"

namespace vexa {

int16_t file4fail(FILE4 *file, int16_t code) {
  return e4describe(file->vexa, code, file4name_text(file), plat4_reason(), nullptr);
}

int16_t file4name_set(FILE4 *file, const char *name, int16_t copy) {
  if (!copy) {
    file->name = const_cast<char *>(name);
    return 0;
  }
  size_t len = std::strlen(name) + 1;
  char *own = static_cast<char *>(u4alloc_er(file->vexa, static_cast<int32_t>(len)));
  if (!own) {
    VEXA4 *vexa = file->vexa;
    plat4().close(file->hand);
    std::memset(file, 0, sizeof *file);
    file->vexa = vexa;
    file->hand = -1;
    return err4_memory;
  }
  std::memcpy(own, name, len);
  file->name = own;
  file->name_allocated = 1;
  return 0;
}

namespace {

// A FILE4 that is all zero before its first open, ready for a new file of vexa.
void file4reset(FILE4 *file, VEXA4 *vexa) {
  std::memset(file, 0, sizeof *file);
  file->vexa = vexa;
  file->hand = -1;
}

int file4share_mode(const VEXA4 *vexa) {
  return vexa->open_exclusive ? plat4_share_exclusive : plat4_share_deny_none;
}

// Completes an open or a create with the platform's handle. A failure is reported with
// code and the platform's reason when report is set, else left as the positive status in
// error_code.
int16_t file4opened(FILE4 *file, const char *name, int16_t copy_name, int hand, const char *reason,
                    int16_t report, int16_t code, int16_t status) {
  VEXA4 *vexa = file->vexa;
  if (hand < 0) {
    if (report) return e4describe(vexa, code, "File Name:", name, reason);
    vexa->error_code = status;
    return status;
  }
  file->hand = hand;
  if (int16_t rc = file4name_set(file, name, copy_name)) return rc;
  file->is_exclusive = vexa->open_exclusive ? 1 : 0;
  file->on_disk = 1;
  return 0;
}

}  // namespace

}  // namespace vexa

using namespace vexa;

// A name longer than the library takes is refused whatever report_open_error says: it is
// the caller's mistake, not a state of the files.
extern "C" int16_t file4open(FILE4 *file, VEXA4 *vexa, const char *name, int16_t copy_name) {
  if (!file || !vexa) return -1;
  if (vexa->error_code < 0) return -1;
  file4reset(file, vexa);
  vexa->error_code = 0;
  if (!name) return e4(vexa, err4_parm, "File Name:");
  if (strnlen(name, u4name_max + 1) > u4name_max) return u4name_error(vexa, err4_open, name, nullptr, 0);

  int access = plat4_read_write;
  if (vexa->open_read_only == 1) {
    access = plat4_read_only;
    file->is_read_only = 1;
  }
  int hand = plat4().open(name, access | file4share_mode(vexa));
  return file4opened(file, name, copy_name, hand, plat4_reason(), vexa->report_open_error, err4_open,
                     stat4_no_open);
}
V4ALIAS(file4open, FILE4OPEN)

// A creation that cannot be completed (the file cannot be reopened, or its name not copied)
// removes the file it made, so that nothing is left that looks like a file of the caller's.
extern "C" int16_t file4create(FILE4 *file, VEXA4 *vexa, const char *name, int16_t copy_name) {
  if (!file || !vexa) return -1;
  file4reset(file, vexa);
  if (vexa->error_code < 0) return -1;
  vexa->error_code = 0;
  if (!name) return e4(vexa, err4_parm, "File Name:");
  if (strnlen(name, u4name_max + 1) > u4name_max) return u4name_error(vexa, err4_create, name, nullptr, 0);

  Platform &plat = plat4();
  int hand = -1;
  bool made = false;
  const char *reason = plat4_reason_text(EEXIST);
  if (!vexa->create_no_overwrite || plat.exists(name) != 0) {
    int fresh = plat.create(name);
    made = fresh >= 0;
    if (made) {
      plat.close(fresh);
      hand = plat.open(name, plat4_read_write | file4share_mode(vexa));
    }
    reason = plat4_reason();
  }
  int16_t rc = file4opened(file, name, copy_name, hand, reason, vexa->report_create_error, err4_create,
                           stat4_no_create);
  if (rc != 0 && made) {
    // The reason of the failure outlasts the removal (file4temp reports it).
    int number = plat4_errno();
    reason = plat4_reason();
    plat.remove(name);
    plat4_set_error(number, reason);
  }
  return rc;
}
V4ALIAS(file4create, FILE4CREATE)

namespace vexa {
namespace {

// The fields of a FILE4 that belong to the block cache.
struct File4CacheFields {
  LINK4 link;
  int32_t hash_init, len;
  int8_t cache_type, write_held;
  int16_t cached;
  int8_t write_mode;
  int32_t opt_blocks, opt_changed;
};

File4CacheFields file4cache_fields(const FILE4 *file) {
  return {file->link, file->hash_init, file->len, file->cache_type, file->write_held, file->cached, file->write_mode,
          file->opt_blocks, file->opt_changed};
}

void file4cache_fields_restore(FILE4 *file, const File4CacheFields &kept) {
  file->link = kept.link;
  file->hash_init = kept.hash_init;
  file->len = kept.len;
  file->cache_type = kept.cache_type;
  file->write_held = kept.write_held;
  file->cached = kept.cached;
  file->write_mode = kept.write_mode;
  file->opt_blocks = kept.opt_blocks;
  file->opt_changed = kept.opt_changed;
}

// Hands a new temporary file to the cache, holding its writes.
int16_t file4temp_optimize(FILE4 *file, VEXA4 *vexa) {
  U4Setting<int16_t> hold_writes(vexa->cache_write_default, 1);
  return file4optimize(file, 1, opt4other);
}

}  // namespace

int16_t file4temp_on_disk(FILE4 *file) {
  VEXA4 *vexa = file->vexa;
  File4CacheFields kept = file4cache_fields(file);
  int16_t rc;
  {
    U4Setting<int8_t> direct(vexa->opt.read_direct, 1);
    rc = file4temp(file, vexa, file->name, 1);
  }
  file4cache_fields_restore(file, kept);
  return rc == 0 ? 0 : -1;
}

}  // namespace vexa

// Temporary files are made in the current directory, one name per second of the clock.
// An existing file of the same name is never truncated: the next second's name is tried
// (file4temp waits for that second; file4temp_nowait takes the next number at once).
// A creation that fails while the name is free (a directory that cannot be written, a full
// disk) would fail for every name, so it ends the attempts at once. While the cache runs, a
// temporary file removed on close lives in the cache alone until a write must reach the
// disk (see file4write).
namespace vexa {

// A spill file is made on disk at once and without waiting; it stays out of the cache. With a
// folder (a name ending in a separator, or "") the file is made there, and owns its name.
int16_t file4temp_make(FILE4 *file, VEXA4 *vexa, char *buf, int16_t auto_remove, bool spill,
                       const char *folder = nullptr) {
  if (!file || !vexa) return -1;
  if (vexa->error_code < 0) return -1;
  bool cache = auto_remove && vexa->opt.active && !folder;
  if (cache && vexa->opt.read_direct == 0 && !spill) {
    file4reset(file, vexa);
    file->is_temp = 1;
    file->is_exclusive = 1;
    file->name = buf;
    return file4temp_optimize(file, vexa) < 0 ? -1 : 0;
  }
  File4CacheFields kept = file4cache_fields(file);
  char private_name[u4name_max + 1];
  size_t prefix = folder ? std::strlen(folder) : 0;
  if (prefix + 13 > sizeof private_name) {
    u4name_error(vexa, err4_create, folder, nullptr, 0);
    return -1;
  }
  if (folder) {
    std::memcpy(private_name, folder, prefix);
    buf = nullptr;
  }
  char *name = buf ? buf : private_name;

  int16_t rc = stat4_no_create;
  const char *reason = nullptr;  // why the last creation failed
  {
    U4Setting<int16_t> report(vexa->report_create_error, 0);
    U4Setting<int16_t> exclusive(vexa->open_exclusive, 1);
    U4Setting<int16_t> no_overwrite(vexa->create_no_overwrite, 1);
    int64_t first = spill ? plat4().time_now() : 0;
    for (int attempt = 0; attempt < 100 && rc == stat4_no_create; ++attempt) {
      if (!spill) u4delay_sec();
      int64_t number = spill ? first + attempt : plat4().time_now();
      std::memcpy(name + prefix, "TEMP", 4);
      c4ltoa45(static_cast<int32_t>(number % 10000), name + prefix + 4, -4);
      std::memcpy(name + prefix + 8, ".TMP", 5);
      rc = file4create(file, vexa, name, buf ? 0 : 1);
      reason = plat4_reason();
      if (rc == stat4_no_create && plat4().exists(name) != 0) break;
    }
  }

  if (rc < 0) return -1;
  if (rc == stat4_no_create) return e4describe(vexa, err4_create, "Temporary Working File", reason, nullptr);
  if (auto_remove) file->is_temp = 1;
  if (cache) file4cache_fields_restore(file, kept);
  return 0;
}

int16_t file4temp_nowait(FILE4 *file, VEXA4 *vexa, char *buf, int16_t auto_remove) {
  return file4temp_make(file, vexa, buf, auto_remove, true);
}

int16_t file4temp_beside(FILE4 *file, VEXA4 *vexa, const char *beside, int16_t auto_remove) {
  if (!file || !vexa || !beside) return -1;
  char folder[u4name_max + 1];
  if (u4name_path(folder, sizeof folder, beside) < 0) {
    u4name_error(vexa, err4_create, beside, nullptr, 0);
    return -1;
  }
  return file4temp_make(file, vexa, nullptr, auto_remove, true, folder);
}

}  // namespace vexa

extern "C" int16_t file4temp(FILE4 *file, VEXA4 *vexa, char *buf, int16_t auto_remove) {
  return vexa::file4temp_make(file, vexa, buf, auto_remove, false);
}
V4ALIAS(file4temp, FILE4TEMP)

// A closed FILE4 keeps its context, so that a second close still sees its error_code.
// A FILE4 that was never opened (no context) is closed already.
extern "C" int16_t file4close(FILE4 *file) {
  if (!file) return 0;
  VEXA4 *vexa = file->vexa;
  if (!vexa) return 0;
  if (!file->on_disk && file->cache_type) {
    // A memory-only temporary file: its blocks are dropped, nothing reaches the disk.
    file4len_set(file, 0);
    file4optimize(file, 0, 0);
    if (file->name_allocated) u4free(file->name);
    file4reset(file, vexa);
  } else if (file->hand >= 0) {
    file4optimize(file, 0, 0);
    Platform &plat = plat4();
    if (plat.close(file->hand) < 0) file4fail(file, err4_close);
    if (file->is_temp && file->name) plat.remove(file->name);
    if (file->name_allocated) u4free(file->name);
    file4reset(file, vexa);
  }
  return vexa->error_code < 0 ? -1 : 0;
}
V4ALIAS(file4close, FILE4CLOSE)

extern "C" int16_t file4open_test(const FILE4 *file) {
  return file && file->vexa && file->hand >= 0 ? 1 : 0;
}
V4ALIAS(file4open_test, FILE4OPEN_TEST)
