// Evaluation: every group of function-table rows against the records of the fixture.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "expr_fixture.h"

namespace {

// One row of the evaluation table: the expression, the record it is evaluated on and what it must
// yield. A null str means that number is compared instead. The lower-case types n and d are binary
// doubles, while N and D are the text of a bare field.
struct Case {
  const char *text;
  int rec;
  char type;
  const char *str;  // C, D and N values ('~' stands for a NUL byte)
  double number;    // n, d and L values
};

// TRIM and LTRIM keep the length and fill up with NULs, which a following + moves to the end: the
// 4 characters of NAME give AB~~, and adding X gives ABX~~. Powers associate from the left, so
// 2^3^2 is 8^2 = 64. A date plus a number is a day number: BIRTH in record 1 is 2440602, and the
// IIF row adds 1 to reach 2440603. Record 2 has a blank BIRTH, for which date arithmetic gives 0.
const Case kCases[] = {
    // character comparisons over the shorter length, and the flags of > and <
    {"'ABC' = 'AB'", 1, 'L', nullptr, 1},
    {"'AB' = 'ABC'", 1, 'L', nullptr, 1},
    {"'ABC' > 'AB'", 1, 'L', nullptr, 1},
    {"'AB' > 'ABC'", 1, 'L', nullptr, 0},
    {"'AB' < 'ABC'", 1, 'L', nullptr, 1},
    {"'ABC' < 'AB'", 1, 'L', nullptr, 0},
    {"'AB' >= 'ABC'", 1, 'L', nullptr, 1},
    {"'ABC' <= 'AB'", 1, 'L', nullptr, 1},
    {"'AB' <> 'AB'", 1, 'L', nullptr, 0},
    {"'AB' # 'AC'", 1, 'L', nullptr, 1},
    {"'AC' # 'AB'", 1, 'L', nullptr, 1},
    {"('AB' # 'AC') = .T.", 1, 'L', nullptr, 1},
    {"(2 # 3) = .T.", 1, 'L', nullptr, 1},
    {"'B' $ 'ABC'", 1, 'L', nullptr, 1},
    {"'ABCD' $ 'ABC'", 1, 'L', nullptr, 0},
    {"'BD' $ TEXT", 1, 'L', nullptr, 0},
    {"TRIM(NAME) $ TEXT", 1, 'L', nullptr, 0},  // the NULs of TRIM count
    {"NAME = 'AB'", 1, 'L', nullptr, 1},
    {"FLAG = .T.", 1, 'L', nullptr, 1},
    // concatenation and the padding it moves
    {"'AB' + 'CD'", 1, 'C', "ABCD", 0},
    {"TRIM(NAME) + 'X'", 1, 'C', "ABX~~", 0},
    {"NAME - 'X'", 1, 'C', "ABX  ", 0},
    {"NAME + TEXT - NAME", 1, 'C', "AB  ABCDE" "AB  " "     ", 0},
    {"TRIM('A  ') + TRIM('B ') + 'C'", 1, 'C', "ABC~~~", 0},
    {"LTRIM(NAME)", 2, 'C', "AB~~", 0},
    {"LTRIM(NAME) + 'X'", 2, 'C', "ABX~~", 0},
    // text functions
    {"SUBSTR(TEXT,2,3)", 1, 'C', "BCD", 0},
    {"SUBSTR(TEXT,3)", 1, 'C', "CDE     ", 0},
    {"SUBSTR(NAME,3,4)", 1, 'C', "  ", 0},
    {"SUBSTR(TEXT,0,2)", 1, 'C', "AB", 0},
    {"LEFT(TEXT,50)", 1, 'C', "ABCDE     ", 0},
    {"LEFT(TEXT,2) + NAME", 1, 'C', "ABAB  ", 0},
    {"UPPER(TEXT)", 2, 'C', "HELLO     ", 0},
    {"UPPER(NAME) + NAME", 3, 'C', "CD  cd  ", 0},
    {"IIF(FLAG, 'yes', 'no ')", 1, 'C', "yes", 0},
    {"IIF(FLAG, 'yes', 'no ')", 2, 'C', "no ", 0},
    {"IIF(.F., 1, 2)", 1, 'n', nullptr, 2},
    {"IIF(.T., BIRTH, BIRTH + 1) + 1", 1, 'd', nullptr, 2440603},
    {"IIF(FLAG, .F., .T.)", 1, 'L', nullptr, 0},
    {"DEL()", 2, 'C', "*", 0},
    {"DEL()", 1, 'C', " ", 0},
    {"DELETED()", 2, 'L', nullptr, 1},
    {"DELETED()", 1, 'L', nullptr, 0},
    {"DELETED() .OR. FLAG", 3, 'L', nullptr, 0},
    // numbers to text, asterisks when they do not fit
    {"STR(3.14159,6,2)", 1, 'C', "  3.14", 0},
    {"STR(AMOUNT)", 1, 'C', "       150", 0},
    {"STR(AMOUNT,8,2)", 1, 'C', "  150.25", 0},
    {"STR(123456,3)", 1, 'C', "***", 0},
    {"STR(1/0,5)", 1, 'C', "*****", 0},
    {"STR(-1/0,4)", 1, 'C', "****", 0},
    {"STR(0/0)", 1, 'C', "**********", 0},
    // logical fields and constants
    {"FLAG", 1, 'L', nullptr, 1},
    {"FLAG", 2, 'L', nullptr, 0},
    {"FLAG", 3, 'L', nullptr, 0},
    {".t.", 1, 'L', nullptr, 1},
    {".TRUE.", 1, 'L', nullptr, 1},
    {".false.", 1, 'L', nullptr, 0},
    {".NOT. SMALL = 7", 1, 'L', nullptr, 0},
    {".NOT. .F. .AND. .F.", 1, 'L', nullptr, 0},
    {".T. .and. .T. .OR. .F.", 1, 'L', nullptr, 1},
    {".F. .OR. .F. .OR. .F. .OR. .T.", 1, 'L', nullptr, 1},
    {".T. .AND. .T. .AND. .F.", 1, 'L', nullptr, 0},
    {"1.5 = 1.5.AND.FLAG", 1, 'L', nullptr, 1},  // the number stops at .AND.
    // arithmetic, priorities and association
    {"AMOUNT * 2", 1, 'n', nullptr, 300.5},
    {"AMOUNT + SMALL", 1, 'n', nullptr, 157.25},
    {"SMALL - AMOUNT", 2, 'n', nullptr, -53},
    {"RATE * 2", 1, 'n', nullptr, 3},
    {"2^3^2", 1, 'n', nullptr, 64},
    {"2**3", 1, 'n', nullptr, 8},
    {"10-4-3", 1, 'n', nullptr, 3},
    {"2+3*4", 1, 'n', nullptr, 14},
    {"(2+3)*4", 1, 'n', nullptr, 20},
    {"2*3^2", 1, 'n', nullptr, 18},
    {"8/2/2", 1, 'n', nullptr, 2},
    {"1/0", 1, 'n', nullptr, INFINITY},
    {"-1/0", 1, 'n', nullptr, -INFINITY},
    {"1.2.3 + 0", 1, 'n', nullptr, 1.2},
    {"- + 1", 1, 'n', nullptr, 1},
    {".5 + 1", 1, 'n', nullptr, 1.5},
    {"2 > 1 .AND. 1 + 1 = 2", 1, 'L', nullptr, 1},
    {"-1*0 = 0", 1, 'L', nullptr, 1},
    {"0/0 = 0/0", 1, 'L', nullptr, 0},
    {"0/0 # 1", 1, 'L', nullptr, 1},
    {"AMOUNT >= 150.25 .AND. AMOUNT <= 150.25", 1, 'L', nullptr, 1},
    {"AMOUNT > 150.25 .OR. AMOUNT < 150.25", 1, 'L', nullptr, 0},
    {"VAL('12.5')", 1, 'n', nullptr, 12.5},
    {"VAL(TEXT) * 2", 3, 'n', nullptr, 25},
    {"RECNO()", 2, 'n', nullptr, 2},
    {"RECCOUNT()", 1, 'n', nullptr, 3},
    {"PAGENO()", 1, 'n', nullptr, 0},
    {"SMALL", 1, 'N', "  7", 0},
    // dates: blank dates stay blank, day numbers, pictures
    {"BIRTH", 1, 'D', "19700115", 0},
    {"DTOS(BIRTH)", 1, 'C', "19700115", 0},
    {"DTOS(BIRTH + 30)", 1, 'C', "19700214", 0},
    {"DTOS(30 + BIRTH)", 1, 'C', "19700214", 0},
    {"DTOS(BIRTH - 15)", 1, 'C', "19691231", 0},
    {"BIRTH + 30", 2, 'd', nullptr, 0},
    {"30 + BIRTH", 2, 'd', nullptr, 0},
    {"BIRTH - 30", 2, 'd', nullptr, 0},
    {"BIRTH - STOD('19700101')", 1, 'n', nullptr, 14},
    {"BIRTH - STOD('19700101')", 2, 'n', nullptr, 0},
    {"STOD('19700101') - BIRTH", 2, 'n', nullptr, 0},
    {"BIRTH = STOD('19700115')", 1, 'L', nullptr, 1},
    {"BIRTH > STOD('19700101')", 1, 'L', nullptr, 1},
    {"DTOC(BIRTH)", 1, 'C', "01/15/70", 0},
    {"DTOC(BIRTH + 1)", 1, 'C', "01/16/70", 0},
    {"CTOD('01/15/70') = BIRTH", 1, 'L', nullptr, 1},
    {"DAY(BIRTH)", 1, 'n', nullptr, 15},
    {"MONTH(BIRTH)", 3, 'n', nullptr, 12},
    {"YEAR(BIRTH)", 1, 'n', nullptr, 1970},
    {"YEAR(BIRTH + 365)", 1, 'n', nullptr, 1971},
    {"DAY(BIRTH + 17)", 1, 'n', nullptr, 1},
    {"DATE() > STOD('20200101')", 1, 'L', nullptr, 1},
    // aliases and the text after a closing bracket or comma
    {"people->NAME", 1, 'C', "AB  ", 0},
    {"PEOPLE->AMOUNT + 1", 1, 'n', nullptr, 151.25},
    {"NAME)", 1, 'C', "AB  ", 0},
    {"NAME, junk (", 1, 'C', "AB  ", 0},
    {"NAME\t+ 'X'", 1, 'C', "AB  X", 0},
    {"UPPER (TEXT)", 2, 'C', "HELLO     ", 0},
};

// GoogleTest finds this function through the namespace of Case, so it has to stay beside the type.
// It makes a failing row show its expression and record number instead of raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.text << " @" << c.rec; }

// Joins the records and helpers of ExprTest with a Case parameter, so that each row runs as a test
// of its own with a fresh fixture.
class ExprEval : public ExprTest, public ::testing::WithParamInterface<Case> {};

}  // namespace

