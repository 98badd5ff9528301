// Replacing a file's contents with those of another file (pack, zap and memo compression
// build the new contents in a temporary file).
//
// A file open exclusively is replaced by renaming the new contents over it in one step (the new
// file given the permissions of the old one first), so that one of the two versions exists
// under the name at every moment; when the rename
// cannot be done (the temporary file lies on another file system) the contents are copied.
// A shared file is always replaced by copying, since other programs hold it open.
#include <algorithm>
#include <cstring>

#include "core/export.h"
#include "core/guard4.h"
#include "file/file4.h"
#include "platform/plat4.h"

using namespace vexa;

namespace {

int16_t file4replace_rename(FILE4 *file, FILE4 *new_contents) {
  VEXA4 *vexa = file->vexa;
  FILE4 kept = *file;
  new_contents->is_temp = 0;
  file->is_temp = 0;
  file->name_allocated = 0;
  int16_t rc_new = file4close(new_contents);
  int16_t rc_old = file4close(file);
  int16_t rc = rc_new != 0 || rc_old != 0 ? -1 : 0;
  if (rc == 0) {
    // The file was open exclusively for writing, and is so again whatever the settings say now.
    U4Setting<int16_t> exclusive(vexa->open_exclusive, 1);
    U4Setting<int16_t> read_only(vexa->open_read_only, 0);
    if (file4open(file, vexa, kept.name, 0) != 0) rc = -1;
  }
  if (rc == 0) {
    file->is_temp = kept.is_temp;
    file->name_allocated = kept.name_allocated;
  } else if (kept.name_allocated) {
    u4free(kept.name);
  }
  return rc;
}

// The largest buffer up to buffer_size, in steps of 2048 bytes; else 100 bytes.
char *file4replace_buffer(VEXA4 *vexa, uint16_t *size) {
  uint16_t len = vexa->buffer_size;
  char *buf = len ? static_cast<char *>(u4alloc(len)) : nullptr;
  while (!buf && len >= 4096) {
    len = static_cast<uint16_t>(len - 2048);
    buf = static_cast<char *>(u4alloc(len));
  }
  if (!buf) {
    len = 100;
    buf = static_cast<char *>(u4alloc_er(vexa, len));
  }
  *size = len;
  return buf;
}

// The new contents are closed in every case. They are removed once copied whole; when the
// copy fails after the file was cut, they stay on disk under their own name, since they are
// then the only whole version of the contents.
int16_t file4replace_copy(FILE4 *file, FILE4 *new_contents) {
  VEXA4 *vexa = file->vexa;
  uint16_t size = 0;
  U4Block<char> buf(file4replace_buffer(vexa, &size));
  int32_t total = buf ? file4len(new_contents) : -1;
  if (total < 0 || file4len_set(file, 0) != 0) {
    file4close(new_contents);
    return -1;
  }
  File4CacheSuspended suspended(vexa);  // the copy writes past the cache
  int16_t rc = 0;
  for (int32_t pos = 0; rc == 0 && pos < total;) {
    uint16_t piece = static_cast<uint16_t>(std::min<int32_t>(size, total - pos));
    if (file4read_all(new_contents, pos, buf.get(), piece) != 0 ||
        file4write(file, pos, buf.get(), piece) != 0)
      rc = -1;
    pos += piece;
  }
  new_contents->is_temp = rc == 0 ? 1 : 0;
  file4close(new_contents);
  buf.reset();  // before the cache takes its memory again
  return rc;
}

}  // namespace

extern "C" int16_t file4replace(FILE4 *file, FILE4 *new_contents) {
  if (!file4ready(file) || !file4ready(new_contents)) return -1;
  if (file->is_read_only || new_contents->is_read_only) {
    e4(new_contents->vexa, err4_parm, "Attempt to replace to a read-only file");
    return -1;
  }
  if (file->is_exclusive && file->name && new_contents->name && plat4().copy_mode(file->hand, new_contents->hand) == 0 &&
      plat4().replace(new_contents->name, file->name) == 0)
    return file4replace_rename(file, new_contents);
  return file4replace_copy(file, new_contents);
}
V4ALIAS(file4replace, FILE4REPLACE)

namespace vexa {

int16_t file4replace_by_rename(FILE4 *file, FILE4 *new_contents) {
  if (!file4ready(file) || !file4ready(new_contents)) return -1;
  if (!file->name || !new_contents->name || file->is_read_only || new_contents->is_read_only)
    return e4(file->vexa, err4_parm, "file4replace_by_rename");
  if (plat4().copy_mode(file->hand, new_contents->hand) != 0 || plat4().replace(new_contents->name, file->name) != 0) {
    e4describe(file->vexa, err4_rename, new_contents->name, plat4_reason(), nullptr);
    return -1;
  }
  return file4replace_rename(file, new_contents);
}

}  // namespace vexa
