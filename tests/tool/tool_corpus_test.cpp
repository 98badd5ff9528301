// The tool's commands over the fuzzing seeds and the files written by other programs: damaged
// and foreign files alike must give a clean exit status (0, 1 or 2) with no crash and, in the
// sanitizer build, no report. Every command works on a copy in the test's own folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "tool_support.h"

namespace vexa_tool_test {
namespace {

namespace fs = std::filesystem;
using vexa_test::TempDir;

std::string upper(std::string text) {
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The data files to try: the data file fuzzer's seeds and every DBF file of the fixtures.
std::vector<fs::path> corpus() {
  std::vector<fs::path> files;
  for (const auto &entry : fs::directory_iterator(std::string(VEXA_SOURCE_DIR) + "/fuzz/seeds/data_fuzz"))
    files.push_back(entry.path());
  if (!vexa_test::fixtures_dir().empty())
    for (const auto &entry : fs::recursive_directory_iterator(vexa_test::fixtures_dir()))
      if (entry.is_regular_file() && upper(entry.path().extension().string()) == ".DBF") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Copies the data file and the files beside it of the same name (memo, index) into folder.
fs::path copy_with_companions(const fs::path &file, const fs::path &folder) {
  fs::create_directories(folder);
  for (const auto &entry : fs::directory_iterator(file.parent_path()))
    if (upper(entry.path().stem().string()) == upper(file.stem().string()))
      fs::copy_file(entry.path(), folder / entry.path().filename(), fs::copy_options::overwrite_existing);
  for (const auto &entry : fs::directory_iterator(folder))
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
  return folder / file.filename();
}

// Runs vexa ARGS and expects a clean exit status; the run's standard output.
std::string clean_run(const std::string &args) {
  ToolRun run = vexa(args);
  EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 2) << "vexa " << args << ": status " << run.status
                                                                        << "\n" << run.err;
  return run.out;
}

// The names of the tags that the output of vexa info lists.
std::vector<std::string> tags_in(const std::string &info) {
  std::vector<std::string> names;
  for (size_t at = info.find("\nTags of "); at != std::string::npos; at = info.find("\nTags of ", at + 1)) {
    size_t line = info.find('\n', at + 1);
    for (int skip = 0; skip < 2 && line != std::string::npos; ++skip) line = info.find('\n', line + 1);  // names, rule
    while (line != std::string::npos && line + 1 < info.size() && info[line + 1] != '\n') {
      const size_t end = info.find_first_of(" \n", line + 1);
      names.push_back(info.substr(line + 1, end - line - 1));
      line = info.find('\n', line + 1);
    }
  }
  return names;
}

TEST(ToolCorpus, EveryCommandEndsCleanlyOnDamagedAndForeignFiles) {
  TempDir dir;
  const std::vector<fs::path> files = corpus();
  ASSERT_FALSE(files.empty());
  int n = 0, tags_seen = 0;
  for (const fs::path &original : files) {
    SCOPED_TRACE(original.string());
    const std::string file = copy_with_companions(original, "f" + std::to_string(n++)).string();
    const std::string info = clean_run("info " + file);
    clean_run("list " + file);
    clean_run("list " + file + " --format json --deleted hide --where 'DELETED() .OR. RECNO() > 1'");
    clean_run("export " + file + " --csv --deleted show --output " + file + ".csv");
    clean_run("export " + file + " --json --start 2 --count 3");

    // Every field as an expression, on the first and on the last record the header counts.
    const std::string header = clean_run("export " + file + " --csv --count 0");
    std::string last = "1";
    const size_t at = info.find("Records:");
    if (at != std::string::npos) last = std::to_string(std::max(1L, std::atol(info.c_str() + at + 8)));
    for (const std::string &field : {std::string("RECCOUNT()"), std::string("RECNO()"), std::string("DELETED()")})
      clean_run("eval " + file + " '" + field + "'");
    size_t start = 0;
    while (start < header.size() && header[start] != '\n') {
      size_t end = header.find_first_of(",\n", start);
      if (end == std::string::npos) end = header.size();
      const std::string field = header.substr(start, end - start);
      start = end + 1;
      if (field.empty() || field.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos)
        continue;
      clean_run("eval " + file + " " + field);
      clean_run("eval " + file + " 'IIF(DELETED(), " + field + ", " + field + ")' --record " + last);
      if (header[end] == '\n') break;
    }

    // Records appended from the file's own export, and a blank deleted one (a file cut short,
    // or with a count of 2,147,483,647, once overflowed the count here).
    vexa_test::write_file("deleted.csv", "_deleted\ntrue\n");
    clean_run("import " + file + " --csv deleted.csv");
    if (fs::exists(file + ".csv")) clean_run("import " + file + " --csv " + file + ".csv");
    const std::string described = clean_run("info " + file);

    // The tags of its index walked, sought and dumped; the index rebuilt, then built anew.
    for (const std::string &tag : tags_in(described)) {
      ++tags_seen;
      clean_run("list " + file + " --tag " + tag + " --count 5 --deleted hide");
      clean_run("seek " + file + " --tag " + tag + " 1 --count 2");
      clean_run("dump-tag " + file + " " + tag);
    }
    clean_run("check " + file);
    clean_run("repair " + file);
    clean_run("reindex " + file);
    clean_run("index " + file + " --tag R:'RECNO()' --descending --tag S:'STR(RECNO(), 5)':'.NOT. DELETED()' --unique --replace");
    clean_run("list " + file + " --tag S --count 3");
    clean_run("seek " + file + " --tag R 2");
  }
  // The files of other programs have tags: 8 in PEOPLE.MDX and those of TEST.MDX.
  if (!vexa_test::fixtures_dir().empty()) {
    EXPECT_GT(tags_seen, 8);
  }
}

}  // namespace
}  // namespace vexa_tool_test