TEST_P(ExprEval, ValueAndType) {
  const Case &c = GetParam();
  EXPR4 *e = parse(c.text);
  // A failed parse must end the test here, because eval needs an expression.
  ASSERT_NE(e, nullptr) << c.text << " " << joined();
  Value v = eval(e, c.rec);
  EXPECT_EQ(v.type, c.type) << c.text;
  if (c.str)
    EXPECT_EQ(v.text, c.str) << c.text;
  else if (std::isinf(c.number))
    EXPECT_EQ(v.number, c.number) << c.text;
  else
    EXPECT_NEAR(v.number, c.number, 1e-9) << c.text;
  // Results such as 1/0 or a row of asterisks are values, not errors, so the error code must still
  // be 0.
  EXPECT_EQ(vexa.error_code, 0) << c.text << " " << joined();
}

// Rows are numbered from 0 in the generated test names, so inserting one in the middle of the
// table renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Rows, ExprEval, ::testing::ValuesIn(kCases));

TEST_F(ExprTest, TimeIsEightCharactersOfTheClock) {
  EXPR4 *e = parse("TIME()");
  ASSERT_NE(e, nullptr);
  Value v = eval(e);
  // The size is asserted before single characters are read. The digits depend on the clock, so
  // just the length and the two colons are checked.
  ASSERT_EQ(v.text.size(), 8u);
  EXPECT_EQ(v.text[2], ':');
  EXPECT_EQ(v.text[5], ':');
}

