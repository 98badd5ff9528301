// The record buffer: going to records, the end-of-file position, deletion, write-back and
// appending.
#include "data_fixture.h"

using vexa_test::read_file;

namespace {
const unsigned people_header = 161, people_width = 25;
}

TEST_F(DataTest, GoEofAndCount) {
  DATA4 *data = people(3);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(d4reccount(data), 3);
  ASSERT_EQ(d4go(data, 2), 0);
  EXPECT_EQ(d4recno(data), 2);
  EXPECT_STREQ(f4str(d4field(data, "name")), "row2      ");
  EXPECT_EQ(d4bof(data), 0);
  EXPECT_EQ(d4eof(data), 0);
  EXPECT_EQ(d4record_position(data, 2), static_cast<int32_t>(people_header + people_width));

  vexa.report_go_error = 0;
  for (int32_t rec : {4, 0, -1, 2000000000}) {
    EXPECT_EQ(d4go(data, rec), stat4_entry) << rec;
    EXPECT_EQ(d4recno(data), -1);
    EXPECT_EQ(std::string(d4record(data), people_width), std::string(people_width, ' '));
  }
  EXPECT_TRUE(messages.empty());

  vexa.report_go_error = 1;
  EXPECT_EQ(d4go(data, 4), err4_read);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("PEOPLE.DBF"), std::string::npos) << messages[0];
  EXPECT_EQ(d4bof(data), -1);  // the error blocks everything until cleared
  e4set(&vexa, 0);

  EXPECT_EQ(d4go_eof(data), stat4_eof);
  EXPECT_EQ(d4recno(data), 4);
  EXPECT_EQ(d4eof(data), 1);
  EXPECT_EQ(d4bof(data), 0);
  ASSERT_EQ(d4go(data, 1), 0);
  EXPECT_EQ(d4eof(data), 0);
  d4close(data);

  const FIELD4INFO fields[] = {{(char *)"A", 'C', 3, 0}, {nullptr, 0, 0, 0}};
  data = d4create(&vexa, "empty", fields, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(d4go_eof(data), stat4_eof);
  EXPECT_EQ(d4recno(data), 1);
  EXPECT_EQ(d4bof(data), 1);
  EXPECT_EQ(d4eof(data), 1);
}

TEST_F(DataTest, DeletionFlags) {
  DATA4 *data = people(2);
  ASSERT_EQ(d4go(data, 1), 0);
  EXPECT_EQ(d4deleted(data), 0);
  d4delete(data);
  EXPECT_EQ(d4changed(data, -1), 1);  // -1 only reports
  EXPECT_EQ(d4changed(data, -1), 1);
  EXPECT_EQ(d4record(data)[0], '*');
  EXPECT_EQ(d4changed(data, 0), 1);
  d4delete(data);  // already deleted: no change
  EXPECT_EQ(d4changed(data, -1), 0);
  d4record(data)[0] = '#';  // any flag but a blank counts as deleted
  EXPECT_EQ(d4deleted(data), 1);
  d4recall(data);
  EXPECT_EQ(d4deleted(data), 0);
  EXPECT_EQ(d4changed(data, 0), 1);
  d4recall(data);
  EXPECT_EQ(d4changed(data, -1), 0);
  d4blank(data);  // always a change
  EXPECT_EQ(d4changed(data, 5), 1);
  EXPECT_EQ(data->record_changed, 1);

  d4delete(data);
  ASSERT_EQ(d4go(data, 2), 0);
  ASSERT_EQ(d4go(data, 1), 0);
  EXPECT_EQ(d4deleted(data), 1);
  EXPECT_STREQ(f4str(d4field(data, "name")), "          ");
}

TEST_F(DataTest, ChangesAreWrittenOnMoveAndDiscardedAtEof) {
  DATA4 *data = people(3);
  ASSERT_EQ(d4go(data, 1), 0);
  f4assign(d4field(data, "name"), "first");
  ASSERT_EQ(d4go(data, 3), 0);
  std::string bytes = read_file(dir.file("PEOPLE.DBF"));
  EXPECT_EQ(bytes.substr(people_header, 11), " first     ");

  ASSERT_EQ(d4go_eof(data), stat4_eof);
  f4assign(d4field(data, "name"), "lost");
  ASSERT_EQ(d4go(data, 2), 0);
  ASSERT_EQ(d4go(data, 1), 0);
  EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")), bytes);

  // An append in preparation is not a record of the file either.
  ASSERT_EQ(d4append_start(data, 0), 0);
  f4assign(d4field(data, "name"), "dropped");
  ASSERT_EQ(d4go(data, 2), 0);
  EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")), bytes);
  EXPECT_EQ(d4reccount(data), 3);

  // Rereading the record drops what was not written.
  f4assign(d4field(data, "name"), "undone");
  EXPECT_EQ(d4refresh_record(data), 0);
  EXPECT_EQ(d4changed(data, -1), 0);
  EXPECT_STREQ(f4str(d4field(data, "name")), "row2      ");

  // An explicit write of a record number outside the file is refused.
  EXPECT_EQ(d4write(data, 4), -1);
  EXPECT_EQ(vexa.error_code, err4_write);
  e4set(&vexa, 0);
  EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")), bytes);
}

