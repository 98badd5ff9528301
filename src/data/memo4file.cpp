// Memo files: opening and creating them, reading entries, writing texts with the chain of free
// runs, and the memo file lock (layouts in memo4file.h).
#include "data/memo4file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/export.h"
#include "core/guard4.h"
#include "core/le4.h"
#include "core/name4.h"
#include "data/data4format.h"
#include "file/file4.h"
#include "platform/plat4.h"

namespace vexa {

namespace {

constexpr int memo4pos_next = 0;
constexpr int memo4pos_name = 8;
constexpr int memo4pos_258 = 18;
constexpr int memo4pos_block_size = 20;
constexpr char memo4end_mark = 0x1A;
// Bytes of the older layout's end marks behind a text.
constexpr uint32_t memo4old_marks = 2;
// The largest file position of the file layer.
constexpr int64_t memo4pos_limit = INT32_MAX;

int16_t memo4damaged(MEMO4FILE *memo, const char *where, const char *what) {
  return e4describe(memo->file.vexa, err4_info, where, what, file4name_text(&memo->file));
}

// Bytes of the file read in pieces of at most 65,535 (the file layer's transfers).
int16_t memo4read_long(FILE4 *file, int64_t pos, char *buf, uint32_t len) {
  while (len > 0) {
    uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(len, 65535));
    if (file4read_all(file, static_cast<int32_t>(pos), buf, piece) != 0) return -1;
    pos += piece;
    buf += piece;
    len -= piece;
  }
  return 0;
}

int16_t memo4write_long(FILE4 *file, int64_t pos, const char *buf, uint32_t len) {
  while (len > 0) {
    uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(len, 65535));
    if (file4write(file, static_cast<int32_t>(pos), buf, piece) != 0) return -1;
    pos += piece;
    buf += piece;
    len -= piece;
  }
  return 0;
}

// The blocks of an entry of entry_len bytes.
uint32_t memo4blocks_of(uint64_t entry_len, uint32_t b) { return static_cast<uint32_t>((entry_len + b - 1) / b); }

// The memo file lock for the scope of a write, when it is not held already.
class Memo4WriteLock {
 public:
  explicit Memo4WriteLock(MEMO4FILE *memo) : memo_(memo) {
    if (memo->file_locked) return;
    rc_ = memo4file_lock(memo);
    took_ = rc_ == 0;
  }
  ~Memo4WriteLock() {
    if (took_) memo4file_unlock(memo_);
  }
  Memo4WriteLock(const Memo4WriteLock &) = delete;
  Memo4WriteLock &operator=(const Memo4WriteLock &) = delete;
  int16_t result() const { return rc_; }

 private:
  MEMO4FILE *memo_;
  int16_t rc_ = 0;
  bool took_ = false;
};

// Cuts the file back to len after a failed write, keeping the error that ended the write.
void memo4cut_back(MEMO4FILE *memo, int32_t len) {
  E4Aside aside(memo->file.vexa);
  U4Setting<int16_t> silent(memo->file.vexa->errors_silent, 1);
  file4len_set(&memo->file, len);
}

// No text: an empty one in *buf.
int16_t memo4no_text(VEXA4 *vexa, char **buf, uint32_t *cap) {
  if (memo4text_room(vexa, buf, cap, 0, 0) != 0) return -1;
  (*buf)[0] = 0;
  return 0;
}

// ---- the older layout ----

