// The fixture of the file-access tests: a fresh directory, a context with its defaults, the
// message boxes collected instead of shown, and a failing platform ready to be armed.
#ifndef VEXA_TESTS_FILE_FIXTURE_H
#define VEXA_TESTS_FILE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d4all.h"
#include "message_capture.h"
#include "plat4_fault.h"
#include "platform/plat4.h"
#include "test_support.h"

class FileTest : public ::testing::Test, public vexa_test::MessageCapture {
 protected:
  void SetUp() override {
    d4init(&vexa);
    vexa::plat4_install(&fault);
  }
  void TearDown() override { vexa::plat4_install(nullptr); }

  // The one message shown since the last call (fails when there were none or several).
  std::string take_message() {
    EXPECT_EQ(messages.size(), 1u) << joined();
    std::string last = messages.empty() ? "" : messages.back();
    messages.clear();
    return last;
  }

  // Opens name shared read-write; the test fails when it cannot.
  void open_file(FILE4 *file, const char *name) { ASSERT_EQ(file4open(file, &vexa, name, 0), 0) << joined(); }

  vexa_test::TempDir dir;
  VEXA4 vexa;
  vexa::FaultPlatform fault;
};

#endif
