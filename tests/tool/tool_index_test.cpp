// The index commands of the vexa tool as a user runs them: vexa index and reindex, the tags in
// vexa info, listings in the order of a tag, seeks, the dump of a tag, their errors, and the
// same over an index file written by another program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <tuple>
#include <sstream>

#include "d4all.h"
#include "tool_support.h"

namespace vexa_tool_test {
namespace {

using vexa_test::read_file;
using vexa_test::TempDir;
using vexa_test::write_file;

// Six people: names repeated, a deleted record (3), a blank age (6) and a blank date (4).
const char people_csv[] =
    "name,age,salary,born,_deleted\n"
    "Smith,42,1234.5,1980-05-01,false\n"
    "Jones,30,250,1975-02-11,false\n"
    "Smith,25,-3.25,1999-12-31,true\n"
    "Adams,61,999.99,,false\n"
    "Jones,30,10,1960-07-04,false\n"
    "Brown,,5000,2001-01-01,false\n";

// A character tag, a unique one, a descending numeric one, a date tag and a filtered one.
const char people_tags[] =
    "--tag NAME:NAME --tag UNAME:'UPPER(NAME)' --unique --tag AGE:AGE --descending --tag BORN:BORN "
    "--tag RICH:NAME:'SALARY > 500'";

// The keys of each of those tags: the unique one holds 4 names, the filtered one 3 records.
const char people_keys[] =
    "TAG    KEYS\n"
    "-----  ----\n"
    "NAME      6\n"
    "UNAME     4\n"
    "AGE       6\n"
    "BORN      6\n"
    "RICH      3\n";

void index_people() {
  make_people(people_csv);
  ToolRun indexed = vexa(std::string("index PEOPLE.DBF ") + people_tags);
  ASSERT_EQ(indexed.status, 0) << indexed.err;
  EXPECT_EQ(indexed.err, "");
  EXPECT_EQ(indexed.out, std::string("created PEOPLE.MDX for PEOPLE.DBF: 5 tags over 6 records\n") + people_keys);
}

// MANY.DBF with 300 names in a tag NAME of branches and leaves.
void index_many() {
  std::string csv = "name\n";
  for (int i = 0; i < 300; ++i) csv += "n" + std::to_string((i * 37) % 300) + "\n";
  write_file("many.csv", csv);
  ASSERT_EQ(vexa("create MANY.DBF NAME:C:40").status, 0);
  ASSERT_EQ(vexa("import MANY.DBF --csv many.csv").status, 0);
  ASSERT_EQ(vexa("index MANY.DBF --tag NAME:NAME").status, 0);
}

const char people_tag_table[] =
    "Tags of PEOPLE.MDX:\n"
    "TAG    KEY          FILTER        UNIQUE  DESCENDING  TYPE  LENGTH\n"
    "-----  -----------  ------------  ------  ----------  ----  ------\n"
    "NAME   NAME                       no      no          C         12\n"
    "UNAME  UPPER(NAME)                yes     no          C         12\n"
    "AGE    AGE                        no      yes         N         12\n"
    "BORN   BORN                       no      no          D          8\n"
    "RICH   NAME         SALARY > 500  no      no          C         12\n";

TEST(ToolIndex, InfoShowsEveryTag) {
  TempDir dir;
  index_people();
  ToolRun info = vexa("info PEOPLE.DBF");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.err, "");
  EXPECT_NE(info.out.find("Production index: yes\n"), std::string::npos) << info.out;
  const std::string fields_end = "6  ACTIVE  L          1         0      38\n\n";
  ASSERT_NE(info.out.find(fields_end), std::string::npos) << info.out;
  EXPECT_EQ(info.out.substr(info.out.find(fields_end) + fields_end.size()), people_tag_table);
  // A table without an index shows no tags.
  ASSERT_EQ(vexa("create PLAIN.DBF A:C:1").status, 0);
  EXPECT_EQ(vexa("info PLAIN.DBF").out.find("Tags of"), std::string::npos);
}

// Every kind of tag walked by the list, with the list's options; record 3 is deleted.
TEST(ToolIndex, ListsInTheOrderOfEachTag) {
  TempDir dir;
  index_people();
  const std::string csv = " --format csv --fields NAME,AGE --deleted hide";
  expect_runs("list PEOPLE.DBF --tag ", {
      {"NAME --fields NAME,AGE", 0,
       "REC  DEL  NAME   AGE\n"
       "---  ---  -----  ---\n"
       "  4       Adams   61\n"
       "  6       Brown\n"
       "  2       Jones   30\n"
       "  5       Jones   30\n"
       "  1       Smith   42\n"
       "  3  *    Smith   25\n"},
      {"name" + csv, 0, "NAME,AGE\nAdams,61\nBrown,\nJones,30\nJones,30\nSmith,42\n"},
      // The unique tag holds the first record of each key, the deleted ones too.
      {"UNAME --format csv --fields NAME --deleted show", 0,
       "NAME,_deleted\nAdams,false\nBrown,false\nJones,false\nSmith,false\n"},
      // Descending; equal keys in the order of their records; the blank number is 0.
      {"AGE --format csv --fields NAME,AGE", 0,
       "NAME,AGE,_deleted\nAdams,61,false\nSmith,42,false\nJones,30,false\nJones,30,false\nSmith,25,true\nBrown,,false\n"},
      // A blank date comes after every date.
      {"BORN --format csv --fields BORN --expr 'RECNO()'", 0,
       "BORN,RECNO(),_deleted\n1960-07-04,5,false\n1975-02-11,2,false\n1980-05-01,1,false\n1999-12-31,3,true\n"
       "2001-01-01,6,false\n,4,false\n"},
      {"RICH --format csv --fields NAME,SALARY", 0,
       "NAME,SALARY,_deleted\nAdams,999.99,false\nBrown,5000.00,false\nSmith,1234.50,false\n"},
      // --start counts the keys of the tag; --where and --count apply as in record order.
      {"NAME --start 3 --count 2" + csv, 0, "NAME,AGE\nJones,30\nJones,30\n"},
      {"NAME --start 7" + csv, 0, "NAME,AGE\n"},
      {"NAME --where 'AGE > 29' --count 3" + csv, 0, "NAME,AGE\nAdams,61\nJones,30\nJones,30\n"},
      {"NAME --format json --fields AGE --count 1", 0, "[\n  {\"AGE\": 61, \"_deleted\": false}\n]\n"},
  });
  // export walks the tag too.
  EXPECT_EQ(vexa("export PEOPLE.DBF --csv --fields NAME --tag RICH").out, "NAME\nAdams\nBrown\nSmith\n");
}

TEST(ToolIndex, SeekSaysExactAfterOrEndOfFile) {
  TempDir dir;
  index_people();
  const std::string fields = " --fields NAME,AGE,BORN";
  const std::string header = "REC  DEL  NAME   AGE  BORN\n---  ---  -----  ---  ----------\n";
  expect_runs("seek PEOPLE.DBF --tag ", {
      {"NAME Jones" + fields, 0, "exact: record 2 has the key Jones\n" + header + "  2       Jones   30  1975-02-11\n"},
      // A shorter text finds the first key that begins with it; --count goes on in the tag's order.
      {"NAME Jo --count 3" + fields, 0,
       "exact: record 2 has the key Jo\n" + header +
           "  2       Jones   30  1975-02-11\n  5       Jones   30  1960-07-04\n  1       Smith   42  1980-05-01\n"},
      {"NAME Kim" + fields, 0,
       "after: no record has the key Kim; record 1 has the next key\n" + header + "  1       Smith   42  1980-05-01\n"},
      {"NAME Zed" + fields, 0, "end of file: no record has the key Zed or one after it\n"},
      // The text is compared as it stands: the tag on UPPER(NAME) wants capitals.
      {"UNAME SMITH --fields NAME", 0, "exact: record 1 has the key SMITH\nREC  DEL  NAME\n---  ---  -----\n  1       Smith\n"},
      {"UNAME Smith --fields NAME", 0, "end of file: no record has the key Smith or one after it\n"},
      // Numbers: in the descending tag "after" is the next smaller value.
      {"AGE 30 --count 3 --fields AGE", 0, "exact: record 2 has the key 30\nREC  DEL  AGE\n---  ---  ---\n  2        30\n  5        30\n  3  *     25\n"},
      {"AGE ' +30.00' --count 0 --fields AGE", 0, "exact: record 2 has the key  +30.00\nREC  DEL  AGE\n---  ---  ---\n"},
      {"AGE 50 --fields AGE", 0, "after: no record has the key 50; record 1 has the next key\nREC  DEL  AGE\n---  ---  ---\n  1        42\n"},
      {"AGE -5 --fields AGE", 0, "end of file: no record has the key -5 or one after it\n"},
      // Dates in either form; a blank date sorts after every date.
      {"BORN 1975-02-11 --fields BORN", 0, "exact: record 2 has the key 1975-02-11\nREC  DEL  BORN\n---  ---  ----------\n  2       1975-02-11\n"},
      {"BORN 19750211 --fields BORN", 0, "exact: record 2 has the key 19750211\nREC  DEL  BORN\n---  ---  ----------\n  2       1975-02-11\n"},
      {"BORN 1976-01-01 --fields BORN", 0, "after: no record has the key 1976-01-01; record 1 has the next key\nREC  DEL  BORN\n---  ---  ----------\n  1       1980-05-01\n"},
      {"BORN 2030-01-01 --fields NAME,BORN", 0, "after: no record has the key 2030-01-01; record 4 has the next key\nREC  DEL  NAME   BORN\n---  ---  -----  ----\n  4       Adams\n"},
      // Bad keys are usage errors.
      {"AGE abc", 2, "\"abc\" is not a number, and the keys of tag AGE are numbers"},
      {"AGE 1e3", 2, "\"1e3\" is not a number"},
      {"AGE 1.2.3", 2, "\"1.2.3\" is not a number"},
      {"AGE -", 2, "\"-\" is not a number"},
      {"BORN 2023-02-30", 2, "\"2023-02-30\" is not a date (YYYY-MM-DD or YYYYMMDD), and the keys of tag BORN are dates"},
      {"BORN 01/02/2020", 2, "is not a date"},
      {"BORN 0000-02-29", 2, "is not a date"},
      {"NAME ''", 2, "give the key to seek"},
      {"NAME ThirteenChars", 2, "the key has 13 bytes, the keys of tag NAME 12"},
      {"NAME", 2, "give the data file and the key to seek"},
      {"NOPE x", 1, "PEOPLE.DBF has no tag NOPE (its tags: NAME, UNAME, AGE, BORN, RICH)"},
  });
  expect_runs("", {
      {"seek PEOPLE.DBF Jones", 2, "give the tag to seek in with --tag NAME"},
      {"seek PEOPLE.DBF --tag NAME Jones --where 'AGE > 1'", 2, "unknown option --where"},
  });
}

// The dump of a tag of one leaf: the library's text as it stands, with a line end after it.
TEST(ToolIndex, DumpTagWritesTheTreeOfATag) {
  TempDir dir;
  index_people();
  // Five tag headers of two 512-byte units from block 4 on: the first tree block is 14.
  std::string leaf = "\r\n\r\n\r\n\r\nLeaf B4BLOCK #: 14   Level 0\r\n\r\nRecord Number   Key\r\n";
  for (const char *entry : {"4      Adams       ", "6      Brown       ", "2      Jones       ", "5      Jones       ",
                            "1      Smith       ", "3      Smith       "})
    leaf += "\r\n         " + std::string(entry);
  expect_runs("dump-tag PEOPLE.DBF ", {
      {"NAME", 0, leaf + "\r\n"},
      {"name --branches-only", 0, "\r\n\r\n\r\n"},
      {"NOPE", 1, "PEOPLE.DBF has no tag NOPE (its tags: NAME, UNAME, AGE, BORN, RICH)"},
      {"", 2, "give the data file and the name of a tag"},
  });
  // A tree of branches and leaves: every record number comes once in the leaves.
  index_many();
  ToolRun dump = vexa("dump-tag MANY.DBF NAME");
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("Branch B4BLOCK #: "), std::string::npos);
  EXPECT_NE(dump.out.find("   Level 1\r\n"), std::string::npos);
  std::vector<int> seen;
  std::istringstream lines(dump.out);
  bool in_leaf = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Leaf B4BLOCK", 0) == 0) in_leaf = true;
    if (line.rfind("Branch B4BLOCK", 0) == 0) in_leaf = false;
    if (in_leaf && line.size() > 10 && line[9] >= '0' && line[9] <= '9') seen.push_back(std::stoi(line.substr(0, 10)));
  }
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i + 1);
}

