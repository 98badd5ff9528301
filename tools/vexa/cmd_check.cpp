// vexa check and vexa repair: whether the files of a table agree with each other, said in
// words, and the indexes of a table whose check fails rebuilt from its records.
//
// The library checks and reports what it finds as messages (the tag's name, what is wrong);
// the check gathers them while it runs and says each in the tool's words, with the record
// and the keys it concerns, which it looks up itself from where the check stopped.
#include <cmath>
#include <cstring>

#include "progress.h"
#include "tags.h"
#include "tool.h"
#include "values.h"

namespace vexa_tool {
namespace {

const char check_help[] =
    "usage: vexa check FILE [--index INDEX]\n"
    "\n"
    "Checks the data file FILE and its indexes (its production index, and the index file\n"
    "INDEX when it is given): that the file holds every record its header counts, each\n"
    "marked either blank (kept) or \"*\" (deleted); that every tag holds exactly the keys of\n"
    "its records, in order, and nothing else; and that every block of an index file\n"
    "belongs to a tag or to its list of free blocks. For each tag the first problem is\n"
    "shown, with the record and the keys it concerns. Nothing is written; while the\n"
    "check runs, the table is locked against programs that write it (a lock another\n"
    "program holds is waited for a few seconds).\n"
    "\n"
    "A tag disagrees with its records when another program changed the table without\n"
    "keeping its index; vexa repair rebuilds the index then.\n"
    "\n"
    "Exit status: 0 when everything is consistent, 1 when a problem was found.\n";

const char repair_help[] =
    "usage: vexa repair FILE [--index INDEX]\n"
    "\n"
    "Checks FILE as vexa check does and, when an index disagrees with the records,\n"
    "rebuilds every tag of its indexes from the records (as vexa reindex does), then\n"
    "checks again. Says what it found and what it did.\n"
    "\n"
    "Only indexes are rebuilt: a data file that lacks records its header counts, or an\n"
    "index file that cannot be opened at all (vexa index --replace builds a new one), is\n"
    "left as it is.\n"
    "\n"
    "Exit status: 0 when the table is consistent afterwards, 1 otherwise.\n";

// The library's messages while a check runs: the lines of each box after its first
// ("Error #: code"). The tool's gathering of messages comes back when the object ends.
class Captured {
 public:
  Captured() { e4message_handler(take, this); }
  ~Captured() { messages_install(); }
  Captured(const Captured &) = delete;
  Captured &operator=(const Captured &) = delete;

  void clear() { lines_.clear(); }
  bool holds(const std::string &line) const {
    for (const std::string &held : lines_)
      if (held == line) return true;
    return false;
  }
  // Every line gathered, for a finding the check has no words of its own for.
  std::string joined() const {
    std::string text;
    for (const std::string &line : lines_) text += (text.empty() ? "" : "; ") + line;
    return text.empty() ? "no message" : text;
  }

 private:
  static int take(const char *, const char *text, void *user) {
    auto *self = static_cast<Captured *>(user);
    std::string line;
    bool first = true;
    for (const char *p = text ? text : "";; ++p) {
      if (*p == '\n' || *p == '\0') {
        if (!first && !line.empty()) self->lines_.push_back(line);
        first = false;
        line.clear();
        if (*p == '\0') break;
      } else if (*p != '\r') {
        line += *p;
      }
    }
    return 1;
  }
  std::vector<std::string> lines_;
};

std::string plural(long count, const std::string &word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// "records 3, 7 and 9", "record 3", "records 3, 7, 9, 12, 15 and 20 more".
std::string records_named(const std::vector<int32_t> &shown, long total) {
  std::string text = total == 1 ? "record " : "records ";
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) text += i + 1 == shown.size() && total == static_cast<long>(shown.size()) ? " and " : ", ";
    text += std::to_string(shown[i]);
  }
  if (total > static_cast<long>(shown.size())) text += " and " + std::to_string(total - static_cast<long>(shown.size())) + " more";
  return text;
}
constexpr size_t records_shown = 5;

// A numeric key (packed decimal: byte 0 the place of the point plus 52, byte 1 the sign in
// its high bit and the count of digits in bits 2 to 6, then two digits a byte) as a number.
std::string bcd_words(const unsigned char *key) {
  int count = (key[1] >> 2) & 0x1F;
  if (count > 20) count = 20;
  std::string digits;
  for (int i = 0; i < count; ++i) {
    const unsigned char pair = key[2 + i / 2];
    digits += static_cast<char>('0' + (i % 2 == 0 ? pair >> 4 : pair & 0x0F) % 10);
  }
  digits.erase(digits.find_last_not_of('0') + 1);
  if (digits.empty()) return "0";
  const int point = key[0] - 52;  // the digits before the decimal point
  const std::string sign = (key[1] & 0x80) ? "-" : "";
  if (point > 20 || point < -20)
    return sign + digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "") + "e" +
           std::to_string(point - 1);
  if (point <= 0) return sign + "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  if (static_cast<size_t>(point) >= digits.size()) return sign + digits + std::string(point - digits.size(), '0');
  return sign + digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
}

