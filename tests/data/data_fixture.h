// The fixture of the data-file tests: a fresh directory, a context with its defaults, the
// message boxes collected instead of shown, helpers to build and inspect files byte by byte,
// and a second process for the sharing tests.
#ifndef VEXA_TESTS_DATA_FIXTURE_H
#define VEXA_TESTS_DATA_FIXTURE_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "d4all.h"
#include "message_capture.h"
#include "test_support.h"

// The other process of the sharing tests (a fork with its own context).
using vexa_test::Child;

class DataTest : public ::testing::Test, public vexa_test::MessageCapture {
 protected:
  void SetUp() override { d4init(&vexa); }
  void TearDown() override { d4init_undo(&vexa); }

  // PEOPLE.DBF: NAME C(10), AGE N(5,1), BORN D, OK L; rows of name, age text, date, flag.
  DATA4 *people(int rows) {
    static const FIELD4INFO fields[] = {{(char *)"name", 'C', 10, 0},
                                        {(char *)"AGE", 'N', 5, 1},
                                        {(char *)"born", 'd', 0, 0},
                                        {(char *)"ok", 'L', 0, 0},
                                        {nullptr, 0, 0, 0}};
    DATA4 *data = d4create(&vexa, "people", fields, nullptr);
    EXPECT_NE(data, nullptr) << joined();
    if (data == nullptr) return nullptr;
    for (int i = 1; i <= rows; i++) {
      EXPECT_EQ(d4append_start(data, 0), 0);
      d4blank(data);
      std::string name = "row" + std::to_string(i);
      f4assign(d4field(data, "NAME"), name.c_str());
      f4assign_long(d4field(data, "AGE"), i);
      EXPECT_EQ(d4append(data), 0) << joined();
    }
    return data;
  }

  // The record count written in a file's header.
  static uint32_t header_count(const std::string &bytes) {
    return static_cast<unsigned char>(bytes[4]) | static_cast<unsigned char>(bytes[5]) << 8 |
           static_cast<unsigned char>(bytes[6]) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(bytes[7])) << 24;
  }
  static unsigned byte_at(const std::string &bytes, size_t pos) { return static_cast<unsigned char>(bytes.at(pos)); }
  // Puts a little-endian number of size bytes into bytes at pos.
  static void put_le(std::string &bytes, size_t pos, uint32_t value, int size) {
    for (int i = 0; i < size; i++) bytes[pos + i] = static_cast<char>(value >> (8 * i));
  }
  static void put16(std::string &bytes, size_t pos, unsigned value) { put_le(bytes, pos, value, 2); }
  static void put32(std::string &bytes, size_t pos, uint32_t value) { put_le(bytes, pos, value, 4); }

  vexa_test::TempDir dir;
  VEXA4 vexa;
};

#endif
