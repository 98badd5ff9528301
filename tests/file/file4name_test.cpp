// Names and reasons at the file layer: a name longer than the library takes is refused, a
// creation that cannot be completed takes its file back, and every failure the platform
// reports carries the platform's reason as the message's last line.
#include <filesystem>
#include <functional>
#include <string>

#include "file_fixture.h"

using vexa::FaultPlatform;
using vexa::Plat4Op;
using vexa_test::read_file;
using vexa_test::write_file;

namespace {

namespace fs = std::filesystem;

// A relative name of len characters in a folder of its own (no part longer than the 255
// characters a directory entry can have), the folder made.
std::string name_of_length(size_t len) {
  std::string folder(200, 'd');
  fs::create_directory(folder);
  return folder + "/" + std::string(len - folder.size() - 1, 'f');
}

TEST_F(FileTest, NamesLongerThanTheLibraryTakesAreRefused) {
  const std::string longest = name_of_length(257), too_long = name_of_length(258);
  const std::string shown = "VEXA ERROR|Error #:  -20\nCreating File\nFile Name:\n..." +
                            too_long.substr(too_long.size() - 147) + "\nFile name too long\n";
  FILE4 file;
  vexa.create_no_overwrite = 0;
  vexa.report_create_error = 0;  // a name the library cannot take is an error all the same
  EXPECT_EQ(file4create(&file, &vexa, too_long.c_str(), 1), err4_create);
  EXPECT_EQ(take_message(), shown);
  EXPECT_EQ(file.hand, -1);
  EXPECT_EQ(fault.calls(Plat4Op::create), 0);
  EXPECT_EQ(vexa_test::entries_in(std::string(200, 'd')), 0u);
  e4set(&vexa, 0);

  write_file(too_long, "x");
  vexa.report_open_error = 0;
  EXPECT_EQ(file4open(&file, &vexa, too_long.c_str(), 1), err4_open);
  EXPECT_EQ(take_message().substr(0, 37), "VEXA ERROR|Error #:  -60\nOpening File");
  EXPECT_EQ(fault.calls(Plat4Op::open), 0);
  e4set(&vexa, 0);

  ASSERT_EQ(file4create(&file, &vexa, longest.c_str(), 1), 0) << joined();
  EXPECT_EQ(file4close(&file), 0);
  ASSERT_EQ(file4open(&file, &vexa, longest.c_str(), 0), 0) << joined();
  EXPECT_EQ(file4close(&file), 0);
}

// The file a creation made is removed again when it cannot be reopened or its name not kept;
// a retry then finds the name free.
TEST_F(FileTest, CreationThatCannotBeCompletedRemovesItsFile) {
  const struct {
    const char *what;
    Plat4Op op;
    int err;
    int16_t result;
  } cases[] = {
      {"reopen fails", Plat4Op::open, EMFILE, err4_create},
      {"no memory for the name", Plat4Op::alloc, ENOMEM, err4_memory},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fault.fail_at(c.op, 1, c.err);
    FILE4 file;
    EXPECT_EQ(file4create(&file, &vexa, "new.dat", 1), c.result);
    messages.clear();
    EXPECT_EQ(file.hand, -1);
    EXPECT_FALSE(fs::exists("new.dat"));
    e4set(&vexa, 0);
    ASSERT_EQ(file4create(&file, &vexa, "new.dat", 1), 0) << joined();
    EXPECT_EQ(file4close(&file), 0);
    ASSERT_EQ(u4remove("new.dat"), 0);
  }
  // With the message left out, the status says what happened and the name is free as well.
  vexa.report_create_error = 0;
  fault.fail_open_at(1);
  FILE4 file;
  EXPECT_EQ(file4create(&file, &vexa, "new.dat", 0), stat4_no_create);
  EXPECT_FALSE(fs::exists("new.dat"));
}

// Each reason the platform can give for a failure becomes one more line of the message; the
// code and the other texts stay as they were.
TEST_F(FileTest, FailuresNameThePlatformsReason) {
  auto open = [this](FILE4 *file) { return file4open(file, &vexa, "f.dat", 0); };
  auto create = [this](FILE4 *file) { return file4create(file, &vexa, "new.dat", 0); };
  auto write = [this](FILE4 *file) { return file4open(file, &vexa, "f.dat", 0) ? int16_t(-1) : file4write(file, 0, "abc", 3); };
  const struct {
    const char *what;
    std::function<void(FaultPlatform &)> arm;
    std::function<int16_t(FILE4 *)> act;
    int16_t result;
    const char *message;
  } cases[] = {
      {"open without permission", [](FaultPlatform &f) { f.fail_open_at(1, EACCES); },
       open, err4_open,
       "Error #:  -60\nOpening File\nFile Name:\nf.dat\nPermission denied\n"},
      {"open held exclusively elsewhere", [](FaultPlatform &f) { f.refuse_open_at(1); },
       open, err4_open,
       "Error #:  -60\nOpening File\nFile Name:\nf.dat\nFile is held exclusively by another program\n"},
      {"create on a read-only file system", [](FaultPlatform &f) { f.fail_create_at(1, EROFS); },
       create, err4_create,
       "Error #:  -20\nCreating File\nFile Name:\nnew.dat\nRead-only file system\n"},
      {"create of a file in use", [](FaultPlatform &f) { f.refuse_create_at(1); },
       create, err4_create,
       "Error #:  -20\nCreating File\nFile Name:\nnew.dat\nFile is in use by another program\n"},
      {"write to a full disk", [](FaultPlatform &f) { f.disk_full_at(1); },
       write, err4_write, "Error #: -120\nWriting to File\nf.dat\nNo space left on device\n"},
      {"write on a read-only file system", [](FaultPlatform &f) { f.fail_write_at(1, EROFS); },
       write, err4_write, "Error #: -120\nWriting to File\nf.dat\nRead-only file system\n"},
  };
  vexa.create_no_overwrite = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write_file("f.dat", "contents");
    fault.reset();
    c.arm(fault);
    FILE4 file;
    EXPECT_EQ(c.act(&file), c.result);
    EXPECT_EQ(take_message(), std::string("VEXA ERROR|") + c.message);
    EXPECT_EQ(vexa.error_code, c.result);
    e4set(&vexa, 0);
    file4close(&file);
  }
}

