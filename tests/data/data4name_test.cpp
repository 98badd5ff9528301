// The names data files are opened and created under: a name too long for the library is
// refused instead of cut to another file's name, a creation that fails leaves no file behind,
// and of two files whose names differ only in case the one named exactly is the one used.
#include <filesystem>
#include <functional>

#include "data_fixture.h"
#include "plat4_fault.h"
#include "platform/plat4.h"

using vexa::FaultPlatform;
using vexa_test::read_file;
using vexa_test::write_file;

namespace {

namespace fs = std::filesystem;

const FIELD4INFO k_one_field[] = {{(char *)"A", 'C', 5, 0}, {nullptr, 0, 0, 0}};
const FIELD4INFO k_with_memo[] = {{(char *)"A", 'C', 5, 0}, {(char *)"NOTES", 'M', 10, 0}, {nullptr, 0, 0, 0}};

// A folder whose path, with the separator behind it, is len characters long (made); tail
// fills its last part.
std::string folder_of_length(size_t len, char tail = 'e') {
  std::string folder = std::string(200, 'd') + "/" + std::string(len - 202, tail);
  fs::create_directories(folder);
  return folder + "/";
}

// The failing platform in use for the life of the object.
struct FaultInstalled {
  explicit FaultInstalled(FaultPlatform &fault) { vexa::plat4_install(&fault); }
  ~FaultInstalled() { vexa::plat4_install(nullptr); }
};

// The name of the first field of the data file name, or "" when it cannot be opened.
std::string first_field(VEXA4 *vexa, const char *name) {
  DATA4 *data = d4open(vexa, name);
  if (!data) return "";
  std::string field = f4name(d4field_j(data, 1));
  d4close(data);
  return field;
}

}  // namespace

// Cut at 257 characters, DIR/victim_backup.dbf was DIR/victim_backup.db and the creation
// overwrote that file; DIR/sales_2024_full became DIR/SALES_2024_FULL. (no extension).
TEST_F(DataTest, NamesTooLongAreRefusedNotCut) {
  // The call was refused with code, in one message that ends with the name's end and the reason.
  auto expect_refused = [this](int16_t code, const std::string &name_end) {
    EXPECT_EQ(vexa.error_code, code);
    EXPECT_EQ(messages.size(), 1u) << joined();
    EXPECT_NE(joined().find("File Name:\n..."), std::string::npos) << joined();
    EXPECT_NE(joined().find(name_end + "\nFile name too long\n]"), std::string::npos) << joined();
    e4set(&vexa, 0);
    messages.clear();
  };
  const std::string dir241 = folder_of_length(241);
  const std::string victim = dir241 + "victim_backup.db";  // 257 characters
  write_file(victim, "precious");
  vexa.create_no_overwrite = 0;
  const std::string wanted = dir241 + "victim_backup.dbf";
  EXPECT_EQ(d4create(&vexa, wanted.c_str(), k_one_field, nullptr), nullptr);
  expect_refused(err4_create, "e/victim_backup.dbf");
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(vexa_test::entries_in(dir241), 1u);
  vexa.report_open_error = 0;  // refused all the same: not a file that is missing
  EXPECT_EQ(d4open(&vexa, wanted.c_str()), nullptr);
  expect_refused(err4_open, "e/victim_backup.dbf");

  // The name fits, the extension it needs does not.
  const std::string dir241s = folder_of_length(241, 's');
  const std::string sales = dir241s + "sales_2024_full";  // 256 characters; 260 with ".dbf"
  EXPECT_EQ(d4create(&vexa, sales.c_str(), k_one_field, nullptr), nullptr);
  expect_refused(err4_create, "s/sales_2024_full.dbf");
  EXPECT_EQ(vexa_test::entries_in(dir241s), 0u);

  // The data file's name fits, its memo file's does not: nothing is made, and a data file
  // that needs such a memo file is not opened.
  const std::string dir252 = folder_of_length(252);
  const std::string mm = dir252 + "mm.d";  // 256 characters; its memo file's name 258
  EXPECT_EQ(d4create(&vexa, mm.c_str(), k_with_memo, nullptr), nullptr);
  expect_refused(err4_create, "e/mm.dbt");
  EXPECT_EQ(vexa_test::entries_in(dir252), 0u);
  DATA4 *data = d4create(&vexa, mm.c_str(), k_one_field, nullptr);
  ASSERT_NE(data, nullptr) << joined();
  d4close(data);
  std::string bytes = read_file(dir252 + "MM.D");
  ASSERT_FALSE(bytes.empty());
  bytes[0] = static_cast<char>(0x8B);  // a memo file belongs to it
  write_file(dir252 + "MM.D", bytes);
  EXPECT_EQ(d4open(&vexa, mm.c_str()), nullptr);
  expect_refused(err4_open, "e/mm.dbt");

  const std::string longest = dir252 + "m.d";  // 255 characters; its memo file's name 257
  data = d4create(&vexa, longest.c_str(), k_with_memo, nullptr);
  ASSERT_NE(data, nullptr) << joined();
  EXPECT_STREQ(d4alias(data), "M");
  d4close(data);
}

