// Index files shared with other programs: the index lock across processes, the change check
// of readers without the lock (roots, tag table, blocks), the bounded restart of a walk that
// meets blocks another program is changing, and failing reads.
#include <functional>

#include "../data/data_fixture.h"
#include "index_fixture.h"
#include "platform/plat4.h"
#include "plat4_fault.h"

namespace {

using vexa::FaultPlatform;
using vexa::Plat4Op;
using vexa_test::read_file;
using vexa_test::write_file;

constexpr size_t kKeyLen = 100;

// The POSIX platform, with an action run at the first wait for the next second (when a walk
// restarts) and a clock that does not wait.
class RestartPlatform final : public vexa::Platform {
 public:
  explicit RestartPlatform(std::function<void()> on_wait) : on_wait_(std::move(on_wait)) {}
  int waits = 0;

  int open(const char *name, int mode) override { return base_.open(name, mode); }
  int create(const char *name) override { return base_.create(name); }
  int close(int hand) override { return base_.close(hand); }
  int64_t read(int hand, int64_t pos, void *buf, size_t len) override { return base_.read(hand, pos, buf, len); }
  int64_t write(int hand, int64_t pos, const void *buf, size_t len) override {
    return base_.write(hand, pos, buf, len);
  }
  int64_t length(int hand) override { return base_.length(hand); }
  int set_length(int hand, int64_t len) override { return base_.set_length(hand, len); }
  int commit(int hand) override { return base_.commit(hand); }
  int sync(int hand) override { return base_.sync(hand); }
  int exists(const char *name) override { return base_.exists(name); }
  int rename(const char *a, const char *b) override { return base_.rename(a, b); }
  int replace(const char *a, const char *b) override { return base_.replace(a, b); }
  int remove(const char *name) override { return base_.remove(name); }
  int lock(int hand, uint64_t pos, uint64_t len) override { return base_.lock(hand, pos, len); }
  int unlock(int hand, uint64_t pos, uint64_t len) override { return base_.unlock(hand, pos, len); }
  void *alloc(size_t size) override { return base_.alloc(size); }
  int free(void *block) override { return base_.free(block); }
  int64_t time_now() override { return now_; }
  vexa::Plat4Time local_time(int64_t seconds) override { return base_.local_time(seconds); }
  void delay_next_second() override {
    if (waits++ == 0 && on_wait_) on_wait_();
    now_++;
  }
  // The clock is this platform's own: a wait ends at once, as a plain one does here.
  bool delay_next_second_until(bool (*)(void *), void *) override {
    delay_next_second();
    return false;
  }
  int message_box(const char *title, const char *text, int modal) override {
    return base_.message_box(title, text, modal);
  }
  [[noreturn]] void fatal_exit(const char *text) override {
    base_.fatal_exit(text);
    __builtin_trap();
  }

