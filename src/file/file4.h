// Internal helpers shared by the file-access sources.
//
// A FILE4 that is `cached` reads and writes through the block cache (opt4*.cpp); every
// other transfer goes straight to the platform.
#ifndef VEXA_FILE_FILE4_H
#define VEXA_FILE_FILE4_H

#include "d4all.h"

namespace vexa {

// True when file belongs to a context whose error_code is not negative.
inline bool file4ready(const FILE4 *file) {
  return file && file->vexa && file->vexa->error_code >= 0;
}

// The name to show in a message about file.
inline const char *file4name_text(const FILE4 *file) { return file->name ? file->name : "Unknown Name"; }

// Reports code for a platform call on file that has just failed, with the file's name and the
// platform's reason of the failure as the texts. Returns code.
int16_t file4fail(FILE4 *file, int16_t code);

// Gives an open file its name: a copy it owns (copy set) or the caller's text. A failed
// allocation is reported as err4_memory; the file is then closed and the code returned.
int16_t file4name_set(FILE4 *file, const char *name, int16_t copy);

// Gives a memory-only temporary file a real temporary file on disk, keeping its place in
// the cache. 0 or -1.
int16_t file4temp_on_disk(FILE4 *file);

// ---- What the layers above ask of the cache about one of their files (file4cache.cpp) ----

// Notes op (an opt4_op_ bit) among the recent operations the cache's priorities follow.
void file4note_op(FILE4 *file, int16_t op);
// Reads past the cache: while on, reads of a cached file's unchanged blocks come from the
// disk. Nothing for a file the cache does not serve.
// Answers whether reads of the file went past the cache before the call.
bool file4read_direct(FILE4 *file, bool on);
// While the cache runs, gives up its block of file that holds pos (written back first when
// changed), so that the next read of those bytes comes from the disk.
void file4forget_block(FILE4 *file, int32_t pos);
// While the cache runs, gives up the file's first block and the length the cache knows, so
// that the header and the length are next read from the disk (another program may have
// appended since this one let go of its locks).
void file4forget_cached(FILE4 *file);

// file4temp for files written in bulk and read back, such as the sorter's spill files: made
// on disk at once, outside the block cache, and without waiting for the clock (the first
// name is that of the current second, each name that exists already is followed by the
// next number at once).
int16_t file4temp_nowait(FILE4 *file, VEXA4 *vexa, char *buf, int16_t auto_remove);
// Gives file the contents of new_contents by renaming new_contents over it, in one step, and
// opens the file again under its name, alone (the settings of the context decide nothing).
// When the rename cannot be done, both files stay as they were and -1 is returned after
// err4_rename is reported; new_contents stays open. 0 or -1 (-1 also when the file cannot be
// opened again: it is then closed, its new contents in place).
int16_t file4replace_by_rename(FILE4 *file, FILE4 *new_contents);

// file4temp_nowait in the folder of the file named beside, so that the temporary file can take
// that file's place by a rename; the FILE4 owns its name ("folder/TEMPnnnn.TMP").
int16_t file4temp_beside(FILE4 *file, VEXA4 *vexa, const char *beside, int16_t auto_remove);

// Reads of a cached file go past the cache for a scope (when on), and as before after it.
class File4ReadDirect {
 public:
  explicit File4ReadDirect(FILE4 *file, bool on = true) : file_(on && file->cached ? file : nullptr) {
    if (file_) was_ = file4read_direct(file_, true);
  }
  ~File4ReadDirect() {
    if (file_) file4read_direct(file_, was_);
  }
  File4ReadDirect(const File4ReadDirect &) = delete;
  File4ReadDirect &operator=(const File4ReadDirect &) = delete;

 private:
  FILE4 *file_;
  bool was_ = false;
};

// The cache stopped for a scope (its blocks written back), and started again on every path out
// when it ran before.
class File4CacheSuspended {
 public:
  explicit File4CacheSuspended(VEXA4 *vexa)
      : vexa_(vexa), restart_(vexa->opt.buffer_count && vexa->opt.active) {
    if (restart_) d4opt_suspend(vexa);
  }
  ~File4CacheSuspended() {
    if (restart_) d4opt_start(vexa_);
  }
  File4CacheSuspended(const File4CacheSuspended &) = delete;
  File4CacheSuspended &operator=(const File4CacheSuspended &) = delete;

 private:
  VEXA4 *vexa_;
  bool restart_;
};

}  // namespace vexa

#endif
