// The vexa tool as a user runs it: create, import, list and export round trips, the formats,
// the options, the error paths and the help of every subcommand.
#include <gtest/gtest.h>

#include <filesystem>

#include "d4all.h"
#include "tool_support.h"

namespace vexa_tool_test {
namespace {

using vexa_test::read_file;
using vexa_test::TempDir;
using vexa_test::write_file;

// Three people: every field type, a quoted name, blank values and one deleted record.
const char people_csv[] =
    "name,age,salary,rate,born,active,_deleted\n"
    "Smith,42,1234.5,1.5,1980-05-01,true,false\n"
    "\"Doe, \"\"JJ\"\"\",7,,,19991231,F,true\n"
    "Ana,,-3.25,0.125,,,\n";

const char people_export[] =
    "NAME,AGE,SALARY,RATE,BORN,ACTIVE,_deleted\n"
    "Smith,42,1234.50,1.500,1980-05-01,true,false\n"
    "\"Doe, \"\"JJ\"\"\",7,,,1999-12-31,false,true\n"
    "Ana,,-3.25,0.125,,,false\n";

const char people_fields[] = "NAME:C:12 AGE:N:3 SALARY:N:8:2 RATE:F:6:3 BORN:D ACTIVE:L";

TEST(ToolRoundTrip, CsvThroughTwoFilesKeepsEveryValue) {
  TempDir dir;
  make_people(people_csv);
  ToolRun first = vexa("export PEOPLE.DBF --csv --deleted show --output first.csv");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(read_file("first.csv"), people_export);

  ASSERT_EQ(vexa(std::string("create COPY.DBF ") + people_fields).status, 0);
  ToolRun imported = vexa("import COPY.DBF --csv first.csv");
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "imported 3 records into COPY.DBF (3 in all)\n");
  ToolRun second = vexa("export COPY.DBF --csv --deleted show");
  EXPECT_EQ(second.out, people_export);

