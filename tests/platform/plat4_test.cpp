// The default platform: names, sharing, byte-range locks, creation, renaming, text tables,
// message boxes and the fatal exit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/plat4.h"
#include "test_support.h"

using vexa::plat4_posix;
using vexa_test::read_file;
using vexa_test::TempDir;
using vexa_test::write_file;

namespace {

// Access and sharing are separate parts of a mode, combined with a bitwise or. The four pairs let
// a test change one part while the other stays the same.
constexpr int k_rw_shared = vexa::plat4_read_write | vexa::plat4_share_deny_none;
constexpr int k_rw_exclusive = vexa::plat4_read_write | vexa::plat4_share_exclusive;
constexpr int k_ro_shared = vexa::plat4_read_only | vexa::plat4_share_deny_none;
constexpr int k_ro_exclusive = vexa::plat4_read_only | vexa::plat4_share_exclusive;

TEST(Plat4Names, ResolvesEachComponentInAnyCase) {
  TempDir dir;
  std::filesystem::create_directories("Data/Sub");
  write_file("Data/Sub/People.DBF", "x");
  struct Case {
    const char *given, *resolved;
  } cases[] = {
      {"Data/Sub/People.DBF", "Data/Sub/People.DBF"},  // exact: unchanged
      {"DATA/SUB/PEOPLE.DBF", "Data/Sub/People.DBF"},
      {"data\\sub\\people.dbf", "Data/Sub/People.DBF"},  // backslashes
      {"C:data\\sub\\people.dbf", "Data/Sub/People.DBF"},  // drive, relative
      {"DATA/SUB/NEW.DBF", "Data/Sub/NEW.DBF"},          // missing last part keeps its spelling
      {"DATA/NONE/X.DBF", "Data/NONE/X.DBF"},
      {"./DATA//sub/People.dbf", "./Data/Sub/People.DBF"},
  };
  // Each component is matched on its own, so in "DATA/NONE/X.DBF" the first becomes "Data" while
  // the rest, which match nothing, keep their spelling.
  for (const Case &c : cases) EXPECT_EQ(vexa::plat4_resolve_name(c.given), c.resolved) << c.given;
  // Only the drive is dropped here: the slash behind it stays, so the result is an absolute path.
  std::string root = vexa::plat4_resolve_name(("c:" + dir.path() + "/DATA/sub/PEOPLE.dbf").c_str());
  EXPECT_EQ(root, dir.path() + "/Data/Sub/People.DBF");

  // The handle calls resolve names by the same rules, so callers may pass a name as given without
  // resolving it first.
  int hand = plat4_posix().open("DATA\\SUB\\PEOPLE.DBF", k_ro_shared);
  ASSERT_GE(hand, 0);
  EXPECT_EQ(plat4_posix().close(hand), 0);
  // The answer is a status and not a truth value: 0 means found, a negative number means missing.
  EXPECT_EQ(plat4_posix().exists("data/sub/people.dbf"), 0);
  EXPECT_LT(plat4_posix().exists("data/sub/nobody.dbf"), 0);

  // Only the spelling itself counts for plat4_exists_as_written.
  EXPECT_TRUE(vexa::plat4_exists_as_written("Data/Sub/People.DBF"));
  // Drive and backslashes are still translated for this check; what it refuses is a difference in
  // letter case, in a folder as much as in the last part.
  EXPECT_TRUE(vexa::plat4_exists_as_written("C:Data\\Sub\\People.DBF"));
  EXPECT_FALSE(vexa::plat4_exists_as_written("Data/Sub/PEOPLE.DBF"));
  EXPECT_FALSE(vexa::plat4_exists_as_written("data/Sub/People.DBF"));
  EXPECT_FALSE(vexa::plat4_exists_as_written(""));
}

TEST(Plat4Names, CreateKeepsTheSpellingOfTheFileItReplaces) {
  TempDir dir;
  write_file("Orders.dbf", "old contents");
  int hand = plat4_posix().create("ORDERS.DBF");
  ASSERT_GE(hand, 0);
  EXPECT_EQ(plat4_posix().write(hand, 0, "new", 3), 3);
  EXPECT_EQ(plat4_posix().close(hand), 0);
  // An exact match also shows that the old bytes were cut off: writing three bytes over "old
  // contents" without truncation would leave "new contents".
  EXPECT_EQ(read_file("Orders.dbf"), "new");
  // On a file system that ignores case the upper-case name exists too, but as the same file. Only
  // a second, distinct file fails this check.
  EXPECT_FALSE(std::filesystem::exists(dir.file("ORDERS.DBF")) &&
               !std::filesystem::equivalent(dir.file("ORDERS.DBF"), dir.file("Orders.dbf")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
}

TEST(Plat4Sharing, ExclusiveAndSharedOpensExcludeEachOther) {
  TempDir dir;
  write_file("a.dat", "abc");
  vexa::Platform &p = plat4_posix();
  int shared = p.open("a.dat", k_rw_shared);
  ASSERT_GE(shared, 0);
  int shared2 = p.open("a.dat", k_ro_shared);
  EXPECT_GE(shared2, 0) << "deny-none opens share";
  // Sharing decides here and not access: a read-only exclusive open is refused just like a
  // read-write one, as long as either shared handle is open.
  EXPECT_LT(p.open("a.dat", k_rw_exclusive), 0);
  EXPECT_EQ(vexa::plat4_errno(), vexa::plat4_err_locked);
  EXPECT_LT(p.open("a.dat", k_ro_exclusive), 0);
  p.close(shared);
  p.close(shared2);

  int exclusive = p.open("a.dat", k_ro_exclusive);
  ASSERT_GE(exclusive, 0);
  EXPECT_LT(p.open("a.dat", k_ro_shared), 0);
  EXPECT_LT(p.open("a.dat", k_rw_exclusive), 0);
  char buf[3];
  // The refused opens must not disturb the handle that holds the file.
  EXPECT_EQ(p.read(exclusive, 0, buf, 3), 3);
  p.close(exclusive);
  int again = p.open("a.dat", k_rw_exclusive);
  EXPECT_GE(again, 0) << "closing the handle ends its hold";
  p.close(again);
}

TEST(Plat4Sharing, ExclusiveOpenOfAFileThatCannotBeWritten) {
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not bind the superuser";
  TempDir dir;
  write_file("ro.dat", "abc");
  ASSERT_EQ(chmod("ro.dat", 0444), 0);
  vexa::Platform &p = plat4_posix();
  int hand = p.open("ro.dat", k_ro_exclusive);
  ASSERT_GE(hand, 0) << "falls back to a read-only handle";
  char buf[3];
  EXPECT_EQ(p.read(hand, 0, buf, 3), 3);
  EXPECT_LT(p.write(hand, 0, "x", 1), 0);
  p.close(hand);
  // A read-write request is not quietly turned into a read-only handle. It fails at the open, so
  // the caller does not find out at its first write.
  EXPECT_LT(p.open("ro.dat", k_rw_shared), 0);
  EXPECT_EQ(read_file("ro.dat"), "abc");
}

TEST(Plat4Sharing, CreateNeverTruncatesAFileOpenElsewhere) {
  TempDir dir;
  write_file("busy.dat", "precious");
  vexa::Platform &p = plat4_posix();
  int hand = p.open("busy.dat", k_rw_shared);
  ASSERT_GE(hand, 0);
  EXPECT_LT(p.create("busy.dat"), 0);
  // The refusal alone is not enough: a create that truncated while opening and looked for other
  // holders afterwards would fail too, but with the file already emptied.
  EXPECT_EQ(read_file("busy.dat"), "precious");
  p.close(hand);
  int made = p.create("busy.dat");
  ASSERT_GE(made, 0);
  EXPECT_EQ(p.length(made), 0);
  p.close(made);
  EXPECT_LT(p.create("nodir/x.dat"), 0);
  EXPECT_FALSE(std::filesystem::exists("nodir"));
}

TEST(Plat4Locks, HandlesExcludeEachOtherAndTheirOwnOverlaps) {
  TempDir dir;
  write_file("l.dat", "");
  vexa::Platform &p = plat4_posix();
  int a = p.open("l.dat", k_rw_shared);
  int b = p.open("l.dat", k_rw_shared);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // This is byte 0xEFFFFFF9, above 2 GiB, so offsets that pass through a signed 32-bit number
  // would go wrong.
  const uint64_t rec = 0xEFFFFFFEu - 5;
  EXPECT_EQ(p.lock(a, rec, 1), 0);
  EXPECT_LT(p.lock(b, rec, 1), 0);
  EXPECT_EQ(vexa::plat4_errno(), vexa::plat4_err_locked);
  // The range runs from 0x40000000 up to 0xEFFFFFFF and so covers the byte at 0xEFFFFFF9 that the
  // same handle locked before.
  EXPECT_LT(p.lock(a, 0x40000000u, 0xB0000000u), 0) << "a handle cannot lock a byte it holds";
  EXPECT_EQ(vexa::plat4_errno(), vexa::plat4_err_locked);
  EXPECT_EQ(p.lock(b, rec + 1, 1), 0) << "the neighbouring byte is free";
  EXPECT_EQ(p.lock(a, 0xFFFFFFFFu, 0xFFFFFFFFu), 0) << "ranges reach past 4 GiB";
  EXPECT_EQ(p.open("l.dat", k_rw_shared) >= 0, true) << "data locks leave the sharing byte alone";

  EXPECT_EQ(p.unlock(a, rec, 1), 0);
  EXPECT_EQ(p.lock(b, rec, 1), 0);
  // For fcntl a length of 0 means everything up to the end of the file, which would collide with
  // the bytes b holds. An empty range therefore has to be granted without such a request.
  EXPECT_EQ(p.lock(a, 0, 0), 0) << "an empty range is granted";
  p.close(b);
  EXPECT_EQ(p.lock(a, rec, 1), 0) << "closing b dropped only b's locks";
  p.close(a);
}

TEST(Plat4Locks, UnlockingPartOfARangeKeepsTheRest) {
  TempDir dir;
  write_file("l.dat", "");
  vexa::Platform &p = plat4_posix();
  int a = p.open("l.dat", k_rw_shared);
  int b = p.open("l.dat", k_rw_shared);
  ASSERT_EQ(p.lock(a, 100, 10), 0);
  // Of 100..109 this frees 103 and 104, which splits the lock in two: 100..102 and 105..109 stay
  // held.
  ASSERT_EQ(p.unlock(a, 103, 2), 0);
  EXPECT_EQ(p.lock(b, 103, 2), 0);
  EXPECT_LT(p.lock(b, 100, 1), 0);
  EXPECT_LT(p.lock(b, 109, 1), 0);
  EXPECT_LT(p.lock(a, 105, 1), 0) << "a still holds 105..109";
  EXPECT_EQ(p.lock(a, 110, 1), 0);
  p.close(a);
  p.close(b);
}

TEST(Plat4Files, PositionedTransfersLengthAndRename) {
  TempDir dir;
  vexa::Platform &p = plat4_posix();
  int h = p.create("f.dat");
  ASSERT_GE(h, 0);
  // Writing behind the end of the empty file leaves a gap of ten zero bytes, so the length becomes
  // 10 + 5 = 15.
  EXPECT_EQ(p.write(h, 10, "hello", 5), 5);
  EXPECT_EQ(p.length(h), 15);
  char buf[32] = {};
  // A read that crosses the end is short and not an error: 15 - 8 leaves 7 bytes, two of the gap
  // and the five of "hello". One that starts behind the end gives 0, and only a negative position
  // fails.
  EXPECT_EQ(p.read(h, 8, buf, 32), 7);
  EXPECT_EQ(std::memcmp(buf, "\0\0hello", 7), 0);
  EXPECT_EQ(p.read(h, 100, buf, 4), 0);
  EXPECT_LT(p.read(h, -1, buf, 4), 0);
  EXPECT_EQ(p.set_length(h, 3), 0);
  EXPECT_EQ(p.length(h), 3);
  EXPECT_EQ(p.commit(h), 0);
  EXPECT_EQ(p.sync(h), 0);
  EXPECT_EQ(p.close(h), 0);
  // No file may be opened between the first close and these two calls: the system could hand out
  // the same number again, and they would then succeed on the new file.
  EXPECT_LT(p.close(h), 0);
  EXPECT_LT(p.commit(h), 0);

  write_file("other.dat", "keep");
  // The target is resolved in any case as well, so "OTHER.DAT" collides with other.dat instead of
  // becoming a second file beside it.
  EXPECT_LT(p.rename("F.DAT", "OTHER.DAT"), 0) << "rename never replaces";
  EXPECT_EQ(vexa::plat4_errno(), EEXIST);
  EXPECT_EQ(read_file("other.dat"), "keep");
  EXPECT_EQ(p.rename("F.DAT", "g.dat"), 0);
  EXPECT_EQ(p.replace("g.dat", "other.dat"), 0);
  // The size tells the files apart: g.dat was cut to 3 bytes, while "keep" has 4.
  EXPECT_EQ(read_file("other.dat").size(), 3u);
  EXPECT_EQ(p.remove("OTHER.DAT"), 0);
  EXPECT_LT(p.remove("other.dat"), 0);
  EXPECT_LT(p.open(".", k_ro_shared), 0) << "a directory is not a file";
}

TEST(Plat4Text, CodePageTables) {
  struct Case {
    unsigned char oem, ansi;
  } oem[] = {{'A', 'A'}, {0x80, 0xC7}, {0x81, 0xFC}, {0x84, 0xE4}, {0x8E, 0xC4}, {0x94, 0xF6},
             {0x99, 0xD6}, {0x9A, 0xDC}, {0xA4, 0xF1}, {0xA5, 0xD1}, {0xE1, 0xDF}, {0x9C, 0xA3},
             {0xF8, 0xB0}, {0xFD, 0xB2}, {0xC4, '-'}, {0xB3, '|'}, {0xDB, '#'}, {0xFF, 0xA0}};
  for (const Case &c : oem) EXPECT_EQ(vexa::plat4_oem_to_ansi_char(c.oem), c.ansi) << int(c.oem);
  // The literal is split before the "e" because a hex escape takes in every hex digit that follows
  // it.
  char text[] = "Gr\x81\xE1" "e";
  vexa::plat4_oem_to_ansi(text);
  EXPECT_STREQ(text, "Gr\xFC\xDF" "e");

  // Upper case is no fixed distance away: 0xE4 goes down by 0x20, 0x9A by 0x10 and 0xFF by 0x60.
  // Bytes without a counterpart in the table, such as 0xF7 and 0xDF, stay as they are.
  struct Up {
    unsigned char low, up;
  } upper[] = {{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'1', '1'}, {0xE4, 0xC4}, {0xE9, 0xC9}, {0xFE, 0xDE},
               {0xF7, 0xF7}, {0xDF, 0xDF}, {0xB5, 0xB5}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E},
               {0xFF, 0x9F}, {0xC4, 0xC4}};
  for (const Up &c : upper) EXPECT_EQ(vexa::plat4_ansi_upper_char(c.low), c.up) << int(c.low);
  char word[] = "stra\xDF" "e \xE9t\xE9";
  vexa::plat4_ansi_upper(word);
  EXPECT_STREQ(word, "STRA\xDF" "E \xC9T\xC9");
}

TEST(Plat4Messages, BoxGoesToTheHandlerOrToStandardError) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(plat4_posix().message_box("VEXA ERROR", "Error #: -60\nOpening File\n", 0), 1);
  // The box writes title and text with a newline after each. This text already ends in one, so a
  // blank line follows; the next text has none and gets just one.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "VEXA ERROR\nError #: -60\nOpening File\n\n");
  ::testing::internal::CaptureStderr();
  plat4_posix().message_box("Error", "Could not create output window", 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error\nCould not create output window\n");

  std::string seen;
  auto handler = [](const char *title, const char *text, void *user) {
    *static_cast<std::string *>(user) = std::string(title) + ":" + text;
    // Without a handler the box answered 1, so a 0 can only have come from here.
    return 0;
  };
  EXPECT_EQ(vexa::plat4_message_handler(handler, &seen), nullptr);
  EXPECT_EQ(plat4_posix().message_box("T", "x", 0), 0) << "the handler's answer is returned";
  EXPECT_EQ(seen, "T:x");
  // Installing returns the handler that was there before, and the plus turns the lambda into a
  // function pointer to compare with. Removing it also matters because it was given the address of
  // the local string seen.
  EXPECT_EQ(vexa::plat4_message_handler(nullptr, nullptr), +handler);
}

TEST(Plat4Messages, FatalExitWritesItsTextAndEndsAbnormally) {
  // In this style the child runs the test program anew up to the death test instead of carrying on
  // from a bare fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(plat4_posix().fatal_exit("EXITING APPLICATION"), "EXITING APPLICATION");
}

TEST(Plat4Clock, TimeAndWaitForTheNextSecond) {
  vexa::Platform &p = plat4_posix();
  int64_t start = p.time_now();
  p.delay_next_second();
  EXPECT_GT(p.time_now(), start);
  vexa::Plat4Time t = p.local_time(p.time_now());
  EXPECT_GE(t.year, 2024);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
}

// A wait with a question asks it at short intervals: it ends as soon as the answer is yes, and
// otherwise when the next second has come.
TEST(Plat4Clock, WaitForTheNextSecondEndsEarlyWhenTheQuestionIsAnswered) {
  vexa::Platform &p = plat4_posix();
  p.delay_next_second();  // the waits below start early in a second
  struct Asked {
    int times = 0, yes_at = 0;
  };
  auto ready = [](void *arg) {
    Asked *asked = static_cast<Asked *>(arg);
    // The count goes up before the comparison, so yes_at 3 answers no, no, yes. With yes_at -1 the
    // count never matches and the wait runs its full length.
    return ++asked->times == asked->yes_at;
  };
  Asked third{0, 3};
  int64_t start = p.time_now();
  EXPECT_TRUE(p.delay_next_second_until(ready, &third));
  EXPECT_EQ(third.times, 3);
  EXPECT_EQ(p.time_now(), start) << "the third question comes within the second";

  Asked never{0, -1};
  start = p.time_now();
  EXPECT_FALSE(p.delay_next_second_until(ready, &never));
  EXPECT_GT(p.time_now(), start);
  EXPECT_GT(never.times, 10) << "asked again and again during the second";
}

TEST(Plat4Memory, BlocksAreZeroFilled) {
  unsigned char *block = static_cast<unsigned char *>(plat4_posix().alloc(65535));
  ASSERT_NE(block, nullptr);
  // One byte in every 4096 is sampled, the last at 61440, so the final byte of the block gets a
  // check of its own below.
  for (size_t i = 0; i < 65535; i += 4096) EXPECT_EQ(block[i], 0);
  EXPECT_EQ(block[65534], 0);
  EXPECT_EQ(plat4_posix().free(block), 0);
}

}  // namespace
