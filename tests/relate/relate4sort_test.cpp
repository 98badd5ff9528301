// Sorted relations: random trees (two and three levels, scan slaves, missing matches, a
// query) read in the order of a sort expression must give the composite records of the
// unsorted walk in a stable sort by key, forwards, backwards from the end and from
// relate4bottom; numeric and date keys; scan slaves the sort does not mention; the sorter's
// memory callback; and failing writes that leave no temporary file behind.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "index/sort4.h"
#include "plat4_fault.h"
#include "relate/relate4.h"
#include "relate_fixture.h"

namespace {

// One composite record: the record of each node (0 blank), and the sort key on it.
struct Walked {
  std::vector<int32_t> recs;
  std::string key;
  double number = 0;
};

// The relation sort's memory lowered for a test, so that its sorter writes runs.
struct SortMemory {
  explicit SortMemory(uint32_t bytes) { vexa::relate4sort_memory_max = bytes; }
  ~SortMemory() { vexa::relate4sort_memory_max = 0; }
};

class RelateSort : public RelateTest {
 protected:
  std::vector<DATA4 *> files;  // the nodes' files, in the order of creation

  std::vector<int32_t> composite() {
    std::vector<int32_t> out;
    for (DATA4 *d : files) out.push_back(at(d));
    return out;
  }

  // The current composite record with its key under expr (NULL: none).
  Walked current(EXPR4 *expr) {
    Walked w{composite(), "", 0};
    if (expr) {
      if (expr4type(expr) == 'N' || expr4type(expr) == 'n') {
        expr4double(expr, &w.number);
      } else {
        char *v = nullptr;
        int16_t len = expr4key(expr, &v);
        if (len > 0) w.key.assign(v, static_cast<size_t>(len));
      }
    }
    return w;
  }

  // The walk forwards from relate4top (or backwards from relate4bottom, given back in forward
  // order); *last is the result that ended it.
  std::vector<Walked> walk(RELATE4 *relation, bool backward, int16_t *last, EXPR4 *expr = nullptr) {
    std::vector<Walked> out;
    int16_t rc = backward ? relate4bottom(relation) : relate4top(relation);
    while (rc == 0 && out.size() < 20000) {
      out.push_back(current(expr));
      rc = relate4skip(relation, backward ? -1 : 1);
    }
    if (backward) std::reverse(out.begin(), out.end());
    *last = rc;
    return out;
  }

  static std::vector<std::vector<int32_t>> recs_of(const std::vector<Walked> &walked) {
    std::vector<std::vector<int32_t>> out;
    for (const Walked &w : walked) out.push_back(w.recs);
    return out;
  }

  // The temporary files in the test's directory.
  std::vector<std::string> temp_files() const {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
      std::string name = entry.path().filename().string();
      if (name.rfind("TEMP", 0) == 0) found.push_back(name);
    }
    return found;
  }
};

struct NodeDesc {
  int master;
  int16_t type;
  int16_t action;
  bool tagged;
};