// The rebuild reads the records: a name changed behind the index's back is in its place after it.
TEST(ToolIndex, ReindexBuildsEveryTagFromTheRecords) {
  TempDir dir;
  index_people();
  std::string bytes = read_file("PEOPLE.DBF");
  const size_t header_len = 225, record_len = 39;
  bytes.replace(header_len + 3 * record_len + 1, 5, "Zed  ");  // record 4: Adams becomes Zed
  write_file("PEOPLE.DBF", bytes);
  const std::string list = "list PEOPLE.DBF --tag NAME --format csv --fields NAME --deleted hide";
  EXPECT_EQ(vexa(list).out, "NAME\nZed\nBrown\nJones\nJones\nSmith\n");  // the stale key of Adams
  // A seek checks the record it finds against the key: the stale entry is passed over.
  EXPECT_EQ(vexa("seek PEOPLE.DBF --tag NAME Adams --fields NAME --count 2").out,
            "after: no record has the key Adams; record 6 has the next key\nREC  DEL  NAME\n---  ---  -----\n"
            "  6       Brown\n  2       Jones\n");
  ToolRun rebuilt = vexa("reindex PEOPLE.DBF");
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_EQ(rebuilt.err, "");
  EXPECT_EQ(rebuilt.out, std::string("reindexed PEOPLE.MDX of PEOPLE.DBF: 5 tags over 6 records\n") + people_keys);
  EXPECT_EQ(vexa(list).out, "NAME\nBrown\nJones\nJones\nSmith\nZed\n");
  EXPECT_EQ(vexa("seek PEOPLE.DBF --tag RICH Z --fields NAME").out,
            "exact: record 4 has the key Z\nREC  DEL  NAME\n---  ---  ----\n  4       Zed\n");
  // The tags are those of before.
  const std::string info = vexa("info PEOPLE.DBF").out;
  EXPECT_EQ(info.substr(info.find("Tags of")), people_tag_table);
}

