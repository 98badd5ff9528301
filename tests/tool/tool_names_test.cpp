// File names as a user types them: the file named exactly is the one the tool acts on, a
// name too long is refused rather than cut to another file's name, and the system's reason
// for a failure is shown.
#include <gtest/gtest.h>

#include <filesystem>

#include "tool_support.h"

using vexa_test::read_file;
using vexa_test::TempDir;
using vexa_test::write_file;
using vexa_tool_test::ToolRun;
using vexa_tool_test::vexa;

namespace {

TEST(ToolNames, NamesDifferingOnlyInCaseAreDifferentFiles) {
  TempDir dir;
  ASSERT_EQ(vexa("create BIG.DBF BIG:C:5").status, 0);
  ASSERT_EQ(vexa("create SMALL.DBF SMALL:C:3").status, 0);
  std::filesystem::rename("BIG.DBF", "A.DBF");
  std::filesystem::rename("SMALL.DBF", "a.dbf");
  const std::string big = read_file("A.DBF");

  // The fields that info shows tell the two files apart.
  auto shows = [](const std::string &info, const char *field, const char *other) {
    return info.find(field) != std::string::npos && info.find(other) == std::string::npos;
  };
  EXPECT_TRUE(shows(vexa("info a.dbf").out, "SMALL", "BIG"));
  EXPECT_TRUE(shows(vexa("info A.DBF").out, "BIG", "SMALL"));
  write_file("rows.csv", "SMALL\nabc\n");
  EXPECT_EQ(vexa("import a.dbf --csv rows.csv").status, 0);
  EXPECT_EQ(vexa("export a.dbf --csv").out, "SMALL\nabc\n");

  ToolRun replaced = vexa("create a.dbf NEW:N:4 --replace");
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(read_file("A.DBF"), big) << "--replace destroyed the file that was not named";
  EXPECT_TRUE(shows(vexa("info a.dbf").out, "NEW", "SMALL"));
}

TEST(ToolNames, LongNamesAreRefusedAndReasonsShown) {
  TempDir dir;
  const std::string folder = std::string(200, 'x') + "/" + std::string(39, 'y');  // 241 with its "/"
  std::filesystem::create_directories(folder);
  write_file(folder + "/victim_backup.db", "precious");
  ToolRun run = vexa("create " + folder + "/victim_backup.dbf A:C:5 --replace");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("y/victim_backup.dbf"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("File name too long"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(folder + "/victim_backup.db"), "precious");

  std::filesystem::create_directory("old.dbf");
  run = vexa("info old.dbf");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Opening File"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Is a directory"), std::string::npos) << run.err;
}

}  // namespace
