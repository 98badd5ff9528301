// A table and its production index shared by several processes, as programs on a network share
// them: writers append and rewrite records under the library's locks while readers seek and
// walk; afterwards every tag holds exactly one entry per record. A writer killed at a random
// moment loses nothing it committed, and a check or a rebuild makes the tags exact again. A
// table another program changed behind the index's back is found out by the check and
// repaired by the rebuild, and Perl's index_dump lists what our walk lists.
//
// The table: ID C(10) (a unique tag; never changes once appended), NUM N(8), DAT D and VER
// N(6). NUM and DAT are worked out from ID and VER, so any record read shows whether it is
// whole; every rewrite increments VER under the record's lock.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "platform/plat4.h"
#include "plat4_fault.h"
#include "reindex_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using vexa_test::Child;

constexpr int kWriters = 8;
constexpr int kReaders = 2;
constexpr int kFirstRecords = 300;  // appended before the index is made: a tree of several levels
constexpr int kOpsPerWriter = 150;  // per round
constexpr int kRounds = 4;          // the first without a kill, the others with one

// The tags, in the order keys are changed: the unique tag last, so that its refusal of a
// rewrite finds the other two changed already and must put them back.
TAG4INFO kTags[] = {{(char *)"NUM", (char *)"NUM", nullptr, 0, 0},
                    {(char *)"DAT", (char *)"DAT", nullptr, 0, 0},
                    {(char *)"ID", (char *)"ID", nullptr, stat4_unique, 0},
                    {nullptr, nullptr, nullptr, 0, 0}};

// NUM and DAT of a record with the id at version ver: many records share a number (the
// numeric tag holds duplicates), dates over a century.
long num_of(const std::string &id, long ver) {
  unsigned long h = 2166136261u;
  for (char c : id) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return static_cast<long>((h + static_cast<unsigned long>(ver) * 7919u) % 3000u) - 1000;
}
std::string date_of(const std::string &id, long ver) {
  long n = num_of(id, ver + 17) + 1000;
  char text[16];
  std::snprintf(text, sizeof text, "%04ld%02ld%02ld", 1920 + n % 100, 1 + n / 100 % 12, 1 + n / 7 % 28);
  return text;
}

std::string trimmed(const char *text) {
  std::string s(text);
  s.erase(s.find_last_not_of(' ') + 1);
  s.erase(0, std::min(s.size(), s.find_first_not_of(' ')));
  return s;
}

// One record as read: its fields, and "" when NUM and DAT are those of ID and VER.
struct Row {
  std::string id, num, dat;
  long ver = 0;
};
Row row_of(DATA4 *data) {
  Row r;
  r.id = trimmed(f4str(d4field(data, "ID")));
  r.num = f4str(d4field(data, "NUM"));
  r.dat = f4str(d4field(data, "DAT"));
  r.ver = f4long(d4field(data, "VER"));
  return r;
}
bool whole(const Row &r) {
  return !r.id.empty() && std::atol(r.num.c_str()) == num_of(r.id, r.ver) && r.dat == date_of(r.id, r.ver);
}
void fill(DATA4 *data, const std::string &id, long ver) {
  f4assign(d4field(data, "ID"), id.c_str());
  f4assign_long(d4field(data, "VER"), static_cast<int32_t>(ver));
  f4assign_long(d4field(data, "NUM"), static_cast<int32_t>(num_of(id, ver)));
  f4assign(d4field(data, "DAT"), date_of(id, ver).c_str());
}

// ---- The other processes ----

