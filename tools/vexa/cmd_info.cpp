// vexa info: the header of a data file and its fields.
#include <cstdio>
#include <memory>

#include "output.h"
#include "tags.h"
#include "tool.h"

namespace vexa_tool {
namespace {

// Reads a data file's header through the library and prints it as labelled lines, then a table of
// the fields and one table of tags for each open index file. The production index is opened after
// the fields have been written, so trouble with it costs just its own table. Warnings about it and
// about a file length that disagrees with the header are held back and go to standard error at the
// end, with the exit status still a success.
const char help[] =
    "usage: vexa info FILE [--index INDEX]\n"
    "\n"
    "Shows the header of the data file FILE (\".DBF\" is added when the name has no\n"
    "extension): the version byte, the date of the last update, the record count, the\n"
    "header and record lengths, whether a production index (.MDX) belongs to it, and\n"
    "its fields with their type, length and decimals. Then the tags of its production\n"
    "index, and of the index file INDEX when it is given: each with its key expression,\n"
    "its filter, whether it is unique or descending, and the type (C character, N\n"
    "numeric, D date) and length of its keys.\n";

// The high bit of the version byte tells of a memo file: 0x83 gives "with memo file" and 0x03 "no
// memo file".
std::string version_text(uint8_t version) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%02X (%s)", version, version & 0x80 ? "with memo file" : "no memo file");
  return text;
}

std::string update_text(const DATA4 *data) {
  // The year byte counts from 1900 and is unsigned: 128 is 2028, not 1772.
  char text[32];
  // Bytes 124, 3 and 7 give 2024-03-07. Nothing is checked, so a header with zeros shows
  // 1900-00-00. The casts keep bytes above 127 from turning negative.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1900 + static_cast<uint8_t>(data->update_year),
                static_cast<uint8_t>(data->update_month), static_cast<uint8_t>(data->update_day));
  return text;
}

// "" when the file's length holds the count records of its header (and no whole record more;
// a few bytes behind them, such as the end-of-file mark, are usual); else what disagrees.
std::string length_disagreement(DATA4 *data, int32_t count) {
  // A file too short is looked for first. What remains is a file with more whole records than the
  // header counts: 12 in the file against 10 in the header is reported, while a single byte behind
  // the tenth record is not.
  const std::string shortfall = cut_short(data, count);
  if (!shortfall.empty()) return shortfall;
  const int64_t whole = whole_records(data);
  if (whole > count)
    return "the file is longer than its header says: it holds " + std::to_string(whole) +
           " whole records, its header counts " + std::to_string(count);
  return "";
}

Cell number_cell(long value) { return Cell{CellKind::number, std::to_string(value)}; }
Cell text_cell(const std::string &text) { return Cell{CellKind::text, text}; }

// The tags of each open index file of data, as a table under the file's name.
void write_tags(DATA4 *data) {
  for (INDEX4 *index : index_files(data)) {
    // The library allocates the array and u4free must release it. The pointer does that on the
    // continue below and when a throw leaves the loop as well.
    const std::unique_ptr<TAG4INFO, void (*)(void *)> info(i4tag_info(index), u4free);
    if (!info) throw Failure("cannot describe the tags of " + index_file_name(index));
    const std::vector<TAG4 *> tags = tags_of(index);
    out("\nTags of " + index_file_name(index) + (tags.empty() ? ": none\n" : ":\n"));
    if (tags.empty()) continue;
    std::fflush(stdout);
    auto table =
        make_writer(Format::table, {"TAG", "KEY", "FILTER", "UNIQUE", "DESCENDING", "TYPE", "LENGTH"}, stdout);
    // Entry i of the array and tags[i] must be the same tag: the texts and flags come from the
    // first, the key type and length from the second.
    for (size_t i = 0; i < tags.size(); ++i) {
      const TAG4INFO &tag = info.get()[i];
      // The expression and filter can be null pointers, which become empty cells.
      table->row({text_cell(tag.name), text_cell(tag.expression ? tag.expression : ""),
                  text_cell(tag.filter ? tag.filter : ""), text_cell(tag.unique ? "yes" : "no"),
                  text_cell(tag.descending ? "yes" : "no"), text_cell(std::string(1, static_cast<char>(t4type(tags[i])))),
                  number_cell(tags[i]->header.key_len)});
    }
    table->finish();
  }
}

int run(const Args &args) {
  if (args.positional.size() != 1) throw UsageError("give one data file");
  const std::string &name = args.positional[0];
  Session session(true);
  DATA4 *data = session.open(name);
  int32_t count = d4reccount(data);
  session.check("cannot read the record count of " + name);

  const std::pair<const char *, std::string> lines[] = {
      {"File", name},
      {"Version", version_text(static_cast<uint8_t>(data->version))},
      {"Last update", update_text(data)},
      {"Records", std::to_string(count)},
      {"Header length", std::to_string(data->header_len) + " bytes"},
      {"Record length", std::to_string(d4record_width(data)) + " bytes"},
      {"Production index", data->has_mdx ? "yes" : "no"},
      {"Fields", std::to_string(d4num_fields(data))},
  };
  for (const auto &line : lines) {
    char label[32];
    // The colon joins the label before padding, so the values line up. "Production index:" is the
    // longest at 17 characters and keeps one blank before its value; a longer label would need a
    // wider column.
    std::snprintf(label, sizeof label, "%-18s", (std::string(line.first) + ":").c_str());
    out(label + line.second + "\n");
  }
  out("\n");
  std::fflush(stdout);

  auto table = make_writer(Format::table, {"#", "NAME", "TYPE", "LENGTH", "DECIMALS", "OFFSET"}, stdout);
  // The library numbers fields from 1, hence the start at 1 and the end that includes the field
  // count.
  for (int16_t j = 1; j <= d4num_fields(data); ++j) {
    FIELD4 *field = d4field_j(data, j);
    table->row({number_cell(j), text_cell(f4name(field)), text_cell(std::string(1, static_cast<char>(field->type))),
                number_cell(f4len(field)), number_cell(f4decimals(field)), number_cell(field->offset)});
  }
  table->finish();
  // An index that cannot be opened leaves the header and fields shown: a warning, not a failure.
  std::string index_warning;
  try {
    open_indexes(data, name, true, "");
  } catch (const Failure &failure) {
    index_warning = failure.what();
    // Clears the error the failed opening left in the library. Otherwise the calls that follow
    // would find it and fail for a reason that is not theirs.
    e4set(session.vexa(), 0);
  }
  // Outside the try on purpose: an INDEX the user asked for by name ends the command when it
  // cannot be opened.
  open_indexes(data, name, false, args.get("index"));
  write_tags(data);
  // Pushes the tables out before the warnings, so that on a terminal the warnings come last.
  std::fflush(stdout);
  const std::string disagreement = length_disagreement(data, count);
  if (!disagreement.empty()) std::fprintf(stderr, "vexa info: warning: %s: %s\n", name.c_str(), disagreement.c_str());
  if (!index_warning.empty()) std::fprintf(stderr, "vexa info: warning: %s\n", index_warning.c_str());
  return exit_ok;
}

}  // namespace

const Command command_info = {"info", "show the header, the fields and the tags of a data file", help,
                              {{"index", true, false}}, run};

}  // namespace vexa_tool