TEST_F(RelateSort, RandomTreesComeInAStableSortOfTheirKeysBothWays) {
  vexa.report_relate_error = 0;
  const std::vector<std::vector<int>> shapes = {{0}, {0, 0}, {0, 1}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}};
  const int16_t types[] = {relate4exact, relate4scan, relate4approx};
  const int16_t actions[] = {relate4blank, relate4skip_rec};
  int checked = 0, nonempty = 0, spilled = 0;
  for (uint32_t seed = 1; seed <= 30; seed++) {
    std::mt19937 random(seed);
    std::vector<DATA4 *> tables;
    for (size_t n = 0; n < 4; n++) {
      std::vector<Row> rows;
      size_t count = n == 0 ? 1 + random() % 12 : random() % 14;
      for (size_t i = 0; i < count; i++) {
        Row row;
        row.k = key_of(random, "ABCD ");
        row.l = key_of(random, "ABCDE ");
        row.r = static_cast<int32_t>(random() % 16);
        row.deleted = random() % 6 == 0;
        rows.push_back(row);
      }
      tables.push_back(table("S" + std::to_string(seed) + "_" + std::to_string(n), rows));
      ASSERT_NE(tables.back(), nullptr);
    }
    for (int round = 0; round < 10; round++) {
      const std::vector<int> &shape = shapes[random() % shapes.size()];
      std::vector<NodeDesc> tree_nodes = {{-1, relate4exact, relate4blank, false}};
      for (int master : shape)
        tree_nodes.push_back({master, types[random() % 3], actions[random() % 2], random() % 4 != 0});
      // A sibling leaf does not scan (as in the join test: the unsorted walk that serves as the
      // reference steps sibling scans only forwards).
      for (size_t n = 1; n < tree_nodes.size(); n++) {
        bool is_master = false;
        int siblings = 0;
        for (size_t m = 1; m < tree_nodes.size(); m++) {
          if (tree_nodes[m].master == static_cast<int>(n)) is_master = true;
          if (tree_nodes[m].master == tree_nodes[n].master) siblings++;
        }
        if (siblings > 1 && !is_master && tree_nodes[n].type == relate4scan) tree_nodes[n].type = relate4exact;
      }
      files.assign(tables.begin(), tables.begin() + static_cast<long>(tree_nodes.size()));
      std::vector<RELATE4 *> nodes = {relate4init(files[0])};
      for (size_t n = 1; n < tree_nodes.size(); n++) {
        const NodeDesc &s = tree_nodes[n];
        RELATE4 *node = relate4create_slave(nodes[static_cast<size_t>(s.master)], files[n], s.tagged ? "L" : "R",
                                            s.tagged ? d4tag(files[n], "K") : nullptr);
        ASSERT_NE(node, nullptr) << joined();
        relate4type(node, s.type);
        relate4error_action(node, s.action);
        nodes.push_back(node);
      }
      RELATE4 *relation = nodes[0];
      // The sort: fields of one or two random nodes (a numeric one now and then).
      auto field = [&](size_t n, const char *name) {
        return n == 0 ? std::string(name) : std::string(d4alias(files[n])) + "->" + name;
      };
      std::string sort_text;
      if (random() % 5 == 0) {
        sort_text = field(random() % tree_nodes.size(), "R");
      } else {
        sort_text = field(random() % tree_nodes.size(), random() % 2 ? "K" : "L");
        if (random() % 2) sort_text += " + " + field(random() % tree_nodes.size(), random() % 2 ? "K" : "L");
      }
      const bool with_query = random() % 3 == 0;
      if (with_query) {
        std::string query = "ID < 4 .OR. " + field(1, "ID") + " > 6";
        ASSERT_EQ(relate4query_set(relation, query.c_str()), 0);
      }
      const bool spill = random() % 3 == 0;
      std::string what = "seed " + std::to_string(seed) + " round " + std::to_string(round) + " sort " + sort_text +
                         (with_query ? " query" : "") + (spill ? " spill" : "") + ":";
      for (const NodeDesc &n : tree_nodes)
        what += " [" + std::to_string(n.master) + " " + std::to_string(n.type) + " " + std::to_string(n.action) +
                (n.tagged ? " tag]" : " rec]");

      // The unsorted walk with each record's key, sorted stably in the test.
      ASSERT_EQ(relate4skip_enable(relation, 1), 0);
      EXPR4 *expr = expr4parse(files[0], sort_text.c_str());
      ASSERT_NE(expr, nullptr) << joined();
      int16_t last = 0;
      std::vector<Walked> want = walk(relation, false, &last, expr);
      ASSERT_EQ(last, stat4_eof) << what << joined();
      const bool numeric = expr4type(expr) == 'N';
      std::stable_sort(want.begin(), want.end(), [&](const Walked &a, const Walked &b) {
        return numeric ? a.number < b.number : a.key < b.key;
      });
      expr4free(expr);

      SortMemory memory(spill ? 200 : 0);
      vexa.sort_chunk_size = spill ? 64 : 61440;
      ASSERT_EQ(relate4sort_set(relation, sort_text.c_str()), 0);
      for (int8_t backward_skip : {1, 0}) {
        ASSERT_EQ(relate4skip_enable(relation, backward_skip), 0);
        int16_t first = relate4top(relation);
        if (first == 0 && relation->root->sort.run_count > 0) spilled++;
        std::vector<Walked> got = walk(relation, false, &last);
        EXPECT_EQ(recs_of(got), recs_of(want)) << what << " forward";
        EXPECT_EQ(last, stat4_eof) << what << joined();
        EXPECT_EQ(relate4eof(relation), 1) << what;
        if (backward_skip) {
          // From the end back to the first again, out of the temporary file.
          std::vector<Walked> back;
          int16_t rc;
          while ((rc = relate4skip(relation, -1)) == 0 && back.size() < 20000) back.push_back(current(nullptr));
          EXPECT_EQ(rc, stat4_bof) << what;
          std::reverse(back.begin(), back.end());
          EXPECT_EQ(recs_of(back), recs_of(want)) << what << " back from the end";
          // And forward again from before the first.
          if (!want.empty()) {
            EXPECT_EQ(relate4skip(relation, 1), 0) << what;
            EXPECT_EQ(composite(), want.front().recs) << what;
          }
        } else {
          EXPECT_EQ(relate4skip(relation, -1), -1) << "no backward skipping";
          // relate4top again builds the order again.
          got = walk(relation, false, &last);
          EXPECT_EQ(recs_of(got), recs_of(want)) << what << " forward again";
        }
        EXPECT_EQ(e4code(&vexa), 0) << what << joined();
      }
      // relate4bottom enables backward skipping itself.
      std::vector<Walked> got = walk(relation, true, &last);
      EXPECT_EQ(recs_of(got), recs_of(want)) << what << " from the bottom";
      EXPECT_EQ(last, want.empty() ? stat4_eof : stat4_bof) << what;
      EXPECT_EQ(e4code(&vexa), 0) << what << joined();
      EXPECT_EQ(relate4free(relation, 0), 0);
      EXPECT_TRUE(temp_files().empty()) << what;
      if (!want.empty()) nonempty++;
      checked++;
    }
    for (DATA4 *d : tables) d4close(d);
  }
  EXPECT_GT(nonempty, checked / 2);
  EXPECT_GT(spilled, 10);
}


