// Queries answered from the tags: random tables with plain, unique, descending and filtered
// tags and random queries of comparisons, .AND., .OR., .NOT. and constants of every type give
// the same composite records with candidate sets as without them (bitmaps_off) and as a
// filter computed here; then the cases one by one: only the records of a key are read, a
// contradiction reads nothing, a range over most of the tag walks the keys outside it, a
// query without a usable tag reads every record, the terms that read no slave go first,
// records appended after the sets were made, memory running out at any allocation, and a file
// of more records than one 64 KB set holds.
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "plat4_fault.h"
#include "relate_fixture.h"

namespace {

// A record of the top table: NAME C(6), AGE N(6,1), BIRTH D (yyyymmdd, 0 blank), FLAG L.
struct Person {
  std::string name;
  double age = 0;
  int birth = 0;
  bool flag = false;
};

// The platform reads of a walk whatever the candidates: the first record and the count.
constexpr int k_walk_reads = 3;

const char *const k_names[] = {"", "A", "AB", "ABC", "B", "BA", "SMITH", "SMITHS", "ZZZZZZ", "B A", "C"};

class Bitmap : public RelateTest {
 protected:
  // kinds: for the tags NAME, AGE and BIRTH each 0 none, 1 plain, 2 unique, 3 descending,
  // 4 filtered.
  DATA4 *people(const std::string &file, const std::vector<Person> &rows, const int kinds[3]) {
    FIELD4INFO fields[] = {{(char *)"NAME", 'C', 6, 0},
                           {(char *)"AGE", 'N', 6, 1},
                           {(char *)"BIRTH", 'D', 8, 0},
                           {(char *)"FLAG", 'L', 1, 0},
                           {nullptr, 0, 0, 0}};
    DATA4 *d = d4create(&vexa, file.c_str(), fields, nullptr);
    EXPECT_NE(d, nullptr) << joined();
    if (!d) return nullptr;
    for (const Person &p : rows) {
      EXPECT_EQ(append(d, p), 0);
    }
    std::vector<TAG4INFO> tags;
    const char *names[] = {"NAME", "AGE", "BIRTH"};
    for (int i = 0; i < 3; i++) {
      if (kinds[i] == 0) continue;
      TAG4INFO t{(char *)names[i], (char *)names[i], nullptr, 0, 0};
      if (kinds[i] == 2) t.unique = stat4_unique_continue;
      if (kinds[i] == 3) t.descending = 1;
      if (kinds[i] == 4) t.filter = (char *)"AGE > 10";
      tags.push_back(t);
    }
    if (!tags.empty()) {
      tags.push_back({nullptr, nullptr, nullptr, 0, 0});
      EXPECT_NE(i4create(d, nullptr, tags.data()), nullptr) << joined();
    }
    EXPECT_EQ(d4unlock(d), 0);
    return d;
  }

  int16_t append(DATA4 *d, const Person &p) {
    if (d4append_start(d, 0) != 0) return -1;
    d4blank(d);
    f4assign(d4field(d, "NAME"), p.name.c_str());
    f4assign_double(d4field(d, "AGE"), p.age);
    if (p.birth) f4assign(d4field(d, "BIRTH"), std::to_string(p.birth).c_str());
    f4assign(d4field(d, "FLAG"), p.flag ? "T" : "F");
    return d4append(d);
  }

  // The top records of the composite records, forwards from relate4top (or backwards from
  // relate4bottom, given in forward order).
  static std::vector<int32_t> walk(RELATE4 *relation, bool backward = false) {
    std::vector<int32_t> out;
    int16_t rc = backward ? relate4bottom(relation) : relate4top(relation);
    for (; rc == 0 && out.size() < 100000; rc = relate4skip(relation, backward ? -1 : 1))
      out.push_back(d4recno(relation->data));
    EXPECT_TRUE(rc == stat4_eof || rc == stat4_bof) << rc;
    if (backward) std::reverse(out.begin(), out.end());
    return out;
  }

