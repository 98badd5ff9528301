// Parsing: the steps the grammar and the typing pass build, the errors and the limits.
#include <vector>

#include "expr_fixture.h"

namespace {

// Parses expression texts against the people table and checks what comes back: a null pointer with
// an error code and a message box, or an expression with a list of steps. The steps stand in
// evaluation order, operands before their operator, so the tests compare whole lists of table rows
// and then often run them with eval on record 1. Error code, messages and reporting switches live
// in the fixture and outlast a parse, so a test that parses again after a failure clears the code
// first with e4set.
std::vector<int> rows(const EXPR4 *e) {
  std::vector<int> out;
  for (int i = 0; i < e->step_count; ++i) out.push_back(e->steps[i].table_row);
  return out;
}

std::string repeat(const std::string &piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

struct ErrorCase {
  std::string text;
  int16_t code;
};

// The code depends on how far the parser got: SUBSTR(TEXT,1 still waits for a comma, while
// SUBSTR(TEXT, ends with the bracket missing. Arguments that must be constant have to be literals,
// so 1+1 is refused although its value is known. A name of 11 characters is an unknown value,
// whereas a short unknown name such as NOFIELD gets the field name error. The two strings of 300
// bytes need 600 bytes of constants together, above the limit of 512.
const ErrorCase kErrors[] = {
    {"STR(AMOUNT", err4_comma_expected},
    {"(1+2", err4_right_missing},
    {"UPPER(", err4_right_missing},
    {"SUBSTR(TEXT 1)", err4_unrec_operator},
    {"SUBSTR(TEXT,1", err4_comma_expected},
    {"SUBSTR(TEXT,", err4_right_missing},
    {"NOSUCH->NAME", err4_data_name},
    {"IIF(.T.,'AB','ABC')", err4_iif_length},
    {"STR(AMOUNT,SMALL)", err4_constant_parms},
    {"SUBSTR(TEXT,1+1,2)", err4_constant_parms},
    {"LEFT(TEXT,'2')", err4_constant_parms},
    {"UPPER(TEXT,1)", err4_num_parms},
    {"DATE(1)", err4_num_parms},
    {"IIF(.T.,1)", err4_num_parms},
    {"NAME + 1", err4_sub_type},
    {"UPPER(AMOUNT)", err4_sub_type},
    {"DTOS(NAME)", err4_sub_type},
    {".NOT. NAME", err4_sub_type},
    {"BIRTH + BIRTH", err4_sub_type},
    {"FOO(1)", err4_unrec_function},
    {"NAME NAME", err4_unrec_operator},
    {"1 % 2", err4_unrec_operator},
    {"-NAME", err4_unrec_value},
    {"\tNAME", err4_unrec_value},
    {"ABCDEFGHIJK", err4_unrec_value},
    {"people->ABCDEFGHIJK", err4_unrec_value},
    {"", err4_unrec_value},
    {"1 +", err4_unrec_value},
    {"()", err4_unrec_value},
    {"'abc", err4_unterminated},
    {"\"abc'", err4_unterminated},
    {repeat("(", 65) + "1" + repeat(")", 65), err4_memory},
    {repeat(".NOT. ", 70) + ".T.", err4_memory},
    {"'" + std::string(300, 'x') + "' + '" + std::string(300, 'y') + "'", err4_memory},
    {repeat("1+(", 18) + "1+1" + repeat(")", 18), err4_overflow},  // 20 pending values
    {repeat("1+", 64) + "1", err4_memory},     // 65 numbers: 520 bytes of constants
    {repeat("SMALL+", 2000) + "SMALL", err4_memory},  // more steps than the work buffer holds
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of ErrorCase. The cut at 60 characters keeps the longest texts, of up to 12005 characters, out
// of the test output.
void PrintTo(const ErrorCase &c, std::ostream *os) {
  *os << c.code << " " << (c.text.size() < 60 ? c.text : c.text.substr(0, 60) + "...");
}

// Each row runs with its own SetUp, so an error code or switch left by one row cannot reach the
// next.
class ExprErrors : public ExprTest, public ::testing::WithParamInterface<ErrorCase> {};

}  // namespace

// Parses the same text twice, first with error reports on and then with report_expr_error off. The
// result is null both times; what the switch changes is whether a code and a box remain.
TEST_P(ExprErrors, ReportedOrSilent) {
  const ErrorCase &c = GetParam();
  EXPECT_EQ(parse(c.text), nullptr);
  EXPECT_EQ(vexa.error_code, c.code) << c.text;
  ASSERT_EQ(messages.size(), 1u) << c.text << joined();
  EXPECT_NE(messages[0].find(e4text(c.code)), std::string::npos) << messages[0];
  if (c.code != err4_memory && c.code != err4_overflow && c.text.size() < 100) {
    EXPECT_NE(messages[0].find(c.text), std::string::npos) << messages[0];
  }

  // Code and messages of the first parse are dropped here, so that the zero and the empty list
  // expected below can only come from the second one.
  e4set(&vexa, 0);
  messages.clear();
  vexa.report_expr_error = 0;
  EXPECT_EQ(parse(c.text), nullptr);
  // The size singles out the long SMALL chain of 12005 characters; the next longest row has 607.
  // That row is held only to the null result when reports are off.
  bool always = c.code == err4_memory && c.text.size() > 9000;  // the allocator's own report
  if (!always) {
    EXPECT_EQ(vexa.error_code, 0) << c.text;
    EXPECT_TRUE(messages.empty()) << joined();
  }
}

// Cases are named by their index in the array, so a row inserted in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Table, ExprErrors, ::testing::ValuesIn(kErrors));

// The fixed limits of the parser keep their codes, and the message says that the expression
// is too complex and which limit it passed, instead of only a lack of memory.
TEST_F(ExprTest, LimitsSayTheExpressionIsTooComplex) {
  const struct {
    std::string text;
    int16_t code;
    const char *limit;
  } cases[] = {
      {repeat("(", 70) + "1" + repeat(")", 70), err4_memory, "Operators and Brackets Nested too Deep"},
      {repeat(".NOT. ", 70) + ".T.", err4_memory, "Operators and Brackets Nested too Deep"},
      {repeat("UPPER(", 65) + "NAME" + repeat(")", 65), err4_memory, "Operators and Brackets Nested too Deep"},
      {repeat("1+", 64) + "1", err4_memory, "Constants Longer than 512 Bytes"},
      {repeat("1+(", 18) + "1+1" + repeat(")", 18), err4_overflow, "Too Many Pending Values"},
      {repeat("SMALL+", 2000) + "SMALL", err4_memory, "Too Many Steps"},
  };
  for (const auto &c : cases) {
    messages.clear();
    EXPECT_EQ(parse(c.text), nullptr);
    EXPECT_EQ(vexa.error_code, c.code) << c.text.substr(0, 40);
    ASSERT_EQ(messages.size(), 1u) << joined();
    // The three parts are searched as one string, so the code's text, the heading and the limit
    // must follow each other directly, each on its own line.
    EXPECT_NE(messages[0].find(std::string(e4text(c.code)) + "\nExpression too Complex\n" + c.limit + "\n"),
              std::string::npos)
        << messages[0];
    e4set(&vexa, 0);
  }
}

TEST_F(ExprTest, UnknownFieldsAnswerToTheFieldSwitch) {
  EXPECT_EQ(parse("NOFIELD"), nullptr);
  EXPECT_EQ(vexa.error_code, err4_field_name);
  e4set(&vexa, 0);
  // Unknown fields have a switch of their own. Here report_expr_error stays on, and the code is
  // still zero after the failed parse.
  vexa.report_field_name_error = 0;
  EXPECT_EQ(parse("NOFIELD + 1"), nullptr);
  EXPECT_EQ(vexa.error_code, 0);
  // Taken as the number 1 followed by ABC, this would be a syntax error and leave a code, since
  // those reports are still on. The zero code shows that the whole word was looked up as a field.
  EXPECT_EQ(parse("1ABC"), nullptr);  // a name, not a number
}

TEST_F(ExprTest, ExtentOverflowIsAlwaysReported) {
  vexa.report_expr_error = 0;
  // The first text passes 32767 with a single width. In the second each width fits, and only the
  // sum of 40000 is too long, so the check has to cover results of operators too.
  for (const char *text : {"STR(1, 32768)", "STR(1,20000) + STR(1,20000)"}) {
    EXPECT_EQ(parse(text), nullptr) << text;
    EXPECT_EQ(vexa.error_code, err4_overflow) << text;
    e4set(&vexa, 0);
  }
  EXPECT_NE(parse("STR(1, 32767)"), nullptr);
}

TEST_F(ExprTest, LimitsThatStillFit) {
  EXPR4 *e = parse(repeat("(", 64) + "1" + repeat(")", 64));
  ASSERT_NE(e, nullptr) << joined();
  EXPECT_EQ(eval(e).number, 1);
  e = parse("'" + std::string(250, 'x') + "' + '" + std::string(254, 'y') + "'");  // 504 bytes
  ASSERT_NE(e, nullptr) << joined();
  EXPECT_EQ(eval(e).text.size(), 504u);
  // Each open bracket leaves the 1 before it waiting, so 17 levels hold 17 values and the
  // innermost 1+1 adds two. One level more gives the 20 that are refused.
  e = parse(repeat("1+(", 17) + "1+1" + repeat(")", 17));  // 19 pending values
  ASSERT_NE(e, nullptr) << joined();
  EXPECT_EQ(eval(e).number, 19);
  // Fields are used because 601 numbers would need 4808 bytes and meet the constant limit first.
  // The chain stays below the limit of pending values because each + is finished before the next
  // operand is read.
  e = parse(repeat("SMALL+", 600) + "SMALL");
  ASSERT_NE(e, nullptr) << joined();
  EXPECT_EQ(eval(e).number, 601 * 7);
}

TEST_F(ExprTest, StepsOfTheGrammar) {
  EXPR4 *e = parse("NAME+TEXT-NAME");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(rows(e), (std::vector<int>{1, 1, 17, 1, 22}));
  // For + and - on strings aux_int is the length of the left operand: 4 for NAME, then 14 for
  // NAME+TEXT. The span of 5 counts the operator's own step and all the steps that feed it.
  EXPECT_EQ(e->steps[2].aux_int, 4);
  EXPECT_EQ(e->steps[4].aux_int, 14);
  EXPECT_EQ(e->steps[4].span, 5);

  e = parse("FLAG .AND. FLAG .AND. FLAG .OR. FLAG");
  ASSERT_NE(e, nullptr);
  // A run of the same logical operator becomes one step with three arguments. The .OR. then takes
  // two, the result of that step and the last FLAG.
  EXPECT_EQ(rows(e), (std::vector<int>{2, 2, 2, 16, 2, 15}));
  EXPECT_EQ(e->steps[3].arg_count, 3);
  EXPECT_EQ(e->steps[5].arg_count, 2);

  e = parse(".NOT. SMALL = 5");
  ASSERT_NE(e, nullptr);
  // The .NOT. step comes last, after the comparison, so .NOT. binds more loosely than the equals
  // sign.
  EXPECT_EQ(rows(e), (std::vector<int>{5, 8, 28, 14}));

  e = parse("BIRTH + 30");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(rows(e), (std::vector<int>{3, 8, 21}));
  e = parse("AMOUNT + SMALL");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(rows(e), (std::vector<int>{5, 5, 19}));
  EXPECT_EQ(e->steps[1].result_len, 3);  // the conversion reads the whole field text
  EXPECT_EQ(e->steps[1].result_offset, 8);

  e = parse("TRIM(NAME) + 'X'");
  ASSERT_NE(e, nullptr);
  // A trimmed left operand has no fixed length, so the + uses row 18 instead of row 17, and the
  // expression is marked for padding its keys.
  EXPECT_EQ(rows(e), (std::vector<int>{1, 61, 9, 18}));
  EXPECT_EQ(e->pad_key_blanks, 1);
  e = parse("'A' + NAME");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(rows(e), (std::vector<int>{9, 1, 17}));
  EXPECT_EQ(e->pad_key_blanks, 0);

  e = parse("'ABC' > NAME");
  ASSERT_NE(e, nullptr);
  // The comparison covers the shorter operand: 3 bytes of 'ABC' against the 4 of NAME.
  EXPECT_EQ(e->steps[2].aux_int, 3);
  EXPECT_EQ(e->steps[2].aux_ptr, nullptr);
  e = parse("'AB' < NAME");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->steps[2].aux_ptr, reinterpret_cast<void *>(1));
}

TEST_F(ExprTest, ConstantArgumentsOfStrSubstrLeft) {
  struct {
    const char *text;
    int len, aux;
  } cases[] = {
      {"SUBSTR(TEXT,3,4)", 4, 2}, {"SUBSTR(NAME,3,4)", 2, 2}, {"SUBSTR(TEXT,3)", 8, 2},
      {"SUBSTR(TEXT,20,2)", 0, 10}, {"LEFT(NAME,50)", 4, 0},  {"LEFT(TEXT,-3)", 0, 0},
      {"STR(AMOUNT,5,4)", 5, 3},  {"STR(AMOUNT)", 10, 0},     {"STR(AMOUNT,-1)", 10, 0},
      {"STR(AMOUNT,1,0)", 1, 0},  {"STR(AMOUNT,8.9,2.9)", 8, 2},
  };
  // Starts become zero-based offsets and lengths are cut to what is left: SUBSTR(NAME,3,4) has
  // offset 2 and only 2 of 4 bytes. A start past the end gives offset 10 and length 0. STR falls
  // back to width 10 when the width is negative, keeps at most width minus 2 decimals in
  // STR(AMOUNT,5,4), and drops fractions, so 8.9 and 2.9 become 8 and 2.
  for (const auto &c : cases) {
    EXPR4 *e = parse(c.text);
    ASSERT_NE(e, nullptr) << c.text << joined();
    const EXPR4STEP &last = e->steps[e->step_count - 1];
    // One step for the field and one for the function: the constant arguments are folded into the
    // latter and leave no steps.
    EXPECT_EQ(e->step_count, 2) << c.text;
    EXPECT_EQ(last.result_len, c.len) << c.text;
    EXPECT_EQ(last.aux_int, c.aux) << c.text;
    EXPECT_EQ(expr4len(e), c.len) << c.text;
  }
  EXPECT_NE(parse("IIF(.T., 1, AMOUNT)"), nullptr);  // numeric branches of any widths
}

TEST_F(ExprTest, LayoutInTheBuffer) {
  EXPR4 *e = parse("NAME + TEXT + STR(AMOUNT, 6, 2)");
  ASSERT_NE(e, nullptr);
  // NAME at 0, TEXT after it, AMOUNT at 14, STR over it; + results start at 0.
  EXPECT_EQ(e->steps[0].result_offset, 0);
  EXPECT_EQ(e->steps[1].result_offset, 4);
  EXPECT_EQ(e->steps[3].result_offset, 14);
  EXPECT_EQ(e->steps[5].result_offset, 0);
  EXPECT_EQ(e->steps[5].result_len, 20);
  // AMOUNT at offset 14 needs 8 bytes as a double although STR leaves only 6 there, and one more
  // byte is reserved: 14 + 8 + 1 = 23. The key buffer needs the 20 result bytes plus one.
  EXPECT_GE(e->buffer_len, 23);
  EXPECT_GE(vexa.expr_buffer_len, e->buffer_len);
  EXPECT_GE(vexa.key_buffer_len, 21);
  EXPECT_EQ(eval(e).text, "AB  ABCDE     150.25");

  // A 3-byte numeric field becomes a double in place: its 8 bytes are part of the need.
  e = parse("1 + SMALL");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->steps[1].result_offset, 8);
  EXPECT_GE(e->buffer_len, 17);
  // Parsed directly, so it is not on the list that TearDown frees; it goes to expr4calc_create
  // below.
  EXPR4 *bare = expr4parse(data, "SMALL");
  ASSERT_NE(bare, nullptr);
  EXPR4CALC *calc = expr4calc_create(&vexa, bare, "S");
  ASSERT_NE(calc, nullptr);
  EXPECT_GE(bare->buffer_len, 9);
}

