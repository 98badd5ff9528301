// Opening data files: damaged headers are refused, odd but sound files are read.
#include <cstring>
#include <random>

#include "data_fixture.h"

using vexa_test::read_file;
using vexa_test::write_file;

// Each case damages a fresh copy of a good file. Besides the error and its single message, the
// refused open must leave nothing in the list of open data files.
TEST_F(DataTest, DamagedHeadersAreRefused) {
  DATA4 *data = people(2);
  ASSERT_NE(data, nullptr);
  d4close(data);
  const std::string good = read_file(dir.file("PEOPLE.DBF"));
  // NAME C(10), AGE N(5,1), BORN D, OK L: header 161, record 25.
  ASSERT_EQ(byte_at(good, 8), 161u);

  // Bytes 8 and 10 start the header and record lengths, 32 starts the first descriptor, and its
  // bytes 16 and 17 hold the field's length and decimals. The good header is 32 + 4 * 32 + 1 = 161
  // bytes, so a length of 80 has room for one descriptor, not four. A NAME of 11 makes the fields
  // need 26 bytes where the record has 25.
  struct Case {
    const char *what;
    std::function<void(std::string &)> damage;
  } cases[] = {
      {"header cut short", [](std::string &b) { b.resize(20); }},
      {"header length 32", [](std::string &b) { put16(b, 8, 32); }},
      {"header length 0", [](std::string &b) { put16(b, 8, 0); }},
      {"descriptors do not fit", [](std::string &b) { put16(b, 8, 80); }},
      {"header beyond the file", [](std::string &b) { put16(b, 8, 60000); }},
      {"record length too small", [](std::string &b) { put16(b, 10, 24); }},
      {"record length too large", [](std::string &b) { put16(b, 10, 26); }},
      {"field passes the record", [](std::string &b) { b[32 + 16] = 11; }},
      {"wide field wraps the offsets", [](std::string &b) {
         // Taken as one 16-bit length the two bytes are 0xFFF6, 65526. With the deletion flag and
         // the other fields (1 + 5 + 8 + 1) the sum is 65541, which 16 bits would keep as 5, and
         // that no longer looks too long for the record.
         b[32 + 16] = static_cast<char>(0xF6);
         b[32 + 17] = static_cast<char>(0xFF);
       }},
  };
  for (const Case &c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    write_file(dir.file("PEOPLE.DBF"), bytes);
    messages.clear();
    EXPECT_EQ(d4open(&vexa, "people"), nullptr) << c.what;
    EXPECT_EQ(vexa.error_code, err4_data) << c.what;
    ASSERT_EQ(messages.size(), 1u) << c.what << joined();
    EXPECT_NE(messages[0].find("File is not a Data File"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("PEOPLE.DBF"), std::string::npos) << c.what << messages[0];
    EXPECT_EQ(vexa.data_list.count, 0) << c.what;
    // Clears the error, so that the next case's check of error_code cannot pass on this one's.
    e4set(&vexa, 0);
  }
}

TEST_F(DataTest, DescriptorTableWithoutEndByteFitsExactly) {
  // One L field, header length 64 = 32 * 2: no room and no need for the 0D byte.
  std::string bytes(64, '\0');
  bytes[0] = 3;
  bytes[4] = 2;
  put16(bytes, 8, 64);
  put16(bytes, 10, 2);
  bytes.replace(32, 4, "FLAG");
  bytes[32 + 11] = 'l';
  bytes[32 + 16] = 1;
  // Two records of two bytes, a deletion flag and the value: live with T, then deleted with F. No
  // end mark follows.
  bytes += " T*F";
  write_file(dir.file("RAW.DBF"), bytes);

  DATA4 *data = d4open(&vexa, "raw");
  ASSERT_NE(data, nullptr) << joined();
  FIELD4 *flag = d4field(data, "flag");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(f4type(flag), 'L');
  EXPECT_EQ(d4reccount(data), 2);
  ASSERT_EQ(d4go(data, 1), 0);
  EXPECT_EQ(f4true(flag), 1);
  ASSERT_EQ(d4go(data, 2), 0);
  EXPECT_EQ(d4deleted(data), 1);
  EXPECT_EQ(f4true(flag), 0);
}

TEST_F(DataTest, MemoFieldReadsAsItsBlockNumber) {
  // NOTES is declared with length 0, yet its value below is ten characters wide.
  const FIELD4INFO fields[] = {{(char *)"ID", 'N', 4, 0}, {(char *)"NOTES", 'M', 0, 0}, {nullptr, 0, 0, 0}};
  DATA4 *data = d4create(&vexa, "memo", fields, nullptr);
  ASSERT_NE(data, nullptr) << joined();
  EXPECT_EQ(data->n_memo_fields, 1);
  FIELD4 *notes = d4field(data, "notes");
  ASSERT_NE(notes->memo, nullptr);
  EXPECT_EQ(notes->memo->field, notes);
  EXPECT_EQ(d4append_start(data, 0), 0);
  EXPECT_STREQ(f4str(notes), "         0");  // a new record refers to no memo entry
  f4assign(notes, "        17");
  // Without the memo step: d4append would blank a block number that has no text behind it.
  EXPECT_EQ(d4append_data(data), 0);
  d4close(data);

  // Reopened, so the number comes from the file and not from the record buffer it was assigned in.
  data = d4open(&vexa, "memo");
  ASSERT_NE(data, nullptr) << joined();
  ASSERT_EQ(d4go(data, 1), 0);
  EXPECT_EQ(f4long(d4field(data, "notes")), 17);
  EXPECT_STREQ(f4str(d4field(data, "notes")), "        17");
}

// A damaged file may open or be refused, and neither is checked: a read past a buffer shows only
// as a crash or under a memory checker.
TEST_F(DataTest, RandomHeaderDamageNeverReadsPastTheBuffers) {
  DATA4 *data = people(3);
  ASSERT_NE(data, nullptr);
  d4close(data);
  const std::string good = read_file(dir.file("PEOPLE.DBF"));
  vexa.errors_silent = 1;
  // The fixed seed gives the same damage in each run, so a failing round can be repeated.
  std::mt19937 random(4711);
  for (int round = 0; round < 300; round++) {
    std::string bytes = good;
    int changes = 1 + static_cast<int>(random() % 4);
    // Positions 0 to 161: the whole header and the deletion flag of the first record.
    for (int k = 0; k < changes; k++) bytes[random() % 162] = static_cast<char>(random());
    if (round % 7 == 0) bytes.resize(random() % bytes.size());
    write_file(dir.file("PEOPLE.DBF"), bytes);
    data = d4open(&vexa, "people");
    if (data != nullptr) {
      // Record 4 is one past the three written, but a damaged count may admit it. The result of
      // d4go is ignored, so the fields are read even after it fails.
      for (int32_t rec = 1; rec <= 4; rec++) {
        d4go(data, rec);
        for (int16_t j = 1; j <= d4num_fields(data); j++) {
          FIELD4 *field = d4field_j(data, j);
          f4str(field);
          f4double(field);
          f4long(field);
        }
      }
      d4close(data);
    }
    e4set(&vexa, 0);
  }
}

TEST_F(DataTest, ForeignDbase3FileWithMemo) {
  std::string folder = vexa_test::fixtures_dir();
  if (folder.empty()) GTEST_SKIP() << "fixtures folder absent: foreign files not checked";
  std::string name = folder + "/foreign/dbase3-memo/CLASS.DBF";
  vexa.open_read_only = 1;
  DATA4 *data = d4open(&vexa, name.c_str());
  ASSERT_NE(data, nullptr) << joined();
  EXPECT_EQ(static_cast<uint8_t>(data->version), 0x83u);
  EXPECT_GT(data->n_memo_fields, 0);
  int32_t count = d4reccount(data);
  EXPECT_GT(count, 0);
  for (int32_t rec = 1; rec <= count; rec++) {
    ASSERT_EQ(d4go(data, rec), 0);
    for (int16_t j = 1; j <= d4num_fields(data); j++) EXPECT_NE(f4str(d4field_j(data, j)), nullptr);
  }
  EXPECT_EQ(d4go_eof(data), stat4_eof);
  EXPECT_EQ(d4close(data), 0);
}

TEST_F(DataTest, ForeignDbase4FileWithLeftoversInReservedBytes) {
  std::string folder = vexa_test::fixtures_dir();
  if (folder.empty()) GTEST_SKIP() << "fixtures folder absent: foreign files not checked";
  std::string name = folder + "/foreign/dbase4-mdx/TEST.DBF";
  vexa.open_read_only = 1;
  DATA4 *data = d4open(&vexa, name.c_str());
  ASSERT_NE(data, nullptr) << joined();
  EXPECT_NE(data->has_mdx, 0);
  ASSERT_EQ(d4reccount(data), 3);
  FIELD4 *text = d4field(data, "test1");
  FIELD4 *number = d4field(data, "TEST2");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(f4len(text), 50u);
  EXPECT_EQ(f4len(number), 10u);
  const char *texts[] = {"test1", "test2", "0test3"};
  const int32_t numbers[] = {10, 20, 15};
  for (int32_t rec = 1; rec <= 3; rec++) {
    ASSERT_EQ(d4go(data, rec), 0);
    // Values come back padded to the field's length: test1 with 45 blanks, 0test3 with 44.
    EXPECT_EQ(std::string(f4str(text)), std::string(texts[rec - 1]) + std::string(50 - strlen(texts[rec - 1]), ' '));
    EXPECT_EQ(f4long(number), numbers[rec - 1]);
  }
}
