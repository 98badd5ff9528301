// vexa create: a new, empty data file from field descriptions.
#include <cstdlib>

#include "tool.h"

namespace vexa_tool {
namespace {

// The types and their rules come from the library's table of field types.
std::string type_lines() {
  // Rows for the ordinary types collect in lines, while the letters of memo types collect in memo,
  // so that the memo types share a single row at the end.
  std::string lines, memo;
  // A row whose type is 0 ends the table; the walk relies on it, as no count is passed.
  for (const FIELD4TYPE *rule = d4field_type_rules(); rule->type != 0; ++rule) {
    const std::string letter(1, static_cast<char>(rule->type));
    if (rule->memo) {
      memo += (memo.empty() ? "" : " and ") + letter;
      continue;
    }
    lines += "  " + letter + "  " + rule->meaning;
    if (rule->len_min == rule->len_max) {
      lines += " (length " + std::to_string(rule->len_max) + ")";
    } else {
      lines += ", LENGTH " + std::to_string(rule->len_min) + " to " + std::to_string(rule->len_max);
      if (rule->expr_type == 'C') lines += " bytes (UTF-8 letters past ASCII take 2 to 4)";
    }
    // The rule's decimals is the part of LENGTH that decimals cannot use: with a value of 2, a
    // LENGTH of 10 leaves room for up to 8. parse_field tests the same margin.
    if (rule->decimals) lines += ", DECIMALS 0 or up to LENGTH - " + std::to_string(rule->decimals);
    lines += "\n";
  }
  return lines + "  " + memo + "  memo texts (length 10: the block number of the text in the memo file)\n" +
         "A file with memo fields gets its memo file (.DBT, 512-byte blocks) beside it.\n";
}

// "C, N, F, D, L, M or G": the letters of the types whose rows pass keep, the last joined by
// the word last.
template <class Keep>
std::string type_letters(const char *last, Keep keep) {
  std::vector<std::string> letters;
  for (const FIELD4TYPE *rule = d4field_type_rules(); rule->type != 0; ++rule)
    if (keep(*rule)) letters.push_back(std::string(1, static_cast<char>(rule->type)));
  std::string text;
  for (size_t i = 0; i < letters.size(); ++i) {
    // Looking one letter ahead picks the separator: C, N and F with last "or" become "C, N or F",
    // and a single letter gets none.
    if (i > 0) text += i + 1 < letters.size() ? std::string(", ") : std::string(" ") + last + " ";
    text += letters[i];
  }
  return text;
}

// Built at program start because type_lines() reads the library's table. command_create keeps the
// pointer from help.c_str(), so this string has to be defined above it and stay unchanged.
const std::string help =
    "usage: vexa create FILE NAME:TYPE[:LENGTH[:DECIMALS]] ... [--replace]\n"
    "\n"
    "Creates the empty data file FILE (\".DBF\" is added when the name has no extension)\n"
    "with the fields given in record order. A name has up to 10 letters, digits and\n"
    "underscores and begins with a letter. Types:\n" +
    type_lines() +
    "An existing file is not replaced unless --replace is given.\n"
    "\n"
    "Example: vexa create people.dbf NAME:C:30 AGE:N:3 SALARY:N:10:2 BORN:D ACTIVE:L\n";

int whole_number(const std::string &text, const std::string &spec) {
  char *end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // strtol leaves end at the terminator for an empty text too, hence the separate test. A number
  // too big for long comes back as the largest long and fails the upper bound.
  if (text.empty() || *end != '\0' || value < 0 || value > 65535)
    throw UsageError("\"" + text + "\" in " + spec + " is not a length");
  return static_cast<int>(value);
}

// The rows that run hands to the library point into name, so a FieldSpec has to outlive them.
struct FieldSpec {
  std::string name;
  char type;
  int len;
  int dec;
};

FieldSpec parse_field(const std::string &spec) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The loop cuts before each colon and the rest is added after it: "AGE:N:3" gives three parts,
  // and "AGE:N:" also three, the last one empty and refused by whole_number.
  for (size_t colon; (colon = spec.find(':', start)) != std::string::npos; start = colon + 1)
    parts.push_back(spec.substr(start, colon - start));
  parts.push_back(spec.substr(start));
  if (parts.size() < 2 || parts.size() > 4) throw UsageError("\"" + spec + "\" is not NAME:TYPE[:LENGTH[:DECIMALS]]");

