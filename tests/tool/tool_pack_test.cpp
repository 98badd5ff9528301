// vexa pack and vexa zap as a user runs them: the records left and their tags, the question
// before a zap (asked on a terminal, refused without one unless --yes), and the errors.
#include <gtest/gtest.h>

#include "tool_support.h"

namespace vexa_tool_test {
namespace {

using vexa_test::read_file;
using vexa_test::TempDir;

// Six people, records 2 and 5 deleted, with a tag on the name.
const char people_csv[] =
    "name,age,_deleted\n"
    "Smith,42,false\n"
    "Jones,30,true\n"
    "Adams,61,false\n"
    "Brown,25,false\n"
    "Young,19,true\n"
    "Clark,50,false\n";

// ASSERT_EQ returns from this helper only, so when indexing fails the calling test is marked
// failed but still goes on. Both PEOPLE.DBF and its NAME tag must be there before a pack or zap,
// because the tests check the rebuilt tag as well as the records.
void indexed_people() {
  make_people(people_csv);
  ToolRun indexed = vexa("index PEOPLE.DBF --tag NAME:NAME");
  ASSERT_EQ(indexed.status, 0) << indexed.err;
}

// Listing through the tag gives the records in name order, not record order, so one comparison
// checks both which records are left and that the tag finds them. Records marked as deleted are
// listed too, with true in the last column.
const char by_name[] = "list PEOPLE.DBF --tag NAME --format csv --fields NAME,AGE";

// Runs the tool on a terminal (script(1)) with answer typed in; what the terminal showed.
std::string on_terminal(const std::string &args, const std::string &answer, int *status) {
  // script gives the tool a terminal, -e hands back the tool's exit status and /dev/null takes the
  // typescript. The pause lets the tool reach its question before the answer arrives. Both args
  // and answer end up inside single quotes, so neither may contain one, and answer is also a
  // printf format, so a percent sign would not come through as typed.
  std::string seen;
  *status = vexa_test::run_command("(sleep 0.3; printf '" + answer + "\\n') | script -qec '" + vexa_test::tool_path() +
                                       " " + args + "' /dev/null",
                                   &seen);
  return seen;
}

}  // namespace

TEST(ToolPack, PackRemovesTheDeletedRecordsAndRebuildsTheTags) {
  TempDir dir;
  indexed_people();
  ToolRun packed = vexa("pack PEOPLE.DBF");
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(packed.err, "");
  EXPECT_EQ(packed.out,
            "packed PEOPLE.DBF: 2 records removed, 4 records left\n"
            "rebuilt PEOPLE.MDX: 1 tag over 4 records\nTAG   KEYS\n----  ----\nNAME     4\n");
  EXPECT_EQ(vexa(by_name).out, "NAME,AGE,_deleted\nAdams,61,false\nBrown,25,false\nClark,50,false\nSmith,42,false\n");
  // Clark was record 6. With records 2 and 5 gone the later ones move up, so the rebuilt tag has
  // to point to record 4.
  EXPECT_EQ(vexa("seek PEOPLE.DBF --tag NAME Clark --fields NAME").out,
            "exact: record 4 has the key Clark\nREC  DEL  NAME\n---  ---  -----\n  4       Clark\n");
  // Nothing more to remove.
  const std::string again = vexa("pack PEOPLE.DBF").out;
  // Only the first line is compared. Without a line break, npos + 1 wraps to 0 and the empty
  // string fails the comparison.
  EXPECT_EQ(again.substr(0, again.find('\n') + 1), "packed PEOPLE.DBF: 0 records removed, 4 records left\n");
}

TEST(ToolPack, ZapAsksFirstAndRemovesTheRange) {
  TempDir dir;
  indexed_people();
  const std::string before = read_file("PEOPLE.DBF");
  // No terminal to ask on: refused unless --yes.
  ToolRun refused = vexa("zap PEOPLE.DBF --first 2 --last 3 </dev/null");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("there is no terminal to ask on before records are removed: give --yes to remove them"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(read_file("PEOPLE.DBF"), before);

  // Both branches must leave the same four records, Smith, Brown, Young and Clark, as the zaps
  // further down count on them.
  if (vexa_test::run_command("command -v script >/dev/null") == 0) {
    int status = 0;
    std::string seen = on_terminal("zap PEOPLE.DBF --first 2 --last 3", "n", &status);
    EXPECT_NE(seen.find("Remove records 2 to 3 of PEOPLE.DBF (2 of its 6 records) for good? [y/N] "), std::string::npos)
        << seen;
    EXPECT_NE(seen.find("nothing removed: the removal was not confirmed"), std::string::npos) << seen;
    EXPECT_NE(status, 0);
    EXPECT_EQ(read_file("PEOPLE.DBF"), before);
    seen = on_terminal("zap PEOPLE.DBF --first 2 --last 3", "yes", &status);
    EXPECT_EQ(status, 0) << seen;
    EXPECT_NE(seen.find("zapped PEOPLE.DBF: 2 records removed, 4 records left"), std::string::npos) << seen;
    // Young is still there with its deletion mark: zap goes by record number alone, and here took
    // Jones and Adams.
    EXPECT_EQ(vexa(by_name).out, "NAME,AGE,_deleted\nBrown,25,false\nClark,50,false\nSmith,42,false\nYoung,19,true\n");
  } else {
    ASSERT_EQ(vexa("zap PEOPLE.DBF --first 2 --last 3 --yes").status, 0);
  }

  // A last record beyond the end stands for the last one.
  ToolRun zapped = vexa("zap PEOPLE.DBF --first 3 --last 99 --yes");
  // Of four records, 3 to 99 is cut to 3 to 4, which removes Young and Clark.
  EXPECT_EQ(zapped.status, 0) << zapped.err;
  EXPECT_EQ(zapped.out,
            "zapped PEOPLE.DBF: 2 records removed, 2 records left\n"
            "rebuilt PEOPLE.MDX: 1 tag over 2 records\nTAG   KEYS\n----  ----\nNAME     2\n");
  EXPECT_EQ(vexa(by_name).out, "NAME,AGE,_deleted\nBrown,25,false\nSmith,42,false\n");
  // Here the first record already lies beyond the end, so the range is empty and the file is left
  // alone.
  EXPECT_EQ(vexa("zap PEOPLE.DBF --first 3 --last 4 --yes").out, "nothing removed: PEOPLE.DBF holds 2 records\n");
}

TEST(ToolPack, ErrorsSayWhatIsWrong) {
  TempDir dir;
  indexed_people();
  const std::string before = read_file("PEOPLE.DBF");
  // Status 2 goes with missing or unusable arguments, status 1 with a file that cannot be opened.
  expect_runs("", {
      {"zap PEOPLE.DBF --yes", 2, "give the records to remove with --first N --last M"},
      {"zap PEOPLE.DBF --first 2 --yes", 2, "give the records to remove with --first N --last M"},
      {"zap PEOPLE.DBF --first 0 --last 2 --yes", 2, "--first needs a whole number of at least 1, not \"0\""},
      {"zap PEOPLE.DBF --first 3 --last 2 --yes", 2, "--last 2 lies before --first 3"},
      {"zap --first 1 --last 2 --yes", 2, "give one data file"},
      {"pack", 2, "give one data file"},
      {"pack MISSING.DBF", 1, "cannot open MISSING.DBF"},
      {"zap MISSING.DBF --first 1 --last 1 --yes", 1, "cannot open MISSING.DBF"},
      {"pack PEOPLE.DBF --index NOWHERE", 1, "cannot open the index file NOWHERE"},
  });
  // This covers the pack with the unknown index too: it has to fail before any record is removed.
  EXPECT_EQ(read_file("PEOPLE.DBF"), before);
}

// A long pack shows its phase on a terminal only.
TEST(ToolPack, PhaseShownOnATerminal) {
  TempDir dir;
  std::string csv = "name,age,_deleted\n";
  // Every third record is deleted, starting with n0: 0, 3, up to 1497 makes 500 of the 1500, which
  // leaves the 1000 expected below.
  for (int i = 0; i < 1500; ++i) csv += "n" + std::to_string(i) + "," + std::to_string(i % 100) + "," + (i % 3 ? "false" : "true") + "\n";
  make_people(csv);
  ASSERT_EQ(vexa("index PEOPLE.DBF --tag NAME:NAME").status, 0);
  if (vexa_test::run_command("command -v script >/dev/null") != 0) GTEST_SKIP() << "script(1) is not installed";
  std::string seen;
  vexa_test::run_command("script -qec '" + vexa_test::tool_path() + " pack PEOPLE.DBF' /dev/null", &seen);
  EXPECT_NE(seen.find("\rpacking PEOPLE.DBF: removing the deleted records and rebuilding 1 tag of PEOPLE.MDX  "),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("packed PEOPLE.DBF: 500 records removed, 1000 records left"), std::string::npos) << seen;
}

}  // namespace vexa_tool_test