int16_t memo4old_write(MEMO4FILE *memo, int32_t *block, const char *text, uint32_t len) {
  if (len == 0) {
    *block = 0;  // blocks are never reused
    return 0;
  }
  Memo4WriteLock lock(memo);
  if (lock.result() != 0) return lock.result();
  unsigned char head[4];
  if (file4read_all(&memo->file, memo4pos_next, head, sizeof head) != 0) return -1;
  int64_t held = memo4file_blocks(memo);
  if (held < 0) return -1;
  // At the file's end: never behind it (a stale header would have the text overwrite others),
  // and never far beyond it (a damaged header would have the file grow by gigabytes; blocks
  // behind the end hold no text of anyone).
  int64_t at = std::max<int64_t>(held, 1);
  uint64_t total = uint64_t(len) + memo4old_marks;
  int64_t next = at + memo4blocks_of(total, memo4old_block);
  if (next * int64_t(memo4old_block) > memo4pos_limit)
    return memo4damaged(memo, "memo4file_write()", "Memo File is Full");
  int32_t len_before = file4len(&memo->file);
  if (len_before < 0) return -1;
  int64_t pos = at * memo4old_block;
  static const char marks[memo4old_marks] = {memo4end_mark, memo4end_mark};
  unsigned char new_head[4];
  le4_put32(new_head, static_cast<uint32_t>(next));
  if (memo4write_long(&memo->file, pos, text, len) != 0 ||
      file4write(&memo->file, static_cast<int32_t>(pos + len), marks, memo4old_marks) != 0 ||
      file4write(&memo->file, memo4pos_next, new_head, sizeof new_head) != 0) {
    memo4cut_back(memo, len_before);
    return -1;
  }
  *block = static_cast<int32_t>(at);
  return 0;
}

// ---- the chain of free runs ----

// The chain as read, changed in memory and written back where it differs.
class Memo4Chain {
 public:
  explicit Memo4Chain(MEMO4FILE *memo) : memo_(memo) {}

  int16_t read(int32_t file_len) {
    if (memo4chain_read(memo_, &runs_, &end_, file_len) != 0) return -1;
    stored_ = runs_;
    stored_end_ = end_;
    return 0;
  }

  // Adds blocks [first, first + count) as a free run, joined with its neighbours. Blocks that
  // overlap a free run or lie beyond the room are not freed (the chain or the entry is
  // damaged; the check reports the blocks).
  void free_run(uint32_t first, uint32_t count) {
    if (count == 0 || first < 1 || uint64_t(first) + count > end_) return;
    auto at = std::lower_bound(runs_.begin(), runs_.end(), first,
                               [](const Memo4Run &run, uint32_t b) { return run.block < b; });
    if (at != runs_.end() && uint64_t(first) + count > at->block) return;
    if (at != runs_.begin() && uint64_t(at[-1].block) + at[-1].len > first) return;
    at = runs_.insert(at, Memo4Run{first, count});
    if (at + 1 != runs_.end() && at->block + at->len == at[1].block) {
      at->len += at[1].len;
      runs_.erase(at + 1);
    }
    if (at != runs_.begin() && at[-1].block + at[-1].len == at->block) {
      at[-1].len += at->len;
      runs_.erase(at);
    }
  }

  // Takes k blocks from the first run that holds them (its last k blocks), or from the end
  // of the room; the first block taken, or 0 when the file has no room for them.
  uint32_t take(uint32_t k) {
    for (auto run = runs_.begin(); run != runs_.end(); ++run) {
      if (run->len < k) continue;
      run->len -= k;
      uint32_t first = run->block + run->len;
      if (run->len == 0) runs_.erase(run);
      return first;
    }
    if ((int64_t(end_) + k) * memo4block(memo_) > memo4pos_limit) return 0;
    uint32_t first = end_;
    end_ += k;
    return first;
  }

  uint32_t end() const { return end_; }

  // Writes the header's link and every run whose 8 bytes changed. 0 or -1.
  int16_t write() {
    // The runs' own bytes first, the header last: a failure before it leaves the stored chain
    // pointing at runs as they were or at runs whose bytes are already right.
    for (size_t j = 0; j < runs_.size(); j++) {
      uint32_t next = j + 1 < runs_.size() ? runs_[j + 1].block : end_;
      if (stored_next(runs_[j].block) == next && stored_len(runs_[j].block) == runs_[j].len) continue;
      unsigned char bytes[8];
      le4_put32(bytes, next);
      le4_put32(bytes + 4, runs_[j].len);
      if (file4write(&memo_->file, static_cast<int32_t>(int64_t(runs_[j].block) * memo4block(memo_)), bytes,
                     sizeof bytes) != 0)
        return -1;
    }
    uint32_t first = runs_.empty() ? end_ : runs_[0].block;
    uint32_t stored_first = stored_.empty() ? stored_end_ : stored_[0].block;
    if (first == stored_first) return 0;
    unsigned char bytes[4];
    le4_put32(bytes, first);
    return file4write(&memo_->file, memo4pos_next, bytes, sizeof bytes) == 0 ? 0 : -1;
  }

