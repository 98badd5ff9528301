// vexa: index files and tags.
#include "tags.h"

#include <climits>

#include "output.h"
#include "values.h"

namespace vexa_tool {

// Only a count of 1 takes the singular, so zero reads "0 records".
std::string records_text(long count) { return std::to_string(count) + (count == 1 ? " record" : " records"); }
std::string tags_text(size_t count) { return std::to_string(count) + (count == 1 ? " tag" : " tags"); }

// Keeps the order of the library's list, which decides where tag_named looks first.
std::vector<INDEX4 *> index_files(DATA4 *data) {
  std::vector<INDEX4 *> files;
  for (void *index = l4first(&data->indexes); index; index = l4next(&data->indexes, index))
    files.push_back(static_cast<INDEX4 *>(index));
  return files;
}

std::vector<TAG4 *> tags_of(INDEX4 *index) {
  std::vector<TAG4 *> tags;
  for (void *tag = l4first(&index->tags); tag; tag = l4next(&index->tags, tag)) tags.push_back(static_cast<TAG4 *>(tag));
  return tags;
}

// The part after the last slash, or the whole path if there is none. An index without a file name
// gives an empty string.
std::string index_file_name(INDEX4 *index) {
  const std::string path = index->file.name ? index->file.name : "";
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void open_indexes(DATA4 *data, const std::string &name, bool production, const std::string &index_name) {
  if (production && data->has_mdx) {
    INDEX4 *index = i4open(data, nullptr);
    if (!index || e4code(data->vexa) < 0) throw Failure("cannot open the production index of " + name);
    // The name is taken now because the index cannot be asked for it once it is closed.
    const std::string file = index_file_name(index);
    // A file that opens but is not a production index is closed again and the work goes on without
    // it; only a failed close is an error.
    if (!i4is_production(index) && i4close(index) != 0)
      throw Failure("cannot close " + file + ", which is not a production index");
  }
  // Opened in addition to the production index, and after it.
  if (!index_name.empty() && !i4open(data, index_name.c_str()))
    throw Failure("cannot open the index file " + index_name);
}

DATA4 *open_with_indexes(Session &session, const std::string &name, const std::string &index_name) {
  DATA4 *data;
  {
    // The production index is opened here, so that a failure names it.
    Setting<int16_t> no_index(session.vexa()->auto_open, 0);
    data = session.open(name);
  }
  open_indexes(data, name, true, index_name);
  return data;
}

// With an index_name only that file is searched, and it must already be open. Otherwise the files
// are tried in order and the first with the tag wins, even if a later one has a tag of the same
// name.
TAG4 *tag_named(DATA4 *data, const std::string &name, const std::string &tag_name, const std::string &index_name) {
  std::vector<INDEX4 *> files = index_files(data);
  if (!index_name.empty()) {
    INDEX4 *index = d4index(data, index_name.c_str());
    if (!index) throw Failure("the index file " + index_name + " is not open");
    files = {index};
  }
  if (files.empty()) throw Failure(name + " has no index (vexa index creates one)");
  std::string names;
  const std::string wanted = trim(tag_name);
  for (INDEX4 *index : files) {
    // c_str() would end at a zero byte, and the shortened name could match another tag, so such a
    // name is never looked up.
    if (wanted.find('\0') == std::string::npos) {
      // A miss in one file is normal while others remain, so the library is told not to report it;
      // the Failure below speaks for all of them.
      Setting<int16_t> quiet(data->vexa->report_tag_name_error, 0);
      if (TAG4 *tag = i4tag(index, wanted.c_str())) return tag;
    }
    // Names are gathered from each file that lacked the tag, for the list in the error message.
    for (TAG4 *tag : tags_of(index)) names += (names.empty() ? "" : ", ") + std::string(t4alias(tag));
  }
  const std::string owner = index_name.empty() ? name : index_file_name(files[0]);
  throw Failure(owner + " has no tag " + message_text(wanted) +
                (names.empty() ? " (its index has no tags)" : " (its tags: " + names + ")"));
}

namespace {

// Decimal text as the numeric seek conversion reads it: a sign, digits and one point.
bool decimal_text(const std::string &text) {
  // For an empty string text[0] is the terminating zero, so the loop does not run and the result
  // is false.
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digits = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // A sign or a point alone is not a number: "-12.5" and "5." pass, while ".", "1.2.3" and "1e5"
  // do not.
  return digits;
}

}  // namespace

// Checks the key against the tag's type and returns it in the form to seek with. Numbers and dates
// are trimmed first; other keys are returned as given, blanks included.
std::string seek_text(TAG4 *tag, const std::string &text) {
  const size_t key_len = static_cast<size_t>(tag->header.key_len);
  const std::string alias = t4alias(tag);
  if (text.empty()) throw UsageError("give the key to seek");
  std::string given = text;
  switch (t4type(tag)) {
    case 'N':
      given = trim(text);
      if (given.empty() || !decimal_text(given))
        throw UsageError("\"" + message_text(text) + "\" is not a number, and the keys of tag " + alias +
                         " are numbers");
      break;
    case 'D':
      given = date_digits(trim(text));
      if (given.empty())
        throw UsageError("\"" + message_text(text) + "\" is not a date (YYYY-MM-DD or YYYYMMDD), and the keys of tag " +
                         alias + " are dates");
      break;
    default:
      // Length is counted in bytes. A shorter key is allowed and is not padded here.
      if (text.size() > key_len)
        throw UsageError("the key has " + std::to_string(text.size()) + " bytes, the keys of tag " + alias + " " +
                         std::to_string(key_len));
  }
  return given;
}

std::vector<TagKeys> key_counts(INDEX4 *index, Phases *phases) {
  std::vector<TagKeys> counts;
  const std::vector<TAG4 *> tags = tags_of(index);
  for (size_t i = 0; i < tags.size(); ++i) {
    TAG4 *tag = tags[i];
    const std::string alias = t4alias(tag);
    // The caller may pass null when no progress is wanted.
    if (phases)
      phases->enter("counting the keys of " + alias + " (tag " + std::to_string(i + 1) + " of " +
                    std::to_string(tags.size()) + ")");
    if (t4top(tag) != 0) throw Failure("cannot walk the tag " + alias);
    // From the first key the skip runs to the end and returns how far it got, so the first is
    // added: with 5 keys it moves 4, and 1 + 4 = 5. An empty tag is at its end at once and counts
    // 0. The tag's position is changed by this.
    const long keys = t4eof(tag) ? 0 : 1L + t4skip(tag, INT32_MAX);
    // The sum cannot show that the skip failed, so the error code is checked before the count is
    // kept.
    if (e4code(tag->vexa) < 0) throw Failure("cannot walk the tag " + alias);
    counts.push_back({alias, keys});
  }
  return counts;
}

void write_key_counts(const std::vector<TagKeys> &counts) {
  // Text already waiting in standard output goes out before the table is built.
  std::fflush(stdout);
  auto table = make_writer(Format::table, {"TAG", "KEYS"}, stdout);
  for (const TagKeys &count : counts)
    table->row({Cell{CellKind::text, count.tag}, Cell{CellKind::number, std::to_string(count.keys)}});
  table->finish();
}

}  // namespace vexa_tool
