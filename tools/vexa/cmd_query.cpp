// vexa query: the composite records of a relation of data files, as a table, CSV or JSON.
#include <memory>

#include "explain.h"
#include "output.h"
#include "query.h"
#include "tags.h"
#include "tool.h"

namespace vexa_tool {
namespace {

// Joins data files into a relation and prints its composite records. run opens the master, lets
// add_slave hang each --relate file into the tree, then applies the settings that name files of
// that tree, the condition and the sort order. Only after that does it walk the tree with
// relate4top or relate4bottom and relate4skip, turning the column expressions into one row of
// cells per record. The order counts: --type and --missing look up files already related, and the
// default columns list every file in the finished tree.
const char help[] =
    "usage: vexa query MASTER [OPTIONS]\n"
    "\n"
    "Relates data files to the data file MASTER and shows the composite records: for each\n"
    "record of MASTER (in record order, or in the order of --tag), the records of the\n"
    "related files that match it.\n"
    "\n"
    "Options:\n"
    "  --relate [PARENT/]SLAVE:EXPR[:TAG]\n"
    "                            relates the data file SLAVE to PARENT (the alias of a file\n"
    "                            given before: its name without folder and extension; MASTER\n"
    "                            when left out). EXPR, over the fields of PARENT, gives the key\n"
    "                            sought in the tag TAG of SLAVE, or without a tag the record\n"
    "                            number of SLAVE to read (repeatable)\n"
    "  --type SLAVE=exact|scan|approx\n"
    "                            exact (default): the first record with the key; scan: every\n"
    "                            record with the key, one composite record each; approx: the\n"
    "                            first record with the key or the next greater one\n"
    "  --missing SLAVE=blank|skip|terminate\n"
    "                            without a match: a blank record (default), leave the\n"
    "                            composite record out, or stop with a failure\n"
    "  --where COND              only the composite records for which COND holds, such as\n"
    "                            \"QTY > 50 .AND. CUSTOMER->CITY = 'Lisbon'\"\n"
    "  --fields A,B,...          the columns: fields of MASTER by name, of the others as\n"
    "                            ALIAS->FIELD, or any expression (default: every field of\n"
    "                            every file)\n"
    "  --tag TAG                 MASTER in the order of its tag TAG\n"
    "  --sort EXPR               the composite records in the order of the values of EXPR\n"
    "                            (over the fields of every file, as in --where), those of\n"
    "                            equal values in the order they come in without it, such as\n"
    "                            \"CUSTOMER->NAME\" or \"0 - QTY\" (dearest first)\n"
    "  --reverse                 from the last composite record to the first\n"
    "  --start N                 begin at the Nth composite record (default 1)\n"
    "  --count N                 show at most N composite records\n"
    "  --format table|csv|json   output format (default table)\n"
    "  --no-bitmaps              answer --where without the sets of candidate records that\n"
    "                            the tags of MASTER give (every record of MASTER is read)\n"
    "  --explain                 after the records, how --where was answered: its terms in\n"
    "                            the order they are evaluated, the sets the tags gave (tag,\n"
    "                            range, whether the keys outside it were walked), the\n"
    "                            candidate records and the records read (on standard error\n"
    "                            with csv and json)\n"
    "\n"
    "A related record that is blank shows blank fields (null in CSV and JSON).\n";

// A word of the command line and the library value it selects. The tables of these rows serve both
// the lookup and the list of words in the error message.
struct Setting4 {
  const char *name;
  int16_t value;
};
const Setting4 types[] = {{"exact", relate4exact}, {"scan", relate4scan}, {"approx", relate4approx}};
const Setting4 actions[] = {{"blank", relate4blank}, {"skip", relate4skip_rec}, {"terminate", relate4terminate}};

// The array length is deduced from the table, so a row added to either table is found and listed
// without further change. Words must match in their letter case: "scan" is taken, "Scan" is
// refused.
template <size_t N>
int16_t setting_named(const Setting4 (&rows)[N], const std::string &word, const std::string &option) {
  for (const Setting4 &row : rows)
    if (word == row.name) return row.value;
  // Joins the allowed words with a bar, as in "exact|scan|approx".
  std::string names;
  for (const Setting4 &row : rows) names += std::string(names.empty() ? "" : "|") + row.name;
  throw UsageError(option + " takes " + names + ", not \"" + word + "\"");
}

// A relation of open files, freed at the end (the session closes the files).
class Relation {
 public:
  // When relate4init gives nothing the constructor throws, and the destructor does not run for an
  // object that was never completed; relate4free is thus not called with a null pointer.
  explicit Relation(DATA4 *master) : top_(relate4init(master)) {
    if (!top_) throw Failure("cannot set up the relation");
  }
  // In run the Relation is declared after the Session and so destroyed before it: the tree is
  // freed while its files are still open.
  ~Relation() { relate4free(top_, 0); }
  // A copy would free the same tree a second time.
  Relation(const Relation &) = delete;
  Relation &operator=(const Relation &) = delete;
  RELATE4 *top() const { return top_; }

