// vexa: the command-line tool over the library. This file only dispatches to the subcommands.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tool.h"

namespace vexa_tool {
namespace {

// The order here is the order of the help listing. A command must be in this array to be found or
// listed.
const Command *const commands[] = {&command_info,  &command_list,    &command_export, &command_create,
                                   &command_import, &command_eval,   &command_index,  &command_reindex,
                                   &command_seek,   &command_dump_tag, &command_check,  &command_repair,
                                   &command_pack,   &command_zap,      &command_memo,   &command_compress_memo,
                                   &command_query,
                                   &command_demo};

const Command *find_command(const std::string &name) {
  for (const Command *command : commands)
    if (name == command->name) return command;
  return nullptr;
}

void print_overview(FILE *to) {
  // Buffered standard output goes out first, so that it comes before this text when both streams
  // share a terminal.
  std::fflush(stdout);
  std::fprintf(to,
               "usage: vexa COMMAND [ARGS...]\n"
               "       vexa --help | --version\n"
               "\n"
               "Looks into, creates, fills and indexes DBF data files.\n"
               "\n"
               "Commands:\n");
  // Names are padded to 13 characters; a longer one would push its summary out of line.
  for (const Command *command : commands) std::fprintf(to, "  %-13s %s\n", command->name, command->summary);
  std::fprintf(to,
               "\n"
               "Run \"vexa COMMAND --help\" for the options of a command.\n"
               "Exit status: 0 success, 1 failure, 2 bad command line.\n");
}

// The search starts after the command's name and stops at "--", so in "export -- --help" the last
// word is an ordinary argument.
bool asks_for_help(const std::vector<std::string> &words) {
  for (size_t i = 1; i < words.size() && words[i] != "--"; ++i)
    if (words[i] == "--help" || words[i] == "-h") return true;
  return false;
}

}  // namespace

int run_tool(const std::vector<std::string> &words) {
  const Command *command = words.empty() ? nullptr : find_command(words[0]);
  if (!command) {
    std::fflush(stdout);
    std::fprintf(stderr, "vexa: unknown command \"%s\"\nRun \"vexa --help\" for the list of commands.\n",
                 words.empty() ? "" : words[0].c_str());
    return exit_usage;
  }
  // Help is answered before the arguments are parsed, so it works even when the other words would
  // be rejected.
  if (asks_for_help(words)) {
    out(command->help);
    return exit_ok;
  }
  int status = exit_ok;
  try {
    Args args = parse_args(std::vector<std::string>(words.begin() + 1, words.end()), command->options);
    status = command->run(args);
  } catch (const UsageError &e) {
    // Only a usage error points to the command's help. This handler and the next take the exit
    // status from the exception; the last one has none to take and uses exit_failure.
    std::fflush(stdout);
    std::fprintf(stderr, "vexa %s: %s\nRun \"vexa %s --help\" for its usage.\n", command->name, e.what(),
                 command->name);
    status = e.status();
  } catch (const ToolError &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "vexa %s: %s\n", command->name, e.what());
    status = e.status();
  } catch (const std::exception &e) {  // out of memory and the like
    std::fflush(stdout);
    std::fprintf(stderr, "vexa %s: %s\n", command->name, e.what());
    status = exit_failure;
  }
  // Reached after success and after a caught error alike, so messages come after the error line.
  // The early returns above skip it.
  messages_flush();
  return status;
}

}  // namespace vexa_tool

int main(int argc, char **argv) {
  using namespace vexa_tool;
  // Installed before any command can run.
  messages_install();
  std::vector<std::string> words(argv + 1, argv + argc);
  // A bare call is a usage error, so the overview goes to standard error; asked for with --help,
  // it goes to standard output with status 0.
  if (words.empty()) {
    print_overview(stderr);
    return exit_usage;
  }
  if (words[0] == "--version") {
    std::printf("vexa %s\n", VEXA_VERSION_TEXT);
    return exit_ok;
  }
  if (words[0] == "--help" || words[0] == "-h") {
    print_overview(stdout);
    return exit_ok;
  }
  if (words[0] == "help") {
    if (words.size() == 1) {
      print_overview(stdout);
      return exit_ok;
    }
    // "help export" is run as "export --help", so an unknown name gets the same error as an
    // unknown command. Words after the second are ignored.
    return run_tool({words[1], "--help"});
  }
  int status = run_tool(words);
  // Output may still be in the buffer, and a full disk may show only now. The flush comes first in
  // the condition so that it runs whatever the status, and a failure already reported keeps its
  // own status.
  if (std::fflush(stdout) != 0 && status == exit_ok) {
    std::fprintf(stderr, "vexa: cannot write the output\n");
    status = exit_failure;
  }
  return status;
}