// An index file of another name: built with --output, given to the other commands with --index.
TEST(ToolIndex, ANamedIndexBesideTheProductionOne) {
  TempDir dir;
  index_people();
  const std::string production = read_file("PEOPLE.MDX"), data = read_file("PEOPLE.DBF");
  ToolRun made = vexa("index PEOPLE.DBF --tag AGE:AGE --tag SALARY:SALARY:'.NOT. DELETED()' --output extra");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out,
            "created EXTRA.MDX for PEOPLE.DBF: 2 tags over 6 records\nTAG     KEYS\n------  ----\nAGE        6\nSALARY     5\n");
  EXPECT_TRUE(std::filesystem::exists("EXTRA.MDX"));
  EXPECT_EQ(read_file("PEOPLE.MDX"), production);
  const std::string info = vexa("info PEOPLE.DBF --index EXTRA").out;
  EXPECT_NE(info.find(std::string(people_tag_table) + "\nTags of EXTRA.MDX:\n"), std::string::npos) << info;
  // The tag AGE of the named index is ascending, that of the production index descending.
  expect_runs("", {
      {"list PEOPLE.DBF --tag AGE --index extra.mdx --format csv --fields AGE --deleted hide", 0,
       "AGE\n\n30\n30\n42\n61\n"},
      {"list PEOPLE.DBF --tag AGE --format csv --fields AGE --deleted hide", 0, "AGE\n61\n42\n30\n30\n\n"},
      {"seek PEOPLE.DBF --tag SALARY --index EXTRA 0 --fields SALARY", 0,
       "after: no record has the key 0; record 5 has the next key\nREC  DEL  SALARY\n---  ---  ------\n  5        10.00\n"},
      {"list PEOPLE.DBF --tag NAME --index EXTRA", 1, "EXTRA.MDX has no tag NAME (its tags: AGE, SALARY)"},
      {"list PEOPLE.DBF --index EXTRA", 2, "--index goes with --tag"},
      {"list PEOPLE.DBF --tag AGE --index NOWHERE", 1, "cannot open the index file NOWHERE"},
      {"index PEOPLE.DBF --tag AGE:AGE --output EXTRA", 1, "cannot create EXTRA.MDX: it exists (--replace replaces it)"},
      {"index PEOPLE.DBF --tag AGE:AGE --output people", 2,
       "PEOPLE.MDX is the name of the production index of PEOPLE.DBF: leave out --output to create it"},
  });
  ToolRun rebuilt = vexa("reindex PEOPLE.DBF --index EXTRA");
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_NE(rebuilt.out.find("reindexed PEOPLE.MDX of PEOPLE.DBF: 5 tags over 6 records\n"), std::string::npos);
  EXPECT_NE(rebuilt.out.find("reindexed EXTRA.MDX of PEOPLE.DBF: 2 tags over 6 records\n"), std::string::npos);
  EXPECT_EQ(read_file("PEOPLE.DBF").size(), data.size());
  // --replace builds the production index anew with other tags.
  ToolRun replaced = vexa("index PEOPLE.DBF --tag ONLY:BORN --descending --replace");
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  const std::string again = vexa("info PEOPLE.DBF").out;
  EXPECT_EQ(again.substr(again.find("Tags of")),
            "Tags of PEOPLE.MDX:\nTAG   KEY   FILTER  UNIQUE  DESCENDING  TYPE  LENGTH\n"
            "----  ----  ------  ------  ----------  ----  ------\nONLY  BORN          no      yes         D          8\n");
  EXPECT_EQ(vexa("list PEOPLE.DBF --tag ONLY --format csv --fields BORN --count 2").out,
            "BORN,_deleted\n,false\n2001-01-01,false\n");
}

// --add builds only the new tags into the index there is; the tags there keep their bytes.
TEST(ToolIndex, AddPutsNewTagsBesideTheOthers) {
  TempDir dir;
  index_people();
  const std::string before = read_file("PEOPLE.MDX");
  ToolRun added = vexa("index PEOPLE.DBF --add --tag SAL:SALARY --descending --tag UAGE:AGE --unique");
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, "");
  EXPECT_EQ(added.out, std::string("added 2 tags to PEOPLE.MDX of PEOPLE.DBF: 7 tags over 6 records\n") +
                           "TAG    KEYS\n-----  ----\nNAME      6\nUNAME     4\nAGE       6\nBORN      6\nRICH      3\n"
                           "SAL       6\nUAGE      5\n");
  // Everything up to the end of the old file but the header and the tag table is as it was.
  const std::string after = read_file("PEOPLE.MDX");
  ASSERT_GT(after.size(), before.size());
  EXPECT_EQ(after.substr(2048, before.size() - 2048), before.substr(2048));
  expect_runs("", {
      {"list PEOPLE.DBF --tag SAL --format csv --fields SALARY", 0,
       "SALARY,_deleted\n5000.00,false\n1234.50,false\n999.99,false\n250.00,false\n10.00,false\n-3.25,true\n"},
      {"list PEOPLE.DBF --tag UAGE --format csv --fields AGE", 0,
       "AGE,_deleted\n,false\n25,true\n30,false\n42,false\n61,false\n"},
      {"index PEOPLE.DBF --add --tag sal:NAME", 1, "PEOPLE.MDX has a tag SAL already"},
      {"index PEOPLE.DBF --add --replace --tag X:NAME", 2, "give --replace or --add, not both"},
      {"index PEOPLE.DBF --add --tag X:NAME --output NOWHERE", 1, "cannot open the index file NOWHERE"},
  });
  const std::string info = vexa("info PEOPLE.DBF").out;
  EXPECT_NE(info.find("SAL    SALARY                     no      yes         N         12\n"), std::string::npos) << info;
  // A table without a production index has none to add to.
  ASSERT_EQ(vexa("create PLAIN.DBF A:C:3").status, 0);
  expect_runs("index PLAIN.DBF --add --tag A:A", {{"", 1, "PLAIN.DBF has no production index to add tags to"}});
}

