// vexa query --explain and --no-bitmaps: the terms in the order of evaluation, the sets the
// tags give, the candidates and the records read, and the same records without the sets.
#include <gtest/gtest.h>

#include "tool_support.h"

namespace vexa_tool_test {
namespace {

using vexa_test::TempDir;

TEST(ToolExplain, TermsSetsCandidatesAndReads) {
  TempDir dir;
  make_people(
      "name,age,salary,rate,born,active\n"
      "Ann,30,1000,1,1990-01-01,T\n"
      "Bob,41,2000,1,1980-05-05,F\n"
      "Cy,52,3000,1,1970-03-03,T\n"
      "Di,30,4000,1,1990-02-02,T\n"
      "Ed,65,5000,1,,F\n");
  ASSERT_EQ(vexa("index PEOPLE.DBF --tag AGE:AGE --tag NAME:NAME").status, 0);
  const std::string query = "query PEOPLE.DBF --fields NAME --format csv --where \"ACTIVE .AND. AGE = 30\"";
  ToolRun run = vexa(query + " --explain");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "NAME\nAnn\nDi\n");
  EXPECT_EQ(run.err,
            "Query: ACTIVE .AND. AGE = 30\n"
            "Terms, in the order of evaluation:\n"
            "  1. AGE = 30  [tag AGE]\n"
            "  2. ACTIVE\n"
            "Sets from the tags:\n"
            "  tag AGE: AGE = 30: 2 keys walked\n"
            "Candidates: 2 of 5 records\n"
            "Records read: 2\n");
  run = vexa(query + " --explain --no-bitmaps");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "NAME\nAnn\nDi\n");
  EXPECT_NE(run.err.find("Sets from the tags: none (--no-bitmaps)\nCandidates: every record (5)\nRecords read: 5\n"),
            std::string::npos)
      << run.err;
  // Most names lie above 'B': the keys below are walked and the set flipped; the table
  // format writes the explanation after the records.
  run = vexa("query PEOPLE.DBF --fields NAME --where \"NAME > 'B'\" --explain");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Bob\nCy\nDi\nEd\nQuery: NAME > 'B'\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  tag NAME: NAME > 'B': 1 keys walked, the keys outside the range (set flipped)\n"
                         "Candidates: 4 of 5 records\nRecords read: 4\n"),
            std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace vexa_tool_test
