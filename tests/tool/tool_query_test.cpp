// vexa query as a user runs it: relations by tag and by record number, each type and action,
// a condition over several files, chosen columns, the reverse order, start and count, the
// three formats, and the errors of its command line.
#include <gtest/gtest.h>

#include "tool_support.h"

namespace vexa_tool_test {
namespace {

using vexa_test::TempDir;

// ORDERS (NO, CUST, QTY) and CUSTOMER (ID, NAME, CITY); the customers get the tag ID, the
// orders the tag CUST, both built by vexa index after the import.
void make_files() {
  ASSERT_EQ(vexa("create ORDERS.DBF NO:N:4 CUST:N:3 QTY:N:4").status, 0);
  vexa_test::write_file("orders.csv",
                        "no,cust,qty\n"
                        "1,2,10\n"
                        "2,1,200\n"
                        "3,9,5\n"
                        "4,2,70\n");
  ASSERT_EQ(vexa("import ORDERS.DBF --csv orders.csv").status, 0);
  ASSERT_EQ(vexa("create CUSTOMER.DBF ID:N:3 NAME:C:8 CITY:C:8").status, 0);
  vexa_test::write_file("customer.csv",
                        "id,name,city\n"
                        "1,Ana,Lisbon\n"
                        "2,Bo,Oslo\n"
                        "3,Cy,Lisbon\n");
  ASSERT_EQ(vexa("import CUSTOMER.DBF --csv customer.csv").status, 0);
  ASSERT_EQ(vexa("index CUSTOMER.DBF --tag ID:ID").status, 0);
  ASSERT_EQ(vexa("index ORDERS.DBF --tag CUST:CUST").status, 0);
}

TEST(ToolQuery, RelationsTypesActionsAndFormats) {
  TempDir dir;
  make_files();
  const std::string by_tag = "query ORDERS.DBF --relate CUSTOMER.DBF:CUST:ID --fields 'NO,CUSTOMER->NAME' ";
  expect_runs("", {
      {by_tag,
       0,
       "NO  CUSTOMER->NAME\n"
       "--  --------------\n"
       " 1  Bo\n"
       " 2  Ana\n"
       " 3\n"
       " 4  Bo\n"},
      {by_tag + "--missing CUSTOMER=skip --format csv", 0, "NO,CUSTOMER->NAME\n1,Bo\n2,Ana\n4,Bo\n"},
      {by_tag + "--missing CUSTOMER=skip --reverse --start 2 --count 1 --format json", 0,
       "[\n  {\"NO\": 2, \"CUSTOMER->NAME\": \"Ana\"}\n]\n"},
      {by_tag + "--missing CUSTOMER=terminate", 1, "stopped at a composite record with a related record missing"},
      // The record-number relation: CUST as the customer's record number.
      {"query ORDERS.DBF --relate CUSTOMER.DBF:CUST --where \"CUSTOMER->CITY = 'Lisbon' .OR. QTY < 6\" "
       "--fields 'NO,QTY,CUSTOMER->CITY' --format csv",
       0, "NO,QTY,CUSTOMER->CITY\n2,200,Lisbon\n3,5,\n"},
      // Every order of each customer, in the order of the customers' tag; an approximate match.
      {"query CUSTOMER.DBF --tag ID --relate ORDERS.DBF:ID:CUST --type ORDERS=scan --fields 'NAME,ORDERS->NO' "
       "--format csv",
       0, "NAME,ORDERS->NO\nAna,2\nBo,1\nBo,4\nCy,\n"},
      {"query CUSTOMER.DBF --relate ORDERS.DBF:ID+1:CUST --type ORDERS=approx --fields 'NAME,ORDERS->NO' --format csv",
       0, "NAME,ORDERS->NO\nAna,1\nBo,3\nCy,3\n"},
      // A second file of one alias.
      {"query ORDERS.DBF --relate CUSTOMER.DBF:CUST:ID --relate CUSTOMER/ORDERS.DBF:ID:CUST --format csv "
       "--fields 'NO,CUSTOMER->ID' --count 2",
       2, "ORDERS.DBF: a file called ORDERS is in the relation already"},
  });
}

TEST(ToolQuery, CommandLineErrors) {
  TempDir dir;
  make_files();
  expect_runs("query ORDERS.DBF ", {
      {"--relate CUSTOMER.DBF", 2, "--relate wants [PARENT/]SLAVE:EXPR[:TAG]"},
      {"--relate CUSTOMER.DBF:CUST --type CUSTOMER=loose", 2, "--type takes exact|scan|approx, not \"loose\""},
      {"--relate CUSTOMER.DBF:CUST --missing NOBODY=skip", 2, "--missing: no related file NOBODY"},
      {"--relate CUSTOMER.DBF:CUST:NOSUCH", 1, "NOSUCH"},
      {"--relate CUSTOMER.DBF:NAME:ID", 1, "cannot relate CUSTOMER.DBF by NAME in the tag ID"},
      {"--relate CUSTOMER.DBF:CUST --where QTY", 1, "not logical"},
      {"--fields NOPE", 1, "cannot parse the expression NOPE"},
  });
}

}  // namespace
}  // namespace vexa_tool_test

namespace vexa_tool_test {
namespace {

// --sort: the composite records in the order of an expression over any file of the relation,
// ties in the order they come, backwards with --reverse; a scan slave within its master.
TEST(ToolQuery, SortedRelations) {
  TempDir dir;
  make_files();
  const std::string orders = "query ORDERS.DBF --relate CUSTOMER.DBF:CUST:ID --fields 'NO,CUSTOMER->NAME' --format csv ";
  expect_runs("", {
      {orders + "--sort 'CUSTOMER->NAME'", 0, "NO,CUSTOMER->NAME\n3,\n2,Ana\n1,Bo\n4,Bo\n"},
      {orders + "--sort 'CUSTOMER->NAME' --reverse", 0, "NO,CUSTOMER->NAME\n4,Bo\n1,Bo\n2,Ana\n3,\n"},
      {orders + "--sort '0 - QTY'", 0, "NO,CUSTOMER->NAME\n2,Ana\n4,Bo\n1,Bo\n3,\n"},
      {orders + "--sort QTY --where 'QTY > 6' --start 2", 0, "NO,CUSTOMER->NAME\n4,Bo\n2,Ana\n"},
      {"query CUSTOMER.DBF --relate ORDERS.DBF:ID:CUST --type ORDERS=scan --sort '0 - ID' "
       "--fields 'NAME,ORDERS->NO' --format csv",
       0, "NAME,ORDERS->NO\nCy,\nBo,1\nBo,4\nAna,2\n"},
      {orders + "--sort 'NAME +'", 1, "cannot parse the expression NAME +"},
  });
}

}  // namespace
}  // namespace vexa_tool_test