// A process's own context on the shared table: single lock tries (a refusal is retried here
// after a short pause, as a program that does other work meanwhile would), messages sent to
// the test as "E title|text" lines.
class Program {
 public:
  Program(vexa_test::Child &self, unsigned seed) : self_(self), rng_(seed) {
    d4init(&vexa_);
    vexa_.lock_tries = 0;
    vexa_.unique_default = stat4_unique;  // a repeated id is refused, not left out of the tag
    e4message_handler(&Program::message, this);
    data_ = d4open(&vexa_, "SHARED");
  }
  ~Program() {
    if (data_) d4close(data_);
    d4init_undo(&vexa_);
    e4message_handler(nullptr, nullptr);
  }
  DATA4 *data() { return data_; }
  unsigned random(unsigned below) { return static_cast<unsigned>(rng_() % below); }
  void send(const std::string &line) { self_.send_text(line + "\n"); }
  int fail(int code, const std::string &why) {
    send("F " + why + " (error " + std::to_string(vexa_.error_code) + ")");
    return code;
  }
  // step() until it gives something other than stat4_locked.
  template <typename Step>
  int16_t retried(Step step) {
    int16_t rc;
    for (int tries = 0; (rc = step()) == stat4_locked && tries < 100000; tries++) {
      locked_++;
      usleep(20 + random(200));
    }
    return rc;
  }
  long locked() const { return locked_; }

 private:
  static int message(const char *title, const char *text, void *user) {
    std::string line = std::string("E ") + title + "|" + text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    static_cast<Program *>(user)->send(line);
    return 1;
  }
  vexa_test::Child &self_;
  std::mt19937 rng_;
  VEXA4 vexa_;
  DATA4 *data_ = nullptr;
  long locked_ = 0;
};

// Writer w: ops steps, each an append, a rewrite of any record, or a step a unique tag must
// refuse (an append or a rewrite repeating another record's id). What it committed is sent
// at once: "A rec id" for an append, "W rec ver" for a rewrite, "R" for a refusal seen. With
// die_at, the writer kills itself with SIGKILL just before it writes the die_at-th record it
// appends: the keys of that record are in the index file, the record is not.
int writer(vexa_test::Child &self, int w, int round, int ops, int die_at) {
  Program p(self, static_cast<unsigned>(1000 * round + w));
  DATA4 *data = p.data();
  if (!data) return p.fail(10, "open");
  vexa::FaultPlatform death;
  if (die_at > 0) {
    const size_t record_write = data->record_width + 1u;  // an appended record with its end mark
    death.before_write([record_write, die_at, appended = 0](int, int64_t, size_t len) mutable {
      if (len == record_write && ++appended == die_at) kill(getpid(), SIGKILL);
    });
    vexa::plat4_install(&death);
  }
  for (int op = 0, seq = 0; op < ops; op++) {
    unsigned kind = p.random(20);
    if (kind < 10 || kind == 19) {  // an append; 19 repeats an id
      bool repeat = kind == 19;
      std::string id = repeat ? "I" + std::to_string(1 + p.random(kFirstRecords))
                              : "W" + std::to_string(w) + "R" + std::to_string(round) + "S" + std::to_string(++seq);
      if (d4append_start(data, 0) != 0) return p.fail(11, "d4append_start");
      d4blank(data);
      fill(data, id, 0);
      int16_t rc = p.retried([&] { return d4append(data); });
      if (repeat) {
        if (rc != stat4_unique) return p.fail(12, "a repeated id appended: " + std::to_string(rc));
        p.send("R");
        continue;
      }
      if (rc != 0) return p.fail(13, "d4append " + std::to_string(rc));
      p.send("A " + std::to_string(d4recno(data)) + " " + id);
      continue;
    }
    // A rewrite of any record, read under its lock.
    bool repeat = kind == 18;
    int32_t count = d4reccount(data);
    if (count < 1) return p.fail(14, "d4reccount");
    int32_t rec = 1 + static_cast<int32_t>(p.random(static_cast<unsigned>(count)));
    if (p.retried([&] { return d4lock(data, rec); }) != 0) return p.fail(15, "d4lock");
    if (d4go(data, rec) != 0) return p.fail(16, "d4go " + std::to_string(rec));
    Row before = row_of(data);
    if (!whole(before)) return p.fail(17, "record " + std::to_string(rec) + " is not whole");
    fill(data, before.id, before.ver + 1);
    if (repeat) f4assign(d4field(data, "ID"), before.id == "I1" ? "I2" : "I1");
    int16_t rc = p.retried([&] { return d4write(data, rec); });
    if (repeat) {
      if (rc != stat4_unique) return p.fail(18, "a repeated id written: " + std::to_string(rc));
      if (d4refresh_record(data) != 0 || row_of(data).ver != before.ver) return p.fail(19, "refused write");
      p.send("R");
      continue;
    }
    if (rc != 0) return p.fail(20, "d4write " + std::to_string(rc));
    p.send("W " + std::to_string(rec) + " " + std::to_string(before.ver + 1));
  }
  if (d4unlock(data) != 0) return p.fail(21, "d4unlock");
  p.send("L " + std::to_string(p.locked()));
  return 0;
}

