// Creating data files: the bytes written, the limits, names, extensions and aliases.
#include <sys/stat.h>

#include <ctime>

#include "data_fixture.h"

using vexa_test::read_file;

namespace {

// Names, type letters and lengths are given here in forms that d4create has to put right: a blank
// after amount, a lower-case n, and lengths 3, 7 and 1 for D, L and M, which are stored as 8, 1
// and 10. The entry with the null name ends the list.
const FIELD4INFO every_type[] = {{(char *)"name", 'C', 300, 0}, {(char *)"amount ", 'n', 8, 2},
                                 {(char *)"born", 'D', 3, 0},   {(char *)"ok", 'L', 7, 0},
                                 {(char *)"notes", 'M', 1, 0},  {(char *)"ratio", 'F', 12, 4},
                                 {nullptr, 0, 0, 0}};

}  // namespace

TEST_F(DataTest, CreatedFileHasTheFormatBytes) {
  DATA4 *data = d4create(&vexa, "every", every_type, nullptr);
  ASSERT_NE(data, nullptr) << joined();
  ASSERT_EQ(d4close(data), 0);

  std::string bytes = read_file(dir.file("EVERY.DBF"));
  // The header is one 32-byte block plus one for each of the six fields and an end byte, 225 in
  // total. A record starts with one byte of its own before the fields, which gives 340.
  const unsigned header_len = 32 * 7 + 1, record_len = 1 + 300 + 8 + 8 + 1 + 10 + 12;
  // With no records yet, the end mark 0x1A directly follows the header.
  ASSERT_EQ(bytes.size(), header_len + 1);
  std::time_t now = std::time(nullptr);
  std::tm today;
  localtime_r(&now, &today);
  EXPECT_EQ(byte_at(bytes, 0), 0x8Bu);  // memo fields
  EXPECT_EQ(byte_at(bytes, 1), static_cast<unsigned>(today.tm_year));  // 2026 is 126
  EXPECT_EQ(byte_at(bytes, 2), static_cast<unsigned>(today.tm_mon + 1));
  EXPECT_EQ(byte_at(bytes, 3), static_cast<unsigned>(today.tm_mday));
  EXPECT_EQ(header_count(bytes), 0u);
  // Both lengths are stored low byte first. The record length 340 is 84 in byte 10 and 1 in byte
  // 11, since 84 + 1 * 256 = 340.
  EXPECT_EQ(byte_at(bytes, 8) | byte_at(bytes, 9) << 8, header_len);
  EXPECT_EQ(byte_at(bytes, 10) | byte_at(bytes, 11) << 8, record_len);
  for (int i = 12; i < 32; i++) EXPECT_EQ(byte_at(bytes, i), 0u) << "header byte " << i;

  // A character field longer than 255 uses the decimals byte as the high byte of its length, so
  // 300 is stored as 44 and 1. For the other types that byte holds the decimals.
  struct Expected {
    const char *name;
    char type;
    unsigned len_byte, dec_byte;
  } rows[] = {{"NAME", 'C', 44, 1}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0},
              {"OK", 'L', 1, 0},    {"NOTES", 'M', 10, 0}, {"RATIO", 'F', 12, 4}};
  for (int j = 0; j < 6; j++) {
    std::string d = bytes.substr(32 + 32 * j, 32);
    std::string name(rows[j].name);
    EXPECT_EQ(d.substr(0, 11), name + std::string(11 - name.size(), '\0')) << j;
    EXPECT_EQ(d[11], rows[j].type) << j;
    EXPECT_EQ(byte_at(d, 16), rows[j].len_byte) << j;
    EXPECT_EQ(byte_at(d, 17), rows[j].dec_byte) << j;
    for (int i : {12, 13, 14, 15, 18, 25, 30, 31}) EXPECT_EQ(byte_at(d, i), 0u) << j << " byte " << i;
  }
  EXPECT_EQ(byte_at(bytes, header_len - 1), 0x0Du);
  EXPECT_EQ(byte_at(bytes, header_len), 0x1Au);

  // Opening the file again proves that the stored bytes are enough to rebuild the fields: 300 must
  // be put together from its two bytes. The first field starts at offset 1, after the leading byte
  // of the record, and the next one at 1 + 300 = 301.
  data = d4open(&vexa, "every");
  ASSERT_NE(data, nullptr) << joined();
  EXPECT_EQ(d4num_fields(data), 6);
  EXPECT_EQ(d4record_width(data), record_len);
  FIELD4 *name = d4field(data, "name");
  EXPECT_EQ(f4len(name), 300u);
  EXPECT_EQ(name->offset, 1u);
  EXPECT_EQ(d4field(data, "AMOUNT")->offset, 301u);
  EXPECT_EQ(f4decimals(d4field(data, "ratio")), 4);
  EXPECT_EQ(d4reccount(data), 0);
}