 private:
  // The stored link and length of a run starting at block; UINT32_MAX when none started there.
  uint32_t stored_next(uint32_t block) const {
    for (size_t j = 0; j < stored_.size(); j++)
      if (stored_[j].block == block) return j + 1 < stored_.size() ? stored_[j + 1].block : stored_end_;
    return UINT32_MAX;
  }
  uint32_t stored_len(uint32_t block) const {
    for (const Memo4Run &run : stored_)
      if (run.block == block) return run.len;
    return UINT32_MAX;
  }

  MEMO4FILE *memo_;
  std::vector<Memo4Run> runs_, stored_;
  uint32_t end_ = 0, stored_end_ = 0;
};

// Writes the entry at block; with pad, zeros behind it up to its last block's end. A short
// entry goes in one write.
int16_t memo4entry_write(MEMO4FILE *memo, uint32_t block, const char *text, uint32_t len, bool pad) {
  uint32_t b = memo4block(memo);
  uint64_t used = uint64_t(len) + memo4entry_head;
  uint64_t whole = pad ? memo4blocks_of(used, b) * uint64_t(b) : used;
  int64_t pos = int64_t(block) * b;
  if (whole <= 65535) {
    unsigned char bytes[65535];
    le4_put16(bytes, memo4entry_mark);
    le4_put16(bytes + 2, memo4entry_head);
    le4_put32(bytes + 4, len + memo4entry_head);
    memcpy(bytes + memo4entry_head, text, len);
    memset(bytes + used, 0, whole - used);
    return file4write(&memo->file, static_cast<int32_t>(pos), bytes, static_cast<uint16_t>(whole)) == 0 ? 0 : -1;
  }
  unsigned char head[memo4entry_head];
  le4_put16(head, memo4entry_mark);
  le4_put16(head + 2, memo4entry_head);
  le4_put32(head + 4, len + memo4entry_head);
  if (file4write(&memo->file, static_cast<int32_t>(pos), head, sizeof head) != 0) return -1;
  if (memo4write_long(&memo->file, pos + memo4entry_head, text, len) != 0) return -1;
  return pad && file4len(&memo->file) < pos + int64_t(whole) ? file4len_set(&memo->file, static_cast<int32_t>(pos + whole))
                                                            : 0;
}

int16_t memo4new_write(MEMO4FILE *memo, int32_t *block, const char *text, uint32_t len) {
  uint32_t b = memo4block(memo);
  if (uint64_t(len) + memo4entry_head > memo4pos_limit)
    return memo4damaged(memo, "memo4file_write()", "Memo File is Full");
  Memo4WriteLock lock(memo);
  if (lock.result() != 0) return lock.result();
  // Read under the lock: another program may have changed the chain or the entry.
  int32_t len_before = file4len(&memo->file);
  if (len_before < 0) return -1;
  int64_t old_blocks = *block > 0 ? memo4entry_blocks(memo, *block, len_before) : 0;
  if (old_blocks < 0) {
    // An entry that cannot be read is left alone: its blocks may belong to another text.
    e4set(memo->file.vexa, 0);
    old_blocks = 0;
  }
  uint32_t old = old_blocks > 0 ? static_cast<uint32_t>(*block) : 0;
  uint32_t m = static_cast<uint32_t>(old_blocks);
  uint32_t k = len == 0 ? 0 : memo4blocks_of(uint64_t(len) + memo4entry_head, b);

  Memo4Chain chain(memo);
  if (chain.read(len_before) != 0) return -1;

  uint32_t at = 0;
  if (k == 0) {
    chain.free_run(old, m);
  } else if (m >= k) {
    at = old + m - k;
    chain.free_run(old, m - k);
  } else {
    chain.free_run(old, m);
    at = chain.take(k);
    if (at == 0) return memo4damaged(memo, "memo4file_write()", "Memo File is Full");
  }
  // An entry at the end of the room: the file ends on a block boundary behind it.
  if (k > 0 && memo4entry_write(memo, at, text, len, int64_t(at) * b >= len_before) != 0) {
    memo4cut_back(memo, len_before);
    return -1;
  }
  if (chain.write() != 0) {
    if (at >= uint32_t(len_before / b)) memo4cut_back(memo, len_before);
    return -1;
  }
  *block = static_cast<int32_t>(at);
  return 0;
}

}  // namespace