// Whether key a stands before b in the tag (strictly, for a unique tag), as the tag compares.
bool in_order(TAG4 *tag, const std::string &a, const std::string &b) {
  int c = tag->compare(a.data(), b.data(), static_cast<uint16_t>(tag->header.key_len));
  return tag->header.unique_flag ? c < 0 : c <= 0;
}

// Walks the tag from top to end with d4skip: the number of records, or -1 when a key stood
// out of order or a step failed (why says which), -2 when stop said so before a step. The ID
// tag's records must carry the key's id (ids never change).
long walk_in_order(DATA4 *data, TAG4 *tag, std::string *why, const std::function<bool()> &stop = nullptr) {
  d4tag_select(data, tag);
  const bool ids = std::string(tag->alias) == "ID";
  std::string last;
  long n = 0;
  int16_t rc = d4top(data);
  for (; rc == 0 && !d4eof(data); rc = d4skip(data, 1), n++) {
    if (stop && stop()) return -2;
    std::string key(t4key(tag), static_cast<size_t>(tag->header.key_len));
    if (n > 0 && !in_order(tag, last, key)) {
      *why = std::string(tag->alias) + ": entry " + std::to_string(n) + " out of order";
      return -1;
    }
    if (ids && trimmed(key.c_str()) != row_of(data).id) {
      *why = "ID: record " + std::to_string(d4recno(data)) + " has id " + row_of(data).id + " under key " + key;
      return -1;
    }
    last = key;
  }
  if (rc != stat4_eof) {
    *why = std::string(tag->alias) + ": walk ended with " + std::to_string(rc);
    return -1;
  }
  return n;
}

