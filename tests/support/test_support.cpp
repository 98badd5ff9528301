/*
 * Gives tests a scratch directory, a shell runner and whole-file helpers. TempDir moves the whole
 * process into its directory, so relative names used meanwhile land there, and nested objects must
 * end in reverse order. An unreadable file or a command that cannot start yields a value, not an
 * exception.
 */
#include "test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vexa_test {

TempDir::TempDir() {
  const char *base = std::getenv("VEXA_TEST_TMP");
  std::string root = base && *base ? base : "/tmp";
  std::filesystem::create_directories(root);
  std::string tmpl = root + "/vexa-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable buffer ending in NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  char *made = mkdtemp(buf.data());
  path_ = made ? made : root;
  old_cwd_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  // The error_code overloads keep a failed cleanup from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::current_path(old_cwd_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string fixtures_dir() {
#ifdef VEXA_FIXTURES
  std::error_code ec;
  if (std::filesystem::is_directory(VEXA_FIXTURES, ec)) return std::filesystem::canonical(VEXA_FIXTURES).string();
#endif
  return "";
}

int run_command(const std::string &command, std::string *out) {
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  int status = pclose(pipe);
  if (out) *out = text;
  // pclose returns a wait status: on Linux `exit 2` arrives as 512 and becomes 2 here; a shell
  // killed by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string tool_path() {
#ifdef VEXA_TOOL_PATH
  return VEXA_TOOL_PATH;
#else
  return "vexa";
#endif
}

std::string read_file(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string &name, const std::string &bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

size_t entries_in(const std::string &folder) {
  std::error_code ec;
  size_t count = 0;
  // The iterator skips "." and "..", so an empty folder counts 0.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

}  // namespace vexa_test
