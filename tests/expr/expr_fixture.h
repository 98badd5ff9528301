// The fixture of the expression tests: a fresh directory, a context whose message boxes are
// collected, and PEOPLE.DBF with three records:
//
//   rec NAME  TEXT        AMOUNT  SMALL BIRTH     FLAG RATE   TAXRATE  deleted
//   1   "AB"  "ABCDE"     150.25  7     19700115  Y    1.5    0.2
//   2   "  AB" "hello"    50      -3    (blank)   N    0      0        yes
//   3   "cd"  "12.5"      0       0     20001231  ' '  0      0
#ifndef VEXA_TESTS_EXPR_FIXTURE_H
#define VEXA_TESTS_EXPR_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d4all.h"
#include "message_capture.h"
#include "test_support.h"

class ExprTest : public ::testing::Test, public vexa_test::MessageCapture {
 protected:
  void SetUp() override {
    d4init(&vexa);
    static const FIELD4INFO fields[] = {
        {(char *)"NAME", 'C', 4, 0},    {(char *)"TEXT", 'C', 10, 0}, {(char *)"AMOUNT", 'N', 8, 2},
        {(char *)"SMALL", 'N', 3, 0},   {(char *)"BIRTH", 'D', 8, 0}, {(char *)"FLAG", 'L', 1, 0},
        {(char *)"RATE", 'F', 10, 3},   {(char *)"TAXRATE", 'N', 5, 2}, {nullptr, 0, 0, 0}};
    data = d4create(&vexa, "people", fields, nullptr);
    ASSERT_NE(data, nullptr) << joined();
    add("AB", "ABCDE", 150.25, 7, "19700115", 'Y', 1.5, 0.2, false);
    add("  AB", "hello", 50, -3, "        ", 'N', 0, 0, true);
    add("cd", "12.5", 0, 0, "20001231", ' ', 0, 0, false);
    ASSERT_EQ(d4go(data, 1), 0);
  }
  void TearDown() override {
    for (EXPR4 *e : parsed) expr4free(e);
    expr4calc_reset(&vexa);
    d4init_undo(&vexa);
  }

  void add(const char *name, const char *text, double amount, int small, const char *birth,
           char flag, double rate, double taxrate, bool deleted) {
    ASSERT_EQ(d4append_start(data, 0), 0);
    d4blank(data);
    f4assign(d4field(data, "NAME"), name);
    f4assign(d4field(data, "TEXT"), text);
    f4assign_double(d4field(data, "AMOUNT"), amount);
    f4assign_long(d4field(data, "SMALL"), small);
    f4assign(d4field(data, "BIRTH"), birth);
    f4assign_char(d4field(data, "FLAG"), flag);
    f4assign_double(d4field(data, "RATE"), rate);
    f4assign_double(d4field(data, "TAXRATE"), taxrate);
    if (deleted) d4delete(data);
    ASSERT_EQ(d4append(data), 0) << joined();
  }

  // Parses text; the expression is freed at the end of the test.
  EXPR4 *parse(const std::string &text) {
    EXPR4 *e = expr4parse(data, text.c_str());
    if (e) parsed.push_back(e);
    return e;
  }

  // A value as its type and its bytes, with NUL bytes shown as '~'; numbers as a double. The
  // evaluation buffer is filled with 0xA5 first, so a result that no routine wrote shows as
  // those bytes, whatever the parser or an earlier evaluation left there.
  struct Value {
    int type = 0;
    std::string text;
    double number = 0;
  };
  Value eval(EXPR4 *e, int rec = 1) {
    Value v;
    if (d4go(data, rec) != 0) return v;
    if (vexa.expr_buffer) std::memset(vexa.expr_buffer, 0xA5, vexa.expr_buffer_len);
    char *result = nullptr;
    int len = expr4vary(e, &result);
    if (len < 0) return v;
    v.type = expr4type(e);
    switch (v.type) {
      case 'n':
      case 'd': std::memcpy(&v.number, result, 8); break;
      case 'L': {
        int16_t l;
        std::memcpy(&l, result, 2);
        v.number = l;
        break;
      }
      default:
        v.text.assign(result, static_cast<size_t>(len));
        for (char &c : v.text)
          if (c == '\0') c = '~';
    }
    return v;
  }

  vexa_test::TempDir dir;
  VEXA4 vexa;
  DATA4 *data = nullptr;
  std::vector<EXPR4 *> parsed;
};

#endif