TEST_F(ExprTest, EvaluationNeverChangesTheRecord) {
  d4go(data, 3);
  // A copy is needed here, since d4record returns the live buffer that an evaluation might alter.
  std::string before(d4record(data), d4record_width(data));
  // These functions change case, blank out or move text, so they have to work on a copy of the
  // field. UPPER(NAME) done in place, for example, would turn the cd of record 3 into CD.
  for (const char *text : {"UPPER(NAME)", "TRIM(NAME) + TEXT", "LTRIM(NAME) - TEXT", "NAME + TEXT - NAME",
                           "SUBSTR(TEXT, 2)", "UPPER(LEFT(NAME, 2))", "STR(SMALL + AMOUNT, 4)"}) {
    EXPR4 *e = parse(text);
    ASSERT_NE(e, nullptr) << text;
    eval(e, 3);
    EXPECT_EQ(std::string(d4record(data), d4record_width(data)), before) << text;
  }
}

TEST_F(ExprTest, TrueDoubleAndAccessors) {
  EXPR4 *logical = parse("AMOUNT > 100");
  EXPR4 *numeric = parse("AMOUNT");
  EXPR4 *text = parse("TEXT");
  EXPR4 *date = parse("BIRTH");
  EXPR4 *ne = parse("'A' # 'B'");
  ASSERT_TRUE(logical && numeric && text && date && ne);
  EXPECT_EQ(expr4true(logical), 1);
  // The comparison of A with B has a negative order, which must not leak out as the result,
  // because callers take a negative return for a failure.
  EXPECT_EQ(expr4true(ne), 1);  // true, never the -1 of a failure
  double d = -1;
  EXPECT_EQ(*expr4double(numeric, &d), 150.25);
  d4go(data, 3);
  // Character text is converted as a number: TEXT in record 3 holds 12.5.
  EXPECT_EQ(*expr4double(text, &d), 12.5);
  EXPECT_EQ(*expr4double(logical, &d), 0.0);
  // Bare fields are read from the current record, so the date check needs record 1 again.
  d4go(data, 1);
  EXPECT_EQ(*expr4double(date, &d), 2440602.0);
  EXPECT_EQ(expr4len(text), 10);
  EXPECT_EQ(expr4type(numeric), 'N');
  // The key length differs from the result length for numbers: a numeric field has a key of 12
  // bytes and a date one of 8, while text keeps its own width of 10.
  EXPECT_EQ(expr4key_len(numeric), 12);
  EXPECT_EQ(expr4key_len(date), 8);
  EXPECT_EQ(expr4key_len(text), 10);
  EXPECT_STREQ(expr4source(text), "TEXT");
  // A null expression is accepted by both calls: its source is an empty text, and freeing it does
  // nothing.
  EXPECT_STREQ(expr4source(nullptr), "");
  expr4free(nullptr);

  // A numeric expression has no truth value. The call returns the error code itself, sets it in
  // the context and reports one message that names the function.
  EXPECT_EQ(expr4true(numeric), err4_result);
  EXPECT_EQ(vexa.error_code, err4_result);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Expecting logical result."), std::string::npos);
  EXPECT_NE(messages[0].find("expr4true()"), std::string::npos);
  // A pending error stops every evaluation.
  char *result = nullptr;
  // The error from expr4true is left pending on purpose up to the end of the test. The calls then
  // fail in their own ways: -1 from three of them, 0.0 from expr4double and null from expr4parse.
  EXPECT_EQ(expr4vary(logical, &result), -1);
  EXPECT_EQ(expr4true(logical), -1);
  EXPECT_EQ(expr4execute(logical, 0, &result), -1);
  EXPECT_EQ(*expr4double(numeric, &d), 0.0);
  EXPECT_EQ(expr4parse(data, "1"), nullptr);
}

