// vexa: turning stored field text and expression results into output text.
#include "values.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tool.h"

namespace vexa_tool {
namespace {

// Code points of the bytes 80 to 9F in Windows-1252; the five unassigned bytes keep their value.
const unsigned short cp1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void put_utf8(std::string &to, unsigned code) {
  if (code < 0x80) {
    to += static_cast<char>(code);
  } else if (code < 0x800) {
    to += static_cast<char>(0xC0 | (code >> 6));
    to += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    to += static_cast<char>(0xE0 | (code >> 12));
    to += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    to += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t utf8_sequence(const std::string &text, size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t len = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  unsigned char second = static_cast<unsigned char>(text[i + 1]);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second >= 0x90))
    return 0;  // overlong forms, surrogates and code points above 10FFFF
  return len;
}

// text as UTF-8: well-formed sequences stay, other bytes are read as Windows-1252. Control
// characters go through control(to, byte).
template <class Control>
std::string to_utf8(const std::string &text, Control control) {
  std::string result;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      control(result, c);
      ++i;
    } else if (c < 0x80) {
      result += static_cast<char>(c);
      ++i;
    } else if (size_t len = utf8_sequence(text, i)) {
      result.append(text, i, len);
      i += len;
    } else {
      put_utf8(result, c < 0xA0 ? cp1252_high[c - 0x80] : c);
      ++i;
    }
  }
  return result;
}

// A control character as a backslash escape: \n, \r and \t, any other its code in format.
void escape_control(std::string &to, unsigned char c, const char *format) {
  switch (c) {
    case '\n': to += "\\n"; break;
    case '\r': to += "\\r"; break;
    case '\t': to += "\\t"; break;
    default: {
      char escape[8];
      std::snprintf(escape, sizeof escape, format, c);
      to += escape;
    }
  }
}

std::string rtrim(const char *text, size_t len) {
  while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\0')) --len;
  return std::string(text, len);
}

Cell make(CellKind kind, std::string text) { return Cell{kind, std::move(text)}; }

Cell number_cell(const std::string &stored) {
  if (stored.find_first_not_of(' ') == std::string::npos) return {};
  std::string number = number_text(stored);
  // Text that is no number (such as the asterisks of an overflow) is shown as it stands.
  return number.empty() ? make(CellKind::text, rtrim(stored.data(), stored.size())) : make(CellKind::number, number);
}

Cell date_cell(const char *stored) {
  if (std::strspn(stored, " ") >= 8) return {};
  std::string iso = iso_date(stored);
  return iso.empty() ? make(CellKind::text, rtrim(stored, 8)) : make(CellKind::date, iso);
}

// A logical field: null while unset (blank, "?" or NUL), else true or false as the library
// reads it (f4true).
Cell logical_cell(FIELD4 *field) {
  const char c = f4char(field);
  if (c == ' ' || c == '?' || c == '\0') return {};
  return make(CellKind::logical, f4true(field) ? "true" : "false");
}

}  // namespace

std::string memo_text(FIELD4 *field) {
  const char *text = f4memo_ptr(field);
  if (text == nullptr) {
    DATA4 *data = f4data(field);
    throw Failure("cannot read the memo text of the field " + std::string(f4name(field)) + " of record " +
                  std::to_string(d4recno(data)) + " from the memo file of " + std::string(data->file.name));
  }
  return std::string(text, f4memo_len_long(field));
}

Cell field_cell(FIELD4 *field) {
  const char *stored = f4ptr(field);
  const uint16_t len = f4len(field);
  // Shown as what the field is in an expression: numeric, date and logical fields by value.
  const FIELD4TYPE *rule = d4field_type_rule(field->type);
  if (field->memo) return make(CellKind::text, memo_text(field));
  switch (rule && !rule->memo ? rule->expr_type : 0) {
    case 'N': return number_cell(std::string(stored, len));
    case 'D':
      if (len == 8) return date_cell(stored);
      break;
    case 'L':
      if (len >= 1) return logical_cell(field);
      break;
  }
  return make(CellKind::text, rtrim(stored, len));
}