  // The JSON of both files is the same too, and well-formed for a JSON reader.
  ToolRun json_a = vexa("export PEOPLE.DBF --json --deleted show"), json_b = vexa("export COPY.DBF --json --deleted show");
  EXPECT_EQ(json_a.out, json_b.out);
  write_file("people.json", json_a.out);
  EXPECT_EQ(vexa_test::run_command("/usr/bin/python3 -c 'import json,sys; json.load(open(\"people.json\"))'"), 0);
}

TEST(ToolFormats, TableCsvAndJsonOfTheSameRecords) {
  TempDir dir;
  make_people(people_csv);
  EXPECT_EQ(vexa("list PEOPLE.DBF").out,
            "REC  DEL  NAME       AGE   SALARY   RATE  BORN        ACTIVE\n"
            "---  ---  ---------  ---  -------  -----  ----------  ------\n"
            "  1       Smith       42  1234.50  1.500  1980-05-01  true\n"
            "  2  *    Doe, \"JJ\"    7                  1999-12-31  false\n"
            "  3       Ana               -3.25  0.125\n");
  EXPECT_EQ(vexa("list PEOPLE.DBF --format csv").out, people_export);
  EXPECT_EQ(vexa("list PEOPLE.DBF --format json").out,
            "[\n"
            "  {\"NAME\": \"Smith\", \"AGE\": 42, \"SALARY\": 1234.50, \"RATE\": 1.500, \"BORN\": \"1980-05-01\", "
            "\"ACTIVE\": true, \"_deleted\": false},\n"
            "  {\"NAME\": \"Doe, \\\"JJ\\\"\", \"AGE\": 7, \"SALARY\": null, \"RATE\": null, \"BORN\": \"1999-12-31\", "
            "\"ACTIVE\": false, \"_deleted\": true},\n"
            "  {\"NAME\": \"Ana\", \"AGE\": null, \"SALARY\": -3.25, \"RATE\": 0.125, \"BORN\": null, "
            "\"ACTIVE\": null, \"_deleted\": false}\n"
            "]\n");
  EXPECT_EQ(vexa("list PEOPLE.DBF --format json --count 0").out, "[]\n");
}

// Text with line breaks, quotes, backslashes, control characters and a byte that is not UTF-8
// (Windows-1252 e acute) stays intact in CSV and becomes valid JSON.
TEST(ToolFormats, AwkwardTextIsQuotedAndEscaped) {
  TempDir dir;
  make_people("name\n\"two\nlines\"\n\"a\\b\tc\x01\"\nCaf\xE9\n");
  EXPECT_EQ(vexa("export PEOPLE.DBF --csv --fields NAME").out, "NAME\n\"two\nlines\"\na\\b\tc\x01\nCaf\xE9\n");
  EXPECT_EQ(vexa("export PEOPLE.DBF --json --fields NAME").out,
            "[\n  {\"NAME\": \"two\\nlines\"},\n  {\"NAME\": \"a\\\\b\\tc\\u0001\"},\n  {\"NAME\": \"Caf\xC3\xA9\"}\n]\n");
  // In the table the line break cannot stay; the columns stay aligned.
  EXPECT_EQ(vexa("list PEOPLE.DBF --fields NAME --deleted hide").out,
            "REC  NAME\n---  ---------\n  1  two?lines\n  2  a\\b?c?\n  3  Caf\xC3\xA9\n");
}

// Numbers as other programs store them become JSON numbers; text that is no number stays text.
TEST(ToolFormats, StoredNumbersOfAnyShape) {
  TempDir dir;
  ASSERT_EQ(vexa("create NUM.DBF N:N:6").status, 0);
  write_file("num.csv", "n\n1\n2\n3\n4\n5\n");
  ASSERT_EQ(vexa("import NUM.DBF --csv num.csv").status, 0);
  std::string bytes = read_file("NUM.DBF");
  const size_t first = 65 + 1;  // header of one field, then the deletion flag
  const char *stored[] = {"   007", "   -.5", " 1.5E3", "  -0.0", "******"};
  for (size_t r = 0; r < 5; ++r) bytes.replace(first + r * 7, 6, stored[r]);
  write_file("NUM.DBF", bytes);
  EXPECT_EQ(vexa("export NUM.DBF --json").out,
            "[\n  {\"N\": 7},\n  {\"N\": -0.5},\n  {\"N\": 1.5e3},\n  {\"N\": -0.0},\n  {\"N\": \"******\"}\n]\n");
}

TEST(ToolOptions, FieldsRangeAndDeletedRecords) {
  TempDir dir;
  make_people(people_csv);
  expect_runs("", {
      {"list PEOPLE.DBF --format csv --fields age,name", 0, "AGE,NAME,_deleted\n42,Smith,false\n7,\"Doe, \"\"JJ\"\"\",true\n,Ana,false\n"},
      {"list PEOPLE.DBF --format csv --fields NAME --start 2 --count 1", 0, "NAME,_deleted\n\"Doe, \"\"JJ\"\"\",true\n"},
      {"list PEOPLE.DBF --format csv --fields NAME --deleted hide", 0, "NAME\nSmith\nAna\n"},
      {"list PEOPLE.DBF --format=csv --fields=NAME --deleted=hide --count=1", 0, "NAME\nSmith\n"},
      {"list PEOPLE.DBF --format csv --fields NAME --start 9", 0, "NAME,_deleted\n"},
      {"export PEOPLE.DBF --csv --fields NAME", 0, "NAME\nSmith\nAna\n"},
      {"export PEOPLE.DBF --csv --fields NAME --deleted show --start 3", 0, "NAME,_deleted\nAna,false\n"},
      {"list PEOPLE.DBF --fields AGE --deleted hide --count 1", 0, "REC  AGE\n---  ---\n  1   42\n"},
  });
}

TEST(ToolErrors, CommandLinesAndFilesThatFail) {
  TempDir dir;
  make_people(people_csv);
  expect_runs("", {
      {"info MISSING.DBF", 1, "vexa info: cannot open MISSING.DBF\n  VEXA ERROR\n"},
      {"frobnicate", 2, "unknown command \"frobnicate\""},
      {"list", 2, "give one data file"},
      {"list PEOPLE.DBF --colour", 2, "unknown option --colour"},
      {"list PEOPLE.DBF --format xml", 2, "unknown format \"xml\""},
      {"list PEOPLE.DBF --count -1", 2, "--count needs a whole number of at least 0"},
      {"list PEOPLE.DBF --start", 2, "--start needs a value"},
      {"list PEOPLE.DBF --deleted maybe", 2, "--deleted is show or hide"},
      {"list PEOPLE.DBF --fields NAME,NOPE", 1, "PEOPLE.DBF has no field NOPE (its fields: NAME, AGE,"},
      {"export PEOPLE.DBF", 2, "give one of --csv and --json"},
      {"export PEOPLE.DBF --csv --json", 2, "give one of --csv and --json"},
      {"export PEOPLE.DBF --csv --output PEOPLE.DBF", 2, "would replace the data file"},
      {"create X.DBF NAME", 2, "\"NAME\" is not NAME:TYPE"},
      {"create X.DBF 1NAME:C:5", 2, "\"1NAME\" is not a field name"},
      {"create X.DBF ELEVENCHARS:C:5", 2, "is not a field name"},
      {"create X.DBF NAME:Q:5", 2, "\"Q\" in NAME:Q:5 is not a field type"},
      {"create X.DBF NAME:C:0", 2, "the length of a field of type C is 1 to"},
      {"create X.DBF NAME:C:5 name:N:3", 2, "the field NAME is given twice"},
      {"create X.DBF AMOUNT:N:5:4", 2, "4 decimals need a length of at least 6"},
      {"create X.DBF NAME:C:5:2", 2, "only N and F fields have decimals"},
      {"create X.DBF BORN:D:10", 2, "a field of type D has length 8"},
      {"create PEOPLE.DBF NAME:C:5", 1, "cannot create PEOPLE.DBF: it exists (--replace replaces it)"},
      {"import PEOPLE.DBF", 2, "give the CSV file with --csv IN"},
      {"import PEOPLE.DBF --csv nothere.csv", 1, "cannot open nothere.csv"},
      {"eval PEOPLE.DBF", 2, "give the data file and one expression"},
  });
  EXPECT_FALSE(std::filesystem::exists("X.DBF"));
  // --replace is the way to start PEOPLE.DBF again.
  EXPECT_EQ(vexa("create PEOPLE.DBF X:C:1 --replace").out, "created PEOPLE.DBF: 1 field, record length 2 bytes\n");
  EXPECT_NE(vexa("info PEOPLE.DBF").out.find("Records:          0\n"), std::string::npos);
  // The library's own message comes out as one indented block after the tool's line.
  EXPECT_NE(vexa("info MISSING.DBF").err.find("    Error #:  -60\n"), std::string::npos);
}

// Memo fields get their memo file beside the data file.
TEST(ToolCreate, MemoFieldsComeWithTheirMemoFile) {
  TempDir dir;
  for (const char *fields : {"NAME:C:5 NOTE:M", "NOTE:m", "PIC:G"}) {
    ToolRun run = vexa(std::string("create X.DBF ") + fields + " --replace");
    EXPECT_EQ(run.status, 0) << fields << ": " << run.err;
    EXPECT_EQ(vexa_test::read_file("X.DBT").size(), 24u) << fields;
    EXPECT_NE(vexa("info X.DBF").out.find("0x8B (with memo file)"), std::string::npos) << fields;
  }
}

// The tool takes the library's rules: the lengths and decimals of the type table, the library's
// calendar and its field lookup.
TEST(ToolRules, AreTheLibrarys) {
  TempDir dir;
  for (const FIELD4TYPE *rule = d4field_type_rules(); rule->type != 0; ++rule) {
    if (rule->memo || !rule->decimals) continue;
    const std::string type(1, static_cast<char>(rule->type));
    const std::string longest = std::to_string(rule->len_max);
    const std::string decimals = std::to_string(rule->len_max - rule->decimals);
    EXPECT_EQ(vexa("create X.DBF A:" + type + ":" + longest + ":" + decimals + " --replace").status,
              0)
        << type;
    ToolRun wider =
        vexa("create X.DBF A:" + type + ":" + std::to_string(rule->len_max + 1) + " --replace");
    EXPECT_EQ(wider.status, 2) << type;
    EXPECT_NE(wider.err.find("the length of a field of type " + type + " is 1 to " + longest),
              std::string::npos)
        << wider.err;
  }
  ASSERT_EQ(vexa("create D.DBF WHEN:D NOTE:C:4").status, 0);
  // Year 0 is the library's, but other programs read dates from year 1 on: not imported.
  for (const char *day : {"1900-02-29", "00000229"}) {
    write_file("days.csv", std::string("when,note\n2000-02-29,leap\n") + day + ",none\n");
    ToolRun refused = vexa("import D.DBF --csv days.csv");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(std::string("line 3, column when: \"") + day + "\" is not a date"),
              std::string::npos)
        << refused.err;
  }
  write_file("days.csv", "  When ,note\n2000-02-29,leap\n");
  ToolRun taken = vexa("import D.DBF --csv days.csv");
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(vexa("export D.DBF --csv").out, "WHEN,NOTE\n2000-02-29,leap\n");
}