TEST(ToolIndex, ErrorsSayWhatIsWrong) {
  TempDir dir;
  index_people();
  const std::string mdx = read_file("PEOPLE.MDX"), data = read_file("PEOPLE.DBF");
  expect_runs("index PEOPLE.DBF ", {
      {"--tag A:NAME", 1, "cannot create PEOPLE.MDX: it exists (--replace replaces it)"},
      {"", 2, "give at least one --tag NAME:EXPR[:FILTER]"},
      {"--unique --tag A:NAME", 2, "--unique applies to the --tag before it: give it after one"},
      {"--tag A:NAME --descending --descending", 2, "--descending is given twice for the tag A"},
      {"--tag A:NAME --tag a:AGE", 2, "the tag A is given twice"},
      {"--tag 1A:NAME", 2, "\"1A\" is not a tag name (up to 10 letters, digits and _, first a letter)"},
      {"--tag ELEVENCHARS:NAME", 2, "is not a tag name"},
      {"--tag A", 2, "\"A\" is not NAME:EXPR[:FILTER]"},
      {"--tag 'A:NAME:AGE>1:X'", 2, "is not NAME:EXPR[:FILTER]"},
      {"--tag A: --replace", 2, "the tag A has no key expression"},
      {"--tag A:NAME: --replace", 2, "the filter of the tag A is empty"},
      {"--tag A:NOPE --replace", 1, "cannot parse the expression NOPE\n  VEXA ERROR\n"},
      {"--tag A:ACTIVE --replace", 1, "the key ACTIVE of the tag A is logical: keys are character, numeric or date values"},
      {"--tag A:NAME:NAME --replace", 1, "the condition NAME is character, not logical"},
      {"--tag A:NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME --replace", 1,
       "is 108 bytes long; keys have at most 106"},
  });
  EXPECT_EQ(read_file("PEOPLE.MDX"), mdx);
  EXPECT_EQ(read_file("PEOPLE.DBF"), data);
  // A colon inside a quoted text does not split the tag.
  ToolRun quoted = vexa("index PEOPLE.DBF --tag \"B:NAME + ':':NAME > 'B'\" --output Q");
  EXPECT_EQ(quoted.status, 0) << quoted.err;
  EXPECT_NE(vexa("info PEOPLE.DBF --index Q").out.find("B    NAME + ':'  NAME > 'B'  no"), std::string::npos);

  // A table without an index says so.
  ASSERT_EQ(vexa("create PLAIN.DBF A:C:3").status, 0);
  expect_runs("", {
      {"list PLAIN.DBF --tag A", 1, "PLAIN.DBF has no index (vexa index creates one)"},
      {"seek PLAIN.DBF --tag A x", 1, "PLAIN.DBF has no index (vexa index creates one)"},
      {"dump-tag PLAIN.DBF A", 1, "PLAIN.DBF has no index (vexa index creates one)"},
      {"reindex PLAIN.DBF", 1, "PLAIN.DBF has no production index (vexa index creates one)"},
      {"reindex MISSING.DBF", 1, "cannot open MISSING.DBF"},
  });
  // A production index that cannot be opened: info still shows the header, with a warning.
  write_file("PEOPLE.MDX", mdx.substr(0, 100));
  ToolRun info = vexa("info PEOPLE.DBF");
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("Production index: yes\n"), std::string::npos);
  EXPECT_EQ(info.out.find("Tags of"), std::string::npos);
  EXPECT_NE(info.err.find("vexa info: warning: cannot open the production index of PEOPLE.DBF\n"), std::string::npos)
      << info.err;
  EXPECT_NE(info.err.find("Not a Correct Index File"), std::string::npos) << info.err;
  expect_runs("", {{"list PEOPLE.DBF --tag NAME", 1, "cannot open the production index of PEOPLE.DBF"},
                   {"index PEOPLE.DBF --tag NAME:NAME", 1, "cannot create PEOPLE.MDX: it exists"}});
  // --replace builds it anew.
  EXPECT_EQ(vexa("index PEOPLE.DBF --tag NAME:NAME --replace").status, 0);
  EXPECT_EQ(vexa("seek PEOPLE.DBF --tag NAME Brown --fields NAME").status, 0);
}

// ---- vexa check and vexa repair ----

const char people_consistent[] =
    "PEOPLE.DBF: all 6 records are there\n"
    "all 5 tags of PEOPLE.MDX are consistent with the 6 records of PEOPLE.DBF\n";

TEST(ToolIndex, CheckFindsAConsistentTableConsistentAndRepairLeavesIt) {
  TempDir dir;
  index_people();
  ASSERT_EQ(vexa("index PEOPLE.DBF --tag AGE:AGE --output EXTRA").status, 0);
  const std::string mdx = read_file("PEOPLE.MDX"), extra = read_file("EXTRA.MDX"), data = read_file("PEOPLE.DBF");
  ASSERT_EQ(vexa("create PLAIN.DBF A:C:3").status, 0);
  expect_runs("", {
      {"check PEOPLE.DBF", 0, people_consistent},
      {"check people.dbf --index extra", 0,
       "people.dbf: all 6 records are there\n"
       "all 5 tags of PEOPLE.MDX are consistent with the 6 records of people.dbf\n"
       "the tag of EXTRA.MDX is consistent with the 6 records of people.dbf\n"},
      {"repair PEOPLE.DBF", 0, std::string(people_consistent) + "nothing to repair\n"},
      {"check PLAIN.DBF", 0, "PLAIN.DBF: no records\nPLAIN.DBF has no index\n"},
      {"check", 2, "give one data file"},
      {"repair A.DBF B.DBF", 2, "give one data file"},
      {"check MISSING.DBF", 1, "cannot open MISSING.DBF"},
  });
  EXPECT_EQ(vexa("check PEOPLE.DBF").err, "");
  // Nothing is written, by the check nor by a repair that finds nothing to do.
  EXPECT_EQ(read_file("PEOPLE.MDX"), mdx);
  EXPECT_EQ(read_file("EXTRA.MDX"), extra);
  EXPECT_EQ(read_file("PEOPLE.DBF"), data);
}