TEST_F(ExprTest, ExecuteRunsOneSubExpression) {
  EXPR4 *e = parse("1 + 2 * 3");  // steps 1, 2, 3, *, +
  ASSERT_NE(e, nullptr);
  // Operands come before their operator in the steps, so the multiplication has index 3 and the
  // final addition index 4.
  ASSERT_EQ(e->step_count, 5);
  char *result = nullptr;
  // Running step 3 also evaluates the operands it needs, 2 and 3, and gives 6. Step 4 covers the
  // whole expression, 1 + 6 = 7.
  ASSERT_EQ(expr4execute(e, 3, &result), 0);
  double v;
  // The result is a byte pointer, so the double is copied out of it rather than read through a
  // cast, which alignment and aliasing rules might not allow.
  std::memcpy(&v, result, 8);
  EXPECT_EQ(v, 6);
  ASSERT_EQ(expr4execute(e, 4, &result), 0);
  std::memcpy(&v, result, 8);
  EXPECT_EQ(v, 7);
  // Valid indexes are 0 to 4, so the step count itself is refused as a parameter.
  EXPECT_EQ(expr4execute(e, 5, &result), err4_parm);
}

TEST_F(ExprTest, ResultLivesInTheRecordForBareFields) {
  EXPR4 *e = parse("TEXT");
  ASSERT_NE(e, nullptr);
  char *result = nullptr;
  ASSERT_EQ(expr4vary(e, &result), 10);
  // For a bare field no copy is made: the result points into the record buffer. It has no
  // terminator there, and its bytes change when another record is loaded.
  EXPECT_EQ(result, f4ptr(d4field(data, "TEXT")));
}