// The messages of the tool say what is wrong in the user's words.
TEST(ToolMessages, SayWhatIsWrong) {
  TempDir dir;
  make_people(people_csv);
  std::filesystem::create_directory("folder");
  write_file("nul.csv", std::string("name,age\nA,1\0" "2\n", 14));
  write_file("utf8.csv", "name\n\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\n");
  write_file("latin1.csv", "name\n" + std::string(13, '\xE9') + "\n");
  std::string nested(70, '(');
  nested += "1" + std::string(70, ')');
  expect_runs("", {
      {"import PEOPLE.DBF --csv folder", 1, "vexa import: folder is a folder, not a CSV file"},
      // A NUL byte no longer ends the message: control characters are shown as escapes.
      {"import PEOPLE.DBF --csv nul.csv", 1, "nul.csv line 2, column age: \"1\\02\" is not a number\n"},
      // Field lengths count bytes; UTF-8 text says both.
      {"import PEOPLE.DBF --csv utf8.csv", 1,
       "\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\" has 7 characters in 14 bytes of UTF-8, the field holds 12 bytes"},
      {"import PEOPLE.DBF --csv latin1.csv", 1, "has 13 bytes, the field holds 12\n"},
      {"eval PEOPLE.DBF '" + nested + "'", 1, nested + ": it is too complex\n"},
      {"eval PEOPLE.DBF '" + nested + "'", 1, "Expression too Complex\n    Operators and Brackets Nested too Deep\n"},
      // The library finds files in any letter case, and so does the check for an existing one.
      {"create people.dbf X:C:1", 1, "cannot create people.dbf: it exists (--replace replaces it)"},
      {"create people X:C:1", 1, "cannot create people: it exists (--replace replaces it)"},
  });
  EXPECT_EQ(vexa("export PEOPLE.DBF --csv --deleted show").out, people_export);

  // A date field of another length than 8 (written by another program) cannot be a date in an
  // expression: the message says so instead of calling the type unknown.
  ASSERT_EQ(vexa("create ODD.DBF CODE:C:2 WHEN:D").status, 0);
  std::string bytes = read_file("ODD.DBF");
  bytes[32 + 16] = 4, bytes[64 + 16] = 6;  // CODE C(4), WHEN D(6): the record length stays
  write_file("ODD.DBF", bytes);
  expect_runs("", {{"eval ODD.DBF WHEN", 1, "Date Field Length is not 8\n    WHEN\n"}});
  EXPECT_EQ(vexa("eval ODD.DBF WHEN").err.find("Unknown field type"), std::string::npos);
}

