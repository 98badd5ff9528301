// Field access: finding fields, reading their text as values, assignments.
#include <cstdlib>
#include <cstring>

#include "data_fixture.h"

namespace {

// The tests' data file is created from this table, which ends with a null name. The order matters:
// fields are numbered from 1 in this order, so NUM is 2, DAY is 5 and FLAG is 6. WIDE has 300
// characters, a length that does not fit in one byte.
const FIELD4INFO kinds[] = {{(char *)"TEXT", 'C', 8, 0},  {(char *)"NUM", 'N', 6, 2},
                            {(char *)"INT", 'N', 5, 0},   {(char *)"FLT", 'F', 10, 3},
                            {(char *)"DAY", 'D', 8, 0},   {(char *)"FLAG", 'L', 1, 0},
                            {(char *)"WIDE", 'C', 300, 0}, {nullptr, 0, 0, 0}};

class FieldTest : public DataTest {
 protected:
  // The base SetUp comes first because it initialises the context that d4create works in. The
  // blank record appended at the end is the current one, so the tests have a record buffer to fill
  // through f4ptr.
  void SetUp() override {
    DataTest::SetUp();
    data = d4create(&vexa, "kinds", kinds, nullptr);
    ASSERT_NE(data, nullptr) << joined();
    ASSERT_EQ(d4append_blank(data), 0);
  }
  FIELD4 *f(const char *name) { return d4field(data, name); }
  // Fields lie side by side in the record buffer with no terminator between them, so the length
  // has to come from f4len.
  std::string text(const char *name) { return std::string(f4ptr(f(name)), f4len(f(name))); }
  DATA4 *data = nullptr;
};

}  // namespace

