// Several threads, each with its own context and its own files, at work at the same time. They
// share the process-wide state: the pool registry (their contexts' pools of one unit size are
// one pool), the platform's table of the byte ranges each handle holds, and the message
// handler. Each evaluates expressions with its own evaluation state. A fault in any of these
// shows as a wrong value, a refused lock, a lost message or, under the sanitizers, a report.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "d4all.h"
#include "message_capture.h"
#include "test_support.h"

namespace {

constexpr int k_threads = 4;
constexpr int k_records = 40;
constexpr int k_rounds = 15;

std::string fixed(const std::string &text, size_t len) {
  std::string out = text.substr(0, len);
  out.resize(len, ' ');
  return out;
}

// One thread's work; failures are described in *fault ("" when all went well).
void thread4work(int id, std::string *fault) {
  auto fail = [&](const std::string &what) {
    if (fault->empty()) *fault = "thread " + std::to_string(id) + ": " + what;
  };
  VEXA4 vexa;
  d4init(&vexa);
  vexa.lock_tries = 1;  // a refused lock fails at once instead of waiting
  vexa.create_no_overwrite = 0;
  const std::string name = "work" + std::to_string(id);
  const FIELD4INFO fields[] = {{(char *)"NAME", 'C', 10, 0}, {(char *)"N", 'N', 8, 0},
                               {nullptr, 0, 0, 0}};
  DATA4 *data = d4create(&vexa, name.c_str(), fields, nullptr);
  if (!data) {
    fail("d4create");
    d4init_undo(&vexa);
    return;
  }
  const int factor = id + 1;
  for (int r = 1; r <= k_records; r++) {
    d4append_start(data, 0);
    d4blank(data);
    f4assign(d4field(data, "NAME"), ("row" + std::to_string(r)).c_str());
    f4assign_long(d4field(data, "N"), r * factor);
    if (d4append(data) != 0) fail("d4append " + std::to_string(r));
  }

  EXPR4 *text = expr4parse(data, "UPPER(NAME) + STR(N, 8)");
  EXPR4 *number = expr4parse(data, "N * 3 + 1");
  EXPR4 *choice = expr4parse(data, "IIF(N > 50, \"big  \", \"small\")");
  EXPR4CALC *twice = expr4calc_create(&vexa, expr4parse(data, "N * 2"), "TWICE");
  EXPR4 *nested = expr4parse(data, "TWICE() + 1");
  if (!text || !number || !choice || !twice || !nested) fail("expr4parse");

  // A second file, opened and closed again and again, takes DATA4 units from the pool that
  // every thread's context shares.
  const std::string other = "other" + std::to_string(id);
  DATA4 *made = d4create(&vexa, other.c_str(), fields, nullptr);
  if (!made || d4close(made) != 0) fail("d4create of " + other);

  const std::string unknown = "NOSUCH" + std::to_string(id);
  for (int round = 0; round < k_rounds && fault->empty(); round++) {
    for (int r = 1; r <= k_records && fault->empty(); r++) {
      const std::string at = " at record " + std::to_string(r);
      if (d4lock(data, r) != 0) fail("d4lock" + at);
      if (d4go(data, r) != 0) fail("d4go" + at);
      const long n = static_cast<long>(r) * factor;
      char digits[24];
      std::snprintf(digits, sizeof digits, "%8ld", n);
      char *value = nullptr;
      int len = text ? expr4vary(text, &value) : -1;
      std::string want = fixed("ROW" + std::to_string(r), 10) + digits;
      if (len != 18 || std::string(value, 18) != want) fail("text" + at);
      double d = 0;
      if (number && *expr4double(number, &d) != 3.0 * n + 1) fail("number" + at);
      if (nested && *expr4double(nested, &d) != 2.0 * n + 1) fail("calculation" + at);
      len = choice ? expr4vary(choice, &value) : -1;
      if (len != 5 || std::string(value, 5) != (n > 50 ? "big  " : "small")) fail("IIF" + at);
      if (d4lock_test(data, r) != 1) fail("d4lock_test" + at);
      if (d4unlock(data) != 0) fail("d4unlock" + at);
      DATA4 *again = d4open(&vexa, other.c_str());
      if (!again || d4close(again) != 0) fail("d4open of " + other + at);
    }
    if (d4field(data, unknown.c_str()) != nullptr) fail("unknown field found");
    e4set(&vexa, 0);
    if (d4lock_append(data) != 0 || d4unlock(data) != 0) fail("append lock");
  }

  for (EXPR4 *e : {text, number, choice, nested}) expr4free(e);
  expr4calc_reset(&vexa);
  if (d4close(data) != 0) fail("d4close");
  if (d4init_undo(&vexa) < 0) fail("d4init_undo");
}

}  // namespace

TEST(Threads, ContextsOnThreadsWorkApart) {
  vexa_test::TempDir dir;
  // The messages of every thread, collected by one process-wide handler.
  vexa_test::MessageCapture box;

  std::vector<std::string> faults(k_threads);
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  for (int id = 0; id < k_threads; id++)
    threads.emplace_back([id, &faults, &done] {
      thread4work(id, &faults[id]);
      done++;
    });
  // The handler is installed again and again while the threads report their errors.
  while (done < k_threads) box.install();
  for (std::thread &t : threads) t.join();

  for (int id = 0; id < k_threads; id++) {
    EXPECT_EQ(faults[id], "");
    EXPECT_EQ(box.count_of("NOSUCH" + std::to_string(id) + "\n"), k_rounds) << "thread " << id;
  }
  EXPECT_EQ(box.messages.size(), static_cast<size_t>(k_threads * k_rounds));
}