// The export's output is checked against the open data file, whatever spelling names it.
TEST(ToolExport, NeverReplacesTheDataFileItself) {
  TempDir dir;
  make_people(people_csv);
  std::filesystem::create_symlink("PEOPLE.DBF", "link.dbf");
  for (const char *args : {"people --csv --output PEOPLE.DBF", "people.dbf --json --output ./PEOPLE.DBF",
                           "PEOPLE.DBF --csv --output link.dbf"}) {
    ToolRun run = vexa(std::string("export ") + args);
    const char *output = args;
    EXPECT_EQ(run.status, 2) << output;
    EXPECT_NE(run.err.find("would replace the data file itself"), std::string::npos) << output << run.err;
  }
  EXPECT_EQ(vexa("export PEOPLE.DBF --csv --deleted show").out, people_export);
  EXPECT_FALSE(std::filesystem::exists("people.dbf.part"));
}

// A file cut short, or longer than its header says: info warns, reading says why it stops.
TEST(ToolDamagedFiles, HeaderCountAgainstTheFileLength) {
  TempDir dir;
  make_people(people_csv);
  const std::string whole = read_file("PEOPLE.DBF");  // 225 + 3 * 39 bytes and the end mark
  ASSERT_EQ(whole.size(), 225u + 3 * 39 + 1);
  write_file("CUT.DBF", whole.substr(0, 225 + 2 * 39 + 10));
  write_file("LONG.DBF", whole.substr(0, 225 + 3 * 39) + whole.substr(225, 39) + "\x1A");
  write_file("TAIL.DBF", whole + "junk");

  const std::string cut = "the file is shorter than its header says: it holds 2 whole records of the 3 its header counts";
  ToolRun info = vexa("info CUT.DBF");
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("Records:          3\n"), std::string::npos);
  EXPECT_EQ(info.err, "vexa info: warning: CUT.DBF: " + cut + "\n");
  EXPECT_EQ(vexa("info LONG.DBF").err,
            "vexa info: warning: LONG.DBF: the file is longer than its header says: it holds 4 whole records, "
            "its header counts 3\n");
  EXPECT_EQ(vexa("info PEOPLE.DBF").err, "");
  // The end mark is optional, and a few bytes behind the last record are usual padding.
  write_file("NOMARK.DBF", whole.substr(0, whole.size() - 1));
  EXPECT_EQ(vexa("info NOMARK.DBF").err, "");
  EXPECT_EQ(vexa("info TAIL.DBF").err, "");

  ToolRun listed = vexa("list CUT.DBF --format csv --fields NAME");
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out, "NAME,_deleted\nSmith,false\n\"Doe, \"\"JJ\"\"\",true\n");
  EXPECT_NE(listed.err.find("vexa list: cannot read record 3 of CUT.DBF: " + cut + "\n"), std::string::npos)
      << listed.err;
  EXPECT_NE(vexa("export CUT.DBF --json --output cut.json").err.find("vexa export: cannot read record 3 of CUT.DBF: " + cut),
            std::string::npos);
  write_file("more.csv", "name\nLate\n");
  const std::string cut_bytes = read_file("CUT.DBF");
  expect_runs("", {
      {"eval CUT.DBF NAME --record 3", 1, "vexa eval: cannot read record 3 of CUT.DBF: " + cut},
      // A record appended behind the missing ones would be lost: the append is refused.
      {"import CUT.DBF --csv more.csv", 1, "vexa import: cannot append to CUT.DBF: " + cut},
  });
  EXPECT_EQ(read_file("CUT.DBF"), cut_bytes);
  EXPECT_EQ(vexa("eval CUT.DBF NAME --record 2").status, 0);
}

