// The memo file check: the blocks of every text and of every free run are counted once, and
// every block of the file must be one of them.
#include <cstdio>
#include <string>
#include <vector>

#include "core/export.h"
#include "core/guard4.h"
#include "data/data4format.h"
#include "data/memo4file.h"

namespace vexa {
namespace {

// Limits only the notes passed on, not the count: 130 problems give 100 notes, one line saying 30
// were left out, and a result of 130.
constexpr int32_t memo4problems_max = 100;

// The kind of the first problem selects the error that f4memo_check reports.
enum class Memo4Problem { none, twice, wasted, unreadable };

// Gathers the problems of one check.
class Memo4Check {
 public:
  Memo4Check(MEMO4FILE *memo, F4MEMO_PROBLEM note, void *user) : memo_(memo), note_(note), user_(user) {}
  // The bit map is allocated in run() and owned by this object, which is why copying is deleted:
  // two copies would free the same bits.
  ~Memo4Check() { u4free(used_.bits); }
  Memo4Check(const Memo4Check &) = delete;
  Memo4Check &operator=(const Memo4Check &) = delete;

  // Returns the number of problems, or a negative value when the check could not be done. Texts
  // are marked first, then free runs, and what is left unmarked is counted last. The file lock
  // taken here is not released here.
  int32_t run() {
    DATA4 *data = memo_->data;
    VEXA4 *vexa = data->vexa;
    int16_t rc = d4lock_file(data);
    // Pending changes are written before the scan, because the records are read from the file and
    // must name the blocks now in use.
    if (rc == 0) rc = d4update(data);
    // A positive code, such as a lock that was not obtained, becomes -1; returned as it is, it
    // would pass for a number of problems.
    if (rc != 0) return rc < 0 ? rc : -1;
    int64_t held = memo4file_blocks(memo_);
    int32_t count = d4reccount(data);
    if (held < 0 || count < 0) return -1;
    // Read errors met from here on are turned into problem notes, so they are kept silent while
    // the check runs.
    U4Setting<int16_t> silent(vexa->errors_silent, 1);

    std::vector<Memo4Run> runs;
    uint32_t end = 0;
    bool chain_ok = memo4chain_read(memo_, &runs, &end) == 0;
    // The error is taken at once because a pending one would stop the record reads below. The
    // problem itself is reported after the texts.
    std::string chain_error = chain_ok ? "" : take_error();
    if (!chain_ok) end = static_cast<uint32_t>(held);
    // The map covers the larger of the file's blocks and the end given by the chain: 40 blocks
    // held and an end of 48 need 48 bits.
    if (end < held) end = static_cast<uint32_t>(held);
    if (f4flag_init(&used_, vexa, end) != 0) return e4(vexa, err4_memory, "f4memo_check()");

    // Records are read into a separate row, so the scan does not use the data file's own record
    // buffer.
    std::vector<char> row(data->record_width + 1);
    for (int32_t rec = 1; rec <= count; rec++) {
      if (d4read(data, rec, row.data()) != 0) {
        if (vexa->error_code < 0) return -1;
        break;
      }
      for (int16_t j = 0; j < data->n_memo_fields; j++) {
        const FIELD4 *field = data->memo_fields[j].field;
        int32_t block = c4atol(row.data() + field->offset, static_cast<int16_t>(field->len));
        // Zero or less means the field has no text, so there is nothing to mark.
        if (block <= 0) continue;
        std::string where = "record " + std::to_string(rec) + ", field " + field->name;
        int64_t blocks = memo4entry_blocks(memo_, block);
        if (blocks < 0) {
          // An unreadable text is noted and its error cleared, so one bad entry does not end the
          // check.
          problem(Memo4Problem::unreadable, "The text of " + where + " cannot be read: " + take_error());
          continue;
        }
        mark(block, blocks, "the text of " + where);
      }
    }
    if (!chain_ok)
      problem(Memo4Problem::unreadable, "The chain of free blocks cannot be read: " + chain_error);
    // Since the texts are already marked, a block that is both in use and free is reported against
    // the free run.
    for (const Memo4Run &run : runs)
      mark(run.block, run.len, "the free run at block " + std::to_string(run.block));

    int64_t wasted = 0, first = 0;
    // All unmarked blocks together make one problem: if 5, 6 and 9 are unmarked, wasted is 3 and
    // first is 5. Coming last, this kind is the first problem only when nothing else was found.
    for (int64_t block = 1; block < held; block++) {
      if (f4flag_is_set(&used_, static_cast<int32_t>(block))) continue;
      if (wasted++ == 0) first = block;
    }
    if (wasted > 0)
      problem(Memo4Problem::wasted, "Wasted Space in Memo File: " + std::to_string(wasted) +
                                        " block(s) hold no text and are not free, the first is block " +
                                        std::to_string(first));
    if (found_ > memo4problems_max && note_) {
      std::string more = std::to_string(found_ - memo4problems_max) + " more problem(s) left out";
      note_(user_, more.c_str());
    }
    return found_;
  }

