// Keys: the packed-decimal form of numbers, the order of every key type, keys written by
// other programs, and the conversion of evaluated expressions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/le4.h"
#include "d4all.h"
#include "index/key4.h"
#include "test_support.h"

namespace {

using Key = std::vector<uint8_t>;

// "37 15 12 34" as 12 bytes, zero-filled.
Key hex_key(const char *hex) {
  Key key(12, 0);
  size_t n = 0;
  for (const char *p = hex; *p && n < key.size();) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    key[n++] = static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16));
    p += 2;
  }
  return key;
}

std::string hex(const void *bytes, size_t len = 12) {
  std::string out;
  char two[4];
  for (size_t i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, i ? " %02x" : "%02x", static_cast<const uint8_t *>(bytes)[i]);
    out += two;
  }
  return out;
}

Key from_str(const std::string &text) {
  Key key(12, 0xEE);
  c4bcd_from_str(key.data(), text.data(), static_cast<int16_t>(text.size()));
  return key;
}

Key from_double(double value) {
  Key key(12, 0xEE);
  c4bcd_from_double(key.data(), value);
  return key;
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// ---- The packed-decimal form ----

struct BcdCase {
  const char *text;
  const char *bytes;
};

const BcdCase kBcdCases[] = {
    {"123.45", "37 15 12 34 50"},
    {"-0.05", "33 85 50"},
    {"100", "37 05 10"},
    {"0", "34 01"},
    {"  -  0012.500", "36 8d 12 50"},  // blanks and zeros before the digits, trailing zeros
    {".001", "32 05 10"},
    {"1.5", "35 09 15"},
    {"1.50", "35 09 15"},  // the trailing zero is not counted
    {"+7", "35 05 70"},
    {"", "34 01"},
    {"     ", "34 01"},
    {"-0", "34 01"},  // no digits: no sign
    {"-0.000", "34 01"},  // zero has one form, whatever the text
    {"0000.0000", "34 01"},
    {"000.5", "34 05 50"},
    {"100.5", "37 11 10 05"},
    {"1.2.3", "35 09 12"},  // a second point ends the number
    {"12a5", "36 09 12"},   // so does any other character
    {"12 5", "36 09 12"},
    {"12345678901234567891", "48 51 12 34 56 78 90 12 34 56 78 91"},
    {"12345678901234567890", "48 4d 12 34 56 78 90 12 34 56 78 90"},
    // digits after the twentieth are dropped, but integer digits still place the point
    {"1234567890123456789112.5", "4a 51 12 34 56 78 90 12 34 56 78 91"},
    {"0.123456789012345678912", "34 51 12 34 56 78 90 12 34 56 78 91"},
    // a point further out than the exponent byte reaches is held at its end
    {".000000000000000000000000000000000000000000000000000000000001", "00 05 10"},
};

TEST(Bcd, TextConvertsToThePackedForm) {
  for (const BcdCase &c : kBcdCases)
    EXPECT_EQ(hex(from_str(c.text).data()), hex(hex_key(c.bytes).data())) << '"' << c.text << '"';
}

// Only the given length is read: the rest of the text is never looked at.
TEST(Bcd, TextIsReadOverItsLengthOnly) {
  const char text[] = "12345";
  Key key(12, 0);
  c4bcd_from_str(key.data(), text, 2);
  EXPECT_EQ(hex(key.data()), hex(hex_key("36 09 12").data()));
  c4bcd_from_str(key.data(), text, 0);
  EXPECT_EQ(hex(key.data()), hex(hex_key("34 01").data()));
  c4bcd_from_str(key.data(), text, -3);
  EXPECT_EQ(hex(key.data()), hex(hex_key("34 01").data()));
}

// A double gives the key of its text with 15 significant digits.
TEST(Bcd, DoublesConvertLikeTheirText) {
  struct Case {
    double value;
    const char *text;
  };
  const Case cases[] = {
      {123.45, "123.45"},   {-0.05, "-0.05"},      {100, "100"},
      {0.0, "0"},           {-0.0, "0"},           {-12.5, "-12.5"},
      {1e-5, ".00001"},     {0.1, ".1"},           {1.0 / 3, ".333333333333333"},
      {2.0 / 3, ".666666666666667"},               {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1234567890123460"},    {1e20, "100000000000000000000"},
      {-4967.61, "-4967.61"},
  };
  for (const Case &c : cases) {
    Key got = from_double(c.value), want = from_str(c.text);
    EXPECT_EQ(hex(got.data()), hex(want.data())) << c.value;
  }
  EXPECT_EQ(hex(from_double(std::nan("")).data()), hex(hex_key("34 01").data()));
  EXPECT_EQ(from_double(1e-300)[0], 0) << "a point further out than the exponent byte reaches";
  EXPECT_GT(c4bcd_cmp(from_double(INFINITY).data(), from_double(1e200).data(), 12), 0);
  EXPECT_LT(c4bcd_cmp(from_double(-INFINITY).data(), from_double(-1e200).data(), 12), 0);
  EXPECT_GT(c4bcd_cmp(from_double(1e200).data(), from_double(1e199).data(), 12), 0);
}

// ---- Order ----

// Every pair of these compares as the values do, ascending and descending.
TEST(Bcd, KeysCompareByValue) {
  const char *ascending[] = {"-123456789012345", "-1000", "-12.5", "-1", "-0.5", "-0.05", "0",
                             ".001", "0.05", "0.5", "0.55", "1", "1.05", "1.5", "7", "10",
                             "12.5", "100", "1000", "123456789012345"};
  const int n = sizeof ascending / sizeof *ascending;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      Key a = from_str(ascending[i]), b = from_str(ascending[j]);
      int want = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(sign(c4bcd_cmp(a.data(), b.data(), 12)), want) << ascending[i] << " " << ascending[j];
      EXPECT_EQ(sign(t4desc_bcd_cmp(a.data(), b.data(), 12)), -want) << ascending[i] << " " << ascending[j];
    }
}

// Keys as other programs store them. The dBASE program of TEST.MDX counts the field width
// (10) as the digit count; the library of PEOPLE.MDX leaves a 1 in the unused half-byte of
// an odd count. Both must compare equal to the keys made here, which a byte comparison of
// the twelve bytes, or one that read the unused half-byte, would not find.
TEST(Bcd, KeysOfOtherProgramsCompareByTheirSignificantDigits) {
  struct Case {
    const char *stored;
    const char *value;
    bool same_bytes;
  };
  const Case cases[] = {
      {"36 29 10", "10", false},      {"36 29 15", "15", false},
      {"36 29 20", "20", false},      {"35 05 71", "7", false},
      {"35 05 41", "4", false},       {"35 05 11", "1", false},
      {"38 11 10 06", "1006", true},  {"38 99 49 67 61", "-4967.61", true},
      {"34 29", "0", false},          {"34 a9", "0", false},  // zero counted to the width, signed or not
      {"35 7d 70", "7", false},       // a count beyond 20 reads the 20 digits there are
  };
  for (const Case &c : cases) {
    Key stored = hex_key(c.stored), made = from_str(c.value);
    EXPECT_EQ(std::memcmp(stored.data(), made.data(), 12) == 0, c.same_bytes) << c.stored;
    EXPECT_EQ(c4bcd_cmp(stored.data(), made.data(), 12), 0) << c.stored << " = " << c.value;
    EXPECT_EQ(c4bcd_cmp(made.data(), stored.data(), 12), 0) << c.value << " = " << c.stored;
    EXPECT_EQ(t4desc_bcd_cmp(stored.data(), made.data(), 12), 0) << c.stored;
    for (const char *other : {"-5000", "-0.05", ".001", "0.05", "6.9", "7.1", "14.5", "1007"}) {
      Key o = from_str(other);
      double ov = std::atof(other), v = std::atof(c.value);
      int want = v < ov ? -1 : v > ov ? 1 : 0;
      EXPECT_EQ(sign(c4bcd_cmp(stored.data(), o.data(), 12)), want) << c.stored << " vs " << other;
      EXPECT_EQ(sign(c4bcd_cmp(o.data(), stored.data(), 12)), -want) << other << " vs " << c.stored;
    }
  }
}

// The sorter's prefix of a numeric key orders as the comparison does: two keys whose prefixes
// differ compare that way, and equal values (whatever their bytes) have equal prefixes.
TEST(Bcd, PrefixesFollowTheOrderOfValues) {
  std::vector<Key> keys;
  for (const char *text : {"-1e15", "-4967.61", "-5000", "-0.05", "-0", "0", ".001", "0.05", "6.9", "7", "7.1",
                           "14.5", "1006", "1007", "99999999999999.9", "1.00000000000001", "1.00000000000002",
                           "123456789012345678", "123456789012345679"})
    keys.push_back(from_str(text));
  for (const char *stored : {"36 29 10", "35 05 71", "38 99 49 67 61", "34 29", "34 a9", "35 7d 70"})
    keys.push_back(hex_key(stored));
  for (const Key &a : keys) {
    for (const Key &b : keys) {
      uint64_t pa = vexa::key4bcd_prefix(a.data()), pb = vexa::key4bcd_prefix(b.data());
      int cmp = sign(c4bcd_cmp(a.data(), b.data(), 12));
      if (pa != pb) EXPECT_EQ(cmp, pa < pb ? -1 : 1) << hex(a.data()) << " vs " << hex(b.data());
      if (cmp == 0) EXPECT_EQ(pa, pb) << hex(a.data()) << " vs " << hex(b.data());
    }
  }
}

// The numeric tags of the files of other programs: every leaf key equals the key made from
// its record's field, and the keys stand in the order of the tag's comparison.
TEST(Bcd, NumericTagsOfOtherProgramsAgreeWithTheirRecords) {
  if (vexa_test::fixtures_dir().empty()) GTEST_SKIP() << "../shared/fixtures is not present";
  struct TagCase {
    const char *base;  // data file and index file without extension
    const char *tag;
    const char *field;
    size_t keys;
  };
  const TagCase tags[] = {{"dbase4-mdx/TEST", "TEST2", "TEST2", 3},
                          {"xbase64-mdx/PEOPLE", "BALANCE", "BALANCE", 300},
                          {"xbase64-mdx/PEOPLE", "IDDESC", "ID", 300}};
  for (const TagCase &t : tags) {
    std::string base = vexa_test::fixtures_dir() + "/foreign/" + t.base;
    std::string mdx = vexa_test::read_file(base + ".MDX");
    ASSERT_GT(mdx.size(), 2048u) << base;
    const char *file = mdx.data();
    auto in_file = [&](size_t pos, size_t len) { return pos + len <= mdx.size(); };

    // The tag's header block from the tag table, then its leaves from the root down.
    uint32_t header = 0;
    for (int i = 0; i < vexa::le4_get16(file + 28); ++i)
      if (std::strncmp(file + 544 + 32 * i + 4, t.tag, 11) == 0) header = vexa::le4_get32(file + 544 + 32 * i);
    ASSERT_NE(header, 0u) << t.tag;
    size_t h = header * 512u;
    ASSERT_TRUE(in_file(h, 24));
    ASSERT_EQ(file[h + 9], 'N');
    KEY4COMPARE compare = (file[h + 8] & 0x08) ? t4desc_bcd_cmp : c4bcd_cmp;
    uint16_t group = vexa::le4_get16(file + h + 18);
    size_t block_bytes = vexa::le4_get16(file + 22);
    std::vector<std::pair<uint32_t, Key>> entries;
    std::vector<uint32_t> pending{vexa::le4_get32(file + h)};
    while (!pending.empty()) {
      size_t b = pending.back() * 512u;
      pending.pop_back();
      ASSERT_TRUE(in_file(b, block_bytes));
      uint16_t n = vexa::le4_get16(file + b);
      ASSERT_LE(8u + (n + 1u) * group, block_bytes);
      bool leaf = vexa::le4_get32(file + b + 8 + n * group) == 0;
      std::vector<uint32_t> children;
      for (int i = 0; i < n + (leaf ? 0 : 1); ++i) {
        const char *entry = file + b + 8 + i * group;
        if (leaf)
          entries.emplace_back(vexa::le4_get32(entry), Key(entry + 4, entry + 16));
        else
          children.push_back(vexa::le4_get32(entry));
      }
      pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    ASSERT_EQ(entries.size(), t.keys) << t.tag;

    VEXA4 vexa;
    d4init(&vexa);
    vexa.auto_open = 0;
    vexa.open_read_only = 1;
    DATA4 *data = d4open(&vexa, base.c_str());
    ASSERT_NE(data, nullptr);
    FIELD4 *field = d4field(data, t.field);
    ASSERT_NE(field, nullptr);
    for (size_t i = 0; i < entries.size(); ++i) {
      ASSERT_EQ(d4go(data, static_cast<int32_t>(entries[i].first)), 0);
      Key made = from_str(std::string(f4ptr(field), f4len(field)));
      EXPECT_EQ(c4bcd_cmp(entries[i].second.data(), made.data(), 12), 0)
          << t.tag << " record " << entries[i].first << ": " << hex(entries[i].second.data());
      if (i > 0) {
        EXPECT_LE(compare(entries[i - 1].second.data(), entries[i].second.data(), 12), 0)
            << t.tag << " record " << entries[i].first;
      }
    }
    d4init_undo(&vexa);
  }
}

// ---- Character and date keys ----

TEST(Keys, ByteComparisonIsUnsignedOverTheLength) {
  EXPECT_EQ(t4memcmp("ab\xE9", "ab\x41", 3), 1);
  EXPECT_EQ(t4memcmp("ab\x41", "ab\xE9", 3), -1);
  EXPECT_EQ(t4memcmp("abX", "abY", 2), 0);
  EXPECT_EQ(t4memcmp("b", "a", 0), 0);
  EXPECT_EQ(t4desc_memcmp("ab\xE9", "ab\x41", 3), -1);
  EXPECT_EQ(t4desc_memcmp("abc", "abd", 3), 1);
  char out[4] = "xyz";
  t4str_copy(out, "AB", 2);
  EXPECT_STREQ(out, "ABz");
}

// Date keys are doubles read bytewise wherever they lie.
TEST(Keys, DateComparisonAllowsForRounding) {
  struct Case {
    double a, b;
    int ascending;
  };
  const Case cases[] = {{2451545.0, 2451546.0, -1}, {2451546.0, 2451545.0, 2},
                        {2451545.0, 2451545.0, 0},  {1.0, 1.0 + 1e-14, 0},
                        {1.0 + 2e-13, 1.0, 2},      {2451545.0, 1.0E100, -1},
                        {1.0E100, 1.0E300, -1},     {1.0E300, 1.0E300, 0}};
  char area[1 + 8 + 8];  // the doubles start at an odd address
  for (const Case &c : cases) {
    std::memcpy(area + 1, &c.a, 8);
    std::memcpy(area + 9, &c.b, 8);
    EXPECT_EQ(t4cmp_doub(area + 1, area + 9, 8), c.ascending) << c.a << " " << c.b;
    EXPECT_EQ(t4desc_cmp_doub(area + 1, area + 9, 8), -c.ascending) << c.a << " " << c.b;
  }
  double copied = 0;
  t4double_copy(area + 1, 2451545.5);
  std::memcpy(&copied, area + 1, 8);
  EXPECT_EQ(copied, 2451545.5);
}

TEST(Keys, DateSeekTextGivesTheDayNumber) {
  struct Case {
    const char *text;
    int16_t len;
    double day;
  };
  const Case cases[] = {{"20000101", 8, 2451545}, {"20000101XYZ", 8, 2451545}, {"        ", 8, 0},
                        {"", 0, 0},               {"20000230", 8, -1},        {"19000229", 8, -1}};
  for (const Case &c : cases) {
    char out[1 + 8];
    t4str_to_date(out + 1, c.text, c.len);
    double day;
    std::memcpy(&day, out + 1, 8);
    EXPECT_EQ(day, c.day) << c.text;
  }
}

// ---- Evaluated expressions ----

class ExprKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d4init(&vexa);
    vexa.errors_silent = 1;
    static const FIELD4INFO fields[] = {{(char *)"NAME", 'C', 4, 0},
                                        {(char *)"AMOUNT", 'N', 8, 2},
                                        {(char *)"BIRTH", 'D', 8, 0},
                                        {nullptr, 0, 0, 0}};
    data = d4create(&vexa, "keys", fields, nullptr);
    ASSERT_NE(data, nullptr);
    add("AB", -12.5, "19700115");
    add("", 0, "        ");
    ASSERT_EQ(d4go(data, 1), 0);
  }
  void TearDown() override {
    for (EXPR4 *e : parsed) expr4free(e);
    d4init_undo(&vexa);
  }
  void add(const char *name, double amount, const char *birth) {
    ASSERT_EQ(d4append_start(data, 0), 0);
    d4blank(data);
    f4assign(d4field(data, "NAME"), name);
    f4assign_double(d4field(data, "AMOUNT"), amount);
    f4assign(d4field(data, "BIRTH"), birth);
    ASSERT_EQ(d4append(data), 0);
  }
  EXPR4 *parse(const char *text) {
    EXPR4 *e = expr4parse(data, text);
    if (e) parsed.push_back(e);
    return e;
  }
  // The key of text on record rec, as bytes.
  std::string key(const char *text, int rec) {
    EXPR4 *e = parse(text);
    if (!e || d4go(data, rec) != 0) return "no expression";
    char *k = nullptr;
    int16_t len = expr4key(e, &k);
    if (len < 0) return "failed";
    EXPECT_EQ(len, expr4key_len(e)) << text;
    EXPECT_EQ(k, vexa.key_buffer) << text;
    EXPECT_EQ(k[len], '\0') << text;
    return std::string(k, static_cast<size_t>(len));
  }
  static std::string bytes(const Key &k) { return std::string(k.begin(), k.end()); }
  static std::string day(double d) { return std::string(reinterpret_cast<const char *>(&d), 8); }

  vexa_test::TempDir dir;
  VEXA4 vexa;
  DATA4 *data = nullptr;
  std::vector<EXPR4 *> parsed;
};

