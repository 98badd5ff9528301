// The fixture of the rebuild tests: a table of people with character, numeric and date fields,
// rows made from a seed, and the entries each kind of tag must hold, worked out here from the
// rows alone (their own key bytes, their own order), without the library's key routines.
#ifndef VEXA_TESTS_REINDEX_FIXTURE_H
#define VEXA_TESTS_REINDEX_FIXTURE_H

#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "index_fixture.h"

class ReindexTest : public IndexTest {
 protected:
  // One row of the people table: NAME C(24), AMOUNT N(10,2), WHEN D, CODE C(4). Texts are
  // stored as given (blank-padded, numbers right-aligned).
  struct Person {
    std::string name, amount, when, code;
    bool deleted = false;
  };

  static std::vector<FIELD4INFO> people_fields() {
    return {{(char *)"NAME", 'C', 24, 0},
            {(char *)"AMOUNT", 'N', 10, 2},
            {(char *)"WHEN", 'D', 8, 0},
            {(char *)"CODE", 'C', 4, 0}};
  }

  // count rows from seed: names from a small pool in mixed case (many repeated, some blank),
  // amounts positive, negative, zero and blank, dates over three centuries and blank, codes
  // repeated; every ninth row deleted.
  static std::vector<Person> people(int count, unsigned seed) {
    static const char *const pool[] = {"smith", "Smith", "SMITH", "jones", "Garcia", "miller", "Davis", "o'brien",
                                       "Zimmermann", "abel", "Young", "", "nguyen", "Lopez", "brown"};
    std::mt19937 rng(seed);
    std::vector<Person> rows;
    for (int i = 0; i < count; i++) {
      Person p;
      p.name = pool[rng() % (sizeof pool / sizeof *pool)];
      if (!p.name.empty() && rng() % 3 == 0) p.name += " " + std::to_string(rng() % 50);
      char text[32];
      switch (rng() % 8) {
        case 0: p.amount = ""; break;
        case 1: p.amount = "0.00"; break;
        default:
          std::snprintf(text, sizeof text, "%.2f", (static_cast<double>(rng() % 2000001) - 1000000.0) / 100.0);
          p.amount = text;
      }
      if (rng() % 10 == 0) {
        p.when = "";
      } else {
        std::snprintf(text, sizeof text, "%04u%02u%02u", static_cast<unsigned>(1850 + rng() % 250),
                      static_cast<unsigned>(1 + rng() % 12), static_cast<unsigned>(1 + rng() % 28));
        p.when = text;
      }
      std::snprintf(text, sizeof text, "C%02u", static_cast<unsigned>(rng() % 40));
      p.code = text;
      p.deleted = i % 9 == 4;
      rows.push_back(p);
    }
    return rows;
  }

  // Appends the rows to data; false on a failure.
  static bool append_people(DATA4 *data, const std::vector<Person> &rows) {
    FIELD4 *name = d4field(data, "NAME"), *amount = d4field(data, "AMOUNT");
    FIELD4 *when = d4field(data, "WHEN"), *code = d4field(data, "CODE");
    for (const Person &p : rows) {
      if (d4append_start(data, 0) != 0) return false;
      d4blank(data);
      f4assign(name, p.name.c_str());
      std::string right = std::string(10 - std::min<size_t>(10, p.amount.size()), ' ') + p.amount;
      std::memcpy(f4ptr(amount), right.data(), 10);
      f4assign(when, p.when.c_str());
      f4assign(code, p.code.c_str());
      if (p.deleted) d4delete(data);
      if (d4append(data) != 0) return false;
    }
    return true;
  }

  // Records change while the index files named are closed, as under a program that does not
  // keep the tags (this library's own writes are refused while a tag is open): each index of
  // data is closed, change() runs, and the index files are opened again, in the same order.
  // The reopened index files come back in *indexes; false on a failure.
  static bool behind_the_index(DATA4 *data, std::vector<INDEX4 *> *indexes, const std::function<bool()> &change) {
    std::vector<std::string> names;
    for (INDEX4 *index : *indexes) {
      names.push_back(index->file.name);
      if (i4close(index) != 0) return false;
    }
    bool changed = change();
    indexes->clear();
    for (const std::string &name : names) {
      INDEX4 *index = i4open(data, name.c_str());
      if (!index) return false;
      indexes->push_back(index);
    }
    return changed;
  }