// Another program changes two records and appends one; the index does not know.
TEST(ToolIndex, CheckFindsATableChangedBehindTheIndexAndRepairRebuildsIt) {
  if (vexa_test::run_command("/usr/bin/python3 -c 'import dbf' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-dbf is not installed";
  TempDir dir;
  index_people();
  write_file("change.py",
             "import dbf\n"
             "t = dbf.Table('PEOPLE.DBF')\n"
             "t.open(dbf.READ_WRITE)\n"
             "for r in t:\n"
             "    if r.name.strip() == 'Adams':\n"
             "        with r: r.name = 'Zed'\n"
             "    if r.age == 42:\n"
             "        with r: r.age = 43\n"
             "t.append({'name': 'Late', 'age': 7, 'salary': 600, 'born': dbf.Date(1990, 3, 4)})\n"
             "t.close()\n");
  ASSERT_EQ(vexa_test::run_command("/usr/bin/python3 change.py"), 0);
  const std::string findings =
      "PEOPLE.DBF: all 7 records are there\n"
      "all 5 tags of PEOPLE.MDX disagree with the 7 records of PEOPLE.DBF:\n"
      "  tag NAME: record 4 has the key \"Zed\", but the tag holds \"Adams\" for it (the record was changed without "
      "updating the index)\n"
      "  tag UNAME: record 4 has the key \"ZED\", but the tag holds \"ADAMS\" for it (the record was changed without "
      "updating the index)\n"
      "  tag AGE: record 1 has the key 43, but the tag holds 42 for it (the record was changed without updating the "
      "index)\n"
      "  tag BORN: it has no entry for record 7 (added or changed without updating the index)\n"
      "  tag RICH: record 4 has the key \"Zed\", but the tag holds \"Adams\" for it (the record was changed without "
      "updating the index)\n";
  ToolRun checked = vexa("check PEOPLE.DBF");
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.out, findings);
  EXPECT_EQ(checked.err, "vexa check: PEOPLE.DBF: 5 problems found; vexa repair PEOPLE.DBF rebuilds the indexes from "
                         "the records\n");
  ToolRun repaired = vexa("repair PEOPLE.DBF");
  EXPECT_EQ(repaired.status, 0) << repaired.err;
  EXPECT_EQ(repaired.err, "");
  EXPECT_EQ(repaired.out, findings +
                              "rebuilt 5 tags of PEOPLE.MDX from the 7 records of PEOPLE.DBF\n"
                              "checked again:\n"
                              "PEOPLE.DBF: all 7 records are there\n"
                              "all 5 tags of PEOPLE.MDX are consistent with the 7 records of PEOPLE.DBF\n");
  EXPECT_EQ(vexa("check PEOPLE.DBF").status, 0);
  expect_runs("", {
      {"list PEOPLE.DBF --tag NAME --format csv --fields NAME,AGE --deleted hide", 0,
       "NAME,AGE\nBrown,\nJones,30\nJones,30\nLate,7\nSmith,43\nZed,61\n"},
      {"seek PEOPLE.DBF --tag BORN 1990-03-04 --fields NAME", 0,
       "exact: record 7 has the key 1990-03-04\nREC  DEL  NAME\n---  ---  ----\n  7       Late\n"},
  });
}

// A lock another program holds stops the check for a few seconds, then the check gives up.
TEST(ToolIndex, CheckGivesUpOnALockHeldByAnotherProgram) {
  TempDir dir;
  index_people();
  VEXA4 context;
  d4init(&context);
  DATA4 *data = d4open(&context, "PEOPLE.DBF");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(d4lock(data, 2), 0);
  expect_runs("", {{"check PEOPLE.DBF", 1, "vexa check: cannot check PEOPLE.DBF: another program holds a lock on it; "
                                           "try again later\n"}});
  d4close(data);
  d4init_undo(&context);
  EXPECT_EQ(vexa("check PEOPLE.DBF").out, people_consistent);
}

// A byte of a file changed in place.
void patch(const std::string &file, size_t at, const std::string &bytes) {
  std::string contents = read_file(file);
  ASSERT_LE(at + bytes.size(), contents.size()) << file;
  contents.replace(at, bytes.size(), bytes);
  write_file(file, contents);
}

// Where text first stands in file from offset on.
size_t found(const std::string &file, const std::string &text, size_t from = 0) {
  const size_t at = read_file(file).find(text, from);
  EXPECT_NE(at, std::string::npos) << text;
  return at == std::string::npos ? 0 : at;
}

// Each kind of damage of the files of PEOPLE in the words of the check, and what repair does.
TEST(ToolIndex, CheckSaysWhatIsWrongAndRepairMendsWhatAnIndexRebuildMends) {
  TempDir dir;
  index_people();
  const std::string mdx = read_file("PEOPLE.MDX"), data = read_file("PEOPLE.DBF");
  const size_t header_len = 225, record_len = 39, name_at = 1, salary_at = 16, born_at = 30;
  auto record = [&](int rec, size_t field) { return header_len + (rec - 1) * record_len + field; };
  // The entries of the NAME tag's leaf (block 14), each a record number and a 12-byte key.
  const size_t leaf = 14 * 512;
  auto entry = [&](const char *key) { return found("PEOPLE.MDX", std::string(key) + std::string(12 - std::strlen(key), ' '), leaf) - 4; };
  const std::string index_fix = "vexa repair PEOPLE.DBF rebuilds the indexes from the records";
  const struct {
    const char *what;
    std::function<void()> damage;
    std::string said;  // a line of the check's output
    int repaired;      // the status of vexa repair
  } cases[] = {
      {"a record number twice", [&] { patch("PEOPLE.MDX", entry("Jones"), std::string("\4", 1)); },
       "  tag NAME: it holds record 4 twice\n", 0},
      {"a record the file does not have", [&] { patch("PEOPLE.MDX", entry("Jones"), "\x63"); },
       "  tag NAME: it has an entry for record 99, but PEOPLE.DBF has only 6 records\n", 0},
      {"two entries swapped",
       [&] {
         const size_t a = entry("Adams"), b = entry("Brown");
         const std::string first = mdx.substr(a, 16), second = mdx.substr(b, 16);
         patch("PEOPLE.MDX", a, second);
         patch("PEOPLE.MDX", b, first);
       },
       "  tag NAME: it is out of order: the key \"Adams\" of record 4 comes after the key \"Brown\" of record 6\n", 0},
      {"a key twice in a unique tag",
       [&] {
         patch("PEOPLE.MDX", found("PEOPLE.MDX", "BROWN"), "ADAMS");
         patch("PEOPLE.DBF", record(6, name_at), "Adams");
       },
       "  tag UNAME: it is unique, but holds the key \"ADAMS\" twice, for records 4 and 6\n", 0},
      {"a record that no longer passes the filter", [&] { patch("PEOPLE.DBF", record(4, salary_at), "    0.00"); },
       "  tag RICH: it has an entry for record 4, which does not pass its filter SALARY > 500 (the record was changed "
       "without updating the index)\n",
       0},
      {"a date changed", [&] { patch("PEOPLE.DBF", record(2, born_at), "19750212"); },
       "  tag BORN: record 2 has the key 1975-02-12, but the tag holds 1975-02-11 for it (the record was changed "
       "without updating the index)\n",
       0},
      {"a blank date filled", [&] { patch("PEOPLE.DBF", record(4, born_at), "20300101"); },
       "  tag BORN: record 4 has the key 2030-01-01, but the tag holds a blank date for it (the record was changed "
       "without updating the index)\n",
       0},
      {"no records left", [&] { patch("PEOPLE.DBF", 4, std::string(4, '\0')); },
       "  tag NAME: it has entries, but PEOPLE.DBF has no records\n", 0},
      {"blocks lost", [&] { write_file("PEOPLE.MDX", mdx + std::string(1024, '\0')); },
       "PEOPLE.MDX: it has blocks that belong to no tag and are not on its list of free blocks (space is lost; the "
       "tags are not harmed by it)\n",
       0},
      {"a tree block on the list of free blocks", [&] { patch("PEOPLE.MDX", 36, std::string("\x0e\0\0\0", 4)); },
       "PEOPLE.MDX: a block is reached twice (from two tags, twice in the tree of one, or from a tree and the list "
       "of free blocks), or a tree is malformed\n",
       0},
      // The data file's own damage is beyond a rebuild of its indexes.
      {"a record marked neither kept nor deleted", [&] { patch("PEOPLE.DBF", record(3, 0), "x"); },
       "PEOPLE.DBF: record 3 is marked neither blank (kept) nor \"*\" (deleted) in the first byte\n", 1},
      {"records cut off", [&] { write_file("PEOPLE.DBF", data.substr(0, record(4, 5))); },
       "PEOPLE.DBF: the file is shorter than its header says: it holds 3 whole records of the 6 its header counts\n"
       "the tags of PEOPLE.MDX were not checked: the records they index are not all there\n",
       1},
      {"an index that does not open", [&] { patch("PEOPLE.MDX", 36, std::string("\xe7\3\0\0", 4)); },
       "PEOPLE.DBF: its production index cannot be opened: it is damaged, or it is no index file (vexa index "
       "--replace builds a new one)\n",
       1},
      {"an index not marked as the production one", [&] { patch("PEOPLE.MDX", 24, std::string("\0", 1)); },
       "PEOPLE.DBF: its header says it has a production index, but the index file of its name is not marked as one, "
       "so it is not kept (vexa index --replace builds a new one)\n",
       1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write_file("PEOPLE.MDX", mdx);
    write_file("PEOPLE.DBF", data);
    c.damage();
    const std::string damaged_mdx = read_file("PEOPLE.MDX"), damaged_data = read_file("PEOPLE.DBF");
    ToolRun checked = vexa("check PEOPLE.DBF");
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.out.find(c.said), std::string::npos) << checked.out;
    EXPECT_EQ(checked.err.rfind("vexa check: PEOPLE.DBF: ", 0), 0u) << checked.err;
    EXPECT_EQ(checked.err.find(index_fix) != std::string::npos, c.repaired == 0) << checked.err;
    ToolRun repaired = vexa("repair PEOPLE.DBF");
    EXPECT_EQ(repaired.status, c.repaired) << repaired.out << repaired.err;
    if (c.repaired == 0) {
      EXPECT_NE(repaired.out.find("rebuilt 5 tags of PEOPLE.MDX from the"), std::string::npos) << repaired.out;
      EXPECT_EQ(vexa("check PEOPLE.DBF").status, 0);
    } else {
      EXPECT_EQ(repaired.out.find("rebuilt"), std::string::npos) << repaired.out;
      EXPECT_NE(repaired.err.find("nothing was rebuilt"), std::string::npos) << repaired.err;
      EXPECT_EQ(read_file("PEOPLE.MDX"), damaged_mdx);
      EXPECT_EQ(read_file("PEOPLE.DBF"), damaged_data);
    }
  }

  // A tree of branches whose key above a leaf does not lead to it.
  index_many();
  const std::string dump = vexa("dump-tag MANY.DBF NAME --branches-only").out;
  const size_t heading = dump.find("Branch B4BLOCK #: ");
  ASSERT_NE(heading, std::string::npos) << dump;
  const size_t root = std::stoul(dump.substr(heading + 18));
  patch("MANY.MDX", found("MANY.MDX", "n139 ", root * 512), "n13:");
  ToolRun checked = vexa("check MANY.DBF");
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.out,
            "MANY.DBF: all 300 records are there\n"
            "the tag of MANY.MDX disagrees with the 300 records of MANY.DBF:\n"
            "  tag NAME: its tree is damaged: walking it met a block that does not fit the blocks above it\n");
  EXPECT_EQ(vexa("repair MANY.DBF").status, 0);
  EXPECT_EQ(vexa("check MANY.DBF").out,
            "MANY.DBF: all 300 records are there\nthe tag of MANY.MDX is consistent with the 300 records of MANY.DBF\n");
}

