#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>
#include <string>

#include "d4all.h"

namespace {

std::string dtoa(double value, int16_t width, int16_t decimals) {
  std::string out(static_cast<size_t>(width) + 4, '#');  // guards behind the width
  c4dtoa45(value, out.data(), width, decimals);
  EXPECT_EQ(out.substr(static_cast<size_t>(width)), "####") << "wrote past the width";
  return out.substr(0, static_cast<size_t>(width));
}

std::string ltoa(int32_t value, int16_t width) {
  size_t n = static_cast<size_t>(width < 0 ? -width : width);
  std::string out(n + 4, '#');
  c4ltoa45(value, out.data(), width);
  EXPECT_EQ(out.substr(n), "####") << "wrote past the width";
  return out.substr(0, n);
}

TEST(Conversions, DoubleToFixedWidthText) {
  const struct {
    double value;
    int16_t width, decimals;
    const char *text;
  } cases[] = {
      {3.14159, 8, 2, "    3.14"},
      {-0.5, 8, 2, "   -0.50"},
      {123456.7, 8, 2, "********"},
      {42, 5, 0, "   42"},
      {0, 5, 2, " 0.00"},
      {0.05, 6, 2, "  0.05"},
      {0.001, 8, 4, "  0.0010"},
      {-42, 5, 0, "  -42"},
      {-123, 3, 0, "***"},    // no room for the sign
      {123, 3, 0, "123"},
      {9.999, 4, 2, "****"},  // rounds up to 10.00
      {9.994, 4, 2, "9.99"},
      {-0.5, 4, 2, "-.50"},  // one-character integer part: the sign takes the "0"
      {0.5, 3, 2, ".50"},    // no integer part at all
      {-0.5, 3, 2, "***"},
      {1.5, 3, 2, "***"},
      {0, 1, 0, "0"},
      {7, 1, 3, "7"},        // no room behind a point: no decimals
      {1234567.0, 10, 0, "   1234567"},
      {1e300, 10, 2, "**********"},
      {-2.5e-7, 10, 6, " -0.000000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " width " << c.width << " decimals " << c.decimals);
    EXPECT_EQ(dtoa(c.value, c.width, c.decimals), c.text);
  }
}

TEST(Conversions, DoubleToTextUsesAtMostFifteenDecimals) {
  EXPECT_EQ(dtoa(0.25, 22, 20), "     0.250000000000000");
  EXPECT_EQ(dtoa(NAN, 6, 2), "******");
  EXPECT_EQ(dtoa(INFINITY, 6, 2), "******");
  EXPECT_EQ(dtoa(1.0, 0, 0), "");
}

// With room for every digit the text is printf's "%*.*f" to the byte: exact ties (rounded half
// to even), values just beside them, the smallest and largest magnitudes, and random values of
// every size.
TEST(Conversions, DoubleToTextIsPrintfsText) {
  std::vector<double> values = {0.0,     0.5,     0.75,     1.5,     2.5,    0.125,   0.375,  1.005,
                                2.675,   1.115,   0.045,   1e-300,  5e-324, 1e15,    1e18,   9.2e18,
                                9.99e18, 1.8e19,  1e22,    123456.785, 0.0005, 4503599627370497.0,
                                9007199254740993.0, 0.1,    0.7,     99.995,  -99.995, 1e-16};
  std::mt19937_64 rng(45);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v) && std::fabs(v) < 1e25) values.push_back(v);
    values.push_back(static_cast<double>(static_cast<int64_t>(rng() % 2000000001) - 1000000000) / 100.0);
    values.push_back(std::ldexp(static_cast<double>(rng() % 4096), -static_cast<int>(rng() % 20)));
    values.push_back(static_cast<double>(rng() >> (rng() % 64)) * (rng() % 2 ? 1 : -1));
  }
  char want[80];
  for (double v : values)
    for (int16_t decimals = 0; decimals <= 15; ++decimals) {
      if (v == 0) v = 0.0;  // a negative zero is written without its sign
      std::snprintf(want, sizeof want, "%*.*f", 60, decimals, v);
      ASSERT_EQ(dtoa(v, 60, decimals), want) << v << " decimals " << decimals;
    }
}

TEST(Conversions, IntegerToFixedWidthText) {
  const struct {
    int32_t value;
    int16_t width;
    const char *text;
  } cases[] = {
      {42, 5, "   42"},     {-42, 5, "  -42"},   {42, -5, "00042"},  {123456, 4, "****"},
      {-920, 4, "-920"},    {-1010, 4, "****"},  {0, 3, "  0"},      {0, -3, "000"},
      {-1, -3, "***"},      {9999, 4, "9999"},   {10000, 4, "****"}, {-999, 4, "-999"},
      {INT32_MIN, 11, "-2147483648"},            {INT32_MAX, 10, "2147483647"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " width " << c.width);
    EXPECT_EQ(ltoa(c.value, c.width), c.text);
  }
  char untouched = '#';
  c4ltoa45(5, &untouched, 0);
  EXPECT_EQ(untouched, '#');
}

TEST(Conversions, TextToNumbers) {
  EXPECT_DOUBLE_EQ(c4atod("  12.50", 7), 12.5);
  EXPECT_DOUBLE_EQ(c4atod("-3.25e2xyz", 10), -325.0);
  EXPECT_DOUBLE_EQ(c4atod("12345", 3), 123.0);  // only the first len characters
  EXPECT_DOUBLE_EQ(c4atod("abc", 3), 0.0);
  EXPECT_DOUBLE_EQ(c4atod("1e", 2), 1.0);
  EXPECT_DOUBLE_EQ(c4atod("0x10", 4), 0.0);      // decimal only
  EXPECT_DOUBLE_EQ(c4atod("nan", 3), 0.0);
  EXPECT_DOUBLE_EQ(c4atod("inf", 3), 0.0);
  EXPECT_DOUBLE_EQ(c4atod("5", -2), 0.0);
}