TEST_F(DataTest, LogicalOnlyFileAndPlainVersion) {
  const FIELD4INFO fields[] = {{(char *)"FLAG", 'L', 0, 0}, {nullptr, 0, 0, 0}};
  DATA4 *data = d4create(&vexa, "flags", fields, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(d4record_width(data), 2u);
  d4close(data);
  std::string bytes = read_file(dir.file("FLAGS.DBF"));
  // Two 32-byte blocks and the end byte make a header of 65, and the end mark follows. Without a
  // memo field the first byte is 0x03 instead of 0x8B.
  ASSERT_EQ(bytes.size(), 66u);
  EXPECT_EQ(byte_at(bytes, 0), 0x03u);
  EXPECT_EQ(byte_at(bytes, 8), 65u);
  EXPECT_EQ(byte_at(bytes, 10), 2u);
}

TEST_F(DataTest, FieldCountLimit) {
  // The header length must fit in two bytes. 2046 fields need 32 * 2047 + 1 = 65505 bytes, while
  // 2047 fields would need 65537, which is above 65535.
  for (int count : {2046, 2047}) {
    // The vector gets its full size at once because the field list keeps pointers into these
    // strings. Growing it later could move the strings and leave the pointers dangling.
    std::vector<std::string> names(count);
    std::vector<FIELD4INFO> fields;
    for (int j = 0; j < count; j++) {
      names[j] = "F" + std::to_string(j);
      fields.push_back({names[j].data(), 'L', 1, 0});
    }
    fields.push_back({nullptr, 0, 0, 0});
    DATA4 *data = d4create(&vexa, "many", fields.data(), nullptr);
    if (count == 2046) {
      ASSERT_NE(data, nullptr) << joined();
      EXPECT_EQ(d4num_fields(data), 2046);
      EXPECT_EQ(data->header_len, 65505u);
      EXPECT_EQ(d4append_blank(data), 0);
      EXPECT_STREQ(f4name(d4field_j(data, 2046)), "F2045");
      EXPECT_EQ(d4close(data), 0);
    } else {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(vexa.error_code, err4_create);
      // Other refusals set err4_create as well, so the message text is what shows that the field
      // count was the reason.
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_NE(messages[0].find("Too Many Fields"), std::string::npos) << messages[0];
    }
  }
}

TEST_F(DataTest, RecordLengthLimitAndBadNumericLengths) {
  struct Case {
    // Lengths are passed in a signed 16-bit member, so 65533 travels as -3 and is read back as
    // unsigned for a character field. The same bits make -1 an impossible length for a numeric
    // field.
    int16_t type, len, dec;
    int16_t error;
  } cases[] = {
      {'C', (int16_t)65533, 0, 0},               // record of 65,534 bytes
      {'C', (int16_t)65534, 0, err4_record_len},
      {'N', 255, 0, 0},
      {'N', 256, 0, err4_create},  // a length byte cannot hold it
      {'F', 10, 300, err4_create},
      {'N', -1, 0, err4_create},
  };
  // The cases create the same file name again and again, so a file left by an earlier case must
  // not stop the next one.
  vexa.create_no_overwrite = 0;
  for (const Case &c : cases) {
    const FIELD4INFO fields[] = {{(char *)"F", c.type, c.len, c.dec}, {nullptr, 0, 0, 0}};
    DATA4 *data = d4create(&vexa, "limit", fields, nullptr);
    EXPECT_EQ(vexa.error_code, c.error) << c.type << " " << c.len << " " << joined();
    EXPECT_EQ(data != nullptr, c.error == 0);
    if (data) {
      EXPECT_EQ(d4record_width(data), static_cast<uint16_t>(c.len) + 1u);
    }
    d4close(data);
    // The error code outlasts the refused call and the close, and the next case compares it with
    // its own expected value, so it has to start from 0.
    e4set(&vexa, 0);
    messages.clear();
  }
}

// d4create takes what the type table allows and refuses the rest: for each type its shortest
// and longest length (a type of one length has it whatever is given), decimals up to the
// length minus 2 for the types that have decimals, none for the others.
TEST_F(DataTest, CreateFollowsTheFieldTypeTable) {
  struct Case {
    int16_t type;
    uint16_t len;
    int16_t dec;
    bool taken;
    uint16_t created_len;  // when taken
  };
  std::vector<Case> cases;
  for (const FIELD4TYPE *rule = d4field_type_rules(); rule->type != 0; rule++) {
    // The lookup must return the table's own entry, as the pointers are compared, and the next
    // line asks for the same entry with the lower-case letter.
    EXPECT_EQ(d4field_type_rule(rule->type), rule);
    EXPECT_EQ(d4field_type_rule(static_cast<int16_t>(rule->type - 'A' + 'a')), rule);
    // A length of 65533 plus the leading byte gives the longest record allowed, 65534. Going by
    // the table alone could fail on the record length instead of the type rule.
    const uint16_t longest = std::min<uint16_t>(rule->len_max, 65533);  // the record must fit too
    if (rule->len_min == rule->len_max) {
      cases.push_back({rule->type, 0, 0, true, rule->len_max});
      cases.push_back({rule->type, 300, 0, true, rule->len_max});
    } else {
      cases.push_back({rule->type, rule->len_min, 0, true, rule->len_min});
      cases.push_back({rule->type, longest, 0, true, longest});
      cases.push_back({rule->type, static_cast<uint16_t>(rule->len_min - 1), 0, false, 0});
      // When the longest length is 65535, adding 1 would wrap to 0 in 16 bits and no longer test a
      // length that is too long.
      if (rule->len_max < 65535)
        cases.push_back({rule->type, static_cast<uint16_t>(rule->len_max + 1), 0, false, 0});
    }
    // Length 10 puts the limit at 10 - 2 = 8 decimals, so 8 is taken by types with decimals and 9
    // is refused for any type.
    cases.push_back({rule->type, 10, 8, rule->decimals != 0, 10});
    cases.push_back({rule->type, 10, 9, false, 0});
    cases.push_back({rule->type, 10, -1, false, 0});
  }
  // Here the length minus 2 is below zero. Computed without a sign it would become a huge limit
  // and let the decimal through.
  cases.push_back({'N', 1, 1, false, 0});
  cases.push_back({'Q', 7, 0, true, 0});  // a letter without rules has no length
  EXPECT_EQ(d4field_type_rule('Q'), nullptr);

  vexa.create_no_overwrite = 0;
  for (const Case &c : cases) {
    const FIELD4INFO fields[] = {{(char *)"F", c.type, static_cast<int16_t>(c.len), c.dec},
                                 {nullptr, 0, 0, 0}};
    DATA4 *data = d4create(&vexa, "rules", fields, nullptr);
    // The text is built after d4create so that it includes the messages of this case, and before
    // they are cleared below.
    const std::string what = std::string(1, static_cast<char>(c.type)) + " " +
                             std::to_string(c.len) + "," + std::to_string(c.dec) + " " + joined();
    EXPECT_EQ(data != nullptr, c.taken) << what;
    EXPECT_EQ(vexa.error_code, c.taken ? 0 : err4_create) << what;
    if (data) {
      FIELD4 *field = d4field_j(data, 1);
      EXPECT_EQ(f4len(field), c.created_len) << what;
      EXPECT_EQ(f4decimals(field), c.type == 'N' || c.type == 'F' ? c.dec : 0) << what;
      EXPECT_EQ(d4close(data), 0);
    }
    e4set(&vexa, 0);
    messages.clear();
  }
}

TEST(FieldNames, TheNamesCreateStoresAsGiven) {
  // A name has one to ten characters, starts with a letter and goes on with letters, digits or
  // underscores. Ten characters leave one zero byte in the 11-byte name of the file.
  for (const char *name : {"A", "name", "Last_Name2", "ABCDEFGHIJ", "x_"})
    EXPECT_EQ(d4field_name_valid(name), 1) << name;
  // The trailing blank is refused here although d4create accepts it and drops it, as with amount
  // above. Bytes above 127 do not count as letters.
  for (const char *name : {"", "ABCDEFGHIJK", "1NAME", "_X", "A B", "A-B", "NAME ", "\xe9t\xe9"})
    EXPECT_EQ(d4field_name_valid(name), 0) << name;
  EXPECT_EQ(d4field_name_valid(nullptr), 0);
}

TEST_F(DataTest, ExtensionsAndAliases) {
  const FIELD4INFO fields[] = {{(char *)"A", 'C', 4, 0}, {nullptr, 0, 0, 0}};
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  // The file name is put in upper case and gets DBF only when no extension is given, while a
  // backslash separates directories and the directory keeps its case. The alias is the name
  // without directory and extension, cut to ten characters.
  struct Case {
    const char *name, *file, *alias;
  } cases[] = {{"people", "PEOPLE.DBF", "PEOPLE"},
               {"data.xyz", "DATA.XYZ", "DATA"},
               {"sub\\inner.dbf", "sub/INNER.DBF", "INNER"},
               {"averyveryverylongname", "AVERYVERYVERYLONGNAME.DBF", "AVERYVERYV"}};
  for (const Case &c : cases) {
    DATA4 *data = d4create(&vexa, c.name, fields, nullptr);
    ASSERT_NE(data, nullptr) << c.name << joined();
    EXPECT_EQ(access(dir.file(c.file).c_str(), F_OK), 0) << c.file;
    EXPECT_STREQ(d4alias(data), c.alias);
    // The files of earlier rounds are still open, so the lookup has to pick the right one among
    // several.
    EXPECT_EQ(d4data(&vexa, std::string(c.alias).c_str()), data);
  }
  DATA4 *people = d4data(&vexa, "people");
  ASSERT_NE(people, nullptr);
  char wanted[] = "newname_longer";
  d4alias_set(people, wanted);
  EXPECT_STREQ(wanted, "newname_longer");  // the caller's text is left alone
  // A new alias is put in upper case and cut to ten characters like one made from a file name, and
  // it replaces the old alias for lookups.
  EXPECT_STREQ(d4alias(people), "NEWNAME_LO");
  EXPECT_EQ(d4data(&vexa, "newname_lo"), people);
  EXPECT_EQ(d4data(&vexa, "people"), nullptr);
  EXPECT_EQ(d4close_all(&vexa), 0);
  EXPECT_EQ(d4data(&vexa, "data"), nullptr);
}

TEST_F(DataTest, CloseOfChangedFileWritesTodaysDate) {
  DATA4 *data = people(2);
  ASSERT_NE(data, nullptr);
  d4close(data);
  std::string bytes = read_file(dir.file("PEOPLE.DBF"));
  // The date is changed in the closed file to 1 January 1980, the year being counted from 1900, so
  // that a rewritten date can be told from one left alone.
  bytes[1] = 80, bytes[2] = 1, bytes[3] = 1;
  vexa_test::write_file(dir.file("PEOPLE.DBF"), bytes);

  data = d4open(&vexa, "people");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(d4go(data, 2), 0);
  d4close(data);
  EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")).substr(1, 3), bytes.substr(1, 3));  // nothing changed

  data = d4open(&vexa, "people");
  ASSERT_EQ(d4go(data, 2), 0);
  // The change exists only in the record buffer, and d4close has to write it along with the new
  // date. The record count stays at 2 because nothing was appended.
  f4assign(d4field(data, "name"), "changed");
  d4close(data);
  std::string after = read_file(dir.file("PEOPLE.DBF"));
  std::time_t now = std::time(nullptr);
  std::tm today;
  localtime_r(&now, &today);
  EXPECT_EQ(byte_at(after, 1), static_cast<unsigned>(today.tm_year));
  EXPECT_EQ(header_count(after), 2u);
}

TEST_F(DataTest, OpeningAMissingFile) {
  // With this setting at 0 a missing file is an ordinary status without a message; set to 1
  // further down, the same call reports err4_open.
  vexa.report_open_error = 0;
  EXPECT_EQ(d4open(&vexa, "nothere"), nullptr);
  EXPECT_EQ(vexa.error_code, stat4_no_open);
  EXPECT_TRUE(messages.empty());
  DATA4 *data = people(1);  // a positive status does not block the next operations
  EXPECT_NE(data, nullptr);

  vexa.report_open_error = 1;
  e4set(&vexa, 0);
  EXPECT_EQ(d4open(&vexa, "nothere"), nullptr);
  EXPECT_EQ(vexa.error_code, err4_open);
  // The one entry is the people file opened above. The failed opens must leave nothing behind in
  // the list.
  EXPECT_EQ(vexa.data_list.count, 1);
}

TEST_F(DataTest, CloseAfterUniqueKeyErrorDropsTheRecord) {
  DATA4 *data = people(2);
  ASSERT_EQ(d4go(data, 1), 0);
  const std::string before = read_file(dir.file("PEOPLE.DBF"));
  f4assign(d4field(data, "name"), "refused");
  // The error is set by hand, so the test needs no index to reach this state.
  e4set(&vexa, err4_unique);  // as a unique tag leaves it
  // The close reports the error that was already there and leaves the changed buffer unwritten,
  // yet it still takes the file off the list of open files.
  EXPECT_EQ(d4close(data), err4_unique);
  EXPECT_EQ(vexa.error_code, err4_unique);
  EXPECT_EQ(read_file(dir.file("PEOPLE.DBF")), before);
  EXPECT_EQ(vexa.data_list.count, 0);
  e4set(&vexa, 0);
}
