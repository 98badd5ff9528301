// vexa index, vexa reindex and vexa dump-tag: index files built from the records, rebuilt,
// and the tree of a tag shown.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "progress.h"
#include "query.h"
#include "tags.h"
#include "tool.h"

namespace vexa_tool {
namespace {

// Turns the command line into tag descriptions for the library, has it build or rebuild index
// files from the records, and reports how many keys the tags hold. For a new index or added tags,
// the options become TagSpec values, check_tag tests them against the open data file, tag_infos
// points the library's array at their texts, and index_built runs the library call. The specs must
// therefore outlive the build. Both building and rebuilding print their results after the data
// file is closed, so a failed close reports no success. The dump leaves the output to the library,
// which writes to the descriptor directly.
const char index_help[] =
    "usage: vexa index FILE --tag NAME:EXPR[:FILTER] [--unique] [--descending] ...\n"
    "                  [--output INDEX] [--replace | --add]\n"
    "\n"
    "Creates the production index of the data file FILE (FILE.MDX, which opens with FILE\n"
    "from then on) with the tags given, and builds every tag from the records. Each --tag\n"
    "gives a tag's name (up to 10 letters, digits and _, first a letter), its key\n"
    "expression and, after a second colon, a filter: only the records for which the filter\n"
    "is true have a key in the tag. A colon inside a quoted text of an expression does not\n"
    "split it.\n"
    "\n"
    "Options:\n"
    "  --unique          the --tag just before it holds each key once: the key of the\n"
    "                    first record (by number) that has it\n"
    "  --descending      the --tag just before it is in descending order\n"
    "  --output INDEX    create the index file INDEX (\".MDX\" is added when the name has\n"
    "                    no extension) instead of the production index; it does not open\n"
    "                    with FILE: give it to the other commands with --index INDEX\n"
    "  --replace         replace an index file that exists\n"
    "  --add             add the tags to the index file there is (the production index,\n"
    "                    or INDEX of --output) instead of creating one: only the new\n"
    "                    tags are built, the tags there stay as they are\n"
    "\n"
    "The keys of a tag are character keys as long as the expression's text (C), numbers\n"
    "(N) or dates (D). Deleted records have keys like the others. vexa info shows the\n"
    "tags, vexa list --tag lists the records in a tag's order, vexa seek finds a key. A\n"
    "long build shows its phase on standard error when it is a terminal.\n"
    "\n"
    "Example: vexa index people.dbf --tag NAME:UPPER(NAME) --tag CITY:CITY --unique \\\n"
    "           --tag RICH:SALARY:\"SALARY > 5000\" --descending\n";

const char reindex_help[] =
    "usage: vexa reindex FILE [--index INDEX]\n"
    "\n"
    "Rebuilds every tag of the production index of the data file FILE, and of the index\n"
    "file INDEX when it is given, from the records, and shows the number of keys of each\n"
    "tag. A unique tag holds the key of the first record (by number) that has it. A long\n"
    "rebuild shows its phase on standard error when it is a terminal.\n";

const char dump_help[] =
    "usage: vexa dump-tag FILE TAG [--index INDEX] [--branches-only]\n"
    "\n"
    "Writes the tree of the tag TAG of the data file FILE (in its production index, or in\n"
    "the index file INDEX) to standard output as the library's dump of a tag gives it:\n"
    "from the root down, each block with its number and level in the tree, then a line\n"
    "for each entry with its record number (leaf blocks) or the number of the block below\n"
    "it (branch blocks) and, for a character tag, up to 50 bytes of its key. The lines\n"
    "end with CR LF.\n"
    "\n"
    "Options:\n"
    "  --branches-only   leave out the leaf blocks\n";

// One --tag with the flags after it.
struct TagSpec {
  // The name is kept trimmed and in capitals, and an empty filter stands for no filter. These
  // strings own the bytes that tag_infos hands to the library.
  std::string name, expression, filter;
  bool unique = false, descending = false;
};

// NAME:EXPR[:FILTER] split at the colons outside quoted texts.
TagSpec parse_tag(const std::string &spec) {
  // One empty part is there from the start, so parts.back() is valid for the first character. For
  // T:A+':':B the colon between the quotes is kept, and the parts are T, A+':' and B.
  std::vector<std::string> parts(1);
  // Holds the quote character that opened the current text, 0 outside one. The other kind of quote
  // does not close it, so "it's" stays one text.
  char quote = 0;
  for (char c : spec) {
    if (c == ':' && !quote) {
      parts.emplace_back();
      continue;
    }
    if (quote && c == quote)
      quote = 0;
    else if (!quote && (c == '\'' || c == '"'))
      quote = c;
    // The quotes themselves are kept, since the part is later parsed as an expression. A colon
    // that splits is left out by the continue above.
    parts.back() += c;
  }
  // A quoted text left open runs to the end of spec, so A:'x:y counts as two parts, not three.
  if (parts.size() < 2 || parts.size() > 3)
    throw UsageError("\"" + spec + "\" is not NAME:EXPR[:FILTER]");
  // Capitals let tag_specs compare names without regard to case. The message below goes back to
  // parts[0] to show the name as it was typed.
  TagSpec tag{upper(trim(parts[0])), trim(parts[1]), parts.size() > 2 ? trim(parts[2]) : ""};
  if (!d4field_name_valid(tag.name.c_str()))
    throw UsageError("\"" + trim(parts[0]) + "\" is not a tag name (up to 10 letters, digits and _, first a letter)");
  if (tag.expression.empty()) throw UsageError("the tag " + tag.name + " has no key expression");
  // NAME:EXPR: has a third part that is empty. It is refused here, because an empty filter would
  // later be taken as no filter at all.
  if (parts.size() > 2 && tag.filter.empty()) throw UsageError("the filter of the tag " + tag.name + " is empty");
  return tag;
}

// The tags of the command line: each --tag, and each --unique and --descending applied to the
// --tag before it.
std::vector<TagSpec> tag_specs(const Args &args) {
  std::vector<TagSpec> specs;
  // Depends on args.sequence keeping the options in the order given. In --tag A:X --tag B:Y
  // --unique the flag goes to B, the last spec at that moment. Options that are not about tags are
  // passed over.
  for (const auto &[option, value] : args.sequence) {
    if (option == "tag") {
      TagSpec spec = parse_tag(value);
      // Both names are in capitals already, so city:CITY after CITY:CITY is a duplicate.
      for (const TagSpec &earlier : specs)
        if (earlier.name == spec.name) throw UsageError("the tag " + spec.name + " is given twice");
      specs.push_back(spec);
    } else if (option == "unique" || option == "descending") {
      if (specs.empty()) throw UsageError("--" + option + " applies to the --tag before it: give it after one");
      // A reference into the last spec, so that setting flag below changes the spec itself. It is
      // not kept past this step, as a later push_back may move the specs.
      bool &flag = option == "unique" ? specs.back().unique : specs.back().descending;
      if (flag) throw UsageError("--" + option + " is given twice for the tag " + specs.back().name);
      flag = true;
    }
  }
  if (specs.empty()) throw UsageError("give at least one --tag NAME:EXPR[:FILTER]");
  // Tested before a data file is opened. run_add tests again, with the tags already in the index
  // file counted in.
  if (specs.size() > i4tags_max)
    throw UsageError("an index file holds at most " + std::to_string(i4tags_max) + " tags, not " +
                     std::to_string(specs.size()));
  return specs;
}

// name with the extension ext added when it has none (replace: in place of its extension).
std::string with_extension(const std::string &name, const char *ext, bool replace) {
  char text[260];
  u4ncpy(text, name.c_str(), sizeof text);
  // The name is changed in place, which is why it is first copied to a buffer with room for the
  // extension. With replace, PEOPLE.DBF and MDX give PEOPLE.MDX; without it, a name that has an
  // extension keeps it.
  u4name_ext(text, sizeof text, ext, replace ? 1 : 0);
  return text;
}

// The file name without its folder.
std::string file_part(const std::string &path) { return std::filesystem::path(path).filename().string(); }

// Whether two names of files lead to the same file, as the library finds names in any case.
bool same_place(const std::string &a, const std::string &b) {
  std::error_code ec;
  // Answers for files that exist, and sees through links. A target not created yet cannot be
  // matched this way, so the names are compared below; the error code keeps a missing file from
  // throwing.
  if (std::filesystem::equivalent(a, b, ec)) return true;
  // Makes the path absolute, takes out . and .. by the text alone, and puts it in capitals. From
  // the same folder, ./old/../p.mdx and P.MDX come out equal.
  auto normal = [](const std::string &path) {
    std::error_code ignored;
    return upper(std::filesystem::absolute(path, ignored).lexically_normal().string());
  };
  return normal(a) == normal(b);
}

// Refuses a tag whose key cannot be a key (logical, or too long) or whose filter is not a
// condition, in the words of the tool; the library refuses them too, as an index error.
void check_tag(DATA4 *data, const TagSpec &spec) {
  Expression key(data, spec.expression);
  const int type = key.type();
  if (type == 'L')
    throw Failure("the key " + spec.expression + " of the tag " + spec.name +
                  " is logical: keys are character, numeric or date values");
  // Numeric keys count as 12 bytes and date keys as 8, whatever the width of the field. For the
  // rest, which are character keys once logical ones are refused, the length of the expression's
  // text counts.
  const long len = type == 'N' || type == 'n' ? 12 : type == 'D' || type == 'd' ? 8 : key.length();
  // Taken from the library's own key buffer, so the limit follows that structure if its size
  // changes.
  const long most = static_cast<long>(sizeof(VEXA4::saved_key));
  if (len > most)
    throw Failure("the key " + spec.expression + " of the tag " + spec.name + " is " + std::to_string(len) +
                  " bytes long; keys have at most " + std::to_string(most));
  // This Expression lives for the one check; the library gets the filter's text from the spec.
  if (!spec.filter.empty()) Expression(data, spec.filter).require_logical();
}


// The tags TAG4INFO describes, with the NULL name at the end; the texts are those of specs.
std::vector<TAG4INFO> tag_infos(std::vector<TagSpec> &specs) {
  // The entries point into the strings of specs, which must not be changed, moved or destroyed
  // while the library uses the array. The reference is not const because TAG4INFO takes pointers
  // to writable text.
  std::vector<TAG4INFO> infos;
  for (TagSpec &spec : specs)
    infos.push_back(TAG4INFO{spec.name.data(), spec.expression.data(), spec.filter.empty() ? nullptr : spec.filter.data(),
                             static_cast<int16_t>(spec.unique ? stat4_unique_continue : 0),
                             static_cast<uint16_t>(spec.descending ? 1 : 0)});
  // No count goes to the library with the array, so this entry is what stops it from reading on.
  infos.push_back(TAG4INFO{nullptr, nullptr, nullptr, 0, 0});
  return infos;
}

// Runs build, which builds building tags of the data file name and gives their index (or
// throws), within the phases shown for a long build; counts the keys of every tag of that
// index, closes the data file and prints the line head gives (from the record count in words
// and the number of tags of the index), then the key counts.
int index_built(Session &session, DATA4 *data, const std::string &name, size_t building,
                const std::function<INDEX4 *()> &build,
                const std::function<std::string(const std::string &records, size_t tags)> &head) {
  // Read ahead of the build because the phase text and the final line both need it, the latter
  // after the data file is closed.
  const int32_t count = d4reccount(data);
  session.check("cannot read the record count of " + name);
  std::vector<TagKeys> counts;
  {
    Phases phases("indexing " + name, count);
    phases.enter("building " + tags_text(building) + " over " + records_text(count));
    // build runs first, as the argument, while the building phase is shown; the keys of the index
    // it returns are counted next. A throw from either leaves the block and ends the phases.
    counts = key_counts(build(), &phases);
  }
  // The index pointer from build must not be used after this. The lines below work from counts and
  // from texts that do not need the open file.
  session.close(data, "cannot close " + name);
  // counts covers the whole index, not just the tags built now. Adding 2 tags to an index of 3
  // passes 2 as building but gives head 5.
  out(head(records_text(count), counts.size()) + "\n");
  write_key_counts(counts);
  return exit_ok;
}

// vexa index --add: the tags built into the index file there is, the others left as they are.
int run_add(const Args &args, std::vector<TagSpec> &specs) {
  const std::string &name = args.positional[0];
  Session session(false);
  DATA4 *data;
  {
    // Opening the data file would otherwise open its production index as well. With that off, the
    // index file opened below is the one the tags go to, also with --output. The setting is put
    // back at the end of the block.
    Setting<int16_t> no_index(session.vexa()->auto_open, 0);
    data = session.open(name);
  }
  if (!args.has("output") && !data->has_mdx) throw Failure(name + " has no production index to add tags to");
  open_indexes(data, name, !args.has("output"), args.get("output"));
  const std::vector<INDEX4 *> files = index_files(data);
  if (files.empty()) throw Failure(name + " has no production index to add tags to");
  // One index file was asked for above, either the production index or INDEX, so the first is the
  // target.
  INDEX4 *index = files[0];
  const std::string shown = index_file_name(index);
  for (const TagSpec &spec : specs) {
    // Not finding the tag is the good case here, so the library is kept from recording it as an
    // error, which the e4code test after i4add_tag would take for a failure.
    Setting<int16_t> quiet(session.vexa()->report_tag_name_error, 0);
    if (i4tag(index, spec.name.c_str())) throw Failure(shown + " has a tag " + spec.name + " already");
  }
  const size_t had = tags_of(index).size();
  // Old and new tags share the limit: 5 tags given to a file that holds 45 count as 50, though the
  // 5 alone passed tag_specs.
  if (had + specs.size() > i4tags_max)
    throw Failure(shown + " holds " + tags_text(had) + "; an index file holds at most " + std::to_string(i4tags_max));
  // All specs are checked before i4add_tag changes the file, so a bad last tag stops the command
  // with none added.
  for (const TagSpec &spec : specs) check_tag(data, spec);
  std::vector<TAG4INFO> infos = tag_infos(specs);

  return index_built(
      session, data, name, specs.size(),
      [&] {
        // A lock comes back as a status of its own and is tested first, since the general test for
        // a nonzero rc would swallow it. The error code is looked at too, in case an error was
        // recorded with rc 0.
        const int16_t rc = i4add_tag(index, infos.data());
        if (rc == stat4_locked) throw Failure("cannot add the tags to " + shown + ": it is locked by another program");
        if (rc != 0 || e4code(session.vexa()) < 0) throw Failure("cannot add the tags to " + shown);
        return index;
      },
      [&](const std::string &records, size_t tags) {
        // Two counts appear: the tags added, from specs, and the tags the file holds now, from
        // index_built.
        return "added " + tags_text(specs.size()) + " to " + shown + " of " + name + ": " + tags_text(tags) + " over " +
               records;
      });
}

int run_index(const Args &args) {
  if (args.positional.size() != 1) throw UsageError("give one data file");
  const std::string &name = args.positional[0];
  std::vector<TagSpec> specs = tag_specs(args);
  const bool replace = args.has("replace");
  if (args.has("add")) {
    // Tested before run_add opens anything, as the two options ask for opposite treatment of the
    // same file.
    if (replace) throw UsageError("--add keeps the index file there is: give --replace or --add, not both");
    return run_add(args, specs);
  }

  Session session(false);
  DATA4 *data;
  {
    // The index files there are stay closed: the new one takes the place of the production one.
    Setting<int16_t> no_index(session.vexa()->auto_open, 0);
    data = session.open(name);
  }
  // Built from the name the library opened, not from the argument, so a FILE given without .DBF
  // leads to the same index name.
  const std::string production = with_extension(data->file.name, "MDX", true);
  std::string target = production;
  if (args.has("output")) {
    target = with_extension(args.get("output"), "MDX", false);
    // An index created under an explicit name is not tied to the data file. Under the production
    // name it would look like the production index without being linked as one.
    if (same_place(target, production))
      throw UsageError(target + " is the name of the production index of " + name +
                       ": leave out --output to create it");
  }
  // The library names the file in capitals; the folder is shown as it was given.
  const std::string shown =
      args.has("output") ? (std::filesystem::path(args.get("output")).parent_path() / file_part(target)).string()
                         : file_part(production);
  // A header that says there is a production index counts as one even when the file is not found,
  // so --replace is asked for then too.
  const bool exists = session.exists(target, "MDX") || (!args.has("output") && data->has_mdx);
  if (exists && !replace) throw Failure("cannot create " + shown + ": it exists (--replace replaces it)");

  // Done before i4create, so with --replace a refused tag leaves the old index file as it was.
  for (const TagSpec &spec : specs) check_tag(data, spec);

  std::vector<TAG4INFO> infos = tag_infos(specs);

  return index_built(
      session, data, name, specs.size(),
      [&] {
        // Repeats the test above inside the library: without --replace, a file that appeared since
        // then is still not overwritten.
        Setting<int16_t> overwrite(session.vexa()->create_no_overwrite, replace ? 0 : 1);
        // A null name asks for the production index, named after the data file and linked to it; a
        // given name makes a separate index file.
        INDEX4 *index = i4create(data, args.has("output") ? target.c_str() : nullptr, infos.data());
        if (!index) {
          // A null index without an error code is how a lock shows here; a negative code means a
          // real error.
          if (e4code(session.vexa()) >= 0)
            throw Failure("cannot create " + shown + ": " + name + " is locked by another program");
          throw Failure("cannot create " + shown + " for " + name);
        }
        return index;
      },
      [&](const std::string &records, size_t) {
        return "created " + shown + " for " + name + ": " + tags_text(specs.size()) + " over " + records;
      });
}

int run_reindex(const Args &args) {
  if (args.positional.size() != 1) throw UsageError("give one data file");
  const std::string &name = args.positional[0];
  Session session(false);
  DATA4 *data = open_with_indexes(session, name, args.get("index"));
  const std::vector<INDEX4 *> files = index_files(data);
  // Rebuilding needs at least one open index file, either the production index or INDEX.
  if (files.empty()) throw Failure(name + " has no production index (vexa index creates one)");
  const int32_t count = d4reccount(data);
  session.check("cannot read the record count of " + name);

  size_t tags = 0;
  std::string names;
  for (INDEX4 *index : files) {
    tags += tags_of(index).size();
    // Joins the names for the messages, as in PEOPLE.MDX and BYCITY.MDX.
    names += (names.empty() ? "" : " and ") + index_file_name(index);
  }
  std::vector<std::vector<TagKeys>> counts;
  {
    Phases phases("reindexing " + name, count);
    phases.enter("rebuilding " + tags_text(tags) + " of " + names + " over " + records_text(count));
    // One call rebuilds the tags of all index files open on data, which is why it stands outside
    // the loops over files.
    const int16_t rc = d4reindex(data);
    if (rc == stat4_locked) throw Failure("cannot rebuild " + names + ": " + name + " is locked by another program");
    if (rc != 0 || e4code(session.vexa()) < 0) throw Failure("cannot rebuild " + names);
    for (INDEX4 *index : files) counts.push_back(key_counts(index, &phases));
  }
  // The names are copied while the index files are open. After the close, files serves for its
  // size alone, and its pointers must not be followed.
  std::vector<std::string> shown;
  for (INDEX4 *index : files) shown.push_back(index_file_name(index));
  session.close(data, "cannot close " + name);
  for (size_t i = 0; i < files.size(); ++i) {
    out("reindexed " + shown[i] + " of " + name + ": " + tags_text(counts[i].size()) + " over " + records_text(count) +
        "\n");
    write_key_counts(counts[i]);
  }
  return exit_ok;
}

int run_dump(const Args &args) {
  if (args.positional.size() != 2) throw UsageError("give the data file and the name of a tag");
  const std::string &name = args.positional[0];
  Session session(true);
  DATA4 *data = open_with_indexes(session, name, args.get("index"));
  TAG4 *tag = tag_named(data, name, args.positional[1], args.get("index"));
  // t4dump writes to the descriptor and bypasses the buffer of stdout, so text still waiting there
  // would come out after the dump.
  std::fflush(stdout);
  // The last argument is 1 to include the leaf blocks and 0 to stop at the branches.
  if (t4dump(tag, STDOUT_FILENO, args.has("branches-only") ? 0 : 1) != 0)
    throw Failure(std::string("cannot dump the tag ") + t4alias(tag) + " of " + name);
  out("\r\n");
  return exit_ok;
}

}  // namespace

// The first flag of an option says that it takes a value, the second that it may be repeated.
// unique and descending are repeatable because they can follow several tags; tag_specs refuses a
// second one for the same tag.
const Command command_index = {"index",
                               "create an index with tags built from the records",
                               index_help,
                               {{"tag", true, true},
                                {"unique", false, true},
                                {"descending", false, true},
                                {"output", true, false},
                                {"replace", false, false},
                                {"add", false, false}},
                               run_index};
const Command command_reindex = {"reindex", "rebuild every tag of the index of a data file", reindex_help,
                                 {{"index", true, false}}, run_reindex};
const Command command_dump_tag = {"dump-tag", "show the tree of blocks of a tag", dump_help,
                                  {{"index", true, false}, {"branches-only", false, false}}, run_dump};

}  // namespace vexa_tool