 private:
  vexa::Platform &base_ = vexa::plat4_posix();
  std::function<void()> on_wait_;
  int64_t now_ = 1000000;
};

class SharedIndex : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    data = make_data("share", {{(char *)"KEY", 'C', kKeyLen, 0}, {(char *)"NUM", 'N', 6, 0}});
    ASSERT_NE(data, nullptr);
    INDEX4 *index = i4create(data, nullptr, tags);
    ASSERT_NE(index, nullptr) << joined();
    ASSERT_EQ(rebuild(index, {keys(100, 0)}), 0);
    ASSERT_EQ(i4close(index), 0);
    ASSERT_EQ(d4unlock(data), 0);  // creating the index locked the data file
    mdx = dir.file("SHARE.MDX");
  }

  // count entries with keys from first on, record numbers from 1.
  static Entries keys(int count, int first) {
    Entries out;
    for (int i = 0; i < count; i++) {
      char text[16];
      std::snprintf(text, sizeof text, "key%05d", first + i);
      out.push_back({i + 1, ckey(text, kKeyLen)});
    }
    return out;
  }
  INDEX4 *open_index() {
    INDEX4 *index = i4open(data, nullptr);
    EXPECT_NE(index, nullptr) << joined();
    return index;
  }
  // In a second process: opens the files, locks the index, runs fn on it, unlocks and closes.
  // 0 when all of it went well.
  static int other_program(const std::function<int(INDEX4 *)> &fn) {
    Child child([&](Child &) {
      VEXA4 other;
      d4init(&other);
      other.errors_silent = 1;
      DATA4 *d = d4open(&other, "SHARE");
      INDEX4 *index = d ? i4open(d, nullptr) : nullptr;
      if (!index || i4lock(index) != 0) return 10;
      int rc = fn(index);
      if (i4unlock(index) != 0 || i4close(index) != 0) rc = 11;
      d4close(d);
      d4init_undo(&other);
      return rc;
    });
    return child.finish();
  }
  // Writes SHARE.MDX anew with the tags and their entries, as another program could.
  static int made_anew(INDEX4 *index, TAG4INFO *tags, std::vector<Entries> per_tag) {
    INDEX4 *made = i4create(index->data, "NEW", tags);
    if (!made || rebuild(made, std::move(per_tag)) != 0 || i4close(made) != 0) return 1;
    write_file("SHARE.MDX", read_file("NEW.MDX"));
    return u4remove("NEW.MDX") == 0 ? 0 : 1;
  }
  TAG4INFO tags[2] = {{(char *)"K", (char *)"KEY", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  DATA4 *data = nullptr;
  std::string mdx;
};

TEST_F(SharedIndex, LockHeldByAnotherProcess) {
  INDEX4 *index = open_index();
  ASSERT_NE(index, nullptr);
  Child child(lock_holder("SHARE"));
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_signal());
  vexa.lock_tries = 1;
  EXPECT_EQ(i4lock(index), stat4_locked);
  EXPECT_EQ(index->file_locked, 0);
  child.signal();
  EXPECT_EQ(child.finish(), 0);
  EXPECT_EQ(i4lock(index), 0);
  EXPECT_EQ(index->file_locked, 1);
  EXPECT_EQ(i4unlock(index), 0);
}

TEST_F(SharedIndex, RefusedLockGivesUpAfterLockTries) {
  INDEX4 *index = open_index();
  ASSERT_NE(index, nullptr);
  FaultPlatform fault;
  fault.fake_clock(1000);
  fault.refuse_lock_at(1, 10);
  vexa::plat4_install(&fault);
  vexa.lock_tries = 3;
  EXPECT_EQ(i4lock(index), stat4_locked);
  EXPECT_EQ(fault.calls(Plat4Op::lock), 3);
  EXPECT_EQ(fault.delays(), 2);
  vexa::plat4_install(nullptr);
  EXPECT_EQ(index->file_locked, 0);
  EXPECT_EQ(vexa.error_code, 0);
}

TEST_F(SharedIndex, FailedAndShortBlockReads) {
  struct Case {
    const char *what;
    std::function<void(FaultPlatform &)> arm;
  } cases[] = {
      {"the root's number", [](FaultPlatform &f) { f.fail_read_at(1); }},
      {"the root block", [](FaultPlatform &f) { f.fail_read_at(2); }},
      {"a leaf", [](FaultPlatform &f) { f.fail_read_at(3); }},
      {"a short root block", [](FaultPlatform &f) { f.short_read_at(2, 100); }},
      {"a short leaf", [](FaultPlatform &f) { f.short_read_at(3, 1023); }},
  };
  for (const Case &c : cases) {
    INDEX4 *index = open_index();
    ASSERT_NE(index, nullptr);
    TAG4 *tag = i4tag(index, "K");
    {
      FaultPlatform fault;
      c.arm(fault);
      vexa::plat4_install(&fault);
      EXPECT_EQ(t4top(tag), -1) << c.what;
      vexa::plat4_install(nullptr);
    }
    EXPECT_EQ(vexa.error_code, err4_read) << c.what;
    EXPECT_NE(take_messages().find("SHARE.MDX"), std::string::npos) << c.what;
    EXPECT_EQ(walk(tag).size(), 100u) << c.what;
    EXPECT_EQ(i4close(index), 0);
  }
}

