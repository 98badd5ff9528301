/*
 * Runs the tool through the shell and captures both output streams, so that tables of cases and
 * the sample-file setup can check them.
 */
#include "tool_support.h"

#include <gtest/gtest.h>

namespace vexa_tool_test {

ToolRun vexa(const std::string &args) {
  ToolRun run;
  // Standard error goes through stderr.txt in the current folder, which each run overwrites, so it
  // is read back at once.
  run.status = vexa_test::run_command(vexa_test::tool_path() + " " + args + " 2>stderr.txt", &run.out);
  run.err = vexa_test::read_file("stderr.txt");
  // In a sanitizer build a finding may hide behind an expected failure status.
  for (const char *finding : {"Sanitizer", "runtime error:"})
    if (run.err.find(finding) != std::string::npos) ADD_FAILURE() << "vexa " << args << "\n" << run.err;
  return run;
}

void expect_runs(const std::string &prefix, const std::vector<ToolCase> &cases) {
  for (const ToolCase &c : cases) {
    // No space is added between the two: "query ORDERS.DBF " must bring its own before "--fields
    // NOPE".
    const std::string args = prefix + c.args;
    ToolRun run = vexa(args);
    EXPECT_EQ(run.status, c.status) << args << "\n" << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.out, c.text) << args;
    } else {
      EXPECT_NE(run.err.find(c.text), std::string::npos) << args << "\n" << run.err;
      EXPECT_EQ(run.out, "") << args;
    }
  }
}

void make_people(const std::string &csv) {
  ToolRun created = vexa("create PEOPLE.DBF NAME:C:12 AGE:N:3 SALARY:N:8:2 RATE:F:6:3 BORN:D ACTIVE:L");
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_EQ(created.status, 0) << created.err;
  vexa_test::write_file("people.csv", csv);
  ToolRun imported = vexa("import PEOPLE.DBF --csv people.csv");
  ASSERT_EQ(imported.status, 0) << imported.err;
}

}  // namespace vexa_tool_test
