// The installed library as an application meets it: `cmake --install` into a fresh prefix, then
// examples/hello.c built once through pkg-config and once through CMake's find_package(vexa),
// and a program that calls only data-file operations linked with the static library.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace vexa_tool_test {
namespace {

namespace fs = std::filesystem;
using vexa_test::run_command;

const char hello_output[] = "1: Ada                  36\n2: Linus                28\n";

// The build folder holds the tool; it is known when it has its CMakeCache.txt.
fs::path build_dir() {
  fs::path dir = fs::path(vexa_test::tool_path()).parent_path();
  return fs::exists(dir / "CMakeCache.txt") ? dir : fs::path();
}

// A sanitizer build installs an instrumented library; programs linked with it need the same.
std::string sanitizer_flags(const fs::path &build) {
  return vexa_test::read_file((build / "CMakeCache.txt").string()).find("VEXA_SANITIZE:BOOL=ON") != std::string::npos
             ? "-fsanitize=address,undefined"
             : "";
}

fs::path find_below(const fs::path &root, const std::string &name) {
  for (const auto &entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename() == name) return entry.path();
  return {};
}

// Runs command, its output going to log; fails the test with the log when it fails.
::testing::AssertionResult runs(const std::string &command, const std::string &log) {
  if (run_command(command + " > " + log + " 2>&1") == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << command << "\n" << vexa_test::read_file(log);
}

// The library installed into a fresh prefix; the tests are skipped where that cannot be done.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path build = build_dir();
    if (build.empty()) GTEST_SKIP() << "the build folder of " << vexa_test::tool_path() << " is not known";
    if (run_command("command -v cc >/dev/null && command -v pkg-config >/dev/null") != 0)
      GTEST_SKIP() << "cc or pkg-config is not installed";
    prefix = dir.file("prefix");
    ASSERT_TRUE(runs("cmake --install " + build.string() + " --prefix " + prefix, "install.log"));
    const fs::path pc = find_below(prefix, "vexa.pc");
    ASSERT_FALSE(pc.empty()) << "no vexa.pc below " << prefix;
    pkg_config = "PKG_CONFIG_PATH=" + pc.parent_path().string() + " pkg-config";
    libdir = pc.parent_path().parent_path().string();
    flags = sanitizer_flags(build);
  }

  // Builds program as app/build/app through find_package(vexa), linked with target.
  ::testing::AssertionResult cmake_app(const std::string &program, const std::string &target) {
    fs::create_directory("app");
    vexa_test::write_file("app/CMakeLists.txt",
                          "cmake_minimum_required(VERSION 3.20)\n"
                          "project(app C)\n"
                          "find_package(vexa REQUIRED)\n"
                          "add_executable(app " + program + ")\n"
                          "target_link_libraries(app PRIVATE " + target + ")\n");
    ::testing::AssertionResult configured =
        runs("cmake -S app -B app/build -DCMAKE_PREFIX_PATH=" + prefix + " -DCMAKE_C_FLAGS='" + flags +
                 "' -DCMAKE_EXE_LINKER_FLAGS='" + flags + "'",
             "configure.log");
    return configured ? runs("cmake --build app/build", "build.log") : configured;
  }

  vexa_test::TempDir dir;
  std::string prefix, pkg_config, libdir, flags;
};

TEST_F(Install, PkgConfigAndFindPackageBuildTheExample) {
  EXPECT_TRUE(fs::exists(prefix + "/include/vexa/d4all.h"));
  const std::string example = std::string(VEXA_SOURCE_DIR) + "/examples/hello.c";

  // pkg-config
  ASSERT_TRUE(runs("cc " + flags + " -o hello " + example + " $(" + pkg_config + " --cflags --libs vexa)", "cc.log"));
  std::string out;
  EXPECT_EQ(run_command("LD_LIBRARY_PATH=" + libdir + " ./hello", &out), 0);
  EXPECT_EQ(out, hello_output);

  // CMake
  ASSERT_TRUE(cmake_app(example, "vexa::vexa"));
  EXPECT_EQ(run_command("LD_LIBRARY_PATH=" + libdir + " app/build/app", &out), 0);
  EXPECT_EQ(out, hello_output);
}

// A program linked with the static library takes the whole library: the index rows, which
// nothing in the program calls, still create and open its production index and keep its tag
// on an append.
TEST_F(Install, StaticLibraryBringsTheIndexRows) {
  ASSERT_TRUE(fs::exists(libdir + "/libvexa.a"));
  const std::string program = std::string(VEXA_SOURCE_DIR) + "/tests/tool/static_index.c";
  const std::string expected =
      "created: 1 index file(s), production index 1\n"
      "opened: 1 index file(s)\n"
      "append: 0, error 0, records 1\n"
      "keys: 1\n";

  // A plain cc with -lvexa where only the archive is to be found.
  fs::create_directory("static");
  fs::copy_file(libdir + "/libvexa.a", "static/libvexa.a");
  ASSERT_TRUE(runs("cc " + flags + " -o static_index " + program + " $(" + pkg_config +
                       " --cflags vexa) -Lstatic -lvexa -lstdc++ -lm",
                   "cc.log"));
  std::string out;
  EXPECT_EQ(run_command("./static_index", &out), 0);
  EXPECT_EQ(out, expected);

  // CMake's imported target of the archive.
  ASSERT_TRUE(cmake_app(program, "vexa::vexa_static"));
  EXPECT_EQ(run_command("app/build/app", &out), 0);
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace vexa_tool_test