TEST_F(ExprKeyTest, EachResultTypeGivesItsKeyForm) {
  struct Case {
    const char *text;
    int rec;
    std::string key;
  };
  const Case cases[] = {
      {"NAME", 1, "AB  "},
      {"TRIM(NAME) + 'X'", 1, "ABX  "},  // the NULs that TRIM moved to the end become blanks
      {"TRIM(NAME)", 1, "AB  "},
      {"LTRIM(NAME)", 2, "    "},
      {"AMOUNT", 1, bytes(from_str("   -12.50"))},
      {"AMOUNT * 2", 1, bytes(from_double(-25.0))},
      {"AMOUNT", 2, bytes(from_str("0"))},
      {"BIRTH", 1, day(2440602)},
      {"BIRTH", 2, day(1.0E100)},  // a blank date sorts after every real date
      {"BIRTH + 1", 1, day(2440603)},
      {"BIRTH - BIRTH", 1, bytes(from_double(0))},
      {"CTOD('')", 1, day(1.0E300)},  // a date double of 0
  };
  for (const Case &c : cases) EXPECT_EQ(key(c.text, c.rec), c.key) << c.text;
}

TEST_F(ExprKeyTest, ConversionOfAnyResult) {
  EXPR4 *e = parse("NAME");
  ASSERT_NE(e, nullptr);
  char value[] = "AB\0\0";
  char *p = value;
  EXPECT_EQ(expr4key_convert(e, &p, 4, 'C'), 4);
  EXPECT_EQ(std::string(p, 4), std::string("AB\0\0", 4)) << "no TRIM in the expression: NULs stay";
  p = value;
  EXPECT_EQ(expr4key_convert(e, &p, 2, 'L'), 2) << "other types: the bytes";
  EXPECT_EQ(std::string(p, 3), std::string("AB\0", 3));
  char date[] = "20000101";
  p = date;
  EXPECT_EQ(expr4key_convert(e, &p, 8, 'D'), 8);
  EXPECT_EQ(std::string(p, 8), day(2451545));
  // A key longer than any the parser prepared for: the buffer grows.
  std::string long_text(300, 'q');
  p = long_text.data();
  EXPECT_EQ(expr4key_convert(e, &p, 300, 'C'), 300);
  EXPECT_EQ(std::string(p, 300), long_text);
  EXPECT_GE(vexa.key_buffer_len, 301);
}

TEST_F(ExprKeyTest, PendingErrorGivesNoKey) {
  EXPR4 *e = parse("NAME");
  ASSERT_NE(e, nullptr);
  vexa.error_code = err4_memory;
  char *k = nullptr;
  EXPECT_EQ(expr4key(e, &k), -1);
  EXPECT_EQ(k, nullptr);
  vexa.error_code = 0;
}

}  // namespace
