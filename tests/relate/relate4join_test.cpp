// The composite records of random relations against a plain nested-loop join: random tables
// with repeated keys, missing matches and deleted records, trees of two and three levels with
// every relation type and error action, with and without a query, read forwards, backwards and
// back from the end of file.
#include <algorithm>
#include <cstring>
#include <random>

#include "relate_fixture.h"

namespace {

// One node of a tree: its master's place (-1 for the top), its type, error action, whether it
// is sought in the tag K by the master's L (else read by the record number in R), and the
// match length (0: the whole key).
struct NodeDesc {
  int master;
  int16_t type;
  int16_t action;
  bool tagged;
  int16_t match_len;
};

// A composite record: the record of each node (0 blank). Status of a combination in the join.
enum class Status { ok, filtered, terminate };
struct Composite {
  std::vector<int32_t> recs;
  Status status;
};

// Every combination of a composite record so far with one of a slave's: the first status
// that is not ok stays.
std::vector<Composite> multiplied(const std::vector<Composite> &combined, const std::vector<Composite> &below) {
  std::vector<Composite> next;
  for (const Composite &a : combined)
    for (const Composite &b : below) {
      Composite both = a;
      if (both.status == Status::ok) both.status = b.status;
      both.recs.insert(both.recs.end(), b.recs.begin(), b.recs.end());
      next.push_back(both);
    }
  return next;
}

class RelateJoin : public RelateTest {
 protected:
  std::vector<std::vector<Row>> rows;  // per node
  std::vector<DATA4 *> files;
  std::vector<NodeDesc> tree_nodes;