// The same reasons from the real platform: a folder given as a file, a file another handle
// holds exclusively, a file another handle has open when it is to be replaced.
TEST_F(FileTest, TheSystemsReasonsReachTheMessage) {
  fs::create_directory("folder");
  FILE4 file, holder;
  EXPECT_EQ(file4open(&file, &vexa, "folder", 0), err4_open);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #:  -60\nOpening File\nFile Name:\nfolder\nIs a directory\n");
  e4set(&vexa, 0);
  vexa.create_no_overwrite = 0;
  EXPECT_EQ(file4create(&file, &vexa, "folder", 0), err4_create);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #:  -20\nCreating File\nFile Name:\nfolder\nIs a directory\n");
  e4set(&vexa, 0);

  write_file("f.dat", "keep");
  vexa.open_exclusive = 1;
  ASSERT_EQ(file4open(&holder, &vexa, "f.dat", 0), 0);
  vexa.open_exclusive = 0;
  EXPECT_EQ(file4open(&file, &vexa, "f.dat", 0), err4_open);
  EXPECT_EQ(take_message(),
            "VEXA ERROR|Error #:  -60\nOpening File\nFile Name:\nf.dat\nFile is held exclusively by another program\n");
  e4set(&vexa, 0);
  EXPECT_EQ(file4create(&file, &vexa, "f.dat", 0), err4_create);
  EXPECT_EQ(take_message(),
            "VEXA ERROR|Error #:  -20\nCreating File\nFile Name:\nf.dat\nFile is in use by another program\n");
  e4set(&vexa, 0);
  EXPECT_EQ(file4close(&holder), 0);
  EXPECT_EQ(read_file("f.dat"), "keep");

  // A reason belongs to the call that failed: a read that only comes back short right after
  // it has none.
  ASSERT_EQ(file4open(&file, &vexa, "f.dat", 0), 0);
  fault.refuse_lock_at(1, 1, EIO);
  EXPECT_EQ(file4lock(&file, 0, 1), err4_lock);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #:  -50\nLocking File\nf.dat\nInput/output error\n");
  e4set(&vexa, 0);
  char buf[10];
  EXPECT_EQ(file4read_all(&file, 0, buf, sizeof buf), err4_read);
  EXPECT_EQ(take_message(), "VEXA ERROR|Error #:  -70\nReading File\nFile Name:\nf.dat\n");
  e4set(&vexa, 0);
  file4close(&file);
}

}  // namespace
