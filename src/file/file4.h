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
void file4read_direct(FILE4 *file, bool on);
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

}  // namespace vexa

#endif
