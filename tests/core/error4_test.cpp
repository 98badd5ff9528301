/*
 * Raises errors through the library and checks the code stored in VEXA4, the value returned and
 * the exact text of the message box. A MessageCapture stands in for the box: while it exists,
 * messages land in its list, so a test creates it before the call that reports. Paths that end the
 * program run as death tests in a child process, where the text is matched on the error stream.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "d4all.h"
#include "message_capture.h"

using testing::HasSubstr;
using vexa_test::MessageCapture;

namespace {

// The framework builds a new fixture for each test, so an error code left behind by one test does
// not reach the next.
class ErrorTest : public testing::Test {
 protected:
  void SetUp() override { d4init(&vexa); }
  VEXA4 vexa;
};

// One call of e4describe and the box text it must produce, without the title. The first null among
// s1 to s3 ends the list, even when a later one is set.
struct DescribeCase {
  const char *name;
  int16_t code;
  const char *s1, *s2, *s3;
  std::string text;
};

TEST_F(ErrorTest, DescribeBuildsTheBoxText) {
  // The number is right-aligned in four characters: -60 gets one leading blank and -920 none. A
  // code that needs five becomes asterisks, though its table text still follows.
  const DescribeCase cases[] = {
      {"table code and two texts", err4_open, "File Name:", "DATA.DBF", nullptr,
       "Error #:  -60\nOpening File\nFile Name:\nDATA.DBF\n"},
      {"three texts", err4_memory, "a", "b", "c", "Error #: -920\nOut of Memory\na\nb\nc\n"},
      {"code not in the table", -5, "File Name:", nullptr, nullptr, "Error #:   -5\nFile Name:\n"},
      {"positive status", stat4_locked, nullptr, nullptr, nullptr, "Error #:   50\n"},
      {"five characters", err4_not_index, nullptr, nullptr, nullptr,
       "Error #: ****\nFunction unsupported: library compiled with S4OFF_INDEX\n"},
      {"NULL first text ends the list", err4_read, nullptr, "second", "third",
       "Error #:  -70\nReading File\n"},
      {"NULL second text", err4_read, "first", nullptr, "third", "Error #:  -70\nReading File\nfirst\n"},
  };
  for (const DescribeCase &c : cases) {
    SCOPED_TRACE(c.name);
    MessageCapture capture;
    // Cleared so that the check below proves this very call stored the code.
    vexa.error_code = 0;
    EXPECT_EQ(e4describe(&vexa, c.code, c.s1, c.s2, c.s3), c.code);
    EXPECT_EQ(vexa.error_code, c.code);
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.messages[0], "VEXA ERROR|" + c.text);
  }
}

// The first two lines of an err4_open box take 27 characters; a text is taken while the
// length so far, the text and 3 stay within 256.
TEST_F(ErrorTest, DescribeDropsTextsThatWouldOverflowTheBuffer) {
  const std::string head = "Error #:  -60\nOpening File\n";
  ASSERT_EQ(head.size(), 27u);
  // 27 + 226 + 3 is exactly 256, so the first text is taken; with its newline the length is 254,
  // and "ab" would need 259. One character more gives 257 and is refused.
  const std::string fits(226, 'f'), too_long(227, 'x');
  {
    MessageCapture capture;
    e4describe(&vexa, err4_open, fits.c_str(), "ab", nullptr);
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.box_text(0), head + fits + "\n");  // "ab" no longer fits
    EXPECT_EQ(capture.box_text(0).size(), 254u);
  }
  {
    MessageCapture capture;
    // "short" would fit by itself (27 + 5 + 3 = 35), but the first refused text ends the list.
    e4describe(&vexa, err4_open, too_long.c_str(), "short", "other");
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.box_text(0), head);  // the later texts go with it
  }
  {
    MessageCapture capture;
    const std::string huge(5000, 'h');
    e4describe(&vexa, err4_open, "File Name:", huge.c_str(), "after");
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.box_text(0), head + "File Name:\n");
  }
}

TEST_F(ErrorTest, DescribeConvertsTheTextFromOemToAnsi) {
  MessageCapture capture;
  // The point after the hex escape matters: a following D would be read as another hex digit.
  e4(&vexa, err4_open, "CAF\x82.DBF");  // 437: e acute
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.box_text(0), "Error #:  -60\nOpening File\nCAF\xE9.DBF\n");
}

TEST_F(ErrorTest, SilentErrorsStoreTheCodeWithoutABox) {
  MessageCapture capture;
  vexa.errors_silent = 1;
  EXPECT_EQ(e4describe(&vexa, err4_create, "File Name:", "X.DBF", nullptr), err4_create);
  // The second error replaces the first code; silence suppresses the box only, not the storing or
  // the return value.
  EXPECT_EQ(e4(&vexa, err4_write, "X.DBF"), err4_write);
  EXPECT_EQ(vexa.error_code, err4_write);
  EXPECT_TRUE(capture.messages.empty());
}

TEST_F(ErrorTest, SetAndCodeKeepTheStickyCode) {
  MessageCapture capture;
  // e4set hands back the code it replaces, so setting 0 both reads and clears the error.
  EXPECT_EQ(e4set(&vexa, err4_read), 0);
  EXPECT_EQ(e4code(&vexa), err4_read);
  EXPECT_EQ(e4set(&vexa, 0), err4_read);
  EXPECT_EQ(e4code(&vexa), 0);
  EXPECT_TRUE(capture.messages.empty());
}

TEST(ErrorTable, TextsOfTheCodes) {
  const struct {
    int16_t code;
    const char *text;
  } rows[] = {
      {err4_close, "Closing File"},
      {err4_seek, "Seeking to File Position"},
      {err4_write, "Writing to File"},
      {err4_record_len, "Record Length is too Large"},
      {err4_iif_length, "IIF() Needs Parameters of Same Length"},
      {err4_constant_parms, "SUBSTR() and STR() need Constant Parameters"},
      {err4_unterminated, "Unterminated String"},
      {err4_opt_flush, "Optimization File Flushing Failure"},
      {err4_slave_missing, "Matching Slave Record Not Located"},
      {err4_result, "Unexpected Result"},
      {err4_not_write, "Function unsupported: library compiled with S4OFF_WRITE"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.code);
    ASSERT_NE(e4text(row.code), nullptr);
    EXPECT_STREQ(e4text(row.code), row.text);
  }
  // Codes without a row, zero and positive statuses give null rather than an empty text.
  EXPECT_EQ(e4text(0), nullptr);
  EXPECT_EQ(e4text(-11), nullptr);
  EXPECT_EQ(e4text(stat4_eof), nullptr);
}

TEST(ErrorHandler, InstallingReturnsThePreviousHandler) {
  MessageCapture first;
  // The capture has already installed its handler, so installing null returns that one and leaves
  // none. That is why the next call returns null; it also passes the capture again, so the later
  // message reaches its list.
  E4HANDLER mine = e4message_handler(nullptr, nullptr);
  EXPECT_NE(mine, nullptr);
  EXPECT_EQ(e4message_handler(mine, &first), nullptr);
  VEXA4 vexa;
  d4init(&vexa);
  e4(&vexa, err4_lock, nullptr);
  EXPECT_EQ(first.messages.size(), 1u);
}

using ErrorDeathTest = ErrorTest;

// The test framework runs suites whose names end in DeathTest before the others. The threadsafe
// style starts the test program afresh for each child.
TEST_F(ErrorDeathTest, SevereErrorShowsItsBoxAndEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(e4severe(err4_memory, "Memory Error"),
               HasSubstr("VEXA SEVERE ERROR\n\r\n\r\nSevere Error Number #: -920\nOut of Memory\n"
                         "Memory Error\n"));
  // A code outside the table has no table line; a text that does not fit is left out.
  const std::string huge(300, 'z');
  EXPECT_DEATH(e4severe(-7, huge.c_str()),
               HasSubstr("VEXA SEVERE ERROR\n\r\n\r\nSevere Error Number #:   -7\n\n"));
}

TEST_F(ErrorDeathTest, ExitEndsTheApplication) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(e4exit(&vexa), HasSubstr("EXITING APPLICATION"));
  e4exit_test(&vexa);  // no error: returns
  // Only a negative code ends the program; a positive status such as stat4_locked lets e4exit_test
  // return.
  vexa.error_code = stat4_locked;
  e4exit_test(&vexa);
  vexa.error_code = err4_read;
  EXPECT_DEATH(e4exit_test(&vexa), HasSubstr("EXITING APPLICATION"));
}

// The capture built with 0 reports that the box was not shown, which turns an ordinary error into
// a fatal one. It is created inside the statement, so it exists in the child alone.
TEST_F(ErrorDeathTest, ABoxThatCannotBeShownEndsWithMemoryError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        MessageCapture refusing(0);
        e4(&vexa, err4_open, "DATA.DBF");
      },
      HasSubstr("Memory Error"));
}

}  // namespace