// A key of tag as a user reads it: character keys quoted without their trailing blanks,
// numbers, dates as YYYY-MM-DD.
std::string key_words(TAG4 *tag, const char *key) {
  const size_t len = static_cast<size_t>(tag->header.key_len);
  switch (t4type(tag)) {
    case 'N':
      return len >= 12 ? bcd_words(reinterpret_cast<const unsigned char *>(key)) : "?";
    case 'D': {
      double day = 0;
      if (len < sizeof day) return "?";
      std::memcpy(&day, key, sizeof day);  // a date key is the day number as a double
      char date[8];
      if (!(day >= 1 && day < 1e8)) return "a blank date";
      date4assign(date, static_cast<int32_t>(std::floor(day)));
      const std::string iso = iso_date(date);
      return iso.empty() ? "a blank date" : iso;
    }
    default: {
      std::string text(key, len);
      text.erase(text.find_last_not_of(' ') + 1);
      return "\"" + message_text(text) + "\"";
    }
  }
}

// The key tag makes of the record in the buffer, or "" when it cannot be made.
std::string record_key(TAG4 *tag) {
  char *key = nullptr;
  const int16_t len = expr4key(tag->expr, &key);
  if (len < 0 || !key) return "";
  return std::string(key, static_cast<size_t>(len));
}

// What a check found: lines for standard output, and which of them are problems.
struct Report {
  std::vector<std::string> lines;
  int problems = 0;
  bool records_missing = false;  // the data file is cut short: its indexes cannot be rebuilt
  bool indexes_damaged = false;  // an index disagrees with the records, or its blocks with each other
  bool index_unopened = false;   // an index file cannot be opened: its tags are not known
  bool read_only = false;        // the files could only be opened for reading

  void say(const std::string &line) { lines.push_back(line); }
  void problem(const std::string &line) {
    lines.push_back(line);
    ++problems;
  }
};

// Why a command cannot check: another program holds a lock the check needs.
[[noreturn]] void locked(const std::string &name) {
  throw Failure("cannot check " + name + ": another program holds a lock on it; try again later");
}

class TableCheck {
 public:
  // unopened: what stopped index files of data from opening; note: a line to say first.
  TableCheck(DATA4 *data, const std::string &name, Phases *phases, const std::vector<std::string> &unopened,
             const std::string &note)
      : data_(data), vexa_(data->vexa), name_(name), phases_(phases), unopened_(unopened) {
    report_.read_only = !note.empty();
    if (report_.read_only) report_.say(note);
  }

  Report run() {
    count_ = d4reccount(data_);
    if (count_ < 0 || e4code(vexa_) < 0) throw Failure("cannot read the record count of " + name_);
    if (phases_) phases_->enter("the records of " + name_);
    const bool whole = check_records();
    check_memo();
    for (const std::string &why : unopened_) {
      report_.index_unopened = true;
      report_.problem(name_ + ": " + why);
    }
    const std::vector<INDEX4 *> files = index_files(data_);
    if (files.empty() && unopened_.empty() && data_->has_mdx) {
      // Opening closed it again: records appended meanwhile would be missing from it.
      report_.index_unopened = true;
      report_.problem(name_ + ": its header says it has a production index, but the index file of its name is not "
                              "marked as one, so it is not kept (vexa index --replace builds a new one)");
    } else if (files.empty()) {
      if (unopened_.empty()) report_.say(name_ + " has no index");
    } else if (!whole) {
      report_.say("the tags of " + indexes_named(files) + " were not checked: the records they index are not all there");
    } else {
      check_indexes(files);
    }
    return report_;
  }