  Memo4Problem first() const { return first_; }
  const std::string &first_text() const { return first_text_; }

 private:
  // The reason of the error just met, which is then cleared.
  std::string take_error() {
    VEXA4 *vexa = memo_->data->vexa;
    std::string text = e4text(vexa->error_code) ? e4text(vexa->error_code) : "error";
    // Without this reset the next call that tests error_code would fail because of an error
    // already noted.
    e4set(vexa, 0);
    return text;
  }

  // Claims the blocks from block up to block + blocks - 1. It stops at the first conflict, so a
  // damaged entry gives one note instead of one for each block; those claimed before the conflict
  // stay marked.
  void mark(int64_t block, int64_t blocks, const std::string &what) {
    for (int64_t b = block; b < block + blocks; b++) {
      if (b > used_.n_bits) {
        problem(Memo4Problem::unreadable, "Memo block " + std::to_string(b) + " of " + what + " lies outside the memo file");
        return;
      }
      if (f4flag_is_set(&used_, static_cast<int32_t>(b))) {
        problem(Memo4Problem::twice, "A memo block is used twice: block " + std::to_string(b) + " of " + what +
                                         " is also used by an earlier text or free run");
        return;
      }
      f4flag_set(&used_, static_cast<int32_t>(b));
    }
  }

  void problem(Memo4Problem kind, const std::string &text) {
    // The first problem is kept even without a note function, since f4memo_check passes none and
    // relies on it.
    if (found_ == 0) {
      first_ = kind;
      first_text_ = text;
    }
    if (++found_ <= memo4problems_max && note_) note_(user_, text.c_str());
  }

  MEMO4FILE *memo_;
  F4MEMO_PROBLEM note_;
  void *user_;
  // One bit for each block, set once a text or a free run has claimed it.
  F4FLAG used_ = {};
  int32_t found_ = 0;
  Memo4Problem first_ = Memo4Problem::none;
  std::string first_text_;
};

}  // namespace
}  // namespace vexa

using namespace vexa;

// Passes each problem's text to note, up to the limit, and returns the count. A memo file that is
// not open gives 0, the same as no problems.
extern "C" int32_t f4memo_check_each(MEMO4FILE *memo, F4MEMO_PROBLEM note, void *user) {
  if (memo == nullptr || memo->data == nullptr) return -1;
  VEXA4 *vexa = memo->data->vexa;
  if (vexa->error_code < 0) return -1;
  if (!file4open_test(&memo->file)) return 0;
  return Memo4Check(memo, note, user).run();
}
V4ALIAS(f4memo_check_each, F4MEMO_CHECK_EACH)

extern "C" int16_t f4memo_check(MEMO4FILE *memo) {
  if (memo == nullptr || memo->data == nullptr) return -1;
  VEXA4 *vexa = memo->data->vexa;
  if (vexa->error_code < 0) return -1;
  if (!file4open_test(&memo->file)) return 0;
  Memo4Check check(memo, nullptr, nullptr);
  int32_t found = check.run();
  // The check itself failed, so its code is passed on and no problem is described.
  if (found < 0) return static_cast<int16_t>(found);
  // Only the first problem becomes an error, however many were found: a block used twice and an
  // unreadable one give err4_info, wasted space gives err4_result.
  switch (check.first()) {
    case Memo4Problem::none: return 0;
    case Memo4Problem::twice: return e4describe(vexa, err4_info, "f4memo_check()", "A memo block is used twice.", check.first_text().c_str());
    case Memo4Problem::wasted: return e4describe(vexa, err4_result, "f4memo_check()", "Wasted Space in Memo File", memo->file.name);
    case Memo4Problem::unreadable: break;
  }
  return e4describe(vexa, err4_info, "f4memo_check()", check.first_text().c_str(), memo->file.name);
}
V4ALIAS(f4memo_check, F4MEMO_CHECK)
