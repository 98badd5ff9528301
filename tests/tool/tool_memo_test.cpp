// Memo texts in the vexa tool: create with memo fields, import of texts, list, export and eval
// showing them, vexa memo, vexa compress-memo, and tables of other programs.
#include <gtest/gtest.h>

#include "tool_support.h"

using vexa_test::TempDir;
using vexa_tool_test::ToolRun;
using vexa_tool_test::vexa;

namespace {

// N.DBF: ID N(4), NOTE M, with the texts of in.csv: a text with a comma and a line break, an
// empty one, a plain one and one of 3,000 bytes.
void make_notes() {
  ASSERT_EQ(vexa("create N.DBF ID:N:4 NOTE:M").status, 0);
  vexa_test::write_file("in.csv", "ID,NOTE\n1,\"hello, world\nsecond line\"\n2,\n3,plain\n4," + std::string(3000, 'x') + "\n");
  ToolRun run = vexa("import N.DBF --csv in.csv");
  ASSERT_EQ(run.status, 0) << run.err;
}

}  // namespace

TEST(ToolMemo, TextsAreImportedAndShownByListExportAndEval) {
  TempDir dir;
  make_notes();
  ToolRun csv = vexa("list N.DBF --format csv --fields ID,NOTE --count 3");
  EXPECT_EQ(csv.out, "ID,NOTE,_deleted\n1,\"hello, world\nsecond line\",false\n2,,false\n3,plain,false\n") << csv.err;
  ToolRun json = vexa("export N.DBF --json --fields NOTE");
  EXPECT_NE(json.out.find("{\"NOTE\": \"hello, world\\nsecond line\"}"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("{\"NOTE\": \"" + std::string(3000, 'x') + "\"}"), std::string::npos);
  ToolRun table = vexa("list N.DBF --count 1");
  EXPECT_NE(table.out.find("hello, world?second line"), std::string::npos) << table.out;
  ToolRun eval = vexa("eval N.DBF 'UPPER(NOTE)'");
  EXPECT_EQ(eval.out.substr(0, 27), "\"HELLO, WORLD?SECOND LINE\"\n") << eval.out << eval.err;
  ToolRun where = vexa("list N.DBF --format csv --fields ID --where \"'plain' $ NOTE\"");
  EXPECT_EQ(where.out, "ID,_deleted\n3,false\n") << where.err;
}

TEST(ToolMemo, MemoPrintsTextsAndCompressMemoKeepsThem) {
  TempDir dir;
  make_notes();
  ToolRun all = vexa("memo N.DBF --field note");
  EXPECT_EQ(all.status, 0) << all.err;
  const std::string head = "record 1, NOTE: 24 bytes\nhello, world\nsecond line\nrecord 3, NOTE: 5 bytes\nplain\n"
                           "record 4, NOTE: 3000 bytes\nxxx";
  EXPECT_EQ(all.out.substr(0, head.size()), head);
  EXPECT_EQ(vexa("memo N.DBF --record 2").out, "record 2, NOTE: 0 bytes\n");
  EXPECT_EQ(vexa("memo N.DBF --record 9").status, 1);
  EXPECT_NE(vexa("memo N.DBF --field ID").err.find("is no memo field"), std::string::npos);
  // A rewrite leaves free blocks behind, which the compression takes away.
  vexa_test::write_file("more.csv", "ID,NOTE\n5,again\n");
  ASSERT_EQ(vexa("import N.DBF --csv more.csv").status, 0);
  size_t before = vexa_test::read_file("N.DBT").size();
  ToolRun compressed = vexa("compress-memo N.DBF");
  EXPECT_EQ(compressed.status, 0) << compressed.err;
  EXPECT_NE(compressed.out.find("compressed the memo file of N.DBF"), std::string::npos);
  EXPECT_LE(vexa_test::read_file("N.DBT").size(), before);
  EXPECT_EQ(vexa("memo N.DBF").out, all.out + "record 5, NOTE: 5 bytes\nagain\n");
  EXPECT_NE(vexa("compress-memo in.csv").status, 0);
}

TEST(ToolMemo, TheDbase3FixtureShowsItsTexts) {
  TempDir dir;
  if (vexa_test::fixtures_dir().empty()) GTEST_SKIP() << "../shared/fixtures is not present";
  const std::string file = vexa_test::fixtures_dir() + "/foreign/dbase3-memo/CLASS.DBF";
  ToolRun run = vexa("list " + file + " --format csv --fields DISCUSS");
  EXPECT_EQ(run.out, "DISCUSS,_deleted\nIntro class,false\nitermediate class,false\nitermediate class,false\n") << run.err;
  EXPECT_EQ(vexa("memo " + file + " --record 1").out, "record 1, DISCUSS: 11 bytes\nIntro class\n");
}
