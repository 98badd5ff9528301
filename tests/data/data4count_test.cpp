// Record counts the file does not bear out: a file cut short of the records its header counts
// is never appended to and reads as cut short; a count beyond the 32-bit positions is refused.
#include "data_fixture.h"

using vexa_test::read_file;
using vexa_test::write_file;

namespace {

const unsigned people_header = 161, people_width = 25;

}  // namespace

TEST_F(DataTest, AppendToAFileCutShortOfItsRecordsIsRefused) {
  DATA4 *data = people(5);
  ASSERT_NE(data, nullptr);
  d4close(data);
  const std::string good = read_file(dir.file("PEOPLE.DBF"));
  ASSERT_EQ(good.size(), people_header + 5 * people_width + 1);

  struct Case {
    const char *what;
    size_t keep;     // bytes of the good file kept
    uint32_t count;  // the header's count
    unsigned held;   // whole records the file holds
  } cases[] = {
      {"cut behind the header", people_header, 5, 0},
      {"cut in record 3", people_header + 2 * people_width + 7, 5, 2},
      {"last record missing", people_header + 4 * people_width, 5, 4},
      {"last byte missing", people_header + 5 * people_width - 1, 5, 4},
      {"count far beyond the records", good.size(), 39000000, 5},
  };
  for (int exclusive = 0; exclusive <= 1; exclusive++) {
    vexa.open_exclusive = static_cast<int16_t>(exclusive);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (exclusive ? ", exclusive" : ", shared"));
      std::string bytes = good.substr(0, c.keep);
      put32(bytes, 4, c.count);
      write_file(dir.file("PEOPLE.DBF"), bytes);
      messages.clear();
      data = d4open(&vexa, "people");
      ASSERT_NE(data, nullptr) << joined();
      // Reading the count first must not let the append past the check.
      if (exclusive) {
        EXPECT_EQ(d4reccount(data), -1);
        EXPECT_EQ(vexa.error_code, err4_data);
        e4set(&vexa, 0);
      }
      ASSERT_EQ(d4append_start(data, 0), 0);
      d4blank(data);
      EXPECT_EQ(d4append(data), -1);
      EXPECT_EQ(vexa.error_code, err4_data);
      ASSERT_FALSE(messages.empty());
      const std::string &message = messages.back();
      EXPECT_NE(message.find("File is Shorter than its Header Says"), std::string::npos) << message;
      EXPECT_NE(message.find("PEOPLE.DBF"), std::string::npos) << message;
      EXPECT_NE(message.find(std::to_string(c.count) + " records counted, " + std::to_string(c.held) + " held"),
                std::string::npos)
          << message;
      EXPECT_EQ(d4recno(data), 0);
      e4set(&vexa, 0);
      d4close(data);
      EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")), bytes) << "nothing written";
    }
  }

  // The end mark is not a record: a file without it takes appends.
  vexa.open_exclusive = 0;
  write_file(dir.file("PEOPLE.DBF"), good.substr(0, good.size() - 1));
  data = d4open(&vexa, "people");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(d4append_blank(data), 0) << joined();
  EXPECT_EQ(d4recno(data), 6);
  d4close(data);
  EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")).size(), people_header + 6 * people_width + 1);
}

TEST_F(DataTest, ReadingAFileCutShortSaysSo) {
  DATA4 *data = people(5);
  ASSERT_NE(data, nullptr);
  d4close(data);
  std::string bytes = read_file(dir.file("PEOPLE.DBF")).substr(0, people_header + 3 * people_width + 10);
  write_file(dir.file("PEOPLE.DBF"), bytes);
  vexa.open_read_only = 1;
  for (int16_t report : {1, 0}) {
    SCOPED_TRACE(report ? "report_go_error 1" : "report_go_error 0");
    vexa.report_go_error = report;
    messages.clear();
    data = d4open(&vexa, "people");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(d4reccount(data), 5);
    ASSERT_EQ(d4go(data, 3), 0);
    EXPECT_STREQ(f4str(d4field(data, "NAME")), "row3      ");
    // Record 4 is counted but only partly there: the file is damaged, whatever the setting.
    EXPECT_EQ(d4go(data, 4), -1);
    EXPECT_EQ(vexa.error_code, err4_data);
    EXPECT_EQ(d4recno(data), -1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("File is Shorter than its Header Says"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("PEOPLE.DBF"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("5 records counted, 3 held"), std::string::npos) << messages[0];
    e4set(&vexa, 0);
    messages.clear();
    // A record beyond the count is outside the file, as before.
    EXPECT_EQ(d4go(data, 6), report ? err4_read : stat4_entry);
    EXPECT_EQ(messages.size(), report ? 1u : 0u);
    if (report) {
      EXPECT_EQ(messages[0].find("Shorter"), std::string::npos) << messages[0];
    }
    e4set(&vexa, 0);
    d4close(data);
  }
}

TEST_F(DataTest, CountsBeyondTheFilePositionsAreRefused) {
  DATA4 *data = people(2);
  ASSERT_NE(data, nullptr);
  d4close(data);
  const std::string good = read_file(dir.file("PEOPLE.DBF"));
  // The largest count whose last record and end mark end within 32-bit positions.
  const uint32_t largest = (INT32_MAX - people_header - people_width - 1) / people_width + 1;

  struct Case {
    uint32_t count;
    bool opens;
  } cases[] = {{largest, true}, {largest + 1, false}, {0x7FFFFFFF, false}, {0x80000000, false}, {0xFFFFFFFF, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    std::string bytes = good;
    put32(bytes, 4, c.count);
    write_file(dir.file("PEOPLE.DBF"), bytes);
    messages.clear();
    data = d4open(&vexa, "people");
    if (!c.opens) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(vexa.error_code, err4_data);
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_NE(messages[0].find("PEOPLE.DBF"), std::string::npos) << messages[0];
      e4set(&vexa, 0);
      continue;
    }
    ASSERT_NE(data, nullptr) << joined();
    EXPECT_EQ(d4reccount(data), static_cast<int32_t>(c.count));
    EXPECT_EQ(d4go_eof(data), stat4_eof);
    EXPECT_EQ(d4recno(data), static_cast<int32_t>(c.count) + 1);
    ASSERT_EQ(d4append_start(data, 0), 0);
    EXPECT_EQ(d4append(data), -1);  // far beyond what the file holds
    EXPECT_EQ(vexa.error_code, err4_data);
    e4set(&vexa, 0);
    d4close(data);
  }

  // A count another program writes while the file is open is refused where it is read.
  write_file(dir.file("PEOPLE.DBF"), good);
  data = d4open(&vexa, "people");
  ASSERT_NE(data, nullptr);
  std::string bytes = good;
  put32(bytes, 4, 0x7FFFFFFF);
  write_file(dir.file("PEOPLE.DBF"), bytes);
  messages.clear();
  EXPECT_EQ(d4reccount(data), -1);
  EXPECT_EQ(vexa.error_code, err4_data);
  e4set(&vexa, 0);
  EXPECT_EQ(d4go_eof(data), -1);
  e4set(&vexa, 0);
  ASSERT_EQ(d4append_start(data, 0), 0);
  EXPECT_EQ(d4append(data), -1);
  EXPECT_EQ(vexa.error_code, err4_data);
  e4set(&vexa, 0);
  EXPECT_EQ(messages.size(), 3u) << joined();
  d4close(data);
}
