// The fixture of the index-file tests: a fresh directory, a context with its defaults, the
// message boxes collected, data files to index, index files written with chosen entries
// (through the library's tree writer), and walks of a tag.
#ifndef VEXA_TESTS_INDEX_FIXTURE_H
#define VEXA_TESTS_INDEX_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "core/le4.h"
#include "d4all.h"
#include "index/index4build.h"
#include "test_support.h"

// One entry of a tag: record number and key bytes.
struct Entry {
  int32_t rec;
  std::string key;
};
using Entries = std::vector<Entry>;

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d4init(&vexa);
    e4message_handler(&IndexTest::collect, this);
  }
  void TearDown() override {
    for (DATA4 *data : opened) {
      while (INDEX4 *index = static_cast<INDEX4 *>(l4first(&data->indexes))) i4close(index);
    }
    d4init_undo(&vexa);
    e4message_handler(nullptr, nullptr);
  }

  static int collect(const char *title, const char *text, void *user) {
    static_cast<IndexTest *>(user)->messages.push_back(std::string(title) + "|" + text);
    return 1;
  }
  std::string joined() const {
    std::string all;
    for (const std::string &m : messages) all += "[" + m + "]";
    return all;
  }
  // Clears error_code and the messages; returns the messages joined.
  std::string take_messages() {
    std::string all = joined();
    messages.clear();
    e4set(&vexa, 0);
    return all;
  }

  // A data file with the given fields and no records; the index files it gets are closed
  // before the context ends.
  DATA4 *make_data(const char *name, const std::vector<FIELD4INFO> &fields) {
    std::vector<FIELD4INFO> rows = fields;
    rows.push_back({nullptr, 0, 0, 0});
    DATA4 *data = d4create(&vexa, name, rows.data(), nullptr);
    EXPECT_NE(data, nullptr) << joined();
    if (data) opened.push_back(data);
    return data;
  }
  DATA4 *open_data(const std::string &name) {
    DATA4 *data = d4open(&vexa, name.c_str());
    EXPECT_NE(data, nullptr) << joined();
    if (data) opened.push_back(data);
    return data;
  }
  void close_data(DATA4 *data) {
    while (INDEX4 *index = static_cast<INDEX4 *>(l4first(&data->indexes))) i4close(index);
    opened.erase(std::remove(opened.begin(), opened.end(), data), opened.end());
    d4close(data);
  }

  // Copies a file of ../shared/fixtures/foreign into the test's directory (they are read-only
  // where they live); false when the fixtures are absent.
  bool copy_fixture(const std::string &relative) {
    std::string root = vexa_test::fixtures_dir();
    if (root.empty()) return false;
    std::string from = root + "/foreign/" + relative;
    std::string to = dir.file(std::filesystem::path(relative).filename().string());
    vexa_test::write_file(to, vexa_test::read_file(from));
    return true;
  }

  // Rewrites the index with the given entries per tag (in tag order), sorted here in each
  // tag's order and then by record number, through the library's tree writer.
  static int16_t rebuild(INDEX4 *index, std::vector<Entries> per_tag) {
    vexa::I4Build build(index);
    if (build.start() != 0) return -1;
    size_t t = 0;
    for (TAG4 *tag = static_cast<TAG4 *>(l4first(&index->tags)); tag;
         tag = static_cast<TAG4 *>(l4next(&index->tags, tag)), t++) {
      t4free_all(tag);
      Entries entries = t < per_tag.size() ? per_tag[t] : Entries{};
      sort_entries(tag, &entries);
      if (build.tag_start(tag) != 0) return -1;
      for (const Entry &e : entries) {
        int16_t rc = build.tag_add(e.rec, e.key.data());
        if (rc != 0) return rc;
      }
      if (build.tag_finish() != 0) return -1;
    }
    return build.head_write();
  }
  static void sort_entries(TAG4 *tag, Entries *entries) {
    uint16_t len = static_cast<uint16_t>(tag->header.key_len);
    std::stable_sort(entries->begin(), entries->end(), [&](const Entry &a, const Entry &b) {
      int c = tag->compare(a.key.data(), b.key.data(), len);
      return c != 0 ? c < 0 : a.rec < b.rec;
    });
  }

  // Every (record, key) of the tag from top to end, with t4skip(1).
  static Entries walk(TAG4 *tag) {
    Entries out;
    if (t4top(tag) != 0) return out;
    while (!t4eof(tag)) {
      out.push_back({t4recno(tag), std::string(t4key(tag), static_cast<size_t>(tag->header.key_len))});
      if (t4skip(tag, 1) != 1) break;
    }
    return out;
  }
  // The same from the bottom back to the top, then reversed.
  static Entries walk_back(TAG4 *tag) {
    Entries out;
    if (t4bottom(tag) != 0 || t4eof(tag)) return out;
    for (;;) {
      out.push_back({t4recno(tag), std::string(t4key(tag), static_cast<size_t>(tag->header.key_len))});
      if (t4skip(tag, -1) != -1) break;
    }
    std::reverse(out.begin(), out.end());
    return out;
  }
  static std::vector<int32_t> recnos(const Entries &entries) {
    std::vector<int32_t> out;
    for (const Entry &e : entries) out.push_back(e.rec);
    return out;
  }

  // index_dump's list of a tag, read as fixed records: key_len key bytes (numeric and date
  // keys are binary), a blank, the record number, a line feed.
  static Entries index_dump(const std::string &file, const char *tag, size_t key_len) {
    std::string out;
    EXPECT_EQ(vexa_test::run_command(std::string("index_dump --tag ") + tag + " '" + file + "'", &out), 0);
    Entries rows;
    for (size_t at = 0; at < out.size();) {
      if (at + key_len + 2 > out.size() || out[at + key_len] != ' ') {
        ADD_FAILURE() << tag << ": no record at byte " << at;
        break;
      }
      std::string key = out.substr(at, key_len);
      size_t end = out.find('\n', at + key_len);
      if (end == std::string::npos) end = out.size();
      rows.push_back({std::stoi(out.substr(at + key_len + 1, end - at - key_len - 1)), key});
      at = end + 1;
    }
    return rows;
  }

  // The body of another process (vexa_test::Child) with its own context: opens the data file
  // name and its production index, locks the index, signals, and after the test's signal
  // unlocks it; then runs after (when given) on the open index and closes everything. Exits
  // with 1 when the files or the lock were not had, 2 when the unlock failed, else after's
  // result.
  static std::function<int(vexa_test::Child &)> lock_holder(
      std::string name, std::function<int(vexa_test::Child &, INDEX4 *)> after = nullptr) {
    return [name, after](vexa_test::Child &self) {
      VEXA4 other;
      d4init(&other);
      DATA4 *d = d4open(&other, name.c_str());
      INDEX4 *i = d ? i4open(d, nullptr) : nullptr;
      if (!i || i4lock(i) != 0) return 1;
      self.signal();
      self.wait_signal();
      if (i4unlock(i) != 0) return 2;
      int rc = after ? after(self, i) : 0;
      i4close(i);
      d4close(d);
      d4init_undo(&other);
      return rc;
    };
  }

  // A character key of len bytes: text blank-padded.
  static std::string ckey(const std::string &text, size_t len) {
    std::string k = text.substr(0, len);
    k.resize(len, ' ');
    return k;
  }
  // The numeric key of value.
  static std::string nkey(double value) {
    std::string k(12, '\0');
    c4bcd_from_double(k.data(), value);
    return k;
  }

  vexa_test::TempDir dir;
  VEXA4 vexa;
  std::vector<std::string> messages;
  std::vector<DATA4 *> opened;
};

#endif