// Reader r until the test signals: seeks of ids that exist and of numbers, and walks of every
// tag, by turns under the index lock and without any lock. Under the index lock the tags stand
// still and every entry names a record in the file (an append holds the lock until its record
// and count are written): every seek finds its record, a number found is the number sought,
// and a walk is in order with one ID entry per counted record. Without a lock a seek may miss
// while another program splits the block it is reading, and a walk may stop at the entry of
// a record whose append is under way or follow a record whose key moved: those are counted
// ("O" lines), not failures. Sends "S locked seeks", "K locked walks" and "U unlocked walks,
// of them failed, unlocked seeks, of them missed" at the end.
int reader(vexa_test::Child &self, int r, int round, pid_t parent) {
  Program p(self, static_cast<unsigned>(7777 * round + r));
  DATA4 *data = p.data();
  if (!data) return p.fail(30, "open");
  TAG4 *id_tag = d4tag(data, "ID"), *num_tag = d4tag(data, "NUM");
  if (!id_tag || !num_tag) return p.fail(31, "tags");
  long seeks = 0, locked_walks = 0, free_walks = 0, free_faults = 0, free_seeks = 0, free_misses = 0;
  // Told to stop (the signal is taken once). Without a lock a step on an index a killed
  // writer damaged waits up to a few seconds before it reports the damage: a walk stops at once.
  bool stopped = false;
  auto stop = [&] { return stopped || (stopped = self.wait_signal(0)); };
  for (long step = 0; !stop(); step++) {
    if (getppid() != parent) return p.fail(42, "the test ended first");
    if (step % 48 != 47) {
      int32_t count = d4reccount(data);
      if (count < 1) return p.fail(32, "d4reccount");
      int32_t rec = 1 + static_cast<int32_t>(p.random(static_cast<unsigned>(count)));
      d4tag_select(data, nullptr);
      if (d4go(data, rec) != 0) return p.fail(33, "d4go");
      Row row = row_of(data);
      const std::string padded = f4str(d4field(data, "ID"));
      if (!whole(row)) return p.fail(34, "record " + std::to_string(rec) + " is not whole");
      // By turns under the index lock (the seek must find the record) and without any lock
      // (a miss is counted).
      const bool locked = step % 2 == 1;
      if (locked && p.retried([&] { return d4lock_index(data); }) != 0) return p.fail(43, "d4lock_index");
      d4tag_select(data, id_tag);
      int16_t rc = d4seek(data, padded.c_str());
      if (rc != 0 || d4recno(data) != rec || row_of(data).id != row.id) {
        std::string why = "seek of " + row.id + ": " + std::to_string(rc) + " at " + std::to_string(d4recno(data)) +
                          " for " + std::to_string(rec);
        if (locked) return p.fail(35, why);
        free_misses++;
        p.send("O " + why);
        e4set(p.data()->vexa, 0);
      }
      d4tag_select(data, num_tag);
      rc = d4seek_double(data, std::atof(row.num.c_str()));
      if (rc == 0 && std::atol(row_of(data).num.c_str()) != std::atol(row.num.c_str()))
        return p.fail(36, "seek of number " + row.num + " found " + row_of(data).num);
      if (rc < 0 && locked) return p.fail(37, "seek of number " + std::to_string(rc));
      if (rc < 0) {
        free_misses++;
        p.send("O seek of number " + row.num + ": " + std::to_string(rc));
        e4set(p.data()->vexa, 0);
      }
      if (locked && d4unlock_index(data) != 0) return p.fail(44, "d4unlock_index");
      (locked ? seeks : free_seeks)++;
      continue;
    }
    std::string why;
    if ((step / 48) % 2 == 0) {
      if (p.retried([&] { return d4lock_index(data); }) != 0) return p.fail(38, "d4lock_index");
      int32_t count = d4reccount(data);
      for (TAG4 *tag = d4tag_next(data, nullptr); tag; tag = d4tag_next(data, tag)) {
        long n = walk_in_order(data, tag, &why);
        if (n < 0) return p.fail(39, "locked walk: " + why);
        if (tag == id_tag && n != count)
          return p.fail(40, "ID holds " + std::to_string(n) + " entries for " + std::to_string(count) + " records");
      }
      if (d4unlock_index(data) != 0) return p.fail(41, "d4unlock_index");
      locked_walks++;
    } else {
      for (TAG4 *tag = d4tag_next(data, nullptr); tag; tag = d4tag_next(data, tag)) {
        why.clear();
        long n = walk_in_order(data, tag, &why, stop);
        if (n == -2) break;
        if (n < 0) {
          free_faults++;
          p.send("O " + why);
          e4set(p.data()->vexa, 0);
        }
      }
      free_walks++;
    }
  }
  p.send("S " + std::to_string(seeks));
  p.send("K " + std::to_string(locked_walks));
  p.send("U " + std::to_string(free_walks) + " " + std::to_string(free_faults) + " " + std::to_string(free_seeks) +
         " " + std::to_string(free_misses));
  return 0;
}

// ---- The test ----

class SharedKeys : public ReindexTest {
 protected:
  // SHARED.DBF with kFirstRecords records ("I1"...) and its production index.
  void make_table() {
    DATA4 *data = make_data("SHARED", {{(char *)"ID", 'C', 10, 0},
                                       {(char *)"NUM", 'N', 8, 0},
                                       {(char *)"DAT", 'D', 8, 0},
                                       {(char *)"VER", 'N', 6, 0}});
    ASSERT_NE(data, nullptr);
    for (int i = 1; i <= kFirstRecords; i++) {
      ASSERT_EQ(d4append_start(data, 0), 0);
      d4blank(data);
      fill(data, "I" + std::to_string(i), 0);
      ASSERT_EQ(d4append(data), 0) << joined();
    }
    INDEX4 *index = i4create(data, nullptr, kTags);
    ASSERT_NE(index, nullptr) << joined();
    close_data(data);
  }

