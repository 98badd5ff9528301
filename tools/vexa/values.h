// vexa: field and expression values as cells, and their text in a table, in CSV and in JSON.
#ifndef VEXA_TOOL_VALUES_H
#define VEXA_TOOL_VALUES_H

#include <string>

#include "d4all.h"

namespace vexa_tool {

// A value ready for output. text holds: the characters as stored (text), a number in JSON
// form such as -12.5 (number), "true" or "false" (logical), YYYY-MM-DD (date); nothing for null
// (a blank number, date or logical).
enum class CellKind { null, text, number, logical, date };
struct Cell {
  CellKind kind = CellKind::null;
  std::string text;
};

// The value of field in the current record. Character text loses its trailing blanks; a memo
// field gives its text (memo_text).
Cell field_cell(FIELD4 *field);
// The whole memo text of the memo field in the current record; Failure when the memo file
// cannot give it.
std::string memo_text(FIELD4 *field);
// An evaluated expression result of the given type letter (C, N, n, D, d, L) and length.
Cell result_cell(const char *result, int len, int type);

// Right-aligned in a table (numbers).
bool cell_right_aligned(const Cell &cell);

// The cell as table text (UTF-8, control characters shown as "?"), as one CSV field (quoted
// when needed, bytes as stored) and as a JSON value (UTF-8; bytes that are not UTF-8 read as
// Windows-1252).
std::string table_text(const Cell &cell);
std::string csv_text(const Cell &cell);
std::string json_text(const Cell &cell);

// A CSV field for text: quoted, with doubled quotes, when it holds a comma, a quote, CR or LF.
std::string csv_quote(const std::string &text);
// A JSON string literal for text.
std::string json_quote(const std::string &text);
// Characters shown on a terminal for text: its UTF-8 code points.
size_t display_width(const std::string &utf8);

// The code points of text when it is well-formed UTF-8, else -1.
long utf8_length(const std::string &text);
// text for a message, in UTF-8 as table_text: control characters (a NUL byte, a line break)
// as escapes such as \0, \n or \x1b, so that nothing in a value cuts the message short.
std::string message_text(const std::string &text);

// A number text such as " -.5", "007" or "1.5E3" in JSON form ("-0.5", "7", "1.5e3"); "" when it
// is no number.
std::string number_text(const std::string &text);
// A double with up to 15 significant digits, in JSON form.
std::string double_text(double value);
// The date CCYYMMDD as YYYY-MM-DD; "" when it is not a date (eight digits that date4long takes).
std::string iso_date(const char *ccyymmdd);
// The date YYYY-MM-DD or YYYYMMDD as CCYYMMDD; "" when it is no date from the year 1 on (the
// year 0 is a date of the library's calendar, but other programs read dates from year 1 on).
std::string date_digits(const std::string &text);

}  // namespace vexa_tool

#endif
