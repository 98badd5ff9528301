/*
 * Drives the library's date functions over fixed eight-character CCYYMMDD text and compares the
 * results with tables of known answers. That text carries no terminator, so the small helpers
 * supply a zeroed or guarded buffer and hand back a string that can be compared. Day numbers tie
 * the tests together: text becomes a number and returns as text, weekdays and index keys follow
 * the same count, and a blank date has its own value in each form. Only the clock test depends on
 * when it runs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "d4all.h"

namespace {

// Exactly eight characters are taken from the buffer, so the result is compared whole even when it
// is all blanks.
std::string assign(int32_t day) {
  char out[9] = {};
  date4assign(out, day);
  return std::string(out, 8);
}

std::string init(const char *text, const char *picture) {
  char out[9] = {};
  date4init(out, text, picture);
  return std::string(out, 8);
}

// The '#' fill makes a terminator that is missing at the picture's end show up as a wrong length.
// The text is as long as its picture, so a picture given here must stay below 64 characters.
std::string format(const char *date, const char *picture) {
  char out[64];
  std::memset(out, '#', sizeof out);
  date4format(date, out, picture);
  EXPECT_EQ(std::strlen(out), std::strlen(picture));
  return out;
}

TEST(Dates, DayNumbers) {
  // Blank text and bad text are told apart: blanks are day 0, anything that is no calendar date is
  // -1. The leap rule shows in two rows: 2000 divides by 400 and has a February 29, while 1900
  // divides only by 100 and has none.
  const struct {
    const char *date;
    int32_t day;
  } cases[] = {
      {"19950101", 2449719}, {"00010101", 1721426}, {"20000229", 2451604},
      {"19700101", 2440588}, {"99991231", 5373484}, {"        ", 0},
      {"19000229", -1},      {"19951301", -1},      {"19950100", -1},
      {"19950431", -1},      {"1995  01", -1},      {"abcdefgh", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(date4long(c.date), c.day);
  }
  // Going back, the two are no longer distinct: 0 and -1 both give eight blanks.
  EXPECT_EQ(assign(0), "        ");
  EXPECT_EQ(assign(-1), "        ");
  EXPECT_EQ(assign(2449719), "19950101");
}

// Every day from before year 1 to the end of year 9999 comes back as itself, and the next
// day has the next day number.
TEST(Dates, RoundTripOverTheWholeRange) {
  const int32_t first = date4long("00000101"), last = date4long("99991231");
  ASSERT_GT(first, 0);
  // These arrays have room for the eight characters only, so date4assign must not add a
  // terminator.
  char previous[8];
  date4assign(previous, first);
  for (int32_t day = first; day <= last; ++day) {
    char date[8];
    date4assign(date, day);
    ASSERT_EQ(date4long(date), day) << std::string(date, 8);
    if (day > first) {
      // Fixed-width digits with the year first sort by bytes in calendar order, so memcmp can
      // prove that the text advances with the day number.
      ASSERT_LT(std::memcmp(previous, date, 8), 0) << std::string(date, 8);
    }
    std::memcpy(previous, date, 8);
  }
  EXPECT_EQ(std::string(previous, 8), "99991231");
}

TEST(Dates, PartsWeekdaysAndNames) {
  EXPECT_EQ(date4year("19950102"), 1995);
  EXPECT_EQ(date4month("19950102"), 1);
  EXPECT_EQ(date4day("19950102"), 2);
  // Weekdays run from 1 for Sunday to 7 for Saturday, with 0 kept for a bad date. Day 2449719
  // leaves 6 when divided by 7 and is a Sunday, so day 0, with remainder 0, falls on Monday,
  // number 2.
  EXPECT_EQ(date4dow("19950101"), 1);
  EXPECT_STREQ(date4cdow("19950101"), "Sunday");
  EXPECT_STREQ(date4cdow("19950107"), "Saturday");
  EXPECT_EQ(date4dow("        "), 2);  // the empty date is day 0
  EXPECT_EQ(date4dow("19950132"), 0);
  EXPECT_STREQ(date4cdow("19950132"), "");
  EXPECT_STREQ(date4cmonth("19950915"), "September");
  EXPECT_STREQ(date4cmonth("19951315"), "");  // no month 13
  EXPECT_STREQ(date4cmonth("1995  15"), "");
}

TEST(Dates, IndexKeys) {
  EXPECT_EQ(date4format_mdx("19950101"), 2449719.0);
  // A blank date gets a key far above any day number, so it sorts behind all real dates.
  EXPECT_EQ(date4format_mdx("        "), 1.0E100);
  double key = 0;
  EXPECT_EQ(date4format_mdx2("        ", &key), 0);
  EXPECT_EQ(key, 1.0E100);
}

TEST(Dates, ParseByPicture) {
  // A part the picture does not mention gets a default: "Feb" under MMM becomes day 01 of 1901. A
  // part the picture does mention but the text fails to supply becomes zeros, as with day and year
  // for "12" under MM/DD/YY. An unknown month name likewise leaves month 00.
  const struct {
    const char *text, *picture, *date;
  } cases[] = {
      {"01/02/95", "MM/DD/YY", "19950102"},
      {"01/02/95", "mm/dd/yy", "19950102"},
      {"05 Mar 1996", "DD MMM CCYY", "19960305"},
      {"05 mar 1996", "DD MMM CCYY", "19960305"},
      {"05 MARCH 1996", "DD MMMMM CCYY", "19960305"},
      {"Feb", "MMM", "19010201"},
      {"05 Xyz 1996", "DD MMM CCYY", "19960005"},
      {"05     1996", "DD MMM CCYY", "19960005"},  // an empty name is no month
      {"        ", "MM/DD/YY", "        "},
      {"12/31/1999", "MM/DD/CCYY", "19991231"},
      {"12", "MM/DD/YY", "19001200"},  // a short text: the rest stays blank, then "0"
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " as " + c.picture);
    EXPECT_EQ(init(c.text, c.picture), c.date);
  }
}

TEST(Dates, PicturesAreNeverWritten) {
  // Lower-case letters force the functions to fold case; doing that in place would write to
  // constant storage.
  static const char picture[] = "dd mmm ccyy";  // read-only storage
  char out[9] = {};
  date4init(out, "05 Mar 1996", picture);
  EXPECT_EQ(std::string(out, 8), "19960305");
  char text[16];
  date4format("19960305", text, picture);
  EXPECT_STREQ(text, "05 Mar 1996");
  EXPECT_STREQ(picture, "dd mmm ccyy");
}

TEST(Dates, FormatByPicture) {
  // A month name is cut or padded to its run of M: four give "Sept", ten give "January" and three
  // blanks. Months outside 1 to 12 are clamped here, whereas date4cmonth returns an empty string
  // for month 13.
  const struct {
    const char *date, *picture, *text;
  } cases[] = {
      {"19950102", "MM/DD/YY", "01/02/95"},
      {"19950102", "MMM DD, CCYY", "Jan 02, 1995"},
      {"19950102", "MMMMMMMMMM DD", "January    02"},
      {"19950502", "MMMMMMMMMMMM", "May         "},
      {"19950902", "MMMMMMMMMMMM", "September   "},
      {"19950902", "MMMM", "Sept"},
      {"19951302", "MMM", "Dec"},  // clamped
      {"19950002", "MMM", "Jan"},
      {"        ", "MMM DD", "      "},
      {"        ", "MM/DD/YY", "  /  /  "},
      {"19991231", "DD.MM.CCYY", "31.12.1999"},
      {"19991231", "CCYY-MM-DD Www", "1999-12-31 WWW"},  // the picture is read upper-cased
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.date) + " as " + c.picture);
    EXPECT_EQ(format(c.date, c.picture), c.text);
  }
}

// A picture is read up to its 255th character; nothing is written behind that.
TEST(Dates, OverlongPicturesAreCut) {
  const std::string picture = "DD " + std::string(400, 'M');
  // Of the 403 picture characters 255 are used, so the terminator lands at index 255 and the last
  // 44 of the 300 guards must survive.
  std::string out(300, '#');
  date4format("19950302", out.data(), picture.c_str());
  EXPECT_EQ(out.substr(0, 12), "02 March    ");
  EXPECT_EQ(out[255], '\0');
  EXPECT_EQ(out.substr(256), std::string(44, '#'));
  EXPECT_EQ(init("02 Mar", picture.c_str()), "19010302");
}

TEST(Dates, TodayAndTimeFromTheClock) {
  std::time_t before = std::time(nullptr);
  char today[8], now[8], yymmdd[3];
  date4today(today);
  date4time_now(now);
  u4yymmdd(yymmdd);
  std::time_t after = std::time(nullptr);
  if (before / 86400 != after / 86400) GTEST_SKIP() << "the date changed during the test";
  std::tm tm{};
  localtime_r(&before, &tm);
  char expected[40];
  std::snprintf(expected, sizeof expected, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  EXPECT_EQ(std::string(today, 8), expected);
  EXPECT_EQ(date4long(today) > 0, true);
  // The three bytes are binary numbers, not digits. The year counts from 1900 and passes 127 in
  // 2028, where a signed char would turn negative without the cast.
  EXPECT_EQ(static_cast<unsigned char>(yymmdd[0]), tm.tm_year);
  EXPECT_EQ(yymmdd[1], tm.tm_mon + 1);
  EXPECT_EQ(yymmdd[2], tm.tm_mday);
  std::string time(now, 8);
  EXPECT_EQ(time[2], ':');
  EXPECT_EQ(time[5], ':');
  EXPECT_GE(std::stoi(time.substr(0, 2)), 0);
  EXPECT_LE(std::stoi(time.substr(0, 2)), 23);
}

}  // namespace
