// vexa: rows of cells written as an aligned table, as CSV or as JSON.
#ifndef VEXA_TOOL_OUTPUT_H
#define VEXA_TOOL_OUTPUT_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "values.h"

namespace vexa_tool {

enum class Format { table, csv, json };

// Parses "table", "csv" or "json"; UsageError otherwise.
Format format_named(const std::string &name);

// Receives the rows of one listing. The table is written by finish (its widths depend on every
// row); CSV and JSON are written as the rows come.
class RowWriter {
 public:
  virtual ~RowWriter() = default;
  virtual void row(const std::vector<Cell> &cells) = 0;
  // Ends the output; Failure when it could not be written.
  virtual void finish() = 0;
};

std::unique_ptr<RowWriter> make_writer(Format format, const std::vector<std::string> &columns, FILE *to);

}  // namespace vexa_tool

#endif
