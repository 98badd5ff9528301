// Reading and writing a cached file through its blocks, with read-ahead.
//
// Read-ahead of a missing block q fills one buffer's worth of blocks with one disk read:
//
//   block after q not cached:  | q | q+1 | ... | q+per-1 |       (skipping forward)
//   block after q cached:      | q-per+1 | ... | q-1 | q |       (skipping backward)
//
// The blocks are installed from the last to the first, so the first ends up most recently
// used; blocks already cached keep their contents and are only moved. A kind reads ahead when
// read_ahead names it; a data file also does whenever it is read record after record.
#include <algorithm>
#include <cstring>

#include "core/export.h"
#include "file/file4.h"
#include "file/opt4.h"
#include "platform/plat4.h"

namespace vexa {
namespace {

// Read-ahead remembers which blocks of the chunk were cached in a bit set of this size; a
// chunk of more blocks is not read ahead.
constexpr int k_read_ahead_max_blocks = 256;

int64_t opt4cache_bytes(const OPT4 *opt) { return int64_t(opt->block_count) * opt->block_len; }

// Bytes at pos of the file on disk (none for a memory-only file), or -1 after a reported
// read error. Gathered bytes of that range are written out first.
int64_t opt4disk_read(FILE4 *file, int32_t pos, void *buf, int32_t len) {
  if (file->vexa->opt.write_blocks) opt4write_buffer_clear_range(file, pos, len);
  if (!file->on_disk) return 0;
  int64_t got = plat4().read(file->hand, pos, buf, size_t(len));
  if (got < 0) file4read_error(file);
  return got;
}

// Valid bytes of a block at pos of which got came from the disk: the length the cache knows
// may reach further (held writes beyond the disk's end), and those bytes are zero.
int32_t opt4valid_len(const FILE4 *file, int32_t pos, int64_t got, int32_t room) {
  int64_t valid = got;
  if (file->len >= 0 && file->len - int64_t(pos) > valid) valid = std::min<int64_t>(room, file->len - int64_t(pos));
  return static_cast<int32_t>(valid);
}

void opt4read_ahead(FILE4 *file, int32_t q) {
  OPT4 *opt = &file->vexa->opt;
  int32_t per = opt->blocks_per_buffer;
  if (per > k_read_ahead_max_blocks) return;
  int32_t chunk = per * opt->block_len;
  int32_t start = q;
  if (int64_t(q) + opt->block_len <= INT32_MAX && opt4block_find(file, q + opt->block_len))
    start = std::max<int32_t>(0, q + opt->block_len - chunk);
  uint64_t was_cached[k_read_ahead_max_blocks / 64] = {};
  for (int32_t i = 0; i < per; ++i)
    if (opt4block_find(file, start + i * opt->block_len)) was_cached[i / 64] |= uint64_t(1) << (i % 64);
  int64_t got = opt4disk_read(file, start, opt->read_buffer, chunk);
  if (got < 0) return;
  int32_t extent = opt4valid_len(file, start, got, chunk);
  std::memset(opt->read_buffer + got, 0, size_t(chunk - got));
  int32_t count = (extent + opt->block_len - 1) / opt->block_len;
  for (int32_t i = count - 1; i >= 0; --i) {
    int32_t pos = start + i * opt->block_len;
    if (OPT4BLOCK *block = opt4block_find(file, pos)) {
      opt4block_touch(block);
      continue;
    }
    // A block cached at the read but given up since may have been changed: the bytes read
    // are not its contents any more.
    if (was_cached[i / 64] & (uint64_t(1) << (i % 64))) continue;
    OPT4BLOCK *block = opt4block_take(file);
    if (!block) return;
    int32_t len = std::min(opt->block_len, extent - i * opt->block_len);
    std::memcpy(block->data, opt->read_buffer + i * opt->block_len, size_t(opt->block_len));
    block->len = static_cast<int16_t>(len);
    opt4block_install(block, file, pos);
  }
}

bool opt4reads_ahead(const OPT4 *opt, const FILE4 *file) {
  if (opt->read_ahead == opt4ahead_data) return file->cache_type == opt4data;
  if (opt->read_ahead & opt4ahead_index) return file->cache_type == opt4index;
  return false;
}

// A data file read record after record reads ahead whatever read_ahead says: a read that starts
// in a missing block next to one of the blocks used last, or that goes on from one of them into
// a missing block, is taken for reading in record order. (A read at random that runs from a
// block it happens to find cached into a missing one is not.)
constexpr int k_recent_blocks = 4;

// Whether a data file's block is one of the blocks used last.
bool opt4block_recent(const OPT4 *opt, const OPT4BLOCK *block) {
  if (block->file->cache_type != 1) return false;
  const LIST4 *list = &opt->data_blocks;
  LINK4 *link = list->last;
  for (int i = 0; i < k_recent_blocks && i < list->count; ++i, link = link->prev)
    if (link == &block->lru_link) return true;
  return false;
}

bool opt4reads_on(const OPT4 *opt, FILE4 *file, int32_t block_pos, bool first_block,
                  bool from_recent) {
  if (file->cache_type != 1) return false;
  if (!first_block) return from_recent;
  int64_t block_len = opt->block_len, before = block_pos - block_len, after = block_pos + block_len;
  // A neighbour that is not cached is not one of them; the neighbours' summaries are at hand.
  if ((before < 0 || !opt4probe_may_hold(opt4probe(opt, file, static_cast<int32_t>(before)))) &&
      (after > INT32_MAX || !opt4probe_may_hold(opt4probe(opt, file, static_cast<int32_t>(after)))))
    return false;
  const LIST4 *list = &opt->data_blocks;
  LINK4 *link = list->last;
  for (int i = 0; i < k_recent_blocks && i < list->count; ++i, link = link->prev) {
    const OPT4BLOCK *block = opt4block_of_lru(link);
    if (block->file == file && (block->pos == before || block->pos == after)) return true;
  }
  return false;
}

// A data file read forward with short gaps (the records a candidate set selects, in record
// order) reads ahead too: a missing block that lies less than half a buffer behind the block
// served last is taken for such a read, so that one disk read serves the next records as well.
bool opt4reads_forward(const OPT4 *opt, const FILE4 *file, int32_t block_pos) {
  return file->cache_type == 1 && block_pos > file->opt_last_read &&
         int64_t(block_pos) - file->opt_last_read <= opt->buffer_len / 2;
}

// Records read one after another lie in the data block used last, which is looked at first:
// file's block at block_pos when it is that block, else NULL.
OPT4BLOCK *opt4data_block_last(const OPT4 *opt, const FILE4 *file, int32_t block_pos) {
  if (file->cache_type != 1 || !opt->data_blocks.last) return nullptr;
  OPT4BLOCK *block = opt4block_of_lru(opt->data_blocks.last);
  return block->file == file && block->pos == block_pos ? block : nullptr;
}

// A taken block that could not be filled goes back to avail.
void opt4block_untake(FILE4 *file, OPT4BLOCK *block) {
  opt4block_clear(block);
  opt4file_lru_top(file, &block->lru_link, 0);
  l4add(&file->vexa->opt.avail, &block->lru_link);
}

// Reads the block at pos again from disk for read_direct: another program may have
// changed it. Its length becomes what the disk holds now. 0; 1 when the file no longer
// reaches the block, which is then given up; negative after a read error (given up too).
int16_t opt4block_reread(OPT4BLOCK *block) {
  int16_t rc = opt4block_read(block);
  if (rc < 0 || block->len == 0) {
    FILE4 *file = block->file;
    opt4block_remove(block, 0);
    opt4block_untake(file, block);
  }
  return rc < 0 ? rc : block->file ? 0 : 1;
}

// A read at random in a data file that would take a block from the others (none is free) is
// served from disk without being kept, unless its block is the one of its chain read so last: a
// record read once costs no block read and pushes no block out, a block read again is kept.
// The following blocks of the request that pass by too are read along.
bool opt4passes_by(const OPT4 *opt, const FILE4 *file, const Opt4Probe &probe) {
  return file->cache_type == 1 && opt->avail.count == 0 && opt4probe_note_missed(probe);
}

// Bytes of a request of len at `at` read past the cache: those in its first block (at block_pos,
// missing, passing by) and in the following blocks that are missing and pass by too.
int32_t opt4past_span(const OPT4 *opt, const FILE4 *file, int32_t block_pos, int64_t at,
                      int32_t len) {
  int32_t span = std::min<int32_t>(len, static_cast<int32_t>(block_pos + opt->block_len - at));
  while (span < len) {
    Opt4Probe next = opt4probe(opt, file, static_cast<int32_t>(at + span));
    if (opt4probe_may_hold(next) || !opt4passes_by(opt, file, next)) break;
    span = std::min<int32_t>(len, span + opt->block_len);
  }
  return span;
}

// Reads len bytes at `at` from disk as a block would hold them (zero up to the length the
// cache knows); the bytes delivered, fewer at the end of the file, or -1 after a read error.
int32_t opt4read_past(FILE4 *file, int64_t at, char *out, int32_t len) {
  int64_t got = opt4disk_read(file, static_cast<int32_t>(at), out, len);
  if (got < 0) return -1;
  int32_t valid = opt4valid_len(file, static_cast<int32_t>(at), got, len);
  if (valid > got) std::memset(out + got, 0, size_t(valid - got));
  return valid;
}

// The block at block_pos for a read that did not find it: read ahead with its neighbours, or
// taken and read alone. NULL when there is none: a read error, no block to take, or nothing of
// the file at block_pos. (Kept out of the read loop, whose way past the cache stays short.)
[[gnu::noinline]] OPT4BLOCK *opt4block_fetch(FILE4 *file, int32_t block_pos, bool ahead) {
  if (ahead) {
    opt4read_ahead(file, block_pos);
    if (file->vexa->error_code < 0) return nullptr;
    if (OPT4BLOCK *block = opt4block_find(file, block_pos)) return block;
  }
  OPT4BLOCK *block = opt4block_take(file);
  if (!block) return nullptr;
  block->file = file;
  block->pos = block_pos;
  // A block wholly behind the end holds nothing and is not kept: once the file grows, it would
  // stand for bytes it does not have.
  if (opt4block_read(block) < 0 || block->len == 0) {
    opt4block_untake(file, block);
    return nullptr;
  }
  opt4block_install(block, file, block_pos);
  return block;
}

uint16_t opt4read_blocks(FILE4 *file, int32_t pos, char *out, uint16_t len) {
  OPT4 *opt = &file->vexa->opt;
  uint16_t done = 0;
  int64_t at = pos;
  bool from_recent = false;  // the read went on from one of the blocks used last
  while (done < len) {
    int32_t block_pos = static_cast<int32_t>(opt4block_start(opt, at));
    OPT4BLOCK *block = opt4data_block_last(opt, file, block_pos);
    Opt4Probe probe{};
    if (!block) {
      probe = opt4probe(opt, file, block_pos);
      if (opt4probe_may_hold(probe)) block = opt4chain_walk(opt, probe.chain, file, block_pos);
    }
    if (block && opt->read_direct && !block->changed && !file->is_exclusive && !file->is_read_only &&
        !file->write_held && opt4block_reread(block) != 0)
      return done;
    bool found = block != nullptr;
    if (!block) {
      bool ahead = opt4reads_ahead(opt, file) || opt4reads_on(opt, file, block_pos, done == 0, from_recent) ||
                   (done == 0 && opt4reads_forward(opt, file, block_pos));
      file->opt_last_read = block_pos;
      if (!ahead && opt4passes_by(opt, file, probe)) {
        int32_t want = opt4past_span(opt, file, block_pos, at, len - done);
        int32_t got = opt4read_past(file, at, out + done, want);
        if (got < 0) return done;
        done = static_cast<uint16_t>(done + got);
        at += got;
        from_recent = false;
        if (got < want) break;  // the end of the file
        continue;
      }
      if (!(block = opt4block_fetch(file, block_pos, ahead))) return done;
    }
    // Whether the read goes on from one of the blocks used last matters only when it goes on.
    from_recent = found && at + (len - done) > int64_t(block_pos) + opt->block_len &&
                  opt4block_recent(opt, block);
    opt4block_touch(block);
    file->opt_last_read = block_pos;
    int32_t offset = static_cast<int32_t>(at - block_pos);
    int32_t avail = block->len - offset;
    if (avail <= 0) break;
    int32_t n = std::min<int32_t>(avail, len - done);
    std::memcpy(out + done, static_cast<char *>(block->data) + offset, size_t(n));
    done = static_cast<uint16_t>(done + n);
    at += n;
    if (block->len < opt->block_len) break;
  }
  return done;
}

uint16_t opt4write_blocks(FILE4 *file, int32_t pos, uint16_t len, const char *in, int8_t changed) {
  OPT4 *opt = &file->vexa->opt;
  if (opt4write_buffer_clear_range(file, pos, len) != 0) return 0;
  int32_t block_len = opt->block_len;
  int64_t file_len = file4len(file);
  if (file_len < 0) return 0;
  // The block holding the old end covers the bytes up to the write, which read as zero.
  if (int64_t(pos) + len > file_len) opt4file_grow(file, static_cast<int32_t>(file_len), pos + len);
  uint16_t done = 0;
  int64_t at = pos;
  while (done < len) {
    int32_t block_pos = static_cast<int32_t>(opt4block_start(opt, at));
    int32_t offset = static_cast<int32_t>(at - block_pos);
    int32_t n = std::min<int32_t>(block_len - offset, len - done);
    OPT4BLOCK *block = opt4block_find(file, block_pos);
    if (!block) {
      if (!(block = opt4block_take(file))) return done;
      block->file = file;
      block->pos = block_pos;
      bool whole = offset == 0 && n == block_len;
      if (whole || block_pos >= file_len) {
        if (!whole) std::memset(block->data, 0, size_t(block_len));
        block->len = static_cast<int16_t>(file_len >= int64_t(block_pos) + block_len ? block_len : 0);
      } else if (opt4block_read(block) < 0) {
        opt4block_untake(file, block);
        return done;
      }
      opt4block_install(block, file, block_pos);
    }
    opt4block_touch(block);
    if (changed) opt4block_set_changed(block, true);
    std::memcpy(static_cast<char *>(block->data) + offset, in + done, size_t(n));
    int32_t end = offset + n;
    if (end > block->len) {
      int32_t valid = end;
      if (file->len >= 0) valid = std::max<int32_t>(valid, std::min<int64_t>(block_len, file->len - int64_t(block_pos)));
      block->len = static_cast<int16_t>(valid);
    }
    if (block_pos + end > file_len) {
      file_len = block_pos + end;
      if (file->write_held || file->len >= 0) file->len = static_cast<int32_t>(file_len);
    }
    done = static_cast<uint16_t>(done + n);
    at += n;
  }
  return done;
}

}  // namespace

int16_t opt4block_read(OPT4BLOCK *block) {
  FILE4 *file = block->file;
  int32_t block_len = file->vexa->opt.block_len;
  int64_t got = opt4disk_read(file, block->pos, block->data, block_len);
  if (got < 0) return err4_read;
  std::memset(static_cast<char *>(block->data) + got, 0, size_t(block_len - got));
  block->len = static_cast<int16_t>(opt4valid_len(file, block->pos, got, block_len));
  return 0;
}

}  // namespace vexa

