// File access through FILE4: open and create settings, transfers, closing, temporary
// files and replacement.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "file_fixture.h"

using vexa_test::read_file;
using vexa_test::write_file;

namespace {

// The last line is the system's own text for ENOENT, so the comparison covers the platform's
// reason as well as the library's wording.
const char *k_open_failure = "VEXA ERROR|Error #:  -60\nOpening File\nFile Name:\nmissing.dat\nNo such file or directory\n";

TEST_F(FileTest, OpenFailureIsReportedOrLeftAsStatus) {
  FILE4 file;
  EXPECT_EQ(file4open(&file, &vexa, "missing.dat", 0), err4_open);
  EXPECT_EQ(take_message(), k_open_failure);
  EXPECT_EQ(file.hand, -1);
  EXPECT_EQ(file4open(&file, &vexa, "missing.dat", 0), -1) << "error_code is sticky";
  EXPECT_TRUE(messages.empty());
  // The negative code left by the failed open must be cleared here, or the next open would return
  // -1 without reaching the setting under test.
  e4set(&vexa, 0);

  vexa.report_open_error = 0;
  EXPECT_EQ(file4open(&file, &vexa, "missing.dat", 0), stat4_no_open);
  EXPECT_EQ(vexa.error_code, stat4_no_open);
  EXPECT_TRUE(messages.empty());
  write_file("there.dat", "abc");
  // The open starts with stat4_no_open still in error_code, and its success sets the code back to
  // 0. The last argument 1 goes with name_allocated being 1; the opens that pass 0 leave it 0.
  EXPECT_EQ(file4open(&file, &vexa, "there.dat", 1), 0) << "a positive status does not block";
  EXPECT_EQ(vexa.error_code, 0);
  EXPECT_EQ(file4open_test(&file), 1);
  EXPECT_EQ(file.name_allocated, 1);
  EXPECT_STREQ(file.name, "there.dat");
  EXPECT_EQ(file4close(&file), 0);
}

// Each row pairs the two settings with the flags the opened file must carry. The last row shows
// that read-only needs exactly 1: a setting of 2 opens the file with is_read_only 0.
TEST_F(FileTest, OpenSettingsGiveTheModeFlags) {
  write_file("m.dat", "abc");
  struct Case {
    int16_t read_only, exclusive;
    int8_t is_read_only, is_exclusive;
  } cases[] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}, {1, 1, 1, 1}, {2, 0, 0, 0}};
  for (const Case &c : cases) {
    vexa.open_read_only = c.read_only;
    vexa.open_exclusive = c.exclusive;
    FILE4 file;
    ASSERT_EQ(file4open(&file, &vexa, "m.dat", 0), 0) << joined();
    EXPECT_EQ(file.is_read_only, c.is_read_only) << c.read_only;
    EXPECT_EQ(file.is_exclusive, c.is_exclusive) << c.exclusive;
    EXPECT_EQ(file.on_disk, 1);
    EXPECT_EQ(file.name_allocated, 0);
    EXPECT_EQ(file4len(&file), 3);
    EXPECT_EQ(file4close(&file), 0);
  }
}

TEST_F(FileTest, ReadOnlyFileRefusesChanges) {
  write_file("r.dat", "abcdef");
  vexa.open_read_only = 1;
  FILE4 file, other;
  open_file(&file, "r.dat");
  vexa.open_read_only = 0;
  // Opened after the setting is back to 0, so this handle is writable and the refused replacement
  // below can only be due to the read-only target.
  open_file(&other, "r.dat");
  EXPECT_EQ(file4write(&file, 0, "x", 1), err4_parm);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #: -930\nUnexpected Parameter\nAttempt to write to a read-only file\n");
  e4set(&vexa, 0);
  EXPECT_EQ(file4len_set(&file, 0), err4_parm);
  EXPECT_EQ(take_message(),
            "VEXA ERROR|Error #: -930\nUnexpected Parameter\nAttempt to change file length of a read-only file\n");
  e4set(&vexa, 0);
  // The return value is a plain -1 here, unlike the err4_parm of the two calls above, although the
  // message carries the same -930.
  EXPECT_EQ(file4replace(&file, &other), -1);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #: -930\nUnexpected Parameter\nAttempt to replace to a read-only file\n");
  e4set(&vexa, 0);
  EXPECT_EQ(file4lock(&file, 10, 1), 0) << "read-only files are never locked";
  EXPECT_EQ(fault.calls(vexa::Plat4Op::lock), 0);
  EXPECT_EQ(read_file("r.dat"), "abcdef");
  file4close(&other);
  file4close(&file);
}

