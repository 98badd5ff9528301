// vexa list and vexa export: the records of a data file as a table, CSV or JSON.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "output.h"
#include "progress.h"
#include "query.h"
#include "tags.h"
#include "tool.h"

namespace vexa_tool {
namespace {

// Lists, exports and seeks share one path: each command fills in a Listing, and write_listing
// opens the file, finds the fields and expressions, and sends the cells of the chosen records to a
// writer. A Walk supplies the records, by number or in the order of a tag, and leaves the current
// one in the data file's record buffer, from which filters, expressions and fields are then read.
// In tag order the tag must be selected and positioned before the first step of the Walk. An
// export to a file goes through a temporary file, so a failure leaves the old output in place.
const char list_help[] =
    "usage: vexa list FILE [OPTIONS]\n"
    "\n"
    "Shows the records of the data file FILE, by default as an aligned table with the\n"
    "record number in front.\n"
    "\n"
    "Options:\n"
    "  --format table|csv|json   output format (default table)\n"
    "  --fields A,B,...          only these fields, in this order\n"
    "  --start N                 begin at record number N (default 1)\n"
    "  --count N                 show at most N records\n"
    "  --deleted show|hide       records marked deleted are shown with a \"*\" (default)\n"
    "                            or left out; CSV and JSON get a column \"_deleted\"\n"
    "  --where EXPR              only the records for which the expression is true,\n"
    "                            such as \"AGE > 30 .AND. CITY = 'Lisbon'\"\n"
    "  --expr EXPR               add a column computed by the expression (repeatable)\n"
    "  --tag NAME                in the order of the tag NAME of the production index\n"
    "                            (see vexa info): only the records it has a key for;\n"
    "                            --start N then begins at its Nth key\n"
    "  --index INDEX             the tag is one of the index file INDEX (see vexa index\n"
    "                            --output)\n"
    "\n"
    "In CSV and JSON, character fields lose their trailing blanks, dates are\n"
    "YYYY-MM-DD, logicals are true or false, and blank numbers, dates and logicals are\n"
    "empty (CSV) or null (JSON). Memo fields show their texts from the memo file\n"
    "(vexa memo prints them one by one).\n";

const char export_help[] =
    "usage: vexa export FILE --csv|--json [--output OUT] [OPTIONS]\n"
    "\n"
    "Writes the records of the data file FILE as CSV (with a header row of field names)\n"
    "or as a JSON array of objects, to OUT or to standard output. OUT is replaced only\n"
    "once the export is complete. Records marked deleted are left out unless\n"
    "--deleted show is given; they then carry the column \"_deleted\", which vexa import\n"
    "understands.\n"
    "\n"
    "Options:\n"
    "  --csv | --json            output format\n"
    "  --output OUT              write to the file OUT instead of standard output\n"
    "  --fields A,B,...          only these fields, in this order\n"
    "  --start N, --count N      begin at record N, write at most N records\n"
    "  --deleted show|hide       include or leave out deleted records (default hide)\n"
    "  --where EXPR, --expr EXPR as for vexa list\n"
    "  --tag NAME, --index INDEX as for vexa list: in the order of a tag\n"
    "\n"
    "Long exports show a progress bar on standard error when it is a terminal and the\n"
    "records go to a file or a pipe.\n";

const char seek_help[] =
    "usage: vexa seek FILE --tag NAME KEY [--index INDEX] [--fields A,B,...] [--count N]\n"
    "\n"
    "Finds the first key at or after KEY in the tag NAME of the data file FILE (in its\n"
    "production index, or in the index file INDEX) and shows the record that has it. The\n"
    "first line says what was found:\n"
    "  exact: record 6 has the key SMITH\n"
    "  after: no record has the key SMYTH; record 9 has the next key\n"
    "  end of file: no record has the key ZZ or one after it\n"
    "and for the first two the record follows as in vexa list; the exit status is 0 in\n"
    "all three. KEY is read by the tag's type (see vexa info):\n"
    "  C   text, compared with the keys as it stands (a tag on UPPER(NAME) wants capitals);\n"
    "      a shorter text finds the first key that begins with it\n"
    "  N   a number such as -12.5\n"
    "  D   a date YYYY-MM-DD or YYYYMMDD\n"
    "\n"
    "Options:\n"
    "  --fields A,B,...          only these fields, in this order\n"
    "  --count N                 show N records in the tag's order from the one found\n"
    "                            (default 1)\n";

// Part of the file format: vexa import looks for this column name, so a change here must be made
// there too.
const char deleted_column[] = "_deleted";

// What sets the three commands apart in write_listing. The defaults suit a table on standard
// output with deleted records shown, which is what vexa seek uses.
struct Listing {
  Format format = Format::table;
  bool show_deleted = true;
  bool progress = false;
  bool seek = false;  // the listing begins at the key sought
  std::string output;  // the file the records go to, "" for standard output
};

std::vector<FIELD4 *> chosen_fields(DATA4 *data, const Args &args, const std::string &name) {
  std::vector<FIELD4 *> fields;
  if (!args.has("fields")) {
    for (int16_t j = 1; j <= d4num_fields(data); ++j) fields.push_back(d4field_j(data, j));
    return fields;
  }
  // The columns follow the order of the option, and a field named twice is not dropped here.
  for (const std::string &wanted : split_list(args.get("fields"), ',')) {
    FIELD4 *field = field_named(data, wanted);
    if (!field) throw Failure(name + " has no field " + wanted + " (its fields: " + field_names(data) + ")");
    fields.push_back(field);
  }
  if (fields.empty()) throw UsageError("--fields names no field");
  return fields;
}

// The fallback differs by command: vexa list shows deleted records, vexa export leaves them out.
bool deleted_shown(const Args &args, bool fallback) {
  if (!args.has("deleted")) return fallback;
  const std::string choice = args.get("deleted");
  if (choice != "show" && choice != "hide") throw UsageError("--deleted is show or hide, not \"" + choice + "\"");
  return choice == "show";
}

// The records a listing visits, each read into the record buffer: by number from a first
// record on, or in the order of the data file's selected tag from the record it stands on
// (none once at the end of file).
class Walk {
 public:
  // Starts one before the first record, because next() counts up before it reads.
  Walk(DATA4 *data, long first, int32_t count, const std::string &name)
      : data_(data), rec_(first - 1), first_(first), count_(count), name_(name) {}
  // Does not move in the tag. The caller selects the tag and goes to the top or seeks before
  // calling next().
  Walk(DATA4 *data, TAG4 *tag, int32_t count, const std::string &name)
      : data_(data), count_(count), tag_(tag), name_(name) {}

