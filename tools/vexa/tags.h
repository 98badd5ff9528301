// vexa: the index files and tags of a data file, for the commands that read, walk and build them.
#ifndef VEXA_TOOL_TAGS_H
#define VEXA_TOOL_TAGS_H

#include <string>
#include <vector>

#include "progress.h"
#include "tool.h"

namespace vexa_tool {

// "1 record", "2 records"; "1 tag", "2 tags".
std::string records_text(long count);
std::string tags_text(size_t count);

// The open index files of data in order of opening, and the tags of index in tag-table order.
std::vector<INDEX4 *> index_files(DATA4 *data);
std::vector<TAG4 *> tags_of(INDEX4 *index);
// The index file's name without its folder, such as PEOPLE.MDX.
std::string index_file_name(INDEX4 *index);

// Opens, for the data file data called name, the production index its header names when
// production is set (an index file not marked as production is closed again, as opening a
// data file does) and the index file index_name when it is not empty. Failure naming the
// file that cannot be opened.
void open_indexes(DATA4 *data, const std::string &name, bool production, const std::string &index_name);
// Opens the data file name and its index files as open_indexes does.
DATA4 *open_with_indexes(Session &session, const std::string &name, const std::string &index_name);

// The tag called tag_name (any letter case) among the open index files of data, the data file
// name, or only in the index file index_name when it is not empty; Failure when there is no
// index open, or no such tag (the message lists the tags).
TAG4 *tag_named(DATA4 *data, const std::string &name, const std::string &tag_name, const std::string &index_name);

// The text to seek text with in tag (d4seek_n converts it into a key): the text itself for
// character tags (a shorter text seeks the first key it begins), the number without blanks
// around it for numeric tags, the date as CCYYMMDD for date tags. UsageError for an empty
// text, a text longer than the keys, and text that is no number (numeric tags) or no date
// YYYY-MM-DD or YYYYMMDD (date tags).
std::string seek_text(TAG4 *tag, const std::string &text);

// The tags of index with the number of keys each holds, counted by walking them (shown in
// phases, when given); Failure when a walk fails.
struct TagKeys {
  std::string tag;
  long keys;
};
std::vector<TagKeys> key_counts(INDEX4 *index, Phases *phases);
// Prints the counts as a table of the tags and their keys.
void write_key_counts(const std::vector<TagKeys> &counts);

}  // namespace vexa_tool

#endif