bool memo4old_layout(const MEMO4FILE *memo) {
  return memo->data != nullptr && memo->data->version == memo4version_old;
}

int64_t memo4file_blocks(MEMO4FILE *memo, int32_t file_len) {
  int32_t len = file_len >= 0 ? file_len : file4len(&memo->file);
  if (len < 0) return -1;
  uint32_t b = memo4block(memo);
  return (int64_t(len) + b - 1) / b;
}

int16_t memo4text_room(VEXA4 *vexa, char **buf, uint32_t *cap, uint32_t len, uint32_t keep) {
  if (*cap > len && *buf != nullptr) return 0;
  uint64_t want = uint64_t(len) + 1;
  // Texts beyond 65,535 bytes come from the platform directly; u4free gives back both.
  char *grown = want <= 65535 ? static_cast<char *>(u4alloc_free(vexa, static_cast<int32_t>(want)))
                              : static_cast<char *>(plat4().alloc(want));
  if (grown == nullptr) return e4(vexa, err4_memory, nullptr);
  if (*buf != nullptr && keep > 0) memcpy(grown, *buf, std::min(keep, *cap));
  if (*buf != nullptr && *buf != f4memo_null) u4free(*buf);
  *buf = grown;
  *cap = static_cast<uint32_t>(want);
  return 0;
}

int16_t memo4file_open(MEMO4FILE *memo, DATA4 *data, const char *name) {
  VEXA4 *vexa = data->vexa;
  memo->data = data;
  memo->file_locked = 0;
  int16_t rc = file4open(&memo->file, vexa, name, 1);
  if (rc != 0) return rc;
  unsigned char header[memo4header_size];
  if (file4read(&memo->file, 0, header, memo4header_size) != memo4header_size) {
    if (vexa->error_code >= 0) memo4damaged(memo, "memo4file_open()", "Memo File Header is Cut Short");
    return -1;
  }
  uint32_t b = memo4old_layout(memo) ? memo4old_block : le4_get16(header + memo4pos_block_size);
  if (b == 0) b = memo4old_block;
  if (b < memo4header_size) return memo4damaged(memo, "memo4file_open()", "Memo File Block Size is Wrong");
  memo->block_size = static_cast<int16_t>(b);
  file4optimize(&memo->file, vexa->cache_default, opt4other);
  return 0;
}

int16_t memo4file_create(MEMO4FILE *memo, DATA4 *data, const char *name, uint32_t block_size, bool old_layout) {
  VEXA4 *vexa = data ? data->vexa : memo->file.vexa;
  if (block_size == 0) block_size = memo4old_block;
  if (old_layout) block_size = memo4old_block;
  if (block_size < memo4header_size || block_size > 65535)
    return e4describe(vexa, err4_create, "Memo Block Size is Wrong", name, nullptr);
  memo->data = data;
  memo->file_locked = 0;
  memo->block_size = static_cast<int16_t>(block_size);
  unsigned char header[memo4header_size] = {};
  le4_put32(header + memo4pos_next, 1);
  if (!old_layout) {
    le4_put16(header + memo4pos_258, 258);
    le4_put16(header + memo4pos_block_size, static_cast<uint16_t>(block_size));
  }
  int16_t rc;
  if (name != nullptr) {
    char base[9];
    u4name_piece(base, sizeof base, name, 0, 0);
    memcpy(header + memo4pos_name, base, strlen(base));
    rc = file4create(&memo->file, vexa, name, 1);
  } else {
    char temp_name[d4name_max + 1];
    u4ncpy(temp_name, data->file.name, sizeof temp_name);
    if (u4name_ext(temp_name, sizeof temp_name, "TMP", 1) != 0)
      return e4describe(vexa, err4_create, "Memo File Name is too Long", data->file.name, nullptr);
    U4Setting<int16_t> no_overwrite(vexa->create_no_overwrite, 1);
    U4Setting<int16_t> report(vexa->report_create_error, 1);
    rc = file4create(&memo->file, vexa, temp_name, 1);
    if (rc == 0) memo->file.is_temp = 1;
  }
  if (rc != 0) return rc;
  if (old_layout) {
    // The older layout's header is a whole block.
    char block[memo4old_block] = {};
    memcpy(block, header, sizeof header);
    rc = file4write(&memo->file, 0, block, sizeof block);
  } else {
    rc = file4write(&memo->file, 0, header, sizeof header);
  }
  return rc == 0 ? 0 : -1;
}

