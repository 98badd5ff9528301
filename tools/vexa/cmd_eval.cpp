// vexa eval: one expression evaluated for one record.
#include "query.h"
#include "tool.h"
#include "values.h"

namespace vexa_tool {
namespace {

const char help[] =
    "usage: vexa eval FILE EXPR [--record N]\n"
    "\n"
    "Evaluates the dBASE expression EXPR for record N of the data file FILE (default 1;\n"
    "an empty file gives its blank end-of-file record) and prints the value, then its\n"
    "type and length. Field names refer to FILE; functions include UPPER, TRIM,\n"
    "SUBSTR, STR, VAL, DTOS, CTOD, YEAR, IIF, RECNO and DELETED.\n"
    "\n"
    "Example: vexa eval people.dbf \"UPPER(TRIM(NAME)) + ' ' + STR(AGE, 3)\" --record 2\n"
    "\n"
    "An expression that does not parse prints the library's message, naming the\n"
    "error and the expression, and exits with status 1.\n";

int run(const Args &args) {
  if (args.positional.size() != 2) throw UsageError("give the data file and one expression");
  const std::string &name = args.positional[0];
  Session session(true);
  DATA4 *data = session.open(name);
  const int32_t count = d4reccount(data);
  session.check("cannot read the record count of " + name);
  const long record = args.number("record", 1, 1);
  // An empty file is accepted only without --record. With --record 1 the next test finds 1 above 0
  // and reports that there is no such record.
  if (count == 0 && !args.has("record")) {
    d4go_eof(data);
  } else if (record > count) {
    throw Failure(name + " has no record " + std::to_string(record) + " (it has " + std::to_string(count) + ")");
  } else if (d4go(data, static_cast<int32_t>(record)) != 0) {
    // By now record is between 1 and count, so the cast to 32 bits keeps its value.
    throw Failure(record_failure(data, name, record, count));
  }
  session.check("cannot read " + name);

  // The expression takes its field values from the current record, so the file has to be
  // positioned before value() is called.
  Expression expr(data, args.positional[1]);
  const Cell cell = expr.value();
  // A blank result, such as an empty date, is shown as a word, since an empty line would tell the
  // reader nothing.
  std::string shown = cell.kind == CellKind::null ? "(blank)" : table_text(cell);
  // The quotes make leading and trailing blanks of a text visible.
  if (expr.type() == 'C') shown = "\"" + shown + "\"";
  out(shown + "\n");
  out("type: " + expr.type_name() + " (" + std::string(1, static_cast<char>(expr.type())) + "), length " +
      std::to_string(expr.length()) + "\n");
  return exit_ok;
}

}  // namespace

const Command command_eval = {"eval", "evaluate an expression for one record", help, {{"record", true, false}}, run};

}  // namespace vexa_tool