// A reader without the lock reads the roots again: the one it knew may now be the lower half
// of a split root, or a block another program freed.
TEST_F(SharedIndex, ReaderSeesAnotherProgramsRebuild) {
  INDEX4 *index = open_index();
  ASSERT_NE(index, nullptr);
  TAG4 *tag = i4tag(index, "K");
  ASSERT_EQ(walk(tag).size(), 100u);
  int32_t old_root = tag->header.root;
  EXPECT_EQ(other_program([](INDEX4 *i) { return rebuild(i, {keys(1000, 5000)}); }), 0);
  ASSERT_EQ(t4version_check(tag, 0), 0) << joined();
  EXPECT_NE(tag->header.root, old_root);
  Entries now = walk(tag);
  ASSERT_EQ(now.size(), 1000u);
  EXPECT_EQ(now.front().key, keys(1, 5000)[0].key);

  // And back to a small tree, whose root is where the big one had a branch.
  EXPECT_EQ(other_program([](INDEX4 *i) { return rebuild(i, {keys(3, 0)}); }), 0);
  ASSERT_EQ(i4version_check(index, 0), 0) << joined();
  EXPECT_EQ(walk(tag).size(), 3u);
  // Taking the lock reads them again too.
  EXPECT_EQ(other_program([](INDEX4 *i) { return rebuild(i, {keys(50, 0)}); }), 0);
  ASSERT_EQ(i4lock(index), 0);
  EXPECT_EQ(walk(tag).size(), 50u);
  ASSERT_EQ(i4unlock(index), 0);
}