// A CSV file with any bad value adds nothing, and the message names the line and column.
TEST(ToolErrors, BadImportsAddNothing) {
  TempDir dir;
  make_people(people_csv);
  const struct {
    const char *csv;
    const char *message;
  } cases[] = {
      {"name,colour\nA,red\n", "people.csv: no field for the column(s) \"colour\" (fields of PEOPLE.DBF: NAME,"},
      {"name,NAME\nA,B\n", "the column NAME is given twice"},
      {"name\nGood\nThis name is too long\n", "line 3, column name: \"This name is too long\" has 21 characters, the field holds 12"},
      {"age\n1000\n", "line 2, column age: \"1000\" does not fit the field (3 characters, 0 decimals)"},
      {"age\n12abc\n", "\"12abc\" is not a number"},
      {"salary\n1234567.890123456\n", "has more than 15 significant digits"},
      {"born\n2023-02-29\n", "\"2023-02-29\" is not a date (YYYY-MM-DD)"},
      {"active\nmaybe\n", "\"maybe\" is not a logical value"},
      {"name,age\nA\n", "people.csv line 2: 1 values, the header has 2"},
      {"name\n\"open\n", "line 2: a quoted field is not closed"},
      {"name\n\"closed\"x\n", "line 2: text after the closing quote of a field"},
  };
  for (const auto &c : cases) {
    write_file("people.csv", c.csv);
    ToolRun run = vexa("import PEOPLE.DBF --csv people.csv");
    EXPECT_EQ(run.status, 1) << c.csv;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.csv << "\n" << run.err;
  }
  EXPECT_EQ(vexa("export PEOPLE.DBF --csv --deleted show").out, people_export);
}