  // The records of the query with and without sets; both must be want.
  void check(RELATE4 *relation, const char *query, const std::vector<int32_t> &want, const std::string &what) {
    for (int16_t off : {0, 1}) {
      vexa.bitmaps_off = off;
      ASSERT_EQ(relate4query_set(relation, query), 0);
      EXPECT_EQ(walk(relation), want) << what << " off " << off;
      EXPECT_EQ(walk(relation, true), want) << what << " off " << off << " backward";
      EXPECT_EQ(e4code(&vexa), 0) << what << joined();
      e4set(&vexa, 0);
    }
    vexa.bitmaps_off = 0;
  }

  static LOG4 *log_of(RELATE4 *relation) { return relation->root->query_log; }

  // What the last walk's query shows: its candidates, the records read and the sets made.
  static void expect_log(RELATE4 *relation, int32_t candidates, int32_t reads, int16_t sets) {
    LOG4 *log = log_of(relation);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->candidates, candidates);
    EXPECT_EQ(log->reads, reads);
    EXPECT_EQ(log->set_count, sets);
  }

  // The platform's reads of a walk from relate4top of a relation set up already.
  static int reads_of_walk(RELATE4 *relation) {
    vexa::FaultScope scope;
    for (int16_t rc = relate4top(relation); rc == 0; rc = relate4skip(relation, 1)) {
    }
    return scope.fault.calls(vexa::Plat4Op::read);
  }
};

// ---- The reference filter ----

struct Value {
  char type;  // C, N (double), D (yyyymmdd), L
  std::string text;
  double number = 0;
};