TEST_F(FileTest, CreateTruncatesUnlessToldNotTo) {
  write_file("c.dat", "old contents");
  vexa.create_no_overwrite = 0;
  FILE4 file;
  ASSERT_EQ(file4create(&file, &vexa, "c.dat", 0), 0);
  EXPECT_EQ(file4len(&file), 0);
  EXPECT_EQ(file.is_read_only, 0);
  EXPECT_EQ(file4write(&file, 0, "new", 3), 0);
  file4close(&file);

  vexa.create_no_overwrite = 1;
  EXPECT_EQ(file4create(&file, &vexa, "c.dat", 0), err4_create);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #:  -20\nCreating File\nFile Name:\nc.dat\nFile exists\n");
  e4set(&vexa, 0);
  vexa.report_create_error = 0;
  // C.DAT is refused because c.dat exists: the two spellings count as one name. With reporting
  // off, the refusal is a status without a message, and the contents stay "new".
  EXPECT_EQ(file4create(&file, &vexa, "C.DAT", 0), stat4_no_create);
  EXPECT_EQ(vexa.error_code, stat4_no_create);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(read_file("c.dat"), "new");
  EXPECT_EQ(file4create(&file, &vexa, "fresh.dat", 1), 0) << "a new name is still created";
  EXPECT_EQ(file4close(&file), 0);
}