TEST_F(ExprTest, MemoFieldsHaveTheContextsLength) {
  static const FIELD4INFO fields[] = {{(char *)"TITLE", 'C', 3, 0}, {(char *)"NOTES", 'M', 10, 0},
                                      {nullptr, 0, 0, 0}};
  DATA4 *notes = d4create(&vexa, "notes", fields, nullptr);
  ASSERT_NE(notes, nullptr) << joined();
  ASSERT_EQ(d4append_blank(notes), 0);
  EXPR4 *e = expr4parse(notes, "NOTES");
  ASSERT_NE(e, nullptr) << joined();
  EXPECT_EQ(expr4type(e), 'C');
  // The 10 bytes of the memo field in the record do not count here; the length comes from the
  // context, 1024 unless it is changed.
  EXPECT_EQ(expr4len(e), 1024);
  expr4free(e);

  // The new length must be set before the parse, which fixes the lengths of the expression. With 6
  // for the memo, 3 for TITLE and 1 for X the result has 10 bytes.
  vexa.memo_expr_len = 6;
  e = expr4parse(notes, "NOTES + TITLE + 'X'");  // a memo's NULs move behind what follows
  ASSERT_NE(e, nullptr) << joined();
  EXPECT_EQ(e->steps[2].table_row, 18);
  char *result = nullptr;
  ASSERT_EQ(expr4vary(e, &result), 10);
  // The memo of the blank record is empty and contributes 6 NULs, which end up behind the 3 blanks
  // of TITLE and the X. The explicit length of 10 keeps those NULs in the expected string.
  EXPECT_EQ(std::string(result, 10), std::string("   X\0\0\0\0\0\0", 10));
  expr4free(e);
}

// Numeric fields wider than any small work buffer take part in arithmetic and comparisons
// with their whole text.
TEST_F(ExprTest, WideNumericFieldsEvaluateWhole) {
  static const FIELD4INFO fields[] = {{(char *)"ONES", 'N', 60, 0}, {(char *)"MONEY", 'N', 140, 2},
                                      {nullptr, 0, 0, 0}};
  DATA4 *wide = d4create(&vexa, "wide", fields, nullptr);
  ASSERT_NE(wide, nullptr) << joined();
  // The append is started before the fields are filled and completed by d4append, which leaves the
  // new record current for the evaluations.
  ASSERT_EQ(d4append_start(wide, 0), 0);
  f4assign(d4field(wide, "ONES"), std::string(60, '1').c_str());
  f4assign_double(d4field(wide, "MONEY"), -1234.5);
  ASSERT_EQ(d4append(wide), 0) << joined();
  // The expected value is converted from the same 60 digits, so it carries the same rounding as a
  // double and no long constant is needed.
  const double ones = std::strtod(std::string(60, '1').c_str(), nullptr);
  struct Case {
    const char *source;
    double value;
  } cases[] = {{"ONES", ones}, {"ONES / 10", ones / 10}, {"MONEY", -1234.5}, {"MONEY + 1", -1233.5},
               {"IIF(MONEY < -1000, 1, 0)", 1}, {"VAL(STR(MONEY, 140, 2)) * 2", -2469}};
  for (const Case &c : cases) {
    EXPR4 *e = expr4parse(wide, c.source);
    ASSERT_NE(e, nullptr) << c.source << joined();
    double d = 0;
    // The last row takes the value through text and back: STR writes -1234.50 right-aligned in 140
    // characters, VAL reads it again, and doubling gives -2469. A buffer shorter than the field
    // would lose the digits at its end.
    EXPECT_DOUBLE_EQ(*expr4double(e, &d), c.value) << c.source;
    expr4free(e);
  }
}

TEST_F(ExprTest, FieldsOfTypesWithoutAnExpressionFormAreRefused) {
  static const FIELD4INFO fields[] = {{(char *)"PIC", 'G', 10, 0}, {nullptr, 0, 0, 0}};
  DATA4 *pics = d4create(&vexa, "pics", fields, nullptr);
  // Where the file itself cannot be created with a general field, there is nothing to parse, so
  // the test is skipped, not failed.
  if (!pics) GTEST_SKIP() << "no general fields here: " << joined();
  EXPECT_EQ(expr4parse(pics, "PIC"), nullptr);
  EXPECT_EQ(vexa.error_code, err4_sub_type);
  // The list is checked before back() is called, which is undefined on an empty vector.
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.back().find("Unknown field type"), std::string::npos);
}

