// vexa: reading CSV text (RFC 4180: quoted fields with doubled quotes, CR LF or LF lines).
#ifndef VEXA_TOOL_CSV_H
#define VEXA_TOOL_CSV_H

#include <string>
#include <vector>

namespace vexa_tool {

struct CsvRow {
  long line;  // line number where the row begins, counting from 1
  std::vector<std::string> cells;
};

// Splits text into rows. Empty lines are skipped. Failure on a quote left open or text after
// a closing quote, naming the line.
std::vector<CsvRow> csv_parse(const std::string &text);

}  // namespace vexa_tool

#endif
