// Running the built vexa tool in a test's own folder.
#ifndef VEXA_TOOL_SUPPORT_H
#define VEXA_TOOL_SUPPORT_H

#include <string>

#include "test_support.h"

namespace vexa_tool_test {

struct ToolRun {
  int status;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs "vexa ARGS" through the shell (ARGS quoted by the caller) in the current folder.
ToolRun vexa(const std::string &args);

// Creates PEOPLE.DBF with NAME C(12), AGE N(3), SALARY N(8,2), RATE F(6,3), BORN D and ACTIVE L
// and imports the CSV text csv into it; fails the test when either step fails.
void make_people(const std::string &csv);

}  // namespace vexa_tool_test

#endif
