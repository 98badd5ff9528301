// vexa: the CSV reader.
#include "csv.h"

#include "tool.h"

namespace vexa_tool {

std::vector<CsvRow> csv_parse(const std::string &text) {
  std::vector<CsvRow> rows;
  size_t i = 0;
  long line = 1;
  // A UTF-8 byte order mark in front of the header is not part of the first name.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (i < text.size()) {
    if (text[i] == '\n' || text[i] == '\r') {  // an empty line
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++i;
      ++line;
      continue;
    }
    CsvRow row{line, {}};
    for (;;) {
      std::string cell;
      if (i < text.size() && text[i] == '"') {
        const long opened = line;
        for (++i;; ++i) {
          if (i >= text.size()) throw Failure("line " + std::to_string(opened) + ": a quoted field is not closed");
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              cell += '"';
              ++i;
              continue;
            }
            ++i;
            break;
          }
          if (text[i] == '\n') ++line;
          cell += text[i];
        }
        if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r')
          throw Failure("line " + std::to_string(line) + ": text after the closing quote of a field");
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') cell += text[i++];
      }
      row.cells.push_back(std::move(cell));
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      break;  // end of the line or of the text
    }
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
    ++line;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace vexa_tool