// Records imported into an indexed table take their keys in every tag: the new names are
// found by seek and stand in order, the unique tag leaves out a name it holds, and the
// filtered tag takes only the rich.
TEST(ToolIndex, ImportKeepsEveryTag) {
  TempDir dir;
  index_people();
  write_file("more.csv", "name,age,salary\nAbel,70,900\nLate,5,1\n");
  ToolRun run = vexa("import PEOPLE.DBF --csv more.csv");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(vexa("list PEOPLE.DBF --tag NAME --format csv --fields NAME --deleted hide").out,
            "NAME\nAbel\nAdams\nBrown\nJones\nJones\nLate\nSmith\n");
  EXPECT_EQ(vexa("list PEOPLE.DBF --tag RICH --format csv --fields NAME --deleted hide").out, "NAME\nAbel\nAdams\nBrown\nSmith\n");
  EXPECT_EQ(vexa("seek PEOPLE.DBF --tag NAME Late --fields NAME").out,
            "exact: record 8 has the key Late\nREC  DEL  NAME\n---  ---  ----\n  8       Late\n");
  // A name the unique tag holds already is kept out of it (the first record of a key stays
  // the one it holds); the other tags take the record.
  const std::string unique = "list PEOPLE.DBF --tag UNAME --format csv --fields NAME --deleted show";
  const std::string before = vexa(unique).out;
  write_file("again.csv", "name\nSMITH\n");
  ToolRun again = vexa("import PEOPLE.DBF --csv again.csv");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(vexa(unique).out, before);
  EXPECT_EQ(vexa("seek PEOPLE.DBF --tag NAME SMITH --fields NAME").status, 0);
}