  // The matches of node n for its master's row (null: blank); {-1} for a left-out
  // combination, {-2} for a stop.
  std::vector<int32_t> matches(size_t n, const Row *master) {
    const NodeDesc &s = tree_nodes[n];
    const std::vector<Row> &table = rows[n];
    std::vector<int32_t> found;
    if (s.tagged) {
      std::string key = master ? master->l : "";
      key.resize(2, ' ');
      size_t len = s.match_len > 0 ? static_cast<size_t>(s.match_len) : 2;
      // The tag's order: key bytes, then record number.
      std::vector<int32_t> order;
      for (size_t i = 0; i < table.size(); i++) order.push_back(static_cast<int32_t>(i + 1));
      auto padded = [&](int32_t r) {
        std::string k = table[static_cast<size_t>(r - 1)].k;
        k.resize(2, ' ');
        return k;
      };
      std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return padded(a) < padded(b); });
      for (int32_t r : order) {
        std::string k = padded(r).substr(0, len);
        if (s.type == relate4approx) {
          if (k >= key.substr(0, len)) {
            found.push_back(r);
            break;
          }
        } else if (k == key.substr(0, len)) {
          found.push_back(r);
          if (s.type == relate4exact) break;
        }
      }
      if (s.type == relate4approx && found.empty()) return {0};
    } else {
      int32_t r = master ? master->r : 0;
      if (r >= 1 && r <= static_cast<int32_t>(table.size())) found.push_back(r);
      if (s.type == relate4approx && found.empty()) return {0};
    }
    if (!found.empty()) return found;
    if (s.action == relate4blank) return {0};
    return {s.action == relate4skip_rec ? -1 : -2};
  }

  // The nested loops: every combination below node n for its master's row, in order.
  std::vector<Composite> join(size_t n, const Row *master) {
    std::vector<Composite> out;
    for (int32_t r : matches(n, master)) {
      if (r < 0) {
        out.push_back({{}, r == -1 ? Status::filtered : Status::terminate});
        continue;
      }
      const Row *row = r > 0 ? &rows[n][static_cast<size_t>(r - 1)] : nullptr;
      // The slaves' combinations, multiplied out in the order of the slaves (at most one of
      // them gives more than one).
      std::vector<Composite> combined = {{{r}, Status::ok}};
      for (size_t c = n + 1; c < tree_nodes.size(); c++) {
        if (tree_nodes[c].master != static_cast<int>(n)) continue;
        combined = multiplied(combined, join(c, row));
      }
      out.insert(out.end(), combined.begin(), combined.end());
    }
    return out;
  }

  // The join of the whole tree: the composite records the relation must give in order, and
  // whether the walk stops at a missing slave; with a query, holds tells which qualify.
  template <class Holds>
  std::vector<std::vector<int32_t>> expected(bool backward, bool *stops, Holds holds) {
    std::vector<Composite> all;
    for (size_t r = 1; r <= rows[0].size(); r++) {
      const Row *top = &rows[0][r - 1];
      // The top node has no master: each of its records in record order (no tag selected).
      std::vector<Composite> combined = {{{static_cast<int32_t>(r)}, Status::ok}};
      for (size_t c = 1; c < tree_nodes.size(); c++) {
        if (tree_nodes[c].master != 0) continue;
        combined = multiplied(combined, join(c, top));
      }
      all.insert(all.end(), combined.begin(), combined.end());
    }
    if (backward) std::reverse(all.begin(), all.end());
    std::vector<std::vector<int32_t>> out;
    *stops = false;
    for (const Composite &c : all) {
      if (c.status == Status::terminate) {
        *stops = true;
        break;
      }
      if (c.status == Status::ok && holds(c.recs)) out.push_back(c.recs);
    }
    if (backward) std::reverse(out.begin(), out.end());
    return out;
  }

  RELATE4 *build() {
    std::vector<RELATE4 *> nodes;
    RELATE4 *top = relate4init(files[0]);
    nodes.push_back(top);
    for (size_t n = 1; n < tree_nodes.size(); n++) {
      const NodeDesc &s = tree_nodes[n];
      RELATE4 *master = nodes[static_cast<size_t>(s.master)];
      RELATE4 *node = relate4create_slave(master, files[n], s.tagged ? "L" : "R", s.tagged ? d4tag(files[n], "K") : nullptr);
      EXPECT_NE(node, nullptr) << joined();
      EXPECT_EQ(relate4type(node, s.type), relate4exact);
      EXPECT_EQ(relate4error_action(node, s.action), relate4blank);
      if (s.match_len > 0) {
        EXPECT_EQ(relate4match_len(node, s.match_len), s.match_len);
      }
      nodes.push_back(node);
    }
    return top;
  }

  std::vector<int32_t> composite() {
    std::vector<int32_t> out;
    for (DATA4 *d : files) out.push_back(at(d));
    return out;
  }

  // The walk forwards from relate4top, or backwards from relate4bottom; *last is the result
  // that ended it.
  std::vector<std::vector<int32_t>> walk(RELATE4 *relation, bool backward, int16_t *last) {
    std::vector<std::vector<int32_t>> out;
    int16_t rc = backward ? relate4bottom(relation) : relate4top(relation);
    while (rc == 0 && out.size() < 10000) {
      out.push_back(composite());
      rc = relate4skip(relation, backward ? -1 : 1);
    }
    if (backward) std::reverse(out.begin(), out.end());
    *last = rc;
    return out;
  }
};

