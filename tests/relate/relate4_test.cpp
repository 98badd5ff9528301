// Relations case by case: settings refused, record-number relations beyond the file, the
// match length, two scan slaves under one master, the last match on the tag's last key,
// relate4do without a match, freeing with closing, empty files and queries that nothing
// satisfies, skips of 0 and backward without enabling, a record appended after the set-up,
// the tree walk, lists of nodes, lookups on a shared file that another process changed, and
// relate4lock against another process.
#include <chrono>
#include <thread>

#include "child_process.h"
#include "plat4_fault.h"
#include "relate_fixture.h"

namespace {

class Relate : public RelateTest {
 protected:
  // The composite records from relate4top on.
  std::vector<std::vector<int32_t>> forward(RELATE4 *relation, const std::vector<DATA4 *> &files) {
    std::vector<std::vector<int32_t>> out;
    for (int16_t rc = relate4top(relation); rc == 0; rc = relate4skip(relation, 1)) {
      std::vector<int32_t> recs;
      for (DATA4 *d : files) recs.push_back(at(d));
      out.push_back(recs);
    }
    return out;
  }
  using Recs = std::vector<std::vector<int32_t>>;
};

TEST_F(Relate, SettingsOutsideTheirValuesAreRefused) {
  DATA4 *m = table("M", {{"A", "A", 1}});
  DATA4 *s = table("S", {{"A", "", 0}});
  RELATE4 *r = relate4init(m);
  RELATE4 *slave = relate4create_slave(r, s, "L", d4tag(s, "K"));
  ASSERT_NE(slave, nullptr);
  for (int16_t bad : {0, 107, 111, -1}) {
    EXPECT_EQ(relate4type(slave, bad), -1);
    EXPECT_EQ(e4code(&vexa), err4_parm);
    e4set(&vexa, 0);
  }
  for (int16_t bad : {0, 104, 108}) {
    EXPECT_EQ(relate4error_action(slave, bad), -1);
    e4set(&vexa, 0);
  }
  EXPECT_EQ(relate4type(slave, relate4scan), relate4exact);
  EXPECT_EQ(relate4error_action(slave, relate4skip_rec), relate4blank);
  EXPECT_EQ(relate4error_action(nullptr, relate4blank), -1);
  // A numeric expression against the character tag.
  messages.clear();
  EXPECT_EQ(relate4create_slave(r, s, "ID", d4tag(s, "K")), nullptr);
  EXPECT_EQ(e4code(&vexa), err4_relate);
  EXPECT_NE(joined().find("relate4create_slave() - master expression type does not match tag type"), std::string::npos);
  e4set(&vexa, 0);
  EXPECT_EQ(relate4free(r, 0), 0);
}

TEST_F(Relate, MatchLengthIsCutAndRestored) {
  DATA4 *m = table("M", {{"A", "AB", 1}});
  DATA4 *s = table("S", {{"AC", "", 0}, {"AB", "", 0}});
  RELATE4 *r = relate4init(m);
  RELATE4 *slave = relate4create_slave(r, s, "L", d4tag(s, "K"));
  EXPECT_EQ(slave->match_len, 2);
  EXPECT_EQ(relate4match_len(slave, 9), 2);  // no longer than the key
  EXPECT_EQ(relate4match_len(slave, 1), 1);
  EXPECT_EQ(relate4type(slave, relate4scan), relate4exact);
  EXPECT_EQ(forward(r, {m, s}), (Recs{{1, 2}, {1, 1}}));  // "AB" then "AC": both begin with "A"
  EXPECT_EQ(relate4match_len(slave, 0), 0);
  EXPECT_EQ(relate4match_len(slave, -4), -4);
  EXPECT_EQ(slave->match_len, 2);
  EXPECT_EQ(forward(r, {m, s}), (Recs{{1, 2}}));
  // A numeric key on a numeric tag takes no partial length.
  DATA4 *n = table("NUM", {{"A", "", 0}}, false);
  TAG4INFO tags[] = {{(char *)"ID", (char *)"ID", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  ASSERT_NE(i4create(n, nullptr, tags), nullptr);
  RELATE4 *numeric = relate4create_slave(r, n, "R", d4tag(n, "ID"));
  ASSERT_NE(numeric, nullptr);
  EXPECT_EQ(relate4match_len(numeric, 3), -1);
  EXPECT_EQ(relate4match_len(numeric, 0), 0);
  EXPECT_EQ(relate4free(r, 0), 0);
}

TEST_F(Relate, RecordNumberRelationsBeyondTheFile) {
  // Master records point at slave records 2, 9 (beyond the file), 0 and 1.
  DATA4 *m = table("M", {{"A", "", 2}, {"B", "", 9}, {"C", "", 0}, {"D", "", 1}}, false);
  DATA4 *s = table("S", {{"X", "", 0}, {"Y", "", 0}}, false);
  struct Case {
    int16_t type, action;
    Recs want;
    int16_t do_second;  // relate4do on the master's second record
  } cases[] = {
      {relate4exact, relate4blank, {{1, 2}, {2, 0}, {3, 0}, {4, 1}}, 0},
      {relate4approx, relate4skip_rec, {{1, 2}, {2, 0}, {3, 0}, {4, 1}}, 0},
      {relate4exact, relate4skip_rec, {{1, 2}, {4, 1}}, stat4_terminate},
      {relate4scan, relate4skip_rec, {{1, 2}, {4, 1}}, stat4_terminate},
  };
  vexa.report_relate_error = 0;
  for (const Case &c : cases) {
    RELATE4 *r = relate4init(m);
    RELATE4 *slave = relate4create_slave(r, s, "R", nullptr);
    relate4type(slave, c.type);
    relate4error_action(slave, c.action);
    EXPECT_EQ(forward(r, {m, s}), c.want) << c.type << " " << c.action;
    ASSERT_EQ(d4go(m, 2), 0);
    EXPECT_EQ(relate4do(r), c.do_second);
    EXPECT_EQ(e4code(&vexa), 0) << joined();
    EXPECT_EQ(relate4free(r, 0), 0);
  }
  EXPECT_EQ(messages.size(), 0u) << joined();  // no read errors for records beyond the file
}

TEST_F(Relate, RelateDoWithoutAMatchUnderSkipRecord) {
  DATA4 *m = table("M", {{"A", "Q", 0}});
  DATA4 *s = table("S", {{"A", "", 0}});
  RELATE4 *r = relate4init(m);
  RELATE4 *slave = relate4create_slave(r, s, "L", d4tag(s, "K"));
  relate4error_action(slave, relate4skip_rec);
  ASSERT_EQ(d4top(m), 0);
  EXPECT_EQ(relate4do(r), err4_slave_missing);
  EXPECT_NE(joined().find("S"), std::string::npos) << joined();
  e4set(&vexa, 0);
  vexa.report_relate_error = 0;
  EXPECT_EQ(relate4do(r), stat4_terminate);
  EXPECT_EQ(relate4do_one(slave), stat4_terminate);
  // Under relate4terminate the walk stops there.
  relate4error_action(slave, relate4terminate);
  EXPECT_EQ(relate4top(r), stat4_terminate);
  EXPECT_EQ(relate4free(r, 0), 0);
}

TEST_F(Relate, TwoScanSlavesUnderOneMasterTakeTurns) {
  // S2's tag begins with the key S1 is sought by: a later sibling stepped from the top of its
  // tag would take "B" for one of its own matches.
  DATA4 *m = table("M", {{"A", "B", 0}, {"B", "Z", 0}});
  DATA4 *s1 = table("S1", {{"B", "", 0}, {"A", "", 0}, {"B", "", 0}});
  DATA4 *s2 = table("S2", {{"C", "", 0}, {"B", "", 0}, {"C", "", 0}, {"A", "", 0}});
  RELATE4 *r = relate4init(m);
  RELATE4 *a = relate4create_slave(r, s1, "L", d4tag(s1, "K"));
  RELATE4 *b = relate4create_slave(r, s2, "IIF(K = 'A', 'C', 'A')", d4tag(s2, "K"));
  ASSERT_NE(b, nullptr) << joined();
  relate4type(a, relate4scan);
  relate4type(b, relate4scan);
  // Master 1: S1's two "B", then S2's two "C"; master 2: no "Z" in S1 (blank), S2's one "A".
  EXPECT_EQ(forward(r, {m, s1, s2}), (Recs{{1, 1, 0}, {1, 3, 0}, {1, 0, 1}, {1, 0, 3}, {2, 0, 4}}));
  // Backward, a later sibling stands before its first record: only the first sibling with
  // matches is stepped.
  Recs back;
  for (int16_t rc = relate4bottom(r); rc == 0; rc = relate4skip(r, -1)) back.push_back({at(m), at(s1), at(s2)});
  EXPECT_EQ(back, (Recs{{2, 0, 4}, {1, 3, 0}, {1, 1, 0}}));
  EXPECT_EQ(relate4free(r, 0), 0);
}

TEST_F(Relate, BackwardFindsTheLastMatchOnTheTagsLastKey) {
  DATA4 *m = table("M", {{"A", "A", 0}, {"B", "C", 0}});
  DATA4 *s = table("S", {{"C", "", 0}, {"A", "", 0}, {"C", "", 0}, {"B", "", 0}, {"C", "", 0}});
  RELATE4 *r = relate4init(m);
  RELATE4 *slave = relate4create_slave(r, s, "L", d4tag(s, "K"));
  relate4type(slave, relate4scan);
  ASSERT_EQ(relate4bottom(r), 0);
  EXPECT_EQ(at(s), 5);  // "C" of record 5 is the tag's last key
  EXPECT_EQ(relate4skip(r, -1), 0);
  EXPECT_EQ(at(s), 3);
  EXPECT_EQ(relate4skip(r, -2), 0);
  EXPECT_EQ(at(m), 1);
  EXPECT_EQ(at(s), 2);
  EXPECT_EQ(relate4skip(r, -1), stat4_bof);
  EXPECT_EQ(relate4free(r, 0), 0);
}

TEST_F(Relate, EmptyFilesQueriesAndSkips) {
  DATA4 *empty = table("E", {});
  DATA4 *s = table("S", {{"A", "", 0}});
  RELATE4 *r = relate4init(empty);
  relate4create_slave(r, s, "L", d4tag(s, "K"));
  EXPECT_EQ(relate4skip(r, 1), -1);  // not set up yet
  EXPECT_EQ(relate4top(r), stat4_eof);
  EXPECT_EQ(relate4bottom(r), stat4_eof);
  EXPECT_EQ(relate4eof(r), 1);
  EXPECT_EQ(relate4free(r, 0), 0);

  DATA4 *m = table("M", {{"A", "A", 0}, {"B", "A", 0}, {"C", "Q", 0}});
  r = relate4init(m);
  relate4create_slave(r, s, "L", d4tag(s, "K"));
  ASSERT_EQ(relate4query_set(r, "ID > 5"), 0);
  EXPECT_EQ(relate4top(r), stat4_eof);
  ASSERT_EQ(relate4query_set(r, "S->ID = 1 .AND. ID > 1"), 0);
  ASSERT_EQ(relate4top(r), 0);
  EXPECT_EQ(at(m), 2);
  EXPECT_EQ(relate4skip(r, 0), 0);
  EXPECT_EQ(at(m), 2);
  EXPECT_EQ(relate4skip(r, -1), -1);  // backward skipping is not enabled
  EXPECT_EQ(relate4skip(r, 1), stat4_eof);
  EXPECT_EQ(relate4eof(r), 1);
  // relate4bottom enables it.
  ASSERT_EQ(relate4bottom(r), 0);
  EXPECT_EQ(relate4skip(r, -1), stat4_bof);
  // A query that is not logical.
  ASSERT_EQ(relate4query_set(r, "ID + 1"), 0);
  EXPECT_EQ(relate4top(r), -1);
  EXPECT_EQ(e4code(&vexa), err4_result);
  e4set(&vexa, 0);
  ASSERT_EQ(relate4query_set(r, nullptr), 0);
  EXPECT_EQ(relate4top(r), 0);
  EXPECT_EQ(relate4free(r, 0), 0);
}

// The candidates of a node (its flags, which query optimisation fills): records outside them
// are passed by without being read, at the top in record and in tag order, and in a scan slave.
TEST_F(Relate, OnlyCandidateRecordsAreVisited) {
  for (bool tagged : {false, true}) {
    DATA4 *m = table(tagged ? "MT" : "M", {{"E", "A", 0}, {"D", "A", 0}, {"C", "B", 0}, {"B", "A", 0}, {"A", "B", 0}}, tagged);
    DATA4 *s = table(tagged ? "ST" : "S", {{"A", "", 0}, {"B", "", 0}, {"A", "", 0}, {"A", "", 0}});
    if (tagged) d4tag_select(m, d4tag(m, "K"));
    RELATE4 *r = relate4init(m);
    RELATE4 *slave = relate4create_slave(r, s, "L", d4tag(s, "K"));
    relate4type(slave, relate4scan);
    ASSERT_EQ(relate4query_set(r, ".T."), 0);
    ASSERT_EQ(relate4skip_enable(r, 1), 0);
    ASSERT_EQ(relate4top(r), 0);  // sets the relation up
    ASSERT_EQ(f4flag_init(&r->flags, &vexa, 5), 0);
    for (int32_t rec : {2, 3, 5}) f4flag_set(&r->flags, rec);
    ASSERT_EQ(f4flag_init(&slave->flags, &vexa, 4), 0);
    for (int32_t rec : {1, 2, 4}) f4flag_set(&slave->flags, rec);
    // Record order 2 3 5; tag order (by K) 5 3 2. Master 3 and 5 seek "B": slave record 2.
    Recs want = tagged ? Recs{{5, 2}, {3, 2}, {2, 1}, {2, 4}} : Recs{{2, 1}, {2, 4}, {3, 2}, {5, 2}};
    EXPECT_EQ(forward(r, {m, s}), want) << tagged;
    Recs back;
    for (int16_t rc = relate4bottom(r); rc == 0; rc = relate4skip(r, -1)) back.insert(back.begin(), {at(m), at(s)});
    EXPECT_EQ(back, want) << tagged;
    EXPECT_EQ(relate4free(r, 0), 0);
  }
}

// A read that fails anywhere in a walk (a record, a tag block, the record count) ends it with
// -1 and the error; once the error is cleared the same relation gives all its records again.
TEST_F(Relate, AFailedReadStopsTheWalkAndLeavesTheRelationUsable) {
  vexa.errors_silent = 1;
  DATA4 *m = table("M", {{"A", "B", 0}, {"B", "A", 0}, {"C", "B", 0}}, false);
  DATA4 *s = table("S", {{"B", "", 0}, {"A", "", 0}, {"B", "", 0}});
  RELATE4 *r = relate4init(m);
  relate4type(relate4create_slave(r, s, "L", d4tag(s, "K")), relate4scan);
  relate4skip_enable(r, 1);
  const Recs want{{1, 1}, {1, 3}, {2, 2}, {3, 1}, {3, 3}};
  ASSERT_EQ(forward(r, {m, s}), want);
  int failed = 0;
  for (int at = 1; at <= 40; at++) {
    vexa::FaultPlatform fault;
    fault.fail_read_at(at);
    vexa::plat4_install(&fault);
    int16_t rc = relate4top(r);
    for (int steps = 0; rc == 0 && steps < 20; steps++) rc = relate4skip(r, steps < 6 ? 1 : -1);
    vexa::plat4_install(nullptr);
    EXPECT_TRUE(rc == stat4_eof || rc == stat4_bof || (rc == -1 && e4code(&vexa) < 0)) << at << " " << rc;
    if (rc == -1) failed++;
    e4set(&vexa, 0);
    EXPECT_EQ(forward(r, {m, s}), want) << at;
  }
  EXPECT_GT(failed, 0);
  EXPECT_EQ(relate4free(r, 0), 0);
}

TEST_F(Relate, ARecordAppendedAfterTheSetUpIsReached) {
  DATA4 *m = table("M", {{"A", "A", 0}, {"B", "A", 0}}, false);
  DATA4 *s = table("S", {{"A", "", 0}});
  RELATE4 *r = relate4init(m);
  relate4create_slave(r, s, "L", d4tag(s, "K"));
  ASSERT_EQ(relate4top(r), 0);
  ASSERT_EQ(relate4skip(r, 1), 0);
  ASSERT_EQ(d4append_start(m, 0), 0);
  d4blank(m);
  f4assign_long(d4field(m, "ID"), 3);
  f4assign(d4field(m, "L"), "A");
  ASSERT_EQ(d4append(m), 0) << joined();
  ASSERT_EQ(d4go(m, 2), 0);
  EXPECT_EQ(relate4skip(r, 1), 0);
  EXPECT_EQ(at(m), 3);
  EXPECT_EQ(at(s), 1);
  EXPECT_EQ(relate4skip(r, 1), stat4_eof);
  EXPECT_EQ(relate4free(r, 0), 0);
}

TEST_F(Relate, TheTreeIsWalkedAndSearched) {
  DATA4 *f[5];
  for (int i = 0; i < 5; i++) f[i] = table("F" + std::to_string(i), {{"A", "A", 1}}, false);
  DATA4 *outside = table("OUT", {}, false);
  RELATE4 *top = relate4init(f[0]);
  RELATE4 *a = relate4create_slave(top, f[1], "R", nullptr);
  RELATE4 *b = relate4create_slave(a, f[2], "R", nullptr);
  RELATE4 *c = relate4create_slave(a, f[3], "R", nullptr);
  RELATE4 *d = relate4create_slave(top, f[4], "R", nullptr);
  RELATE4 *at_node = top;
  std::vector<std::pair<RELATE4 *, int16_t>> steps;
  for (;;) {
    int16_t move = relate4next(&at_node);
    steps.push_back({at_node, move});
    if (move == 2) break;
  }
  EXPECT_EQ(steps, (std::vector<std::pair<RELATE4 *, int16_t>>{{a, 1}, {b, 1}, {c, 0}, {d, -1}, {nullptr, 2}}));
  EXPECT_EQ(relate4lookup_relate(top, f[3]), c);
  EXPECT_EQ(relate4lookup_relate(a, f[4]), nullptr);
  EXPECT_EQ(relate4dbf_in_relation(c, f[4]), 1);
  EXPECT_EQ(relate4dbf_in_relation(c, outside), 0);

  DATA_LIST4 list{};
  EXPECT_EQ(data_list4add(&list, &vexa, b), 0);
  EXPECT_EQ(data_list4add(&list, &vexa, d), 0);
  EXPECT_EQ(data_list4add(&list, &vexa, b), 0);
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(data_list4expand_from_db_tree(&list, &vexa), 0);
  EXPECT_EQ(list.count, 4);  // b, d, a, top
  EXPECT_EQ(data_list4is_in(&list, top), 1);
  EXPECT_EQ(data_list4is_in(&list, c), 0);
  DATA_LIST4 other{};
  data_list4add(&other, &vexa, top);
  data_list4add(&other, &vexa, b);
  EXPECT_EQ(data_list4remove(&list, &other), 2);
  EXPECT_EQ(data_list4is_in(&list, d), 1);
  EXPECT_EQ(data_list4is_in(&list, a), 1);
  for (int i = 0; i < 12; i++) data_list4add(&list, &vexa, reinterpret_cast<RELATE4 *>(&f[0]) + i + 1);
  EXPECT_EQ(list.count, 14);
  u4free(list.items);
  u4free(other.items);

  // Freeing a branch with closing closes its files and leaves the rest.
  EXPECT_EQ(relate4free_relate(a, 1), 0);
  EXPECT_EQ(d4data(&vexa, "F2"), nullptr);
  EXPECT_NE(d4data(&vexa, "F4"), nullptr);
  EXPECT_EQ(relate4free(top, 1), 0);
  EXPECT_EQ(l4first(&vexa.data_list), outside);
  EXPECT_EQ(vexa.data_list.count, 1);
}

TEST_F(Relate, FreeClosesAFileUsedTwiceOnce) {
  DATA4 *m = table("M", {{"A", "A", 1}}, false);
  DATA4 *s = table("S", {{"A", "", 0}}, false);
  RELATE4 *r = relate4init(m);
  RELATE4 *a = relate4create_slave(r, s, "R", nullptr);
  relate4create_slave(a, m, "R", nullptr);
  ASSERT_EQ(relate4top(r), 0);
  EXPECT_EQ(relate4free(r, 1), 0);
  EXPECT_EQ(vexa.data_list.count, 0);
}

// Another process rewrites a slave record without its index (opened without the production
// index): the tag entry still says "B" for a record that now holds "Q". The lookup on the
// shared file passes the stale entry by.
TEST_F(Relate, LookupsOnASharedFilePassStaleEntries) {
  DATA4 *m = table("M", {{"A", "B", 0}});
  DATA4 *s = table("S", {{"B", "", 0}, {"B", "", 0}, {"A", "", 0}});
  ASSERT_NE(m, nullptr);
  ASSERT_NE(s, nullptr);
  RELATE4 *r = relate4init(m);
  RELATE4 *slave = relate4create_slave(r, s, "L", d4tag(s, "K"));
  relate4type(slave, relate4scan);
  EXPECT_EQ(forward(r, {m, s}), (Recs{{1, 1}, {1, 2}}));
  vexa_test::Child child([](vexa_test::Child &) {
    VEXA4 other;
    d4init(&other);
    other.auto_open = 0;
    other.lock_tries = 2;
    DATA4 *d = d4open(&other, "S");
    if (!d) return 10 + (other.error_code < 0 ? 1 : 0);
    int16_t rc = d4go(d, 1);
    if (rc != 0) return 20 + rc;
    f4assign(d4field(d, "K"), "Q");
    rc = d4write(d, 1);
    if (rc != 0) return rc > 0 ? 30 + rc : 3;
    d4close(d);
    d4init_undo(&other);
    return 0;
  });
  ASSERT_EQ(child.finish(), 0);
  EXPECT_EQ(forward(r, {m, s}), (Recs{{1, 2}}));
  relate4type(slave, relate4exact);
  EXPECT_EQ(forward(r, {m, s}), (Recs{{1, 2}}));
  EXPECT_EQ(relate4free(r, 0), 0);
}

// relate4lock takes every file or none: with one file held by another process it gives
// stat4_locked after its rounds holding nothing, and once the other lets go it has them all.
TEST_F(Relate, LockIsAllOrNothingAgainstAnotherProcess) {
  DATA4 *m = table("M", {{"A", "A", 1}});
  DATA4 *s = table("S", {{"A", "", 0}});
  DATA4 *t = table("T", {{"A", "", 0}}, false);
  RELATE4 *r = relate4init(m);
  RELATE4 *a = relate4create_slave(r, s, "L", d4tag(s, "K"));
  relate4create_slave(a, t, "R", nullptr);
  vexa_test::Child child([](vexa_test::Child &self) {
    VEXA4 other;
    d4init(&other);
    other.auto_open = 0;
    DATA4 *d = d4open(&other, "T");
    if (!d || d4lock_file(d) != 0) return 1;
    self.signal();
    self.wait_signal();  // the test's rounds are over
    // The test holds nothing of M: this process can lock it.
    DATA4 *master = d4open(&other, "M");
    other.lock_tries = 1;
    if (!master || d4lock_file(master) != 0) return 2;
    d4unlock(master);
    self.signal();
    self.wait_signal();
    // Let go a second after the signal, while the test is in its rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    d4unlock(d);
    self.wait_signal();
    d4init_undo(&other);
    return 0;
  });
  ASSERT_TRUE(child.wait_signal());
  vexa.lock_tries = 2;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(relate4lock(r), stat4_locked);
  auto waited = std::chrono::steady_clock::now() - start;
  // Three rounds, each after a wait for the clock's next second: the last two a second apart.
  EXPECT_GE(waited, std::chrono::milliseconds(950));
  EXPECT_EQ(r->root->is_locked, 0);
  for (DATA4 *d : {m, s, t}) EXPECT_EQ(d4lock_test_file(d), 0);
  ASSERT_TRUE(child.signal());
  ASSERT_TRUE(child.wait_signal());
  vexa.lock_tries = -1;
  ASSERT_TRUE(child.signal());
  EXPECT_EQ(relate4lock(r), 0);
  for (DATA4 *d : {m, s, t}) EXPECT_EQ(d4lock_test_file(d), 1);
  EXPECT_EQ(relate4unlock(r), 0);
  for (DATA4 *d : {m, s, t}) EXPECT_EQ(d4lock_test_file(d), 0);
  child.signal();
  EXPECT_EQ(child.finish(), 0);
  EXPECT_EQ(relate4free(r, 0), 0);
}

}  // namespace
