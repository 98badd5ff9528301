// Running the built vexa tool in a test's own folder.
#ifndef VEXA_TOOL_SUPPORT_H
#define VEXA_TOOL_SUPPORT_H

#include <string>
#include <vector>

#include "test_support.h"

namespace vexa_tool_test {

struct ToolRun {
  int status;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs "vexa ARGS" through the shell (ARGS quoted by the caller) in the current folder.
ToolRun vexa(const std::string &args);

// One run of the tool and what it gives: status 0 and exactly text on standard output, or a
// failure status, text somewhere in standard error and nothing on standard output.
struct ToolCase {
  std::string args;
  int status;
  std::string text;
};
// Runs "vexa PREFIX ARGS" for every case and checks what it gives.
void expect_runs(const std::string &prefix, const std::vector<ToolCase> &cases);

// Creates PEOPLE.DBF with NAME C(12), AGE N(3), SALARY N(8,2), RATE F(6,3), BORN D and ACTIVE L
// and imports the CSV text csv into it; fails the test when either step fails.
void make_people(const std::string &csv);

}  // namespace vexa_tool_test

#endif
