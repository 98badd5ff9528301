// The installed library as an application meets it: `cmake --install` into a fresh prefix, then
// examples/hello.c built once through pkg-config and once through CMake's find_package(vexa).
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

TEST(Install, PkgConfigAndFindPackageBuildTheExample) {
  const fs::path build = build_dir();
  if (build.empty()) GTEST_SKIP() << "the build folder of " << vexa_test::tool_path() << " is not known";
  if (run_command("command -v cc >/dev/null && command -v pkg-config >/dev/null") != 0)
    GTEST_SKIP() << "cc or pkg-config is not installed";
  vexa_test::TempDir dir;
  const std::string prefix = dir.file("prefix");
  ASSERT_TRUE(runs("cmake --install " + build.string() + " --prefix " + prefix, "install.log"));
  EXPECT_TRUE(fs::exists(prefix + "/include/vexa/d4all.h"));
  const fs::path pc = find_below(prefix, "vexa.pc");
  ASSERT_FALSE(pc.empty()) << "no vexa.pc below " << prefix;
  const std::string libdir = pc.parent_path().parent_path().string();
  const std::string flags = sanitizer_flags(build);
  const std::string example = std::string(VEXA_SOURCE_DIR) + "/examples/hello.c";

  // pkg-config
  ASSERT_TRUE(runs("cc " + flags + " -o hello " + example + " $(PKG_CONFIG_PATH=" + pc.parent_path().string() +
                       " pkg-config --cflags --libs vexa)",
                   "cc.log"));
  std::string out;
  EXPECT_EQ(run_command("LD_LIBRARY_PATH=" + libdir + " ./hello", &out), 0);
  EXPECT_EQ(out, hello_output);

  // CMake
  fs::create_directory("app");
  vexa_test::write_file("app/CMakeLists.txt",
                        "cmake_minimum_required(VERSION 3.20)\n"
                        "project(app C)\n"
                        "find_package(vexa REQUIRED)\n"
                        "add_executable(app " + example + ")\n"
                        "target_link_libraries(app PRIVATE vexa::vexa)\n");
  ASSERT_TRUE(runs("cmake -S app -B app/build -DCMAKE_PREFIX_PATH=" + prefix + " -DCMAKE_C_FLAGS='" + flags +
                       "' -DCMAKE_EXE_LINKER_FLAGS='" + flags + "'",
                   "configure.log"));
  ASSERT_TRUE(runs("cmake --build app/build", "build.log"));
  EXPECT_EQ(run_command("LD_LIBRARY_PATH=" + libdir + " app/build/app", &out), 0);
  EXPECT_EQ(out, hello_output);
}

}  // namespace
}  // namespace vexa_tool_test
