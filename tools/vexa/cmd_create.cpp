// vexa create: a new, empty data file from field descriptions.
#include <cctype>
#include <cstdlib>

#include "tool.h"

namespace vexa_tool {
namespace {

const char help[] =
    "usage: vexa create FILE NAME:TYPE[:LENGTH[:DECIMALS]] ... [--replace]\n"
    "\n"
    "Creates the empty data file FILE (\".DBF\" is added when the name has no extension)\n"
    "with the fields given in record order. A name has up to 10 letters, digits and\n"
    "underscores and begins with a letter. Types:\n"
    "  C  character, LENGTH 1 to 32767 bytes (UTF-8 letters past ASCII take 2 to 4)\n"
    "  N  numeric, LENGTH 1 to 20, DECIMALS 0 or up to LENGTH - 2\n"
    "  F  floating, as N\n"
    "  D  date (length 8)\n"
    "  L  logical (length 1)\n"
    "Memo fields (M) cannot be created yet: vexa does not write memo (.DBT) files.\n"
    "An existing file is not replaced unless --replace is given.\n"
    "\n"
    "Example: vexa create people.dbf NAME:C:30 AGE:N:3 SALARY:N:10:2 BORN:D ACTIVE:L\n";

struct TypeRule {
  char letter;
  int fixed_len;  // 0: the length is given
  int max_len;
  bool decimals;
};
const TypeRule type_rules[] = {
    {'C', 0, 32767, false}, {'N', 0, 20, true}, {'F', 0, 20, true}, {'D', 8, 8, false},
    {'L', 1, 1, false},     {'M', 10, 10, false}, {'G', 10, 10, false},
};

int whole_number(const std::string &text, const std::string &spec) {
  char *end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > 65535)
    throw UsageError("\"" + text + "\" in " + spec + " is not a length");
  return static_cast<int>(value);
}

struct FieldSpec {
  std::string name;
  char type;
  int len;
  int dec;
};

FieldSpec parse_field(const std::string &spec) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t colon; (colon = spec.find(':', start)) != std::string::npos; start = colon + 1)
    parts.push_back(spec.substr(start, colon - start));
  parts.push_back(spec.substr(start));
  if (parts.size() < 2 || parts.size() > 4) throw UsageError("\"" + spec + "\" is not NAME:TYPE[:LENGTH[:DECIMALS]]");

  FieldSpec field{upper(parts[0]), 0, 0, 0};
  bool name_ok = !field.name.empty() && field.name.size() <= 10 && std::isalpha(static_cast<unsigned char>(field.name[0]));
  for (char c : field.name) name_ok = name_ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  if (!name_ok)
    throw UsageError("\"" + parts[0] + "\" is not a field name (up to 10 letters, digits and _, first a letter)");

  const TypeRule *rule = nullptr;
  for (const TypeRule &r : type_rules)
    if (parts[1].size() == 1 && std::toupper(static_cast<unsigned char>(parts[1][0])) == r.letter) rule = &r;
  if (!rule) throw UsageError("\"" + parts[1] + "\" in " + spec + " is not a field type (C, N, F, D, L or M)");
  field.type = rule->letter;

  field.len = parts.size() > 2 ? whole_number(parts[2], spec) : rule->fixed_len;
  if (rule->fixed_len && field.len != rule->fixed_len)
    throw UsageError("a field of type " + std::string(1, rule->letter) + " has length " + std::to_string(rule->fixed_len));
  if (field.len < 1 || field.len > rule->max_len)
    throw UsageError(spec + ": the length of a field of type " + std::string(1, rule->letter) + " is 1 to " +
                     std::to_string(rule->max_len));

  if (parts.size() > 3) {
    if (!rule->decimals) throw UsageError(spec + ": only N and F fields have decimals");
    field.dec = whole_number(parts[3], spec);
    if (field.dec > 0 && field.dec > field.len - 2)
      throw UsageError(spec + ": " + std::to_string(field.dec) + " decimals need a length of at least " +
                       std::to_string(field.dec + 2));
  }
  return field;
}

int run(const Args &args) {
  if (args.positional.size() < 2) throw UsageError("give the file name and at least one field");
  const std::string &name = args.positional[0];
  std::vector<FieldSpec> specs;
  for (size_t i = 1; i < args.positional.size(); ++i) {
    FieldSpec spec = parse_field(args.positional[i]);
    for (const FieldSpec &earlier : specs)
      if (earlier.name == spec.name) throw UsageError("the field " + spec.name + " is given twice");
    specs.push_back(spec);
  }
  // A data file marked as having a memo file, without one, is refused by other programs.
  for (const FieldSpec &spec : specs)
    if (spec.type == 'M' || spec.type == 'G')
      throw Failure("the field " + spec.name + " is a memo field (" + std::string(1, spec.type) +
                    "), which vexa cannot create yet: it does not write memo (.DBT) files; nothing was created");
  std::vector<FIELD4INFO> rows;
  for (FieldSpec &spec : specs)
    rows.push_back(FIELD4INFO{spec.name.data(), static_cast<int16_t>(spec.type), static_cast<int16_t>(spec.len),
                              static_cast<int16_t>(spec.dec)});

  Session session(false);
  // The library finds the file in any letter case: p.dbf names an existing P.DBF.
  if (!args.has("replace") && session.exists(name))
    throw Failure("cannot create " + name + ": it exists (--replace replaces it)");
  DATA4 *data = session.create(name, rows, args.has("replace"));
  const int16_t n_fields = d4num_fields(data);
  const std::string summary = name + ": " + std::to_string(n_fields) + (n_fields == 1 ? " field" : " fields") +
                              ", record length " + std::to_string(d4record_width(data)) + " bytes\n";
  session.close(data, "cannot close " + name);
  out("created " + summary);
  return exit_ok;
}

}  // namespace

const Command command_create = {"create", "create an empty data file with the given fields", help,
                                {{"replace", false, false}}, run};

}  // namespace vexa_tool
