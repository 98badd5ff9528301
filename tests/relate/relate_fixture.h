// The fixture of the relation tests: a fresh directory, a context whose messages are
// collected, and tables of one shape (ID N(5), K C(2), L C(2), R N(4)) with a tag K on K,
// built by appending the records first and creating the index afterwards.
#ifndef VEXA_TESTS_RELATE_FIXTURE_H
#define VEXA_TESTS_RELATE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "d4all.h"
#include "message_capture.h"
#include "test_support.h"

// One row of a table: the key K, the link L to the next table's K, the record number R.
struct Row {
  std::string k;
  std::string l;
  int32_t r = 0;
  bool deleted = false;
};

// A random key of one or two letters of alphabet; a single blank is the empty key.
inline std::string key_of(std::mt19937 &random, const char *alphabet) {
  size_t n = std::strlen(alphabet);
  std::string k(1, alphabet[random() % n]);
  if (random() % 5 == 0) k += alphabet[random() % n];
  if (k == " ") k = "";
  return k;
}

class RelateTest : public ::testing::Test, public vexa_test::MessageCapture {
 protected:
  void SetUp() override { d4init(&vexa); }
  void TearDown() override { d4init_undo(&vexa); }

  // A table of rows (ID is the record number) with the tag K on K unless tagless.
  DATA4 *table(const std::string &name, const std::vector<Row> &rows, bool tagged = true) {
    FIELD4INFO fields[] = {{(char *)"ID", 'N', 5, 0},
                           {(char *)"K", 'C', 2, 0},
                           {(char *)"L", 'C', 2, 0},
                           {(char *)"R", 'N', 4, 0},
                           {nullptr, 0, 0, 0}};
    DATA4 *d = d4create(&vexa, name.c_str(), fields, nullptr);
    EXPECT_NE(d, nullptr) << joined();
    if (!d) return nullptr;
    int32_t id = 1;
    for (const Row &row : rows) {
      EXPECT_EQ(d4append_start(d, 0), 0);
      d4blank(d);
      f4assign_long(d4field(d, "ID"), id++);
      f4assign(d4field(d, "K"), row.k.c_str());
      f4assign(d4field(d, "L"), row.l.c_str());
      f4assign_long(d4field(d, "R"), row.r);
      if (row.deleted) d4delete(d);
      EXPECT_EQ(d4append(d), 0) << joined();
    }
    if (tagged) {
      TAG4INFO tags[] = {{(char *)"K", (char *)"K", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
      EXPECT_NE(i4create(d, nullptr, tags), nullptr) << joined();
    }
    EXPECT_EQ(d4unlock(d), 0);
    return d;
  }

  // The record number a node stands on: 0 for a blank record (end of file or before the first).
  static int32_t at(DATA4 *d) {
    if (d4eof(d) || d4recno(d) < 1 || d4recno(d) > d4reccount(d)) return 0;
    return d4recno(d);
  }

  VEXA4 vexa;
  vexa_test::TempDir dir;
};

#endif
