// vexa: argument parsing, the library session and the gathered library messages.
#include "tool.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vexa_tool {

// ---- Arguments ----

std::string Args::get(const std::string &name, const std::string &fallback) const {
  auto it = options.find(name);
  // parse_args stores a value for each option it accepts, "" for a flag, so a given flag yields ""
  // here and not fallback.
  return it == options.end() || it->second.empty() ? fallback : it->second.back();
}

const std::vector<std::string> &Args::all(const std::string &name) const {
  // A shared empty list, so that a reference can be returned for an option that was not given.
  static const std::vector<std::string> none;
  auto it = options.find(name);
  return it == options.end() ? none : it->second;
}

long Args::number(const std::string &name, long fallback, long min) const {
  if (!has(name)) return fallback;
  const std::string text = get(name);
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would reject a
  // good number.
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  // Empty text needs its own test because *end is '\0' there too. "12x" stops at the x and is
  // refused. The upper bound keeps values within 32 bits even where long is wider. The fallback
  // returned above is not held to min.
  if (text.empty() || *end != '\0' || errno != 0 || value < min || value > 2147483647L)
    throw UsageError("--" + name + " needs a whole number of at least " + std::to_string(min) + ", not \"" +
                     text + "\"");
  return value;
}

Args parse_args(const std::vector<std::string> &words, const std::vector<OptionSpec> &specs) {
  Args args;
  bool options_done = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &word = words[i];
    // A word with a single dash, such as "-5", counts as positional, as does everything after a
    // bare "--".
    if (options_done || word.size() < 2 || word.compare(0, 2, "--") != 0) {
      args.positional.push_back(word);
      continue;
    }
    if (word == "--") {
      options_done = true;
      continue;
    }
    std::string name = word.substr(2), value;
    // Only the first '=' separates: "--where=A=1" gives the name where and the value A=1.
    size_t eq = name.find('=');
    bool inline_value = eq != std::string::npos;
    if (inline_value) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionSpec *spec = nullptr;
    for (const OptionSpec &s : specs)
      if (name == s.name) spec = &s;
    if (!spec) throw UsageError("unknown option --" + name);
    if (spec->takes_value && !inline_value) {
      if (i + 1 >= words.size()) throw UsageError("--" + name + " needs a value");
      // The next word is taken as the value whatever it looks like, even with leading dashes, and
      // the loop then skips it.
      value = words[++i];
    } else if (!spec->takes_value && inline_value) {
      throw UsageError("--" + name + " takes no value");
    }
    // Creates the list at first use. A flag pushes "" as well, so a non-empty list means the
    // option was seen before.
    std::vector<std::string> &slot = args.options[name];
    if (!slot.empty() && !spec->repeatable) throw UsageError("--" + name + " is given twice");
    slot.push_back(value);
    args.sequence.emplace_back(name, value);
  }
  return args;
}

// ---- Library messages ----

namespace {

// Shared by the whole process: gather_message appends, messages_hold searches, and messages_flush
// prints and empties it.
std::string gathered;

// Each message box becomes its title and its lines, indented under the tool's own message.
int gather_message(const char *title, const char *text, void *) {
  gathered += "  ";
  gathered += title ? title : "";
  gathered += "\n";
  std::string line;
  // The closing NUL ends a line just as '\n' does, so a last line without a line break is kept.
  // Empty lines are dropped.
  for (const char *p = text ? text : ""; ; ++p) {
    if (*p == '\n' || *p == '\0') {
      if (!line.empty()) gathered += "    " + line + "\n";
      line.clear();
      if (*p == '\0') break;
    } else if (*p != '\r') {
      line += *p;
    }
  }
  return 1;
}

}  // namespace

void messages_install() { e4message_handler(gather_message, nullptr); }

void messages_flush() {
  // Standard output is buffered, so it goes out first to keep results ahead of the messages about
  // them.
  std::fflush(stdout);
  if (!gathered.empty()) std::fputs(gathered.c_str(), stderr);
  gathered.clear();
}

bool messages_hold(const std::string &text) { return gathered.find(text) != std::string::npos; }

// ---- Session ----

Session::Session(bool read_only) {
  d4init(&vexa_);
  // A lock held by another program is waited for a few seconds, never for ever.
  vexa_.lock_tries = 3;
  if (read_only) {
    vexa_.open_read_only = 1;
    vexa_.auto_open = 0;
  }
}

// Pointers handed out by open and create must not be used after this.
Session::~Session() { d4init_undo(&vexa_); }

DATA4 *Session::open(const std::string &name) {
  DATA4 *data = d4open(&vexa_, name.c_str());
  if (!data) throw Failure("cannot open " + name);
  return data;
}