// The memo file is checked with the table: its texts whole, no block used twice or lost. Its
// problems are not mended by rebuilding the indexes.
TEST(ToolIndex, CheckSaysWhatIsWrongWithTheMemoFile) {
  TempDir dir;
  ASSERT_EQ(vexa("create NOTES.DBF NAME:C:10 NOTE:M").status, 0);
  write_file("notes.csv", "name,note\na,hello there\nb,another text that is long\nc,\n");
  ASSERT_EQ(vexa("import NOTES.DBF --csv notes.csv").status, 0);
  ASSERT_EQ(vexa("index NOTES.DBF --tag NAME:NAME").status, 0);
  const std::string tags = "the tag of NOTES.MDX is consistent with the 3 records of NOTES.DBF\n";
  expect_runs("", {{"check NOTES.DBF", 0,
                    "NOTES.DBF: all 3 records are there\n"
                    "NOTES.DBT: every memo text is whole, and no block is used twice or lost\n" + tags}});
  // Record 2 takes the memo block of record 1: that block is used twice, and its own is lost.
  const size_t header_len = 97, record_len = 21, note_at = 11;
  const std::string first = read_file("NOTES.DBF").substr(header_len + note_at, 10);
  patch("NOTES.DBF", header_len + record_len + note_at, first);
  ToolRun checked = vexa("check NOTES.DBF");
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.out,
            "NOTES.DBF: all 3 records are there\n"
            "NOTES.DBT: A memo block is used twice: block 1 of the text of record 2, field NOTE is also used by an "
            "earlier text or free run\n"
            "NOTES.DBT: Wasted Space in Memo File: 1 block(s) hold no text and are not free, the first is block 2\n" +
                tags);
  EXPECT_EQ(checked.err, "vexa check: NOTES.DBF: 2 problems found\n");
  ToolRun repaired = vexa("repair NOTES.DBF");
  EXPECT_EQ(repaired.status, 1);
  EXPECT_NE(repaired.err.find("none of them in an index: vexa repair rebuilds indexes only; nothing was rebuilt"),
            std::string::npos)
      << repaired.err;
}

// The records of a listing's CSV output, without its header row.
std::vector<std::string> rows_of(const std::string &csv) {
  std::vector<std::string> rows;
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) rows.push_back(line);
  return rows;
}

// Thousands of records imported into a table with a production index, in three imports: every
// tag splits its blocks and grows new levels, and stays exact. Each tag's walk is the order
// computed here from the records, and the check finds every tag consistent.
TEST(ToolIndex, ImportsKeepEveryTagExact) {
  TempDir dir;
  index_people();
  uint32_t state = 7;
  auto next = [&state](uint32_t below) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % below;
  };
  for (int round = 0; round < 3; ++round) {
    std::string csv = "name,age,salary,born\n";
    for (int i = 0; i < 1000; ++i)
      csv += "n" + std::to_string(next(5000)) + (next(2) ? "x" : "") + "," + std::to_string(next(100)) + "," +
             std::to_string(next(1000)) + ".5,19" + std::to_string(10 + next(90)) + "-0" + std::to_string(1 + next(9)) +
             "-1" + std::to_string(next(10)) + "\n";
    write_file("more.csv", csv);
    ToolRun imported = vexa("import PEOPLE.DBF --csv more.csv");
    ASSERT_EQ(imported.status, 0) << imported.err;
  }
  const long count = 3006;
  ToolRun checked = vexa("check PEOPLE.DBF");
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out, "PEOPLE.DBF: all 3006 records are there\n"
                         "all 5 tags of PEOPLE.MDX are consistent with the 3006 records of PEOPLE.DBF\n");

  // The records in record order: name, salary, record number.
  struct Row {
    std::string name;
    double salary;
    long rec;
  };
  std::vector<Row> rows;
  for (const std::string &line : rows_of(vexa("export PEOPLE.DBF --csv --fields NAME,SALARY --expr 'RECNO()' --deleted show").out)) {
    std::istringstream cells(line);
    std::string name, salary, rec;
    std::getline(cells, name, ',');
    std::getline(cells, salary, ',');
    std::getline(cells, rec, ',');
    rows.push_back({name, std::stod(salary), std::stol(rec)});
  }
  ASSERT_EQ(static_cast<long>(rows.size()), count);
  auto walk = [](const std::string &tag) {
    std::vector<std::string> recs;
    for (const std::string &line :
         rows_of(vexa("export PEOPLE.DBF --csv --fields NAME --expr 'RECNO()' --deleted show --tag " + tag).out))
      recs.push_back(line.substr(line.find(',') + 1, line.rfind(',') - line.find(',') - 1));
    return recs;
  };
  // NAME: by name; among equal names those added since the index was built come first, the
  // last added first, then those it was built with, by record number. RICH: the same over the
  // salaries above 500. UNAME: the first record of each name in capitals.
  const long built = 6;
  auto place = [built](const Row &row) { return std::make_tuple(row.name, row.rec <= built, row.rec <= built ? row.rec : -row.rec); };
  std::vector<Row> by_name = rows;
  std::sort(by_name.begin(), by_name.end(), [&](const Row &a, const Row &b) { return place(a) < place(b); });
  std::vector<std::string> name_order, rich_order, unique_order;
  std::set<std::string> held;
  for (const Row &row : by_name) {
    name_order.push_back(std::to_string(row.rec));
    if (row.salary > 500) rich_order.push_back(std::to_string(row.rec));
  }
  std::vector<Row> by_upper = rows;
  for (Row &row : by_upper) std::transform(row.name.begin(), row.name.end(), row.name.begin(), ::toupper);
  std::stable_sort(by_upper.begin(), by_upper.end(), [](const Row &a, const Row &b) { return a.name < b.name; });
  for (const Row &row : by_upper)
    if (held.insert(row.name).second) unique_order.push_back(std::to_string(row.rec));
  EXPECT_EQ(walk("NAME"), name_order);
  EXPECT_EQ(walk("RICH"), rich_order);
  EXPECT_EQ(walk("UNAME"), unique_order);
  // A seek of the last name imported finds its record, the last added of that name.
  const Row &last = rows.back();
  EXPECT_EQ(vexa("seek PEOPLE.DBF --tag NAME " + last.name + " --fields NAME").out,
            "exact: record " + std::to_string(last.rec) + " has the key " + last.name + "\n REC  DEL  NAME\n"
            "----  ---  " + std::string(last.name.size(), '-') + "\n" + std::to_string(last.rec) + "       " + last.name + "\n");
}

