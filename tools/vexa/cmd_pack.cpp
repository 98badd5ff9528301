// vexa pack and vexa zap: records removed from a data file, the rest renumbered and its index
// files rebuilt.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "progress.h"
#include "tags.h"
#include "tool.h"

namespace vexa_tool {
namespace {

// Removes records with d4pack or d4zap and reports what is left. run_pack and run_zap check their
// arguments, open the file through open_alone and pass the library call to remove_and_report. That
// function runs the call, counts the keys of the index files, closes the data file and only then
// prints. run_zap also cuts its range to the record count and, without --yes, asks before it goes
// on.
const char pack_help[] =
    "usage: vexa pack FILE [--index INDEX]\n"
    "\n"
    "Removes the records marked deleted from the data file FILE: the records kept move up\n"
    "to close the gaps, in their order, and take new numbers. Then every tag of its\n"
    "production index, and of the index file INDEX when it is given, is rebuilt from the\n"
    "records that are left, and the number of keys of each tag is shown. The memo file\n"
    "is not changed: the records keep their texts.\n"
    "\n"
    "FILE is opened for this program alone and written anew beside itself: it takes the\n"
    "place of the old file only once it is complete and on the disk, so that a failure or\n"
    "a crash leaves the old file whole. A long pack shows its phase on standard error\n"
    "when it is a terminal.\n";

const char zap_help[] =
    "usage: vexa zap FILE --first N --last M [--yes] [--index INDEX]\n"
    "\n"
    "Removes the records N to M of the data file FILE, deleted or not; the records behind\n"
    "them move up and take new numbers. A last record beyond the end stands for the last\n"
    "one. Then every tag of its production index, and of the index file INDEX when it is\n"
    "given, is rebuilt, as vexa pack does, which also says how the file is written.\n"
    "\n"
    "The records are gone for good: vexa zap asks on the terminal before it removes them.\n"
    "\n"
    "Options:\n"
    "  --first N     the first record to remove (from 1)\n"
    "  --last M      the last record to remove\n"
    "  --yes         remove them without asking; needed when there is no terminal\n"
    "                to ask on\n";


// The data file name opened for this program alone, with its production index and the index
// file index_name when it is not empty.
DATA4 *open_alone(Session &session, const std::string &name, const std::string &index_name) {
  // The setting must be in place before the open call and is a named local so that it lasts until
  // the return: the data file and its index files are then all opened under it.
  Setting<int16_t> exclusive(session.vexa()->open_exclusive, 1);
  return open_with_indexes(session, name, index_name);
}

// The phase words of the rebuild of data's index files, or "" without any.
std::string rebuild_words(DATA4 *data) {
  // The tags are summed over all index files while the names are joined: two files with 2 and 1
  // tags give a count of 3 and both names with " and " between them. The result starts with " and
  // " itself, so the caller can append it to its phase words without a test.
  size_t tags = 0;
  std::string names;
  for (INDEX4 *index : index_files(data)) {
    tags += tags_of(index).size();
    names += (names.empty() ? "" : " and ") + index_file_name(index);
  }
  return names.empty() ? "" : " and rebuilding " + tags_text(tags) + " of " + names;
}

// The words of a removal: "packing" and "packed", "zapping" and "zapped".
struct Doing {
  // Both pointers refer to string literals of the callers; nothing here owns or frees them.
  const char *doing, *done;
};

// Runs remove (d4pack or d4zap) on data, showing its phase (words), then prints what was done
// and the keys of each rebuilt index file.
template <class Remove>
void remove_and_report(Session &session, DATA4 *data, const std::string &name, Doing doing,
                       const std::string &words, Remove remove) {
  // Taken before the removal because the number removed is not returned by it but worked out: 100
  // before and 93 after are shown as 7 removed.
  const int32_t before = d4reccount(data);
  session.check("cannot read the record count of " + name);
  // This one list fixes the order for counts and shown as well, so the same position in all three
  // stands for the same index file.
  const std::vector<INDEX4 *> files = index_files(data);
  std::vector<std::vector<TagKeys>> counts;
  int32_t after;
  {
    // The inner block ends the phase display before the file is closed and the first result line
    // is printed.
    Phases phases(std::string(doing.doing) + " " + name, before);
    phases.enter(words + rebuild_words(data));
    // The template parameter takes both the plain function d4pack and the capturing lambda of
    // run_zap.
    const int16_t rc = remove(data);
    if (rc == stat4_locked) throw Failure("cannot change " + name + ": it is locked by another program");
    // Either sign of trouble is enough: a nonzero result, or an error code left in the session
    // although the call returned 0.
    if (rc != 0 || e4code(session.vexa()) < 0) throw Failure("cannot remove the records of " + name);
    after = d4reccount(data);
    session.check("cannot read the record count of " + name);
    // The keys are counted while the data file is open, after the rebuild and still inside the
    // phase display, which key_counts is given.
    for (INDEX4 *index : files) counts.push_back(key_counts(index, &phases));
  }
  std::vector<std::string> shown;
  // The names are copied before the close, since the INDEX4 pointers belong to the open file.
  // After it, only the size of files is used, not its pointers.
  for (INDEX4 *index : files) shown.push_back(index_file_name(index));
  session.close(data, "cannot close " + name);
  out(std::string(doing.done) + " " + name + ": " + records_text(before - after) + " removed, " + records_text(after) +
      " left\n");
  for (size_t i = 0; i < files.size(); ++i) {
    out("rebuilt " + shown[i] + ": " + tags_text(counts[i].size()) + " over " + records_text(after) + "\n");
    write_key_counts(counts[i]);
  }
}

int run_pack(const Args &args) {
  if (args.positional.size() != 1) throw UsageError("give one data file");
  const std::string &name = args.positional[0];
  Session session(false);
  DATA4 *data = open_alone(session, name, args.get("index"));
  remove_and_report(session, data, name, {"packing", "packed"}, "removing the deleted records", d4pack);
  return exit_ok;
}

// Whether the user answers yes to question on the terminal.
bool confirmed(const std::string &question) {
  // Output already written must reach the terminal before the question does. The question goes to
  // standard error, so redirected results do not contain it, and it has no line end, hence the
  // second flush.
  std::fflush(stdout);
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  // The end of input counts as a no, as does an empty line; " yes " passes because the answer is
  // trimmed and put in upper case.
  if (!std::getline(std::cin, answer)) return false;
  answer = upper(trim(answer));
  return answer == "Y" || answer == "YES";
}

int run_zap(const Args &args) {
  if (args.positional.size() != 1) throw UsageError("give one data file");
  if (!args.has("first") || !args.has("last")) throw UsageError("give the records to remove with --first N --last M");
  const std::string &name = args.positional[0];
  const long first = args.number("first", 1, 1), last = args.number("last", 1, 1);
  // Equal numbers are allowed and remove a single record.
  if (last < first)
    throw UsageError("--last " + std::to_string(last) + " lies before --first " + std::to_string(first));
  const bool ask = !args.has("yes");
  // Tested before the session starts, so a script without a terminal is turned away before any
  // file is opened.
  if (ask && !isatty(STDIN_FILENO))
    throw UsageError("there is no terminal to ask on before records are removed: give --yes to remove them");

  Session session(false);
  DATA4 *data = open_alone(session, name, args.get("index"));
  const int32_t count = d4reccount(data);
  session.check("cannot read the record count of " + name);
  // A range wholly behind the end is no failure: --first 20 in a file of 12 removes nothing, asks
  // nothing and returns exit_ok. An empty file ends here too.
  if (first > count) {
    session.close(data, "cannot close " + name);
    out("nothing removed: " + name + " holds " + records_text(count) + "\n");
    return exit_ok;
  }
  // In a file of 12 records, --first 8 --last 50 becomes 8 to 12, and the question then speaks of
  // 12 - 8 + 1 = 5 records. Both ends are now at most count, so the casts to int32_t in the lambda
  // below lose nothing.
  const long to = std::min<long>(last, count);
  const std::string range = first == to ? "record " + std::to_string(first)
                                        : "records " + std::to_string(first) + " to " + std::to_string(to);
  // With --yes the && stops before confirmed is called. A refusal throws before d4zap has run, and
  // so ends the command as a failure rather than with exit_ok.
  if (ask && !confirmed("Remove " + range + " of " + name + " (" + std::to_string(to - first + 1) + " of its " +
                        records_text(count) + ") for good?"))
    throw Failure("nothing removed: the removal was not confirmed");
  remove_and_report(session, data, name, {"zapping", "zapped"}, "removing " + range,
                    [first, to](DATA4 *d) { return d4zap(d, static_cast<int32_t>(first), static_cast<int32_t>(to)); });
  return exit_ok;
}

}  // namespace

const Command command_pack = {"pack", "remove the deleted records and rebuild the indexes", pack_help,
                              {{"index", true, false}}, run_pack};
const Command command_zap = {"zap", "remove a range of records and rebuild the indexes", zap_help,
                             {{"first", true, false}, {"last", true, false}, {"yes", false, false}, {"index", true, false}},
                             run_zap};

}  // namespace vexa_tool