TEST_F(FileTest, ReadsAtTheEndOfTheFile) {
  write_file("e.dat", "0123456789");
  FILE4 file;
  open_file(&file, "e.dat");
  char buf[16] = {};
  EXPECT_EQ(file4read(&file, 6, buf, 10), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  // Position 10 is exactly the end of the ten bytes, which gives a count of 0 and no error.
  EXPECT_EQ(file4read(&file, 10, buf, 10), 0);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(file4read_all(&file, 0, buf, 10), 0);
  // Only 4 of the 10 bytes wanted exist from position 6. file4read returns that as a short count,
  // while file4read_all makes it an error; no platform call failed, so the message has no reason
  // line.
  EXPECT_EQ(file4read_all(&file, 6, buf, 10), err4_read);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #:  -70\nReading File\nFile Name:\ne.dat\n");
  // err4_read is left in error_code on purpose for the calls that follow. file4read answers 0, the
  // same as at the end of the file, so its count alone cannot tell the two apart; the others
  // answer -1.
  EXPECT_EQ(file4read(&file, 0, buf, 4), 0) << "nothing is read while error_code is negative";
  EXPECT_EQ(file4read_all(&file, 0, buf, 4), -1);
  EXPECT_EQ(file4write(&file, 0, "x", 1), -1);
  EXPECT_EQ(file4len(&file), -1);
  EXPECT_EQ(file4close(&file), -1) << "closes, and reports the negative code";
  EXPECT_EQ(file.hand, -1);
  EXPECT_EQ(file4close(&file), -1) << "a second close is harmless";
  e4set(&vexa, 0);
  // With the code cleared, closing the same closed file gives 0, which shows that the -1 results
  // above came from error_code and not from the close.
  EXPECT_EQ(file4close(&file), 0);
  EXPECT_EQ(file4close(nullptr), 0);
  FILE4 never;
  // Zeroing makes hand 0, not the -1 of a closed file, and 0 is a valid descriptor number on
  // POSIX; the file must still count as not open.
  std::memset(&never, 0, sizeof never);
  EXPECT_EQ(file4open_test(&never), 0) << "an all-zero FILE4 is not open";
  EXPECT_EQ(file4close(&never), 0);
}

TEST_F(FileTest, WritesGrowTheFileAndLengthCanBeSet) {
  FILE4 file;
  ASSERT_EQ(file4create(&file, &vexa, "w.dat", 0), 0);
  // Writing 4 bytes at position 4 of an empty file makes it 8 long, with the gap filled by zero
  // bytes. The expected strings need explicit lengths, since a literal that starts with a zero
  // byte would otherwise become an empty string.
  EXPECT_EQ(file4write(&file, 4, "data", 4), 0);
  EXPECT_EQ(file4len(&file), 8);
  EXPECT_EQ(read_file("w.dat"), std::string("\0\0\0\0data", 8)) << "visible without a flush";
  EXPECT_EQ(file4len_set(&file, 6), 0);
  EXPECT_EQ(read_file("w.dat"), std::string("\0\0\0\0da", 6));
  // Growing from 6 to 10 appends four zero bytes; the "ta" cut off before does not come back.
  EXPECT_EQ(file4len_set(&file, 10), 0);
  EXPECT_EQ(read_file("w.dat"), std::string("\0\0\0\0da\0\0\0\0", 10));
  EXPECT_EQ(file4flush(&file), 0);
  EXPECT_EQ(file4refresh(&file), 0);
  EXPECT_EQ(fault.calls(vexa::Plat4Op::sync), 0) << "commits never force the disk";
  EXPECT_LT(file4write(&file, -5, "x", 1), 0) << "a position before the start fails";
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #: -120\nWriting to File\nw.dat\nInvalid argument\n");
  file4close(&file);
}

TEST_F(FileTest, TemporaryFilesTakeTheNextFreeSecond) {
  // A wait comes before each try, and the last four digits of the new second make the name. 7891
  // is taken, so the second wait leads to TEMP7892.TMP.
  fault.fake_clock(1234567890);  // 7890 of the first wait's second is 7891
  vexa.create_no_overwrite = 0;  // forced on for temporary names
  write_file("TEMP7891.TMP", "someone else's");
  // Room for the 12 characters of a name such as TEMP7892.TMP and the terminator. The FILE4 points
  // into this buffer instead of copying it, so the buffer must last as long as the file is in use.
  char name[13];
  FILE4 file;
  ASSERT_EQ(file4temp(&file, &vexa, name, 1), 0) << joined();
  EXPECT_STREQ(name, "TEMP7892.TMP");
  EXPECT_EQ(file.name, name);
  EXPECT_EQ(file.is_temp, 1);
  EXPECT_EQ(file.is_exclusive, 1);
  EXPECT_EQ(vexa.open_exclusive, 0) << "settings are restored";
  EXPECT_EQ(vexa.report_create_error, 1);
  EXPECT_EQ(vexa.create_no_overwrite, 0);
  EXPECT_EQ(read_file("TEMP7891.TMP"), "someone else's") << "an existing name is never truncated";
  EXPECT_TRUE(std::filesystem::exists("TEMP7892.TMP"));
  EXPECT_EQ(file4close(&file), 0);
  EXPECT_FALSE(std::filesystem::exists("TEMP7892.TMP")) << "removed on close";

  fault.fake_clock(9998);  // wraps at 10000
  ASSERT_EQ(file4temp(&file, &vexa, nullptr, 0), 0);
  EXPECT_STREQ(file.name, "TEMP9999.TMP");
  EXPECT_EQ(file.name_allocated, 1);
  EXPECT_EQ(file4close(&file), 0);
  EXPECT_TRUE(std::filesystem::exists("TEMP9999.TMP")) << "kept without remove-on-close";
  // The clock stands at 9999, so the next wait reaches 10000, whose last four digits give 0000.
  ASSERT_EQ(file4temp(&file, &vexa, name, 1), 0);
  EXPECT_STREQ(name, "TEMP0000.TMP");
  file4close(&file);
}

TEST_F(FileTest, TemporaryFileGivesUpAfterAHundredSeconds) {
  fault.fake_clock(41);
  // The names for seconds 42 to 141 are all taken, exactly the 100 that get tried; with one fewer
  // the call would succeed.
  for (int i = 42; i < 142; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "TEMP%04d.TMP", i);
    write_file(name, "");
  }
  FILE4 file;
  EXPECT_EQ(file4temp(&file, &vexa, nullptr, 1), err4_create);
  EXPECT_EQ(fault.delays(), 100);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #:  -20\nCreating File\nTemporary Working File\n");
  // The settings changed for the temporary file are put back on failure too.
  EXPECT_EQ(vexa.report_create_error, 1);
  EXPECT_EQ(vexa.open_exclusive, 0);
}

