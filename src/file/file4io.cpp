// Positioned reads and writes, the file length, flushing and refreshing.
//
// A position is a 32-bit byte offset; a negative one cannot be reached and counts as a
// failed seek (the platform refuses it), which is reported like a failed transfer.
#include <cerrno>
#include <climits>

#include "core/export.h"
#include "file/file4.h"
#include "file/opt4.h"
#include "platform/plat4.h"

using namespace vexa;

// After a read that the platform refused, its reason is the message's last line.
extern "C" int16_t file4read_error(FILE4 *file) {
  if (!file || !file->vexa) return err4_read;
  return e4describe(file->vexa, err4_read, "File Name:", file->name, plat4_reason());
}
V4ALIAS(file4read_error, FILE4READ_ERROR)

extern "C" uint16_t file4read(FILE4 *file, int32_t pos, void *buf, uint16_t len) {
  if (!file4ready(file)) return 0;
  if (file->cached) {
    uint16_t served = opt4file_read(file, pos, buf, len);
    return file->vexa->error_code < 0 ? 0 : served;
  }
  if (!file->on_disk) return 0;
  int64_t got = plat4().read(file->hand, pos, buf, len);
  if (got < 0) {
    file4read_error(file);
    return 0;
  }
  return static_cast<uint16_t>(got);
}
V4ALIAS(file4read, FILE4READ)

extern "C" int16_t file4read_all(FILE4 *file, int32_t pos, void *buf, uint16_t len) {
  if (!file4ready(file)) return -1;
  if (file->cached) {
    uint16_t served = opt4file_read(file, pos, buf, len);
    if (file->vexa->error_code < 0) return file->vexa->error_code;
    return served == len ? 0 : file4read_error(file);
  }
  if (!file->on_disk) return len == 0 ? 0 : file4read_error(file);
  if (plat4().read(file->hand, pos, buf, len) != len) return file4read_error(file);
  return 0;
}
V4ALIAS(file4read_all, FILE4READ_ALL)

// Every write that reaches the disk is committed at once, so that other programs see it; a
// file open exclusively has no other program to see it and is not committed. A cached file
// that holds writes keeps them in its blocks; a memory-only temporary file gets a real file
// on disk when a write has to reach the disk.
extern "C" int16_t file4write(FILE4 *file, int32_t pos, const void *buf, uint16_t len) {
  if (!file4ready(file)) return -1;
  VEXA4 *vexa = file->vexa;
  if (file->is_read_only) return e4(vexa, err4_parm, "Attempt to write to a read-only file");
  if (file->cached) {
    if (opt4file_write(file, pos, len, buf, file->write_held) != len) {
      if (vexa->error_code < 0) return vexa->error_code;
      return e4(vexa, err4_write, file4name_text(file));
    }
    if (file->write_mode && file->write_held) return 0;
  }
  if (!file->on_disk && file4temp_on_disk(file) != 0) return -1;
  if (plat4().write(file->hand, pos, buf, len) != len) return file4fail(file, err4_write);
  if (file->cached || !file->is_exclusive) file4flush(file);
  return 0;
}
V4ALIAS(file4write, FILE4WRITE)

// The platform length follows the length the cache knows once the blocks are written.
extern "C" int16_t file4low_flush(FILE4 *file, int16_t discard) {
  if (!file4ready(file)) return -1;
  int16_t rc = 0;
  if (file->cached == 1) {
    OPT4 *opt = &file->vexa->opt;
    rc = opt4file_flush_list(file, opt4file_find_list(file), discard);
    if (rc == 0 && opt->write_file == file) rc = opt4flush_write_buffer(opt);
    // A file others may change is never cut here: its length may have grown by their appends
    // since the cache learnt it.
    if (rc == 0 && file->on_disk && file->len >= 0) {
      file->cached = 0;
      int32_t on_disk = file4len(file);
      bool differs = file->is_exclusive ? on_disk != file->len : on_disk < file->len;
      if (on_disk >= 0 && differs && file4len_set(file, file->len) != 0) rc = -1;
      file->cached = 1;
    }
    // With its blocks dropped the cache holds nothing of the file: its length is asked of the
    // platform again, which also sees writes that bypass the cache (the sequential writer).
    if (rc == 0 && discard && file->on_disk) file->len = -1;
    if (rc != 0) return rc;
  }
  if (!file->on_disk) return 0;
  return plat4().commit(file->hand) < 0 ? -1 : 0;
}
V4ALIAS(file4low_flush, FILE4LOW_FLUSH)

extern "C" int16_t file4flush(FILE4 *file) { return file4low_flush(file, 0); }
V4ALIAS(file4flush, FILE4FLUSH)

// Only cached files keep anything that could be stale.
extern "C" int16_t file4refresh(FILE4 *file) {
  if (!file4ready(file)) return -1;
  if (!file->cached || file->is_exclusive || file->is_read_only) return 0;
  int16_t rc = file4low_flush(file, 1);
  if (rc == 0) file->len = -1;
  return rc;
}
V4ALIAS(file4refresh, FILE4REFRESH)

// A file beyond the reach of 32-bit positions cannot be handled and is reported as such.
extern "C" int32_t file4len(FILE4 *file) {
  if (!file4ready(file)) return -1;
  if (!file->on_disk) return file->len < 0 ? 0 : file->len;
  if (file->cached && file->len >= 0) return file->len;
  int64_t len = plat4().length(file->hand);
  if (len < 0) return file4fail(file, err4_len);
  if (len > INT32_MAX)
    return e4describe(file->vexa, err4_len, file4name_text(file), plat4_reason_text(EFBIG), nullptr);
  return static_cast<int32_t>(len);
}
V4ALIAS(file4len, FILE4LEN)

extern "C" int16_t file4len_set(FILE4 *file, int32_t len) {
  if (!file4ready(file)) return -1;
  VEXA4 *vexa = file->vexa;
  if (file->is_read_only) return e4(vexa, err4_parm, "Attempt to change file length of a read-only file");
  if (len < 0) {
    e4describe(vexa, err4_len_set, "File Name:", file->name, nullptr);
    return -1;
  }
  if (file->cached) {
    int32_t old = file4len(file);
    if (old < 0) return -1;
    // No block keeps bytes beyond the new end, not even those of a write the disk refused.
    if (len <= old) opt4file_delete(file, len, INT32_MAX);
    if (len > old) opt4file_grow(file, old, len);
    file->len = len;
  }
  if (!file->on_disk) return 0;
  if (plat4().set_length(file->hand, len) < 0) {
    e4describe(vexa, err4_len_set, "File Name:", file->name, plat4_reason());
    return -1;
  }
  return 0;
}
V4ALIAS(file4len_set, FILE4LEN_SET)
