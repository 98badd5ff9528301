// Parses arbitrary text as an expression against a data file with every field type and a
// few records (plus a second file reached by its alias and two named calculations), and
// evaluates whatever parses on every record, whole and step by step. Nothing may crash,
// hang or touch memory outside its buffers.
//
// The first input byte chooses whether parse errors are reported (the messages are silent
// either way) and the date picture; the rest is the expression text.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "d4all.h"
#include "fuzz_support.h"

namespace {

struct World {
  VEXA4 vexa;
  DATA4 *people = nullptr;
  DATA4 *other = nullptr;
};

World *g_world = nullptr;

// Closes everything when the fuzzer ends, before the library's unload gives back the pools.
void close_world() {
  if (!g_world) return;
  expr4calc_reset(&g_world->vexa);
  d4init_undo(&g_world->vexa);
  delete g_world;
  g_world = nullptr;
}

void add(DATA4 *data, const char *name, const char *text, double amount, const char *day,
         char flag, bool deleted) {
  if (d4append_start(data, 0) != 0) std::abort();
  d4blank(data);
  f4assign(d4field(data, "NAME"), name);
  f4assign(d4field(data, "TEXT"), text);
  f4assign_double(d4field(data, "AMOUNT"), amount);
  f4assign_double(d4field(data, "SMALL"), amount / 100);
  f4assign_double(d4field(data, "RATE"), amount / 7);
  f4assign(d4field(data, "BIRTH"), day);
  f4assign_char(d4field(data, "FLAG"), flag);
  if (deleted) d4delete(data);
  if (d4append(data) != 0) std::abort();
}

// The files live in a folder of their own, made once per fuzzing process.
World &world() {
  static World *w = [] {
    const std::string folder = vexa_fuzz::fresh_folder("expr-fuzz");
    World *made = new World;
    d4init(&made->vexa);
    made->vexa.errors_silent = 1;
    static const FIELD4INFO fields[] = {
        {(char *)"NAME", 'C', 4, 0},   {(char *)"TEXT", 'C', 30, 0}, {(char *)"AMOUNT", 'N', 10, 2},
        {(char *)"SMALL", 'N', 2, 0},  {(char *)"RATE", 'F', 12, 4}, {(char *)"BIRTH", 'D', 8, 0},
        {(char *)"FLAG", 'L', 1, 0},   {(char *)"NOTES", 'M', 10, 0}, {nullptr, 0, 0, 0}};
    made->people = d4create(&made->vexa, (folder + "people").c_str(), fields, nullptr);
    made->other = d4create(&made->vexa, (folder + "other").c_str(), fields, nullptr);
    if (!made->people || !made->other) std::abort();
    add(made->people, "AB", "  the quick brown fox", 150.25, "19700115", 'Y', false);
    add(made->people, "  ab", "", -3, "        ", 'n', true);
    add(made->people, "\xe9t\xe9", "12.5e3", 1e9, "99991231", ' ', false);
    add(made->other, "ZZ", "other", 7, "20000229", 'T', false);
    EXPR4 *price = expr4parse(made->people, "AMOUNT");
    EXPR4 *who = expr4parse(made->people, "TRIM(NAME) + other->TEXT");
    if (!price || !who) std::abort();
    expr4calc_create(&made->vexa, price, "PRICE");
    expr4calc_create(&made->vexa, who, "WHO");
    d4go(made->other, 1);
    g_world = made;
    std::atexit(close_world);
    return made;
  }();
  return *w;
}

void evaluate(EXPR4 *expr) {
  char *result = nullptr;
  double d;
  VEXA4 *vexa = expr->vexa;
  for (int32_t rec = 1; rec <= 3; ++rec) {
    d4go(expr->data, rec);
    int16_t len = expr4vary(expr, &result);
    if (len >= 0 && len != expr4len(expr)) std::abort();
    if (expr4type(expr) == 'L') expr4true(expr);
    expr4double(expr, &d);
    for (int16_t i = 0; i < expr->step_count; ++i) expr4execute(expr, i, &result);
    e4set(vexa, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  World &w = world();
  if (size == 0) return 0;
  w.vexa.report_expr_error = bytes[0] & 1;
  std::strcpy(w.vexa.date_picture, (bytes[0] & 2) ? "CCYY.MM.DD" : "MM/DD/YY");
  std::string text(reinterpret_cast<const char *>(bytes + 1), size - 1);
  EXPR4 *expr = expr4parse(w.people, text.c_str());
  e4set(&w.vexa, 0);
  if (expr) {
    evaluate(expr);
    // Renaming a calculation inside the text parses it again.
    if (expr4calc_name_change(&expr, "PRICE", "WHO") >= 0) evaluate(expr);
    e4set(&w.vexa, 0);
    expr4free(expr);
  }
  return 0;
}
