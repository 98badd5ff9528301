// Shared helpers of the test programs.
#ifndef VEXA_TEST_SUPPORT_H
#define VEXA_TEST_SUPPORT_H

#include <string>
#include <vector>

namespace vexa_test {

// A fresh empty directory for one test, made the current directory while the object lives
// (temporary files are made in the current directory). Removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string old_cwd_;
};

// The folder of files written by other programs, or "" when it is not present.
std::string fixtures_dir();

// Runs a command through /bin/sh; returns its exit status and fills out with its standard output.
int run_command(const std::string &command, std::string *out = nullptr);

// Path of the built vexa tool.
std::string tool_path();

// Reads a whole file; "" when it cannot be read.
std::string read_file(const std::string &name);
void write_file(const std::string &name, const std::string &bytes);
// The number of entries of a folder (0 when it cannot be read).
size_t entries_in(const std::string &folder);

}  // namespace vexa_test

#endif