int16_t memo4file_read(MEMO4FILE *memo, int32_t block, char **buf, uint32_t *cap, uint32_t *len) {
  VEXA4 *vexa = memo->file.vexa;
  *len = 0;
  if (block <= 0) return memo4no_text(vexa, buf, cap);
  int32_t file_len = file4len(&memo->file);
  if (file_len < 0) return -1;
  int64_t pos = int64_t(block) * memo4block(memo);
  if (pos >= file_len) return memo4damaged(memo, "memo4file_read()", "Memo Block Number Outside the File");

  uint32_t n = 0;
  if (memo4old_layout(memo)) {
    // The text runs to its first 1A, or to the end of the file.
    uint32_t left = static_cast<uint32_t>(file_len - pos);
    constexpr uint32_t piece = 4096;
    for (;;) {
      uint32_t want = std::min(piece, left - n);
      // The room doubles, so that a long text is not copied over and over.
      if (*cap <= n + want && memo4text_room(vexa, buf, cap, std::min(left, std::max(2 * n, n + want)), n) != 0)
        return -1;
      if (want == 0) break;
      if (memo4read_long(&memo->file, pos + n, *buf + n, want) != 0) return -1;
      const char *mark = static_cast<const char *>(memchr(*buf + n, memo4end_mark, want));
      if (mark) {
        n = static_cast<uint32_t>(mark - *buf);
        break;
      }
      n += want;
    }
  } else {
    unsigned char head[memo4entry_head];
    if (pos + memo4entry_head > file_len) {
      return memo4no_text(vexa, buf, cap);  // too short for an entry head: no entry there
    }
    if (file4read_all(&memo->file, static_cast<int32_t>(pos), head, sizeof head) != 0) return -1;
    if (le4_get16(head) != memo4entry_mark) return memo4no_text(vexa, buf, cap);
    uint32_t entry_len = le4_get32(head + 4);
    if (le4_get16(head + 2) != memo4entry_head)
      return memo4damaged(memo, "memo4file_read()", "Memo Entry with a Wrong Text Offset");
    if (entry_len < memo4entry_head || pos + entry_len > file_len)
      return memo4damaged(memo, "memo4file_read()", "Memo Entry Length is Wrong");
    n = entry_len - memo4entry_head;
    if (memo4text_room(vexa, buf, cap, n, 0) != 0) return -1;
    if (memo4read_long(&memo->file, pos + memo4entry_head, *buf, n) != 0) return -1;
  }
  (*buf)[n] = 0;
  *len = n;
  return 0;
}

int64_t memo4entry_blocks(MEMO4FILE *memo, int32_t block, int32_t file_len) {
  if (block <= 0) return 0;
  if (file_len < 0) file_len = file4len(&memo->file);
  if (file_len < 0) return -1;
  uint32_t b = memo4block(memo);
  int64_t pos = int64_t(block) * b;
  if (pos >= file_len) return memo4damaged(memo, "memo4file_read()", "Memo Block Number Outside the File");
  if (memo4old_layout(memo)) {
    Memo4Buffer text;
    if (memo4file_read(memo, block, &text.text, &text.cap, &text.len) != 0) return -1;
    uint32_t len = text.len;
    // The marks behind the text, as far as the file holds them.
    uint64_t used = std::min<uint64_t>(uint64_t(len) + memo4old_marks, uint64_t(file_len - pos));
    return memo4blocks_of(used, b);
  }
  if (pos + memo4entry_head > file_len) return 0;
  unsigned char head[memo4entry_head];
  if (file4read_all(&memo->file, static_cast<int32_t>(pos), head, sizeof head) != 0) return -1;
  if (le4_get16(head) != memo4entry_mark) return 0;
  uint32_t entry_len = le4_get32(head + 4);
  if (le4_get16(head + 2) != memo4entry_head || entry_len < memo4entry_head || pos + entry_len > file_len)
    return memo4damaged(memo, "memo4file_read()", "Memo Entry Length is Wrong");
  return memo4blocks_of(entry_len, b);
}