TEST(ToolImport, ColumnsInAnyOrderAndBlankFields) {
  TempDir dir;
  make_people("ACTIVE, Born ,name\nyes,20240229,Lee\n0,,\n");
  EXPECT_EQ(vexa("export PEOPLE.DBF --csv").out,
            "NAME,AGE,SALARY,RATE,BORN,ACTIVE\nLee,,,,2024-02-29,true\n,,,,,false\n");
  // Windows line ends and a byte order mark are read as well.
  write_file("windows.csv", "\xEF\xBB\xBFname,age\r\n\"Lee\r\nJr\",3\r\n");
  ASSERT_EQ(vexa("import PEOPLE.DBF --csv windows.csv").status, 0);
  EXPECT_EQ(vexa("export PEOPLE.DBF --csv --fields NAME,AGE --start 3").out, "NAME,AGE\n\"Lee\r\nJr\",3\n");
  // Standard input works as the CSV file.
  ToolRun run = vexa("import PEOPLE.DBF --csv - < people.csv");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "imported 2 records into PEOPLE.DBF (5 in all)\n");
}

// A lock held by another program is waited for a few seconds, then the import gives up.
TEST(ToolImport, GivesUpOnALockHeldByAnotherProgram) {
  TempDir dir;
  make_people(people_csv);
  VEXA4 context;
  d4init(&context);
  DATA4 *data = d4open(&context, "PEOPLE.DBF");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(d4lock_append(data), 0);
  write_file("more.csv", "name\nLate\n");
  ToolRun locked = vexa("import PEOPLE.DBF --csv more.csv");
  EXPECT_EQ(locked.status, 1);
  EXPECT_NE(locked.err.find("PEOPLE.DBF is locked by another program (line 2 of more.csv; 0 records were added"),
            std::string::npos)
      << locked.err;
  d4close(data);
  d4init_undo(&context);
  EXPECT_EQ(vexa("import PEOPLE.DBF --csv more.csv").out, "imported 1 record into PEOPLE.DBF (4 in all)\n");
}

// A data file cut short of the records its header counts takes no records (they would follow a
// hole), and listing it says why it stops.
TEST(ToolImport, RefusesAFileCutShortOfItsRecords) {
  TempDir dir;
  make_people(people_csv);
  std::string bytes = read_file("PEOPLE.DBF");
  const std::string cut = bytes.substr(0, bytes.size() - 10);
  write_file("PEOPLE.DBF", cut);
  write_file("more.csv", "name\nLate\n");
  ToolRun run = vexa("import PEOPLE.DBF --csv more.csv");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("File is Shorter than its Header Says"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("PEOPLE.DBF"), std::string::npos) << run.err;
  EXPECT_EQ(read_file("PEOPLE.DBF"), cut);
  ToolRun list = vexa("list PEOPLE.DBF");
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.err.find("File is Shorter than its Header Says"), std::string::npos) << list.err;
}

// A table whose production index is open takes imported records with their keys; one whose
// index file is not marked production (so not opened) is refused, as the records would be
// missing from it.
TEST(ToolImport, IntoATableWithAProductionIndex) {
  if (vexa_test::fixtures_dir().empty()) GTEST_SKIP() << "../shared/fixtures is not present";
  for (bool production : {true, false}) {
    SCOPED_TRACE(production ? "production" : "not production");
    TempDir dir;
    for (const char *file : {"TEST.DBF", "TEST.MDX"})
      std::filesystem::copy_file(vexa_test::fixtures_dir() + "/foreign/dbase4-mdx/" + file, file);
    if (!production) {
      std::string mdx = read_file("TEST.MDX");
      mdx[24] = 0;
      write_file("TEST.MDX", mdx);
    }
    write_file("more.csv", "test1,test2\nfour,4\n");
    const std::string dbf = read_file("TEST.DBF"), mdx = read_file("TEST.MDX");
    ToolRun run = vexa("import TEST.DBF --csv more.csv");
    if (production) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(vexa("seek TEST.DBF --tag TEST2 4 --fields TEST1").status, 0);
      continue;
    }
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find("TEST.DBF has a production index (.MDX) that was not opened; nothing was imported"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_file("TEST.DBF"), dbf);
    EXPECT_EQ(read_file("TEST.MDX"), mdx);
  }
}