 private:
  std::string records_of() const { return "the " + plural(count_, "record") + " of " + name_; }
  static std::string indexes_named(const std::vector<INDEX4 *> &files) {
    std::string names;
    for (INDEX4 *index : files) names += (names.empty() ? "" : " and ") + index_file_name(index);
    return names;
  }

  // ---- The data file ----

  // Every record the header counts is in the file, and its first byte marks it blank (kept)
  // or "*" (deleted). False when records are missing: the tags then go unchecked.
  bool check_records() {
    const std::string shortfall = cut_short(data_, count_);
    if (!shortfall.empty()) {
      report_.records_missing = true;
      report_.problem(name_ + ": " + shortfall);
      return false;
    }
    std::vector<int32_t> odd;
    long odd_total = 0;
    for (int32_t rec = 1; rec <= count_; ++rec) {
      if (d4go(data_, rec) != 0) throw Failure(record_failure(data_, name_, rec, count_));
      const char mark = d4record(data_)[0];
      if (mark == ' ' || mark == '*') continue;
      if (odd.size() < records_shown) odd.push_back(rec);
      ++odd_total;
    }
    if (odd_total > 0) {
      report_.problem(name_ + ": " + records_named(odd, odd_total) + (odd_total == 1 ? " is" : " are") +
                      " marked neither blank (kept) nor \"*\" (deleted) in the first byte");
    } else {
      report_.say(name_ + ": " + (count_ == 0 ? "no records" : "all " + plural(count_, "record") + " are there"));
    }
    return true;
  }

  // The memo file: each problem of its texts and free blocks a line. A repair rebuilds
  // indexes only: with a finding here and none in the indexes, it rebuilds nothing.
  void check_memo() {
    if (data_->n_memo_fields == 0 || !file4open_test(&data_->memo_file.file)) return;
    const std::string path = data_->memo_file.file.name ? data_->memo_file.file.name : "the memo file";
    const std::string memo = path.substr(path.find_last_of('/') + 1);
    if (phases_) phases_->enter("the memo texts of " + name_);
    const std::vector<std::string> problems = memo_problems(data_);
    for (const std::string &problem : problems) report_.problem(memo + ": " + problem);
    if (problems.empty()) report_.say(memo + ": every memo text is whole, and no block is used twice or lost");
  }

  // ---- The indexes ----

  void check_indexes(const std::vector<INDEX4 *> &files) {
    Captured captured;
    if (phases_) phases_->enter("every tag of " + indexes_named(files));
    const int16_t rc = d4check(data_);
    if (rc > 0) locked(name_);
    if (rc == 0) {
      for (INDEX4 *index : files) report_.say(all_consistent(index));
      return;
    }
    // Something is wrong: each index file and each tag again on its own, to say what.
    for (INDEX4 *index : files) check_index(index, captured);
  }

  std::string all_consistent(INDEX4 *index) const {
    const size_t tags = tags_of(index).size();
    if (tags == 0) return index_file_name(index) + " has no tags";
    return std::string(tags == 1 ? "the tag" : "all " + std::to_string(tags) + " tags") + " of " +
           index_file_name(index) + (tags == 1 ? " is" : " are") + " consistent with " + records_of();
  }

