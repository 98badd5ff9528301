// Expressions in the vexa tool: list --where and --expr, and eval.
#include <gtest/gtest.h>

#include "tool_support.h"

namespace vexa_tool_test {
namespace {

using vexa_test::TempDir;

// Record 2 is deleted and has a blank salary. Record 3 has only a name and a salary, and its empty
// _deleted cell leaves it undeleted. The tests lean on these blanks: record 3's age doubles to 0,
// while its date plus one day stays blank.
const char people_csv[] =
    "name,age,salary,born,active,_deleted\n"
    "Smith,42,1234.5,1980-05-01,true,false\n"
    "Doe,7,,1999-12-31,F,true\n"
    "Ana,,-3.25,,,\n";

TEST(ToolExpressions, WhereChoosesRecordsAndExprAddsColumns) {
  TempDir dir;
  make_people(people_csv);
  // Listings carry a _deleted column unless --deleted hide is given, which drops both the column
  // and the deleted records.
  expect_runs("list PEOPLE.DBF --format csv --fields NAME ", {
      {"--where 'AGE > 10'", 0, "NAME,_deleted\nSmith,false\n"},
      {"--where 'DELETED()'", 0, "NAME,_deleted\nDoe,true\n"},
      // A not-equal comparison counts as true for every record whose text differs.
      {"--where \"NAME <> 'Smith'\" --deleted hide", 0, "NAME\nAna\n"},
      {"--where '.NOT. ACTIVE' --count 1", 0, "NAME,_deleted\nDoe,true\n"},
      {"--deleted hide --expr 'AGE * 2' --expr 'UPPER(NAME)' --expr 'BORN + 1' --expr 'AGE > 10'",
       0, "NAME,AGE * 2,UPPER(NAME),BORN + 1,AGE > 10\nSmith,84,SMITH,1980-05-02,true\nAna,0,ANA,,false\n"},
  });
  // Only Smith, aged 42, passes the filter, and 1234.5 / 2 gives 617.25, keyed by the expression's
  // own text.
  EXPECT_EQ(vexa("export PEOPLE.DBF --json --fields NAME --where 'AGE > 10' --expr 'SALARY / 2'").out,
            "[\n  {\"NAME\": \"Smith\", \"SALARY / 2\": 617.25}\n]\n");
}

TEST(ToolExpressions, EvalPrintsTheValueAndItsType) {
  TempDir dir;
  make_people(people_csv);
  // Without --record the value comes from record 1, so AGE * 2 is 84. The length is that of the
  // expression, not of the value: the 12 bytes of NAME plus one for '!' make 13, though SMITH! has
  // 6.
  expect_runs("eval PEOPLE.DBF ", {
      {"\"UPPER(TRIM(NAME)) + '!'\"", 0, "\"SMITH!\"\ntype: character (C), length 13\n"},
      {"'AGE * 2'", 0, "84\ntype: numeric (n), length 8\n"},
      {"BORN", 0, "1980-05-01\ntype: date (D), length 8\n"},
      {"'ACTIVE .AND. AGE > 40'", 0, "true\ntype: logical (L), length 2\n"},
      {"SALARY --record 2", 0, "(blank)\ntype: numeric (N), length 8\n"},
      {"'RECNO()' --record 3", 0, "3\ntype: numeric (n), length 8\n"},
  });
  ASSERT_EQ(vexa("create EMPTY.DBF N:N:3").status, 0);
  // An expression can be evaluated even though the table has no record 1.
  EXPECT_EQ(vexa("eval EMPTY.DBF 'RECCOUNT()'").out, "0\ntype: numeric (n), length 8\n");
  // A condition that is not logical is refused even when no record would be tested.
  EXPECT_EQ(vexa("list EMPTY.DBF --where N").status, 1);
}

TEST(ToolExpressions, ErrorsNameTheExpression) {
  TempDir dir;
  make_people(people_csv);
  // The prefix is empty because the cases mix eval and list; each expects status 1.
  expect_runs("", {
      {"eval PEOPLE.DBF 'AGE +* 2'", 1, "vexa eval: cannot parse the expression AGE +* 2\n  VEXA ERROR\n    Error #: -490\n"},
      {"eval PEOPLE.DBF 'UPPER(NAME'", 1, "Comma or Bracket Expected\n    UPPER(NAME\n"},
      {"eval PEOPLE.DBF 'AGE' --record 9", 1, "PEOPLE.DBF has no record 9 (it has 3)"},
      {"list PEOPLE.DBF --where NAME", 1, "the condition NAME is character, not logical"},
      {"list PEOPLE.DBF --expr 'NOSUCH + 1'", 1, "cannot parse the expression NOSUCH + 1"},
  });
}

}  // namespace
}  // namespace vexa_tool_test