// A table of numbers and dates; a blank date is "".
DATA4 *number_table(VEXA4 *vexa, const char *name, const std::vector<std::pair<double, std::string>> &rows) {
  FIELD4INFO fields[] = {{(char *)"N", 'N', 8, 2}, {(char *)"D", 'D', 8, 0}, {nullptr, 0, 0, 0}};
  DATA4 *d = d4create(vexa, name, fields, nullptr);
  if (!d) return nullptr;
  for (const auto &row : rows) {
    d4append_start(d, 0);
    d4blank(d);
    f4assign_double(d4field(d, "N"), row.first);
    f4assign(d4field(d, "D"), row.second.c_str());
    d4append(d);
  }
  d4unlock(d);
  return d;
}

TEST_F(RelateSort, NumbersPutNegativesFirstAndDatesAreChronologicalWithBlanksLast) {
  DATA4 *d = number_table(&vexa, "NUMS", {{5, "20240102"},
                                          {-3.5, ""},
                                          {0, "19991231"},
                                          {-12, "20240101"},
                                          {100, ""},
                                          {-0.25, "20000229"},
                                          {3, "18991231"}});
  ASSERT_NE(d, nullptr) << joined();
  files = {d};
  RELATE4 *relation = relate4init(d);
  struct Case {
    const char *sort;
    std::vector<int32_t> order;
  };
  const Case cases[] = {
      {"N", {4, 2, 6, 3, 7, 1, 5}},
      {"0 - N", {5, 1, 7, 3, 6, 2, 4}},
      {"D", {7, 3, 6, 4, 1, 2, 5}},                // blank dates last, in record order
      {"STOD(DTOS(D))", {7, 3, 6, 4, 1, 2, 5}},  // a date value ('d' type in the key)
      {"N * 0", {1, 2, 3, 4, 5, 6, 7}},          // equal keys in scan order
  };
  for (const Case &c : cases) {
    ASSERT_EQ(relate4sort_set(relation, c.sort), 0);
    for (bool backward : {false, true}) {
      int16_t last = 0;
      std::vector<int32_t> got;
      for (const Walked &w : walk(relation, backward, &last)) got.push_back(w.recs[0]);
      EXPECT_EQ(got, c.order) << c.sort << (backward ? " backward" : "") << joined();
    }
  }
  EXPECT_EQ(relate4free(relation, 1), 0);
}