  // The next record number, its record read; 0 at the end.
  long next() {
    if (!tag_) {
      // The count is the one read at the start, so records added during the walk are not visited.
      // A first record beyond it ends the walk at once, without an error.
      if (++rec_ > count_) return 0;
      if (d4go(data_, static_cast<int32_t>(rec_)) != 0) throw Failure(record_failure(data_, name_, rec_, count_));
      return rec_;
    }
    // The first call gives the record that the top or seek landed on, and later calls skip on from
    // it. After a seek to record 9 the results are 9 and then its successor; without started_
    // record 9 would be lost.
    if (started_ && !d4eof(data_)) moved(d4skip(data_, 1));
    started_ = true;
    // Also covers a tag without keys, where the first call finds the end of file already.
    return d4eof(data_) ? 0 : d4recno(data_);
  }
  // The result of a move in the tag's order (top, skip or seek): a failure ends the listing,
  // in the words of a tag that names a record the file does not have when it is that.
  int16_t moved(int16_t rc) const {
    // End of file and "after" are ordinary results and go back to the caller. stat4_entry is not
    // negative but means a key whose record is missing, so it has to be named here.
    if (rc >= 0 && rc != stat4_entry && e4code(data_->vexa) >= 0) return rc;
    const int32_t rec = t4eof(tag_) ? 0 : t4recno(tag_);
    // Tells a tag that does not fit the data file from other failures: a key for record 12 in a
    // file of 10 gets the message with both numbers.
    if (rec < 1 || rec > count_)
      throw Failure(std::string("the tag ") + t4alias(tag_) + " names record " + std::to_string(rec) + ", but " +
                    name_ + " has " + std::to_string(count_) + (count_ == 1 ? " record" : " records"));
    throw Failure(std::string("cannot walk the tag ") + t4alias(tag_) + " of " + name_);
  }
  // The records the walk covers, and those it has covered, for the progress bar.
  long total() const { return tag_ ? count_ : count_ >= first_ ? count_ - first_ + 1 : 0; }
  // By number this is exact: with a first record of 5, reading record 5 gives 1 and record 8 gives
  // 4.
  long done() const {
    if (!tag_) return rec_ - first_ + 1;
    // In tag order it is an estimate from the position as a fraction, so 0.25 in a file of 400
    // records gives 100. A value outside 0 to 1, as on an error, counts as 0.
    const double part = d4position(data_);
    return part > 0 && part <= 1 ? static_cast<long>(part * count_) : 0;
  }