  // Every tag holds exactly one entry per record, with the key worked out here from the
  // record's fields, in the tag's order.
  void expect_exact(DATA4 *data, const std::string &what) {
    std::vector<Person> rows;  // NAME: ID, AMOUNT: NUM, WHEN: DAT
    d4tag_select(data, nullptr);
    for (int32_t rec = 1; rec <= d4reccount(data); rec++) {
      ASSERT_EQ(d4go(data, rec), 0) << what;
      Row r = row_of(data);
      rows.push_back({r.id, r.num, r.dat, "", false});
    }
    struct Kind {
      const char *tag;
      Want want;
    } kinds[] = {
        {"NUM", {[](const Person &p) { return bcd_key(p.amount); }, [](const Person &p) { return number_of(p.amount); }}},
        {"DAT", {[](const Person &p) { return date_key(p.when); }, [](const Person &p) { return day_number(p.when); }}},
        {"ID", {[](const Person &p) { return text_key(p.name, 10); }}},
    };
    for (const Kind &k : kinds) {
      TAG4 *tag = d4tag(data, k.tag);
      ASSERT_NE(tag, nullptr);
      Entries want = expected(rows, k.want), got = walk(tag);
      // Equal keys stand in reverse order of addition: compare the entries of each key as a set.
      auto by_key_then_rec = [&](Entries e) {
        std::stable_sort(e.begin(), e.end(), [&](const Entry &a, const Entry &b) {
          int c = tag->compare(a.key.data(), b.key.data(), static_cast<uint16_t>(tag->header.key_len));
          return c != 0 ? c < 0 : a.rec < b.rec;
        });
        return e;
      };
      for (size_t i = 1; i < got.size(); i++)
        ASSERT_TRUE(in_order(tag, got[i - 1].key, got[i].key)) << what << ": " << k.tag << " entry " << i;
      expect_entries(by_key_then_rec(got), want, what + ": " + k.tag);
    }
  }

  // Every tag as Perl's index_dump lists it equals our walk, entry by entry.
  void expect_index_dump_agrees(DATA4 *data) {
    if (vexa_test::run_command("command -v index_dump >/dev/null 2>&1") != 0) return;
    ASSERT_EQ(d4update(data), 0);
    INDEX4 *index = static_cast<INDEX4 *>(l4first(&data->indexes));
    for (TAG4 *tag = d4tag_next(data, nullptr); tag; tag = d4tag_next(data, tag)) {
      Entries ours = walk(tag);
      Entries theirs = index_dump(index->file.name, tag->alias, static_cast<size_t>(tag->header.key_len));
      ASSERT_EQ(theirs.size(), ours.size()) << tag->alias;
      for (size_t i = 0; i < ours.size(); i++) {
        ASSERT_EQ(theirs[i].rec, ours[i].rec) << tag->alias << " entry " << i;
        ASSERT_EQ(theirs[i].key, ours[i].key) << tag->alias << " entry " << i;
      }
    }
  }

  // The log lines of one process.
  static std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  struct RoundResult {
    bool checked_clean = false;  // d4check passed without a rebuild
    long seeks = 0, locked_walks = 0, free_walks = 0, free_faults = 0, free_seeks = 0, free_misses = 0;
    long refusals = 0, lock_waits = 0;
    std::string notes;
  };