TEST_F(DataTest, AppendWritesRecordCountAndEndMark) {
  DATA4 *data = people(3);
  std::string bytes = read_file(dir.file("PEOPLE.DBF"));
  ASSERT_EQ(bytes.size(), people_header + 3 * people_width + 1);
  EXPECT_EQ(header_count(bytes), 3u);
  EXPECT_EQ(byte_at(bytes, bytes.size() - 1), 0x1Au);

  ASSERT_EQ(d4append_blank(data), 0);
  EXPECT_EQ(d4recno(data), 4);
  EXPECT_EQ(d4reccount(data), 4);
  EXPECT_EQ(d4lock_test(data, 4), 1);  // the new record stays locked
  EXPECT_EQ(data->append_locked, 0);
  EXPECT_EQ(data->num_recs, -1);  // no count kept without the append lock
  bytes = read_file(dir.file("PEOPLE.DBF"));
  ASSERT_EQ(bytes.size(), people_header + 4 * people_width + 1);
  EXPECT_EQ(header_count(bytes), 4u);
  EXPECT_EQ(bytes.substr(people_header + 3 * people_width, people_width), std::string(people_width, ' '));
  EXPECT_EQ(byte_at(bytes, bytes.size() - 1), 0x1Au);

  // The appended record is the current one: changing it writes it in place.
  f4assign(d4field(data, "name"), "fourth");
  ASSERT_EQ(d4go(data, 1), 0);
  ASSERT_EQ(d4go(data, 4), 0);
  EXPECT_STREQ(f4str(d4field(data, "name")), "fourth    ");
  EXPECT_EQ(d4reccount(data), 4);

  // d4append_data writes at count + 1 without locks.
  d4blank(data);
  f4assign(d4field(data, "name"), "fifth");
  ASSERT_EQ(d4append_data(data), 0);
  EXPECT_EQ(d4recno(data), 5);
  EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")).size(), people_header + 5 * people_width + 1);
}

TEST_F(DataTest, ReadAndReadOld) {
  DATA4 *data = people(2);
  std::string buffer(people_width, '?');
  EXPECT_EQ(d4read(data, 2, buffer.data()), 0);
  EXPECT_EQ(buffer.substr(0, 5), " row2");
  EXPECT_EQ(d4read(data, 3, buffer.data()), stat4_entry);

  EXPECT_EQ(d4read_old(data, 1), 0);
  EXPECT_EQ(data->rec_num_old, 1);
  EXPECT_EQ(std::string(data->record_old, 5), " row1");
  EXPECT_EQ(d4read_old(data, 7), 0);  // not there: blank
  EXPECT_EQ(std::string(data->record_old, people_width), std::string(people_width, ' '));
  EXPECT_EQ(d4read_old(data, 0), 0);
  EXPECT_EQ(data->rec_num_old, 0);
}

TEST_F(DataTest, HeaderRewriteOfTheCount) {
  DATA4 *data = people(2);
  std::string bytes = read_file(dir.file("PEOPLE.DBF"));
  bytes[4] = 9;  // another program's count
  vexa_test::write_file(dir.file("PEOPLE.DBF"), bytes);
  EXPECT_EQ(d4reccount(data), 9);  // not cached: read each time
  ASSERT_EQ(data->num_recs, -1);
  EXPECT_EQ(d4update_header(data, 0, 1), 0);  // writes the count as read, never -1
  EXPECT_EQ(header_count(read_file(dir.file("PEOPLE.DBF"))), 9u);

  bytes[7] = static_cast<char>(0x80);  // beyond 32-bit positions
  vexa_test::write_file(dir.file("PEOPLE.DBF"), bytes);
  EXPECT_EQ(d4reccount(data), -1);
  EXPECT_EQ(vexa.error_code, err4_data);
}
