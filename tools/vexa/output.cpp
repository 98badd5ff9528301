// vexa: the three output formats of record listings.
#include "output.h"

#include <algorithm>

#include "tool.h"

namespace vexa_tool {
namespace {

// Holds what the three formats share: a copy of the column names and the stream, which is not
// closed here.
class Writer : public RowWriter {
 public:
  Writer(const std::vector<std::string> &columns, FILE *to) : columns_(columns), to_(to) {}

 protected:
  // Written by length, so a zero byte inside the text does not cut it short. The result is left
  // for end() to check.
  void put(const std::string &text) { std::fwrite(text.data(), 1, text.size(), to_); }
  void end() {
    // The stream's error flag stays set after a failed write, so ferror catches an earlier failure
    // even if this last flush succeeds.
    if (std::fflush(to_) != 0 || std::ferror(to_)) throw Failure("cannot write the output");
  }
  std::vector<std::string> columns_;
  FILE *to_;
};

// Columns two blanks apart, numbers right-aligned, a rule under the names.
class TableWriter : public Writer {
 public:
  using Writer::Writer;
  // Nothing is written yet: texts and alignments are kept until finish, so memory grows with the
  // number of rows.
  void row(const std::vector<Cell> &cells) override {
    std::vector<std::string> texts;
    for (const Cell &cell : cells) texts.push_back(table_text(cell));
    rows_.push_back(std::move(texts));
    std::vector<bool> right;
    for (const Cell &cell : cells) right.push_back(cell_right_aligned(cell));
    right_.push_back(std::move(right));
  }
  void finish() override {
    // Each width starts from the column's name and grows to its widest cell. Cells beyond the
    // named columns are ignored.
    std::vector<size_t> width;
    for (const std::string &name : columns_) width.push_back(display_width(name));
    for (const auto &texts : rows_)
      for (size_t c = 0; c < texts.size() && c < width.size(); ++c)
        width[c] = std::max(width[c], display_width(texts[c]));
    // One right-aligned cell is enough to align its whole column to the right, the name included.
    std::vector<bool> right_column(columns_.size(), false);
    for (const auto &right : right_)
      for (size_t c = 0; c < right.size() && c < right_column.size(); ++c)
        if (right[c]) right_column[c] = true;
    line(columns_, width, right_column);
    std::vector<std::string> rule;
    for (size_t w : width) rule.push_back(std::string(w, '-'));
    line(rule, width, right_column);
    for (const auto &texts : rows_) line(texts, width, right_column);
    end();
  }

 private:
  void line(const std::vector<std::string> &texts, const std::vector<size_t> &width, const std::vector<bool> &right) {
    std::string text;
    for (size_t c = 0; c < texts.size() && c < width.size(); ++c) {
      // Padding counts display width, not bytes. The min keeps the unsigned subtraction from
      // wrapping below zero. A right-aligned "42" in a column of width 6 gets four blanks in
      // front.
      std::string pad(width[c] - std::min(width[c], display_width(texts[c])), ' ');
      if (c > 0) text += "  ";
      text += right[c] ? pad + texts[c] : texts[c] + pad;
    }
    // On a line of blanks alone find_last_not_of returns npos, and npos + 1 is 0, so the whole
    // text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    put(text + "\n");
  }
  std::vector<std::vector<std::string>> rows_;
  std::vector<std::vector<bool>> right_;
};

class CsvWriter : public Writer {
 public:
  // The header is written on construction, so a listing without rows still has one.
  CsvWriter(const std::vector<std::string> &columns, FILE *to) : Writer(columns, to) {
    std::string text;
    for (size_t c = 0; c < columns_.size(); ++c) text += (c ? "," : "") + csv_quote(columns_[c]);
    put(text + "\n");
  }
  void row(const std::vector<Cell> &cells) override {
    std::string text;
    for (size_t c = 0; c < cells.size(); ++c) text += (c ? "," : "") + csv_text(cells[c]);
    put(text + "\n");
  }
  void finish() override { end(); }
};

// An array of objects, one record per line.
class JsonWriter : public Writer {
 public:
  using Writer::Writer;
  void row(const std::vector<Cell> &cells) override {
    // The separator goes before a record, since no row knows whether it is the last. The first
    // opens the array; later ones begin with a comma and a new line.
    std::string text = rows_++ ? ",\n  {" : "[\n  {";
    for (size_t c = 0; c < cells.size() && c < columns_.size(); ++c)
      text += (c ? ", " : "") + json_quote(columns_[c]) + ": " + json_text(cells[c]);
    put(text + "}");
  }
  void finish() override {
    // With no rows the opening bracket was never written, so the empty array is written whole.
    put(rows_ ? "\n]\n" : "[]\n");
    end();
  }

 private:
  long rows_ = 0;
};

}  // namespace

Format format_named(const std::string &name) {
  if (name == "table") return Format::table;
  if (name == "csv") return Format::csv;
  if (name == "json") return Format::json;
  throw UsageError("unknown format \"" + name + "\" (table, csv or json)");
}

std::unique_ptr<RowWriter> make_writer(Format format, const std::vector<std::string> &columns, FILE *to) {
  // Table is the default case, so every path returns a writer.
  switch (format) {
    case Format::csv: return std::make_unique<CsvWriter>(columns, to);
    case Format::json: return std::make_unique<JsonWriter>(columns, to);
    default: return std::make_unique<TableWriter>(columns, to);
  }
}

}  // namespace vexa_tool
