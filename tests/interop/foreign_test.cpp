// The data files of ../shared/fixtures/foreign, written by other programs of the file family.
// Only their data part is read here (auto_open 0): their memo and index files are other matters.
#include <gtest/gtest.h>

#include <filesystem>

#include "interop_support.h"
#include "test_support.h"

namespace vexa_interop {
namespace {

struct ForeignFile {
  const char *path;  // below fixtures/foreign
  std::vector<std::string> dump;
};

// Character fields of these files are padded with NUL bytes in places; f4str ends there.
const ForeignFile kForeign[] = {
    {"dbase4-mdx/TEST.DBF", {"TEST1 C 50 0;TEST2 N 10 0", " |test1|10", " |test2|20", " |0test3|15"}},
    {"dbase3-memo/CLASS.DBF",
     {"CLASSID C 9 0;CLASSNAME C 25 0;TEACHERID C 9 0;DAYSMEET C 7 0;TIMEMEET C 4 0;CREDITS N 2 0;"
      "UNDERGRAD L 1 0;DISCUSS M 10 0",
      " |JAVA10100|Introduction to JAVA|120120120|NYNYNYN|0800|3|T|0000000001",
      " |JAVA10200|Intermediate JAVA|300020000|NYNYNYN|0930|3|T|0000000002",
      " |JAVA501|JAVA And Abstract Algebra|120120120|NNYNYNN|0930|6|F|0000000003"}},
    {"broken/TRUNC.DBF",
     {"ZIP C 5 0;PREDIR C 2 0;STREET C 28 0;SUFFIX C 4 0;POSTDIR C 2 0;TERM C 5 0", " |12345|||||",
      " ||12||||", " |||12345 through 28|||", " ||||1234||", " |||||12|", " ||||||12345"}},
};

void PrintTo(const ForeignFile &file, std::ostream *out) { *out << file.path; }

class Foreign : public ::testing::TestWithParam<ForeignFile> {
 protected:
  void SetUp() override {
    if (vexa_test::fixtures_dir().empty()) GTEST_SKIP() << "../shared/fixtures is not present";
    source_ = vexa_test::fixtures_dir() + "/foreign/" + GetParam().path;
  }
  std::string source_;
};

TEST_P(Foreign, OpensAndReadsEveryRecordAndField) {
  Context vexa;
  vexa->auto_open = 0;
  vexa->open_read_only = 1;  // the fixture folder is not ours to write
  DATA4 *data = d4open(vexa.get(), source_.c_str());
  ASSERT_NE(data, nullptr) << "d4open failed with " << vexa->error_code;
  EXPECT_EQ(dump_data(data), GetParam().dump);

  // Every conversion of every field of every record is safe on whatever the file holds.
  for (int32_t rec = 1; rec <= d4reccount(data); ++rec) {
    ASSERT_EQ(d4go(data, rec), 0);
    for (int16_t j = 1; j <= d4num_fields(data); ++j) {
      FIELD4 *field = d4field_j(data, j);
      char buf[8];
      f4double(field);
      f4long(field);
      f4int(field);
      f4true(field);
      EXPECT_EQ(f4ncpy(field, buf, sizeof buf), std::min<unsigned>(f4len(field), sizeof buf - 1));
    }
  }
  EXPECT_EQ(d4close(data), 0);
  EXPECT_EQ(vexa->error_code, 0);
}

TEST_P(Foreign, ReadingDoesNotRewriteTheFile) {
  vexa_test::TempDir dir;
  // The data file and its memo file, if any, writable in a folder of this test.
  std::filesystem::path name = std::filesystem::path(source_).filename();
  for (const char *ext : {".DBF", ".DBT"}) {
    std::filesystem::path from = std::filesystem::path(source_).replace_extension(ext);
    if (!std::filesystem::exists(from)) continue;
    std::filesystem::path to = std::filesystem::path(name).replace_extension(ext);
    std::filesystem::copy_file(from, to);
    std::filesystem::permissions(to,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  std::string before = vexa_test::read_file(name.string());
  {
    Context vexa;
    vexa->auto_open = 0;
    DATA4 *data = d4open(vexa.get(), name.c_str());
    ASSERT_NE(data, nullptr) << "d4open failed with " << vexa->error_code;
    EXPECT_EQ(dump_data(data), GetParam().dump);
    EXPECT_EQ(d4close(data), 0);
  }
  EXPECT_EQ(vexa_test::read_file(name.string()), before);
}

TEST(ForeignHeader, ProductionIndexFlagIsKeptAsRead) {
  if (vexa_test::fixtures_dir().empty()) GTEST_SKIP() << "../shared/fixtures is not present";
  Context vexa;
  vexa->auto_open = 0;
  vexa->open_read_only = 1;
  for (const char *path : {"dbase4-mdx/TEST.DBF", "broken/TRUNC.DBF", "dbase3-memo/CLASS.DBF"}) {
    DATA4 *data = d4open(vexa.get(), (vexa_test::fixtures_dir() + "/foreign/" + path).c_str());
    ASSERT_NE(data, nullptr) << path;
    EXPECT_EQ(data->has_mdx != 0, std::string(path) != "dbase3-memo/CLASS.DBF") << path;
    EXPECT_EQ(data->indexes.count, 0) << path << ": auto_open 0 opens no index";
    d4close(data);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Foreign, ::testing::ValuesIn(kForeign),
                         [](const ::testing::TestParamInfo<ForeignFile> &info) {
                           std::string name = std::filesystem::path(info.param.path).stem().string();
                           return name;
                         });

}  // namespace
}  // namespace vexa_interop