  DATA4 *make_people(const char *name, const std::vector<Person> &rows) {
    DATA4 *data = make_data(name, people_fields());
    if (data && !append_people(data, rows)) return nullptr;
    return data;
  }

  // Little-endian numbers in file bytes.
  static uint32_t u32_at(const std::string &b, size_t pos) { return vexa::le4_get32(b.data() + pos); }
  static uint16_t u16_at(const std::string &b, size_t pos) { return vexa::le4_get16(b.data() + pos); }
  static void put32(std::string &b, size_t pos, uint32_t value) { vexa::le4_put32(&b[pos], value); }

  // A people table of rows with every tag of people_tags in its production index.
  INDEX4 *every_tag(const char *name, const std::vector<Person> &rows) {
    DATA4 *data = make_people(name, rows);
    std::vector<PeopleTag> tags = people_tags();
    std::vector<TAG4INFO> info = infos(tags);
    INDEX4 *index = data ? i4create(data, nullptr, info.data()) : nullptr;
    EXPECT_NE(index, nullptr) << joined();
    return index;
  }

  // A people table of rows with the tags NAME and WHEN in its production index.
  INDEX4 *name_and_when(const char *name, const std::vector<Person> &rows) {
    DATA4 *data = make_people(name, rows);
    TAG4INFO tags[] = {{(char *)"NAME", (char *)"NAME", nullptr, 0, 0},
                       {(char *)"WHEN", (char *)"WHEN", nullptr, 0, 0},
                       {nullptr, nullptr, nullptr, 0, 0}};
    INDEX4 *index = data ? i4create(data, nullptr, tags) : nullptr;
    EXPECT_NE(index, nullptr) << joined();
    return index;
  }

  // ---- Keys worked out here ----

  static std::string text_key(const std::string &text, size_t len) { return ckey(text, len); }
  static std::string upper_key(const std::string &text, size_t len) {
    std::string k = ckey(text, len);
    for (char &c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
  }
  // The packed decimal of a number's text: 52 plus the place of the point after the first
  // significant digit, the sign with the count of significant digits, then the digits.
  static std::string bcd_key(const std::string &text) {
    std::string t = text;
    t.erase(0, t.find_first_not_of(' '));
    bool negative = !t.empty() && t[0] == '-';
    if (negative) t.erase(0, 1);
    std::string whole = t.substr(0, t.find('.')), part = t.find('.') == std::string::npos ? "" : t.substr(t.find('.') + 1);
    whole.erase(0, whole.find_first_not_of('0') == std::string::npos ? whole.size() : whole.find_first_not_of('0'));
    int exponent = 52 + static_cast<int>(whole.size());
    std::string digits = whole + part;
    if (whole.empty()) {
      size_t zeros = part.find_first_not_of('0');
      if (zeros == std::string::npos) zeros = part.size();
      exponent -= static_cast<int>(zeros);
      digits = part.substr(zeros);
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    std::string key(12, '\0');
    if (digits.empty()) {
      key[0] = 52;
      key[1] = 1;
      return key;
    }
    key[0] = static_cast<char>(exponent);
    key[1] = static_cast<char>((negative ? 0x80 : 0) | static_cast<int>(digits.size()) << 2 | 1);
    for (size_t i = 0; i < digits.size(); i++)
      key[2 + i / 2] = static_cast<char>(key[2 + i / 2] | (digits[i] - '0') << (i % 2 ? 0 : 4));
    return key;
  }
  // The day number (1 January of year 1 is day 1721426) as a double, 1.0E100 for no date.
  static double day_number(const std::string &when) {
    if (when.find_first_not_of(' ') == std::string::npos) return 1.0E100;
    int y = std::stoi(when.substr(0, 4)), m = std::stoi(when.substr(4, 2)), d = std::stoi(when.substr(6, 2));
    int a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
  }
  static std::string date_key(const std::string &when) {
    double day = day_number(when);
    std::string key(8, '\0');
    std::memcpy(key.data(), &day, 8);
    return key;
  }
  static double number_of(const std::string &text) {
    return text.find_first_not_of(' ') == std::string::npos ? 0.0 : std::stod(text);
  }

  // What a tag must hold: for each row that passes, its key and a value to order by (a text
  // key orders by its bytes, a number or date by its value), in that order (reversed for a
  // descending tag) and then by record number; a unique tag keeps the first row of a key.
  struct Want {
    std::function<std::string(const Person &)> key = nullptr;
    std::function<double(const Person &)> value = nullptr;  // nullptr: order by the key's bytes
    std::function<bool(const Person &)> passes = nullptr;   // nullptr: every row
    bool descending = false, unique = false;
  };
  static Entries expected(const std::vector<Person> &rows, const Want &want) {
    struct Row {
      int32_t rec;
      std::string key;
      double value;
    };
    std::vector<Row> all;
    for (size_t i = 0; i < rows.size(); i++)
      if (!want.passes || want.passes(rows[i]))
        all.push_back({static_cast<int32_t>(i + 1), want.key(rows[i]), want.value ? want.value(rows[i]) : 0.0});
    auto cmp = [&](const Row &a, const Row &b) {
      int c = want.value ? (a.value < b.value ? -1 : a.value > b.value) : a.key.compare(b.key);
      c = c < 0 ? -1 : c > 0;
      return want.descending ? -c : c;
    };
    std::stable_sort(all.begin(), all.end(), [&](const Row &a, const Row &b) {
      int c = cmp(a, b);
      return c != 0 ? c < 0 : a.rec < b.rec;
    });
    Entries out;
    for (size_t i = 0; i < all.size(); i++) {
      if (want.unique && i > 0 && cmp(all[i - 1], all[i]) == 0) continue;
      out.push_back({all[i].rec, all[i].key});
    }
    return out;
  }

  // got holds the entries of want, in the same order, key bytes and record numbers alike.
  static void expect_entries(const Entries &got, const Entries &want, const std::string &what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); i++) {
      ASSERT_EQ(got[i].rec, want[i].rec) << what << " entry " << i;
      ASSERT_EQ(got[i].key, want[i].key) << what << " entry " << i;
    }
  }

