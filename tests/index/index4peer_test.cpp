// Index files this library writes, read by another program (Perl's XBase index_dump): every
// character tag lists the same keys and records, in the same order, as our walk.
#include <sstream>

#include "index_fixture.h"

namespace {

class PeerIndex : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    // Skipping from SetUp keeps the test body from running; command -v only looks the program up
    // and does not start it.
    if (vexa_test::run_command("command -v index_dump >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "index_dump (libdbd-xbase-perl) is not installed";
  }
  // index_dump's list of a tag: (record, key without its trailing blanks).
  static std::vector<std::pair<int32_t, std::string>> dump(const std::string &file, const char *tag) {
    std::string out;
    // Standard error is merged into out so that a failed run shows the program's own message.
    EXPECT_EQ(vexa_test::run_command(std::string("index_dump --tag ") + tag + " " + file + " 2>&1", &out), 0) << out;
    std::vector<std::pair<int32_t, std::string>> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      // Keys may hold blanks themselves ("name 0139"), so the record number is what follows the
      // last one.
      size_t cut = line.find_last_of(' ');
      if (cut == std::string::npos) continue;
      std::string key = line.substr(0, cut);
      // For an all-blank key find_last_not_of gives npos, npos + 1 wraps to 0, and the whole key
      // is erased.
      key.erase(key.find_last_not_of(' ') + 1);
      rows.push_back({std::stoi(line.substr(cut + 1)), key});
    }
    return rows;
  }
  static std::vector<std::pair<int32_t, std::string>> ours(TAG4 *tag) {
    std::vector<std::pair<int32_t, std::string>> rows;
    for (Entry &e : walk(tag)) {
      // walk returns keys at full key length; they are trimmed as in dump so that the pairs
      // compare equal.
      e.key.erase(e.key.find_last_not_of(' ') + 1);
      rows.push_back({e.rec, e.key});
    }
    return rows;
  }
};

TEST_F(PeerIndex, AnotherProgramReadsOurTags) {
  DATA4 *data = make_data("peer", {{(char *)"NAME", 'C', 30, 0}, {(char *)"CODE", 'C', 4, 0}});
  ASSERT_NE(data, nullptr);
  TAG4INFO tags[] = {{(char *)"NAME", (char *)"NAME", nullptr, 0, 0},
                     {(char *)"CODE", (char *)"CODE", nullptr, 0, 0},
                     {nullptr, nullptr, nullptr, 0, 0}};
  INDEX4 *index = i4create(data, nullptr, tags);
  ASSERT_NE(index, nullptr) << joined();
  Entries names, codes;
  for (int i = 0; i < 600; i++) {
    char text[32];
    // 389 and 250 share no factor, so names repeat every 250 records: "name 0000" belongs to
    // records 1, 251 and 501, which tests the order among equal keys.
    std::snprintf(text, sizeof text, "name %04d", (i * 389) % 250);
    names.push_back({i + 1, ckey(text, 30)});
    // Codes repeat every 182 records (26 * 7): "A000" belongs to records 1, 183, 365 and 547.
    std::snprintf(text, sizeof text, "%c%03d", 'A' + i % 26, i % 7);
    codes.push_back({i + 1, ckey(text, 4)});
  }
  ASSERT_EQ(rebuild(index, {names, codes}), 0);
  TAG4 *name_tag = i4tag(index, "NAME");
  ASSERT_EQ(t4top(name_tag), 0);
  ASSERT_GE(name_tag->blocks.count, 2);  // a branch over leaves
  for (const char *name : {"NAME", "CODE"}) {
    auto theirs = dump(dir.file("PEER.MDX"), name);
    auto mine = ours(i4tag(index, name));
    // Checked first, since two empty lists would also compare equal.
    ASSERT_EQ(theirs.size(), 600u) << name;
    EXPECT_EQ(theirs, mine) << name;
  }
}

}  // namespace