DATA4 *Session::create(const std::string &name, const std::vector<FIELD4INFO> &fields, bool replace) {
  std::vector<FIELD4INFO> rows = fields;
  // d4create gets no count, so a row with a null name ends the list.
  rows.push_back(FIELD4INFO{nullptr, 0, 0, 0});
  DATA4 *data;
  {
    // The setting lasts just for this call; with replace false, an existing file makes the
    // creation fail.
    Setting<int16_t> no_overwrite(vexa_.create_no_overwrite, replace ? 0 : 1);
    data = d4create(&vexa_, name.c_str(), rows.data(), nullptr);
  }
  if (!data) throw Failure("cannot create " + name);
  return data;
}

void Session::close(DATA4 *data, const std::string &what) {
  // The error code is tested too, so an error still pending from earlier work fails the close even
  // when d4close returns 0.
  if (d4close(data) != 0 || e4code(&vexa_) < 0) throw Failure(what);
}

void Session::check(const std::string &what) {
  if (e4code(&vexa_) < 0) throw Failure(what);
}

bool Session::exists(const std::string &name, const char *extension) {
  char file_name[260];
  u4ncpy(file_name, name.c_str(), sizeof file_name);
  u4name_ext(file_name, sizeof file_name, extension, 0);
  c4upper(file_name);
  Setting<int16_t> read_only(vexa_.open_read_only, 1);
  // A missing file is an ordinary answer here, so it must not add to the gathered messages.
  Setting<int16_t> quiet(vexa_.report_open_error, 0);
  FILE4 file;
  const int16_t rc = file4open(&file, &vexa_, file_name, 1);
  if (rc == 0) file4close(&file);
  // A failed open may leave an error code that would make a later check or close throw. This also
  // drops an error pending before the call, so check for one first.
  e4set(&vexa_, 0);
  return rc == 0;
}

// ---- The file against its header ----

bool same_file(DATA4 *data, const std::string &path) {
  struct stat open_file, named;
  // Device and inode together identify a file however its path is spelled. If either lookup fails,
  // the answer is false.
  return fstat(data->file.hand, &open_file) == 0 && stat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

int64_t whole_records(DATA4 *data) {
  int64_t length, width;
  {
    // Asked after a failed read too: the pending error is put back afterwards.
    ErrorAside pending(data->vexa);
    length = file4len(&data->file);
    width = d4record_width(data);
  }
  // Guards the division and files that end within the header. With a header of 97 bytes, records
  // of 20 and a length of 150, the 53 bytes left hold 2 whole records.
  if (length <= data->header_len || width == 0) return 0;
  return (length - data->header_len) / width;
}

std::string cut_short(DATA4 *data, int32_t count) {
  const int64_t whole = whole_records(data);
  if (count <= whole) return "";
  return "the file is shorter than its header says: it holds " + std::to_string(whole) + " whole record" +
         (whole == 1 ? "" : "s") + " of the " + std::to_string(count) + " its header counts";
}

std::string record_failure(DATA4 *data, const std::string &name, long rec, int32_t count) {
  // The shortfall is named only when it explains the failure: with 2 whole records of 5, record 4
  // gets the extra words and record 2 does not.
  const std::string shortfall = rec > whole_records(data) ? cut_short(data, count) : "";
  return "cannot read record " + std::to_string(rec) + " of " + name + (shortfall.empty() ? "" : ": " + shortfall);
}

// ---- Small helpers ----

FIELD4 *field_named(DATA4 *data, const std::string &name) {
  const std::string wanted = trim(name);
  // c_str() would end at the NUL, so a name with text after one would match the field named by its
  // first part.
  if (wanted.find('\0') != std::string::npos) return nullptr;  // no field name holds a NUL
  Setting<int16_t> quiet(data->vexa->report_field_name_error, 0);
  return d4field(data, wanted.c_str());
}

std::string field_names(DATA4 *data) {
  std::string names;
  for (int16_t j = 1; j <= d4num_fields(data); ++j) {
    if (j > 1) names += ", ";
    names += f4name(d4field_j(data, j));
  }
  return names;
}

std::vector<std::string> split_list(const std::string &text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop. Empty text makes one pass and
  // yields no pieces.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    std::string piece = trim(text.substr(start, end - start));
    if (!piece.empty()) pieces.push_back(piece);
    start = end + 1;
  }
  return pieces;
}

std::string upper(std::string text) {
  // toupper is undefined for negative values, which bytes from 80 up would be where char is
  // signed.
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string &text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  // Blank text must return here, as substr would throw for a start of npos.
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Writes by length, so NUL bytes within text are output too.
void out(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace vexa_tool