  // Upper case from here on, so that run finds "age" and "AGE" to be the same field.
  FieldSpec field{upper(parts[0]), 0, 0, 0};
  if (!d4field_name_valid(field.name.c_str()))
    throw UsageError("\"" + parts[0] + "\" is not a field name (up to 10 letters, digits and _, first a letter)");

  const FIELD4TYPE *rule =
      parts[1].size() == 1 ? d4field_type_rule(static_cast<unsigned char>(parts[1][0])) : nullptr;
  if (!rule)
    throw UsageError("\"" + parts[1] + "\" in " + spec + " is not a field type (" +
                     type_letters("or", [](const FIELD4TYPE &) { return true; }) + ")");
  field.type = static_cast<char>(rule->type);
  const std::string letter(1, field.type);

  const bool one_length = rule->len_min == rule->len_max;
  // A missing length becomes the type's single length, or 0 where the type has a range; that 0
  // then goes through the range check like a given length.
  field.len = parts.size() > 2 ? whole_number(parts[2], spec) : one_length ? rule->len_max : 0;
  if (one_length && field.len != rule->len_max)
    throw UsageError("a field of type " + letter + " has length " + std::to_string(rule->len_max));
  if (field.len < rule->len_min || field.len > rule->len_max)
    throw UsageError(spec + ": the length of a field of type " + letter + " is " +
                     std::to_string(rule->len_min) + " to " + std::to_string(rule->len_max));

  if (parts.size() > 3) {
    if (!rule->decimals)
      throw UsageError(spec + ": only " +
                       type_letters("and", [](const FIELD4TYPE &r) { return r.decimals != 0; }) +
                       " fields have decimals");
    field.dec = whole_number(parts[3], spec);
    // With a rule margin of 2, N:10:2 passes as 2 is not above 8, while N:3:2 fails as 2 is above
    // 1, and the message asks for a length of 4. Zero decimals fit any length.
    if (field.dec > 0 && field.dec > field.len - rule->decimals)
      throw UsageError(spec + ": " + std::to_string(field.dec) +
                       " decimals need a length of at least " +
                       std::to_string(field.dec + rule->decimals));
  }
  return field;
}

int run(const Args &args) {
  if (args.positional.size() < 2) throw UsageError("give the file name and at least one field");
  const std::string &name = args.positional[0];
  // The field descriptions are parsed before the session starts, so a mistake in the last one
  // still leaves the disk untouched.
  std::vector<FieldSpec> specs;
  for (size_t i = 1; i < args.positional.size(); ++i) {
    FieldSpec spec = parse_field(args.positional[i]);
    for (const FieldSpec &earlier : specs)
      if (earlier.name == spec.name) throw UsageError("the field " + spec.name + " is given twice");
    specs.push_back(spec);
  }
  // The rows borrow the name buffers inside specs. They are built once specs is complete, since a
  // later push_back could move the strings and leave the pointers dangling.
  std::vector<FIELD4INFO> rows;
  for (FieldSpec &spec : specs)
    rows.push_back(FIELD4INFO{spec.name.data(), static_cast<int16_t>(spec.type), static_cast<int16_t>(spec.len),
                              static_cast<int16_t>(spec.dec)});

  Session session(false);
  // The library finds the file in any letter case: p.dbf names an existing P.DBF.
  if (!args.has("replace") && session.exists(name))
    throw Failure("cannot create " + name + ": it exists (--replace replaces it)");
  DATA4 *data = session.create(name, rows, args.has("replace"));
  // The field count and record width are read while data is still open; the message goes out after
  // the close.
  const int16_t n_fields = d4num_fields(data);
  const std::string summary = name + ": " + std::to_string(n_fields) + (n_fields == 1 ? " field" : " fields") +
                              ", record length " + std::to_string(d4record_width(data)) + " bytes\n";
  session.close(data, "cannot close " + name);
  out("created " + summary);
  return exit_ok;
}

}  // namespace

const Command command_create = {"create",
                                "create an empty data file with the given fields",
                                help.c_str(),
                                {{"replace", false, false}},
                                run};

}  // namespace vexa_tool