// Another program that adds a tag (or rebuilds the file with its tag headers elsewhere)
// changes the tag table: the reader follows it, and the tags it holds stay valid.
TEST_F(SharedIndex, ReaderFollowsAChangedTagTable) {
  INDEX4 *index = open_index();
  ASSERT_NE(index, nullptr);
  TAG4 *k = i4tag(index, "K");
  ASSERT_EQ(walk(k).size(), 100u);
  // The same file made again with a tag in front of K and one behind it.
  TAG4INFO more[] = {{(char *)"FIRST", (char *)"NUM", nullptr, 0, 0},
                     {(char *)"K", (char *)"KEY", nullptr, 0, 0},
                     {(char *)"UPPERKEY", (char *)"UPPER(KEY)", nullptr, 0, 0},
                     {nullptr, nullptr, nullptr, 0, 0}};
  EXPECT_EQ(other_program([&](INDEX4 *i) { return made_anew(i, more, {{}, keys(7, 0), keys(2, 0)}); }), 0);
  ASSERT_EQ(i4version_check(index, 0), 0) << joined();
  ASSERT_EQ(index->tags.count, 3);
  EXPECT_EQ(l4first(&index->tags), i4tag(index, "FIRST"));
  EXPECT_EQ(i4tag(index, "K"), k);
  EXPECT_EQ(k->header_offset, 6 * 512);
  EXPECT_EQ(walk(k).size(), 7u);
  TAG4 *upper = i4tag(index, "UPPERKEY");
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(walk(upper).size(), 2u);
  EXPECT_EQ(walk(i4tag(index, "FIRST")).size(), 0u);

  // A table that lost a tag the reader holds leaves the index unusable, with the tag kept.
  TAG4INFO fewer[] = {{(char *)"K", (char *)"KEY", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  EXPECT_EQ(other_program([&](INDEX4 *i) { return made_anew(i, fewer, {}); }), 0);
  EXPECT_EQ(i4version_check(index, 0), err4_index);
  EXPECT_NE(take_messages().find("SHARE.MDX"), std::string::npos);
  EXPECT_EQ(index->tags.count, 3);
}

// A block another program is changing sends the walk back to the root after a wait; when it
// settles the walk goes on, and when it never does the file is reported corrupt after a
// bounded number of restarts. A file nobody else can change is reported corrupt at once.
TEST_F(SharedIndex, OutOfDateBlocksRestartTheWalkBoundedly) {
  const std::string good = read_file(mdx);
  // The first leaf's last key no longer matches its parent's key for it.
  INDEX4 *probe = open_index();
  ASSERT_NE(probe, nullptr);
  TAG4 *tag = i4tag(probe, "K");
  ASSERT_EQ(t4top(tag), 0);
  ASSERT_GE(tag->blocks.count, 2);
  int32_t leaf = t4block(tag)->block_no;
  ASSERT_EQ(i4close(probe), 0);
  std::string stale = good;
  size_t last_key = static_cast<size_t>(leaf) * 512 + 8 + 8 * 104 + 4;  // entry 8 of 9: the last
  stale[last_key] = 'x';

  {
    write_file(mdx, stale);
    RestartPlatform settles([&] { write_file(mdx, good); });
    vexa::plat4_install(&settles);
    INDEX4 *index = open_index();
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(walk(i4tag(index, "K")).size(), 100u) << joined();
    EXPECT_EQ(settles.waits, 1);
    EXPECT_EQ(i4close(index), 0);
    vexa::plat4_install(nullptr);
  }
  {
    write_file(mdx, stale);
    RestartPlatform never(nullptr);
    vexa::plat4_install(&never);
    INDEX4 *index = open_index();
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(t4top(i4tag(index, "K")), -1);
    EXPECT_EQ(never.waits, 3);
    vexa::plat4_install(nullptr);
    EXPECT_EQ(vexa.error_code, err4_index);
    std::string shown = take_messages();
    EXPECT_NE(shown.find("Corrupt index file"), std::string::npos) << shown;
    EXPECT_NE(shown.find("SHARE.MDX"), std::string::npos) << shown;
    i4close(index);
  }
  {
    RestartPlatform none(nullptr);
    vexa::plat4_install(&none);
    vexa.open_exclusive = 1;
    INDEX4 *index = open_index();
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(t4top(i4tag(index, "K")), -1);
    EXPECT_EQ(none.waits, 0);
    vexa::plat4_install(nullptr);
    EXPECT_EQ(vexa.error_code, err4_index);
    EXPECT_NE(take_messages().find("Corrupt index file"), std::string::npos);
    i4close(index);
    vexa.open_exclusive = 0;
  }
}

// Blocks that no writer could have left are refused whatever the checks: more keys than a
// block holds, an empty block below the root, children off the file's grid, a path deeper
// than any tree.
TEST_F(SharedIndex, ImpossibleBlocksAreNeverFollowed) {
  const std::string good = read_file(mdx);
  INDEX4 *probe = open_index();
  ASSERT_NE(probe, nullptr);
  TAG4 *tag = i4tag(probe, "K");
  ASSERT_EQ(t4top(tag), 0);
  std::vector<int32_t> path;
  for (B4BLOCK *b = static_cast<B4BLOCK *>(l4first(&tag->blocks)); b;
       b = static_cast<B4BLOCK *>(l4next(&tag->blocks, b)))
    path.push_back(b->block_no);
  ASSERT_EQ(i4close(probe), 0);
  ASSERT_GE(path.size(), 2u);
  const size_t root = static_cast<size_t>(path[0]) * 512, leaf = static_cast<size_t>(path.back()) * 512;
  struct Case {
    const char *what;
    std::function<void(std::string &)> patch;
  } cases[] = {
      {"more keys than keys_max", [=](std::string &b) { vexa::le4_put16(&b[leaf], 10); }},
      {"a key count that is negative", [=](std::string &b) { vexa::le4_put16(&b[leaf], 0xFFFF); }},
      {"an empty leaf below the root", [=](std::string &b) { vexa::le4_put16(&b[leaf], 0); }},
      {"a child off the grid", [=](std::string &b) { vexa::le4_put32(&b[root + 8], 9); }},
      {"a child past the end", [=](std::string &b) { vexa::le4_put32(&b[root + 8], 4000); }},
      {"a child in the header", [=](std::string &b) { vexa::le4_put32(&b[root + 8], 1); }},
      {"a root past the end", [=](std::string &b) { vexa::le4_put32(&b[4 * 512], 4000); }},
      {"a branch that is its own child", [=](std::string &b) { vexa::le4_put32(&b[root + 8], path[0]); }},
  };
  vexa.check_blocks = 0;
  for (const Case &c : cases) {
    std::string bytes = good;
    c.patch(bytes);
    write_file(mdx, bytes);
    for (int16_t exclusive : {1, 0}) {
      RestartPlatform clock(nullptr);
      vexa::plat4_install(&clock);
      vexa.open_exclusive = exclusive;
      INDEX4 *index = open_index();
      ASSERT_NE(index, nullptr) << c.what;
      EXPECT_EQ(t4top(i4tag(index, "K")), -1) << c.what << exclusive;
      // A shared file is given the restarts (fewer when the header read again is refused).
      if (exclusive) {
        EXPECT_EQ(clock.waits, 0) << c.what;
      } else {
        EXPECT_GE(clock.waits, 1) << c.what;
        EXPECT_LE(clock.waits, 3) << c.what;
      }
      vexa::plat4_install(nullptr);
      EXPECT_EQ(vexa.error_code, err4_index) << c.what;
      EXPECT_NE(take_messages().find("SHARE.MDX"), std::string::npos) << c.what;
      i4close(index);
      take_messages();
    }
  }
  vexa.open_exclusive = 0;
}

}  // namespace

namespace {

// Branches whose children are all one leaf make a run of equal keys without end; looking
// for an entry in it stops where the file's blocks could hold no more.
TEST_F(SharedIndex, SharedChildrenDoNotMakeAnEndlessRun) {
  INDEX4 *index = open_index();
  ASSERT_NE(index, nullptr);
  const std::string key = ckey("same", kKeyLen);
  Entries same;
  for (int i = 0; i < 100; i++) same.push_back({i + 1, key});
  ASSERT_EQ(i4lock(index), 0);
  ASSERT_EQ(rebuild(index, {same}), 0);
  ASSERT_EQ(i4unlock(index), 0);
  TAG4 *tag = i4tag(index, "K");
  ASSERT_EQ(t4top(tag), 0);
  ASSERT_EQ(tag->blocks.count, 3);
  std::vector<int32_t> path;
  for (B4BLOCK *b = static_cast<B4BLOCK *>(l4first(&tag->blocks)); b;
       b = static_cast<B4BLOCK *>(l4next(&tag->blocks, b)))
    path.push_back(b->block_no);
  ASSERT_EQ(i4close(index), 0);
  // The root: 9 keys, every child the first branch; the first branch: every child the first
  // leaf. 900 entries in a file of 18 blocks.
  std::string bytes = read_file(mdx);
  char *root = &bytes[static_cast<size_t>(path[0]) * 512];
  char *branch = &bytes[static_cast<size_t>(path[1]) * 512];
  vexa::le4_put16(root, 9);
  for (int i = 0; i <= 9; i++) {
    vexa::le4_put32(root + 8 + i * 104, static_cast<uint32_t>(path[1]));
    if (i < 9) std::memcpy(root + 12 + i * 104, key.data(), kKeyLen);
    vexa::le4_put32(branch + 8 + i * 104, static_cast<uint32_t>(path[2]));
  }
  write_file(mdx, bytes);

  vexa.open_exclusive = 1;
  index = open_index();
  ASSERT_NE(index, nullptr);
  tag = i4tag(index, "K");
  EXPECT_EQ(t4go(tag, key.data(), 5000), -1);
  EXPECT_EQ(vexa.error_code, err4_index);
  EXPECT_NE(take_messages().find("Corrupt index file"), std::string::npos);
  EXPECT_EQ(t4go(tag, key.data(), 3), 0);
}

}  // namespace