using namespace vexa;

// A cache smaller than the request serves it in pieces of its own size.
extern "C" uint16_t opt4file_read(FILE4 *file, int32_t pos, void *buf, uint16_t len) {
  if (!file4ready(file) || !file->cached || pos < 0) return 0;
  OPT4 *opt = &file->vexa->opt;
  int64_t cache = opt4cache_bytes(opt);
  char *out = static_cast<char *>(buf);
  if (cache >= 65536 || cache >= len + pos % opt->block_len) return opt4read_blocks(file, pos, out, len);
  uint16_t done = 0;
  while (done < len) {
    uint16_t piece = static_cast<uint16_t>(std::min<int64_t>(cache, len - done));
    uint16_t got = opt4read_blocks(file, pos + done, out + done, piece);
    done = static_cast<uint16_t>(done + got);
    if (got < piece) break;
  }
  return done;
}
V4ALIAS(opt4file_read, OPT4FILE_READ)

extern "C" uint16_t opt4file_write(FILE4 *file, int32_t pos, uint16_t len, const void *buf, int8_t changed) {
  if (!file4ready(file) || !file->cached || pos < 0) return 0;
  OPT4 *opt = &file->vexa->opt;
  int64_t cache = opt4cache_bytes(opt);
  const char *in = static_cast<const char *>(buf);
  uint16_t done = 0;
  while (done < len) {
    uint16_t piece = static_cast<uint16_t>(std::min<int64_t>(cache, len - done));
    uint16_t put = opt4write_blocks(file, pos + done, piece, in + done, changed);
    done = static_cast<uint16_t>(done + put);
    if (put < piece) break;
  }
  return done;
}
V4ALIAS(opt4file_write, OPT4FILE_WRITE)