  void check_index(INDEX4 *index, Captured &captured) {
    const std::string file = index_file_name(index);
    e4set(vexa_, 0);
    captured.clear();
    int16_t rc = i4check(index);
    if (rc > 0) locked(name_);
    if (rc == 0) {
      report_.say(all_consistent(index));
      return;
    }
    e4set(vexa_, 0);
    // The block accounting runs first and reports at most one of these.
    if (captured.holds("Corrupted Free Block Chain in Index File"))
      blocks_problem(file + ": its list of free blocks is damaged (it leads out of the file or round in a loop)");
    else if (captured.holds("Corrupted Index File in Check"))
      blocks_problem(file + ": a block is reached twice (from two tags, twice in the tree of one, or from a tree and "
                            "the list of free blocks), or a tree is malformed");
    else if (captured.holds("Lost Block in Index File"))
      blocks_problem(file + ": it has blocks that belong to no tag and are not on its list of free blocks (space is "
                            "lost; the tags are not harmed by it)");

    const std::vector<TAG4 *> tags = tags_of(index);
    std::vector<std::string> findings;
    for (size_t i = 0; i < tags.size(); ++i) {
      TAG4 *tag = tags[i];
      if (phases_)
        phases_->enter("the tag " + std::string(t4alias(tag)) + " of " + file + " (" + std::to_string(i + 1) + " of " +
                       std::to_string(tags.size()) + ")");
      captured.clear();
      rc = t4check(tag);
      if (rc > 0) locked(name_);
      if (rc == 0) continue;
      e4set(vexa_, 0);
      findings.push_back("  tag " + std::string(t4alias(tag)) + ": " + tag_finding(tag, captured));
      e4set(vexa_, 0);
    }
    if (findings.empty()) {
      report_.say(all_consistent(index));
      return;
    }
    report_.indexes_damaged = true;
    const std::string which = findings.size() < tags.size()
                                  ? std::to_string(findings.size()) + " of the " + plural(static_cast<long>(tags.size()), "tag")
                              : tags.size() == 1 ? "the tag"
                                                 : "all " + std::to_string(tags.size()) + " tags";
    report_.say(which + " of " + file + (findings.size() == 1 ? " disagrees" : " disagree") + " with " + records_of() + ":");
    for (const std::string &finding : findings) report_.problem(finding);
  }

  void blocks_problem(const std::string &text) {
    report_.indexes_damaged = true;
    report_.problem(text);
  }

  // The first finding of the check of tag, from its message and from where the check left the
  // tag (on the entry it found wrong) and the record buffer (on the record it read last).
  std::string tag_finding(TAG4 *tag, const Captured &captured) {
    const std::string alias = t4alias(tag);
    const bool on_entry = !t4eof(tag) && t4recno(tag) > 0 && t4key(tag);
    const int32_t rec = on_entry ? t4recno(tag) : 0;
    const std::string stored = on_entry ? std::string(t4key(tag), static_cast<size_t>(tag->header.key_len)) : "";
    const std::string at = std::to_string(rec);

    if (captured.holds("Incorrect Record Number in tag:"))
      return "it has an entry for record " + std::to_string(t4recno(tag)) + ", but " + name_ + " has " +
             (count_ == 0 ? std::string("no records") : "only " + plural(count_, "record"));
    if (captured.holds("Repeated Record Number in tag:")) return "it holds record " + at + " twice";
    if (captured.holds("Database is empty.")) return "it has entries, but " + name_ + " has no records";
    if (captured.holds("Tag is out of date:") && on_entry && d4go(data_, rec) == 0) {
      const std::string now = record_key(tag);
      if (!now.empty())
        return "record " + at + " has the key " + key_words(tag, now.data()) + ", but the tag holds " +
               key_words(tag, stored.data()) + " for it (the record was changed without updating the index)";
    }
    if (captured.holds("The tag is out of order:") || captured.holds("Identical keys in unique key tag:")) {
      const bool unique = captured.holds("Identical keys in unique key tag:");
      int32_t before = 0;
      std::string earlier;
      if (on_entry && t4skip(tag, -1) == -1 && t4key(tag)) {
        before = t4recno(tag);
        earlier = std::string(t4key(tag), static_cast<size_t>(tag->header.key_len));
      }
      e4set(vexa_, 0);
      if (before > 0 && unique)
        return "it is unique, but holds the key " + key_words(tag, stored.data()) + " twice, for records " +
               std::to_string(before) + " and " + at;
      if (before > 0)
        return "it is out of order: the key " + key_words(tag, stored.data()) + " of record " + at +
               " comes after the key " + key_words(tag, earlier.data()) + " of record " + std::to_string(before);
      return unique ? "it is unique, but holds a key twice" : "its keys are out of order";
    }
    if (captured.holds("Unexpected key evaluation length:"))
      return "its key " + std::string(expr4source(tag->expr)) + " gives keys of another length than the " +
             plural(tag->header.key_len, "byte") + " of its keys";
    if (captured.holds("Record is missing.")) return missing(tag);
    if (captured.holds("t4check()") && captured.holds(alias) && tag->filter)
      return "it has an entry for record " + std::to_string(d4recno(data_)) + ", which does not pass its filter " +
             expr4source(tag->filter) + " (the record was changed without updating the index)";
    if (captured.holds("Tag is corrupted"))
      return "its tree is damaged: a key of a branch block is not the last key of the leaf block below it";
    if (captured.holds(e4text(err4_index)))
      return "its tree is damaged: walking it met a block that does not fit the blocks above it";
    if (captured.holds("Tag is out of date:"))
      return "a key it holds is not the key of its record (the record was changed without updating the index)";
    return "the check stopped at an error: " + captured.joined();
  }