// A master (K) with a scan slave (sought by L) that the sort does not mention: one sorted
// entry per master, and the walk steps through the slave's matches within it.
TEST_F(RelateSort, AScanSlaveTheSortDoesNotMentionGivesOneEntryPerMaster) {
  DATA4 *top = table("TOPS", {{"C", "X"}, {"A", "Y"}, {"B", "Z"}, {"A", "Q"}});
  DATA4 *slave = table("SLAVES", {{"X", "", 1}, {"Z", "", 2}, {"X", "", 3}, {"Z", "", 4}, {"X", "", 5}});
  ASSERT_TRUE(top && slave);
  files = {top, slave};
  RELATE4 *relation = relate4init(top);
  RELATE4 *scan = relate4create_slave(relation, slave, "L", d4tag(slave, "K"));
  ASSERT_NE(scan, nullptr);
  relate4type(scan, relate4scan);
  ASSERT_EQ(relate4sort_set(relation, "K"), 0);
  const std::vector<std::vector<int32_t>> want = {{2, 0}, {4, 0}, {3, 2}, {3, 4}, {1, 1}, {1, 3}, {1, 5}};
  int16_t last = 0;
  EXPECT_EQ(recs_of(walk(relation, false, &last)), want);
  EXPECT_EQ(relation->root->sort_count, 4) << "one entry per master";
  EXPECT_EQ(scan->sort_state, relate4sort_skip);
  EXPECT_EQ(recs_of(walk(relation, true, &last)), want);
  EXPECT_EQ(relation->root->sort_count, 4);

  // A query on the slave: a master whose first match fails it still has its entry.
  ASSERT_EQ(relate4query_set(relation, "SLAVES->R > 2"), 0);
  const std::vector<std::vector<int32_t>> queried = {{3, 4}, {1, 3}, {1, 5}};
  EXPECT_EQ(recs_of(walk(relation, false, &last)), queried);
  EXPECT_EQ(relation->root->sort_count, 2);
  EXPECT_EQ(recs_of(walk(relation, true, &last)), queried);

  // Sorted by the slave's field the slave's records are entries of their own.
  ASSERT_EQ(relate4query_set(relation, nullptr), 0);
  ASSERT_EQ(relate4sort_set(relation, "SLAVES->R * -1"), 0);
  const std::vector<std::vector<int32_t>> by_slave = {{1, 5}, {3, 4}, {1, 3}, {3, 2}, {1, 1}, {2, 0}, {4, 0}};
  EXPECT_EQ(recs_of(walk(relation, false, &last)), by_slave);
  EXPECT_EQ(relation->root->sort_count, 7);
  EXPECT_EQ(recs_of(walk(relation, true, &last)), by_slave);
  EXPECT_EQ(relate4free(relation, 1), 0);
}

// A scan slave the sort leaves out that the scan steps after a listed scan node (it hangs
// below another master): every composite record is an entry, and the order is still right.
TEST_F(RelateSort, AScanSlaveSteppedAfterAListedOneIsListedToo) {
  DATA4 *top = table("TOP2", {{"B", "X"}, {"A", "Y"}});
  DATA4 *middle = table("MID2", {{"X", "P"}, {"Y", "Q"}});
  DATA4 *listed = table("LST2", {{"P", "", 2}, {"P", "", 1}, {"Q", "", 3}});
  DATA4 *left = table("LFT2", {{"B", "", 7}, {"B", "", 8}});
  ASSERT_TRUE(top && middle && listed && left);
  files = {top, middle, listed, left};
  RELATE4 *relation = relate4init(top);
  RELATE4 *m = relate4create_slave(relation, middle, "L", d4tag(middle, "K"));
  RELATE4 *l = relate4create_slave(m, listed, "MID2->L", d4tag(listed, "K"));
  RELATE4 *u = relate4create_slave(relation, left, "K", d4tag(left, "K"));
  ASSERT_TRUE(m && l && u);
  relate4type(l, relate4scan);
  relate4type(u, relate4scan);
  ASSERT_EQ(relate4skip_enable(relation, 1), 0);
  int16_t last = 0;
  std::vector<Walked> want = walk(relation, false, &last);
  ASSERT_EQ(last, stat4_eof);
  ASSERT_EQ(relate4sort_set(relation, "LST2->R"), 0);
  const int32_t r_of[] = {0, 2, 1, 3};  // LST2->R of each record (0 for a blank one)
  std::stable_sort(want.begin(), want.end(),
                   [&](const Walked &a, const Walked &b) { return r_of[a.recs[2]] < r_of[b.recs[2]]; });
  EXPECT_EQ(recs_of(walk(relation, false, &last)), recs_of(want));
  EXPECT_EQ(relation->root->sort_count, static_cast<int32_t>(want.size()));
  EXPECT_EQ(recs_of(walk(relation, true, &last)), recs_of(want));
  EXPECT_EQ(relate4free(relation, 1), 0);
}