// The new contents replace the old ones; the file stays open under its name.
void expect_replaced(FILE4 *file, const char *name, const char *contents) {
  EXPECT_EQ(read_file(name), contents);
  EXPECT_EQ(file4open_test(file), 1);
  char buf[64] = {};
  // Reading through the handle matters as well as reading by name: a handle still on the replaced
  // file would return the old contents. The contents must fit in the 64 bytes of buf.
  uint16_t n = file4read(file, 0, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), contents);
}

TEST_F(FileTest, ReplaceByRenamingAnExclusiveFile) {
  write_file("Target.dbf", "old old old");
  vexa.open_exclusive = 1;
  fault.fake_clock(100);
  FILE4 file, temp;
  ASSERT_EQ(file4open(&file, &vexa, "Target.dbf", 1), 0);
  ASSERT_EQ(file4temp(&temp, &vexa, nullptr, 1), 0);
  ASSERT_EQ(file4write(&temp, 0, "new", 3), 0);
  EXPECT_EQ(file4replace(&file, &temp), 0) << joined();
  EXPECT_EQ(file.name_allocated, 1);
  EXPECT_EQ(file.is_exclusive, 1);
  // file4replace has closed the temporary file, so the test does not close it.
  EXPECT_EQ(temp.hand, -1);
  EXPECT_FALSE(std::filesystem::exists("TEMP0101.TMP"));
  // The single write is the "new" written by the test; a copy would have added at least one more.
  EXPECT_EQ(fault.calls(vexa::Plat4Op::write), 1) << "renamed, not copied";
  expect_replaced(&file, "Target.dbf", "new");
  EXPECT_EQ(file4close(&file), 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
}

TEST_F(FileTest, ReplaceByCopyingASharedFileOrAcrossFileSystems) {
  for (bool exclusive : {false, true}) {
    // Both files are written afresh in each round, because a replacement changes t.dbf and removes
    // n.tmp. The old 70000 bytes are longer than the new contents, so a copy that did not shorten
    // the file would fail the length check.
    write_file("t.dbf", std::string(70000, 'o'));
    std::string contents;
    // The digits of 0 to 4999 come to 10 + 180 + 2700 + 16000 = 18890 bytes, which is three pieces
    // of 5000 and one of 3890.
    for (int i = 0; i < 5000; ++i) contents += std::to_string(i);
    write_file("n.tmp", contents);
    vexa.open_exclusive = exclusive;
    vexa.buffer_size = 5000;  // pieces of 5000 bytes, the last one shorter
    FILE4 file, temp;
    ASSERT_EQ(file4open(&file, &vexa, "t.dbf", 0), 0);
    ASSERT_EQ(file4open(&temp, &vexa, "n.tmp", 0), 0);
    // An exclusive file would be renamed, so the first replace call is made to fail with EXDEV,
    // the error for a rename across file systems, which leads to the copy. The shared round needs
    // no such failure.
    if (exclusive) fault.fail_at(vexa::Plat4Op::replace, 1, EXDEV);
    EXPECT_EQ(file4replace(&file, &temp), 0) << joined();
    EXPECT_EQ(read_file("t.dbf"), contents);
    EXPECT_FALSE(std::filesystem::exists("n.tmp"));
    EXPECT_EQ(file4len(&file), static_cast<int32_t>(contents.size()));
    EXPECT_EQ(file4close(&file), 0);
  }
}

}  // namespace