  // The records whose keys tag lacks, found by walking it: those that pass its filter and,
  // in a unique tag, whose key no other record holds in it.
  std::string missing(TAG4 *tag) {
    std::vector<bool> seen(static_cast<size_t>(count_) + 1, false);
    if (t4top(tag) < 0) return "it lacks the key of a record";
    for (bool more = !t4eof(tag); more; more = t4skip(tag, 1) == 1) {
      const int32_t rec = t4recno(tag);
      if (rec >= 1 && rec <= count_) seen[static_cast<size_t>(rec)] = true;
    }
    std::vector<int32_t> shown;
    long total = 0;
    for (int32_t rec = 1; rec <= count_ && e4code(vexa_) >= 0; ++rec) {
      if (seen[static_cast<size_t>(rec)]) continue;
      if (tag->filter || t4unique(tag)) {
        if (d4go(data_, rec) != 0) break;
        if (tag->filter && expr4true(tag->filter) != 1) continue;
        if (t4unique(tag)) {
          const std::string key = record_key(tag);
          if (!key.empty() && t4seek(tag, key.data(), static_cast<int16_t>(key.size())) == 0) continue;
        }
      }
      if (shown.size() < records_shown) shown.push_back(rec);
      ++total;
    }
    e4set(vexa_, 0);
    if (total == 0) return "it lacks the key of a record";
    return "it has no entry for " + records_named(shown, total) + " (added or changed without updating the index)";
  }

  DATA4 *data_;
  VEXA4 *vexa_;
  std::string name_;
  Phases *phases_;
  std::vector<std::string> unopened_;
  int32_t count_ = 0;
  Report report_;
};

// Opens the data file name and its indexes as the other commands do, for reading and
// writing so that the checks can lock them (a file only read takes no locks), or else only
// for reading, which note then says. What stops an index file from opening goes to unopened
// (the library's message follows on standard error), and the others are checked.
DATA4 *open_table(Session &session, const std::string &name, const std::string &index_name,
                  std::vector<std::string> &unopened, std::string &note) {
  VEXA4 *vexa = session.vexa();
  DATA4 *data;
  {
    Setting<int16_t> no_index(vexa->auto_open, 0);
    {
      Setting<int16_t> quiet(vexa->report_open_error, 0);
      data = d4open(vexa, name.c_str());
    }
    if (!data) {
      e4set(vexa, 0);
      vexa->open_read_only = 1;  // the index files too
      data = session.open(name);
      note = name + ": opened for reading only (it is not writable for you), so checked without locking it: a "
                    "program that writes it meanwhile can show as a problem";
    }
  }
  auto attempt = [&](bool production, const std::string &index) {
    try {
      open_indexes(data, name, production, index);
    } catch (const Failure &) {
      e4set(session.vexa(), 0);
      const std::string why = messages_hold(e4text(err4_index))  ? ": it is damaged, or it is no index file"
                              : messages_hold(e4text(err4_open)) ? ": it is missing, or it cannot be read"
                                                                 : "";
      unopened.push_back(production ? "its production index cannot be opened" + why +
                                          " (vexa index --replace builds a new one)"
                                    : "the index file " + index + " cannot be opened" + why);
    }
  };
  attempt(true, "");
  if (!index_name.empty()) attempt(false, index_name);
  return data;
}