TEST_F(FieldTest, FindingFields) {
  // Names match without regard to case, and blanks after the name are ignored.
  EXPECT_EQ(d4field_number(data, "num"), 2);
  EXPECT_EQ(d4field_number(data, "flag   "), 6);
  EXPECT_EQ(d4field(data, "Day  "), d4field_j(data, 5));
  // The seven fields are numbered 1 to 7, so 0 and 8 are the nearest numbers outside and give
  // null.
  EXPECT_EQ(d4field_j(data, 0), nullptr);
  EXPECT_EQ(d4field_j(data, 8), nullptr);
  EXPECT_EQ(f4data(f("TEXT")), data);
  EXPECT_STREQ(f4name(f("flt")), "FLT");
  // A field created as F is reported as N here, while d4field_info below still returns the F.
  EXPECT_EQ(f4type(f("FLT")), 'N');
  EXPECT_EQ(f4type(f("DAY")), 'D');

  EXPECT_EQ(d4field(data, "nothing"), nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Unrecognized Field Name"), std::string::npos);
  EXPECT_NE(messages[0].find("nothing"), std::string::npos);
  EXPECT_EQ(vexa.error_code, err4_field_name);
  // The error stays pending until it is cleared, and the checks below expect a code of 0.
  e4set(&vexa, 0);
  vexa.report_field_name_error = 0;
  // With reporting off, an unknown name gives -1 and leaves the error code alone; a null name is
  // treated the same way.
  EXPECT_EQ(d4field_number(data, "nothing"), -1);
  EXPECT_EQ(d4field_number(data, nullptr), -1);
  EXPECT_EQ(vexa.error_code, 0);

  // Unlike field numbers, this array is indexed from 0. It ends with a null name, as the table
  // given to d4create does, and the caller has to free it with u4free.
  FIELD4INFO *info = d4field_info(data);
  ASSERT_NE(info, nullptr);
  for (int j = 0; j < 7; j++) {
    EXPECT_STREQ(info[j].name, kinds[j].name);
    EXPECT_EQ(info[j].type, kinds[j].type);
    EXPECT_EQ(info[j].len, kinds[j].len);
    EXPECT_EQ(info[j].dec, kinds[j].dec);
  }
  EXPECT_EQ(info[7].name, nullptr);
  u4free(info);
}

TEST_F(FieldTest, ReadingValues) {
  // An as_int of INT16_MIN marks rows where f4int is not checked: a day number such as 2449719
  // does not fit in 16 bits. The stored text must be exactly as long as its field, because the
  // loop copies f4len bytes from it.
  struct Case {
    const char *field, *stored;
    int16_t as_int;
    int32_t as_long;
    double as_double;
    int16_t as_true;
  } cases[] = {
      {"NUM", " 12.35", 12, 12, 12.35, 0},
      {"INT", "  -42", -42, -42, -42.0, 0},
      {"INT", "     ", 0, 0, 0.0, 0},
      {"FLT", "  1234.500", 1234, 1234, 1234.5, 0},
      {"TEXT", "abc     ", 0, 0, 0.0, 0},
      {"TEXT", "T       ", 0, 0, 0.0, 1},
      {"FLAG", "y", 0, 0, 0.0, 1},
      {"FLAG", "t", 0, 0, 0.0, 1},
      {"FLAG", "N", 0, 0, 0.0, 0},
      {"FLAG", " ", 0, 0, 0.0, 0},
      {"DAY", "19950101", INT16_MIN, 2449719, 2449719.0, 0},
      {"DAY", "        ", INT16_MIN, 0, 0.0, 0},
  };
  for (const Case &c : cases) {
    FIELD4 *field = f(c.field);
    // Writing through f4ptr bypasses the assignment functions and leaves the change flag clear, so
    // the check after the loop concerns the reading functions alone.
    memcpy(f4ptr(field), c.stored, f4len(field));
    if (c.as_int != INT16_MIN) {
      EXPECT_EQ(f4int(field), c.as_int) << c.field << " " << c.stored;
    }
    EXPECT_EQ(f4long(field), c.as_long) << c.field << " " << c.stored;
    EXPECT_DOUBLE_EQ(f4double(field), c.as_double) << c.field << " " << c.stored;
    // No row expects -1, so a call that left the variable untouched would be noticed.
    double two = -1;
    EXPECT_EQ(f4double2(field, &two), 0);
    EXPECT_DOUBLE_EQ(two, c.as_double);
    EXPECT_EQ(f4true(field), c.as_true) << c.field << " " << c.stored;
    EXPECT_EQ(f4char(field), c.stored[0]);
    EXPECT_EQ(std::string(f4str(field)), c.stored);
  }
  EXPECT_EQ(d4changed(data, -1), 0);  // reading changes nothing

  char buf[9];
  memcpy(f4ptr(f("TEXT")), "abcdefgh", 8);
  // The size passed counts the terminator: 8 yields 7 characters, 9 yields the whole field, and 0
  // writes nothing, not even a terminator.
  EXPECT_EQ(f4ncpy(f("TEXT"), buf, 8), 7u);
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(f4ncpy(f("TEXT"), buf, 9), 8u);
  EXPECT_STREQ(buf, "abcdefgh");
  buf[0] = 'x';
  EXPECT_EQ(f4ncpy(f("TEXT"), buf, 0), 0u);
  EXPECT_EQ(buf[0], 'x');

  memset(f4ptr(f("WIDE")), 'w', 300);
  EXPECT_EQ(strlen(f4str(f("WIDE"))), 300u);
  // The context's buffer must hold the 300 characters and a terminator.
  EXPECT_GE(vexa.field_buffer_len, 301u);
}

// Numeric fields of any width read whole: 60 ones are about 1.11e59, not the 49 first ones.
TEST_F(FieldTest, WideNumericFieldsReadWhole) {
  const FIELD4INFO wide[] = {{(char *)"ONES", 'N', 60, 0}, {(char *)"MONEY", 'N', 140, 2}, {nullptr, 0, 0, 0}};
  DATA4 *big = d4create(&vexa, "wide", wide, nullptr);
  ASSERT_NE(big, nullptr) << joined();
  ASSERT_EQ(d4append_start(big, 0), 0);
  FIELD4 *ones = d4field(big, "ONES"), *money = d4field(big, "MONEY");
  f4assign(ones, std::string(60, '1').c_str());
  f4assign_double(money, -1234.5);
  ASSERT_EQ(d4append(big), 0) << joined();
  ASSERT_EQ(d4go(big, 1), 0);
  // The text -1234.50 takes 8 characters, so 132 blanks fill the width of 140.
  EXPECT_EQ(std::string(f4ptr(money), 140), std::string(132, ' ') + "-1234.50");
  EXPECT_DOUBLE_EQ(f4double(ones), std::strtod(std::string(60, '1').c_str(), nullptr));
  EXPECT_DOUBLE_EQ(f4double(money), -1234.5);
  EXPECT_EQ(f4long(money), -1234);
  EXPECT_EQ(f4int(money), -1234);
  // Copying between numeric fields of different widths converts through the whole text.
  FIELD4 *num = f("FLT");
  // The target's format decides: FLT is 10 wide with 3 decimals, so -1234.50 becomes -1234.500
  // after one blank.
  f4assign_field(num, money);
  EXPECT_EQ(text("FLT"), " -1234.500");
}

TEST_F(FieldTest, Assignments) {
  // Numbers are rounded to the field's decimals and right-aligned, so 12.346 is stored in NUM as
  // 12.35. One that is too long gives asterisks: 1234.50 needs 7 characters and NUM has 6. For
  // DAY, the long and double assignments take a day number and drop its fraction, and 0 or 1e300
  // leaves blanks.
  struct Case {
    const char *field;
    std::function<void(FIELD4 *)> assign;
    const char *stored;
  } cases[] = {
      {"TEXT", [](FIELD4 *x) { f4assign(x, "abc"); }, "abc     "},
      {"TEXT", [](FIELD4 *x) { f4assign(x, "0123456789"); }, "01234567"},
      {"TEXT", [](FIELD4 *x) { f4assign_n(x, "xyz", 2); }, "xy      "},
      {"TEXT", [](FIELD4 *x) { f4blank(x); }, "        "},
      {"TEXT", [](FIELD4 *x) { f4assign_char(x, 'Q'); }, "Q       "},
      {"NUM", [](FIELD4 *x) { f4assign_double(x, 12.346); }, " 12.35"},
      {"NUM", [](FIELD4 *x) { f4assign_double(x, 1234.5); }, "******"},
      {"NUM", [](FIELD4 *x) { f4assign_int(x, 7); }, "  7.00"},
      {"NUM", [](FIELD4 *x) { f4assign_long(x, -3); }, " -3.00"},
      {"INT", [](FIELD4 *x) { f4assign_int(x, -42); }, "  -42"},
      {"INT", [](FIELD4 *x) { f4assign_long(x, 123456); }, "*****"},
      {"FLT", [](FIELD4 *x) { f4assign_double(x, -0.5); }, "    -0.500"},
      {"DAY", [](FIELD4 *x) { f4assign_long(x, 2449719); }, "19950101"},
      {"DAY", [](FIELD4 *x) { f4assign_double(x, 2449719.9); }, "19950101"},
      {"DAY", [](FIELD4 *x) { f4assign_long(x, 0); }, "        "},
      {"DAY", [](FIELD4 *x) { f4assign_double(x, 1e300); }, "        "},
      {"DAY", [](FIELD4 *x) { f4assign_int(x, 42); }, "      42"},  // a number as text
      {"FLAG", [](FIELD4 *x) { f4assign_char(x, 'T'); }, "T"},
      {"WIDE", [](FIELD4 *x) { f4assign_long(x, 5); }, nullptr},
  };
  for (const Case &c : cases) {
    // The flag is cleared before each row, so that a set flag afterwards comes from this row's
    // assignment.
    d4changed(data, 0);
    FIELD4 *field = f(c.field);
    // The filler shows up in the comparison if an assignment does not pad the field to its full
    // width.
    memset(f4ptr(field), '#', f4len(field));
    c.assign(field);
    EXPECT_EQ(d4changed(data, -1), 1) << c.field;
    if (c.stored) {
      EXPECT_EQ(text(c.field), c.stored) << c.field;
    }
  }
  // The loop skips the comparison for WIDE, whose stored text is null. Its row is the last one, so
  // the value is still in the record here.
  EXPECT_EQ(text("WIDE"), std::string(299, ' ') + "5");
  EXPECT_EQ(d4record(data)[d4record_width(data)], 0);  // nothing written past the record

  // Equal values still count as changes.
  d4changed(data, 0);
  f4assign(f("TEXT"), text("TEXT").c_str());
  EXPECT_EQ(d4changed(data, -1), 1);

  // While an error is pending, the value assignments do nothing; the text ones still work.
  e4set(&vexa, err4_memory);
  // INT and FLAG still hold what their last rows in the table left, the asterisks of 123456 and
  // the T, so a write that slipped through would be seen.
  f4assign_long(f("INT"), 1);
  f4assign_double(f("NUM"), 1);
  f4assign_char(f("FLAG"), 'F');
  EXPECT_EQ(text("INT"), "*****");
  EXPECT_EQ(text("FLAG"), "T");
  f4assign(f("TEXT"), "still");
  EXPECT_EQ(text("TEXT"), "still   ");
  EXPECT_EQ(f4int(f("INT")), -1);
  e4set(&vexa, 0);
}

TEST_F(FieldTest, CopyingFields) {
  const FIELD4INFO other_fields[] = {{(char *)"NUM", 'N', 6, 2},  {(char *)"NUM3", 'N', 8, 3},
                                     {(char *)"DAY", 'D', 8, 0},  {(char *)"FLAG", 'L', 1, 0},
                                     {(char *)"TEXT", 'C', 4, 0}, {nullptr, 0, 0, 0}};
  DATA4 *other = d4create(&vexa, "other", other_fields, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(d4append_blank(other), 0);
  // f4assign copies text from the left without aligning it, so the leading blanks are spelled out
  // to fill the numeric fields.
  f4assign(d4field(other, "NUM"), "  1.25");
  f4assign(d4field(other, "NUM3"), "   2.126");
  f4assign(d4field(other, "DAY"), "20260101");
  f4assign(d4field(other, "FLAG"), "T");
  f4assign(d4field(other, "TEXT"), "abcd");

  struct Case {
    // Like types are copied or reformatted: 2.126 from NUM3 is rounded to 2.13 in NUM. Text
    // without digits becomes 0 in a numeric field. A row that expects '#' shows a refused copy,
    // since DAY and FLAG keep the filler when the source is TEXT.
    const char *target, *source, *stored;
  } cases[] = {
      {"TEXT", "TEXT", "abcd    "}, {"TEXT", "NUM3", "   2.126"}, {"TEXT", "DAY", "20260101"},
      {"NUM", "NUM", "  1.25"},     {"NUM", "NUM3", "  2.13"},    {"INT", "TEXT", "    0"},
      {"FLT", "NUM", "     1.250"}, {"DAY", "DAY", "20260101"},   {"DAY", "TEXT", "########"},
      {"FLAG", "FLAG", "T"},        {"FLAG", "TEXT", "#"},
  };
  for (const Case &c : cases) {
    FIELD4 *target = f(c.target);
    memset(f4ptr(target), '#', f4len(target));
    f4assign_field(target, d4field(other, c.source));
    EXPECT_EQ(text(c.target), c.stored) << c.target << " from " << c.source;
  }
}
