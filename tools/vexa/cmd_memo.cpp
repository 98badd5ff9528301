// vexa memo and vexa compress-memo: the memo texts of a data file, the compression of its memo
// file, and the memo check that vexa check uses.
#include <cstdio>

#include "tool.h"
#include "values.h"

namespace vexa_tool {
namespace {

// Works on the memo texts of one data file. run_memo positions the file on each record of a range
// and prints the texts of the fields that memo_fields picked, while run_compress hands the file to
// d4memo_compress and compares the memo file's length before and after. Both leave by an exception
// when a step fails, so reaching their end means exit_ok. memo_problems gathers its findings as
// strings for a caller that already has the file open.
const char memo_help[] =
    "usage: vexa memo FILE [--record N] [--field NAME]\n"
    "\n"
    "Prints the memo texts of the data file FILE as they stand in its memo file (.DBT):\n"
    "for each record and each memo field (M or G) a line \"record N, FIELD: L bytes\"\n"
    "and the text behind it. Records without texts are left out, unless --record picks\n"
    "the record N alone; --field picks the memo field NAME alone.\n";

const char compress_help[] =
    "usage: vexa compress-memo FILE\n"
    "\n"
    "Rewrites the memo file (.DBT) of the data file FILE without the space that\n"
    "rewritten and removed texts left behind; every text is kept. The new memo file is\n"
    "built whole beside the old one first: when anything fails, both files stay as they\n"
    "were. The data file is locked whole meanwhile.\n";

// The memo fields of data (only NAME when name is given).
std::vector<FIELD4 *> memo_fields(DATA4 *data, const std::string &file, const std::string &name) {
  std::vector<FIELD4 *> fields;
  if (!name.empty()) {
    // A named field comes back alone, after separate tests for a name that does not exist and for
    // a field of another type. On each path out of this function the list holds at least one field
    // or an exception is thrown.
    FIELD4 *field = field_named(data, name);
    if (!field) throw Failure(file + " has no field " + name + " (fields: " + field_names(data) + ")");
    if (!field->memo) throw Failure("the field " + std::string(f4name(field)) + " of " + file + " is no memo field");
    return {field};
  }
  // Fields are numbered from 1, so the loop includes d4num_fields itself.
  for (int16_t j = 1; j <= d4num_fields(data); j++)
    if (d4field_j(data, j)->memo) fields.push_back(d4field_j(data, j));
  if (fields.empty()) throw Failure(file + " has no memo fields");
  return fields;
}

int run_memo(const Args &args) {
  if (args.positional.size() != 1) throw UsageError("give one data file");
  const std::string &name = args.positional[0];
  Session session(true);
  DATA4 *data = session.open(name);
  const std::vector<FIELD4 *> fields = memo_fields(data, name, trim(args.get("field")));
  const int32_t count = d4reccount(data);
  if (count < 0) throw Failure("cannot read the record count of " + name);
  // Without --record an empty file gives the range 1 to 0, and the loop below does not run.
  long first = 1, last = count;
  if (args.has("record")) {
    first = last = args.number("record", 1, 1);
    // Only the upper end needs testing here: record 8 of a file with 5 is refused before d4go is
    // called.
    if (first > count)
      throw Failure(name + " has no record " + std::to_string(first) + " (it has " + std::to_string(count) + ")");
  }
  for (long rec = first; rec <= last; rec++) {
    // The cast loses nothing, since rec never passes count, which is an int32_t.
    if (d4go(data, static_cast<int32_t>(rec)) != 0) throw Failure(record_failure(data, name, rec, count));
    for (FIELD4 *field : fields) {
      const std::string text = memo_text(field);
      // With --record an empty text still gets its "0 bytes" line, so the user sees that the field
      // is empty and not overlooked.
      if (text.empty() && !args.has("record")) continue;
      out("record " + std::to_string(rec) + ", " + f4name(field) + ": " + std::to_string(text.size()) +
          (text.size() == 1 ? " byte\n" : " bytes\n"));
      // The added line end is not part of the size shown above it: the text "ab" is reported as 2
      // bytes and then ended. The test for empty comes first because back() must not be called on
      // an empty string.
      out(text + (text.empty() || text.back() == '\n' ? "" : "\n"));
    }
  }
  session.close(data, "cannot close " + name);
  return exit_ok;
}

int run_compress(const Args &args) {
  if (args.positional.size() != 1) throw UsageError("give one data file");
  const std::string &name = args.positional[0];
  Session session(false);
  DATA4 *data = session.open(name);
  if (data->n_memo_fields == 0) throw Failure(name + " has no memo fields");
  if (!file4open_test(&data->memo_file.file)) throw Failure(name + " has no memo file");
  const int32_t before = file4len(&data->memo_file.file);
  int16_t rc = d4memo_compress(data);
  // The lock result is also nonzero, so it has to be tested before the general failure or its own
  // message would never appear.
  if (rc == stat4_locked) throw Failure(name + " is locked by another program; nothing was changed");
  if (rc != 0) throw Failure("cannot compress the memo file of " + name + "; both files are as they were");
  // The new length must be read while the data file is still open, because it comes from a member
  // of data.
  const int32_t after = file4len(&data->memo_file.file);
  session.close(data, "cannot close " + name);
  out("compressed the memo file of " + name + ": " + std::to_string(before) + " bytes before, " +
      std::to_string(after) + " after\n");
  return exit_ok;
}

}  // namespace

std::vector<std::string> memo_problems(DATA4 *data) {
  std::vector<std::string> problems;
  if (data->n_memo_fields == 0 || !file4open_test(&data->memo_file.file)) return problems;
  // The callback captures nothing and reaches the list through the user pointer, so the cast must
  // name exactly the type of problems. Each text is copied into a std::string, and the list
  // therefore does not depend on the callback's pointer afterwards.
  const int32_t found = f4memo_check_each(&data->memo_file, [](void *user, const char *problem) {
    static_cast<std::vector<std::string> *>(user)->push_back(problem);
  }, &problems);
  if (found < 0) {
    ErrorAside aside(data->vexa);
    problems.push_back(found == stat4_locked ? "the data file is locked by another program: its memo file was not checked"
                                             : "the memo file could not be checked");
  }
  return problems;
}

const Command command_memo = {"memo", "print the memo texts of a data file", memo_help,
                              {{"record", true, false}, {"field", true, false}}, run_memo};
const Command command_compress_memo = {"compress-memo", "rewrite the memo file without free space", compress_help,
                                       {}, run_compress};

}  // namespace vexa_tool