// Records imported into the index of another program: its tags take them, its unique tag
// leaves out a key it holds, and the check finds every tag consistent.
TEST(ToolIndex, ImportsKeepTheTagsOfAnotherProgram) {
  if (vexa_test::fixtures_dir().empty()) GTEST_SKIP() << "../shared/fixtures is not present";
  TempDir dir;
  for (const char *file : {"PEOPLE.DBF", "PEOPLE.MDX"})
    std::filesystem::copy_file(vexa_test::fixtures_dir() + "/foreign/xbase64-mdx/" + file, file);
  std::filesystem::permissions(".", std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  for (const char *file : {"PEOPLE.DBF", "PEOPLE.MDX"})
    std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  write_file("add.csv", "id,last,first,city,birth,balance\n901,Newman,Ann,Atlantis,1990-01-02,60000\n"
                        "902,Abbott,Bo,Berlin,2001-02-03,-5\n");
  ToolRun imported = vexa("import PEOPLE.DBF --csv add.csv");
  ASSERT_EQ(imported.status, 0) << imported.err;
  ToolRun checked = vexa("check PEOPLE.DBF");
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out, "PEOPLE.DBF: all 302 records are there\n"
                         "all 8 tags of PEOPLE.MDX are consistent with the 302 records of PEOPLE.DBF\n");
  expect_runs("seek PEOPLE.DBF --tag ", {
      {"UCITY Atlantis --fields ID", 0, "exact: record 301 has the key Atlantis\nREC  DEL   ID\n---  ---  ---\n301       901\n"},
      {"RICH NEWMAN --fields ID", 0, "exact: record 301 has the key NEWMAN\nREC  DEL   ID\n---  ---  ---\n301       901\n"},
      {"IDDESC 902 --fields ID", 0, "exact: record 302 has the key 902\nREC  DEL   ID\n---  ---  ---\n302       902\n"},
      {"BIRTH 2001-02-03 --fields ID", 0,
       "exact: record 302 has the key 2001-02-03\nREC  DEL   ID\n---  ---  ---\n302       902\n"},
  });
  // Berlin was held by an earlier record: the unique tag keeps that one.
  EXPECT_EQ(vexa("seek PEOPLE.DBF --tag UCITY Berlin --fields ID").out.find("record 302"), std::string::npos);
}

// Building and rebuilding show their phase on a terminal only.
TEST(ToolIndex, PhasesShownOnATerminal) {
  TempDir dir;
  std::string csv = "name,age\n";
  for (int i = 0; i < 1500; ++i) csv += "n" + std::to_string(i) + "," + std::to_string(i % 1000) + "\n";
  make_people(csv);
  ToolRun quiet = vexa("index PEOPLE.DBF --tag NAME:NAME");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  if (vexa_test::run_command("command -v script >/dev/null") != 0) GTEST_SKIP() << "script(1) is not installed";
  const std::string tool = vexa_test::tool_path();
  std::string seen;
  vexa_test::run_command("script -qec '" + tool + " index PEOPLE.DBF --tag AGE:AGE --replace' /dev/null", &seen);
  EXPECT_NE(seen.find("\rindexing PEOPLE.DBF: building 1 tag over 1500 records  "), std::string::npos) << seen;
  EXPECT_NE(seen.find("\rindexing PEOPLE.DBF: counting the keys of AGE (tag 1 of 1)  "), std::string::npos) << seen;
  EXPECT_NE(seen.find("created PEOPLE.MDX for PEOPLE.DBF: 1 tag over 1500 records"), std::string::npos) << seen;
  vexa_test::run_command("script -qec '" + tool + " reindex PEOPLE.DBF' /dev/null", &seen);
  EXPECT_NE(seen.find("\rreindexing PEOPLE.DBF: rebuilding 1 tag of PEOPLE.MDX over 1500 records  "),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("reindexed PEOPLE.MDX"), std::string::npos) << seen;
}

// The index of another program: its tags, walks in their order and the seeks its notes give.
TEST(ToolIndex, FilesWrittenByAnotherProgram) {
  if (vexa_test::fixtures_dir().empty()) GTEST_SKIP() << "../shared/fixtures is not present";
  TempDir dir;
  for (const char *file : {"PEOPLE.DBF", "PEOPLE.MDX"})
    std::filesystem::copy_file(vexa_test::fixtures_dir() + "/foreign/xbase64-mdx/" + file, file);
  ToolRun info = vexa("info PEOPLE.DBF");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Tags of PEOPLE.MDX:\n"
                          "TAG       KEY          FILTER            UNIQUE  DESCENDING  TYPE  LENGTH\n"
                          "--------  -----------  ----------------  ------  ----------  ----  ------\n"
                          "LAST      LAST                           no      no          C         16\n"
                          "ULAST     UPPER(LAST)                    no      no          C         16\n"
                          "FULLNAME  LAST+FIRST                     no      no          C         28\n"
                          "BALANCE   BALANCE                        no      no          N         12\n"
                          "BIRTH     BIRTH                          no      no          D          8\n"
                          "IDDESC    ID                             no      yes         N         12\n"
                          "UCITY     CITY                           yes     no          C         20\n"
                          "RICH      UPPER(LAST)  BALANCE >= 50000  no      no          C         16\n"),
            std::string::npos)
      << info.out;
  // Every record is in the order of LAST, deleted ones too; UCITY holds one record of each city.
  std::vector<std::pair<std::string, int>> by_last;
  std::istringstream records(vexa("export PEOPLE.DBF --csv --fields LAST --expr 'RECNO()' --deleted show").out);
  std::string line;
  std::getline(records, line);
  while (std::getline(records, line)) by_last.push_back({line.substr(0, line.find(',')), std::stoi(line.substr(line.find(',') + 1))});
  ASSERT_EQ(by_last.size(), 300u);
  std::stable_sort(by_last.begin(), by_last.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::string want = "RECNO()\n";
  for (const auto &entry : by_last) want += std::to_string(entry.second) + "\n";
  ToolRun walked = vexa("export PEOPLE.DBF --csv --tag last --deleted show --expr 'RECNO()' --fields LAST");
  std::string got = "RECNO()\n";
  std::istringstream rows(walked.out);
  std::getline(rows, line);
  while (std::getline(rows, line)) got += line.substr(line.find(',') + 1, line.rfind(',') - line.find(',') - 1) + "\n";
  EXPECT_EQ(got, want);
  ToolRun cities = vexa("list PEOPLE.DBF --tag UCITY --format csv --fields CITY --deleted show");
  EXPECT_EQ(std::count(cities.out.begin(), cities.out.end(), '\n'), 26);

  const struct {
    const char *tag, *key;
    const char *said;
    int rec;
  } seeks[] = {
      {"ULAST", "SMITH", "exact", 6},   {"LAST", "smith", "exact", 23}, {"UCITY", "Oslo", "exact", 3},
      {"RICH", "ZIMMERMANN", "exact", 59}, {"BALANCE", "0.00", "exact", 50}, {"IDDESC", "370", "exact", 10},
      {"BIRTH", "1942-03-12", "exact", 150}, {"ULAST", "NOSUCHNAME", "after", 22},
  };
  for (const auto &s : seeks) {
    ToolRun run = vexa(std::string("seek PEOPLE.DBF --tag ") + s.tag + " " + s.key + " --fields ID");
    EXPECT_EQ(run.status, 0) << s.tag << " " << run.err;
    const std::string rec = std::to_string(s.rec);
    const std::string first = std::string(s.said) == "exact"
                                  ? "exact: record " + rec + " has the key " + s.key + "\n"
                                  : std::string("after: no record has the key ") + s.key + "; record " + rec +
                                        " has the next key\n";
    EXPECT_EQ(run.out.rfind(first, 0), 0u) << s.tag << "\n" << run.out;
    EXPECT_NE(run.out.find("\n" + std::string(3 - rec.size(), ' ') + rec + "  "), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace vexa_tool_test