// A date field written by another program with a length other than 8 cannot be read as a
// date (CCYYMMDD would reach past it); the message says what is wrong with it.
TEST_F(ExprTest, DateFieldsOfAnotherLengthAreRefusedByName) {
  static const FIELD4INFO fields[] = {{(char *)"CODE", 'C', 2, 0}, {(char *)"WHEN", 'D', 8, 0}, {nullptr, 0, 0, 0}};
  DATA4 *odd = d4create(&vexa, "odd", fields, nullptr);
  ASSERT_NE(odd, nullptr) << joined();
  // The file is closed before its bytes are edited, so that the context holds no open copy of the
  // old field lengths.
  ASSERT_EQ(d4close(odd), 0);
  std::string bytes = vexa_test::read_file("ODD.DBF");
  // The file header takes 32 bytes and so does each field descriptor, with the length at byte 16
  // of a descriptor: 48 for CODE and 80 for WHEN. The lengths change from 2 + 8 to 4 + 6, so the
  // sum stays 10 and the record length in the header still holds.
  bytes[32 + 16] = 4, bytes[64 + 16] = 6;  // CODE C(4), WHEN D(6): the record length stays
  vexa_test::write_file("ODD.DBF", bytes);
  // Opening succeeds in spite of the odd length; the refusal comes when an expression uses the
  // field.
  odd = d4open(&vexa, "odd");
  ASSERT_NE(odd, nullptr) << joined();
  EXPECT_EQ(expr4parse(odd, "DTOS(WHEN)"), nullptr);
  EXPECT_EQ(vexa.error_code, err4_sub_type);
  ASSERT_EQ(messages.size(), 1u) << joined();
  // The message carries the whole expression, the reason and the name of the field, in that order.
  EXPECT_NE(messages[0].find("Sub-expression Type is Wrong\nDTOS(WHEN)\nDate Field Length is not 8\nWHEN\n"),
            std::string::npos)
      << messages[0];
  EXPECT_EQ(messages[0].find("Unknown field type"), std::string::npos);
}

// Files written by other programs: their stored key expressions are lower case.
TEST(ExprForeign, KeyExpressionsOfADbaseFourFile) {
  std::string dir = vexa_test::fixtures_dir();
  if (dir.empty()) GTEST_SKIP() << "the folder of files written by other programs is absent";
  VEXA4 vexa;
  d4init(&vexa);
  // The file belongs to the shared test data, so it is opened for reading only.
  vexa.open_read_only = 1;
  // This test has no fixture that collects messages, so they are switched off and the error code
  // is printed instead if the open fails.
  vexa.errors_silent = 1;
  DATA4 *data = d4open(&vexa, (dir + "/foreign/dbase4-mdx/TEST.DBF").c_str());
  ASSERT_NE(data, nullptr) << vexa.error_code;
  EXPR4 *text = expr4parse(data, "test1");
  EXPR4 *number = expr4parse(data, "test2");
  EXPR4 *both = expr4parse(data, "upper(trim(test1)) + str(test2, 4)");
  ASSERT_TRUE(text && number && both);
  const struct {
    const char *text;
    double number;
    const char *both;
  } rows[] = {{"test1", 10, "TEST1  10"}, {"test2", 20, "TEST2  20"}, {"0test3", 15, "0TEST3  15"}};
  for (int rec = 1; rec <= 3; ++rec) {
    ASSERT_EQ(d4go(data, rec), 0);
    char *result = nullptr;
    // The field is 50 characters wide, so the comparison below covers just the length of the
    // expected text.
    ASSERT_EQ(expr4vary(text, &result), 50);
    EXPECT_EQ(std::string(result, std::strlen(rows[rec - 1].text)), rows[rec - 1].text);
    double d = 0;
    EXPECT_EQ(*expr4double(number, &d), rows[rec - 1].number);
    // The value has 54 bytes, 50 from the trimmed field and 4 from STR. The NULs left by TRIM
    // stand behind the number and are removed before comparing, which leaves TEST1 followed by the
    // number right-aligned in 4 characters.
    int len = expr4vary(both, &result);
    std::string value(result, static_cast<size_t>(len));
    value.erase(std::remove(value.begin(), value.end(), '\0'), value.end());
    EXPECT_EQ(value, rows[rec - 1].both);
  }
  // The expressions are freed while the context they were parsed in still exists.
  expr4free(text);
  expr4free(number);
  expr4free(both);
  d4init_undo(&vexa);
}