TEST_F(RelateSort, EntriesByNumberAndTheirLimits) {
  DATA4 *top = table("ENT", {{"C", ""}, {"A", ""}, {"B", ""}});
  ASSERT_NE(top, nullptr);
  files = {top};
  RELATE4 *relation = relate4init(top);
  RELATE4ROOT *root = relation->root;
  ASSERT_EQ(relate4sort_set(relation, "K"), 0);
  ASSERT_EQ(relate4top(relation), 0);
  EXPECT_EQ(composite(), std::vector<int32_t>{2});
  EXPECT_EQ(relate4sort_get_record(root, 0), stat4_bof);
  EXPECT_EQ(relate4sort_get_record(root, 3), 0);
  EXPECT_EQ(composite(), std::vector<int32_t>{1});
  EXPECT_EQ(relate4sort_get_record(root, 1), -1) << "read before, no backward skipping";
  EXPECT_EQ(relate4sort_get_record(root, 4), stat4_eof);
  EXPECT_EQ(relate4sort_get_record(root, 5), stat4_eof);
  EXPECT_EQ(relate4skip(relation, -1), -1);
  EXPECT_EQ(e4code(&vexa), 0);
  // relate4top starts again (the order is built again).
  ASSERT_EQ(relate4top(relation), 0);
  EXPECT_EQ(composite(), std::vector<int32_t>{2});
  EXPECT_EQ(relate4skip(relation, 2), 0);
  EXPECT_EQ(composite(), std::vector<int32_t>{1});
  EXPECT_EQ(relate4skip(relation, 1), stat4_eof);
  EXPECT_EQ(relate4eof(relation), 1);
  EXPECT_EQ(composite(), std::vector<int32_t>{0}) << "blank after the last entry";

  // The empty relation, and a sort that does not parse.
  DATA4 *none = table("NONE", {});
  RELATE4 *empty = relate4init(none);
  ASSERT_EQ(relate4sort_set(empty, "K"), 0);
  EXPECT_EQ(relate4top(empty), stat4_eof);
  EXPECT_EQ(relate4eof(empty), 1);
  EXPECT_EQ(relate4bottom(empty), stat4_eof);
  EXPECT_EQ(relate4skip(empty, -1), stat4_bof);
  EXPECT_EQ(e4code(&vexa), 0);
  EXPECT_EQ(relate4free(empty, 1), 0);
  ASSERT_EQ(relate4sort_set(relation, "K +"), 0);
  EXPECT_LT(relate4top(relation), 0);
  EXPECT_LT(e4code(&vexa), 0);
  e4set(&vexa, 0);
  ASSERT_EQ(relate4sort_set(relation, ""), 0);
  EXPECT_EQ(relate4top(relation), 0) << "no sort: record order";
  EXPECT_EQ(composite(), std::vector<int32_t>{1});
  // Equal keys come in the order of the top file's tag.
  d4tag_select(top, d4tag(top, "K"));
  ASSERT_EQ(relate4sort_set(relation, "ID * 0"), 0);
  int16_t last = 0;
  EXPECT_EQ(recs_of(walk(relation, false, &last)), (std::vector<std::vector<int32_t>>{{2}, {3}, {1}}));
  EXPECT_EQ(recs_of(walk(relation, true, &last)), (std::vector<std::vector<int32_t>>{{2}, {3}, {1}}));
  EXPECT_EQ(relate4free(relation, 1), 0);
}