TEST_F(RelateJoin, RandomTreesGiveTheCompositeRecordsOfTheNestedLoops) {
  vexa.report_relate_error = 0;
  // The shapes: (master of each node after the top). A second slave of one master is a leaf
  // that is not a scan, so that the order of the combinations is the nested loops'.
  const std::vector<std::vector<int>> shapes = {{0}, {0, 0}, {0, 1}, {0, 1, 0}, {0, 1, 1}};
  const int16_t types[] = {relate4exact, relate4scan, relate4approx};
  const int16_t actions[] = {relate4blank, relate4skip_rec, relate4terminate};
  int checked = 0, stopped = 0, nonempty = 0;
  for (uint32_t seed = 1; seed <= 60; seed++) {
    std::mt19937 random(seed);
    rows.assign(4, {});
    files.clear();
    for (size_t n = 0; n < 4; n++) {
      size_t count = n == 0 ? random() % 9 : random() % 14;
      for (size_t i = 0; i < count; i++) {
        Row row;
        row.k = key_of(random, "ABCD ");
        row.l = key_of(random, "ABCDE ");
        row.r = static_cast<int32_t>(random() % 16);
        row.deleted = random() % 6 == 0;
        rows[n].push_back(row);
      }
      files.push_back(table("T" + std::to_string(seed) + "_" + std::to_string(n), rows[n]));
      ASSERT_NE(files.back(), nullptr);
    }
    for (int round = 0; round < 12; round++) {
      const std::vector<int> &shape = shapes[random() % shapes.size()];
      tree_nodes.assign(1, {-1, relate4exact, relate4blank, false, 0});
      for (size_t n = 0; n < shape.size(); n++) {
        NodeDesc s{shape[n], types[random() % 3], actions[random() % 3], random() % 4 != 0, 0};
        if (s.tagged && random() % 4 == 0) s.match_len = 1;
        tree_nodes.push_back(s);
      }
      // A sibling leaf must not scan whichever comes first.
      for (size_t n = 1; n < tree_nodes.size(); n++) {
        bool is_master = false;
        for (size_t m = 1; m < tree_nodes.size(); m++)
          if (tree_nodes[m].master == static_cast<int>(n)) is_master = true;
        int siblings = 0;
        for (size_t m = 1; m < tree_nodes.size(); m++)
          if (tree_nodes[m].master == tree_nodes[n].master) siblings++;
        if (siblings > 1 && !is_master && tree_nodes[n].type == relate4scan) tree_nodes[n].type = relate4exact;
      }
      std::vector<DATA4 *> all_files = files;
      files.resize(tree_nodes.size());
      const bool with_query = random() % 3 == 0;
      std::string query_text;
      if (with_query) {
        std::string alias = d4alias(files[1]);
        query_text = "ID < 4 .OR. " + alias + "->ID > 6";
      }
      auto holds = [&](const std::vector<int32_t> &recs) {
        if (!with_query) return true;
        return recs[0] < 4 || recs[1] > 6;
      };
      RELATE4 *relation = build();
      ASSERT_NE(relation, nullptr);
      if (with_query) {
        ASSERT_EQ(relate4query_set(relation, query_text.c_str()), 0);
      }
      ASSERT_EQ(relate4skip_enable(relation, 1), 0);
      std::string what = "seed " + std::to_string(seed) + " round " + std::to_string(round) + " query " +
                         std::to_string(with_query) + ":";
      for (const NodeDesc &n : tree_nodes)
        what += " [" + std::to_string(n.master) + " " + std::to_string(n.type) + " " + std::to_string(n.action) +
                (n.tagged ? " tag" : " rec") + " len " + std::to_string(n.match_len) + "]";
      for (bool backward : {false, true}) {
        bool stops = false;
        auto want = expected(backward, &stops, holds);
        int16_t last = 0;
        auto got = walk(relation, backward, &last);
        EXPECT_EQ(got, want) << what << (backward ? " backward" : " forward");
        if (stops) {
          EXPECT_EQ(last, stat4_terminate) << what;
          stopped++;
        } else {
          EXPECT_EQ(last, backward && !rows[0].empty() ? stat4_bof : stat4_eof) << what << joined();
          if (!backward && !want.empty()) {
            // From the end of file one step back is the last composite record.
            EXPECT_EQ(relate4eof(relation), 1);
            EXPECT_EQ(relate4skip(relation, -1), 0) << what;
            EXPECT_EQ(composite(), want.back()) << what;
          }
        }
        if (!want.empty()) nonempty++;
        checked++;
      }
      EXPECT_EQ(e4code(&vexa), 0) << what << joined();
      EXPECT_EQ(relate4free(relation, 0), 0);
      files = all_files;
    }
    for (DATA4 *d : files) d4close(d);
  }
  EXPECT_GT(stopped, 10);
  EXPECT_GT(nonempty, checked / 2);
}

}  // namespace