int16_t memo4chain_read(MEMO4FILE *memo, std::vector<Memo4Run> *runs, uint32_t *end, int32_t file_len) {
  runs->clear();
  int64_t held = memo4file_blocks(memo, file_len);
  if (held < 0) return -1;
  unsigned char head[4];
  if (file4read_all(&memo->file, memo4pos_next, head, sizeof head) != 0) return -1;
  uint32_t link = le4_get32(head);
  if (memo4old_layout(memo)) {
    *end = static_cast<uint32_t>(std::max<int64_t>(held, 1));
    return 0;
  }
  uint32_t b = memo4block(memo);
  uint64_t min_block = 1;
  // Runs ascend strictly, so the walk ends after at most held runs.
  while (link < held) {
    if (link < min_block) return memo4damaged(memo, "memo4file_chain()", "Free Runs of the Memo File Overlap");
    unsigned char bytes[8];
    if (file4read_all(&memo->file, static_cast<int32_t>(int64_t(link) * b), bytes, sizeof bytes) != 0) return -1;
    uint32_t next = le4_get32(bytes), len = le4_get32(bytes + 4);
    if (len == 0 || uint64_t(link) + len > uint64_t(held))
      return memo4damaged(memo, "memo4file_chain()", "Free Run Length of the Memo File is Wrong");
    if (!runs->empty() && runs->back().block + runs->back().len == link)
      runs->back().len += len;  // a run that another program left unjoined
    else
      runs->push_back(Memo4Run{link, len});
    min_block = uint64_t(link) + len;
    if (next < min_block) return memo4damaged(memo, "memo4file_chain()", "Free Runs of the Memo File Overlap");
    link = next;
  }
  // The end of the chain: the room behind the file. A link beyond it names blocks that hold
  // nothing; the room starts at the file's end all the same.
  *end = static_cast<uint32_t>(std::max<int64_t>(held, 1));
  if ((int64_t(*end)) * b > memo4pos_limit)
    return memo4damaged(memo, "memo4file_chain()", "Memo File is Full");
  return 0;
}

int16_t memo4file_write(MEMO4FILE *memo, int32_t *block, const char *text, uint32_t len) {
  if (memo->file.vexa->error_code < 0) return -1;
  if (!file4open_test(&memo->file))
    return e4describe(memo->file.vexa, err4_info, "memo4file_write()", "The Data File has no Memo File",
                      memo->data ? memo->data->file.name : nullptr);
  return memo4old_layout(memo) ? memo4old_write(memo, block, text, len) : memo4new_write(memo, block, text, len);
}

}  // namespace vexa

using namespace vexa;

extern "C" int16_t memo4file_lock(MEMO4FILE *memo) {
  VEXA4 *vexa = memo->file.vexa;
  if (vexa == nullptr || vexa->error_code < 0) return -1;
  if (memo->file_locked) return 0;
  int16_t rc = file4lock(&memo->file, memo4lock_pos, 2);
  if (rc != 0) return rc;
  memo->file_locked = 1;
  return file4refresh(&memo->file) == 0 ? 0 : -1;
}
V4ALIAS(memo4file_lock, MEMO4FILE_LOCK)

extern "C" int16_t memo4file_unlock(MEMO4FILE *memo) {
  if (!memo->file_locked) return 0;
  memo->file_locked = 0;
  return file4unlock(&memo->file, memo4lock_pos, 2) == 0 ? 0 : -1;
}
V4ALIAS(memo4file_unlock, MEMO4FILE_UNLOCK)
