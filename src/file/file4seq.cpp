// The sequential reader and writer: whole buffers moved straight to and from the platform,
// aligned on 1024-byte boundaries of the file.
//
//   start = 1500, buffer 4096:   first transfer 1500..4096 (2596 bytes), then 4096..8192, ...
//
// A buffer smaller than 1024 bytes has no usable room; the reader and writer then work
// unbuffered, through file4read and file4write.
#include <algorithm>
#include <cstring>

#include "core/export.h"
#include "file/file4.h"
#include "platform/plat4.h"

using namespace vexa;

namespace {

// Bytes of the first cycle: up to the next multiple of the buffer size, itself a multiple
// of 1024, so that every later cycle starts on a boundary.
uint16_t file4seq_first_cycle(int32_t start, uint16_t total) {
  int32_t offset = start > 0 ? start % total : 0;
  return static_cast<uint16_t>(total - offset);
}

// The common start of a reader and a writer: the file flushed and its cached blocks dropped,
// so that the platform's view of it is current. The first cycle's length, or 0 when the
// buffer has no usable room (no buffer is then kept).
uint16_t file4seq_start(FILE4 *file, void *buf, uint16_t size, int32_t start, char **buffer, uint16_t *total) {
  file4low_flush(file, 1);
  *total = static_cast<uint16_t>(size & ~1023u);
  if (!buf || *total == 0) {
    *total = 0;
    return 0;
  }
  *buffer = static_cast<char *>(buf);
  return file4seq_first_cycle(start, *total);
}

}  // namespace

extern "C" void file4seq_read_init(FILE4SEQ_READ *seq, FILE4 *file, int32_t start, void *buf, uint16_t size) {
  std::memset(seq, 0, sizeof *seq);
  seq->file = file;
  seq->pos = start;
  seq->next_len = file4seq_start(file, buf, size, start, &seq->buffer, &seq->total);
}
V4ALIAS(file4seq_read_init, FILE4SEQ_READ_INIT)

extern "C" uint16_t file4seq_read(FILE4SEQ_READ *seq, void *out, uint16_t len) {
  FILE4 *file = seq->file;
  if (!file4ready(file)) return 0;
  char *dest = static_cast<char *>(out);
  if (!seq->buffer) {
    uint16_t got = file4read(file, seq->pos, dest, len);
    seq->pos += got;
    return got;
  }
  uint16_t done = 0;
  while (done < len) {
    if (seq->left == 0) {
      // A fill the caller takes whole goes straight into the caller's memory; the reader
      // ends up as if it had been filled and emptied.
      bool direct = len - done >= seq->next_len;
      char *into = direct ? dest + done : seq->buffer;
      int64_t got = plat4().read(file->hand, seq->pos, into, seq->next_len);
      if (got < 0) {
        file4read_error(file);
        return 0;
      }
      seq->avail = seq->left = static_cast<uint16_t>(got);
      seq->pos += static_cast<int32_t>(got);
      seq->next_len = seq->total;
      if (got == 0) break;  // the end of the file
      if (direct) {
        seq->left = 0;
        done = static_cast<uint16_t>(done + got);
        continue;
      }
    }
    uint16_t piece = std::min<uint16_t>(seq->left, static_cast<uint16_t>(len - done));
    std::memcpy(dest + done, seq->buffer + (seq->avail - seq->left), piece);
    seq->left = static_cast<uint16_t>(seq->left - piece);
    done = static_cast<uint16_t>(done + piece);
  }
  return done;
}
// FILE4SEQ_READ and FILE4SEQ_WRITE also name the reader's and writer's types in C, so
// these two upper-case aliases are given to the assembler directly.
asm(".globl FILE4SEQ_READ\n\t.type FILE4SEQ_READ, @function\n\t.set FILE4SEQ_READ, file4seq_read");

// A failure already reported by the read is not reported a second time.
extern "C" int16_t file4seq_read_all(FILE4SEQ_READ *seq, void *out, uint16_t len) {
  FILE4 *file = seq->file;
  if (!file4ready(file)) return -1;
  if (file4seq_read(seq, out, len) == len) return 0;
  return file->vexa->error_code < 0 ? file->vexa->error_code : file4read_error(file);
}
V4ALIAS(file4seq_read_all, FILE4SEQ_READ_ALL)

extern "C" void file4seq_write_init(FILE4SEQ_WRITE *seq, FILE4 *file, int32_t start, void *buf, uint16_t size) {
  std::memset(seq, 0, sizeof *seq);
  seq->file = file;
  seq->pos = start;
  seq->window = seq->room = file4seq_start(file, buf, size, start, &seq->buffer, &seq->total);
}
V4ALIAS(file4seq_write_init, FILE4SEQ_WRITE_INIT)

extern "C" int16_t file4seq_write(FILE4SEQ_WRITE *seq, const void *in, uint16_t len) {
  FILE4 *file = seq->file;
  if (!file4ready(file)) return -1;
  const char *src = static_cast<const char *>(in);
  if (!seq->buffer) {
    int16_t rc = file4write(file, seq->pos, src, len);
    seq->pos += len;
    return rc;
  }
  while (len > 0) {
    if (seq->room == 0 && file4seq_write_flush(seq) < 0) return -1;
    uint16_t piece = std::min(seq->room, len);
    std::memcpy(seq->buffer + (seq->window - seq->room), src, piece);
    seq->room = static_cast<uint16_t>(seq->room - piece);
    src += piece;
    len = static_cast<uint16_t>(len - piece);
  }
  return 0;
}
asm(".globl FILE4SEQ_WRITE\n\t.type FILE4SEQ_WRITE, @function\n\t.set FILE4SEQ_WRITE, file4seq_write");

// The buffer goes straight to the platform and is not committed here. A read-only file is
// refused like file4write refuses it.
extern "C" int16_t file4seq_write_flush(FILE4SEQ_WRITE *seq) {
  FILE4 *file = seq->file;
  if (!file4ready(file)) return -1;
  if (!seq->buffer) return 0;
  uint16_t bytes = static_cast<uint16_t>(seq->window - seq->room);
  if (bytes) {
    VEXA4 *vexa = file->vexa;
    if (file->is_read_only) return e4(vexa, err4_parm, "Attempt to write to a read-only file");
    if (file->cached && file->write_held) {
      // Held writes stay in the cache (a memory-only temporary file has nowhere else to go).
      if (file4write(file, seq->pos, seq->buffer, bytes) < 0) return -1;
    } else if (plat4().write(file->hand, seq->pos, seq->buffer, bytes) != bytes) {
      return file4fail(file, err4_write);
    }
  }
  seq->pos += bytes;
  seq->window = seq->room = seq->total;
  return 0;
}
V4ALIAS(file4seq_write_flush, FILE4SEQ_WRITE_FLUSH)

extern "C" int16_t file4seq_write_repeat(FILE4SEQ_WRITE *seq, int32_t count, char ch) {
  if (!file4ready(seq->file)) return -1;
  char area[512];
  std::memset(area, ch, sizeof area);
  for (; count > 512; count -= 512)
    if (file4seq_write(seq, area, 512) < 0) return -1;
  return count > 0 ? file4seq_write(seq, area, static_cast<uint16_t>(count)) : 0;
}
V4ALIAS(file4seq_write_repeat, FILE4SEQ_WRITE_REPEAT)
