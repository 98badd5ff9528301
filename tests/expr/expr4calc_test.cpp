// Named calculations: creation, lookup, nesting, renaming and deletion.
#include "core/mem4.h"
#include "expr_fixture.h"

namespace {

class CalcTest : public ExprTest {
 protected:
  // A calculation over text; its expression belongs to the calculation.
  EXPR4CALC *calc(const char *name, const char *text) {
    // The expression comes straight from expr4parse because the calculation takes it over; a
    // failed parse yields null instead of a calculation.
    EXPR4 *e = expr4parse(data, text);
    EXPECT_NE(e, nullptr) << text << joined();
    return e ? expr4calc_create(&vexa, e, name) : nullptr;
  }
};

}  // namespace

TEST_F(CalcTest, NamesAndMassage) {
  EXPR4CALC *price = calc("Price", "AMOUNT");
  ASSERT_NE(price, nullptr);
  EXPECT_STREQ(price->name, "PRICE");
  // A numeric field used as a calculation yields a binary double of 8 bytes, type n, where the
  // bare field as an expression has type N. A character field keeps its type and its width of 4.
  EXPECT_EQ(expr4type(price->expr), 'n');
  EXPECT_EQ(expr4len(price->expr), 8);
  EXPECT_EQ(price->expr->steps[0].result_len, 8);  // the whole field text is read
  EXPR4CALC *who = calc("who", "NAME");
  EXPECT_EQ(expr4type(who->expr), 'C');
  EXPECT_EQ(expr4len(who->expr), 4);

  for (const char *text : {"PRICE()", "price()", "Price() "}) {
    EXPR4 *e = parse(text);
    ASSERT_NE(e, nullptr) << text;
    EXPECT_EQ(eval(e).number, 150.25) << text;
  }
  // The length argument limits the name, so PRICES with 5 is looked up as PRICE. The next check
  // shows that a mere beginning of a name does not match.
  EXPECT_EQ(expr4calc_lookup(&vexa, "PRICES", 5), price);
  EXPECT_EQ(expr4calc_lookup(&vexa, "PRIC", 4), nullptr);

  // Names are cut to 19 characters, here A to S. A call written with the full 25 letters still
  // finds the calculation, and with SMALL at 7 it gives 7 * 2 + 1 = 15.
  EXPR4CALC *longer = calc("ABCDEFGHIJKLMNOPQRSTUVWXY", "SMALL * 2");
  EXPECT_STREQ(longer->name, "ABCDEFGHIJKLMNOPQRS");
  EXPR4 *e = parse("ABCDEFGHIJKLMNOPQRSTUVWXY() + 1");
  ASSERT_NE(e, nullptr) << joined();
  EXPECT_EQ(eval(e).number, 15);

  // Equal names: the oldest is found.
  EXPR4CALC *second = calc("PRICE", "1");
  EXPECT_EQ(expr4calc_lookup(&vexa, "price", 5), price);
  expr4calc_delete(second);
  // PRICE, WHO and the long name remain once the second PRICE is deleted.
  EXPECT_EQ(vexa.calc_list.count, 3);
}

TEST_F(CalcTest, CalculationsNestAndKeepTheirPlace) {
  calc("PRICE", "AMOUNT");
  // TAX calls PRICE, so evaluating it runs one calculation inside another: with AMOUNT at 150.25
  // and a TAXRATE of 0.2 it gives 30.05, and TAX() + PRICE() gives 180.30.
  calc("TAX", "PRICE() * TAXRATE");
  calc("WHO", "TRIM(NAME)");
  calc("BARE", "NAME");
  struct {
    const char *text;
    int rec;
    const char *str;
    double number;
  } cases[] = {
      {"TAX() + PRICE()", 1, nullptr, 180.3},
      {"STR(TAX(), 6, 2) + STR(PRICE(), 7, 2)", 1, " 30.05 150.25", 0},
      {"WHO() + 'X'", 1, "ABX~~", 0},  // the NULs of TRIM inside the calculation move
      {"'<' + WHO() + '>'", 1, "<AB>~~", 0},
      {"UPPER(BARE()) + BARE()", 3, "CD  cd  ", 0},
      {"IIF(FLAG, TAX(), 0) + 1", 1, nullptr, 31.05},
  };
  for (const auto &c : cases) {
    EXPR4 *e = parse(c.text);
    ASSERT_NE(e, nullptr) << c.text << joined();
    d4go(data, c.rec);
    // The copy is taken after d4go, which loads the record into the buffer, and is compared after
    // the evaluation to show that nested calculations leave the field bytes alone.
    std::string record(d4record(data), d4record_width(data));
    Value v = eval(e, c.rec);
    if (c.str)
      EXPECT_EQ(v.text, c.str) << c.text;
    else
      EXPECT_NEAR(v.number, c.number, 1e-9) << c.text;
    EXPECT_EQ(std::string(d4record(data), d4record_width(data)), record) << c.text;
  }
  EXPECT_EQ(vexa.error_code, 0) << joined();
}

