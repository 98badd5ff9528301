// Every failure a disk can cause on the way through FILE4: its code, its message with the
// file name, the sticky error_code, and what is left behind.
#include <cstring>
#include <filesystem>
#include <functional>

#include "file_fixture.h"

using vexa::FaultPlatform;
using vexa::Plat4Op;
using vexa_test::read_file;
using vexa_test::write_file;

namespace {

// Runs the FILE4 calls on a platform told to fail a chosen operation, and checks the returned
// value, the exact message box and what remains in the handle and on disk. The number given when
// arming a fault counts operations from that moment, so a fault is armed after the setup calls it
// must not hit. A reported failure stays in vexa.error_code and blocks later calls, which is why
// the tests call e4set before they go on with the same context.
struct FaultCase {
  const char *what;
  std::function<void(FaultPlatform &)> arm;
  std::function<int(FILE4 *)> act;
  int result;
  const char *message;  // the text of the VEXA ERROR box
};

// Each case runs on f.dat (2048 bytes of 'x', opened deny-none read-write).
TEST_F(FileTest, DiskFailuresOfAnOpenFile) {
  // The lambdas below hold these by reference and run only in the loop, so they must live as long
  // as the cases.
  char buf[4096];
  FILE4SEQ_READ reader;
  FILE4SEQ_WRITE writer;
  // Results follow the kind of call. A plain read returns a byte count, so its failure is 0 and
  // only the box and error_code tell it from the end of the file; read_all returns err4_read, even
  // when the platform reports no error but delivers too few bytes. Setting the length returns a
  // plain -1, while the code -40 appears in the box.
  const FaultCase cases[] = {
      {"read fails", [](FaultPlatform &f) { f.fail_read_at(1); },
       [&](FILE4 *file) { return file4read(file, 0, buf, 10); }, 0,
       "Error #:  -70\nReading File\nFile Name:\nf.dat\nInput/output error\n"},
      {"read_all fails", [](FaultPlatform &f) { f.fail_read_at(1); },
       [&](FILE4 *file) { return file4read_all(file, 0, buf, 10); }, err4_read,
       "Error #:  -70\nReading File\nFile Name:\nf.dat\nInput/output error\n"},
      {"read_all comes back short", [](FaultPlatform &f) { f.short_read_at(1, 3); },
       [&](FILE4 *file) { return file4read_all(file, 0, buf, 10); }, err4_read,
       "Error #:  -70\nReading File\nFile Name:\nf.dat\nInput/output error\n"},
      {"write fails", [](FaultPlatform &f) { f.fail_write_at(1); },
       [&](FILE4 *file) { return file4write(file, 0, "abc", 3); }, err4_write,
       "Error #: -120\nWriting to File\nf.dat\nInput/output error\n"},
      {"disk full", [](FaultPlatform &f) { f.disk_full_at(1, 2); },
       [&](FILE4 *file) { return file4write(file, 2048, "abcd", 4); }, err4_write,
       "Error #: -120\nWriting to File\nf.dat\nNo space left on device\n"},
      {"length fails", [](FaultPlatform &f) { f.fail_length_at(1); },
       [&](FILE4 *file) { return file4len(file); }, err4_len,
       "Error #:  -30\nDetermining File Length\nf.dat\nInput/output error\n"},
      {"length cannot be set", [](FaultPlatform &f) { f.fail_set_length_at(1, ENOSPC); },
       [&](FILE4 *file) { return file4len_set(file, 1 << 20); }, -1,
       "Error #:  -40\nSetting File Length\nFile Name:\nf.dat\nNo space left on device\n"},
      {"lock fails otherwise", [](FaultPlatform &f) { f.refuse_lock_at(1, 1, EIO); },
       [&](FILE4 *file) { return file4lock(file, 100, 1); }, err4_lock,
       "Error #:  -50\nLocking File\nf.dat\nInput/output error\n"},
      {"unlock fails", [](FaultPlatform &f) { f.fail_at(Plat4Op::unlock, 1, EIO); },
       [&](FILE4 *file) { return file4unlock(file, 100, 1); }, err4_unlock,
       "Error #: -110\nUnlocking File\nf.dat\nInput/output error\n"},
      {"sequential read fails",
       [](FaultPlatform &f) { f.fail_read_at(1); },
       [&](FILE4 *file) {
         // The fault hits the first read after arming, whichever of these two calls issues it.
         file4seq_read_init(&reader, file, 0, buf, sizeof buf);
         return file4seq_read(&reader, buf, 10);
       },
       0, "Error #:  -70\nReading File\nFile Name:\nf.dat\nInput/output error\n"},
      {"sequential read_all fails once",
       [](FaultPlatform &f) { f.fail_read_at(1); },
       [&](FILE4 *file) {
         // The failure must be announced once, not by the inner read and then again by read_all.
         file4seq_read_init(&reader, file, 0, buf, sizeof buf);
         return file4seq_read_all(&reader, buf, 10);
       },
       err4_read, "Error #:  -70\nReading File\nFile Name:\nf.dat\nInput/output error\n"},
      {"sequential write flush hits a full disk",
       [](FaultPlatform &f) { f.disk_full_at(1, 5); },
       [&](FILE4 *file) {
         // Ten bytes fit in the 4096-byte buffer, so they reach the disk only with the flush, and
         // it is the flush that returns the error.
         file4seq_write_init(&writer, file, 0, buf, sizeof buf);
         file4seq_write(&writer, "0123456789", 10);
         return file4seq_write_flush(&writer);
       },
       err4_write, "Error #: -120\nWriting to File\nf.dat\nNo space left on device\n"},
  };
  for (const FaultCase &c : cases) {
    SCOPED_TRACE(c.what);
    write_file("f.dat", std::string(2048, 'x'));
    FILE4 file;
    open_file(&file, "f.dat");
    // Clears the plan of the previous case and the calls made while opening, so it has to stand
    // between open_file and arm.
    fault.reset();
    c.arm(fault);
    EXPECT_EQ(c.act(&file), c.result);
    EXPECT_EQ(take_message(), std::string("VEXA ERROR|") + c.message);
    // The code is negative in every case, also where the call itself returned 0.
    EXPECT_LT(vexa.error_code, 0);

    // Sticky: nothing more is done, and nothing more is said, until e4set.
    int writes = fault.calls(Plat4Op::write);
    // Blocked calls return their usual failure value, -1 or zero bytes read. The unchanged write
    // count shows that file4write gave up before it reached the platform.
    EXPECT_EQ(file4write(&file, 0, "zz", 2), -1);
    EXPECT_EQ(file4read(&file, 0, buf, 2), 0);
    EXPECT_EQ(file4lock(&file, 7, 1), -1);
    EXPECT_EQ(fault.calls(Plat4Op::write), writes);
    EXPECT_TRUE(messages.empty());
    e4set(&vexa, 0);
    // The handle outlives the failure: once the code is cleared the same file can be written, and
    // reading it back after the close shows that the bytes arrived.
    EXPECT_EQ(file4write(&file, 0, "zz", 2), 0);
    EXPECT_EQ(file4close(&file), 0);
    EXPECT_EQ(read_file("f.dat").substr(0, 2), "zz");
  }
}

TEST_F(FileTest, LockingNotAvailableCountsAsGranted) {
  write_file("f.dat", "");
  FILE4 file;
  open_file(&file, "f.dat");
  // Only this particular error counts as success, for lock and unlock alike; in the table above
  // EIO from the same calls is reported.
  fault.refuse_lock_at(1, 1, vexa::plat4_err_no_locking);
  fault.fail_at(Plat4Op::unlock, 1, vexa::plat4_err_no_locking);
  EXPECT_EQ(file4lock(&file, 5, 1), 0);
  EXPECT_EQ(file4unlock(&file, 5, 1), 0);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(vexa.error_code, 0);
  file4close(&file);
}

TEST_F(FileTest, OpenAndCreateRefused) {
  write_file("f.dat", "keep");
  FILE4 file;
  fault.fail_open_at(1, EACCES);
  EXPECT_EQ(file4open(&file, &vexa, "f.dat", 0), err4_open);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #:  -60\nOpening File\nFile Name:\nf.dat\nPermission denied\n");
  // A handle of -1 marks the file as not open after any of the failures in this test.
  EXPECT_EQ(file.hand, -1);
  e4set(&vexa, 0);

  vexa.create_no_overwrite = 0;
  fault.fail_create_at(1);
  EXPECT_EQ(file4create(&file, &vexa, "new.dat", 0), err4_create);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #:  -20\nCreating File\nFile Name:\nnew.dat\nPermission denied\n");
  e4set(&vexa, 0);
  fault.fail_open_at(1);  // the reopen after the creation
  // With the switch off a failed creation returns stat4_no_create instead of err4_create and shows
  // no box.
  vexa.report_create_error = 0;
  EXPECT_EQ(file4create(&file, &vexa, "new.dat", 0), stat4_no_create);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(file.hand, -1);
  // The refused open must not have emptied or changed the existing file.
  EXPECT_EQ(read_file("f.dat"), "keep");
}

TEST_F(FileTest, CloseFailureStillClosesAndRemoves) {
  // Temporary names depend on the clock, so a fixed reading makes TEMP0501.TMP predictable in the
  // box and on disk.
  fault.fake_clock(500);
  FILE4 file;
  ASSERT_EQ(file4temp(&file, &vexa, nullptr, 1), 0);
  fault.fail_close_at(1);
  EXPECT_EQ(file4close(&file), -1);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #:  -10\nClosing File\nTEMP0501.TMP\nInput/output error\n");
  // A failed close still finishes its work: the handle is reset, the name is dropped and the
  // temporary file is deleted. Keeping the handle would invite a second close of the same
  // descriptor.
  EXPECT_EQ(file.hand, -1);
  EXPECT_EQ(file.name, nullptr);
  EXPECT_FALSE(std::filesystem::exists("TEMP0501.TMP"));
  EXPECT_EQ(file4close(&file), -1);
  e4set(&vexa, 0);

  write_file("g.dat", "");
  open_file(&file, "g.dat");
  // Without a name the box shows a fixed text in its place.
  file.name = nullptr;
  fault.fail_close_at(1);
  EXPECT_EQ(file4close(&file), -1);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #:  -10\nClosing File\nUnknown Name\nInput/output error\n");
}

TEST_F(FileTest, NameCopyWithoutMemoryClosesTheFile) {
  write_file("f.dat", "");
  FILE4 file;
  // The last argument of file4open asks for a copy of the name, and that copy is the allocation
  // that fails. The file is already open by then, so the one close counted below is the cleanup.
  fault.fail_at(Plat4Op::alloc, 1, ENOMEM);
  EXPECT_EQ(file4open(&file, &vexa, "f.dat", 1), err4_memory);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #: -920\nOut of Memory\n");
  EXPECT_EQ(file.hand, -1);
  EXPECT_EQ(fault.calls(Plat4Op::close), 1);
  e4set(&vexa, 0);
  // Exclusive, because a shared open could succeed even beside a handle that was left open.
  vexa.open_exclusive = 1;
  EXPECT_EQ(file4open(&file, &vexa, "f.dat", 1), 0) << "the failed open left no hold on the file";
  file4close(&file);
}

// A creation that fails for a free name is not tried again under a hundred other names.
TEST_F(FileTest, TemporaryFileCannotBeCreatedAnywhere) {
  fault.fake_clock(0);
  // The fault covers 100 creations, so a retry under another name would fail as well and show in
  // the call count, which must stay at 1.
  fault.fail_at(Plat4Op::create, 1, ENOSPC, 100);
  FILE4 file;
  EXPECT_EQ(file4temp(&file, &vexa, nullptr, 1), err4_create);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #:  -20\nCreating File\nTemporary Working File\nNo space left on device\n");
  EXPECT_EQ(fault.calls(Plat4Op::create), 1);
  EXPECT_EQ(fault.delays(), 1);
  // The switch must read as it did before the call, or later failed creations would go unreported.
  EXPECT_EQ(vexa.report_create_error, 1);
  EXPECT_FALSE(std::filesystem::exists("TEMP0001.TMP"));
}

// A copy that fails halfway leaves the new contents on disk: they are the only whole version.
TEST_F(FileTest, ReplaceThatFailsKeepsTheNewContents) {
  write_file("t.dbf", "old");
  write_file("n.tmp", std::string(6000, 'n'));
  // Sets the size of the copied pieces: 6000 bytes go as 2048, 2048 and 1904. The second write
  // fails, so t.dbf ends up with exactly the first 2048.
  vexa.buffer_size = 2048;
  FILE4 file, temp;
  open_file(&file, "t.dbf");
  open_file(&temp, "n.tmp");
  // Normally this makes closing delete the file. After a half-finished copy the replace must
  // override it, since t.dbf is already damaged and n.tmp holds the only full contents.
  temp.is_temp = 1;
  fault.fail_write_at(2);
  EXPECT_EQ(file4replace(&file, &temp), -1);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #: -120\nWriting to File\nt.dbf\nInput/output error\n");
  EXPECT_EQ(temp.hand, -1);
  EXPECT_EQ(read_file("n.tmp"), std::string(6000, 'n'));
  EXPECT_EQ(read_file("t.dbf"), std::string(2048, 'n'));
  e4set(&vexa, 0);
  file4close(&file);

  // A failure before the file is touched leaves it whole; the new contents go as asked.
  write_file("n.tmp", "new");
  open_file(&file, "t.dbf");
  open_file(&temp, "n.tmp");
  temp.is_temp = 1;
  // The length is set before the first piece is copied, so at this point t.dbf still has its 2048
  // bytes. With nothing lost, the temporary mark applies again and n.tmp is deleted.
  fault.fail_set_length_at(1);
  EXPECT_EQ(file4replace(&file, &temp), -1);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #:  -40\nSetting File Length\nFile Name:\nt.dbf\nInput/output error\n");
  EXPECT_EQ(read_file("t.dbf"), std::string(2048, 'n'));
  EXPECT_FALSE(std::filesystem::exists("n.tmp"));
  e4set(&vexa, 0);
  file4close(&file);
}

// After the rename the new contents are under the file's name, even when reopening fails.
TEST_F(FileTest, ReplaceByRenamingWhoseReopenFails) {
  write_file("t.dbf", "old");
  write_file("n.tmp", "new");
  // Set before the opens, so that the replace can rename n.tmp over t.dbf instead of copying its
  // bytes.
  vexa.open_exclusive = 1;
  FILE4 file, temp;
  ASSERT_EQ(file4open(&file, &vexa, "t.dbf", 1), 0);
  open_file(&temp, "n.tmp");
  // Armed after both files are open, so the first open it can hit is the one that follows the
  // rename.
  fault.fail_open_at(1, EMFILE);
  EXPECT_EQ(file4replace(&file, &temp), -1);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #:  -60\nOpening File\nFile Name:\nt.dbf\nToo many open files\n");
  // Both handles are closed although the new contents are in place, so a caller has to open the
  // file again before using it.
  EXPECT_EQ(file.hand, -1);
  EXPECT_EQ(temp.hand, -1);
  EXPECT_EQ(read_file("t.dbf"), "new");
  EXPECT_FALSE(std::filesystem::exists("n.tmp"));
}

}  // namespace
