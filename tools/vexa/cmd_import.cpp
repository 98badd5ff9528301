// vexa import: records appended to a data file from CSV.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "csv.h"
#include "progress.h"
#include "tags.h"
#include "tool.h"
#include "values.h"

namespace vexa_tool {
namespace {

const char help[] =
    "usage: vexa import FILE --csv IN\n"
    "\n"
    "Appends the rows of the CSV file IN (\"-\" reads standard input) to the data file\n"
    "FILE. The first row names the fields; the columns may come in any order and any\n"
    "letter case, fields without a column stay blank, and a column that names no field\n"
    "is an error. A column \"_deleted\" (as written by vexa export --deleted show) marks\n"
    "the records whose value is true as deleted.\n"
    "\n"
    "Values: character text as it stands (longer than the field is an error); numbers\n"
    "such as -12.5 or 1e3, rounded to the field's decimals (too wide for the field, or\n"
    "more than 15 significant digits, is an error); dates as YYYY-MM-DD or YYYYMMDD;\n"
    "logicals as true/false, T/F, Y/N, yes/no or 1/0. An empty value leaves the field\n"
    "blank; memo fields take any text up to 65,535 bytes. Every row is checked before the first\n"
    "record is appended, so a bad file adds nothing.\n"
    "\n"
    "Long imports show a progress bar on standard error when it is a terminal.\n";

const char deleted_column[] = "_deleted";

// A value that its field cannot take; the import names its line and column.
struct BadValue : Failure {
  using Failure::Failure;
};

std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char past ASCII can have; the cast to
  // unsigned char avoids that.
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads a logical value: 1 true, 0 false, -1 blank; throws BadValue with the reason otherwise.
int logical_value(const std::string &value) {
  const std::string word = lower(trim(value));
  for (const char *yes : {"t", "true", "y", "yes", "1"})
    if (word == yes) return 1;
  for (const char *no : {"f", "false", "n", "no", "0"})
    if (word == no) return 0;
  // dBASE files use ? for a logical value that was not set, so it counts as blank like an empty
  // text.
  if (word.empty() || word == "?") return -1;
  // A BadValue holds just the end of a sentence; run puts the line, the column and the value in
  // front of it.
  throw BadValue("is not a logical value (true or false)");
}

std::string number_for(FIELD4 *field, const std::string &value) {
  const std::string text = trim(value);
  // strtod would also take "inf", "nan" and hexadecimal numbers; limiting the characters first
  // keeps those out.
  if (text.find_first_not_of("+-.0123456789eE") != std::string::npos)
    throw BadValue("is not a number");
  char *end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  // Text left over, as in "1-2", shows at end, and a number too large, such as 1e999, comes back
  // infinite.
  if (*end != '\0' || !std::isfinite(number)) throw BadValue("is not a number");
  std::string digits;
  // Significant digits are counted on the part before the exponent, without leading and trailing
  // zeros: "-0012.500e3" gives "0012500", then "12500", then "125", so three. A zero leaves no
  // digits and passes.
  for (char c : text.substr(0, text.find_first_of("eE"))) 
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  digits.erase(0, digits.find_first_not_of('0'));
  digits.erase(digits.find_last_not_of('0') + 1);
  if (digits.size() > 15)
    throw BadValue("has more than 15 significant digits, more than a number field keeps");
  // The text is made at the full width of the field. An asterisk in it means that the number did
  // not fit.
  std::string stored(f4len(field), ' ');
  c4dtoa45(number, stored.data(), static_cast<int16_t>(stored.size()), f4decimals(field));
  if (stored.find('*') != std::string::npos)
    throw BadValue("does not fit the field (" + std::to_string(f4len(field)) + " characters, " +
                   std::to_string(f4decimals(field)) + " decimals)");
  return stored;
}

std::string date_for(const std::string &value) {
  const std::string digits = date_digits(trim(value));
  if (digits.empty()) throw BadValue("is not a date (YYYY-MM-DD)");
  return digits;
}

// Why value does not fit a character field of len bytes. Lengths count bytes: a UTF-8 letter
// past ASCII takes two to four of them.
std::string too_long(const std::string &value, uint16_t len) {
  // A negative length stands for bytes that are not UTF-8, and the message then speaks of bytes
  // alone. "Zoë" has 3 characters in 4 bytes and gets the middle message when it is too long.
  const long characters = utf8_length(value);
  const std::string bytes = std::to_string(value.size()), holds = std::to_string(len);
  if (characters == static_cast<long>(value.size())) return "has " + bytes + " characters, the field holds " + holds;
  if (characters >= 0)
    return "has " + std::to_string(characters) + " characters in " + bytes + " bytes of UTF-8, the field holds " +
           holds + " bytes";
  return "has " + bytes + " bytes, the field holds " + holds;
}

// The text to store for value in field ("" leaves the field blank), by what the field is in an
// expression; throws BadValue with the reason.
std::string stored_text(FIELD4 *field, const std::string &value) {
  const FIELD4TYPE *rule = d4field_type_rule(field->type);
  if (rule && rule->memo) {
    // Memo texts are kept as they stand, blanks included.
    if (value.size() > 65535) throw BadValue(too_long(value, 65535));
    return value;
  }
  // Outside memo fields, a value of blanks alone counts as no value and is not checked further.
  if (trim(value).empty()) return "";
  // The choice goes by the kind of value the type has in an expression, so types of the same kind
  // share their conversion. A type without a rule gives 0 and ends in the default.
  switch (rule && !rule->memo ? rule->expr_type : 0) {
    case 'C':
      if (value.size() > f4len(field)) throw BadValue(too_long(value, f4len(field)));
      return value;
    case 'N': return number_for(field, value);
    case 'D': return date_for(value);
    case 'L': {
      int flag = logical_value(value);
      return flag < 0 ? "" : flag ? "T" : "F";
    }
    default:
      throw BadValue(std::string("cannot be imported into a field of type ") +
                     static_cast<char>(field->type));
  }
}

std::string append_failure(DATA4 *data, const std::string &name, int16_t rc) {
  // The two expected refusals get a message of their own; other failures get a general one, with
  // the shortfall added when cut_short finds one.
  if (rc == stat4_locked) return name + " is locked by another program";
  if (rc == stat4_unique) return "a unique index key of " + name + " refused the record";
  // A file cut short is refused: a record appended behind the missing ones would be lost.
  int32_t count;
  {
    ErrorAside pending(data->vexa);
    count = d4reccount(data);
  }
  const std::string shortfall = count > 0 ? cut_short(data, count) : "";
  return "cannot append to " + name + (shortfall.empty() ? "" : ": " + shortfall);
}

std::string read_input(const std::string &in) {
  std::ostringstream text;
  if (in == "-") {
    // Copying an empty input sets the failure state of text, which is not tested, so the function
    // returns an empty string here.
    text << std::cin.rdbuf();
    if (std::cin.bad()) throw Failure("cannot read standard input");
    return text.str();
  }
  std::error_code ec;
  // Some platforms open a folder as a stream without complaint, so this is tested first.
  if (std::filesystem::is_directory(in, ec)) throw Failure(in + " is a folder, not a CSV file");
  // Binary mode hands the bytes to csv_parse as they are, line ends included.
  std::ifstream file(in, std::ios::binary);
  if (!file) throw Failure("cannot open " + in);
  text << file.rdbuf();
  if (file.bad()) throw Failure("cannot read " + in);
  return text.str();
}

int run(const Args &args) {
  if (args.positional.size() != 1) throw UsageError("give one data file");
  if (!args.has("csv")) throw UsageError("give the CSV file with --csv IN");
  const std::string &name = args.positional[0];
  const std::string in = args.get("csv");

  Session session(false);
  DATA4 *data = session.open(name);
  // Records appended past a production index that is not open would be missing from it.
  if (data->has_mdx && l4first(&data->indexes) == nullptr)
    throw Failure(name + " has a production index (.MDX) that was not opened; nothing was imported");
  // The whole input is held in memory because the rows are gone through twice, once to check and
  // once to append.
  std::vector<CsvRow> rows = csv_parse(read_input(in));
  if (rows.empty()) throw Failure(in + " has no header row");

  // Columns: a field each, or nullptr for the deletion column.
  std::vector<FIELD4 *> columns;
  // Headings without a field are gathered, so that one message names all of them.
  std::string unknown;
  // Stays -1 without a deletion column, and then no column index equals it.
  int deleted_at = -1;
  for (const std::string &heading : rows[0].cells) {
    FIELD4 *field = field_named(data, heading);
    // A second "_deleted" column fails the deleted_at test and, having no field, is reported as
    // unknown.
    if (lower(trim(heading)) == deleted_column && deleted_at < 0) {
      deleted_at = static_cast<int>(columns.size());
    } else if (!field) {
      unknown += (unknown.empty() ? "" : ", ") + ("\"" + message_text(heading) + "\"");
    } else {
      for (FIELD4 *earlier : columns)
        if (earlier == field) throw Failure(in + ": the column " + f4name(field) + " is given twice");
    }
    // Added for every heading, even an unknown one, so that columns[c] and cells[c] keep the same
    // index.
    columns.push_back(field);
  }
  if (!unknown.empty()) throw Failure(in + ": no field for the column(s) " + unknown + " (fields of " + name + ": " + field_names(data) + ")");

  // Every value is checked and turned into its stored text before anything is appended.
  for (size_t r = 1; r < rows.size(); ++r) {
    CsvRow &row = rows[r];
    if (row.cells.size() != columns.size())
      throw Failure(in + " line " + std::to_string(row.line) + ": " + std::to_string(row.cells.size()) +
                    " values, the header has " + std::to_string(columns.size()));
    for (size_t c = 0; c < columns.size(); ++c) {
      try {
        // The converted text replaces the cell in place. The appending loop below therefore reads
        // stored texts, where any non-empty text in the deletion column means deleted; a blank
        // flag counts as not deleted.
        if (static_cast<int>(c) == deleted_at)
          row.cells[c] = logical_value(row.cells[c]) == 1 ? "*" : "";
        else
          row.cells[c] = stored_text(columns[c], row.cells[c]);
      } catch (const BadValue &why) {
        // The cell still holds the original value here, because a conversion that throws assigns
        // nothing.
        throw Failure(in + " line " + std::to_string(row.line) + ", column " +
                      message_text(rows[0].cells[c]) + ": \"" + message_text(row.cells[c]) + "\" " +
                      why.what());
      }
    }
  }

  const long total = static_cast<long>(rows.size()) - 1;
  {
    Progress progress("importing", total);
    // Row 0 is the header, so r is both the index into rows and the number of the record being
    // added, and r - 1 records are already in the file if this one fails.
    for (long r = 1; r <= total; ++r) {
      progress.step(r);
      const CsvRow &row = rows[r];
      const std::string where = " (line " + std::to_string(row.line) + " of " + in + "; " + std::to_string(r - 1) +
                                " records were added before it)";
      if (int16_t rc = d4append_start(data, 0)) throw Failure(append_failure(data, name, rc) + where);
      // Clears the buffer for the fields that have no column and for the empty values skipped
      // below.
      d4blank(data);
      for (size_t c = 0; c < columns.size(); ++c) {
        const std::string &text = row.cells[c];
        if (static_cast<int>(c) == deleted_at) {
          if (!text.empty()) d4delete(data);
        } else if (columns[c]->memo) {
          // Memo texts are assigned even when empty. The limit of 65535 bytes checked in
          // stored_text is what lets the size fit 16 bits.
          if (f4memo_assign_n(columns[c], text.data(), static_cast<uint16_t>(text.size())) != 0)
            throw Failure("cannot hold the memo text of " + std::string(f4name(columns[c])) + where);
        } else if (!text.empty()) {
          f4assign_n(columns[c], text.data(), static_cast<uint16_t>(text.size()));
        }
      }
      if (int16_t rc = d4append(data)) throw Failure(append_failure(data, name, rc) + where);
    }
  }
  // Read while the file is still open, for the total in the message after the close.
  const int32_t count = d4reccount(data);
  session.close(data, "cannot close " + name);
  out("imported " + std::to_string(total) + (total == 1 ? " record" : " records") + " into " + name + " (" +
      std::to_string(count) + " in all)\n");
  return exit_ok;
}

}  // namespace

const Command command_import = {"import", "append records from a CSV file", help, {{"csv", true, false}}, run};

}  // namespace vexa_tool