TEST_F(CalcTest, RenamingRewritesWholeNames) {
  calc("TAX", "TAXRATE * 2");
  calc("VAT", "TAXRATE * 3");
  EXPR4 *e = expr4parse(data, "TAX()+TAXRATE");
  ASSERT_NE(e, nullptr);
  // The address of the pointer is passed because the expression is replaced by a newly parsed one.
  // TAXRATE begins with TAX but is a longer name, so it stays, and the result becomes 0.2 * 3 +
  // 0.2 = 0.8.
  EXPECT_EQ(expr4calc_name_change(&e, "tax", "VAT"), 0);
  EXPECT_STREQ(expr4source(e), "VAT()+TAXRATE");
  EXPECT_NEAR(eval(e).number, 0.8, 1e-9);
  // A return of 1 means that nothing was replaced: AT occurs inside both VAT and TAXRATE, but not
  // as a whole name.
  EXPECT_EQ(expr4calc_name_change(&e, "AT", "XX"), 1);  // no whole-name match
  EXPECT_STREQ(expr4source(e), "VAT()+TAXRATE");
  // A text that does not parse keeps the old expression.
  vexa.report_expr_error = 0;
  // The return value is 0 here too, so it does not prove that the new name was taken; the source
  // text has to be compared.
  EXPECT_EQ(expr4calc_name_change(&e, "VAT", "NOSUCH"), 0);
  EXPECT_STREQ(expr4source(e), "VAT()+TAXRATE");
  expr4free(e);
}

TEST_F(CalcTest, ACalculationThatCallsItselfFailsCleanly) {
  calc("A", "1");
  EXPR4CALC *b = calc("B", "A() + 1");
  ASSERT_NE(b, nullptr);
  // Renaming A to B inside B's own expression turns it into B() + 1, a calculation that calls
  // itself. Parsing B() still succeeds, and the error comes at evaluation, as an overflow instead
  // of endless recursion.
  ASSERT_EQ(expr4calc_name_change(&b->expr, "A", "B"), 0);
  EXPR4 *e = parse("B()");
  ASSERT_NE(e, nullptr);
  char *result = nullptr;
  expr4vary(e, &result);
  EXPECT_EQ(vexa.error_code, err4_overflow);
}

TEST_F(CalcTest, AGrownCalculationIsRefusedWhereItNoLongerFits) {
  EXPR4CALC *c = calc("C", "NAME");
  // Room is set aside at parse time for the 4 characters of NAME and the X. Once C yields the 10
  // characters of TEXT, the evaluation has to stop with an error, not write past that room.
  EXPR4 *e = parse("C() + 'X'");
  ASSERT_NE(e, nullptr);
  // The calculation now yields a longer value than the expression made room for.
  ASSERT_EQ(expr4calc_name_change(&c->expr, "NAME", "TEXT"), 0);
  char *result = nullptr;
  expr4vary(e, &result);
  EXPECT_EQ(vexa.error_code, err4_overflow);
}

TEST_F(CalcTest, ResetEmptiesTheList) {
  calc("ONE", "1");
  calc("TWO", "2");
  calc("THREE", "3");
  EXPECT_EQ(vexa.calc_list.count, 3);
  expr4calc_reset(&vexa);
  EXPECT_EQ(vexa.calc_list.count, 0);
  EXPECT_EQ(expr4calc_lookup(&vexa, "ONE", 3), nullptr);
  // With the list empty, ONE is no longer known as a calculation and the parser reports an
  // unrecognised function.
  EXPECT_EQ(parse("ONE()"), nullptr);
  EXPECT_EQ(vexa.error_code, err4_unrec_function);
}

namespace {

// The users of the live pools of calculation records, across every context.
int calc_pool_users() {
  int users = 0;
  // The cast is there because the list functions take a non-const list; the walk just reads. Pools
  // are recognised by their unit size, so another pool with units of that size would be counted as
  // well, which is why the test below compares against a starting count.
  LIST4 *pools = const_cast<LIST4 *>(&vexa::mem4registry().pools_in_use);
  for (MEM4 *pool = static_cast<MEM4 *>(l4first(pools)); pool;
       pool = static_cast<MEM4 *>(l4next(pools, pool)))
    if (pool->unit_size == sizeof(EXPR4CALC)) users += pool->users;
  return users;
}

}  // namespace

// A context's end gives back its use of the calculation pool, and deletes the calculations
// still listed: round after round of contexts leaves the pool as it was.
TEST(CalcPool, EachContextsEndGivesTheCalculationPoolBack) {
  vexa_test::TempDir dir;
  static const FIELD4INFO fields[] = {{(char *)"N", 'N', 5, 0}, {nullptr, 0, 0, 0}};
  const int before = calc_pool_users();
  for (bool reset_first : {true, false})
    for (int round = 1; round <= 3; ++round) {
      VEXA4 vexa;
      d4init(&vexa);
      // The same file name is created in each round, so overwriting has to be allowed from the
      // second round on.
      vexa.create_no_overwrite = 0;
      DATA4 *data = d4create(&vexa, "calc", fields, nullptr);
      ASSERT_NE(data, nullptr);
      EXPR4 *twice = expr4parse(data, "N * 2");
      ASSERT_NE(twice, nullptr);
      ASSERT_NE(expr4calc_create(&vexa, twice, "TWICE"), nullptr);
      EXPECT_EQ(calc_pool_users(), before + 1);
      // The reset deletes the calculations, while the context's use of the pool is given back by
      // d4init_undo. Both orders must end at the starting count, with the list emptied beforehand
      // or still full.
      if (reset_first) expr4calc_reset(&vexa);
      EXPECT_EQ(d4init_undo(&vexa), 0);
      EXPECT_EQ(vexa.calc_pool, nullptr);
      EXPECT_EQ(vexa.calc_list.count, 0);
      EXPECT_EQ(calc_pool_users(), before)
          << "round " << round << (reset_first ? " after a reset" : " with the list full");
    }
}