// Whatever fails on the way, a failed creation removes the data file it made: a retry
// creates it, and nothing is left that looks like a data file but is not one.
TEST_F(DataTest, FailedCreationLeavesNoFile) {
  const struct {
    const char *what;
    std::function<void(FaultPlatform &)> arm;
  } cases[] = {
      {"header write fails", [](FaultPlatform &f) { f.fail_write_at(1); }},
      {"disk full within the descriptors", [](FaultPlatform &f) { f.disk_full_at(1, 40); }},
      {"close after writing fails", [](FaultPlatform &f) { f.fail_close_at(2); }},
      {"reopen after creating fails", [](FaultPlatform &f) { f.fail_open_at(1, EMFILE); }},
      {"the new file cannot be opened", [](FaultPlatform &f) { f.fail_open_at(2, EMFILE); }},
      {"the new file's header cannot be read", [](FaultPlatform &f) { f.fail_read_at(1); }},
  };
  for (bool replacing : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (replacing ? ", replacing a file" : ""));
      vexa.create_no_overwrite = replacing ? 0 : 1;
      if (replacing) write_file("PEOPLE.DBF", "old contents");
      {
        FaultPlatform fault;
        FaultInstalled installed(fault);
        c.arm(fault);
        EXPECT_EQ(d4create(&vexa, "people", k_one_field, nullptr), nullptr);
      }
      EXPECT_LT(vexa.error_code, 0);
      EXPECT_EQ(messages.size(), 1u) << joined();
      EXPECT_FALSE(fs::exists("PEOPLE.DBF"));
      EXPECT_EQ(vexa_test::entries_in("."), 0u);
      e4set(&vexa, 0);
      messages.clear();

      vexa.create_no_overwrite = 1;
      DATA4 *data = d4create(&vexa, "people", k_one_field, nullptr);
      ASSERT_NE(data, nullptr) << joined();
      d4close(data);
      EXPECT_EQ(first_field(&vexa, "people"), "A") << joined();
      ASSERT_EQ(u4remove("PEOPLE.DBF"), 0);
    }
  }
  // A creation refused because the file exists, or that the platform refuses before it
  // touches the file, removes nothing.
  write_file("PEOPLE.DBF", "old contents");
  EXPECT_EQ(d4create(&vexa, "people", k_one_field, nullptr), nullptr);
  EXPECT_EQ(read_file("PEOPLE.DBF"), "old contents");
  e4set(&vexa, 0);
  vexa.create_no_overwrite = 0;
  {
    FaultPlatform fault;
    FaultInstalled installed(fault);
    fault.refuse_create_at(1);
    EXPECT_EQ(d4create(&vexa, "people", k_one_field, nullptr), nullptr);
  }
  EXPECT_EQ(vexa.error_code, err4_create);
  EXPECT_EQ(read_file("PEOPLE.DBF"), "old contents");
}

// a.dbf and A.DBF side by side: each name given exactly is the file opened or replaced.
TEST_F(DataTest, NamesDifferingOnlyInCaseAreKeptApart) {
  const FIELD4INFO small_fields[] = {{(char *)"SMALL", 'C', 3, 0}, {nullptr, 0, 0, 0}};
  const FIELD4INFO big_fields[] = {{(char *)"BIG", 'C', 5, 0}, {nullptr, 0, 0, 0}};
  const FIELD4INFO new_fields[] = {{(char *)"NEW", 'N', 4, 0}, {nullptr, 0, 0, 0}};
  DATA4 *data = d4create(&vexa, "big", big_fields, nullptr);
  ASSERT_NE(data, nullptr) << joined();
  d4close(data);
  fs::rename("BIG.DBF", "A.DBF");
  data = d4create(&vexa, "small", small_fields, nullptr);
  ASSERT_NE(data, nullptr) << joined();
  d4close(data);
  fs::rename("SMALL.DBF", "a.dbf");
  ASSERT_TRUE(fs::exists("a.dbf") && fs::exists("A.DBF"));

  const struct {
    const char *name, *field;
  } opens[] = {{"a.dbf", "SMALL"}, {"a", "SMALL"}, {"A.DBF", "BIG"}, {"A", "BIG"}};
  for (const auto &c : opens) EXPECT_EQ(first_field(&vexa, c.name), c.field) << c.name;
  data = d4open(&vexa, "a.dbf");
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(d4alias(data), "A");
  d4close(data);

  const std::string big = read_file("A.DBF");
  vexa.create_no_overwrite = 0;
  data = d4create(&vexa, "a.dbf", new_fields, nullptr);
  ASSERT_NE(data, nullptr) << joined();
  d4close(data);
  EXPECT_EQ(read_file("A.DBF"), big) << "the file not named is left alone";
  EXPECT_EQ(first_field(&vexa, "a.dbf"), "NEW");

  // A name that exists in no spelling as written is still found in another case.
  EXPECT_EQ(first_field(&vexa, "A.dbf"), "BIG");
  EXPECT_TRUE(messages.empty()) << joined();
}