 private:
  DATA4 *data_;
  long rec_ = 0, first_ = 1;
  int32_t count_;
  // Null means a walk by number; next(), total() and done() all choose their way by it.
  TAG4 *tag_ = nullptr;
  std::string name_;
  bool started_ = false;
};

// Seeks the key text in the data file's selected tag and says what was found; false at the
// end of file.
bool seek_and_say(const Walk &walk, DATA4 *data, TAG4 *tag, const std::string &text, const std::string &name) {
  // The key text is first put into the form the tag's key type needs. It is passed with its
  // length, so the seek does not rely on a closing zero byte.
  const std::string given = seek_text(tag, text);
  // moved() throws on errors and on keys without a record, so what comes back is a status to be
  // told apart below.
  const int16_t rc = walk.moved(d4seek_n(data, given.data(), static_cast<int16_t>(given.size())));
  const std::string shown = message_text(text);
  if (rc == stat4_eof || d4eof(data)) {
    out("end of file: no record has the key " + shown + " or one after it\n");
    return false;
  }
  // 0 is an exact match and stat4_after the next key. Another status would leave no dependable
  // record to name, so it ends the command.
  if (rc != 0 && rc != stat4_after) throw Failure(std::string("cannot seek in the tag ") + t4alias(tag) + " of " + name);
  const std::string rec = std::to_string(d4recno(data));
  out(rc == 0 ? "exact: record " + rec + " has the key " + shown + "\n"
              : "after: no record has the key " + shown + "; record " + rec + " has the next key\n");
  return true;
}

// Writes the chosen records of FILE to `to`.
void write_listing(const Args &args, const Listing &listing, FILE *to) {
  if (args.positional.size() != (listing.seek ? 2u : 1u))
    throw UsageError(listing.seek ? "give the data file and the key to seek" : "give one data file");
  const std::string &name = args.positional[0];
  if (listing.seek && !args.has("tag")) throw UsageError("give the tag to seek in with --tag NAME");
  if (args.has("index") && !args.has("tag")) throw UsageError("--index goes with --tag");
  // The last argument is the least value accepted, the one before it the default. A count of -1
  // means no limit and cannot be typed, as the least is 0; --count 0 gives the columns without
  // records.
  const long start = args.number("start", 1, 1);
  const long limit = args.number("count", listing.seek ? 1 : -1, 0);

  Session session(true);
  // Index files are opened only when a tag is asked for, so a plain listing works without them.
  DATA4 *data = args.has("tag") ? open_with_indexes(session, name, args.get("index")) : session.open(name);
  TAG4 *tag = args.has("tag") ? tag_named(data, name, args.get("tag"), args.get("index")) : nullptr;
  // Found through the open file, so that any spelling of the data file's name is caught.
  if (!listing.output.empty() && same_file(data, listing.output))
    throw UsageError("the output would replace the data file itself");
  const std::vector<FIELD4 *> fields = chosen_fields(data, args, name);
  // Built once for the whole listing. Each evaluation reads the record buffer as it stands, so
  // holds() and value() make sense only after the walk has read a record.
  std::unique_ptr<Expression> where;
  if (args.has("where")) {
    where = std::make_unique<Expression>(data, args.get("where"));
    where->require_logical();
  }
  std::vector<std::unique_ptr<Expression>> computed;
  for (const std::string &text : args.all("expr")) computed.push_back(std::make_unique<Expression>(data, text));

  const int32_t count = d4reccount(data);
  session.check("cannot read the record count of " + name);
  std::unique_ptr<Walk> walk;
  if (!tag) {
    walk = std::make_unique<Walk>(data, start, count, name);
  } else {
    walk = std::make_unique<Walk>(data, tag, count, name);
    // d4top, d4seek_n and d4skip follow the selected tag, so this comes before all of them.
    d4tag_select(data, tag);
    if (listing.seek) {
      // At the end of file the line already printed is the whole answer: no writer is made, so no
      // empty table follows.
      if (!seek_and_say(*walk, data, tag, args.positional[1], name)) return;
    } else if (walk->moved(d4top(data)) == 0 && start > 1) {
      // Here start counts keys, not record numbers: --start 3 skips 2 keys from the top. Going
      // past the last key leaves the file at its end, and the listing is empty.
      walk->moved(d4skip(data, static_cast<int32_t>(start - 1)));
    }
  }

  // The order of these columns must match the order in which the loop below adds cells to a row. A
  // change to one needs the same change in the other.
  std::vector<std::string> columns;
  const bool table = listing.format == Format::table;
  if (table) columns.push_back("REC");
  if (table && listing.show_deleted) columns.push_back("DEL");
  for (FIELD4 *field : fields) columns.push_back(f4name(field));
  for (const auto &expr : computed) columns.push_back(expr->text());
  // The mark stands in front in a table but last in CSV and JSON, so the data columns come first
  // there.
  if (!table && listing.show_deleted) columns.push_back(deleted_column);
  auto writer = make_writer(listing.format, columns, to);

  // A total of 0 is given when no bar is wanted.
  Progress progress("exporting", listing.progress ? walk->total() : 0);
  long shown = 0;
  // The limit is tested before next(), so no record is read once enough are shown. It counts
  // records written, not visited: --count 2 with a filter goes on until two records match.
  for (long rec; (limit < 0 || shown < limit) && (rec = walk->next()) != 0;) {
    // Comes before the filters, so the bar moves on through long stretches of records that are
    // left out.
    progress.step(walk->done());
    const bool deleted = d4deleted(data) != 0;
    // Tested ahead of the filter, which is then not evaluated for hidden records.
    if (deleted && !listing.show_deleted) continue;
    if (where && !where->holds()) continue;
    std::vector<Cell> cells;
    if (table) cells.push_back(Cell{CellKind::number, std::to_string(rec)});
    if (table && listing.show_deleted) cells.push_back(Cell{CellKind::text, deleted ? "*" : ""});
    for (FIELD4 *field : fields) cells.push_back(field_cell(field));
    for (const auto &expr : computed) cells.push_back(expr->value());
    if (!table && listing.show_deleted) cells.push_back(Cell{CellKind::logical, deleted ? "true" : "false"});
    writer->row(cells);
    ++shown;
  }
  // Reached with no rows too, so an empty result still gets a proper end.
  writer->finish();
}

int run_seek(const Args &args) {
  Listing listing;
  listing.seek = true;
  write_listing(args, listing, stdout);
  return exit_ok;
}

int run_list(const Args &args) {
  Listing listing;
  listing.format = format_named(args.get("format", "table"));
  listing.show_deleted = deleted_shown(args, true);
  write_listing(args, listing, stdout);
  return exit_ok;
}

// The output goes to a file beside OUT that replaces OUT once it is complete.
int run_export(const Args &args) {
  // The two are equal when both or neither is given, so one test refuses both cases.
  if (args.has("csv") == args.has("json")) throw UsageError("give one of --csv and --json");
  Listing listing;
  listing.format = args.has("csv") ? Format::csv : Format::json;
  listing.show_deleted = deleted_shown(args, false);
  // The bar shares the terminal with nothing else: not when the records go to it too.
  listing.progress = args.has("output") || !isatty(STDOUT_FILENO);
  if (!args.has("output")) {
    write_listing(args, listing, stdout);
    return exit_ok;
  }
  const std::string target = args.get("output");
  // Lets write_listing compare OUT with the open data file before the rename below could replace
  // it.
  listing.output = target;
  std::error_code ec;
  // In the same folder as OUT, so that the rename stays on one file system and needs no copying.
  const std::string part = target + ".part";
  // Binary mode keeps line ends as the writer gives them. A .part file left from an earlier run is
  // emptied.
  FILE *to = std::fopen(part.c_str(), "wb");
  if (!to) throw Failure("cannot write " + part);
  // Any exception has to close and remove the partial file before it travels on; the bare throw
  // passes it along unchanged.
  try {
    write_listing(args, listing, to);
  } catch (...) {
    std::fclose(to);
    std::filesystem::remove(part, ec);
    throw;
  }
  // Closing writes out what is still buffered, so a full disk may show up only here. OUT is
  // replaced after this has succeeded.
  if (std::fclose(to) != 0) {
    std::filesystem::remove(part, ec);
    throw Failure("cannot write " + part);
  }
  // The form with an error code does not throw, which gives the partial file a chance to be
  // removed. OUT keeps its old content if the rename fails.
  std::filesystem::rename(part, target, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    throw Failure("cannot replace " + target);
  }
  return exit_ok;
}

// The options that choose records and columns, shared by list and export. It has to stand above
// the commands: they copy it through with() during start-up, and objects in one file are
// initialized from top to bottom.
const std::vector<OptionSpec> selection = {{"fields", true, false}, {"start", true, false},
                                           {"count", true, false},  {"deleted", true, false},
                                           {"where", true, false},  {"expr", true, true},
                                           {"tag", true, false},    {"index", true, false}};

// Takes its list by value and adds to that copy, so selection itself stays the same for the next
// command.
std::vector<OptionSpec> with(std::vector<OptionSpec> more) {
  more.insert(more.end(), selection.begin(), selection.end());
  return more;
}

}  // namespace

const Command command_list = {"list", "show records as a table, CSV or JSON", list_help,
                              with({{"format", true, false}}), run_list};
const Command command_export = {"export", "write records to a CSV or JSON file", export_help,
                                with({{"csv", false, false}, {"json", false, false}, {"output", true, false}}),
                                run_export};
// Does not use the shared selection: without --where, --expr, --start and --deleted, write_listing
// falls back to its defaults for them.
const Command command_seek = {"seek",
                              "find a key in a tag and show its record",
                              seek_help,
                              {{"tag", true, false}, {"index", true, false}, {"fields", true, false}, {"count", true, false}},
                              run_seek};

}  // namespace vexa_tool