 private:
  RELATE4 *top_;
};

// The node of the file called alias (any letter case), or nullptr.
RELATE4 *node_named(RELATE4 *top, const std::string &alias) {
  // relate4next moves at through the tree until it is null, beginning with the master itself. Only
  // the alias given is put in upper case, so a match relies on d4alias returning upper case.
  for (RELATE4 *at = top; at; relate4next(&at))
    if (upper(alias) == d4alias(at->data)) return at;
  return nullptr;
}

// "SLAVE=WORD" into the node of SLAVE and WORD.
std::pair<RELATE4 *, std::string> node_setting(RELATE4 *top, const std::string &text, const std::string &option) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) throw UsageError(option + " wants SLAVE=VALUE, not \"" + text + "\"");
  RELATE4 *node = node_named(top, trim(text.substr(0, eq)));
  // The top node has no master, so naming the master file in --type or --missing is refused like
  // an unknown alias: these settings belong to the link between a file and its parent.
  if (!node || !node->master) throw UsageError(option + ": no related file " + trim(text.substr(0, eq)));
  return {node, trim(text.substr(eq + 1))};
}

// Adds the relation of one --relate text.
void add_slave(Session &session, RELATE4 *top, const std::string &text) {
  // The first colon ends the file part, so the expression may contain colons but the file path may
  // not. "ORDERS/CUST:CUST_ID:ID" splits into the file part "ORDERS/CUST" and the rest
  // "CUST_ID:ID", from which the tag ID is cut off further down.
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) throw UsageError("--relate wants [PARENT/]SLAVE:EXPR[:TAG], not \"" + text + "\"");
  std::string file = text.substr(0, colon), expr = text.substr(colon + 1), tag_name;
  RELATE4 *parent = top;
  const size_t slash = file.find('/');
  if (slash != std::string::npos) {
    // What stands before the first slash is a parent only if a file of that alias is already in
    // the tree. Otherwise the text stays whole and the slash is part of a path, with the master as
    // parent.
    if (RELATE4 *named = node_named(top, file.substr(0, slash))) {
      parent = named;
      file = file.substr(slash + 1);
    }
  }
  // A last ":NAME" made of name characters is the tag.
  const size_t last = expr.rfind(':');
  // A colon inside a quoted text is left alone when a quote follows it: in NAME = "x:y" the rest
  // after the colon is y", and the quote is no name character. A colon at the very end names no
  // tag and stays in the expression.
  if (last != std::string::npos && last + 1 < expr.size() &&
      expr.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_", last + 1) ==
          std::string::npos) {
    tag_name = expr.substr(last + 1);
    expr = expr.substr(0, last);
  }
  // Tested after the tag is cut off, so that "CUST::ID" is caught: it yields the tag ID and an
  // empty expression.
  if (trim(expr).empty()) throw UsageError("--relate " + text + " gives no expression");
  // The file must be open before its alias can be compared. It is not in the tree yet, so the loop
  // below cannot mistake it for its own double.
  DATA4 *slave = open_with_indexes(session, file, "");
  // ALIAS->FIELD names one file: two of one alias would be one name for both.
  for (RELATE4 *at = top; at; relate4next(&at))
    if (std::string(d4alias(at->data)) == d4alias(slave))
      throw UsageError(file + ": a file called " + d4alias(slave) + " is in the relation already");
  TAG4 *tag = tag_name.empty() ? nullptr : tag_named(slave, file, tag_name, "");
  // A slave just added can be the parent in a later --relate, since node_named walks the tree anew
  // each time.
  if (!relate4create_slave(parent, slave, expr.c_str(), tag))
    throw Failure("cannot relate " + file + " by " + expr + (tag ? " in the tag " + tag_name : ""));
}

std::vector<std::unique_ptr<Expression>> columns_of(RELATE4 *top, const Args &args) {
  DATA4 *master = top->data;
  std::vector<std::string> texts;
  if (args.has("fields")) {
    texts = split_list(args.get("fields"), ',');
    if (texts.empty()) throw UsageError("--fields names no field");
  } else {
    // Every default column carries its alias, those of the master too, so fields of the same name
    // in two files stay apart.
    for (RELATE4 *at = top; at; relate4next(&at))
      for (int16_t j = 1; j <= d4num_fields(at->data); ++j)
        texts.push_back(std::string(d4alias(at->data)) + "->" + f4name(d4field_j(at->data, j)));
  }
  std::vector<std::unique_ptr<Expression>> columns;
  // All columns are parsed against the master, also those that read other files; these are reached
  // through their alias, which is why the tree has to be complete first.
  for (const std::string &text : texts) columns.push_back(std::make_unique<Expression>(master, text));
  return columns;
}