// The whole text is read, however wide: a number right-aligned in a wide field, or wider than
// any small work buffer, converts as the full conversion of all its characters would.
TEST(Conversions, WideTextIsReadWhole) {
  const std::string ones(60, '1');
  EXPECT_DOUBLE_EQ(c4atod(ones.c_str(), 60), std::strtod(ones.c_str(), nullptr));
  EXPECT_DOUBLE_EQ(c4atod(ones.c_str(), 50), std::strtod(ones.substr(0, 50).c_str(), nullptr));
  const std::string aligned = std::string(48, ' ') + "78";
  EXPECT_DOUBLE_EQ(c4atod(aligned.c_str(), 50), 78.0);
  const std::string far = std::string(200, ' ') + "-12.5";
  EXPECT_DOUBLE_EQ(c4atod(far.c_str(), static_cast<int16_t>(far.size())), -12.5);
  EXPECT_EQ(c4atol(far.c_str(), static_cast<int16_t>(far.size())), -12);
  EXPECT_EQ(c4atoi(far.c_str(), static_cast<int16_t>(far.size())), -12);
  const std::string digits = "0." + std::string(300, '0') + "5e310";  // beyond any small buffer
  EXPECT_DOUBLE_EQ(c4atod(digits.c_str(), static_cast<int16_t>(digits.size())), 5e9);
  const std::string cut = std::string(130, ' ') + "42" + "99";
  EXPECT_EQ(c4atol(cut.c_str(), 132), 42);  // still only the first len characters
}

// Field text converts to the same double as the run time's full decimal conversion, bit for
// bit, including the texts that take its short exact path.
TEST(Conversions, TextToDoubleMatchesTheFullConversion) {
  std::vector<std::string> texts = {"0", "-0", "0.1", "   123.45", "-99999999.99", "1234567890.12345",
                                    "123456789012345", "1234567890123456", "0.000000000000000000001",
                                    "9007199254740993", "5.", ".5", "-.25", "1e5", "  +7.250"};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    char buf[40];
    int decimals = static_cast<int>(rng() % 8);
    double v = static_cast<double>(static_cast<int64_t>(rng() % 2000000000000ULL) - 1000000000000LL) / 1000.0;
    std::snprintf(buf, sizeof buf, "%*.*f", 20, decimals, v);
    texts.push_back(buf);
  }
  for (const std::string &text : texts) {
    double expected = std::strtod(text.c_str(), nullptr);
    double got = c4atod(text.c_str(), static_cast<int16_t>(text.size()));
    EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << text;
  }
}

TEST(Conversions, TextToIntegers) {
  EXPECT_EQ(c4atoi("  42abc", 7), 42);
  EXPECT_EQ(c4atoi("-17", 3), -17);
  EXPECT_EQ(c4atoi("1995", 2), 19);
  EXPECT_EQ(c4atoi("", 0), 0);
  EXPECT_EQ(c4atoi("99999", 5), INT16_MAX);
  EXPECT_EQ(c4atol("2449719", 7), 2449719);
  EXPECT_EQ(c4atol("-99999999999", 12), INT32_MIN);
  EXPECT_EQ(c4atol("12\0" "34", 5), 12);
}

TEST(Conversions, Encode) {
  const struct {
    const char *source, *from, *to, *out;
  } cases[] = {
      {"19950102", "CCYYMMDD", "MM/DD/YY", "01/02/95"},
      {"19991231", "CCYYMMDD", "DD.MM.CCYY", "31.12.1999"},
      {"19991231", "CCYYMMDD", "YYYY", "99YY"},  // a run longer than the source's stays
      {"19991231", "CCYYMMDD", "M", "1"},        // a run shorter drops the rest
      {"abc", "xyz", "literal", "literal"},
      {"1999", "CCYYMMDD", "MM/DD/CCYY", "MM/DD/1999"},  // a short source ends the work
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.to);
    char out[32];
    c4encode(out, c.source, c.to, c.from);
    EXPECT_STREQ(out, c.out);
  }
}

TEST(Conversions, TrimUpperLowerAndPowersOfTwo) {
  char text[] = "abc   ";
  c4trim_n(text, sizeof text);
  EXPECT_STREQ(text, "abc");
  char cut[] = "abcdef";
  c4trim_n(cut, 4);
  EXPECT_STREQ(cut, "abc");
  char blanks[] = "    ";
  c4trim_n(blanks, 10);
  EXPECT_STREQ(blanks, "");
  char kept[] = "ab  ";
  c4trim_n(kept, 0);
  EXPECT_STREQ(kept, "ab  ");

  char upper[] = "data\xE9.dbf";
  c4upper(upper);
  EXPECT_STREQ(upper, "DATA\xC9.DBF");
  char lower[] = "DATA\xC9.DBF";
  c4lower(lower);
  EXPECT_STREQ(lower, "data\xC9.dbf");  // only A to Z

  EXPECT_EQ(c4calc_type(1024), 10);
  EXPECT_EQ(c4calc_type(1023), 9);
  EXPECT_EQ(c4calc_type(0), 0);
  EXPECT_EQ(c4calc_type(1), 0);
  EXPECT_EQ(c4calc_type(0xFFFFFFFFu), 31);
}

}  // namespace