Report check_table(Session &session, const std::string &name, const std::string &index_name, DATA4 **opened) {
  std::vector<std::string> unopened;
  std::string note;
  DATA4 *data = open_table(session, name, index_name, unopened, note);
  if (opened) *opened = data;
  int32_t count;
  {
    ErrorAside pending(data->vexa);
    count = d4reccount(data);
  }
  Phases phases("checking " + name, count > 0 ? count : 0);
  return TableCheck(data, name, &phases, unopened, note).run();
}

void write_report(const Report &report) {
  for (const std::string &line : report.lines) out(line + "\n");
}

// How many problems a check found, for the last line of a check or a repair.
std::string problems_found(const Report &report, const std::string &name) {
  return name + ": " + plural(report.problems, "problem") + " found";
}

int run_check(const Args &args) {
  if (args.positional.size() != 1) throw UsageError("give one data file");
  const std::string &name = args.positional[0];
  Session session(false);
  const Report report = check_table(session, name, args.get("index"), nullptr);
  write_report(report);
  if (report.problems == 0) return exit_ok;
  std::fflush(stdout);
  const std::string mend =
      report.indexes_damaged && !report.records_missing ? "; vexa repair " + name + " rebuilds the indexes from the records" : "";
  std::fprintf(stderr, "vexa check: %s%s\n", problems_found(report, name).c_str(), mend.c_str());
  return exit_failure;
}

int run_repair(const Args &args) {
  if (args.positional.size() != 1) throw UsageError("give one data file");
  const std::string &name = args.positional[0];
  const std::string index_name = args.get("index");
  std::string rebuilt;
  {
    Session session(false);
    DATA4 *data = nullptr;
    const Report report = check_table(session, name, index_name, &data);
    write_report(report);
    if (report.problems == 0) {
      out("nothing to repair\n");
      return exit_ok;
    }
    if (report.read_only) throw Failure(problems_found(report, name) + ", but " + name + " is not writable for you; "
                                        "nothing was rebuilt");
    if (report.index_unopened)
      throw Failure(problems_found(report, name) + ": an index file that does not open cannot be rebuilt; nothing was "
                    "rebuilt");
    if (report.records_missing)
      throw Failure(problems_found(report, name) + ": records are missing from the data file, and its indexes cannot "
                    "be rebuilt without them; nothing was rebuilt");
    if (!report.indexes_damaged)
      throw Failure(problems_found(report, name) + ", none of them in an index: vexa repair rebuilds indexes only; "
                    "nothing was rebuilt");
    const std::vector<INDEX4 *> files = index_files(data);
    size_t tags = 0;
    for (INDEX4 *index : files) {
      tags += tags_of(index).size();
      rebuilt += (rebuilt.empty() ? "" : " and ") + index_file_name(index);
    }
    const int32_t count = d4reccount(data);
    {
      Phases phases("repairing " + name, count > 0 ? count : 0);
      phases.enter("rebuilding " + plural(static_cast<long>(tags), "tag") + " of " + rebuilt);
      const int16_t rc = d4reindex(data);
      if (rc == stat4_locked) throw Failure("cannot rebuild " + rebuilt + ": " + name + " is locked by another program");
      if (rc != 0 || e4code(session.vexa()) < 0) throw Failure("cannot rebuild " + rebuilt);
    }
    session.close(data, "cannot close " + name);
    out("rebuilt " + plural(static_cast<long>(tags), "tag") + " of " + rebuilt + " from the " +
        plural(count, "record") + " of " + name + "\n");
  }
  // Checked again as the files now stand.
  Session session(false);
  const Report after = check_table(session, name, index_name, nullptr);
  out("checked again:\n");
  write_report(after);
  if (after.problems == 0) return exit_ok;
  throw Failure(problems_found(after, name) + " after rebuilding " + rebuilt);
}

const std::vector<OptionSpec> options = {{"index", true, false}};

}  // namespace

const Command command_check = {"check", "check that a table's records, indexes and tags agree", check_help, options,
                               run_check};
const Command command_repair = {"repair", "rebuild the indexes of a table whose check fails", repair_help, options,
                                run_repair};

}  // namespace vexa_tool
