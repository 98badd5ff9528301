// A rebuild made by another process: a reader that walks a tag without the lock while the
// rebuilds happen never crashes and never walks without end, and once a rebuild is finished
// its next walk gives exactly what the rebuilt file holds.
#include <chrono>
#include <cstdio>
#include <thread>

#include "../data/data_fixture.h"
#include "platform/plat4.h"
#include "plat4_fault.h"
#include "reindex_fixture.h"

namespace {

using vexa_test::read_file;
using vexa_test::write_file;

// Writes text to name in one step (the reader never sees half of it).
void publish(const std::string &name, const std::string &text) {
  write_file(name + ".NEW", text);
  EXPECT_EQ(std::rename((name + ".NEW").c_str(), name.c_str()), 0);
}

// The number in the file name, 0 while there is none.
int published(const std::string &name) {
  std::string text = read_file(name);
  return text.empty() ? 0 : std::stoi(text);
}

class ShareReindex : public ReindexTest {};

// Rounds of the writer: more rows, then a rebuild. The reader walks all the time, and after
// each round (told and answered through files) walks once more.
TEST_F(ShareReindex, ReaderFollowsRebuildsOfAnotherProcess) {
  constexpr int rounds = 4;
  std::vector<std::vector<Person>> states;
  std::vector<Person> rows = people(2000, 21);
  for (int r = 0; r <= rounds; r++) {
    if (r > 0) {
      std::vector<Person> more = people(400 + 300 * r, 21 + r);
      rows.insert(rows.end(), more.begin(), more.end());
    }
    states.push_back(rows);
  }
  DATA4 *data = make_people("shared", states[0]);
  ASSERT_NE(data, nullptr);
  std::vector<PeopleTag> tags = people_tags();
  std::vector<TAG4INFO> info = infos(tags);
  INDEX4 *index = i4create(data, nullptr, info.data());
  ASSERT_NE(index, nullptr) << joined();
  ASSERT_EQ(d4unlock(data), 0);
  const Want &want = tags[0].want;  // NAME
  std::vector<Entries> wanted;
  for (const std::vector<Person> &state : states) wanted.push_back(expected(state, want));
  const size_t steps_max = 4 * states.back().size();

  Child reader([&](Child &) {
    vexa::FaultPlatform clock;  // waits for the next second return at once
    clock.fake_clock(1000000);
    vexa::plat4_install(&clock);
    VEXA4 other;
    d4init(&other);
    other.errors_silent = 1;
    other.auto_open = 0;
    DATA4 *d = d4open(&other, "shared");
    INDEX4 *i = d ? i4open(d, nullptr) : nullptr;
    TAG4 *tag = i ? i4tag(i, "NAME") : nullptr;
    if (!tag) return 10;
    // A walk from the top after the change check: the entries, or none after an error.
    auto walk_once = [&](Entries *out) -> int {
      out->clear();
      if (i4version_check(i, 0) != 0 || t4top(tag) != 0) return e4set(&other, 0), 1;
      for (size_t steps = 0; !t4eof(tag); steps++) {
        if (steps > steps_max) return 2;
        const char *key = t4key(tag);
        if (!key) return e4set(&other, 0), 1;
        out->push_back({t4recno(tag), std::string(key, static_cast<size_t>(tag->header.key_len))});
        int32_t moved = t4skip(tag, 1);
        if (other.error_code < 0) return e4set(&other, 0), 1;
        if (moved != 1) break;
      }
      return 0;
    };
    int seen = 0;
    long walks = 0;
    Entries got;
    while (seen < rounds) {
      if (published("ROUND") > seen) {
        seen = published("ROUND");
        if (walk_once(&got) != 0 || got.size() != wanted[static_cast<size_t>(seen)].size()) return 20 + seen;
        for (size_t k = 0; k < got.size(); k++)
          if (got[k].rec != wanted[static_cast<size_t>(seen)][k].rec ||
              got[k].key != wanted[static_cast<size_t>(seen)][k].key)
            return 20 + seen;
        publish("SEEN", std::to_string(seen));
        continue;
      }
      if (walk_once(&got) == 2) return 30;  // a walk that does not end
      walks++;
    }
    i4close(i);
    d4close(d);
    d4init_undo(&other);
    return walks > 0 ? 0 : 40;
  });
  ASSERT_TRUE(reader.started());
  for (int r = 1; r <= rounds; r++) {
    std::vector<Person> more(states[static_cast<size_t>(r)].begin() + static_cast<long>(states[r - 1].size()),
                             states[static_cast<size_t>(r)].end());
    ASSERT_TRUE(append_people(data, more));
    ASSERT_EQ(d4reindex(data), 0) << joined();
    ASSERT_EQ(i4unlock(index), 0);
    ASSERT_EQ(d4unlock(data), 0);
    publish("ROUND", std::to_string(r));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (published("SEEN") < r && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(published("SEEN"), r) << "the reader did not follow round " << r;
  }
  EXPECT_EQ(reader.finish(), 0);
}

}  // namespace
