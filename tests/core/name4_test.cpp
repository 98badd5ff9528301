#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/name4.h"
#include "d4all.h"
#include "test_support.h"

namespace {

// A buffer of cap characters between guard bytes, to see that nothing is written outside.
struct Guarded {
  explicit Guarded(size_t cap, const char *start = "") : cap(cap), bytes(cap + 8, '#') {
    std::strncpy(data(), start, cap);
  }
  char *data() { return bytes.data() + 4; }
  bool guards_intact() const {
    return bytes.compare(0, 4, "####") == 0 && bytes.compare(cap + 4, 4, "####") == 0;
  }
  size_t cap;
  std::string bytes;
};

TEST(Names, CopyAndCatStayWithinTheSize) {
  char out[8];
  EXPECT_EQ(u4ncpy(out, "abc", sizeof out), 3);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(u4ncpy(out, "abcdefghij", sizeof out), 7);
  EXPECT_STREQ(out, "abcdefg");
  EXPECT_EQ(u4ncpy(out, "abc", 1), 0);
  EXPECT_STREQ(out, "");

  std::strcpy(out, "ab");
  EXPECT_EQ(u4ncat(out, "cdefghij", sizeof out), 7);
  EXPECT_STREQ(out, "abcdefg");
  EXPECT_EQ(u4ncat(out, "x", sizeof out), 7);  // full
  EXPECT_STREQ(out, "abcdefg");
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(u4ncat(unterminated, "x", sizeof unterminated), 4);
  EXPECT_EQ(std::memcmp(unterminated, "abcd", 4), 0);
}

TEST(Names, Extension) {
  const struct {
    const char *name, *ext;
    int16_t replace;
    const char *out;
  } cases[] = {
      {"DATA.DBF", "MDX", 1, "DATA.MDX"},
      {"DATA.DBF", "MDX", 0, "DATA.DBF"},
      {"data", "dbf", 0, "DATA.DBF"},
      {"data.dbf", ".mdx", 1, "DATA.MDX"},  // a leading "." of the extension is skipped
      {"DIR.X\\FILE", "MDX", 0, "DIR.X\\FILE.MDX"},
      {"dir.x/file", "MDX", 0, "DIR.X/FILE.MDX"},
      {"./data", "dbf", 0, "./DATA.DBF"},
      {"a.b.c", "X", 1, "A.B.X"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    char buf[64];
    std::strcpy(buf, c.name);
    u4name_ext(buf, sizeof buf, c.ext, c.replace);
    EXPECT_STREQ(buf, c.out);
  }
}

// A name cut at the capacity would name another file (DATA.DB for DATA.DBF): it is refused
// and left empty, and nothing is written outside the buffer.
TEST(Names, ExtensionThatDoesNotFitIsRefused) {
  const struct {
    const char *name, *ext;
    int16_t replace;
    size_t cap;
    int16_t result;
    const char *out;
  } cases[] = {
      {"ABCDEFGH", "DBF", 0, 10, -1, ""},    // needs 12 bytes with ".DBF" and its NUL
      {"ABCDEF", "DBF", 0, 11, 0, "ABCDEF.DBF"},  // just fits
      {"abcdef", "DBF", 0, 10, -1, ""},
      {"NAME.D", "DBT", 1, 8, -1, ""},        // the new extension is longer than the old
      {"NAME.DBF", "DBT", 1, 9, 0, "NAME.DBT"},
      {"NAME.DB", "DBF", 0, 8, 0, "NAME.DB"},   // kept as it is
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Guarded buf(c.cap, c.name);
    EXPECT_EQ(u4name_ext(buf.data(), static_cast<int16_t>(c.cap), c.ext, c.replace), c.result);
    EXPECT_STREQ(buf.data(), c.out);
    EXPECT_TRUE(buf.guards_intact());
  }

  Guarded unterminated(12);
  std::memset(unterminated.data(), 'n', 12);  // no NUL within the capacity
  EXPECT_EQ(u4name_ext(unterminated.data(), 12, "DBF", 1), -1);
  EXPECT_EQ(std::string(unterminated.data()), "");
  EXPECT_TRUE(unterminated.guards_intact());
}

TEST(Names, Pieces) {
  const struct {
    const char *name;
    int16_t keep_path, keep_ext;
    const char *out;
  } cases[] = {
      {"C:\\DIR\\data.dbf", 0, 0, "DATA"},
      {"C:\\DIR\\data.dbf", 0, 1, "DATA.DBF"},
      {"C:\\DIR\\data.dbf", 1, 0, "C:\\DIR\\DATA"},
      {"/tmp/v1.2/data.dbf", 0, 0, "DATA"},
      {"/tmp/v1.2/data", 1, 0, "/TMP/V1.2/DATA"},  // the dot of a directory is no extension
      {"C:data", 0, 1, "DATA"},
      {"", 1, 1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    char out[64];
    u4name_piece(out, sizeof out, c.name, c.keep_path, c.keep_ext);
    EXPECT_STREQ(out, c.out);
  }
  const std::string long_name = "/some/dir/" + std::string(200, 'x') + ".dbf";
  Guarded small(11);
  u4name_piece(small.data(), 11, long_name.c_str(), 0, 0);
  EXPECT_STREQ(small.data(), "XXXXXXXXXX");
  EXPECT_TRUE(small.guards_intact());
}

TEST(Names, PathAndExtensionText) {
  char out[64];
  EXPECT_EQ(u4name_path(out, sizeof out, "C:\\DIR\\SUB\\DATA.DBF"), 11);
  EXPECT_STREQ(out, "C:\\DIR\\SUB\\");
  EXPECT_EQ(u4name_path(out, sizeof out, "C:DATA.DBF"), 2);
  EXPECT_STREQ(out, "C:");
  EXPECT_EQ(u4name_path(out, sizeof out, "DATA.DBF"), 0);
  EXPECT_STREQ(out, "");
  Guarded small(5);
  EXPECT_EQ(u4name_path(small.data(), 5, "/long/path/DATA.DBF"), -1) << "a cut path is another path";
  EXPECT_STREQ(small.data(), "");
  EXPECT_TRUE(small.guards_intact());
  EXPECT_EQ(u4name_path(small.data(), 5, "/ab/DATA.DBF"), 4);
  EXPECT_STREQ(small.data(), "/ab/");

  Guarded ext(3);
  EXPECT_EQ(u4name_ret_ext(ext.data(), 3, "DATA.DBF"), 3);
  EXPECT_EQ(std::string(ext.data(), 3), "DBF");
  EXPECT_TRUE(ext.guards_intact());  // no NUL behind the three characters
  EXPECT_EQ(u4name_ret_ext(ext.data(), 2, "DATA.DBF"), 2);
  EXPECT_EQ(u4name_ret_ext(out, sizeof out, "./v1.2/DATA"), 0);
  EXPECT_EQ(u4name_ret_ext(out, sizeof out, "../DATA.MDX"), 3);
  EXPECT_EQ(std::string(out, 3), "MDX");
}

TEST(Names, Make) {
  const struct {
    const char *drive, *dir, *name, *out;
  } cases[] = {
      {"C:", "DATA", "FILE.DBF", "C:/DATA/FILE.DBF"},
      {"C:", "\\DATA\\", "FILE.DBF", "C:\\DATA\\FILE.DBF"},  // no doubled separators
      {"C:", "DATA", "D:FILE.DBF", "D:/DATA/FILE.DBF"},       // the name's own drive
      {"C:", "DATA", "\\ROOT.DBF", "C:\\ROOT.DBF"},           // from the root: no directory
      {"", "/tmp/x", "FILE.DBF", "/tmp/x/FILE.DBF"},
      {nullptr, nullptr, "FILE.DBF", "FILE.DBF"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.out);
    char out[64];
    EXPECT_EQ(u4name_make(out, sizeof out, c.drive, c.dir, c.name), 0);
    EXPECT_STREQ(out, c.out);
  }
  // Cut, the name would lie in another directory or be another file: refused, left empty.
  for (const char *dir : {"A_LONG_DIRECTORY", "DIR"}) {
    Guarded small(15);
    EXPECT_EQ(u4name_make(small.data(), 15, "C:", dir, "FILE.DBF"), -1) << dir;
    EXPECT_STREQ(small.data(), "");
    EXPECT_TRUE(small.guards_intact());
  }
  Guarded exact(16);
  EXPECT_EQ(u4name_make(exact.data(), 16, "C:", "DIR", "FILE.DBF"), 0);
  EXPECT_STREQ(exact.data(), "C:/DIR/FILE.DBF");
  EXPECT_TRUE(exact.guards_intact());
}

TEST(Names, NameCharactersAndPointers) {
  for (unsigned c = 0; c < 256; ++c) {
    bool expected = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '&' || c == '@' || c == '_';
    EXPECT_EQ(u4name_char(static_cast<unsigned char>(c)), expected ? 1 : 0) << c;
  }
  int a, b;
  EXPECT_EQ(u4ptr_equal(&a, &a), 1);
  EXPECT_EQ(u4ptr_equal(&a, &b), 0);
}

}  // namespace

// The names the library opens and creates files under: upper case as the interface has it,
// but the spelling given (with an extension spelt alike) when a file of exactly that name
// exists, so that of two names that differ only in case the one written is the one used.
TEST(Names, FileNamesKeepTheSpellingOfAnExistingFile) {
  vexa_test::TempDir dir;
  std::filesystem::create_directory("Data");
  for (const char *name : {"Data/a.dbf", "Data/A.DBF", "Data/a.dbt", "Data/A.DBT", "Data/Mixed.dbf", "Data/b.DBF"})
    vexa_test::write_file(name, "");
  const struct {
    const char *name, *ext;
    int16_t replace;
    const char *out;
  } cases[] = {
      {"Data/a.dbf", "DBF", 0, "Data/a.dbf"},  // as written
      {"Data/A.DBF", "DBF", 0, "Data/A.DBF"},
      {"Data/a", "DBF", 0, "Data/a.dbf"},      // a small name takes a small extension
      {"Data/A", "DBF", 0, "Data/A.DBF"},
      {"Data/a.dbf", "DBT", 1, "Data/a.dbt"},  // the memo file beside the data file
      {"Data/A.DBF", "DBT", 1, "Data/A.DBT"},
      {"Data/mixed.dbf", "DBF", 0, "DATA/MIXED.DBF"},  // no such spelling: upper case
      {"Data/Mixed", "DBF", 0, "DATA/MIXED.DBF"},
      {"Data/b", "DBF", 0, "DATA/B.DBF"},
      {"data/a.dbf", "DBF", 0, "DATA/A.DBF"},
      {"Data/new", "DBF", 0, "DATA/NEW.DBF"},  // a file still to be made
      {"Data/new.dbf", nullptr, 0, "DATA/NEW.DBF"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    char out[32];
    EXPECT_EQ(vexa::u4name_file(out, sizeof out, c.name, c.ext, c.replace), 0);
    EXPECT_STREQ(out, c.out);
  }
  Guarded small(10);
  EXPECT_EQ(vexa::u4name_file(small.data(), 10, "Data/a", "DBF", 0), -1);
  EXPECT_STREQ(small.data(), "");
  EXPECT_TRUE(small.guards_intact());
}
