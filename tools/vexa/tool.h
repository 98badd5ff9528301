// vexa: what the subcommands share: the command table, argument parsing, failures, the
// library session and the message block that collects the library's messages.
#ifndef VEXA_TOOL_H
#define VEXA_TOOL_H

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "d4all.h"

namespace vexa_tool {

// Exit statuses: success, a failure while working (missing file, bad data, library error),
// and a command line that cannot be understood.
constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// What ends a command: its message and the exit status the command ends with.
class ToolError : public std::runtime_error {
 public:
  ToolError(const std::string &what, int status) : std::runtime_error(what), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// A command line the tool cannot follow; main prints it with a pointer to --help.
struct UsageError : ToolError {
  explicit UsageError(const std::string &what) : ToolError(what, exit_usage) {}
};

// A failure while working; main prints it followed by the library's messages.
struct Failure : ToolError {
  explicit Failure(const std::string &what) : ToolError(what, exit_failure) {}
};

// A setting of a library context changed for a scope (or only kept, with one argument) and
// put back on every path out.
template <class T>
class Setting {
 public:
  explicit Setting(T &setting) : setting_(setting), kept_(setting) {}
  Setting(T &setting, T value) : setting_(setting), kept_(setting) { setting_ = value; }
  ~Setting() { setting_ = kept_; }
  Setting(const Setting &) = delete;
  Setting &operator=(const Setting &) = delete;

 private:
  T &setting_;
  T kept_;
};

// The context's error code put aside for a scope (cleared, so that the library answers) and
// put back on every path out.
class ErrorAside {
 public:
  explicit ErrorAside(VEXA4 *vexa) : vexa_(vexa), code_(e4set(vexa, 0)) {}
  ~ErrorAside() { e4set(vexa_, code_); }
  ErrorAside(const ErrorAside &) = delete;
  ErrorAside &operator=(const ErrorAside &) = delete;

 private:
  VEXA4 *vexa_;
  int16_t code_;
};

// One option of a subcommand: "--name" alone (a flag) or "--name VALUE" / "--name=VALUE".
struct OptionSpec {
  const char *name;  // without the leading "--"
  bool takes_value;
  bool repeatable;
};

// A parsed command line: positional words in order and the options that were given.
class Args {
 public:
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> options;
  // Every option with its value ("" for a flag), in the order given.
  std::vector<std::pair<std::string, std::string>> sequence;

  bool has(const std::string &name) const { return options.count(name) != 0; }
  // The option's (last) value, or fallback when it was not given.
  std::string get(const std::string &name, const std::string &fallback = "") const;
  const std::vector<std::string> &all(const std::string &name) const;
  // The option's value as a whole number of at least min; UsageError otherwise.
  long number(const std::string &name, long fallback, long min) const;
};

// Parses words (the arguments after the subcommand name) against the subcommand's options.
Args parse_args(const std::vector<std::string> &words, const std::vector<OptionSpec> &specs);

// One subcommand: its name, a one-line summary for `vexa --help`, its full help text,
// its options and the function that runs it.
struct Command {
  const char *name;
  const char *summary;
  const char *help;
  std::vector<OptionSpec> options;
  int (*run)(const Args &args);
};

// The subcommands, one per file (cmd_*.cpp).
extern const Command command_info;
extern const Command command_list;
extern const Command command_export;
extern const Command command_create;
extern const Command command_import;
extern const Command command_eval;
extern const Command command_index;
extern const Command command_reindex;
extern const Command command_seek;
extern const Command command_dump_tag;
extern const Command command_pack;
extern const Command command_zap;
extern const Command command_query;
extern const Command command_demo;
extern const Command command_check;
extern const Command command_repair;
extern const Command command_memo;
extern const Command command_compress_memo;

// The problems of the memo file of data in words, one sentence each (none when it is sound or
// data has no memo file): texts whose blocks overlap others or the free blocks, texts that
// cannot be read, blocks that hold nothing. Locks the data file whole for the check (the lock
// is kept until the file is unlocked or closed).
std::vector<std::string> memo_problems(DATA4 *data);

// Runs "vexa WORDS..." in this process (words[0] is the subcommand) and returns its exit
// status, printing failures as the tool does. The demo uses it to show the commands.
int run_tool(const std::vector<std::string> &words);

// Installs the message handler that gathers the library's messages.
void messages_install();
// Writes the gathered library messages to standard error as one indented block and forgets them.
void messages_flush();
// Whether the library messages gathered since the last flush hold text.
bool messages_hold(const std::string &text);

// A library context for one command. Opening and creating go through it so that every
// failure becomes a Failure carrying the file name; the destructor closes everything.
class Session {
 public:
  // read_only: the files are only read (opened read-only, production index left closed).
  explicit Session(bool read_only);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  VEXA4 *vexa() { return &vexa_; }
  DATA4 *open(const std::string &name);
  DATA4 *create(const std::string &name, const std::vector<FIELD4INFO> &fields, bool replace);
  // Closes data (writing what is pending); Failure(what) when that fails.
  void close(DATA4 *data, const std::string &what);
  // Throws Failure(what) when the library has recorded an error.
  void check(const std::string &what);
  // Whether the file name (extension added when it has none, as open and create add it)
  // exists in any letter case, as the library finds it.
  bool exists(const std::string &name, const char *extension = "DBF");

 private:
  VEXA4 vexa_;
};

// Whether path names the open data file itself (by any spelling or link).
bool same_file(DATA4 *data, const std::string &path);
// The records the length of data's file holds whole, after its header.
int64_t whole_records(DATA4 *data);
// "" when the file of data holds the count records its header counts; else the words for a
// file cut short, such as "the file is shorter than its header says: it holds 2 whole
// records of the 5 its header counts".
std::string cut_short(DATA4 *data, int32_t count);
// "cannot read record rec of name", with the words of cut_short when the file is cut short.
std::string record_failure(DATA4 *data, const std::string &name, long rec, int32_t count);

// The field of data named name (any letter case, blanks around it ignored), or nullptr; an
// unknown name is not reported by the library.
FIELD4 *field_named(DATA4 *data, const std::string &name);
// "NAME, AGE, ..." for messages.
std::string field_names(DATA4 *data);

// Splits "A,B , C" into trimmed, non-empty pieces.
std::vector<std::string> split_list(const std::string &text, char separator);
std::string upper(std::string text);
std::string trim(const std::string &text);

// Standard output in one place so that the demo and the subcommands interleave correctly.
void out(const std::string &text);

}  // namespace vexa_tool

#endif