  // One round: the writers and readers run; in a kill round writer `victim` is killed after
  // it committed a random number of steps, or, with self_kill, kills itself between the keys
  // and the record of an append. Then the table is opened and checked.
  void run_round(int round, int victim, bool self_kill, RoundResult *result) {
    std::vector<std::unique_ptr<Child>> writers, readers;
    const pid_t parent = getpid();
    for (int w = 0; w < kWriters; w++) {
      const int die_at = self_kill && w == victim ? 5 : 0;
      writers.push_back(std::make_unique<Child>(
          [w, round, die_at](Child &self) { return writer(self, w, round, kOpsPerWriter, die_at); }));
    }
    for (int r = 0; r < kReaders; r++)
      readers.push_back(
          std::make_unique<Child>([r, round, parent](Child &self) { return reader(self, r, round, parent); }));
    std::vector<std::string> logs(kWriters), reads(kReaders);
    std::mt19937 rng(static_cast<unsigned>(round * 31 + 7));
    const size_t kill_after = victim >= 0 && !self_kill ? 5 + rng() % (kOpsPerWriter - 10) : SIZE_MAX;
    bool killed = false;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    for (;;) {
      bool running = false;
      for (int w = 0; w < kWriters; w++) {
        while (writers[w]->receive_text(&logs[w], 0)) {
        }
        writers[w]->finish(Clock::now());
        if (!writers[w]->done()) running = true;
      }
      for (int r = 0; r < kReaders; r++)
        while (readers[r]->receive_text(&reads[r], 0)) {
        }
      if (victim >= 0 && !killed && lines_of(logs[victim]).size() >= kill_after) {
        usleep(rng() % 400);  // somewhere inside the next step
        writers[victim]->kill_now();
        killed = true;
      }
      if (!running || Clock::now() > deadline) break;
      usleep(500);
    }
    for (auto &r : readers) r->signal();
    // How the others ended is judged once the check has said whether the kill left damage.
    std::vector<std::pair<std::string, int>> ended;  // what and how, with the log
    for (int r = 0; r < kReaders; r++) {
      int status = readers[r]->finish(deadline);
      while (readers[r]->receive_text(&reads[r], 0)) {
      }
      ended.push_back({"reader " + std::to_string(r) + ":\n" + reads[r], status});
    }
    for (int w = 0; w < kWriters; w++) {
      int status = writers[w]->finish(deadline);
      while (writers[w]->receive_text(&logs[w], 0)) {
      }
      if (w == victim) {
        EXPECT_EQ(status, -1) << "writer " << w << " was to be killed";
        continue;
      }
      ended.push_back({"writer " + std::to_string(w) + ":\n" + logs[w], status});
    }

    // What the logs say was committed.
    std::map<int32_t, std::string> appended;  // record: id
    std::map<int32_t, long> version;          // record: highest version written
    std::map<int32_t, std::set<long>> written;  // record: the versions written
    long appends = 0;
    for (int w = 0; w < kWriters; w++) {
      for (const std::string &line : lines_of(logs[w])) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "A") {
          int32_t rec;
          std::string id;
          in >> rec >> id;
          EXPECT_TRUE(appended.emplace(rec, id).second) << "record " << rec << " appended twice";
          appends++;
        } else if (kind == "W") {
          int32_t rec;
          long ver;
          in >> rec >> ver;
          // A record is rewritten under its lock, from what it holds: no version twice.
          EXPECT_TRUE(written[rec].insert(ver).second) << "record " << rec << ": version " << ver << " written twice";
          version[rec] = std::max(version[rec], ver);
        } else if (kind == "R") {
          result->refusals++;
        } else if (kind == "L") {
          long n;
          in >> n;
          result->lock_waits += n;
        }
      }
    }
    for (int r = 0; r < kReaders; r++) {
      for (const std::string &line : lines_of(reads[r])) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        long a = 0, b = 0;
        if (kind == "S") in >> a, result->seeks += a;
        if (kind == "K") in >> a, result->locked_walks += a;
        long c = 0, d = 0;
        if (kind == "U") {
          in >> a >> b >> c >> d;
          result->free_walks += a, result->free_faults += b, result->free_seeks += c, result->free_misses += d;
        }
        if ((kind == "O" || kind == "E") && result->notes.size() < 1500) result->notes += line + "\n";
      }
    }

    // The table still opens; the check passes, or the rebuild makes it pass.
    const std::string what = "round " + std::to_string(round);
    DATA4 *data = open_data("SHARED");
    ASSERT_NE(data, nullptr) << what << joined();
    int16_t rc = d4check(data);
    result->checked_clean = rc == 0;
    if (rc != 0) {
      EXPECT_GE(victim, 0) << what << ": the check failed without a kill: " << joined();
      result->notes += "check: " + take_messages() + "\n";
      ASSERT_EQ(d4reindex(data), 0) << what << joined();
      ASSERT_EQ(d4check(data), 0) << what << joined();
    }
    ASSERT_EQ(d4unlock(data), 0);
    // Entries the killed writer left (keys of a record it never wrote, blocks half written)
    // may stop the others before the rebuild; without such damage every one ends well.
    for (const auto &[who, status] : ended) {
      if (status == 0) continue;
      if (result->checked_clean || victim < 0)
        ADD_FAILURE() << what << ": " << who;
      else
        result->notes += "after the kill, " + who.substr(0, who.find(':')) + " ended with " + std::to_string(status) + "\n";
    }

    // Nothing committed is lost: every record is whole, ids are distinct, appended records
    // carry their ids and at least the version last written.
    int32_t count = d4reccount(data);
    std::set<std::string> ids;
    d4tag_select(data, nullptr);
    for (int32_t rec = 1; rec <= count; rec++) {
      ASSERT_EQ(d4go(data, rec), 0) << what;
      Row row = row_of(data);
      ASSERT_TRUE(whole(row)) << what << ": record " << rec << " " << d4record(data);
      EXPECT_TRUE(ids.insert(row.id).second) << what << ": id " << row.id << " twice";
      auto a = appended.find(rec);
      if (a != appended.end()) {
        EXPECT_EQ(row.id, a->second) << what << ": record " << rec;
      }
      auto v = version.find(rec);
      if (v == version.end()) continue;
      if (victim < 0)
        EXPECT_EQ(row.ver, v->second) << what << ": record " << rec;
      else
        EXPECT_GE(row.ver, v->second) << what << ": record " << rec;
    }
    // Every append committed is counted, and only a killed writer's last one may be uncounted
    // in its log.
    EXPECT_GE(count, records_before + appends) << what;
    EXPECT_LE(count, records_before + appends + (victim >= 0 ? 1 : 0)) << what;
    records_before = count;
    expect_exact(data, what);
    close_data(data);
  }

  int32_t records_before = kFirstRecords;
};