TEST(ToolExport, AFailedExportLeavesTheOutputAsItWas) {
  TempDir dir;
  make_people(people_csv);
  write_file("keep.csv", "precious");
  EXPECT_EQ(vexa("export PEOPLE.DBF --csv --fields NOPE --output keep.csv").status, 1);
  EXPECT_EQ(read_file("keep.csv"), "precious");
  EXPECT_FALSE(std::filesystem::exists("keep.csv.part"));
  EXPECT_EQ(vexa("export PEOPLE.DBF --json --output keep.csv").status, 0);
  EXPECT_EQ(read_file("keep.csv").substr(0, 11), "[\n  {\"NAME\"");
}

TEST(ToolInfo, HeaderAndFields) {
  TempDir dir;
  make_people(people_csv);
  // The year byte is unsigned: 130 is 2030.
  std::string bytes = read_file("PEOPLE.DBF");
  bytes[1] = static_cast<char>(130), bytes[2] = 7, bytes[3] = 4;
  write_file("PEOPLE.DBF", bytes);
  ToolRun run = vexa("info PEOPLE.DBF");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "File:             PEOPLE.DBF\n"
            "Version:          0x03 (no memo file)\n"
            "Last update:      2030-07-04\n"
            "Records:          3\n"
            "Header length:    225 bytes\n"
            "Record length:    39 bytes\n"
            "Production index: no\n"
            "Fields:           6\n"
            "\n"
            "#  NAME    TYPE  LENGTH  DECIMALS  OFFSET\n"
            "-  ------  ----  ------  --------  ------\n"
            "1  NAME    C         12         0       1\n"
            "2  AGE     N          3         0      13\n"
            "3  SALARY  N          8         2      16\n"
            "4  RATE    F          6         3      24\n"
            "5  BORN    D          8         0      30\n"
            "6  ACTIVE  L          1         0      38\n");
}

TEST(ToolInfo, FileWrittenByAnotherProgram) {
  TempDir dir;
  if (vexa_test::fixtures_dir().empty()) GTEST_SKIP() << "../shared/fixtures is not present";
  const std::string file = vexa_test::fixtures_dir() + "/foreign/dbase3-memo/CLASS.DBF";
  ToolRun run = vexa("info " + file);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Version:          0x83 (with memo file)\nLast update:      1907-12-18\nRecords:          3\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("8  DISCUSS    M         10"), std::string::npos) << run.out;
  ToolRun listed = vexa("list " + file + " --format csv --fields CLASSID,CREDITS,UNDERGRAD");
  EXPECT_EQ(listed.out,
            "CLASSID,CREDITS,UNDERGRAD,_deleted\nJAVA10100,3,true,false\nJAVA10200,3,true,false\n"
            "JAVA501,6,false,false\n");
}