int run(const Args &args) {
  if (args.positional.size() != 1) throw UsageError("give one master data file");
  const std::string &name = args.positional[0];
  const long start = args.number("start", 1, 1);
  // A negative limit means no limit and is the default. --count 0 is a real limit: the headings
  // are set up but no record is shown.
  const long limit = args.number("count", -1, 0);
  const Format format = format_named(args.get("format", "table"));

  Session session(true);
  if (args.has("no-bitmaps")) session.vexa()->bitmaps_off = 1;
  DATA4 *master = open_with_indexes(session, name, "");
  if (args.has("tag")) d4tag_select(master, tag_named(master, name, args.get("tag"), ""));
  Relation relation(master);
  RELATE4 *top = relation.top();
  // The texts are taken in the order given, so a parent has to come before the files related to
  // it.
  for (const std::string &text : args.all("relate")) add_slave(session, top, text);
  // Handled after all --relate texts, so it makes no difference where --type stands on the command
  // line.
  for (const std::string &text : args.all("type")) {
    auto [node, word] = node_setting(top, text, "--type");
    relate4type(node, setting_named(types, word, "--type"));
  }
  for (const std::string &text : args.all("missing")) {
    auto [node, word] = node_setting(top, text, "--missing");
    relate4error_action(node, setting_named(actions, word, "--missing"));
  }
  if (args.has("where")) {
    // This object only tests the text and is gone at the end of the block; the relation is given
    // the text itself. A condition that is not logical is refused here, before any record is read.
    Expression condition(master, args.get("where"));
    condition.require_logical();
    relate4query_set(top, args.get("where").c_str());
  }
  if (args.has("sort")) {
    // Parsed for its errors alone, like the condition, but without a demand on the type, since
    // numbers and texts can both be sorted by.
    Expression order(master, args.get("sort"));
    relate4sort_set(top, args.get("sort").c_str());
  }
  auto columns = columns_of(top, args);
  // The results of the calls that set types, actions, condition and sort order are not looked at
  // one by one; an error they left in the session ends the run here, before the writer is made.
  session.check("cannot set up the relation");

  std::vector<std::string> names;
  for (const auto &column : columns) names.push_back(column->text());
  auto writer = make_writer(format, names, stdout);
  const bool reverse = args.has("reverse");
  int16_t rc = reverse ? relate4bottom(top) : relate4top(top);
  // The walk already stands on the first composite record, so --start 5 skips 4. With --reverse it
  // stands on the last one and skips -4, which makes N count from the end. A start beyond the
  // records leaves rc nonzero, and the loop shows nothing.
  if (rc == 0 && start > 1) rc = relate4skip(top, reverse ? -(start - 1) : start - 1);
  long shown = 0;
  for (; rc == 0 && (limit < 0 || shown < limit); rc = relate4skip(top, reverse ? -1 : 1), ++shown) {
    // The cells follow the order of columns, the same order in which the names were given to the
    // writer.
    std::vector<Cell> cells;
    for (const auto &column : columns) cells.push_back(column->value());
    writer->row(cells);
  }
  // A walk that fails ends the output where it stands (a table is not written at all).
  if (rc == stat4_terminate || e4code(session.vexa()) == err4_slave_missing)
    throw Failure("stopped at a composite record with a related record missing");
  // A positive rc that gets this far is the ordinary end of the records, and 0 means the limit was
  // reached; only negative values are failures.
  if (rc < 0 || e4code(session.vexa()) < 0) throw Failure("cannot read the relation");
  writer->finish();
  // Comes after the walk, because the records read are part of what it tells, and while the
  // relation still exists. With CSV and JSON it goes to standard error, so that standard output
  // remains parseable.
  if (args.has("explain")) explain_query(top, args.has("no-bitmaps"), format == Format::table ? stdout : stderr);
  return exit_ok;
}

}  // namespace

// In each option the first flag says that it takes a value, the second that it may be repeated.
// The three repeatable ones are those that run reads with args.all.
const Command command_query = {"query",
                               "show the records of related data files",
                               help,
                               {{"tag", true, false},
                                {"sort", true, false},
                                {"relate", true, true},
                                {"type", true, true},
                                {"missing", true, true},
                                {"where", true, false},
                                {"fields", true, false},
                                {"reverse", false, false},
                                {"start", true, false},
                                {"count", true, false},
                                {"format", true, false},
                                {"no-bitmaps", false, false},
                                {"explain", false, false}},
                               run};

}  // namespace vexa_tool