TEST_F(SharedKeys, WritersAndReadersOfOneTableKeepEveryTagExact) {
  make_table();
  ASSERT_FALSE(HasFatalFailure());
  std::string report;
  int clean_after_kill = 0, rebuilt_after_kill = 0;
  for (int round = 0; round < kRounds; round++) {
    // Round 1: a writer dies between the keys and the record of an append, which leaves
    // entries of a record that is not in the file (or is another's): the check must fail
    // and the rebuild repair it. The later rounds kill a writer wherever it is.
    const int victim = round == 0 ? -1 : round % kWriters;
    const bool self_kill = round == 1;
    RoundResult result;
    run_round(round, victim, self_kill, &result);
    ASSERT_FALSE(HasFatalFailure()) << "round " << round;
    if (self_kill) {
      EXPECT_FALSE(result.checked_clean) << "the keys of a record never written went unnoticed";
    }
    if (victim >= 0 && !self_kill) (result.checked_clean ? clean_after_kill : rebuilt_after_kill)++;
    if (result.checked_clean) {
      EXPECT_GT(result.seeks, 0) << "round " << round;
    }
    EXPECT_GT(result.refusals, 0) << "round " << round;
    report += "round " + std::to_string(round) +
              (self_kill ? " (a writer died inside an append)" : victim >= 0 ? " (a writer killed)" : "") + ": check " +
              (result.checked_clean ? "clean" : "failed, rebuilt") + ", " + std::to_string(result.seeks) +
              " locked seeks, " + std::to_string(result.free_seeks) + " unlocked seeks (" +
              std::to_string(result.free_misses) + " missed), " + std::to_string(result.locked_walks) + " locked walks, " +
              std::to_string(result.free_walks) + " unlocked walks (" + std::to_string(result.free_faults) +
              " out of order or failed), " + std::to_string(result.refusals) + " unique refusals, " +
              std::to_string(result.lock_waits) + " lock waits\n" + result.notes;
  }
  std::printf("%s", report.c_str());

  // Perl's index_dump lists every tag entry by entry as our walk does.
  DATA4 *data = open_data("SHARED");
  ASSERT_NE(data, nullptr);
  expect_index_dump_agrees(data);

  // python3-dbf changes a key of record 5 and appends a record, knowing nothing of the index:
  // the check finds it out, and the rebuild makes every tag exact again.
  close_data(data);
  if (vexa_test::run_command("/usr/bin/python3 -c 'import dbf' >/dev/null 2>&1") != 0) {
    std::printf("python3-dbf is not installed: the change behind the index is not tried\n");
    return;
  }
  ASSERT_EQ(vexa_test::run_command("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/index/peer_change.py '" +
                                   dir.file("SHARED.DBF") + "' set:5:ID=PY5,NUM=4321 append:ID=PYNEW,NUM=7,DAT=20010203"),
            0);
  data = open_data("SHARED");
  ASSERT_NE(data, nullptr);
  EXPECT_NE(d4check(data), 0);
  std::string said = take_messages();
  EXPECT_NE(said, "");
  std::printf("the check after python3-dbf: %s\n", said.c_str());
  ASSERT_EQ(d4reindex(data), 0) << joined();
  EXPECT_EQ(d4check(data), 0) << joined();
  expect_exact(data, "after python3-dbf");
  d4tag_select(data, d4tag(data, "ID"));
  EXPECT_EQ(d4seek(data, "PYNEW"), 0);
  EXPECT_EQ(d4recno(data), d4reccount(data));
  expect_index_dump_agrees(data);
  RecordProperty("kills_clean", clean_after_kill);
  RecordProperty("kills_rebuilt", rebuilt_after_kill);
}