TEST_F(ExprTest, FunctionTable) {
  EXPR4FUNC_ROW *table = nullptr;
  EXPECT_EQ(expr4functions(&table), table);
  ASSERT_NE(table, nullptr);
  // Row 84 closes the table, with code -1 and no routine.
  EXPECT_EQ(table[84].code, -1);
  EXPECT_EQ(table[84].routine, nullptr);
  for (int i = 0; i < 84; ++i) {
    EXPECT_NE(table[i].routine, nullptr) << i;
    if (i > 0) {
      EXPECT_GE(table[i].code, table[i - 1].code) << i;  // overloads stand together
    }
    if (table[i].name) {
      EXPECT_EQ(table[i].name_len, strlen(table[i].name)) << i;
    }
  }
  // These two names pin the numbering, because the tests refer to rows by number and an inserted
  // row would shift all those behind it.
  EXPECT_STREQ(table[53].name, "STR");
  EXPECT_STREQ(table[83].name, "PAGENO");
  // prefix lookups: the longer of two names sharing a prefix comes first
  EXPECT_EQ(e4lookup(".true.", -1, 10, 14), 10);
  EXPECT_EQ(e4lookup(".T.", -1, 10, 14), 11);
  EXPECT_EQ(e4lookup("<>1", -1, 15, 51), 31);
  EXPECT_EQ(e4lookup("<1", -1, 15, 51), 44);
  EXPECT_EQ(e4lookup(">=", -1, 15, 51), 35);
  EXPECT_EQ(e4lookup("**2", -1, 15, 51), 48);
  EXPECT_EQ(e4lookup("*2", -1, 15, 51), 49);
  // .NOT. is row 14, below the range searched here.
  EXPECT_EQ(e4lookup(".not.", -1, 15, 51), -1);
  // With a length given, the whole word has to match, in either case; with -1, text may follow the
  // name, as in **2.
  EXPECT_EQ(e4lookup("recno", 5, 52, 84), 79);
  EXPECT_EQ(e4lookup("recn", 4, 52, 84), -1);
  EXPECT_EQ(e4lookup("RECCOUNTX", 9, 52, 84), -1);
  // By the lookups above row 35 is >= and row 44 is <, so the flip gives the opposite test, not
  // the one with swapped operands, which would be <=.
  EXPECT_EQ(expr4compare_flip(35), 44);
  EXPECT_EQ(expr4compare_flip(44), 35);
  EXPECT_EQ(expr4compare_flip(38), 41);
  EXPECT_EQ(expr4compare_flip(41), 38);
  EXPECT_EQ(expr4compare_flip(26), 26);
}

TEST_F(ExprTest, DatePictureIsTakenAtParse) {
  EXPR4 *e = parse("DTOC(BIRTH)");
  ASSERT_NE(e, nullptr);
  std::strcpy(vexa.date_picture, "CCYY.MM.DD");
  EXPR4 *later = parse("DTOC(BIRTH)");
  ASSERT_NE(later, nullptr);
  // Evaluated after the picture has changed, yet still in the old form: the step keeps the picture
  // it was parsed with.
  EXPECT_EQ(eval(e).text, "01/15/70");
  EXPECT_EQ(eval(later).text, "1970.01.15");
  EXPECT_EQ(eval(parse("CTOD('1970.01.15') = BIRTH")).number, 1);
}