int compare(const Value &a, const Value &b, bool *ties_by_length_left_longer) {
  if (a.type == 'C') {
    const size_t n = std::min(a.text.size(), b.text.size());
    const int c = std::memcmp(a.text.data(), b.text.data(), n);
    *ties_by_length_left_longer = a.text.size() > b.text.size();
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  *ties_by_length_left_longer = false;
  return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
}

// A random query over the people and the slave S (V N(3)), with its value for each record.
struct QueryGen {
  std::mt19937 &random;
  std::string alias;  // of the slave

  struct Node {
    std::string text;
    std::function<bool(const Person &, double)> holds;
  };

  Value field_value(int f, const Person &p, double v) {
    switch (f) {
      case 0: {
        std::string n = p.name;
        n.resize(6, ' ');
        return {'C', n};
      }
      case 1: return {'N', "", p.age};
      case 2: return {'D', "", static_cast<double>(p.birth)};
      case 3: return {'L', "", p.flag ? 1.0 : 0.0};
      default: return {'N', "", v};
    }
  }

  Node comparison() {
    const int f = static_cast<int>(random() % 5);
    const char *fields[] = {"NAME", "AGE", "BIRTH", "FLAG", nullptr};
    std::string field = f == 4 ? alias + "->V" : fields[f];
    Value c;
    std::string ctext;
    switch (f) {
      case 0: {
        std::string s = k_names[random() % std::size(k_names)];
        if (random() % 4 == 0) s += "XYZ"[random() % 3];
        if (random() % 5 == 0) s = std::string(s) + "   ";
        c = {'C', s};
        ctext = "'" + s + "'";
        break;
      }
      case 1:
      case 4: {
        double x = static_cast<double>(static_cast<int>(random() % 300) - 60) / 2.0;
        if (random() % 6 == 0) x += 0.25;
        c = {'N', "", x};
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", x);
        ctext = buf;
        break;
      }
      case 2: {
        int y = 1990 + static_cast<int>(random() % 30), m = 1 + static_cast<int>(random() % 12),
            d = 1 + static_cast<int>(random() % 28);
        int date = random() % 8 == 0 ? 0 : y * 10000 + m * 100 + d;
        c = {'D', "", static_cast<double>(date)};
        ctext = date ? "STOD('" + std::to_string(date) + "')" : "CTOD('')";
        break;
      }
      default: {
        bool t = random() % 2;
        c = {'L', "", t ? 1.0 : 0.0};
        ctext = t ? ".T." : ".F.";
        break;
      }
    }
    const char *ops[] = {"=", "#", "<>", ">", "<", ">=", "<="};
    int op = f == 3 ? static_cast<int>(random() % 3) : static_cast<int>(random() % 7);
    const bool mirrored = random() % 4 == 0;
    std::string text = mirrored ? ctext + " " + ops[op] + " " + field : field + " " + ops[op] + " " + ctext;
    auto holds = [this, f, c, op, mirrored](const Person &p, double v) {
      Value x = field_value(f, p, v);
      const Value &a = mirrored ? c : x;
      const Value &b = mirrored ? x : c;
      bool longer = false;
      const int cmp = compare(a, b, &longer);
      const bool shorter = a.type == 'C' && a.text.size() < b.text.size();
      switch (op) {
        case 0: return cmp == 0;
        case 1:
        case 2: return cmp != 0;
        case 3: return cmp > 0 || (cmp == 0 && longer);
        case 4: return cmp < 0 || (cmp == 0 && shorter);
        case 5: return cmp >= 0;
        default: return cmp <= 0;
      }
    };
    return {text, holds};
  }

  Node make(int depth) {
    const unsigned pick = random() % 10;
    if (depth >= 3 || pick < 4) return comparison();
    if (pick == 4) {
      Node a = make(depth + 1);
      auto h = a.holds;
      return {".NOT. (" + a.text + ")", [h](const Person &p, double v) { return !h(p, v); }};
    }
    const bool is_and = pick < 8;
    const int n = 2 + static_cast<int>(random() % 3);
    std::vector<Node> parts;
    for (int i = 0; i < n; i++) parts.push_back(make(depth + 1));
    std::string text;
    for (const Node &part : parts) text += (text.empty() ? "(" : (is_and ? " .AND. (" : " .OR. (")) + part.text + ")";
    return {text, [parts, is_and](const Person &p, double v) {
              for (const Node &part : parts)
                if (part.holds(p, v) != is_and) return !is_and;
              return is_and;
            }};
  }
};

std::vector<Person> random_people(std::mt19937 &random, size_t count) {
  std::vector<Person> rows;
  for (size_t i = 0; i < count; i++) {
    Person p;
    p.name = k_names[random() % std::size(k_names)];
    p.age = static_cast<double>(static_cast<int>(random() % 300) - 60) / 2.0;
    if (random() % 5) p.birth = (1990 + static_cast<int>(random() % 30)) * 10000 + (1 + static_cast<int>(random() % 12)) * 100 +
                                1 + static_cast<int>(random() % 28);
    p.flag = random() % 2;
    rows.push_back(p);
  }
  return rows;
}

TEST_F(Bitmap, RandomQueriesGiveTheSameRecordsWithAndWithoutSetsAsTheFilter) {
  int answered = 0, queries = 0, nonempty = 0;
  for (uint32_t seed = 1; seed <= 40; seed++) {
    std::mt19937 random(seed);
    std::vector<Person> rows = random_people(random, 1 + random() % 120);
    int kinds[3];
    for (int &k : kinds) k = static_cast<int>(random() % 5);
    DATA4 *top = people("P" + std::to_string(seed), rows, kinds);
    ASSERT_NE(top, nullptr);
    // The slave S: V in record r, read by the top's record number (blank beyond its end).
    std::vector<double> vs;
    const size_t slaves = random() % (rows.size() + 3);
    std::vector<Row> srows;
    for (size_t i = 0; i < slaves; i++) {
      vs.push_back(static_cast<double>(random() % 20));
      srows.push_back({"A", "A", static_cast<int32_t>(vs.back())});
    }
    DATA4 *slave = table("S" + std::to_string(seed), srows, false);
    ASSERT_NE(slave, nullptr);
    RELATE4 *relation = relate4init(top);
    ASSERT_NE(relate4create_slave(relation, slave, "RECNO()", nullptr), nullptr);
    ASSERT_EQ(relate4skip_enable(relation, 1), 0);
    QueryGen gen{random, d4alias(slave)};
    for (int q = 0; q < 40; q++) {
      QueryGen::Node query = gen.make(0);
      // The query's S->V is the field R of the slave.
      std::string text = query.text;
      for (size_t at; (at = text.find("->V")) != std::string::npos;) text.replace(at, 3, "->R");
      std::vector<int32_t> want;
      for (size_t r = 0; r < rows.size(); r++)
        if (query.holds(rows[r], r < vs.size() ? vs[r] : 0.0)) want.push_back(static_cast<int32_t>(r + 1));
      const std::string what = "seed " + std::to_string(seed) + " kinds " + std::to_string(kinds[0]) +
                               std::to_string(kinds[1]) + std::to_string(kinds[2]) + ": " + text;
      check(relation, text.c_str(), want, what);
      vexa.bitmaps_off = 0;
      ASSERT_EQ(relate4query_set(relation, text.c_str()), 0);
      walk(relation);
      LOG4 *log = log_of(relation);
      ASSERT_NE(log, nullptr) << what;
      if (log->candidates >= 0) {
        answered++;
        EXPECT_GE(log->candidates, static_cast<int32_t>(want.size())) << what;
        EXPECT_EQ(log->reads, log->candidates) << what;
      } else {
        EXPECT_EQ(log->reads, static_cast<int32_t>(rows.size())) << what;
      }
      queries++;
      if (!want.empty()) nonempty++;
    }
    // In the order of a tag that holds every record (plain or descending), the same records
    // in that order with and without sets.
    for (const char *name : {"NAME", "AGE", "BIRTH"}) {
      const int kind = kinds[name[0] == 'N' ? 0 : name[0] == 'A' ? 1 : 2];
      if (kind != 1 && kind != 3) continue;
      d4tag_select(top, d4tag(top, name));
      for (int q = 0; q < 10; q++) {
        std::string text = gen.make(0).text;
        for (size_t at; (at = text.find("->V")) != std::string::npos;) text.replace(at, 3, "->R");
        std::vector<int32_t> got[2];
        for (int16_t off : {0, 1}) {
          vexa.bitmaps_off = off;
          ASSERT_EQ(relate4query_set(relation, text.c_str()), 0);
          got[off] = walk(relation);
          EXPECT_EQ(walk(relation, true), got[off]) << text;
        }
        vexa.bitmaps_off = 0;
        EXPECT_EQ(got[0], got[1]) << "seed " << seed << " tag " << name << ": " << text;
      }
      d4tag_select(top, nullptr);
      relate4changed(relation);
    }
    EXPECT_EQ(relate4free(relation, 1), 0);
  }
  EXPECT_GT(answered, queries / 5);
  EXPECT_GT(nonempty, queries / 3);
}

// A table of n people named by f(r) with ages g(r), tags NAME and AGE plain.
class BitmapCases : public Bitmap {
 protected:
  template <class Name, class Age>
  DATA4 *made(size_t n, Name name, Age age, int name_kind = 1, int age_kind = 1) {
    std::vector<Person> rows;
    for (size_t r = 1; r <= n; r++) rows.push_back({name(r), age(r), 20000101, r % 2 == 0});
    const int kinds[3] = {name_kind, age_kind, 0};
    return people("P", rows, kinds);
  }
};

TEST_F(BitmapCases, OnlyTheRecordsOfTheKeyAreRead) {
  DATA4 *d = made(200, [](size_t r) { return r % 40 == 7 ? "SMITH" : r % 3 ? "JONES" : "SMYTH"; },
                  [](size_t r) { return static_cast<double>(r % 90); });
  RELATE4 *relation = relate4init(d);
  ASSERT_EQ(relate4query_set(relation, "NAME = 'SMITH'"), 0);
  const std::vector<int32_t> smith = {7, 47, 87, 127, 167};
  EXPECT_EQ(walk(relation), smith);
  expect_log(relation, 5, 5, 1);
  LOG4 *log = log_of(relation);
  EXPECT_EQ(log->sets[0].flipped, 0);
  EXPECT_EQ(log->sets[0].keys, 5);
  EXPECT_STREQ(log->sets[0].text, "NAME = 'SMITH'");
  // Counted by the platform: one read for each SMITH record, besides the few of any walk
  // (d4top reads the first record and the count).
  EXPECT_LE(reads_of_walk(relation), 5 + k_walk_reads);
  // A constant shorter than the key is a prefix: 'SM' is SMITH and SMYTH, and the constant
  // on the left is the same comparison mirrored.
  for (const char *q : {"NAME = 'SM'", "'SM' = NAME", "NAME >= 'SM' .AND. NAME < 'SN'"}) {
    ASSERT_EQ(relate4query_set(relation, q), 0);
    std::vector<int32_t> want;
    for (int32_t r = 1; r <= 200; r++)
      if (r % 40 == 7 || r % 3 == 0) want.push_back(r);
    EXPECT_EQ(walk(relation), want) << q;
    EXPECT_EQ(log_of(relation)->reads, static_cast<int32_t>(want.size())) << q;
  }
  vexa.bitmaps_off = 1;
  ASSERT_EQ(relate4query_set(relation, "NAME = 'SMITH'"), 0);
  EXPECT_EQ(walk(relation), smith);
  expect_log(relation, -1, 200, 0);
  EXPECT_GE(reads_of_walk(relation), 200);
  relate4free(relation, 1);
}

TEST_F(BitmapCases, AContradictionReadsNothingAndAWideRangeWalksTheKeysOutsideIt) {
  DATA4 *d = made(300, [](size_t) { return "X"; }, [](size_t r) { return static_cast<double>(r % 100); });
  RELATE4 *relation = relate4init(d);
  ASSERT_EQ(relate4query_set(relation, "AGE > 30 .AND. AGE < 20"), 0);
  EXPECT_EQ(relate4top(relation), stat4_eof);
  expect_log(relation, 0, 0, 1);
  LOG4 *log = log_of(relation);
  EXPECT_EQ(log->sets[0].trivial, 1);
  EXPECT_LE(reads_of_walk(relation), k_walk_reads);
  // AGE > 90 holds for few, AGE > 5 for most: the keys of 0 to 5 are walked and the set flipped.
  ASSERT_EQ(relate4query_set(relation, "AGE > 5"), 0);
  std::vector<int32_t> want;
  for (int32_t r = 1; r <= 300; r++)
    if (r % 100 > 5) want.push_back(r);
  EXPECT_EQ(walk(relation), want);
  log = log_of(relation);
  ASSERT_EQ(log->set_count, 1);
  EXPECT_EQ(log->sets[0].flipped, 1);
  EXPECT_LT(log->sets[0].keys, 30);
  // Numeric bounds are widened past the rounding of keys, so the records of 5 are read too.
  EXPECT_EQ(log->candidates, static_cast<int32_t>(want.size()) + 3);
  EXPECT_EQ(log->reads, log->candidates);
  relate4free(relation, 1);
}

TEST_F(BitmapCases, AQueryWithoutAUsableTagReadsEveryRecord) {
  // FLAG has no tag; NAME only a unique one (which holds one record of each key), AGE only a
  // filtered one: neither answers, and every record is read with the same result.
  DATA4 *d = made(60, [](size_t r) { return r % 2 ? "A" : "B"; }, [](size_t r) { return static_cast<double>(r); }, 2, 4);
  RELATE4 *relation = relate4init(d);
  for (const char *q : {"FLAG", "NAME = 'A'", "AGE > 50", "NAME = 'A' .AND. AGE > 50 .AND. FLAG"}) {
    std::vector<int32_t> want;
    for (int32_t r = 1; r <= 60; r++) {
      const bool name = r % 2 == 1, age = r > 50, flag = r % 2 == 0;
      const bool holds = q[0] == 'F' ? flag : q[1] == 'G' ? age : std::strlen(q) < 11 ? name : (name && age && flag);
      if (holds) want.push_back(r);
    }
    check(relation, q, want, q);
    ASSERT_EQ(relate4query_set(relation, q), 0);
    walk(relation);
    EXPECT_EQ(log_of(relation)->candidates, -1) << q;
    EXPECT_EQ(log_of(relation)->reads, 60) << q;
  }
  relate4free(relation, 1);
}

TEST_F(BitmapCases, TheTermThatReadsNoSlaveIsEvaluatedFirst) {
  DATA4 *d = made(10, [](size_t) { return "A"; }, [](size_t r) { return static_cast<double>(r); });
  DATA4 *s = table("S", {{"A", "A", 5}, {"A", "A", 0}}, false);
  RELATE4 *relation = relate4init(d);
  ASSERT_NE(relate4create_slave(relation, s, "RECNO()", nullptr), nullptr);
  const std::string query = std::string("AGE > 3 .AND. ") + d4alias(s) + "->R > 1 .AND. FLAG";
  ASSERT_EQ(relate4query_set(relation, query.c_str()), 0);
  EXPECT_EQ(relate4top(relation), stat4_eof);
  LOG4 *log = log_of(relation);
  ASSERT_EQ(log->term_count, 3);
  // The slave's term is evaluated last; the other two (top only) keep their order: the last
  // first.
  EXPECT_EQ(log->terms[log->order[2]].nodes->count, 1);
  EXPECT_EQ(log->terms[log->order[2]].nodes->items[0]->data, s);
  EXPECT_EQ(log->order[0], log->expr->step_count - 2);  // FLAG
  // A term of many steps is moved like any other (there is no limit to what is moved): the
  // query is not refused, and the long term, reading no slave, goes first.
  std::string many = "(AGE = 1";
  for (int i = 2; i <= 12; i++) many += " .OR. AGE = " + std::to_string(i);
  many += ")";
  const std::string long_query = std::string(d4alias(s)) + "->R > 1 .AND. " + many;
  ASSERT_EQ(relate4query_set(relation, long_query.c_str()), 0);
  std::vector<int32_t> got;
  for (int16_t rc = relate4top(relation); rc == 0; rc = relate4skip(relation, 1)) got.push_back(d4recno(d));
  EXPECT_EQ(got, std::vector<int32_t>{1});
  EXPECT_EQ(e4code(&vexa), 0) << joined();
  log = log_of(relation);
  EXPECT_GT(log->expr->steps[log->order[0]].span, 20);
  EXPECT_EQ(log->candidates, 10);  // the ten records, ages 1 to 10
  relate4free(relation, 1);
}

TEST_F(BitmapCases, RecordsAppendedAfterTheSetsWereMadeAreCandidates) {
  DATA4 *d = made(20, [](size_t r) { return r == 3 ? "SMITH" : "JONES"; }, [](size_t r) { return static_cast<double>(r); });
  RELATE4 *relation = relate4init(d);
  ASSERT_EQ(relate4query_set(relation, "NAME = 'SMITH' .OR. AGE > 100"), 0);
  EXPECT_EQ(walk(relation), std::vector<int32_t>{3});
  // Without a new set-up: appended records lie beyond the set and are read.
  for (int i = 0; i < 10; i++) {
    ASSERT_EQ(append(d, {i % 2 ? "SMITH" : "JONES", 5, 0, false}), 0);
  }
  ASSERT_EQ(d4unlock(d), 0);
  std::vector<int32_t> got;
  for (int16_t rc = relate4top(relation); rc == 0; rc = relate4skip(relation, 1)) got.push_back(d4recno(d));
  EXPECT_EQ(got, (std::vector<int32_t>{3, 22, 24, 26, 28, 30}));
  relate4free(relation, 1);
}

TEST_F(BitmapCases, MemoryRunningOutAtAnyAllocationLeavesTheResultExact) {
  DATA4 *d = made(100, [](size_t r) { return r % 10 == 0 ? "SMITH" : "JONES"; },
                  [](size_t r) { return static_cast<double>(r); });
  const char *query = "(NAME = 'SMITH' .OR. AGE < 5) .AND. .NOT. FLAG .AND. AGE # 3";
  // FLAG holds for the even records.
  std::vector<int32_t> want;
  for (int32_t r = 1; r <= 100; r++)
    if ((r % 10 == 0 || r < 5) && r % 2 != 0 && r != 3) want.push_back(r);
  int survived = 0;
  for (int at = 1; at <= 40; at++) {
    RELATE4 *relation = relate4init(d);
    ASSERT_NE(relation, nullptr);
    ASSERT_EQ(relate4query_set(relation, query), 0);
    std::vector<int32_t> got;
    int16_t rc;
    {
      vexa::FaultScope scope;
      scope.fault.fail_at(vexa::Plat4Op::alloc, at, ENOMEM);
      for (rc = relate4top(relation); rc == 0; rc = relate4skip(relation, 1)) got.push_back(d4recno(d));
    }
    if (e4code(&vexa) == err4_memory) {
      // A step that cannot go on without the memory (the parsed query) fails as such.
      e4set(&vexa, 0);
    } else {
      EXPECT_EQ(rc, stat4_eof) << at;
      EXPECT_EQ(got, want) << "allocation " << at;
      EXPECT_EQ(e4code(&vexa), 0) << at << joined();
      survived++;
    }
    relate4free(relation, 0);
  }
  EXPECT_GT(survived, 20);
}

TEST_F(BitmapCases, SetsAreMadeForFilesOfMoreRecordsThanOne64KBSetHolds) {
  // The file is written whole here: appending half a million records one by one takes long.
  const int32_t n = 530000;
  std::string bytes(32, '\0');
  bytes[0] = 0x03;
  bytes[1] = 126;
  bytes[2] = 1;
  bytes[3] = 1;
  for (int i = 0; i < 4; i++) bytes[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  bytes[8] = 65;  // header: 32 + one field of 32 + the end mark
  bytes[10] = 8;  // record: the deletion mark + N(7)
  std::string field(32, '\0');
  field[0] = 'N';
  field[11] = 'N';
  field[16] = 7;
  bytes += field;
  bytes += '\r';
  char record[16];
  for (int32_t r = 1; r <= n; r++) {
    std::snprintf(record, sizeof record, " %7d", r);
    bytes.append(record, 8);
  }
  bytes += '\x1a';
  vexa_test::write_file(dir.file("BIG.DBF"), bytes);
  DATA4 *d = d4open(&vexa, "BIG");
  ASSERT_NE(d, nullptr) << joined();
  TAG4INFO tags[] = {{(char *)"N", (char *)"N", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  ASSERT_NE(i4create(d, nullptr, tags), nullptr) << joined();
  ASSERT_EQ(d4unlock(d), 0);
  RELATE4 *relation = relate4init(d);
  ASSERT_EQ(relate4query_set(relation, "N > 529990 .OR. N < 3"), 0);
  EXPECT_EQ(walk(relation), (std::vector<int32_t>{1, 2, 529991, 529992, 529993, 529994, 529995, 529996, 529997,
                                                  529998, 529999, 530000}));
  EXPECT_EQ(log_of(relation)->candidates, 14);  // and 529990 and 3: bounds are widened
  EXPECT_EQ(log_of(relation)->set_records, n);
  relate4free(relation, 1);
}

}  // namespace