// The sorter's memory callback: first the block cache is suspended, then the query's bitmaps
// are given back, then there is nothing left.
TEST_F(RelateSort, TheSortersMemoryCallbackSuspendsTheCacheThenGivesBackTheBitmaps) {
  DATA4 *top = table("MEM", {{"A", ""}});
  ASSERT_NE(top, nullptr);
  RELATE4 *relation = relate4init(top);
  ASSERT_EQ(d4opt_start(&vexa), 0);
  ASSERT_TRUE(vexa.opt.active);
  EXPECT_EQ(vexa::sort4hooks.relate_release(relation), 1);
  EXPECT_FALSE(vexa.opt.active);
  EXPECT_EQ(relation->root->bitmaps_freed, 0);
  EXPECT_EQ(vexa::sort4hooks.relate_release(relation), 1);
  EXPECT_EQ(relation->root->bitmaps_freed, 1);
  EXPECT_EQ(vexa::sort4hooks.relate_release(relation), 0);
  EXPECT_EQ(vexa::sort4hooks.relate_release(nullptr), 0);
  // A sort built with the cache running starts it again.
  files = {top};
  ASSERT_EQ(relate4sort_set(relation, "K"), 0);
  ASSERT_EQ(d4opt_start(&vexa), 0);
  ASSERT_EQ(relate4top(relation), 0);
  EXPECT_TRUE(vexa.opt.active);
  EXPECT_EQ(relate4free(relation, 1), 0);
}