// An append keeps the index locks from its keys until its record and count are written: a
// program asking for the index lock meanwhile is refused, and once it has the lock every
// entry it meets names a record in the file.
TEST_F(SharedKeys, AnAppendHoldsTheIndexLockUntilItsRecordIsWritten) {
  make_table();
  ASSERT_FALSE(HasFatalFailure());
  Child appender([](Child &self) {
    VEXA4 other;
    d4init(&other);
    DATA4 *d = d4open(&other, "SHARED");
    if (!d || d4append_start(d, 0) != 0) return 1;
    d4blank(d);
    fill(d, "NEW", 0);
    // The write of the record with its end mark waits for the test.
    const size_t record_write = d->record_width + 1u;
    bool paused = false;
    vexa::FaultPlatform pause;
    pause.before_write([&](int, int64_t, size_t len) {
      if (paused || len != record_write) return;
      paused = true;
      self.signal();
      self.wait_signal();
    });
    vexa::plat4_install(&pause);
    int16_t rc = d4append(d);
    vexa::plat4_install(nullptr);
    d4close(d);
    d4init_undo(&other);
    return rc == 0 && paused ? 0 : 2;
  });
  ASSERT_TRUE(appender.wait_signal(30000));
  DATA4 *data = open_data("SHARED");
  ASSERT_NE(data, nullptr);
  vexa.lock_tries = 0;
  EXPECT_EQ(d4lock_index(data), stat4_locked);  // the keys of record 301 are in, the record not
  appender.signal();
  EXPECT_EQ(appender.finish(), 0);
  ASSERT_EQ(d4lock_index(data), 0);
  EXPECT_EQ(d4reccount(data), kFirstRecords + 1);
  for (TAG4 *tag = d4tag_next(data, nullptr); tag; tag = d4tag_next(data, tag)) {
    std::string why;
    EXPECT_EQ(walk_in_order(data, tag, &why), kFirstRecords + 1) << why << joined();
  }
  EXPECT_EQ(d4unlock(data), 0);
}

}  // namespace
