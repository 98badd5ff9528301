// The fixture of the memo tests: a fresh directory, a context with its defaults, the message
// boxes collected instead of shown, and helpers to make tables with memo fields and to read
// their texts back.
#ifndef VEXA_TESTS_MEMO_FIXTURE_H
#define VEXA_TESTS_MEMO_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d4all.h"
#include "message_capture.h"
#include "test_support.h"

class MemoTest : public ::testing::Test, public vexa_test::MessageCapture {
 protected:
  void SetUp() override { d4init(&vexa); }
  void TearDown() override { d4init_undo(&vexa); }

  // NOTES.DBF: ID N(6), TXT M, and with two_memos also MORE M.
  DATA4 *notes(const char *name = "notes", bool two_memos = false) {
    static const FIELD4INFO one[] = {{(char *)"ID", 'N', 6, 0}, {(char *)"TXT", 'M', 10, 0}, {nullptr, 0, 0, 0}};
    static const FIELD4INFO two[] = {{(char *)"ID", 'N', 6, 0},
                                     {(char *)"TXT", 'M', 10, 0},
                                     {(char *)"MORE", 'M', 10, 0},
                                     {nullptr, 0, 0, 0}};
    DATA4 *data = d4create(&vexa, name, two_memos ? two : one, nullptr);
    EXPECT_NE(data, nullptr) << joined();
    return data;
  }

  // Appends a record with id and the text of field TXT; the append's result.
  static int append(DATA4 *data, int id, const std::string &text) {
    int rc = d4append_start(data, 0);
    if (rc != 0) return rc;
    d4blank(data);
    f4assign_long(d4field(data, "ID"), id);
    rc = f4memo_assign_n(d4field(data, "TXT"), text.data(), static_cast<uint16_t>(text.size()));
    if (rc != 0) return rc;
    return d4append(data);
  }

  // The text of field name in record rec ("<error>" when it cannot be read).
  static std::string text_of(DATA4 *data, int32_t rec, const char *name = "TXT") {
    if (d4go(data, rec) != 0) return "<no record>";
    FIELD4 *field = d4field(data, name);
    const char *text = f4memo_ptr(field);
    if (text == nullptr) return "<error>";
    return std::string(text, f4memo_len_long(field));
  }

  // The block number stored in field TXT of record rec.
  static int32_t block_of(DATA4 *data, int32_t rec, const char *name = "TXT") {
    d4go(data, rec);
    return f4long(d4field(data, name));
  }

  // A text of n bytes that differs at each position and between seeds.
  static std::string text(size_t n, int seed = 0) {
    std::string t(n, ' ');
    for (size_t i = 0; i < n; i++) t[i] = static_cast<char>('a' + (i * 7 + seed * 13 + i / 26) % 26);
    return t;
  }

  static uint32_t le32(const std::string &bytes, size_t pos) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(bytes.at(pos + i));
    return v;
  }
  static void put32(std::string &bytes, size_t pos, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes[pos + i] = static_cast<char>(value >> (8 * i));
  }

  vexa_test::TempDir dir;
  VEXA4 vexa;
};

#endif