TEST(ToolHelp, EveryCommandExplainsItself) {
  TempDir dir;
  ToolRun overview = vexa("--help");
  EXPECT_EQ(overview.status, 0);
  for (const char *command : {"info", "list", "export", "create", "import", "eval", "index", "reindex", "seek",
                              "dump-tag", "check", "repair", "memo", "compress-memo", "query", "demo"}) {
    ToolRun help = vexa(std::string(command) + " --help");
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_EQ(help.out.rfind(std::string("usage: vexa ") + command, 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(vexa(std::string("help ") + command).out, help.out);
    EXPECT_NE(overview.out.find(std::string("  ") + command + " "), std::string::npos) << command;
  }
  EXPECT_EQ(vexa("--version").out.rfind("vexa ", 0), 0u);
  ToolRun bare = vexa("");
  EXPECT_EQ(bare.status, 2);
  EXPECT_NE(bare.err.find("usage: vexa COMMAND"), std::string::npos);
}

TEST(ToolProgress, ShownOnlyOnATerminal) {
  TempDir dir;
  std::string csv = "name,age\n";
  for (int i = 0; i < 1500; ++i) csv += "n" + std::to_string(i) + "," + std::to_string(i % 1000) + "\n";
  make_people(csv);
  ToolRun quiet = vexa("export PEOPLE.DBF --csv --output all.csv");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  if (vexa_test::run_command("command -v script >/dev/null") != 0) GTEST_SKIP() << "script(1) is not installed";
  std::string seen;
  vexa_test::run_command("script -qec '" + vexa_test::tool_path() + " import PEOPLE.DBF --csv people.csv' /dev/null",
                         &seen);
  EXPECT_NE(seen.find("\rimporting [###"), std::string::npos) << seen.substr(0, 200);
  EXPECT_NE(seen.find("100% 1500/1500"), std::string::npos);
  EXPECT_NE(seen.find("imported 1500 records"), std::string::npos);
  // An export to a file shows the bar; one to the terminal itself does not.
  const std::string tool = vexa_test::tool_path();
  vexa_test::run_command("script -qec '" + tool + " export PEOPLE.DBF --csv --output all.csv' /dev/null", &seen);
  EXPECT_NE(seen.find("\rexporting [###"), std::string::npos) << seen.substr(0, 200);
  vexa_test::run_command("script -qec '" + tool + " export PEOPLE.DBF --csv' /dev/null", &seen);
  EXPECT_EQ(seen.find("exporting ["), std::string::npos);
  EXPECT_NE(seen.find("n1499,499"), std::string::npos);
}

TEST(ToolDemo, WritesTheSameSampleEveryTimeAndShowsIt) {
  TempDir dir;
  ToolRun first = vexa("demo --dir one");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_NE(first.out.find("1. The header and the fields of a data file:\n$ vexa info one/CUSTOMER.DBF\n"),
            std::string::npos);
  EXPECT_NE(vexa("info one/ORDERS.DBF").out.find("Records:          3602\n"), std::string::npos);
  // Both tables are indexed; the demo walks and seeks their tags, appends two orders to the
  // indexed table, checks it and finds the new orders.
  for (const char *shown : {"$ vexa list one/CUSTOMER.DBF --tag CREDIT", "exact: record ", "after: no record has the key",
                            "reindexed ORDERS.MDX of one/ORDERS.DBF: 3 tags over 3600 records\n",
                            "imported 2 records into one/ORDERS.DBF (3602 in all)\n",
                            "$ vexa check one/ORDERS.DBF\none/ORDERS.DBF: all 3602 records are there\n"
                            "all 3 tags of ORDERS.MDX are consistent with the 3602 records of one/ORDERS.DBF\n",
                            "exact: record 3601 has the key 2025-01-15\n", "exact: record 3601 has the key 103601\n",
                            "$ vexa query one/ORDERS.DBF --relate one/CUSTOMER.DBF:CUST_ID", "  1  Bruno Costa  "})
    EXPECT_NE(first.out.find(shown), std::string::npos) << shown;
  EXPECT_NE(vexa("info one/CUSTOMER.DBF").out.find("Tags of CUSTOMER.MDX:\n"), std::string::npos);
  ASSERT_EQ(vexa("demo --dir one").status, 0);  // an earlier demo's folder is reused
  ASSERT_EQ(vexa("demo --dir two").status, 0);
  // The notes and their texts are the same each time, and the memo file was compressed.
  EXPECT_NE(first.out.find("$ vexa memo one/NOTES.DBF --record 2\nrecord 2, TEXT: "), std::string::npos);
  EXPECT_NE(first.out.find("compressed the memo file of one/NOTES.DBF"), std::string::npos);
  EXPECT_EQ(vexa("memo one/NOTES.DBF").out, vexa("memo two/NOTES.DBF").out);
  EXPECT_GT(vexa("memo one/NOTES.DBF").out.size(), 20000u);
  for (const char *table : {"CUSTOMER.DBF", "ORDERS.DBF"}) {
    std::string a = vexa(std::string("export one/") + table + " --csv --deleted show").out;
    EXPECT_EQ(a, vexa(std::string("export two/") + table + " --csv --deleted show").out);
    EXPECT_NE(a.find(",true\n"), std::string::npos);  // some records are deleted
    EXPECT_NE(a.find(",,"), std::string::npos);       // some values are blank
  }
  // A folder with files of its own is left alone.
  std::filesystem::create_directory("mine");
  write_file("mine/notes.txt", "mine");
  ToolRun refused = vexa("demo --dir mine");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("mine holds other files"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("mine/CUSTOMER.DBF"));
}

}  // namespace
}  // namespace vexa_tool_test
