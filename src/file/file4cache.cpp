// What the layers above ask of the block cache about one of their files, without knowing
// how the cache keeps its blocks.
#include "file/file4.h"
#include "file/opt4.h"

namespace vexa {

void file4note_op(FILE4 *file, int16_t op) { file->vexa->opt.recent_ops |= op; }

bool file4read_direct(FILE4 *file, bool on) {
  if (!file->cached) return false;
  bool was = file->vexa->opt.read_direct != 0;
  file->vexa->opt.read_direct = on ? 1 : 0;
  return was;
}

void file4forget_block(FILE4 *file, int32_t pos) {
  const OPT4 &opt = file->vexa->opt;
  if (!file->cached || !opt.active || pos < 0) return;
  opt4file_forget_block(file, pos - pos % opt.block_len);
}

void file4forget_cached(FILE4 *file) {
  if (!file->cached || !file->vexa->opt.active) return;
  opt4file_forget_block(file, 0);
  file->len = -1;
}

}  // namespace vexa