  // The tags of the people table, with what each must hold.
  struct PeopleTag {
    TAG4INFO info;
    Want want;
  };
  static std::vector<PeopleTag> people_tags() {
    return {
        {{(char *)"NAME", (char *)"NAME", nullptr, 0, 0}, {[](const Person &p) { return text_key(p.name, 24); }}},
        {{(char *)"UNAMEDESC", (char *)"UPPER(NAME)", nullptr, 0, 1},
         {[](const Person &p) { return upper_key(p.name, 24); }, nullptr, nullptr, true}},
        {{(char *)"AMOUNT", (char *)"AMOUNT", nullptr, 0, 0},
         {[](const Person &p) { return bcd_key(p.amount); }, [](const Person &p) { return number_of(p.amount); }}},
        {{(char *)"WHEN", (char *)"WHEN", nullptr, 0, 0},
         {[](const Person &p) { return date_key(p.when); }, [](const Person &p) { return day_number(p.when); }}},
        {{(char *)"CODE", (char *)"CODE", nullptr, stat4_unique_continue, 0},
         {[](const Person &p) { return text_key(p.code, 4); }, nullptr, nullptr, false, true}},
        {{(char *)"RICH", (char *)"NAME", (char *)"AMOUNT > 0", 0, 0},
         {[](const Person &p) { return text_key(p.name, 24); }, nullptr,
          [](const Person &p) { return number_of(p.amount) > 0; }}},
        {{(char *)"AMOUNTDESC", (char *)"AMOUNT", nullptr, 0, 1},
         {[](const Person &p) { return bcd_key(p.amount); }, [](const Person &p) { return number_of(p.amount); },
          nullptr, true}},
    };
  }
  static std::vector<TAG4INFO> infos(const std::vector<PeopleTag> &tags) {
    std::vector<TAG4INFO> out;
    for (const PeopleTag &t : tags) out.push_back(t.info);
    out.push_back({nullptr, nullptr, nullptr, 0, 0});
    return out;
  }
};

#endif