Cell result_cell(const char *result, int len, int type) {
  if (!result || len < 0) return {};
  double value = 0;
  switch (type) {
    case 'C': return make(CellKind::text, rtrim(result, static_cast<size_t>(len)));
    case 'N': return number_cell(std::string(result, static_cast<size_t>(len)));
    case 'D': return len >= 8 ? date_cell(result) : Cell{};
    case 'L': {
      int16_t flag = 0;
      std::memcpy(&flag, result, sizeof flag);
      return make(CellKind::logical, flag ? "true" : "false");
    }
    case 'n':
      std::memcpy(&value, result, sizeof value);
      if (!std::isfinite(value)) return make(CellKind::text, std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf");
      return make(CellKind::number, double_text(value));
    case 'd': {
      std::memcpy(&value, result, sizeof value);
      if (!std::isfinite(value) || value < 1 || value > 1e8) return {};
      char date[9] = {0};
      date4assign(date, static_cast<int32_t>(value));
      return date_cell(date);
    }
  }
  return make(CellKind::text, rtrim(result, static_cast<size_t>(len)));
}

bool cell_right_aligned(const Cell &cell) { return cell.kind == CellKind::number; }

std::string table_text(const Cell &cell) {
  return to_utf8(cell.text, [](std::string &to, unsigned char) { to += '?'; });
}

std::string csv_text(const Cell &cell) { return cell.kind == CellKind::text ? csv_quote(cell.text) : cell.text; }

std::string json_text(const Cell &cell) {
  switch (cell.kind) {
    case CellKind::null: return "null";
    case CellKind::number: case CellKind::logical: return cell.text;
    default: return json_quote(cell.text);
  }
}

std::string csv_quote(const std::string &text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string json_quote(const std::string &text) {
  // Quotes and backslashes first: they are plain bytes in UTF-8 and in Windows-1252 alike.
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return "\"" + to_utf8(escaped, [](std::string &to, unsigned char c) { escape_control(to, c, "\\u%04x"); }) + "\"";
}

size_t display_width(const std::string &utf8) {
  size_t width = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  return width;
}

long utf8_length(const std::string &text) {
  long count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else if (size_t len = utf8_sequence(text, i)) {
      i += len;
    } else {
      return -1;
    }
  }
  return count;
}

std::string message_text(const std::string &text) {
  return to_utf8(text, [](std::string &to, unsigned char c) {
    if (c == '\0')
      to += "\\0";
    else
      escape_control(to, c, "\\x%02x");
  });
}

std::string number_text(const std::string &text) {
  size_t i = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  if (i == std::string::npos) return "";
  std::string sign;
  if (text[i] == '-' || text[i] == '+') {
    if (text[i] == '-') sign = "-";
    ++i;
  }
  std::string whole, fraction, exponent;
  bool point = false;
  for (; i <= end && (text[i] != 'e' && text[i] != 'E'); ++i) {
    char c = text[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      (point ? fraction : whole) += c;
    } else {
      return "";
    }
  }
  if (whole.empty() && fraction.empty()) return "";
  if (i <= end) {  // an exponent: e, an optional sign, digits
    exponent = "e";
    if (++i <= end && (text[i] == '-' || text[i] == '+')) exponent += text[i++];
    if (i > end) return "";
    for (; i <= end; ++i) {
      if (text[i] < '0' || text[i] > '9') return "";
      exponent += text[i];
    }
  }
  size_t nonzero = whole.find_first_not_of('0');
  whole = nonzero == std::string::npos ? "0" : whole.substr(nonzero);
  return sign + whole + (fraction.empty() ? "" : "." + fraction) + exponent;
}

std::string double_text(double value) {
  // 15 significant digits: all that a double carries reliably, so 113 * 128.7 shows as 14543.1.
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", value == 0 ? 0.0 : value);
  return text;
}

std::string iso_date(const char *ccyymmdd) {
  // The standard form is eight digits; the library says whether they are a date.
  for (int k = 0; k < 8; ++k)
    if (ccyymmdd[k] < '0' || ccyymmdd[k] > '9') return "";
  if (date4long(ccyymmdd) <= 0) return "";
  const std::string d(ccyymmdd, 8);
  return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
}

std::string date_digits(const std::string &text) {
  std::string digits = text;
  if (digits.size() == 10 && digits[4] == '-' && digits[7] == '-')
    digits = digits.substr(0, 4) + digits.substr(5, 2) + digits.substr(8, 2);
  if (digits.size() != 8 || iso_date(digits.c_str()).empty() || date4year(digits.c_str()) < 1) return "";
  return digits;
}

}  // namespace vexa_tool