// A failing disk while the sorter writes its runs, or while the entries of a backward sort go
// to the temporary file: the error is reported and no temporary file is left.
TEST_F(RelateSort, FailedWritesGiveAnErrorAndLeaveNoTemporaryFile) {
  std::vector<Row> rows;
  for (int i = 0; i < 8000; i++) rows.push_back({std::string(1, char('A' + i % 26)), "X", i});
  DATA4 *top = table("BIG", rows);
  DATA4 *slave = table("ONE", {{"X", ""}});
  ASSERT_TRUE(top && slave);
  files = {top, slave};
  vexa::FaultPlatform fault;
  struct Case {
    const char *what;
    bool spill;  // the sorter writes runs (else it sorts in memory, and the temporary file
                 // of the backward sort takes the first write)
    bool full;
    int at;
  };
  const Case cases[] = {{"the sorter's first run", true, false, 1},
                        {"a full disk in the sorter's runs", true, true, 3},
                        {"the temporary file's first block", false, false, 1},
                        {"a full disk under the temporary file", false, true, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RELATE4 *relation = relate4init(top);
    ASSERT_NE(relate4create_slave(relation, slave, "L", d4tag(slave, "K")), nullptr);
    ASSERT_EQ(relate4sort_set(relation, "K"), 0);
    ASSERT_EQ(relate4skip_enable(relation, 1), 0);
    SortMemory memory(c.spill ? 4096 : 0);
    fault.reset();
    vexa::plat4_install(&fault);
    if (c.full)
      fault.disk_full_at(c.at, 10);
    else
      fault.fail_write_at(c.at);
    int16_t rc = relate4top(relation);
    int steps = 0;
    while (rc == 0 && steps++ < 9000) rc = relate4skip(relation, 1);
    EXPECT_LT(rc, 0);
    EXPECT_EQ(vexa.error_code, err4_write) << joined();
    EXPECT_GE(fault.calls(vexa::Plat4Op::write), c.at) << "the fault was reached";
    EXPECT_TRUE(temp_files().empty());
    vexa::plat4_install(nullptr);
    e4set(&vexa, 0);
    // The sort is built again, and goes through.
    ASSERT_EQ(relate4top(relation), 0) << joined();
    EXPECT_EQ(composite(), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(relate4skip(relation, 8000), stat4_eof);
    EXPECT_EQ(relate4skip(relation, -1), 0);
    EXPECT_EQ(composite(), (std::vector<int32_t>{7982, 1}));
    EXPECT_EQ(relate4free(relation, 0), 0);
    EXPECT_TRUE(temp_files().empty());
    messages.clear();
  }
}


// The sort's runs and its temporary file follow the sorter's rules: any number of runs, and
// files made without waiting for the clock. The temporary file lives while the sort does.
TEST_F(RelateSort, AnyNumberOfRunsAndNoWaitForTheClock) {
  std::vector<Row> rows;
  for (int i = 0; i < 10000; i++) rows.push_back({std::string(1, char('A' + (i * 7) % 26)), "", i});
  DATA4 *top = table("RUNS", rows);
  ASSERT_NE(top, nullptr);
  files = {top};
  RELATE4 *relation = relate4init(top);
  ASSERT_EQ(relate4sort_set(relation, "K"), 0);
  ASSERT_EQ(relate4skip_enable(relation, 1), 0);
  SortMemory memory(80);  // two items a run
  vexa.sort_chunk_size = 18;
  vexa::FaultPlatform clock;
  clock.fake_clock(1000000);
  struct Installed {
    explicit Installed(vexa::Platform *platform) { vexa::plat4_install(platform); }
    ~Installed() { vexa::plat4_install(nullptr); }
  } installed(&clock);
  ASSERT_EQ(relate4top(relation), 0) << joined();
  // 5000 runs of two items (beyond the 4682 of old), merged two at a time in 12 passes (a
  // run left alone in its pass is not copied): the spill file holds the items 13 times less
  // those copies.
  const SORT4 &sort = relation->root->sort;
  EXPECT_LE(sort.run_count, 2);
  EXPECT_GT(sort.spill_len, 12u * 10000u * uint32_t(sort.item_len));
  EXPECT_EQ(temp_files().size(), 2u) << "the spill file and the sort's temporary file";
  std::vector<int32_t> forward;
  std::string previous;
  int16_t rc = 0;
  for (; rc == 0; rc = relate4skip(relation, 1)) {
    std::string k = f4str(d4field(top, "K"));
    EXPECT_LE(previous, k);
    previous = k;
    forward.push_back(d4recno(top));
  }
  EXPECT_EQ(rc, stat4_eof);
  EXPECT_EQ(forward.size(), rows.size());
  EXPECT_EQ(temp_files().size(), 1u) << "the sorter is done";
  std::vector<int32_t> backward;
  while ((rc = relate4skip(relation, -1)) == 0) backward.push_back(d4recno(top));
  EXPECT_EQ(rc, stat4_bof);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, forward);
  EXPECT_EQ(clock.delays(), 0);
  EXPECT_EQ(e4code(&vexa), 0) << joined();
  EXPECT_EQ(relate4free(relation, 1), 0);
  EXPECT_TRUE(temp_files().empty());
}


// A missing slave under relate4terminate stops the build: relate4top gives stat4_terminate
// (or the reported err4_slave_missing), leaves nothing behind, and tries again the next time.
TEST_F(RelateSort, AMissingSlaveThatTerminatesStopsTheBuild) {
  DATA4 *top = table("TERM", {{"A", "X"}, {"B", "Y"}});
  DATA4 *slave = table("TSLV", {{"X", ""}});
  ASSERT_TRUE(top && slave);
  files = {top, slave};
  RELATE4 *relation = relate4init(top);
  RELATE4 *node = relate4create_slave(relation, slave, "L", d4tag(slave, "K"));
  relate4error_action(node, relate4terminate);
  ASSERT_EQ(relate4sort_set(relation, "TSLV->K"), 0);
  ASSERT_EQ(relate4skip_enable(relation, 1), 0);
  vexa.report_relate_error = 0;
  EXPECT_EQ(relate4top(relation), stat4_terminate);
  EXPECT_EQ(relation->root->is_ready, 0);
  EXPECT_EQ(relation->root->sort_mode, 0);
  EXPECT_TRUE(temp_files().empty());
  vexa.report_relate_error = 1;
  EXPECT_EQ(relate4bottom(relation), err4_slave_missing);
  e4set(&vexa, 0);
  // Without the missing match the sort goes through.
  relate4error_action(node, relate4skip_rec);
  int16_t last = 0;
  EXPECT_EQ(recs_of(walk(relation, false, &last)), (std::vector<std::vector<int32_t>>{{1, 1}}));
  EXPECT_EQ(relate4free(relation, 1), 0);
  EXPECT_TRUE(temp_files().empty());
}

}  // namespace
